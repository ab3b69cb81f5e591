// The plant overview's cards against the machines' own state documents: one
// `serve` with two simulated machines and three on a mosquitto of the test's
// own (one published by the simulator, one with values the test sets, one whose
// broker is not there), seen in chromium.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MAINPICTURE, startPanel, launchBrowser, until, json, freePort, stopChild, waitForPort } from './harness.mjs';

const SPEED = 'Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>';
const GOOD = 'Ch1.Q42_T_zyk_allge<.mQ42_p_gut>';
const REJECTS = 'Ch1.Q42_T_zyk_allge<.mQ42_p_sch>';

// HH:MM:SS of a wall-clock time, local, as the server writes it.
const clock = (ms) => {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((v) => String(v).padStart(2, '0')).join(':');
};
const digits = (text) => Number(text.replace(/[^0-9]/g, ''));

// What one card shows, by machine name.
function cardOf(page, name) {
  return page.evaluate((name) => {
    const cards = [...document.querySelectorAll('#plant .card')];
    const i = cards.findIndex((c) => c.querySelector('.name').textContent === name);
    if (i < 0) return null;
    const c = cards[i];
    const q = (s) => c.querySelector(s).textContent;
    return { position: i, state: c.dataset.state, stateText: q('.state'), speed: q('.speed'), unit: q('.unit'),
      good: q('.good'), rejects: q('.rejects'), rate: q('.rate'), came: q('.came'), alarm: q('.alarm .text'),
      direction: getComputedStyle(c).direction, left: c.getBoundingClientRect().left };
  }, name);
}

let browser, panel, dir, publisher, polls;
const children = [];
const names = ['Sim-1', 'Sim-2', 'Hall-A', 'Hall-B', 'Hall-C'];

before(async () => {
  browser = await launchBrowser();
  dir = mkdtempSync(join(tmpdir(), 'q42-plant-cards-'));
  const port = await freePort(), nobody = await freePort();
  writeFileSync(join(dir, 'mosquitto.conf'), `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
  children.push(spawn('mosquitto', ['-c', join(dir, 'mosquitto.conf')], { stdio: 'ignore' }));
  await waitForPort(port);
  const url = (m) => `mqtt://127.0.0.1:${port}/plant/${m}`;
  publisher = spawn(MAINPICTURE, ['simulate', '--link', url('a'), '--duration', '5m'], {
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' }, stdio: 'ignore',
  });
  children.push(publisher);
  // Hall-B's values, retained: running at 123 rpm, 4567 good, 89 rejects, a jam in section 1 (warning 16).
  const set = (topic, value) => execFileSync('mosquitto_pub', ['-h', '127.0.0.1', '-p', String(port), '-r', '-t', `plant/b/${topic}`, '-m', String(value)]);
  set('Q42_T_zyk_allge/mQ42_drehzahl', 123);
  set('Q42_T_zyk_allge/mQ42_p_gut', 4567);
  set('Q42_T_zyk_allge/mQ42_p_sch', 89);
  set('Q42_T_warnung/mQ42_warn_01', -32768);
  const file = join(dir, 'plant.txt');
  writeFileSync(file, `Sim-1 seed=1\nSim-2 seed=2\nHall-A link=${url('a')}\nHall-B link=${url('b')}\n` +
    `Hall-C link=mqtt://127.0.0.1:${nobody}/plant/c\n`);
  panel = await startPanel(['serve', '--machines', file, '--http', '127.0.0.1:0', '--duration', '5m'], { timeoutMs: 60000 });
});

after(async () => {
  await browser?.close();
  if (panel) await panel.stop();
  for (const c of children.reverse()) await stopChild(c);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function openOverview(query = '', locale = 'en-US') {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 }, locale });
  const page = await context.newPage();
  await page.goto(panel.url + query);
  await until(page, (n) => window.q42plant && window.q42plant.doc && document.querySelectorAll('#plant .card').length === n, names.length, 30000);
  return { page, context };
}

test('the card figures are those of the machine\'s state document, its alarm with the time it came', async () => {
  const { page, context } = await openOverview('?lang=de');
  try {
    let state;
    const deadline = Date.now() + 30000;
    do {  // the retained values and the jam have come
      state = (await json(panel.url + 'm/3/state.json')).body;
      if (state.link.state === 'connected' && state.variables[REJECTS] === 89 && state.alarms.current.length) break;
      await new Promise((r) => setTimeout(r, 200));
    } while (Date.now() < deadline);
    const alarm = state.alarms.current[0];
    assert.equal(alarm.number, 16);
    await until(page, () => [...document.querySelectorAll('#plant .card')].some((c) =>
      c.querySelector('.rejects').textContent === '89' && c.querySelector('.came').textContent !== ''));
    const card = await cardOf(page, 'Hall-B');
    assert.equal(digits(card.speed), state.variables[SPEED] * state.state.DrehFaktor);
    assert.equal(digits(card.good), state.variables[GOOD]);
    assert.equal(digits(card.rejects), state.variables[REJECTS]);
    const rate = (100 * state.variables[REJECTS] / (state.variables[GOOD] + state.variables[REJECTS])).toFixed(1).replace('.', ',');
    assert.equal(card.rate, rate + ' %');
    assert.equal(card.alarm, alarm.text, 'the alarm in the machine\'s own language, as its document has it');
    assert.equal(card.came, clock(alarm.came));
    assert.equal(card.state, 'running');
    assert.equal(card.stateText, 'Läuft');
    // The one that never reached its broker says so; the simulated ones have their own figures.
    assert.equal((await cardOf(page, 'Hall-C')).state, 'connecting');
    const sim = (await json(panel.url + 'plant.json')).body.machines.find((m) => m.name === 'Sim-2');
    const simState = (await json(panel.url + 'm/1/state.json')).body;
    assert.ok(['running', 'stopped', 'fault'].includes(sim.state));
    assert.ok(Math.abs(sim.good - simState.variables[GOOD]) <= 2, 'Sim-2 counts its own packs');
  } finally {
    await context.close();
  }
});

