// The remote view in a real browser: pixels, updates, keys with and without
// the operator token, the viewer limit, a stalled viewer, other origins and
// none, addresses of pictures that do not exist.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { startPanel, launchBrowser, until, json, keyCenter, comparePixels, clickPicture, percentile } from './harness.mjs';

const VIEWPORT = { width: 1300, height: 1080 };  // the 1280 x 1024 picture fits at 1:1
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function withPanel(args, body) {
  const panel = await startPanel(['run', '--headless', '--http', '127.0.0.1:0', '--duration', '5m', ...args]);
  try {
    return await body(panel);
  } finally {
    await panel.stop();
  }
}

test('the canvas at 1:1 has the pixels of snapshot.png, and a counter change reaches it', async () => {
  await withPanel([], async (panel) => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(panel.url);
    await until(page, () => window.q42 && window.q42.seq > 0);
    const size = await page.evaluate(() => {
      const c = document.getElementById('picture');
      return [c.width, c.height, c.getBoundingClientRect().width, c.getBoundingClientRect().height];
    });
    assert.deepEqual(size, [1280, 1024, 1280, 1024], 'shown at 1:1');
    const first = await comparePixels(page);
    assert.ok(first, 'the page and snapshot.png showed the same frame');
    assert.equal(first.differing, 0);

    // The simulated machine starts producing: the good counter changes, and the
    // browser follows with small updates, not whole frames.
    const counter = (s) => Object.entries(s.variables).find(([n]) => n.endsWith('_p_gut>'))[1];
    const before = counter((await json(panel.url + 'state.json')).body);
    const deadline = Date.now() + 40000;
    let now = before;
    while (Date.now() < deadline && now === before) {
      await new Promise((r) => setTimeout(r, 250));
      now = counter((await json(panel.url + 'state.json')).body);
    }
    assert.notEqual(now, before, 'the counter moved');
    const later = await comparePixels(page);
    assert.equal(later?.differing, 0, 'after the change too');
    // The machine runs from its first second: give it a few more changes to send.
    await until(page, () => window.q42.messages > 5);
    const stats = await page.evaluate(() => ({ messages: window.q42.messages, full: window.q42.fullFrames, bytes: window.q42.bytes }));
    assert.equal(stats.full, 1, 'one whole frame, at the start');
    assert.ok(stats.messages > 5, 'updates arrived');
    await page.close();
  });
});

test('a key press with the token switches the screen; without it the press is refused and nothing changes', async () => {
  await withPanel([], async (panel) => {
    const state = (await json(panel.url + 'state.json')).body;
    assert.equal(state.footer.keys['6'].KeyActive, true);
    const key6 = keyCenter(state, 6);

    // Read only: the click is answered 403, the screen stays.
    const viewer = await browser.newPage({ viewport: VIEWPORT });
    await viewer.goto(panel.url);
    await until(viewer, () => window.q42 && window.q42.seq > 0);
    const refused = viewer.waitForResponse((r) => r.url().endsWith('/key'));
    await clickPicture(viewer, key6.x, key6.y);
    assert.equal((await refused).status(), 403);
    const wrong = await fetch(panel.url + 'key', {
      method: 'POST', headers: { 'X-Q42-Token': '0'.repeat(panel.token.length) }, body: JSON.stringify(key6),
    });
    assert.equal(wrong.status, 403);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await json(panel.url + 'state.json')).body.screen, null);
    assert.match(await viewer.textContent('#status'), /read only/);

    // The operator address: the token leaves the address bar and the click switches.
    const operator = await browser.newPage({ viewport: VIEWPORT });
    await operator.goto(panel.operatorUrl);
    await until(operator, () => window.q42 && window.q42.seq > 0);
    assert.ok(!operator.url().includes('token'), 'the token is out of the address bar');
    const answer = operator.waitForResponse((r) => r.url().endsWith('/key'));
    await clickPicture(operator, key6.x, key6.y);
    assert.equal((await answer).status(), 200);
    assert.equal((await json(panel.url + 'state.json')).body.screen, 1106);
    // Both browsers now show the plain screen in place of the picture.
    for (const page of [operator, viewer]) {
      await until(page, () => {
        const d = document.getElementById('picture').getContext('2d').getImageData(5, 5, 1, 1).data;
        return d[0] === 34 && d[1] === 44 && d[2] === 58;
      });
    }
    assert.equal((await comparePixels(operator))?.differing, 0);
    await viewer.close();
    await operator.close();
  });
});

