// The plant overview: `mainpicture serve` with 50 machines in one process, a
// card per machine readable on a control-room screen, each opening its full
// view; each picture keeps its own state.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startPanel, launchBrowser, until, json, keyCenter, comparePixels, clickPicture } from './harness.mjs';

const SHOTS = process.env.Q42_SCREENSHOTS;  // a folder: the screenshots for the README go there
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('50 machines: every card on one 1920 x 1080 screen in large type, each opens its own full view with its own state', async () => {
  const { mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const dir = mkdtempSync(join(tmpdir(), 'q42-plant-'));
  const file = join(dir, 'plant.txt');
  const names = Array.from({ length: 50 }, (_, i) => `Line-${String(i + 1).padStart(2, '0')}`);
  writeFileSync(file, '# the packaging hall\n' + names.map((n, i) => `${n} seed=${i + 1}${i % 7 === 3 ? ' language=en' : ''}`).join('\n') + '\n');
  const panel = await startPanel(['serve', '--machines', file, '--http', '127.0.0.1:0', '--duration', '5m'], { timeoutMs: 90000 });
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.goto(panel.operatorUrl + '&sort=name');
    await until(page, () => window.q42plant && window.q42plant.doc && document.querySelectorAll('#plant .card').length === 50, undefined, 30000);
    const shown = await page.evaluate(() => [...document.querySelectorAll('#plant .card .name')].map((e) => e.textContent));
    assert.deepEqual(shown, names);
    // Readable from a few metres: the whole plant on the screen, no scrolling, and no text below 18 px.
    const fit = await page.evaluate(() => {
      const cards = [...document.querySelectorAll('#plant .card')];
      const outside = cards.filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > innerHeight || r.right > innerWidth || r.left < 0; });
      const px = (sel) => Math.min(...cards.map((c) => parseFloat(getComputedStyle(c.querySelector(sel)).fontSize)));
      return { outside: outside.length, scroll: document.documentElement.scrollHeight > innerHeight,
        name: px('.name'), state: px('.state'), speed: px('.speed'), good: px('.good'), alarm: px('.alarm .text') };
    });
    assert.equal(fit.outside, 0);
    assert.equal(fit.scroll, false);
    for (const what of ['name', 'state', 'speed', 'good', 'alarm']) assert.ok(fit[what] >= 18, `${what} at ${fit[what]} px`);
    // Nothing live until asked for: no thumbnails, no viewers.
    assert.equal(await page.evaluate(() => document.querySelectorAll('#plant canvas').length), 0);
    if (SHOTS) {
      await new Promise((r) => setTimeout(r, 60000));  // the simulated machines stop, jam and alarm by then
      await page.selectOption('#sort', 'urgent');
      await page.screenshot({ path: join(SHOTS, 'plant-overview.png') });
      await page.selectOption('#sort', 'name');
    }

    // A card opens the machine's full view, with the same pixels as its snapshot.
    await page.click('#plant .card:nth-child(3) .name');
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
    for (let i = 0; i < 50; ++i) {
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
