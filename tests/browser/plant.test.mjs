// The plant overview: `mainpicture serve` with 20 machines in one process,
// every thumbnail live, each opening its full view; each picture keeps its own state.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startPanel, launchBrowser, until, json, keyCenter, comparePixels, clickPicture } from './harness.mjs';

const SHOTS = process.env.Q42_SCREENSHOTS;  // a folder: the screenshots for the README go there
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('20 machines: all thumbnails live, each opens its own full view with its own state', async () => {
  const { mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const dir = mkdtempSync(join(tmpdir(), 'q42-plant-'));
  const file = join(dir, 'plant.txt');
  const names = Array.from({ length: 20 }, (_, i) => `Line-${String(i + 1).padStart(2, '0')}`);
  writeFileSync(file, '# the packaging hall\n' + names.map((n, i) => `${n} seed=${i + 1}${i % 7 === 3 ? ' language=en' : ''}`).join('\n') + '\n');
  const panel = await startPanel(['serve', '--machines', file, '--http', '127.0.0.1:0', '--duration', '5m'], { timeoutMs: 60000 });
  try {
    const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(panel.operatorUrl);
    await until(page, () => window.q42plant && window.q42plant.length === 20, undefined, 20000);
    // Live: every thumbnail got its whole frame and then updates.
    await until(page, () => window.q42plant.every((s) => s.fullFrames === 1 && s.messages >= 3), undefined, 60000);
    const shown = await page.evaluate(() => window.q42plant.map((s) => [s.name, s.width, s.height]));
    assert.deepEqual(shown.map((s) => s[0]), names);
    assert.ok(shown.every((s) => s[1] === 1280 && s[2] === 1024));
    if (SHOTS) await page.screenshot({ path: join(SHOTS, 'plant-overview.png') });

    // A thumbnail opens the machine's full view, with the same pixels as its snapshot.
    await page.click('a.tile:nth-child(3)');
    await page.waitForURL(/\/m\/2\/$/);
    await until(page, () => window.q42 && window.q42.seq > 0);
    assert.equal(await page.textContent('#name'), names[2]);
    assert.equal((await comparePixels(page, '/m/2/'))?.differing, 0);

    // The operator token came along: a key on machine 3 switches only machine 3's screen.
    const state = (await json(panel.url + 'm/2/state.json')).body;
    const key6 = keyCenter(state, 6);
    const answer = page.waitForResponse((r) => r.url().endsWith('/m/2/key'));
    await clickPicture(page, key6.x, key6.y);
    assert.equal((await answer).status(), 200);
    for (let i = 0; i < 20; ++i) {
      assert.equal((await json(panel.url + `m/${i}/state.json`)).body.screen, i === 2 ? 1106 : null, `machine ${i + 1}`);
    }
    // Back to the main picture from the browser.
    const back = await page.evaluate(() => {
      const c = document.getElementById('picture');
      return { x: c.width / 2, y: c.height * 3 / 4 };
    });
    await clickPicture(page, back.x, back.y);
    await until(page, () => {
      const d = document.getElementById('picture').getContext('2d').getImageData(5, 5, 1, 1).data;
      return !(d[0] === 34 && d[1] === 44 && d[2] === 58);
    });
    if (SHOTS) await page.screenshot({ path: join(SHOTS, 'remote-view.png') });
    await page.close();
  } finally {
    await panel.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