test('headless, a key without a screen of its own opens its key screen in the browser, and the back key returns', async () => {
  await withPanel([], async (panel) => {
    const state = (await json(panel.url + 'state.json')).body;
    // Key 5 has no handler that shows a screen: the window opens its key screen, and so must the view.
    assert.equal(state.footer.keys['5'].KeyActive, true);
    const screen = state.footer.keys['5'].KeyScreen;
    const key5 = keyCenter(state, 5);
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(panel.operatorUrl);
    await until(page, () => window.q42 && window.q42.seq > 0);
    const plain = () => {
      const d = document.getElementById('picture').getContext('2d').getImageData(5, 5, 1, 1).data;
      return d[0] === 34 && d[1] === 44 && d[2] === 58;
    };
    assert.equal(await page.evaluate(plain), false, 'the picture, not a screen, at first');

    let answer = page.waitForResponse((r) => r.url().endsWith('/key'));
    await clickPicture(page, key5.x, key5.y);
    assert.equal((await answer).status(), 200);
    assert.equal((await json(panel.url + 'state.json')).body.screen, screen);
    await until(page, plain);
    assert.equal((await comparePixels(page))?.differing, 0, 'the page shows the screen the panel serves');

    // The plain screen's back key: centred, at three quarters of the height.
    const back = { x: 640, y: 768 };
    answer = page.waitForResponse((r) => r.url().endsWith('/key'));
    await clickPicture(page, back.x, back.y);
    assert.equal((await answer).status(), 200);
    await until(page, () => {
      const d = document.getElementById('picture').getContext('2d').getImageData(5, 5, 1, 1).data;
      return !(d[0] === 34 && d[1] === 44 && d[2] === 58);
    });
    assert.equal((await comparePixels(page))?.differing, 0, 'the picture again');
    await page.close();
  });
});

test('32 viewers all update, the 33rd is refused clearly, a stalled viewer delays no one', async () => {
  await withPanel([], async (panel) => {
    const context = await browser.newContext({ viewport: { width: 400, height: 360 } });
    const pages = [];
    for (let i = 0; i < 32; ++i) {
      const page = await context.newPage();
      await page.goto(panel.url);
      pages.push(page);
    }
    for (const page of pages) await until(page, () => window.q42 && window.q42.messages >= 3, undefined, 60000);

    const extra = await context.newPage();
    await extra.goto(panel.url);
    await until(extra, () => window.q42 && window.q42.closed);
    const closed = await extra.evaluate(() => window.q42.closed);
    assert.equal(closed.code, 4013);
    assert.match(closed.reason, /viewer limit reached: 32 viewers/);
    assert.match(await extra.textContent('#status'), /viewer limit/);
    await extra.close();
    for (const page of pages.slice(2)) await page.close();

    // A viewer whose connection stops reading altogether: the other still gets every change.
    const watched = pages[0];
    const measure = async (ms) => {
      const start = await watched.evaluate(() => ({ m: window.q42.messages, l: window.q42.latencies.length }));
      await new Promise((r) => setTimeout(r, ms));
      return watched.evaluate((s) => ({ messages: window.q42.messages - s.m, latencies: window.q42.latencies.slice(s.l) }), start);
    };
    const alone = await measure(4000);
    const stalled = await stallingViewer(panel.url);
    const withStalled = await measure(4000);
    stalled.destroy();
    console.log(`# latency with a stalled viewer: p50 ${percentile(withStalled.latencies, 50)} ms, p99 ${percentile(withStalled.latencies, 99)} ms` +
                ` (without: p50 ${percentile(alone.latencies, 50)} ms, p99 ${percentile(alone.latencies, 99)} ms);` +
                ` ${withStalled.messages} vs ${alone.messages} updates in 4 s`);
    assert.ok(stalled.received > 0, 'the stalled viewer got its first frame');
    assert.ok(withStalled.messages >= alone.messages / 2, 'updates keep coming to the others');
    await context.close();
  });
});

