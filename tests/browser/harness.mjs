// Starts `mainpicture` with its remote view on a free loopback port and stops
// it by its process id; launches Debian's chromium through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const MAINPICTURE = process.env.MAINPICTURE || 'build/mainpicture';

// Ends `child` by its process id (SIGTERM, SIGKILL after 10 s); `exited` resolves when it is gone
// (by default its exit event).
export async function stopChild(child, exited = new Promise((r) => child.on('exit', r))) {
  if (child.exitCode === null && child.signalCode === null) {
    process.kill(child.pid, 'SIGTERM');
    const timer = setTimeout(() => { try { process.kill(child.pid, 'SIGKILL'); } catch {} }, 10000);
    await exited;
    clearTimeout(timer);
  }
}

// Resolves once the view's address (and the operator token) are printed.
export async function startPanel(args, { timeoutMs = 20000 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'q42-browser-'));
  const runtime = mkdtempSync(join(tmpdir(), 'q42-xdg-'));
  const child = spawn(MAINPICTURE, [...args, '--out', join(dir, 'out')], {
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', XDG_RUNTIME_DIR: runtime },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '', stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const panel = {
    child, dir, exited,
    get stderr() { return stderr; },
    get stdout() { return stdout; },
    async stop() {
      await stopChild(child, exited);
      rmSync(dir, { recursive: true, force: true });
      rmSync(runtime, { recursive: true, force: true });
    },
  };
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const url = /remote view \(read only\) at (http:\/\/\S+\/)/.exec(stderr);
    const operator = /operator address: (\S+)/.exec(stdout);
    if (url && operator) {
      panel.url = url[1];
      panel.operatorUrl = operator[1];
      panel.token = (/token=([0-9a-f]+)/.exec(operator[1]) || [])[1];
      return panel;
    }
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  await panel.stop();
  throw new Error('the panel did not start its remote view:\n' + stderr);
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--force-color-profile=srgb'],
  });
}

// Waits in the page until `predicate` (a function source) holds.
// (Polled from here: the pages' content policy forbids the evaluated strings of waitForFunction.)
export async function until(page, predicate, arg, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + predicate.toString());
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function json(url, init) {
  const r = await fetch(url, init);
  return { status: r.status, body: await r.json() };
}

// Center of footer key `key` (1 to 11), from the footer element's twips, as the panel lays them out.
export function keyCenter(state, key) {
  const f = state.elements['Fußzeile'];
  const left = f.Left / 15, top = f.Top / 15, width = f.Width / 15, height = f.Height / 15;
  const gap = Math.max(2, width / 160);
  const w = (width - gap * 12) / 11;
  return { x: Math.round(left + gap + (key - 1) * (w + gap) + w / 2), y: Math.round(top + height / 2) };
}

// The page's canvas against /snapshot.png of the same frame: the number of differing pixels,
// or null while the two never showed the same frame.
export async function comparePixels(page, base = '') {
  return page.evaluate(async (base) => {
    for (let attempt = 0; attempt < 60; ++attempt) {
      const r = await fetch(base + 'snapshot.png', { cache: 'no-store' });
      if (r.status === 429) {  // snapshots are rate-bounded per client
        await new Promise((res) => setTimeout(res, 300));
        continue;
      }
      const seq = Number(r.headers.get('X-Q42-Frame'));
      const bitmap = await createImageBitmap(await r.blob(), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      const deadline = performance.now() + 2000;
      while (window.q42.seq < seq && performance.now() < deadline) await new Promise((res) => setTimeout(res, 5));
      if (window.q42.seq !== seq) continue;  // the picture moved on meanwhile: again
      const canvas = document.getElementById('picture');
      const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const off = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = off.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const snap = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
      if (shown.length !== snap.length) return { differing: -1, seq, size: [canvas.width, canvas.height, bitmap.width, bitmap.height] };
      let differing = 0;
      for (let i = 0; i < snap.length; i += 4) {
        if (shown[i] !== snap[i] || shown[i + 1] !== snap[i + 1] || shown[i + 2] !== snap[i + 2]) ++differing;
      }
      return { differing, seq, attempts: attempt + 1 };
    }
    return null;
  }, base);
}

export function percentile(values, p) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

// Clicks the picture at (x, y) in picture pixels, wherever and however large the canvas is shown.
export async function clickPicture(page, x, y) {
  const r = await page.evaluate(() => {
    const c = document.getElementById('picture');
    const b = c.getBoundingClientRect();
    return { left: b.left, top: b.top, sx: b.width / c.width, sy: b.height / c.height };
  });
  await page.mouse.click(r.left + (x + 0.5) * r.sx, r.top + (y + 0.5) * r.sy);
}

// A free loopback port, for a broker a test starts itself.
export function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Resolves once something listens on the loopback port.
export async function waitForPort(port, ms = 10000) {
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