test('a lost link shows as lost within its stale time, since when, its card first', async () => {
  const { page, context } = await openOverview('?sort=urgent');
  try {
    const pollMs = await page.evaluate(() => window.q42plant.doc.poll_ms);
    assert.ok(pollMs <= 1000, 'asked for at least every second, half the link\'s stale time of 2 s');
    await until(page, () => [...document.querySelectorAll('#plant .card')].some((c) => c.querySelector('.name').textContent === 'Hall-A' && c.dataset.state !== 'connecting'), undefined, 30000);
    await stopChild(publisher);
    let link;
    const deadline = Date.now() + 20000;
    do {
      link = (await json(panel.url + 'm/2/state.json')).body.link;
      if (link.state === 'lost') break;
      await new Promise((r) => setTimeout(r, 50));
    } while (Date.now() < deadline);
    assert.equal(link.state, 'lost');
    polls = await page.evaluate(() => window.q42plant.polls);
    await until(page, () => [...document.querySelectorAll('#plant .card')].some((c) => c.dataset.state === 'lost'), undefined, 20000);
    assert.ok(await page.evaluate(() => window.q42plant.polls) <= polls + 2, 'shown by the next poll or the one after');
    const card = await cardOf(page, 'Hall-A');
    assert.equal(card.position, 0, 'the lost machine comes first');
    assert.equal(card.stateText, `Link lost since ${clock(link.since)}`);
    const doc = (await json(panel.url + 'plant.json')).body;
    assert.equal(doc.totals.lost, 1);
    // By name, chosen on the page and kept in the address.
    await page.selectOption('#sort', 'name');
    assert.equal((await cardOf(page, 'Hall-A')).position, 0);
    assert.equal((await cardOf(page, 'Sim-1')).position, 3);
    assert.match(page.url(), /sort=name/);
    await page.reload();
    await until(page, () => window.q42plant && window.q42plant.doc);
    assert.equal((await cardOf(page, 'Sim-2')).position, 4, 'the order chosen stays after a reload');
  } finally {
    await context.close();
  }
});

test('in Arabic the overview reads from the right, its words and alarm texts in Arabic; English is a choice away', async () => {
  const { page, context } = await openOverview('', 'ar-EG');
  try {
    assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
    await until(page, () => [...document.querySelectorAll('#plant .card .rejects')].some((e) => e.textContent === '89'), undefined, 20000);
    const b = await cardOf(page, 'Hall-B');
    assert.equal(b.direction, 'rtl');
    assert.equal(b.alarm, 'انحشار في الآلة، القسم 1');
    assert.equal(b.stateText, 'تعمل');
    assert.equal(digits(b.good), 4567);
    assert.match(b.good, /^[0-9][0-9,.\u066c\s]*$/, 'numbers in the digits the panel writes');
    // Read from the right: the first card is the rightmost of its row.
    const first = await page.evaluate(() => {
      const [a, b2] = document.querySelectorAll('#plant .card');
      return a.getBoundingClientRect().left > b2.getBoundingClientRect().left;
    });
    assert.ok(first, 'the first card stands right of the second');
    await page.selectOption('#lang', 'en');
    await until(page, () => document.documentElement.dir === 'ltr' && window.q42plant.docLang === 'en');
    await until(page, () => [...document.querySelectorAll('#plant .card .alarm .text')].some((e) => e.textContent === 'Jam in the machine, section 1'));
    await page.reload();
    await until(page, () => window.q42plant && window.q42plant.doc);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', 'the choice is remembered');
  } finally {
    await context.close();
  }
});

test('the live picture only behind a click: no viewer before it, one while it is open, none after', async () => {
  const { page, context } = await openOverview('?sort=name');
  try {
    assert.equal(await page.evaluate(() => window.q42plant.preview ?? null), null);
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws));
    await page.click('#plant .card:nth-child(4) .show');
    await until(page, () => window.q42plant.preview && window.q42plant.preview.fullFrames === 1 && window.q42plant.preview.messages >= 2, undefined, 20000);
    assert.equal(sockets.length, 1);
    assert.match(sockets[0].url(), /\/m\/0\/ws$/, 'Sim-1, fourth by name');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('preview-canvas').width, document.getElementById('preview-canvas').height]), [1280, 1024]);
    const closed = new Promise((r) => sockets[0].on('close', r));
    await page.keyboard.press('Escape');
    await closed;
    assert.equal(await page.evaluate(() => document.getElementById('preview').hidden), true);
  } finally {
    await context.close();
  }
});
