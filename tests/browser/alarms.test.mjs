// The alarms page in a real browser: a journal of three panels' eight
// simulated hours read back as the journal's table, the Pareto of the
// warnings and each machine's timeline; the current alarms acknowledged from
// the operator's page and refused without the token.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MAINPICTURE, startPanel, launchBrowser, until, json } from './harness.mjs';

const SHOTS = process.env.Q42_SCREENSHOTS;  // a folder: the pictures for the gallery go there
const START = Date.UTC(2024, 0, 1);  // the simulated clock's first day
let browser, data;
before(async () => {
  browser = await launchBrowser();
  data = mkdtempSync(join(tmpdir(), 'q42-alarms-data-'));
  for (const seed of [1, 2, 3]) {
    const out = mkdtempSync(join(tmpdir(), 'q42-alarms-out-'));
    const r = spawnSync(MAINPICTURE, ['run', '--headless', '--quiet', '--duration', '8h', '--seed', String(seed),
      '--journal-name', `Q42-0${seed}`, '--data', data, '--out', out], { env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
    rmSync(out, { recursive: true, force: true });
    assert.equal(r.status, 0, String(r.stderr));
  }
});
after(async () => {
  await browser?.close();
  rmSync(data, { recursive: true, force: true });
});

test('the journal, the Pareto and the timeline of eight simulated hours', async () => {
  // --journal-days 0: the simulated hours are of 2024, older than any retention on real time.
  const panel = await startPanel(['run', '--headless', '--http', '127.0.0.1:0', '--duration', '5m', '--data', data, '--journal-days', '0']);
  try {
    const period = `since=${START}&until=${START + 8 * 3600000}`;
    const pareto = (await json(panel.url + 'alarms/pareto.json?' + period)).body;
    assert.ok(pareto.rows.length > 5, 'warnings came in those hours');
    const timeline = (await json(panel.url + `alarms/timeline.json?since=${START}&until=${START + 86400000}`)).body;
    assert.deepEqual(timeline.lanes.map((l) => l.panel), ['Q42-01', 'Q42-02', 'Q42-03']);

    const page = await browser.newPage({ viewport: { width: 1240, height: 1500 } });
    await page.goto(panel.url + 'alarms?' + period);
    await until(page, () => document.body.dataset.drawn === 'yes' && document.querySelectorAll('#journal tbody tr').length > 0);
    assert.equal(await page.locator('#journal tbody tr').count(), 50, 'a page of 50');
    assert.match(await page.textContent('#page'), /^1–50 of [0-9]+$/);
    // The tallest bar of the Pareto by count is its first, and it is drawn.
    const drawn = await page.evaluate(() => {
      const c = document.getElementById('pareto-count'), g = c.getContext('2d');
      const px = g.getImageData(60, c.height - 40, 1, 1).data;
      return [px[0], px[1], px[2]];
    });
    assert.deepEqual(drawn, [0x5c, 0x9b, 0xd6], 'a bar of the Pareto at its left');
    if (SHOTS) {
      await page.locator('#pareto-count').screenshot({ path: join(SHOTS, 'alarms-pareto.png') });
      await page.locator('#timeline').screenshot({ path: join(SHOTS, 'alarms-timeline.png') });
    }
    // The CSV export of one warning.
    const number = pareto.rows[0].number;
    const csv = await (await fetch(panel.url + `alarms.csv?${period}&number=${number}`)).text();
    const lines = csv.trim().split('\n');
    assert.equal(lines[0], 'time,time_ms,kind,panel,machine,number,from,to,priority,help,by,detail');
    assert.ok(lines.length > 1 && lines.slice(1).every((l) => l.split(',')[5] === String(number)));
    await page.close();
  } finally {
    await panel.stop();
  }
});

test('the current alarms are acknowledged from the operator page, and only there', async () => {
  const panel = await startPanel(['run', '--headless', '--http', '127.0.0.1:0', '--duration', '5m', '--data', data, '--journal-days', '0',
    '--journal-name', 'Live']);
  try {
    // The simulated machine raises its first warnings a few seconds in.
    let current = [];
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline && !current.some((a) => a.state === 'active_unacked')) {
      await new Promise((r) => setTimeout(r, 250));
      current = (await json(panel.url + 'alarms.json')).body.current;
    }
    assert.ok(current.length > 0, 'an alarm came');
    const viewer = await browser.newPage();
    await viewer.goto(panel.url + 'alarms');
    await until(viewer, () => document.querySelectorAll('#current tbody tr').length > 0);
    assert.equal(await viewer.locator('#current button').count(), 0, 'read only: no acknowledge');
    const refused = await fetch(panel.url + 'alarms/ack', { method: 'POST', body: JSON.stringify({ all: true }) });
    assert.equal(refused.status, 403);

    const operator = await browser.newPage();
    await operator.goto(panel.url + 'alarms?token=' + panel.token);
    assert.ok(!operator.url().includes('token='), 'the token left the address bar');
    await until(operator, () => !document.getElementById('ack-all').hidden);
    const acked = operator.waitForResponse((r) => r.url().endsWith('/alarms/ack'));
    await operator.click('#ack-all');
    assert.equal((await acked).status(), 200);
    const after = (await json(panel.url + 'alarms.json')).body;
    // Unacknowledged now only what came after the click.
    const clicked = after.now_ms - 5000;
    assert.ok(after.current.every((a) => !a.state.endsWith('unacked') || a.since_ms > clicked), JSON.stringify(after.current));
    // In the journal once its writer's next batch is in.
    let journaled = false;
    for (let i = 0; i < 50 && !journaled; ++i) {
      const j = (await json(panel.url + 'alarms.json?panel=Live')).body.journal;
      journaled = j.entries.some((e) => e.by === 'browser' && e.to === 'active_acked');
      if (!journaled) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(journaled, 'journaled, acknowledged by the browser');
  } finally {
    await panel.stop();
  }
});
