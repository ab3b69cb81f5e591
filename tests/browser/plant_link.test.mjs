// A plant of 20 machines on one broker: the simulator publishes 20 machines
// to a mosquitto of the test's own, one `mainpicture serve` shows them all.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MAINPICTURE, startPanel, launchBrowser, until, json, freePort, stopChild, waitForPort } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('20 machines on one broker: every card live, every link lost when the machines go', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'q42-plant-link-'));
  const children = [];
  let panel;
  try {
    const port = await freePort();
    writeFileSync(join(dir, 'mosquitto.conf'), `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
    const broker = spawn('mosquitto', ['-c', join(dir, 'mosquitto.conf')], { stdio: 'ignore' });
    children.push(broker);
    await waitForPort(port);

    const urls = Array.from({ length: 20 }, (_, i) => `mqtt://127.0.0.1:${port}/plant/hall1/q42-${String(i + 1).padStart(2, '0')}`);
    const machine = spawn(MAINPICTURE, ['simulate', ...urls.flatMap((u) => ['--link', u]), '--duration', '5m'], {
      env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' }, stdio: 'ignore',
    });
    children.push(machine);

    const file = join(dir, 'plant.txt');
    writeFileSync(file, urls.map((u, i) => `Q42-${String(i + 1).padStart(2, '0')} link=${u}`).join('\n') + '\n');
    panel = await startPanel(['serve', '--machines', file, '--http', '127.0.0.1:0', '--duration', '5m'], { timeoutMs: 60000 });

    const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(panel.url);
    await until(page, () => window.q42plant && window.q42plant.doc && document.querySelectorAll('#plant .card').length === 20, undefined, 30000);
    const deadline = Date.now() + 30000;
    let states;
    do {
      states = await Promise.all(urls.map((_, i) => json(panel.url + `m/${i}/state.json`).then((r) => r.body.link)));
      if (states.every((l) => l && l.state === 'connected' && l.updates > 0)) break;
      await new Promise((r) => setTimeout(r, 250));
    } while (Date.now() < deadline);
    assert.deepEqual(states.map((l) => l.state), Array(20).fill('connected'));
    assert.ok(states.every((l) => l.updates > 0), 'every machine sent values');

    // Every card says so too, and none says it is not yet connected.
    await until(page, () => [...document.querySelectorAll('#plant .card')].every((c) => ['running', 'stopped', 'fault'].includes(c.dataset.state)), undefined, 20000);
    // The machines go away: each picture says so, and every card shows it.
    await stopChild(machine);
    const lostBy = Date.now() + 30000;
    do {
      states = await Promise.all(urls.map((_, i) => json(panel.url + `m/${i}/state.json`).then((r) => r.body.link)));
      if (states.every((l) => l.state === 'lost')) break;
      await new Promise((r) => setTimeout(r, 250));
    } while (Date.now() < lostBy);
    assert.deepEqual(states.map((l) => l.state), Array(20).fill('lost'));
    await until(page, () => [...document.querySelectorAll('#plant .card')].every((c) => c.dataset.state === 'lost'), undefined, 20000);
    assert.equal((await json(panel.url + 'plant.json')).body.totals.lost, 20);
    if (process.env.Q42_SCREENSHOTS) await page.screenshot({ path: join(process.env.Q42_SCREENSHOTS, 'plant-broker-lost.png') });
    await page.close();
  } finally {
    if (panel) await panel.stop();
    for (const c of children.reverse()) await stopChild(c);
    rmSync(dir, { recursive: true, force: true });
  }
});
