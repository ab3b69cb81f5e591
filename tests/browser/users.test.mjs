// Users of the browser view in a real browser: logging in as each role and
// trying every action (what the role may not do answers 403 and changes
// nothing), failed logins slowed and locked, logging out, an idle login that
// ends, the cookie's attributes, HTTPS with a certificate made here, the audit
// trail of it all (and `audit verify` naming a record changed, removed or put
// in), and no password, hash, session id or token anywhere it could leak.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { connect as tlsConnect } from 'node:tls';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MAINPICTURE, launchBrowser, until, keyCenter, clickPicture, stopChild } from './harness.mjs';

const VIEWPORT = { width: 1400, height: 1000 };
let browser;
const folders = [];
before(async () => { browser = await launchBrowser(); });
const panels = [];
after(async () => {
  // Whatever failed: no panel is left running.
  for (const p of panels) await p.stop();
  await browser?.close();
  for (const f of folders) rmSync(f, { recursive: true, force: true });
});

function folder(prefix) {
  const f = mkdtempSync(join(tmpdir(), prefix));
  folders.push(f);
  return f;
}

// A data folder with these users ([name, role]), each with a fresh password (read from standard input).
function dataWith(users) {
  const data = folder('q42-users-data-');
  const passwords = {};
  for (const [name, role] of users) {
    passwords[name] = 'pw-' + randomBytes(12).toString('hex');
    const r = spawnSync(MAINPICTURE, ['user', 'add', name, '--role', role, '--data', data], { input: passwords[name] + '\n' });
    assert.equal(r.status, 0, String(r.stderr));
  }
  return { data, passwords };
}

// Starts a headless panel whose view users log in to; stopped by its process id.
async function startUsersPanel(data, extra = []) {
  const out = folder('q42-users-out-');
  const runtime = folder('q42-users-xdg-');
  const child = spawn(MAINPICTURE, ['run', '--headless', '--http', '127.0.0.1:0', '--duration', '10m', '--data', data, ...extra, '--out', out], {
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', XDG_RUNTIME_DIR: runtime },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '', stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const panel = {
    out, data,
    get stdout() { return stdout; },
    get stderr() { return stderr; },
    stop: () => stopChild(child, exited),
  };
  panels.push(panel);
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    const m = /remote view \(users of .* log in\) at (https?:\/\/\S+\/)login/.exec(stderr);
    if (m) {
      panel.url = m[1];
      return panel;
    }
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  await panel.stop();
  throw new Error('the panel did not start its remote view:\n' + stderr);
}

async function loginJson(url, user, password) {
  const r = await fetch(url + 'login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ user, password }),
  });
  const cookie = (r.headers.get('set-cookie') || '').split(';')[0];
  return { status: r.status, body: await r.text(), headers: r.headers, cookie };
}

// Logs in through the login page's form; the page then shows the picture.
async function loginPage(context, url, user, password) {
  const page = await context.newPage();
  await page.goto(url);
  assert.match(page.url(), /\/login\?next=/, 'sent to the login page first');
  await page.fill('#user', user);
  await page.fill('#password', password);
  await Promise.all([page.waitForURL(url), page.click('button[type=submit]')]);
  await until(page, () => window.q42 && window.q42.seq > 0);
  return page;
}

const audit = (data, ...args) => spawnSync(MAINPICTURE, ['audit', ...args, '--data', data], { encoding: 'utf8' });

// What the tests saw, for the search for secrets at the end.
const seen = [];
const secrets = [];
let main;  // the panel of the roles test: its audit trail is read back afterwards
const expected = [];  // [user, role, action, detail pattern] in the order they were made

