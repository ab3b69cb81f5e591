'use strict';
// The remote view's pages: one live picture (#picture), and the live picture
// the plant overview (plant.js) shows behind a click. Updates arrive on a WebSocket as rectangles of PNG; each message is
// acknowledged once drawn, so the server never sends faster than this page reads.
(() => {
  const MAGIC = 0x46323451;
  const BAR = 32;

  // The operator token: taken out of the address at once, kept for this tab only.
  const params = new URLSearchParams(location.search);
  if (params.has('token')) {
    sessionStorage.setItem('q42-token', params.get('token'));
    params.delete('token');
    const rest = params.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }
  const token = sessionStorage.getItem('q42-token') || '';
  const mode = document.getElementById('mode');
  // Logged in, the server names the user and the role in the bar, with a key to log out.
  if (mode && !mode.dataset.user) mode.textContent = token ? 'operator' : 'read only';
  const logout = document.getElementById('logout');
  if (logout) {
    logout.addEventListener('click', async () => {
      await fetch('/logout', { method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' } });
      location.href = '/login?out=1';
    });
  }

  function wsUrl(path) {
    return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + path;
  }

  // A PNG's pixels, to draw and then close: straight from the bytes where the
  // browser can (no blob handed to another process), else through a blob.
  async function decode(png) {
    if (typeof ImageDecoder === 'function') {
      const decoder = new ImageDecoder({ data: png, type: 'image/png', premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      try {
        return (await decoder.decode()).image;
      } finally {
        decoder.close();
      }
    }
    return createImageBitmap(new Blob([png], { type: 'image/png' }), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  }

  // Small pieces that come again (a blinking warning: the same two pictures in turn) are
  // drawn from memory: chromium spends more on starting a decode than on the drawing.
  // Keyed by place and bytes; bounded in entries and in pixels.
  const MEMO_ENTRIES = 64;
  const MEMO_PIXELS = 256 * 256;  // per piece: 64 entries hold at most 16 MB of pixels
  function fnv(bytes) {
    let h = 2166136261;
    for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 16777619);
    return h >>> 0;
  }
  function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }
  function makeMemo(stats) {
    const entries = new Map();  // oldest use first
    return {
      // The piece's pixels: { image, kept } (an image not kept is closed once drawn).
      async get(p) {
        const small = p.width * p.height <= MEMO_PIXELS;
        const key = small ? p.x + ',' + p.y + ',' + p.width + ',' + p.height + ',' + fnv(p.png) : '';
        const hit = small && entries.get(key);
        if (hit && sameBytes(hit.png, p.png)) {
          entries.delete(key);
          entries.set(key, hit);
          stats.reused += 1;
          return { image: hit.image, kept: true };
        }
        const image = await decode(p.png);
        // Kept only as large as the message said: its size bounds what memory holds.
        const size = [image.displayWidth ?? image.width, image.displayHeight ?? image.height];
        if (!small || entries.has(key) || size[0] !== p.width || size[1] !== p.height) return { image, kept: false };
        entries.set(key, { png: p.png.slice(), image });
        return { image, kept: true };
      },
      // After drawing: nothing is closed while a message still draws it.
      trim() {
        for (const [key, e] of entries) {
          if (entries.size <= MEMO_ENTRIES) break;
          e.image.close();
          entries.delete(key);
        }
      },
    };
  }

  // Keeps `canvas` live from the picture at `base` ("/" or "/m/3/").
  function connect(canvas, base, events) {
    const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    const stats = { seq: 0, width: 0, height: 0, messages: 0, bytes: 0, fullFrames: 0, reused: 0, latencies: [], closed: null, open: false };
    const memo = makeMemo(stats);
    let socket = null;
    let retry = 1000;
    let chain = Promise.resolve();
    let stopped = false;  // closed for good by its page: no new connection
    stats.close = () => { stopped = true; if (socket) socket.close(); };

    async function apply(buffer) {
      const view = new DataView(buffer);
      if (buffer.byteLength < 36 || view.getUint32(0, true) !== MAGIC) return;
      const full = (view.getUint32(4, true) & 1) === 1;
      const width = view.getUint32(8, true), height = view.getUint32(12, true);
      const seq = view.getFloat64(16, true), setMs = view.getFloat64(24, true);
      const count = view.getUint32(32, true);
      const parts = [];
      let at = 36;
      for (let i = 0; i < count && at + 20 <= buffer.byteLength; ++i) {
        const x = view.getUint32(at, true), y = view.getUint32(at + 4, true);
        const w = view.getUint32(at + 8, true), h = view.getUint32(at + 12, true);
        const length = view.getUint32(at + 16, true);
        if (at + 20 + length > buffer.byteLength) break;
        parts.push({ x, y, width: w, height: h, png: new Uint8Array(buffer, at + 20, length) });
        at += 20 + length;
      }
      const pieces = await Promise.all(parts.map((p) => memo.get(p)));
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        if (events.resized) events.resized();
      }
      pieces.forEach((b, i) => { ctx.drawImage(b.image, parts[i].x, parts[i].y); if (!b.kept) b.image.close(); });
      memo.trim();
      stats.seq = seq;
      stats.width = width;
      stats.height = height;
      stats.messages += 1;
      stats.bytes += buffer.byteLength;
      if (full) stats.fullFrames += 1;
      if (setMs > 0) {
        // Painted: the frame after the drawing is on screen.
        requestAnimationFrame(() => {
          stats.latencies.push(Date.now() - setMs);
          if (stats.latencies.length > 20000) stats.latencies.splice(0, 10000);
        });
      }
      if (events.frame) events.frame(stats);
    }

    function open() {
      socket = new WebSocket(wsUrl(base + 'ws'));
      socket.binaryType = 'arraybuffer';
      socket.onopen = () => { stats.open = true; stats.closed = null; retry = 1000; if (events.state) events.state('streaming', false); };
      socket.onmessage = (event) => {
        chain = chain.then(() => apply(event.data)).catch(() => {}).then(() => {
          if (socket && socket.readyState === WebSocket.OPEN) socket.send('ack');
        });
      };
      socket.onclose = (event) => {
        stats.open = false;
        stats.closed = { code: event.code, reason: event.reason };
        const why = event.reason || 'connection closed';
        if (events.state) events.state(why, true);
        // Refused by policy: asking again will not help. Otherwise try again, slower each time.
        if (event.code === 1008 || stopped) return;
        setTimeout(open, retry);
        retry = Math.min(retry * 2, 30000);
      };
    }
    open();
    return stats;
  }

  const status = document.getElementById('status');
  function setStatus(text, bad) {
    if (!status) return;
    status.textContent = text;
    status.className = bad ? 'bad' : '';
  }

  const canvas = document.getElementById('picture');
  if (canvas) {
    const base = location.pathname.replace(/[^/]*$/, '');
    if (base.startsWith('/m/')) document.getElementById('home').hidden = false;
    // Scaled down to fit the window; never up, so it stays crisp at 1:1.
    const fit = () => {
      const scale = Math.min(1, window.innerWidth / canvas.width, (window.innerHeight - BAR) / canvas.height);
      canvas.style.width = Math.floor(canvas.width * scale) + 'px';
      canvas.style.height = Math.floor(canvas.height * scale) + 'px';
    };
    window.addEventListener('resize', fit);
    window.q42 = connect(canvas, base, { resized: fit, state: setStatus });

    canvas.addEventListener('click', async (event) => {
      const r = canvas.getBoundingClientRect();
      const x = Math.floor((event.clientX - r.left) * canvas.width / r.width);
      const y = Math.floor((event.clientY - r.top) * canvas.height / r.height);
      const headers = { 'Content-Type': 'application/json' };
      if (token) headers['X-Q42-Token'] = token;
      try {
        const answer = await fetch(base + 'key', {
          method: 'POST', headers, body: JSON.stringify({ x, y }), cache: 'no-store', referrerPolicy: 'no-referrer',
        });
        if (answer.status === 403) setStatus(mode && mode.dataset.user ? 'your role may not press keys' : 'read only: open the operator address to press keys', true);
        else if (answer.status === 401) location.href = '/login?next=' + encodeURIComponent(location.pathname);
        else if (!answer.ok) setStatus('key not taken (' + answer.status + ')', true);
      } catch (e) {
        setStatus('key not sent: ' + e.message, true);
      }
    });
  }

  // The plant overview (plant.js) shows a machine's live picture behind a click.
  window.q42connect = connect;
})();
