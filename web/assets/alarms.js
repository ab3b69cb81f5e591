'use strict';
// The alarms page: current alarms (acknowledged with the operator token), the
// journal with filters and pages, the Pareto of the warnings and the timeline.
(() => {
  const params = new URLSearchParams(location.search);
  if (params.has('token')) {
    sessionStorage.setItem('q42-token', params.get('token'));
    params.delete('token');
    history.replaceState(null, '', location.pathname + (params.toString() ? '?' + params : ''));
  }
  const mode = document.getElementById('mode');
  // Logged in, the server names the user in the bar and says whether the role may acknowledge.
  const token = mode.dataset.user ? (mode.dataset.ack === '1' ? 'login' : '') : sessionStorage.getItem('q42-token') || '';
  if (!mode.dataset.user) mode.textContent = token ? 'operator' : 'read only';
  const logout = document.getElementById('logout');
  if (logout) {
    logout.addEventListener('click', async () => {
      await fetch('/logout', { method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' } });
      location.href = '/login?out=1';
    });
  }
  if (location.pathname === '/alarms') document.getElementById('back').textContent = '\u2190 Overview';
  const status = document.getElementById('status');
  const colours = { active_unacked: '#e03c31', active_acked: '#e08a31', returned_unacked: '#d9c531', normal: '#3a9d5d' };
  const priorities = ['#e03c31', '#e03c31', '#e08a31', '#d9c531', '#5c9bd6'];
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  const time = (ms) => {
    const d = new Date(ms);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  };
  const span = (ms) => ms >= 3600000 ? `${(ms / 3600000).toFixed(1)} h` : ms >= 60000 ? `${(ms / 60000).toFixed(1)} min` : `${(ms / 1000).toFixed(1)} s`;
  const cell = (row, text, cls) => { const td = row.insertCell(); td.textContent = text; if (cls) td.className = cls; return td; };
  let offset = 0;
  const pageSize = 50;
  // A filter in the address (ms since the epoch), as a link to a period gives it.
  const form = document.getElementById('filter');
  const local = (ms) => { const d = new Date(Number(ms)); return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`; };
  for (const name of ['since', 'until']) if (/^[0-9]{1,15}$/.test(params.get(name) || '')) form.elements[name].value = local(params.get(name));
  for (const name of ['machine', 'number']) if (/^[0-9]{1,6}$/.test(params.get(name) || '')) form.elements[name].value = params.get(name);
  if (params.has('since') || params.has('until')) document.getElementById('period').value = 'filter';

  function selection() {
    const q = new URLSearchParams();
    const form = document.getElementById('filter');
    for (const name of ['since', 'until']) {
      const v = form.elements[name].value;
      if (v) q.set(name, String(new Date(v).getTime()));
    }
    for (const name of ['machine', 'number']) if (form.elements[name].value !== '') q.set(name, form.elements[name].value);
    return q;
  }

  async function get(path, q) {
    const r = await fetch(path + (q && q.toString() ? '?' + q : ''), { cache: 'no-store' });
    const body = await r.json();
    if (!r.ok) throw new Error(body.error || r.statusText);
    return body;
  }

  async function acknowledge(body) {
    const r = await fetch('alarms/ack', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Q42-Token': token }, body: JSON.stringify(body) });
    if (!r.ok) status.textContent = (await r.json()).error;
    refresh();
  }
  document.getElementById('ack-all').onclick = () => acknowledge({ all: true });

  function showCurrent(list) {
    const body = document.querySelector('#current tbody');
    body.replaceChildren();
    for (const a of list) {
      const row = body.insertRow();
      cell(row, a.panel);
      cell(row, a.machine_name || a.machine);
      cell(row, a.number);
      cell(row, a.text);
      const s = cell(row, a.state.replace('_', ' '), 'state ' + a.state);
      s.style.color = colours[a.state];
      cell(row, time(a.since_ms));
      const ack = row.insertCell();
      if (token && (a.state === 'active_unacked' || a.state === 'returned_unacked')) {
        const b = document.createElement('button');
        b.textContent = 'Acknowledge';
        b.onclick = () => acknowledge({ panel: a.panel, machine: a.machine, number: a.number });
        ack.append(b);
      }
    }
    document.getElementById('none').hidden = list.length > 0;
    document.getElementById('ack-all').hidden = !token || !list.some((a) => a.state.endsWith('unacked'));
  }

  function showJournal(j) {
    const body = document.querySelector('#journal tbody');
    body.replaceChildren();
    if (!j) return;
    for (const e of j.entries) {
      const row = body.insertRow();
      cell(row, time(e.time_ms));
      cell(row, e.panel);
      cell(row, e.kind === 'alarm' ? e.machine : '');
      cell(row, e.kind === 'alarm' ? e.number : '');
      const what = e.kind === 'alarm' ? `${e.from.replace('_', ' ')} \u2192 ${e.to.replace('_', ' ')}` : e.kind.replace('-', ' ') + (e.detail ? ': ' + e.detail : '');
      const w = cell(row, what);
      if (e.kind === 'alarm') w.style.color = colours[e.to];
      cell(row, e.by || '');
    }
    const last = Math.min(j.offset + j.entries.length, j.total);
    document.getElementById('page').textContent = j.total ? `${j.offset + 1}\u2013${last} of ${j.total}` : 'no entries';
    document.getElementById('newer').disabled = j.offset === 0;
    document.getElementById('older').disabled = last >= j.total;
  }

  // Bars sorted high to low, the cumulative share as a line, as maintenance reads a Pareto.
  function pareto(canvas, rows, value, label) {
    const g = canvas.getContext('2d');
    const w = canvas.width, h = canvas.height, left = 48, bottom = 36, top = 12, right = 40;
    g.fillStyle = '#111720'; g.fillRect(0, 0, w, h);
    const sorted = rows.filter((r) => value(r) > 0).sort((a, b) => value(b) - value(a)).slice(0, 15);
    g.font = '12px "DejaVu Sans", sans-serif';
    if (!sorted.length) { g.fillStyle = '#b9c2cc'; g.fillText('nothing in this period', left, h / 2); return; }
    const total = rows.reduce((s, r) => s + value(r), 0), max = value(sorted[0]);
    const bw = (w - left - right) / sorted.length;
    g.strokeStyle = '#3a4654'; g.beginPath(); g.moveTo(left, top); g.lineTo(left, h - bottom); g.lineTo(w - right, h - bottom); g.stroke();
    g.fillStyle = '#b9c2cc'; g.textAlign = 'right'; g.fillText(label(max), left - 4, top + 10); g.fillText('0', left - 4, h - bottom);
    let sum = 0; const line = [];
    sorted.forEach((r, i) => {
      const bh = (h - top - bottom) * value(r) / max, x = left + i * bw;
      g.fillStyle = '#5c9bd6'; g.fillRect(x + 3, h - bottom - bh, bw - 6, bh);
      g.fillStyle = '#e8ecf1'; g.textAlign = 'center'; g.fillText(String(r.number), x + bw / 2, h - bottom + 14);
      sum += value(r); line.push([x + bw / 2, top + (h - top - bottom) * (1 - sum / total)]);
    });
    g.strokeStyle = '#e08a31'; g.lineWidth = 2; g.beginPath(); line.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y))); g.stroke(); g.lineWidth = 1;
    g.fillStyle = '#e08a31'; g.textAlign = 'left'; g.fillText('100%', w - right + 4, top + 10);
    g.fillStyle = '#b9c2cc'; g.textAlign = 'center'; g.fillText('warning', left + (w - left - right) / 2, h - 6);
  }

  function timeline(t) {
    document.getElementById('timeline-range').textContent = `${time(t.since_ms)} \u2013 ${time(t.until_ms)}`;
    const canvas = document.getElementById('timeline');
    const lanes = t.lanes, laneH = 64, top = 8, bottom = 24, left = 150;
    canvas.height = top + bottom + Math.max(1, lanes.length) * laneH;
    const g = canvas.getContext('2d'), w = canvas.width, h = canvas.height;
    g.fillStyle = '#111720'; g.fillRect(0, 0, w, h);
    g.font = '12px "DejaVu Sans", sans-serif';
    const x = (ms) => left + (w - left - 10) * (ms - t.since_ms) / (t.until_ms - t.since_ms);
    g.strokeStyle = '#2a3440'; g.fillStyle = '#b9c2cc'; g.textAlign = 'center';
    for (let hour = Math.ceil(t.since_ms / 3600000) * 3600000; hour <= t.until_ms; hour += 3600000) {
      g.beginPath(); g.moveTo(x(hour), top); g.lineTo(x(hour), h - bottom); g.stroke();
      const d = new Date(hour);
      if (d.getHours() % 3 === 0) g.fillText(`${pad(d.getHours())}:00`, x(hour), h - 8);
    }
    if (!lanes.length) { g.textAlign = 'left'; g.fillText('no alarm in the last 24 hours', left, top + 17); }
    lanes.forEach((lane, i) => {
      const y = top + i * laneH;
      g.fillStyle = '#e8ecf1'; g.textAlign = 'left'; g.fillText(`${lane.panel} \u00b7 machine ${lane.machine}`, 6, y + laneH / 2 + 4);
      // One row a warning, top to bottom by number, in its priority's colour.
      const numbers = [...new Set(lane.episodes.map((e) => e[2]))].sort((a, b) => a - b);
      const rowH = Math.max(1, (laneH - 10) / Math.max(1, numbers.length));
      g.fillStyle = '#182029'; g.fillRect(left, y + 4, w - left - 10, laneH - 8);
      for (const [start, end, number, priority, open] of lane.episodes) {
        const ry = y + 5 + numbers.indexOf(number) * (laneH - 10) / Math.max(1, numbers.length);
        g.fillStyle = priorities[priority] || '#5c9bd6';
        g.fillRect(x(start), ry, Math.max(1, x(end) - x(start)), Math.max(1, rowH - 0.5));
        if (open) { g.fillStyle = '#ffffff'; g.fillRect(x(end) - 1, ry, 2, Math.max(1, rowH - 0.5)); }
      }
    });
  }

  async function refresh() {
    try {
      const q = selection();
      q.set('offset', offset); q.set('limit', pageSize);
      const a = await get('alarms.json', q);
      showCurrent(a.current);
      showJournal(a.journal);
      status.textContent = a.journal ? '' : 'no journal';
      status.className = '';
    } catch (e) { status.textContent = e.message; status.className = 'bad'; }
  }

  async function charts() {
    try {
      const now = Date.now(), choice = document.getElementById('period').value;
      const q = choice === 'filter' ? selection() : new URLSearchParams({ since: now - Number(choice), until: now });
      const machine = document.getElementById('filter').elements.machine.value;
      if (machine !== '') q.set('machine', machine);
      const p = await get('alarms/pareto.json', q);
      pareto(document.getElementById('pareto-count'), p.rows, (r) => r.count, String);
      pareto(document.getElementById('pareto-time'), p.rows, (r) => r.active_ms, span);
      // The 24 hours up to the filter's end when the period follows the filter, else up to now.
      const end = choice === 'filter' && q.has('until') ? Number(q.get('until')) : now;
      timeline(await get('alarms/timeline.json', new URLSearchParams({ since: end - 86400000, until: end })));
      document.body.dataset.drawn = 'yes';
    } catch (e) { status.textContent = e.message; status.className = 'bad'; }
  }

  document.getElementById('filter').onsubmit = (ev) => {
    ev.preventDefault(); offset = 0;
    document.getElementById('csv').href = 'alarms.csv?' + selection();
    refresh(); charts();
  };
  document.getElementById('newer').onclick = () => { offset = Math.max(0, offset - pageSize); refresh(); };
  document.getElementById('older').onclick = () => { offset += pageSize; refresh(); };
  document.getElementById('period').onchange = charts;
  refresh(); charts();
  setInterval(refresh, 2000);
  setInterval(charts, 30000);
})();