test('each role does what it may; the rest is answered 403 and changes nothing', async () => {
  const { data, passwords } = dataWith([['vera', 'viewer'], ['otto', 'operator'], ['erik', 'engineer']]);
  secrets.push(...Object.values(passwords), 'not-her-password');
  for (const u of JSON.parse(readFileSync(join(data, 'users.json'), 'utf8')).users) secrets.push(u.hash);
  main = await startUsersPanel(data);
  const url = main.url;
  const state = async (cookie) => (await fetch(url + 'state.json', { headers: { Cookie: cookie } })).json();

  // Nobody logged in: the pages send to the login page, the rest is 401.
  for (const path of ['state.json', 'snapshot.png', 'alarms.json']) {
    const r = await fetch(url + path);
    const body = await r.text();
    assert.equal(r.status, 401, path + ': ' + body);
    seen.push(body);
  }
  const front = await fetch(url, { redirect: 'manual' });
  assert.equal(front.status, 303);
  assert.equal(front.headers.get('location'), '/login?next=%2F');

  // One wrong password first, from the form: the answer names neither the user nor which was wrong.
  {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    await page.goto(url + 'login');
    await page.fill('#user', 'vera');
    await page.fill('#password', 'not-her-password');
    const answer = page.waitForResponse((r) => r.url().endsWith('/login') && r.request().method() === 'POST');
    await page.click('button[type=submit]');
    assert.equal((await answer).status(), 401);
    assert.equal(await page.textContent('#message'), 'Wrong user name or password.');
    seen.push(await page.content());
    expected.push(['vera', '-', 'login-failed', /^$/]);
    await context.close();
    await new Promise((r) => setTimeout(r, 1100));  // the address's wait after a failure
  }

  for (const [user, role] of [['vera', 'viewer'], ['otto', 'operator'], ['erik', 'engineer']]) {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await loginPage(context, url, user, passwords[user]);
    expected.push([user, role, 'login', /^$/]);
    const cookie = (await context.cookies()).find((c) => c.name === 'q42session');
    secrets.push(cookie.value);
    const header = 'q42session=' + cookie.value;
    assert.equal(await page.textContent('#mode'), `${user} (${role})`);
    seen.push(await page.content());
    // Everyone sees: the state, a snapshot, the alarms.
    const s = await state(header);
    seen.push(JSON.stringify(s));
    assert.equal((await fetch(url + 'snapshot.png', { headers: { Cookie: header } })).status, 200);
    const alarmsBefore = await (await fetch(url + 'alarms.json', { headers: { Cookie: header } })).json();
    seen.push(JSON.stringify(alarmsBefore));

    // Over the picture's WebSocket an action is refused with a message, and nothing is done.
    const ws = await page.evaluate(() => new Promise((resolve) => {
      const s = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
      s.binaryType = 'arraybuffer';
      s.onopen = () => s.send('{"key":6}');
      s.onmessage = (e) => { if (typeof e.data === 'string') { s.close(); resolve(e.data); } };
      setTimeout(() => resolve('no answer'), 5000);
    }));
    assert.match(ws, /refused/);
    assert.equal((await state(header)).screen, s.screen);

    // Key 5 opens its own key screen (no handler of the control's switches it).
    const key5 = keyCenter(s, 5);
    const screen5 = s.footer.keys['5'].KeyScreen;
    const pressed = page.waitForResponse((r) => r.url().endsWith('/key'));
    await clickPicture(page, key5.x, key5.y);
    const press = await pressed;
    const ack = await page.evaluate(async () => {
      const r = await fetch('/alarms/ack', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"all":true}' });
      return { status: r.status, body: await r.text() };
    });
    seen.push(ack.body);
    if (role === 'viewer') {
      assert.equal(press.status(), 403);
      const again = await page.evaluate(async (at) => {
        const r = await fetch('/key', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(at) });
        return { status: r.status, body: await r.text() };
      }, key5);
      assert.deepEqual(again, { status: 403, body: '{"error":"the role viewer may not press keys"}' });
      assert.equal(ack.status, 403);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await state(header)).screen, s.screen, 'the refused key changed nothing');
      const alarmsAfter = await (await fetch(url + 'alarms.json', { headers: { Cookie: header } })).json();
      const unacked = (list) => list.current.filter((a) => a.state.endsWith('unacked')).length;
      assert.ok(unacked(alarmsAfter) >= unacked(alarmsBefore), 'the refused acknowledgement changed nothing');
      expected.push([user, role, 'refused', /^press keys$/], [user, role, 'refused', /^acknowledge alarms$/],
        [user, role, 'refused', /^press keys$/]);
    } else {
      assert.equal(press.status(), 200);
      assert.equal((await state(header)).screen, screen5);
      // The plain screen's back key: centred, at three quarters of the height.
      const back = page.waitForResponse((r) => r.url().endsWith('/key'));
      const [w, h] = await page.evaluate(() => [document.getElementById('picture').width, document.getElementById('picture').height]);
      await clickPicture(page, Math.floor(w / 2), Math.floor(h * 3 / 4));
      assert.equal((await back).status(), 200);
      // The picture again in place of the plain screen's colour.
      await until(page, () => {
        const d = document.getElementById('picture').getContext('2d').getImageData(5, 5, 1, 1).data;
        return !(d[0] === 34 && d[1] === 44 && d[2] === 58);
      });
      assert.equal(ack.status, 200);
      expected.push([user, role, 'key', /^F5 /], [user, role, 'acknowledge', /^all alarms, \d+ acknowledged$/],
        [user, role, 'key', new RegExp(`^click at \\d+,\\d+ on screen ${screen5} `)]);
    }
    // Logging out ends the login: the old cookie opens nothing, the picture's connection is closed.
    await Promise.all([page.waitForURL(/\/login\?out=1$/), page.click('#logout')]);
    expected.push([user, role, 'logout', /^$/]);
    assert.equal((await fetch(url + 'state.json', { headers: { Cookie: header } })).status, 401);
    await context.close();
  }
});

