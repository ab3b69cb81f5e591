'use strict';
// The plant overview: a card per machine from /plant.json, asked for at the
// pace the server names (within the links' stale time; unchanged: 304 and
// nothing drawn), each card redrawn only when its own data changed. Cards
// with a lost link or an alarm come first, or all by name, as the viewer
// chooses; the language too. A machine's live picture only behind a click.
(() => {
  const TEXTS = {
    de: {
      title: 'Anlagenübersicht', running: 'Läuft', stopped: 'Steht', fault: 'Störung',
      lost: 'Verbindung weg seit %1', connecting: 'Noch nicht verbunden', not_started: 'Nicht gestartet',
      running_of: 'Maschinen laufen', good_shift: 'Gut in dieser Schicht', rejects_shift: 'Ausschuss in dieser Schicht',
      alarms: 'Alarme', sort: 'Reihenfolge', sort_urgent: 'Dringende zuerst', sort_name: 'Nach Name',
      language: 'Sprache', close: 'Schließen', picture: 'Bild', good: 'Gut', rejects: 'Ausschuss',
      rate: 'Ausschussquote', no_alarm: 'Kein Alarm', warning: 'Warnung %1', age: 'Daten vor %1',
      seconds: '%1 s', minutes: '%1 min', hours: '%1 h', no_data: 'noch keine Daten',
      operator: 'Bediener', read_only: 'nur lesen', unreachable: 'Server nicht erreichbar',
      more_alarms: '+%1',
    },
    en: {
      title: 'Plant overview', running: 'Running', stopped: 'Stopped', fault: 'Fault',
      lost: 'Link lost since %1', connecting: 'Not yet connected', not_started: 'Not started',
      running_of: 'machines running', good_shift: 'good this shift', rejects_shift: 'rejects this shift',
      alarms: 'alarms', sort: 'Order', sort_urgent: 'Urgent first', sort_name: 'By name',
      language: 'Language', close: 'Close', picture: 'Picture', good: 'good', rejects: 'rejects',
      rate: 'reject rate', no_alarm: 'No alarm', warning: 'Warning %1', age: 'data %1 old',
      seconds: '%1 s', minutes: '%1 min', hours: '%1 h', no_data: 'no data yet',
      operator: 'operator', read_only: 'read only', unreachable: 'server unreachable',
      more_alarms: '+%1',
    },
    ar: {
      title: 'نظرة عامة على المصنع', running: 'تعمل', stopped: 'متوقفة', fault: 'عطل',
      lost: 'انقطع الاتصال منذ %1', connecting: 'لم يتم الاتصال بعد', not_started: 'لم تبدأ',
      running_of: 'آلات تعمل', good_shift: 'جيدة في هذه الوردية', rejects_shift: 'مرفوضة في هذه الوردية',
      alarms: 'إنذارات', sort: 'الترتيب', sort_urgent: 'العاجلة أولاً', sort_name: 'حسب الاسم',
      language: 'اللغة', close: 'إغلاق', picture: 'الصورة', good: 'جيدة', rejects: 'مرفوضة',
      rate: 'نسبة الرفض', no_alarm: 'لا إنذار', warning: 'تحذير %1', age: 'البيانات منذ %1',
      seconds: '%1 ث', minutes: '%1 د', hours: '%1 س', no_data: 'لا بيانات بعد',
      operator: 'مشغل', read_only: 'قراءة فقط', unreachable: 'الخادم غير متاح',
      more_alarms: '+%1',
    },
  };
  // Cards that need someone first: a lost link, a fault, an alarm; then the rest.
  const RANK = { lost: 0, fault: 1, connecting: 3, not_started: 4, stopped: 5, running: 5 };

  const params = new URLSearchParams(location.search);
  const pick = (v, ok, fallback) => (ok(v) ? v : fallback);
  let lang = pick(params.get('lang') || localStorage.getItem('q42-plant-lang') || document.documentElement.lang,
    (v) => v in TEXTS, 'en');
  let sort = pick(params.get('sort') || localStorage.getItem('q42-plant-sort'), (v) => v === 'name' || v === 'urgent', 'urgent');

  const plant = document.getElementById('plant');
  const status = document.getElementById('status');
  const token = sessionStorage.getItem('q42-token') || '';
  const t = (key, arg) => (TEXTS[lang][key] ?? TEXTS.en[key] ?? key).replace('%1', arg ?? '');
  // Latin digits in every language: numbers read as they do on the panel.
  let numbers = new Intl.NumberFormat(lang === 'ar' ? 'ar-u-nu-latn' : lang);
  let percent = new Intl.NumberFormat(lang === 'ar' ? 'ar-u-nu-latn' : lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 });

  // For tests and the curious: the last document, the polls made, the cards as drawn.
  const state = { doc: null, tag: '', docLang: '', polls: 0, receivedAt: 0, draws: 0, cards: new Map(), order: [] };
  window.q42plant = state;

  function setStatus(text, bad) {
    status.textContent = text;
    status.className = bad ? 'bad' : '';
  }

  function remember() {
    localStorage.setItem('q42-plant-lang', lang);
    localStorage.setItem('q42-plant-sort', sort);
    const p = new URLSearchParams(location.search);
    p.set('lang', lang);
    p.set('sort', sort);
    history.replaceState(null, '', location.pathname + '?' + p.toString() + location.hash);
  }

  function applyLanguage() {
    document.documentElement.lang = lang;
    document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr';
    numbers = new Intl.NumberFormat(lang === 'ar' ? 'ar-u-nu-latn' : lang);
    percent = new Intl.NumberFormat(lang === 'ar' ? 'ar-u-nu-latn' : lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    document.title = t('title');
    document.getElementById('name').textContent = t('title');
    for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
    document.getElementById('mode').textContent = token ? t('operator') : t('read_only');
    document.getElementById('lang').value = lang;
    document.getElementById('sort').value = sort;
    for (const card of state.cards.values()) card.key = '';  // every card in the new words
  }

  function ageText(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    if (s < 120) return t('seconds', numbers.format(s));
    if (s < 7200) return t('minutes', numbers.format(Math.floor(s / 60)));
    return t('hours', numbers.format(Math.floor(s / 3600)));
  }

  // The age of a machine's newest data, from the document's own clock: browser and server may disagree on the time.
  function age(m) {
    const words = (short, long) => ({ short, long, toString: () => short + '|' + long });
    if (!state.doc || m.state === 'not_started') return words('', '');
    if (m.data_ms == null && !m.simulated) return words('–', t('no_data'));
    const text = ageText(m.simulated ? 0 : state.doc.now - m.data_ms + (performance.now() - state.receivedAt));
    return words(text, t('age', text));
  }

  function element(tag, cls, parent) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (parent) parent.append(e);
    return e;
  }

  function makeCard(m) {
    const root = element('article', 'card');
    const top = element('div', 'top', root);
    const name = element(m.path ? 'a' : 'span', 'name', top);
    if (m.path) name.href = m.path;
    let show = null;
    if (m.path) {
      show = element('button', 'show', top);
      show.type = 'button';
      show.addEventListener('click', () => openPreview(m.index));
    }
    const ageEl = element('span', 'age', top);
    const stateEl = element('div', 'state', root);
    const figures = element('div', 'figures', root);
    const speed = element('span', 'speed', figures);
    const unit = element('span', 'unit', figures);
    const rate = element('span', 'rate', figures);
    // The alarm's time and how many more on the counts' line: its text has the card's whole width.
    const counts = element('div', 'counts', root);
    const good = element('span', 'good', counts);
    const rejects = element('span', 'rejects', counts);
    const more = element('span', 'more', counts);
    const came = element('span', 'came', counts);
    const alarm = element('div', 'alarm', root);
    const text = element('span', 'text', alarm);
    return { root, name, ageEl, stateEl, speed, unit, good, rejects, rate, alarm, came, text, more, show, key: '', age: '' };
  }

  function fill(card, m) {
    const key = JSON.stringify([m.name, m.state, m.since_text, m.speed, m.unit, m.good, m.rejects, m.reject_rate, m.alarm, m.alarms, m.error]);
    if (key === card.key) return false;
    card.key = key;
    card.root.className = 'card s-' + m.state + (m.alarm ? ' has-alarm' : '');
    card.root.dataset.state = m.state;
    card.name.textContent = m.name;
    card.stateEl.textContent = m.state === 'lost' ? t('lost', m.since_text) : t(m.state);
    if (m.error) card.stateEl.title = m.error;
    const figures = m.state !== 'not_started';
    card.speed.textContent = figures ? numbers.format(m.speed) : '';
    card.unit.textContent = figures ? m.unit : '';
    card.good.textContent = figures ? numbers.format(m.good) : '';
    card.good.title = t('good');
    card.rejects.textContent = figures ? numbers.format(m.rejects) : '';
    card.rejects.title = t('rejects');
    card.rate.textContent = figures && m.reject_rate != null ? percent.format(m.reject_rate * 100) + ' %' : '';
    card.rate.title = t('rate');
    card.came.textContent = m.alarm ? m.alarm.came_text : '';
    card.text.textContent = m.alarm ? (m.alarm.text ?? t('warning', m.alarm.number)) : (figures ? t('no_alarm') : (m.error || ''));
    card.text.title = card.text.textContent;
    card.more.textContent = m.alarms > 1 ? t('more_alarms', m.alarms - 1) : '';
    if (card.show) {
      // A small screen drawn by the style sheet: the machine's name keeps the room.
      card.show.title = t('picture');
      card.show.setAttribute('aria-label', t('picture'));
    }
    return true;
  }

  function compare(a, b) {
    if (sort === 'urgent') {
      const ra = a.alarm && RANK[a.state] === 5 ? 2 : RANK[a.state];
      const rb = b.alarm && RANK[b.state] === 5 ? 2 : RANK[b.state];
      if (ra !== rb) return ra - rb;
      const pa = a.alarm ? a.alarm.priority : 9, pb = b.alarm ? b.alarm.priority : 9;
      if (pa !== pb) return pa - pb;
    }
    return a.name.localeCompare(b.name, undefined, { numeric: true });
  }

  // Sized so that every card fits the screen when it can (50 machines on 1920 x 1080), type as large as the card allows.
  function layout() {
    const n = Math.max(1, state.order.length);
    const bar = document.getElementById('plantbar').getBoundingClientRect().height;
    const width = window.innerWidth - 16, height = window.innerHeight - bar - 16;
    let best = { size: 0, cols: 1 };
    for (let cols = 1; cols <= n; ++cols) {
      const rows = Math.ceil(n / cols);
      const w = (width - (cols - 1) * 8) / cols, h = (height - (rows - 1) * 8) / rows;
      const size = Math.min(w / 11, h / 8.2);
      if (size > best.size) best = { size, cols };
    }
    let size = Math.max(14, Math.min(40, best.size));
    plant.style.setProperty('--cols', size === best.size ? best.cols : 'auto-fill');
    plant.style.setProperty('--card-font', size.toFixed(1) + 'px');
    // The estimate of a card's height is a guess: smaller until the plant fits, if it can.
    for (let i = 0; i < 12 && size > 14 && document.documentElement.scrollHeight > window.innerHeight; ++i) {
      size = Math.max(14, size * 0.95);
      plant.style.setProperty('--card-font', size.toFixed(1) + 'px');
    }
  }

  function draw() {
    const doc = state.doc;
    const tot = doc.totals;
    document.getElementById('t-running').textContent = numbers.format(tot.running) + ' / ' + numbers.format(tot.machines);
    document.getElementById('t-good').textContent = numbers.format(tot.good);
    document.getElementById('t-rejects').textContent = numbers.format(tot.rejects);
    document.getElementById('t-alarms').textContent = numbers.format(tot.alarms);
    const seen = new Set();
    for (const m of doc.machines) {
      const id = m.path || 'x:' + m.name;
      seen.add(id);
      let card = state.cards.get(id);
      if (!card) {
        card = makeCard(m);
        state.cards.set(id, card);
      }
      if (fill(card, m)) state.draws += 1;
      card.m = m;
    }
    for (const [id, card] of state.cards) {
      if (!seen.has(id)) { card.root.remove(); state.cards.delete(id); }
    }
    const order = [...doc.machines].sort(compare).map((m) => m.path || 'x:' + m.name);
    if (order.join('\n') !== state.order.join('\n')) {
      state.order = order;
      for (const id of order) plant.append(state.cards.get(id).root);
      layout();
    } else if (document.documentElement.scrollHeight > window.innerHeight) {
      layout();  // a card grew (a lost link's band takes two lines): fitted again
    }
    ages();
  }

  // Only the ages whose words changed are written.
  function ages() {
    for (const card of state.cards.values()) {
      const a = age(card.m);
      if (String(a) !== String(card.age)) {
        card.age = a;
        card.ageEl.textContent = a.short;
        card.ageEl.title = a.long;
      }
    }
  }

  // One request at a time; a change of language asks at once, not at the next beat.
  let timer = null, busy = false, again = false;
  async function poll() {
    clearTimeout(timer);
    if (busy) { again = true; return; }
    busy = true;
    try {
      const headers = {};
      if (state.tag && state.docLang === lang) headers['If-None-Match'] = state.tag;
      const r = await fetch('/plant.json?lang=' + lang, { cache: 'no-store', headers });
      state.polls += 1;
      if (r.status === 200) {
        const doc = await r.json();
        state.doc = doc;
        state.tag = doc.tag;
        state.docLang = lang;
        state.receivedAt = performance.now();
        draw();
        setStatus('', false);
      } else if (r.status !== 304) {
        setStatus('plant.json: ' + r.status, true);
      }
    } catch (e) {
      setStatus(t('unreachable'), true);
    }
    busy = false;
    if (again) { again = false; poll(); return; }
    timer = setTimeout(poll, state.doc ? state.doc.poll_ms : 1000);
  }

  // The live picture, behind a click: one viewer while it is open, none when it is closed.
  const preview = document.getElementById('preview');
  const previewCanvas = document.getElementById('preview-canvas');
  let live = null;
  function openPreview(index) {
    closePreview();
    const m = state.doc.machines.find((x) => x.index === index);
    if (!m) return;
    const link = document.getElementById('preview-name');
    link.textContent = m.name;
    link.href = m.path;
    preview.hidden = false;
    live = window.q42connect(previewCanvas, m.path, {});
    live.name = m.name;
    state.preview = live;
  }
  function closePreview() {
    if (live) live.close();
    live = null;
    state.preview = null;
    preview.hidden = true;
  }
  document.getElementById('preview-close').addEventListener('click', closePreview);
  preview.addEventListener('click', (e) => { if (e.target === preview) closePreview(); });
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') closePreview(); });

  document.getElementById('lang').addEventListener('change', (e) => {
    lang = pick(e.target.value, (v) => v in TEXTS, 'en');
    remember();
    applyLanguage();
    state.tag = '';
    poll();
  });
  document.getElementById('sort').addEventListener('change', (e) => {
    sort = e.target.value === 'name' ? 'name' : 'urgent';
    remember();
    state.order = [];
    if (state.doc) draw();
  });
  window.addEventListener('resize', layout);

  applyLanguage();
  remember();
  setInterval(() => { if (state.doc) ages(); }, 1000);
  poll();
})();
