// A plant of 20 machines on one broker: the simulator publishes 20 machines
// to a mosquitto of the test's own, one `mainpicture serve` shows them all.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MAINPICTURE, startPanel, launchBrowser, until, json } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.on('exit', r));
  process.kill(child.pid, 'SIGTERM');
  const timer = setTimeout(() => { try { process.kill(child.pid, 'SIGKILL'); } catch {} }, 5000);
  await exited;
  clearTimeout(timer);
}

async function waitForPort(port, ms = 10000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const ok = await new Promise((r) => {
      const c = net.connect(port, '127.0.0.1', () => { c.destroy(); r(true); });
      c.on('error', () => r(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on ${port}`);
}

test('20 machines on one broker: every thumbnail live, every link lost when the machines go', async () => {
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
    await until(page, () => window.q42plant && window.q42plant.length === 20, undefined, 20000);
    await until(page, () => window.q42plant.every((s) => s.fullFrames === 1 && s.messages >= 3), undefined, 60000);
    const deadline = Date.now() + 30000;
    let states;
    do {
      states = await Promise.all(urls.map((_, i) => json(panel.url + `m/${i}/state.json`).then((r) => r.body.link)));
      if (states.every((l) => l && l.state === 'connected' && l.updates > 0)) break;
      await new Promise((r) => setTimeout(r, 250));
    } while (Date.now() < deadline);
    assert.deepEqual(states.map((l) => l.state), Array(20).fill('connected'));
    assert.ok(states.every((l) => l.updates > 0), 'every machine sent values');

    // The machines go away: each picture says so, and the thumbnails show it.
    const before = await page.evaluate(() => window.q42plant.map((s) => s.messages));
    await stopChild(machine);
    const lostBy = Date.now() + 30000;
    do {
      states = await Promise.all(urls.map((_, i) => json(panel.url + `m/${i}/state.json`).then((r) => r.body.link)));
      if (states.every((l) => l.state === 'lost')) break;
      await new Promise((r) => setTimeout(r, 250));
    } while (Date.now() < lostBy);
    assert.deepEqual(states.map((l) => l.state), Array(20).fill('lost'));
    await until(page, (b) => window.q42plant.every((s, i) => s.messages > b[i]), before, 20000);
    if (process.env.Q42_SCREENSHOTS) await page.screenshot({ path: join(process.env.Q42_SCREENSHOTS, 'plant-broker-lost.png') });
    await page.close();
  } finally {
    if (panel) await panel.stop();
    for (const c of children.reverse()) await stopChild(c);
    rmSync(dir, { recursive: true, force: true });
  }
});
