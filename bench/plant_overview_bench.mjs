// `mainpicture serve` with N simulated machines and the plant overview open in
// one chromium at 1920 x 1080: the server's CPU (and chromium's) over a window,
// measured as whole processes (/proc/PID/stat). Reproduce:
//   MAINPICTURE=build/mainpicture node bench/plant_overview_bench.mjs [MACHINES...] [--seconds S]
// (default 1000 machines, 30 s; Q42_PROJECT=DIR: another project). Prints one line per run: the server's CPU
// without a browser, then with the overview open, both over S seconds.
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPanel, launchBrowser, until } from '../tests/browser/harness.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--seconds');
const seconds = at >= 0 ? Number(args.splice(at, 2)[1]) : 30;
const counts = args.length ? args.map(Number) : [1000];
const ticks = 100;  // CLK_TCK on Linux
const cpu = (pid) => { const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' '); return (Number(f[11]) + Number(f[12])) / ticks; };
const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

for (const n of counts) {
  const dir = mkdtempSync(join(tmpdir(), 'q42-plant-bench-'));
  const file = join(dir, 'plant.txt');
  writeFileSync(file, Array.from({ length: n }, (_, i) => `M-${String(i + 1).padStart(4, '0')} seed=${i + 1}`).join('\n') + '\n');
  const project = process.env.Q42_PROJECT ? ['--project', process.env.Q42_PROJECT] : [];
  const panel = await startPanel(['serve', '--machines', file, '--http', '127.0.0.1:0', '--quiet', ...project], { timeoutMs: 600000 });
  const browser = await launchBrowser();
  try {
    await sleep(5000);
    let a = cpu(panel.child.pid);
    await sleep(seconds * 1000);
    const alone = (cpu(panel.child.pid) - a) / seconds * 100;
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.goto(panel.url);
    // (window.q42plant as an array: the overview of live thumbnails before the cards, for a before and after.)
    await until(page, (k) => window.q42plant && (window.q42plant.doc ? window.q42plant.doc.machines.length : window.q42plant.length) === k, n, 120000);
    await sleep(5000);
    a = cpu(panel.child.pid);
    const polls = await page.evaluate(() => window.q42plant.polls ?? 0);
    await sleep(seconds * 1000);
    const open = (cpu(panel.child.pid) - a) / seconds * 100;
    const asked = (await page.evaluate(() => window.q42plant.polls ?? 0)) - polls;
    const answer = await fetch(panel.url + 'plant.json');
    const bytes = answer.ok ? (await answer.arrayBuffer()).byteLength : 0;
    console.log(`${n} machines: server ${alone.toFixed(1)} % of a core alone, ${open.toFixed(1)} % with the overview open ` +
      `(${(n / (open / 100)).toFixed(0)} machines a core), ${asked} polls in ${seconds} s, plant.json ${Math.round(bytes / 1024)} kB, ` +
      `RSS ${Math.round(rss(panel.child.pid))} MiB`);
  } finally {
    await browser.close();
    await panel.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