test('the audit trail holds exactly those actions in order; a record changed, removed or put in is named', async () => {
  assert.ok(main, 'the roles test ran');
  await main.stop();
  const listed = audit(main.data, '--format', 'json');
  assert.equal(listed.status, 0, listed.stderr);
  const records = JSON.parse(listed.stdout);
  seen.push(listed.stdout, audit(main.data).stdout, audit(main.data, '--format', 'csv').stdout);
  assert.deepEqual(records.map((r) => [r.user, r.role, r.action]), expected.map((e) => e.slice(0, 3)), listed.stdout);
  records.forEach((r, i) => {
    assert.match(r.detail, expected[i][3], `record ${r.seq}`);
    assert.equal(r.address, '127.0.0.1');
  });
  const verified = audit(main.data, 'verify');
  assert.equal(verified.status, 0, verified.stdout + verified.stderr);
  seen.push(verified.stdout);

  const sql = (file, text) => {
    const r = spawnSync('sqlite3', [file, text], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    return r.stdout.trim();
  };
  const tampered = (statement) => {
    const data = folder('q42-users-tampered-');
    copyFileSync(join(main.data, 'journal.sqlite'), join(data, 'journal.sqlite'));
    statement(join(data, 'journal.sqlite'));
    const r = audit(data, 'verify');
    assert.equal(r.status, 1, r.stdout);
    return r.stdout;
  };
  assert.match(tampered((f) => sql(f, "UPDATE audit SET detail = 'F1 (Q42)' WHERE seq = 4")), /record 4 was changed/);
  assert.match(tampered((f) => sql(f, 'DELETE FROM audit WHERE seq = 4')), /a record was removed after record 3/);
  // Put in with a hash made right, the numbers moved along: the record after it does not follow it.
  const inserted = tampered((f) => {
    const prev = sql(f, 'SELECT hash FROM audit WHERE seq = 3');
    sql(f, 'UPDATE audit SET seq = -seq WHERE seq >= 4; UPDATE audit SET seq = 1 - seq WHERE seq < 0;');
    const r = { time_ms: String(Date.now()), user: 'erik', role: 'engineer', address: '127.0.0.1', action: 'key', detail: 'F2 (Q42)', prev };
    const h = createHash('sha256');
    for (const field of [r.time_ms, r.user, r.role, r.address, r.action, r.detail, r.prev]) {
      h.update(Buffer.byteLength(field) + ':');
      h.update(field);
    }
    sql(f, `INSERT INTO audit VALUES (4, ${r.time_ms}, '${r.user}', '${r.role}', '${r.address}', '${r.action}', '${r.detail}', '${prev}', '${h.digest('hex')}')`);
  });
  assert.match(inserted, /record 4 was inserted/);
});

test('failed logins: one answer for an unknown name and a wrong password, a doubling wait, then a lock', async () => {
  const { data, passwords } = dataWith([['ann', 'operator']]);
  secrets.push(passwords.ann, 'whatever-1', 'whatever-2', 'whatever-3');
  const panel = await startUsersPanel(data, ['--http-login-lock', '3']);
  try {
    const unknown = await loginJson(panel.url, 'nobody', 'whatever-1');
    await new Promise((r) => setTimeout(r, 1100));
    const wrong = await loginJson(panel.url, 'ann', 'whatever-2');
    assert.equal(unknown.status, 401);
    assert.deepEqual([wrong.status, wrong.body], [unknown.status, unknown.body]);
    assert.equal(wrong.cookie, '');
    // Within the wait (now 2 s) even the right password is not looked at.
    const early = await loginJson(panel.url, 'ann', passwords.ann);
    assert.equal(early.status, 429);
    assert.equal(early.headers.get('retry-after'), '2');
    assert.equal(early.cookie, '');
    await new Promise((r) => setTimeout(r, 2100));
    assert.equal((await loginJson(panel.url, 'ann', 'whatever-3')).status, 401);  // the third: locked
    await new Promise((r) => setTimeout(r, 4100));
    const locked = await loginJson(panel.url, 'ann', passwords.ann);
    assert.equal(locked.status, 429);
    assert.match(locked.body, /locked/);
    assert.ok(Number(locked.headers.get('retry-after')) > 800, 'locked for minutes, not seconds');
    // The log names the name and the address of each failure, and the lock.
    assert.match(panel.stderr, /failed login as nobody from 127\.0\.0\.1/);
    assert.match(panel.stderr, /failed login as ann from 127\.0\.0\.1; the name or the address is locked for 15 min after 3 failures/);
    seen.push(panel.stderr, unknown.body, early.body, locked.body);
  } finally {
    await panel.stop();
  }
});

test('an idle login ends, and its picture closes; the login page speaks the viewer\'s language', async () => {
  const { data, passwords } = dataWith([['ida', 'viewer']]);
  secrets.push(passwords.ida);
  const panel = await startUsersPanel(data, ['--http-session-idle', '2']);
  try {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await loginPage(context, panel.url, 'ida', passwords.ida);
    const cookie = (await context.cookies()).find((c) => c.name === 'q42session');
    secrets.push(cookie.value);
    // The cookie: not for scripts, never sent by another site, for the whole view, not Secure over HTTP.
    assert.deepEqual([cookie.httpOnly, cookie.sameSite, cookie.path, cookie.secure], [true, 'Strict', '/', false]);
    assert.equal(await page.evaluate(() => document.cookie), '');
    // Streaming frames is no use of the login: it ends 2 s after the last request.
    await until(page, () => window.q42.closed && /login ended/.test(window.q42.closed.reason), undefined, 10000);
    assert.equal((await fetch(panel.url + 'state.json', { headers: { Cookie: 'q42session=' + cookie.value } })).status, 401);
    await context.close();

    const ar = await (await fetch(panel.url + 'login?lang=ar')).text();
    assert.match(ar, /<html lang="ar" dir="rtl">/);
    assert.match(ar, /كلمة المرور/);
    const de = await (await fetch(panel.url + 'login', { headers: { 'Accept-Language': 'de-DE,de;q=0.9,en;q=0.5' } })).text();
    assert.match(de, /<html lang="de" dir="ltr">/);
    assert.match(de, /Benutzername/);
    seen.push(panel.stderr, ar, de);
  } finally {
    await panel.stop();
  }
});

test('over HTTPS with a certificate made here: TLS 1.2 or newer, the cookie Secure, the picture over wss', async () => {
  const { data, passwords } = dataWith([['tom', 'operator']]);
  secrets.push(passwords.tom);
  const certs = folder('q42-users-tls-');
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', join(certs, 'key.pem'),
    '-out', join(certs, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const key = readFileSync(join(certs, 'key.pem'), 'utf8');
  secrets.push(key.split('\n').filter((l) => l && !l.startsWith('-----'))[1]);
  const panel = await startUsersPanel(data, ['--tls-cert', join(certs, 'cert.pem'), '--tls-key', join(certs, 'key.pem')]);
  try {
    assert.match(panel.url, /^https:\/\/127\.0\.0\.1:\d+\/$/);
    const port = Number(new URL(panel.url).port);
    const handshake = (options) => new Promise((resolve) => {
      const s = tlsConnect({ host: '127.0.0.1', port, rejectUnauthorized: false, ...options }, () => {
        const v = s.getProtocol();
        s.destroy();
        resolve(v);
      });
      s.on('error', (e) => resolve('refused: ' + e.code));
    });
    assert.match(await handshake({}), /^TLSv1\.[23]$/);
    assert.match(await handshake({ minVersion: 'TLSv1', maxVersion: 'TLSv1.1', ciphers: 'DEFAULT@SECLEVEL=0' }), /^refused/);
    // Plain HTTP to the HTTPS port gets no page.
    const plain = await fetch(panel.url.replace('https:', 'http:') + 'login').then((r) => r.status, () => 'no answer');
    assert.notEqual(plain, 200);

    const context = await browser.newContext({ viewport: VIEWPORT, ignoreHTTPSErrors: true });
    const page = await loginPage(context, panel.url, 'tom', passwords.tom);
    const cookie = (await context.cookies()).find((c) => c.name === 'q42session');
    secrets.push(cookie.value);
    assert.deepEqual([cookie.httpOnly, cookie.sameSite, cookie.secure], [true, 'Strict', true]);
    assert.equal(await page.textContent('#mode'), 'tom (operator)');
    assert.ok(await page.evaluate(() => window.q42.seq > 0), 'frames over wss');
    await context.close();
    seen.push(panel.stderr, panel.stdout);
  } finally {
    await panel.stop();
  }
});

test('no password, hash, session id or key in any log, page, state, answer, audit listing or file written', () => {
  assert.ok(secrets.length >= 8 && main, 'the tests before ran');
  const texts = [...seen, main.stderr, main.stdout];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name !== 'users.json') texts.push(readFileSync(path, 'latin1'));
    }
  };
  walk(main.out);
  walk(main.data);  // the journal and its audit table too
  for (const secret of secrets) {
    for (const [i, text] of texts.entries()) assert.ok(!text.includes(secret), `a secret in text ${i}: ${text.slice(0, 200)}`);
  }
});
