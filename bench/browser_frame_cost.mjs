// What one drawn frame costs Debian's chromium, whatever the page changes: a page of its own
// (no panel) changes something HZ times a second for SECS seconds, and the CPU of all of
// chromium's processes (/proc/PID/stat) is divided by the frames drawn. Reproduce:
//   node bench/browser_frame_cost.mjs static div piece pieces16 pieces16-memory
//   CHROME_ARGS='--disable-gpu-compositing' HZ=5 node bench/browser_frame_cost.mjs div
// Modes: static (nothing changes: the open page's own cost), div (a div's text), piece (a
// 300 x 40 PNG decoded and drawn into a 1280 x 1024 canvas), pieces16 (16 of them a frame),
// pieces16-memory (the same 16 decoded once and drawn from memory), piece-raw (putImageData).
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

// playwright-core as the browser tests have it (tests/browser/, tools/install-deps.sh).
const { chromium } = createRequire(new URL('../tests/browser/package.json', import.meta.url))('playwright-core');

const HZ = Number(process.env.HZ || 20), SECS = Number(process.env.SECS || 8);
const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const cpu = (pid) => {
  try {
    const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(f[11]) + Number(f[12])) / ticks;
  } catch { return 0; }  // gone meanwhile
};
// This process's descendants: the browser and every process it started.
const descendants = () => {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try { parent.set(Number(d), Number(readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1])); } catch { /* gone */ }
  }
  const out = [];
  for (const pid of parent.keys()) {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === process.pid) { out.push(pid); break; }
  }
  return out;
};
const total = (pids) => pids.reduce((a, p) => a + cpu(p), 0);

function page(mode, hz) {
  return `<!doctype html><body style="margin:0"><canvas id="c" width="1280" height="1024"></canvas><div id="d" style="position:absolute;left:8px;top:8px;color:#fff"></div><script>
(async () => {
  const ctx = document.getElementById('c').getContext('2d', { alpha: false, willReadFrequently: true });
  ctx.fillStyle = '#345'; ctx.fillRect(0, 0, 1280, 1024);
  const pieces = [];
  for (let i = 0; i < 16; i++) {
    const c = new OffscreenCanvas(300, 40), g = c.getContext('2d');
    g.fillStyle = '#223'; g.fillRect(0, 0, 300, 40); g.fillStyle = '#eee'; g.font = '28px sans-serif'; g.fillText('Speed ' + (i * 123.4), 4, 30);
    pieces.push({ png: new Uint8Array(await (await c.convertToBlob({ type: 'image/png' })).arrayBuffer()), raw: g.getImageData(0, 0, 300, 40) });
  }
  const decode = async (png) => { const d = new ImageDecoder({ data: png, type: 'image/png' }); try { return (await d.decode()).image; } finally { d.close(); } };
  const memory = await Promise.all(pieces.map((p) => decode(p.png)));
  const mode = ${JSON.stringify(mode)};
  let n = 0;
  const at = (i) => [10 + (i % 4) * 310, 100 + Math.floor(i / 4) * 60 + (n % 2) * 20];
  const draw = {
    static: async () => {},
    div: async () => { document.getElementById('d').textContent = 'n ' + n; },
    piece: async () => { const b = await decode(pieces[n % 16].png); ctx.drawImage(b, 100, 200 + (n % 10) * 50); b.close(); },
    'piece-raw': async () => { ctx.putImageData(pieces[n % 16].raw, 100, 200 + (n % 10) * 50); },
    pieces16: async () => { const b = await Promise.all(pieces.map((p) => decode(p.png))); b.forEach((x, i) => { ctx.drawImage(x, ...at(i)); x.close(); }); },
    'pieces16-memory': async () => { memory.forEach((x, i) => ctx.drawImage(x, ...at(i))); },
  }[mode];
  window.draws = 0;
  window.ready = true;
  if (mode !== 'static') setInterval(async () => { ++n; await draw(); ++window.draws; }, 1000 / ${hz});
})();
</script>`;
}

// Launched as the side-by-side harness launches it; CHROME_ARGS adds flags to try.
const b = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', ...(process.env.CHROME_ARGS || '').split(' ').filter(Boolean)],
});
try {
  for (const mode of process.argv.slice(2)) {
    const p = await b.newPage({ viewport: { width: 1280, height: 1056 } });
    await p.route('http://localhost/frame', (r) => r.fulfill({ contentType: 'text/html', body: page(mode, HZ) }));
    await p.goto('http://localhost/frame');  // a secure context: ImageDecoder is there
    while (!(await p.evaluate(() => window.ready))) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 1500));
    const pids = descendants();
    const c0 = total(pids), d0 = await p.evaluate(() => window.draws);
    await new Promise((r) => setTimeout(r, SECS * 1000));
    const c1 = total(pids), d1 = await p.evaluate(() => window.draws);
    const frames = d1 - d0;
    console.log(`${mode.padEnd(16)} ${String(frames).padStart(4)} frames  ${((c1 - c0) / SECS * 100).toFixed(1).padStart(5)} % of a core  ` +
      (frames ? `${((c1 - c0) / frames * 1000).toFixed(2)} ms CPU a frame` : ''));
    await p.close();
  }
} finally {
  await b.close();
}
