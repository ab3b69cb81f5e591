// Whole-process figures of the remote view (see bench/README.md, "Remote view"):
// variable set -> canvas painted latency, bytes per update, CPU per viewer, and
// machines per core for `serve` from 1 to 50 machines. Prints Markdown tables.
//   node bench/remote_view_bench.mjs [--quick]      (MAINPICTURE=build/mainpicture)
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPanel, launchBrowser, until, percentile } from '../tests/browser/harness.mjs';

const quick = process.argv.includes('--quick');
const WINDOW_MS = quick ? 5000 : 15000;
const TICK = 100;  // clock ticks per second of /proc/PID/stat

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICK;  // utime + stime
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function cpuShare(pid, ms) {
  const c0 = cpuSeconds(pid), t0 = Date.now();
  await sleep(ms);
  return (cpuSeconds(pid) - c0) / ((Date.now() - t0) / 1000);
}

const browser = await launchBrowser();
try {
  // Latency and bytes, and CPU per viewer, on one `run --http`.
  const panel = await startPanel(['run', '--headless', '--http', '127.0.0.1:0', '--duration', '30m']);
  try {
    await sleep(2000);
    const idle = await cpuShare(panel.child.pid, WINDOW_MS);
    const context = await browser.newContext({ viewport: { width: 1300, height: 1080 } });
    const rows = [];
    const pages = [];
    let latency = null;
    for (const count of [1, 8, 32]) {
      while (pages.length < count) {
        const page = await context.newPage();
        await page.goto(panel.url);
        pages.push(page);
      }
      for (const p of pages) await until(p, () => window.q42 && window.q42.messages >= 2, undefined, 60000);
      await sleep(1000);
      const start = await pages[0].evaluate(() => ({ n: window.q42.latencies.length, m: window.q42.messages, b: window.q42.bytes }));
      const share = await cpuShare(panel.child.pid, WINDOW_MS);
      const s = await pages[0].evaluate((st) => ({
        latencies: window.q42.latencies.slice(st.n), messages: window.q42.messages - st.m, bytes: window.q42.bytes - st.b,
      }), start);
      rows.push({ count, share, p50: percentile(s.latencies, 50), p99: percentile(s.latencies, 99),
                  perMessage: s.bytes / Math.max(1, s.messages), perSecond: s.bytes / (WINDOW_MS / 1000), n: s.latencies.length });
      if (count === 1) latency = rows[0];
    }
    const full = await pages[0].evaluate(async () => {
      const r = await fetch('snapshot.png', { cache: 'no-store' });
      return (await r.arrayBuffer()).byteLength;
    });
    await context.close();
    console.log('\n### run --http: latency, bytes and CPU per viewer\n');
    console.log(`CPU of the panel with no viewer: ${(idle * 100).toFixed(1)} % of a core. snapshot.png (one whole frame): ${full} bytes.\n`);
    console.log('| viewers | panel CPU (% of a core) | CPU per viewer (points of %) | latency p50 (ms) | p99 (ms) | samples | bytes per update | bytes/s per viewer |');
    console.log('|---:|---:|---:|---:|---:|---:|---:|---:|');
    for (const r of rows) {
      console.log(`| ${r.count} | ${(r.share * 100).toFixed(1)} | ${(((r.share - idle) / r.count) * 100).toFixed(2)} | ${r.p50} | ${r.p99} | ${r.n} | ${Math.round(r.perMessage)} | ${Math.round(r.perSecond)} |`);
    }
    void latency;
  } finally {
    await panel.stop();
  }

  // Machines per core for serve.
  console.log('\n### serve: CPU by number of machines\n');
  console.log('| machines | CPU, no viewer (% of a core) | machines per core | CPU, overview open (% of a core) | machines per core |');
  console.log('|---:|---:|---:|---:|---:|');
  const dir = mkdtempSync(join(tmpdir(), 'q42-bench-'));
  try {
    for (const n of quick ? [1, 10, 50] : [1, 2, 5, 10, 20, 35, 50]) {
      const file = join(dir, `plant${n}.txt`);
      writeFileSync(file, Array.from({ length: n }, (_, i) => `M${i + 1} seed=${i + 1}`).join('\n') + '\n');
      const serve = await startPanel(['serve', '--machines', file, '--http', '127.0.0.1:0', '--duration', '30m'], { timeoutMs: 120000 });
      try {
        await sleep(2000);
        const alone = await cpuShare(serve.child.pid, WINDOW_MS);
        const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
        await page.goto(serve.url);
        // The overview's cards, one a machine, drawn from its document (the live pictures are behind a click).
        await until(page, (count) => window.q42plant && window.q42plant.doc && document.querySelectorAll('#plant .card').length === count, n, 120000);
        await sleep(1000);
        const watched = await cpuShare(serve.child.pid, WINDOW_MS);
        await page.close();
        console.log(`| ${n} | ${(alone * 100).toFixed(1)} | ${(n / alone).toFixed(0)} | ${(watched * 100).toFixed(1)} | ${(n / watched).toFixed(0)} |`);
      } finally {
        await serve.stop();
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
} finally {
  await browser.close();
}