// A WebSocket handshake for `path`, with `headers` (each ending in CRLF) and nothing else.
function upgradeRequest(hostname, port, path, headers) {
  return `GET ${path} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
         `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n${headers}\r\n`;
}

// Opens a WebSocket by hand and then never reads another byte.
function stallingViewer(url) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname, () => {
      socket.write(upgradeRequest(hostname, port, '/ws', `Origin: http://${hostname}:${port}\r\n`));
    });
    socket.received = 0;
    socket.on('data', (d) => {
      socket.received += d.length;
      if (socket.received > 1000) {
        socket.pause();  // stops reading: the kernel's buffers fill up
        resolve(socket);
      }
    });
    socket.on('error', reject);
    setTimeout(() => reject(new Error('no frame for the stalled viewer')), 10000);
  });
}

test('requests from another origin are refused', async () => {
  await withPanel(['--http-idle', '2'], async (panel) => {
    const other = await fetch(panel.url + 'state.json', { headers: { Origin: 'http://attacker.example' } });
    assert.equal(other.status, 403);

    // A page of another site: its WebSocket is closed at once, its key press never arrives.
    const site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>other</title>');
    });
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    try {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${site.address().port}/`);
      const result = await page.evaluate(async ({ url, token }) => {
        const closed = await new Promise((resolve) => {
          const ws = new WebSocket(url.replace('http', 'ws') + 'ws');
          ws.onclose = (e) => resolve({ code: e.code, reason: e.reason });
        });
        let press;
        try {
          const r = await fetch(url + 'key', { method: 'POST', headers: { 'X-Q42-Token': token, 'Content-Type': 'application/json' }, body: '{"x":640,"y":970}' });
          press = r.status;
        } catch (e) { press = 'blocked'; }
        return { closed, press };
      }, { url: panel.url, token: panel.token });
      assert.equal(result.closed.code, 1008);
      assert.equal(result.press, 'blocked');
      assert.equal((await json(panel.url + 'state.json')).body.screen, null);
      await page.close();
    } finally {
      site.close();
    }

    // Bounded requests, idle connections closed.
    const big = await rawRequest(panel.url, `GET /state.json HTTP/1.1\r\nHost: x\r\nX-Fill: ${'a'.repeat(100000)}\r\n\r\n`);
    assert.match(big.text, /^HTTP\/1.1 413/);
    const idle = await rawRequest(panel.url, '');
    assert.ok(idle.ms >= 1500 && idle.ms < 6000, `an idle connection is closed after about 2 s (${idle.ms} ms)`);
  });
});

// Opens a WebSocket by hand: the code of the close frame the server sends
// first, or 'viewer' when its first frame is a picture's update.
function firstFrame(url, path, headers) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    let got = Buffer.alloc(0);
    const socket = net.connect(Number(port), hostname, () => socket.write(upgradeRequest(hostname, port, path, headers)));
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no frame on ${path}`)); }, 10000);
    socket.on('data', (d) => {
      got = Buffer.concat([got, d]);
      const end = got.indexOf('\r\n\r\n');
      if (end < 0 || got.length < end + 8) return;
      clearTimeout(timer);
      socket.destroy();
      const frame = got.subarray(end + 4);
      if (!got.toString('latin1', 0, 12).startsWith('HTTP/1.1 101')) resolve(got.toString('latin1', 0, end));
      else resolve((frame[0] & 0x0f) === 0x8 ? frame.readUInt16BE(2) : 'viewer');
    });
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
  });
}

test('a WebSocket is a viewer only with the view\'s own origin', async () => {
  await withPanel([], async (panel) => {
    const { host } = new URL(panel.url);
    const cases = [
      { origin: `Origin: http://${host}\r\n`, first: 'viewer' },
      { origin: '', first: 1008 },  // no browser sends none: a script or another program
      { origin: 'Origin: http://attacker.example\r\n', first: 1008 },
      { origin: `Origin: https://${host}\r\n`, first: 1008 },
      { origin: 'Origin: null\r\n', first: 1008 },
    ];
    for (const c of cases) {
      assert.equal(await firstFrame(panel.url, '/ws', c.origin), c.first, JSON.stringify(c.origin));
    }
  });
});

test('an address past the last picture is 404 and the panel goes on', async () => {
  await withPanel([], async (panel) => {
    const { host } = new URL(panel.url);
    const base = panel.url.replace(/\/$/, '');
    const cases = [
      ['/m/0/state.json', 200],
      ['/m/1/state.json', 404],
      ['/m/1/snapshot.png', 404],
      ['/m/1/', 404],
      ['/m/2/state.json', 404],
      ['/m/-1/state.json', 404],
      ['/m/99999999999/state.json', 404],
      ['/m/x/state.json', 404],
    ];
    for (const [path, status] of cases) {
      assert.equal((await fetch(base + path)).status, status, path);
    }
    const press = await fetch(base + '/m/1/key', {
      method: 'POST', headers: { 'X-Q42-Token': panel.token, 'Content-Type': 'application/json' }, body: '{"x":640,"y":970}',
    });
    assert.equal(press.status, 404, 'a key press on no picture');
    assert.equal(await firstFrame(panel.url, '/m/1/ws', `Origin: http://${host}\r\n`), 1008);
    assert.equal((await fetch(panel.url + 'state.json')).status, 200, 'the panel still answers');
    assert.equal(panel.child.exitCode, null, 'the panel is still running');
  });
});

function rawRequest(url, text) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve) => {
    const start = Date.now();
    let got = '';
    const socket = net.connect(Number(port), hostname, () => { if (text) socket.write(text); });
    socket.on('data', (d) => { got += d; });
    socket.on('error', () => {});
    socket.on('close', () => resolve({ text: got, ms: Date.now() - start }));
  });
}

// A view on a panel whose link brings nothing: the page draws a frame only for an update that
// came (the header's clock), asks the server for nothing, and runs no animation loop of its own.
test('an idle view draws only the updates that come and asks for nothing', async () => {
  // A port nobody listens on: the link never connects, the picture shows its clock and that.
  const port = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  await withPanel(['--link', `mqtt://127.0.0.1:${port}/q42`], async (panel) => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.addInitScript(() => {
      const counts = { frames: 0, requests: 0 };
      window.__idle = counts;
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (f) => { ++counts.frames; return raf(f); };
      const get = window.fetch.bind(window);
      window.fetch = (...a) => { ++counts.requests; return get(...a); };
      const open = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (...a) { ++counts.requests; return open.apply(this, a); };
    });
    await page.goto(panel.url);
    await until(page, () => window.q42 && window.q42.seq > 0);
    const before = await page.evaluate(() => ({ ...window.__idle, messages: window.q42.messages }));
    await new Promise((r) => setTimeout(r, 3000));
    const after = await page.evaluate(() => ({ ...window.__idle, messages: window.q42.messages }));
    const messages = after.messages - before.messages;
    assert.ok(messages >= 1, 'the clock moved on in 3 s');
    assert.ok(messages <= 12, `at most the clock, the blink and the link's own changes: ${messages} updates in 3 s`);
    assert.ok(after.frames - before.frames <= messages, `${after.frames - before.frames} animation frames asked for ${messages} updates`);
    assert.equal(after.requests - before.requests, 0, 'no requests while idle');
    await page.close();
  });
});

// The page against a server of the test's own (the panel serves only the page): pieces
// that come again are drawn from memory, and what is drawn is always the message's own
// pixels, whether a piece at that place came before with other bytes or was forgotten.
test('pieces that come again are drawn from memory, each at its place with its own pixels', async () => {
  await withPanel([], async (panel) => {
    const page = await browser.newPage({ viewport: VIEWPORT });
    let server = null;
    const acks = [];
    await page.routeWebSocket(/\/ws$/, (ws) => {
      server = ws;
      ws.onMessage((m) => acks.push(m));
    });
    await page.goto(panel.url);
    await until(page, () => window.q42 && window.q42.open);
    // Solid PNGs made by the browser: [width, height, r, g, b] -> bytes.
    const png = async (specs) => (await page.evaluate(async (specs) => Promise.all(specs.map(async ([w, h, r, g, b]) => {
      const c = new OffscreenCanvas(w, h), ctx = c.getContext('2d');
      ctx.fillStyle = `rgb(${r},${g},${b})`;
      ctx.fillRect(0, 0, w, h);
      return Array.from(new Uint8Array(await (await c.convertToBlob({ type: 'image/png' })).arrayBuffer()));
    })), specs)).map((a) => Buffer.from(a));
    let seq = 0;
    const send = async (full, pieces) => {
      const head = Buffer.alloc(36);
      head.writeUInt32LE(0x46323451, 0);
      head.writeUInt32LE(full ? 1 : 0, 4);
      head.writeUInt32LE(64, 8);
      head.writeUInt32LE(48, 12);
      head.writeDoubleLE(++seq, 16);
      head.writeUInt32LE(pieces.length, 32);
      const parts = [head];
      for (const { x, y, w, h, bytes } of pieces) {
        const p = Buffer.alloc(20);
        [x, y, w, h, bytes.length].forEach((v, i) => p.writeUInt32LE(v, 4 * i));
        parts.push(p, bytes);
      }
      server.send(Buffer.concat(parts));
      await until(page, (s) => window.q42.seq === s, seq);
    };
    const pixel = (x, y) => page.evaluate(([x, y]) => Array.from(document.getElementById('picture').getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)), [x, y]);

    const [black, red, blue] = await png([[64, 48, 0, 0, 0], [8, 8, 255, 0, 0], [8, 8, 0, 0, 255]]);
    await send(true, [{ x: 0, y: 0, w: 64, h: 48, bytes: black }]);
    // A blink: the same two pictures in turn at one place, then one of them elsewhere.
    const cases = [
      [red, 8, 8, [255, 0, 0]],
      [blue, 8, 8, [0, 0, 255]],
      [red, 8, 8, [255, 0, 0]],
      [blue, 8, 8, [0, 0, 255]],
      [red, 40, 8, [255, 0, 0]],
    ];
    for (const [bytes, x, y, rgb] of cases) {
      await send(false, [{ x, y, w: 8, h: 8, bytes }]);
      assert.deepEqual(await pixel(x + 4, y + 4), rgb, `${rgb} at ${x},${y}`);
    }
    assert.deepEqual(await pixel(44, 20), [0, 0, 0], 'nothing drawn beside the piece');
    assert.equal(await page.evaluate(() => window.q42.reused), 2, 'the blink\'s second round came from memory');
    // A piece larger than its message says is drawn, and not kept: its size bounds memory.
    for (let i = 0; i < 2; ++i) await send(false, [{ x: 24, y: 30, w: 4, h: 4, bytes: red }]);
    assert.deepEqual(await pixel(30, 36), [255, 0, 0]);
    assert.equal(await page.evaluate(() => window.q42.reused), 2, 'a piece of another size than said came from memory');

    // More pieces in one message than memory holds: every one is drawn, then the first again.
    const specs = [];
    for (let i = 0; i < 80; ++i) specs.push([4, 4, 3 * i, 255 - 3 * i, 100]);
    const many = await png(specs);
    const at = (i) => ({ x: (i % 16) * 4, y: 16 + Math.floor(i / 16) * 4 });
    await send(false, many.map((bytes, i) => ({ ...at(i), w: 4, h: 4, bytes })));
    for (const i of [0, 1, 40, 79]) assert.deepEqual(await pixel(at(i).x + 1, at(i).y + 1), specs[i].slice(2), `piece ${i} of 80`);
    await send(false, [{ ...at(0), w: 4, h: 4, bytes: many[0] }]);
    assert.deepEqual(await pixel(at(0).x + 1, at(0).y + 1), specs[0].slice(2), 'the first piece again, after it was forgotten');
    for (const end = Date.now() + 5000; acks.length < seq && Date.now() < end;) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual([acks.length, acks.every((a) => a === 'ack')], [seq, true], 'each message acknowledged once drawn');
    await page.close();
  });
});
