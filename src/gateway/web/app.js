// The gateway's page: sessions with their state, the login code to scan, a live tail of
// the events, the webhook with its deliveries and a test text. Everything it shows comes
// from the API and the event stream; every change reaches it through the stream (no
// polling). Texts from the gateway are set as text only.

import * as api from './api.js';
import { applyTexts, language, pickLanguage, setLanguage, t } from './i18n.js';
import { clear, confirmAction, el, formatBytes, formatTime, say, sayFailure } from './ui.js';

// Every type an event can have: the bot's (one schema each in docs/protocol/events) and the
// supervisor's session; GatewayPageTest holds this list to those.
const EVENT_TYPES = [
  'message', 'status', 'qr', 'session', 'answer', 'error', 'autoreply', 'hello',
  'delivered', 'connection', 'battery', 'me', 'contact_status', 'profile_picture', 'number_check',
  'groups', 'group_members', 'group_admins', 'group_invite_link',
];
const TAIL_ROWS = 500; // rows the tail keeps
const TAIL_BACK = 100; // events before the newest the tail starts with
const $ = (id) => document.getElementById(id);

const state = {
  sessions: new Map(), // name -> the API's session object
  selected: '',
  lastId: 0, // the newest event id the page has seen
  refreshing: new Map(), // name -> {busy, again}
};

// ------------------------------------------------------------------ key and start-up

function showKeyForm(wrong) {
  stopStreams();
  state.sessions.clear();
  renderSessions();
  $('app-view').hidden = true;
  $('forget-key').hidden = true;
  $('key-view').hidden = false;
  $('key-error').hidden = !wrong;
  $('key-input').value = '';
  $('key-input').focus();
}

async function begin() {
  try {
    // The stream first, then the list: nothing committed between the two is missed.
    await liveStream.open();
    const list = await api.get('/api/sessions');
    state.sessions.clear();
    for (const s of list.sessions) {
      state.sessions.set(s.name, s);
      state.lastId = Math.max(state.lastId, s.lastEventId || 0);
    }
    $('key-view').hidden = true;
    $('app-view').hidden = false;
    $('forget-key').hidden = !api.key();
    renderSessions();
    tail.restart();
  } catch (error) {
    // A refused key has brought the form back already.
    if (!(error instanceof api.Unauthorized)) sayFailure(error);
  }
}

api.onUnauthorized(() => {
  const typed = Boolean(api.key());
  api.setKey('');
  showKeyForm(typed);
});

// ------------------------------------------------------------------ event streams

// A WebSocket of events that reconnects after its last id when the gateway closes it.
class Stream {
  constructor(onEvent, onState) {
    this.onEvent = onEvent;
    this.onState = onState;
    this.socket = null;
    this.last = null;
    this.session = '';
    this.wanted = false;
    this.retryMs = 500;
    this.timer = 0;
  }
  // Resolves once the stream is open (rejects when it cannot be opened).
  async open({ since = null, session = '' } = {}) {
    this.close();
    this.wanted = true;
    this.last = since;
    this.session = session;
    await this.connect();
  }
  retry() {
    if (!this.wanted) return;
    this.onState && this.onState('reconnecting');
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.connect().catch(() => this.retry()), this.retryMs);
    this.retryMs = Math.min(this.retryMs * 2, 10000);
  }
  async connect() {
    if (!this.wanted) return;
    const socket = await api.openEvents({ since: this.last, session: this.session });
    if (!this.wanted) return socket.close();
    this.socket = socket;
    await new Promise((resolve, reject) => {
      socket.onopen = () => {
        this.retryMs = 500;
        this.onState && this.onState('live');
        resolve();
      };
      socket.onmessage = (m) => {
        let event;
        try {
          event = JSON.parse(m.data);
        } catch {
          return;
        }
        if (this.last !== null && event.id <= this.last) return;
        this.last = event.id;
        this.onEvent(event);
      };
      let opened = false;
      socket.addEventListener('open', () => (opened = true));
      socket.onclose = () => {
        if (this.socket !== socket) return;
        this.socket = null;
        // A stream that never opened is the caller's to retry (its promise fails).
        if (!opened) return reject(new Error('the event stream did not open'));
        this.retry();
      };
    });
  }
  close() {
    this.wanted = false;
    clearTimeout(this.timer);
    if (this.socket) {
      const s = this.socket;
      this.socket = null;
      s.close();
    }
  }
}

const liveStream = new Stream(onLiveEvent);

function stopStreams() {
  liveStream.close();
  tail.stream.close();
}

function onLiveEvent(event) {
  state.lastId = Math.max(state.lastId, event.id);
  const name = event.session;
  if (event.type === 'session' && event.payload && event.payload.state === 'deleted') {
    state.sessions.delete(name);
    renderSessions();
    return;
  }
  if (event.type === 'message' || event.type === 'autoreply') {
    if (name === state.selected) deliveries.soon();
    return;
  }
  refreshSession(name, event.type === 'qr');
  if (name === state.selected) deliveries.soon();
}

// Reads one session again; one request at a time per session, the last change kept.
async function refreshSession(name, newCode = false) {
  const entry = state.refreshing.get(name) || { busy: false, again: false, code: false };
  state.refreshing.set(name, entry);
  entry.code = entry.code || newCode;
  if (entry.busy) {
    entry.again = true;
    return;
  }
  entry.busy = true;
  try {
    do {
      entry.again = false;
      const code = entry.code;
      entry.code = false;
      try {
        const s = await api.get(api.sessionPath(name));
        state.sessions.set(name, s);
      } catch (error) {
        if (error instanceof api.ApiError && error.status === 404) state.sessions.delete(name);
        else if (!(error instanceof api.Unauthorized)) sayFailure(error);
      }
      renderSessions();
      if (name === state.selected) await renderLogin(code);
    } while (entry.again);
  } finally {
    entry.busy = false;
  }
}

// ------------------------------------------------------------------ sessions

function statusText(s) {
  const text = t('status_' + s.status);
  return s.reason ? `${text} (${s.reason})` : text;
}

function actionButton(key, name, handler, extra = {}) {
  return el('button', { type: 'button', text: t(key), data: { action: key, session: name }, on: { click: handler }, ...extra });
}

function renderSessions() {
  // Rows are built anew on every change: the control that had the focus gets it back.
  const focused = document.activeElement && $('sessions-body').contains(document.activeElement) ? document.activeElement.dataset : null;
  const body = clear($('sessions-body'));
  const list = [...state.sessions.values()].sort((a, b) => a.name.localeCompare(b.name));
  const withNode = list.some((s) => 'node' in s);
  for (const th of document.querySelectorAll('.node-col')) th.hidden = !withNode;
  for (const s of list) {
    const label = (key) => ({ 'data-label': t(key) });
    const running = s.pid !== null && s.pid !== undefined;
    body.append(
      el(
        'tr',
        { data: { session: s.name, status: s.status }, className: s.name === state.selected ? 'selected' : '' },
        el('th', { scope: 'row', attrs: label('colName') }, el('button', { type: 'button', className: 'link', text: s.name, data: { action: 'open', session: s.name }, on: { click: () => select(s.name) } })),
        el('td', { className: 'status', attrs: label('colStatus') }, el('span', { className: 'badge ' + s.status, text: statusText(s) })),
        el('td', { className: 'number', attrs: label('colNumber'), text: s.number || '—' }),
        el('td', { className: 'pid', attrs: label('colPid'), text: running ? s.pid : '—' }),
        el('td', { className: 'memory', attrs: label('colMemory'), text: formatBytes(s.memoryBytes, language()) }),
        el('td', { className: 'restarts', attrs: label('colRestarts'), text: s.restarts }),
        withNode ? el('td', { className: 'node', attrs: label('colNode'), text: s.node ?? '—' }) : null,
        el(
          'td',
          { className: 'actions', attrs: label('colActions') },
          actionButton('start', s.name, () => act(s.name, 'start'), { disabled: running && s.status !== 'restarting' }),
          actionButton('stop', s.name, () => act(s.name, 'stop'), { disabled: s.status === 'stopped' || s.status === 'logged_out' }),
          actionButton('logout', s.name, () => logout(s.name), { disabled: !s.authenticated }),
          actionButton('remove', s.name, () => remove(s.name), { className: 'danger' }),
        ),
      ),
    );
  }
  $('sessions-empty').hidden = list.length > 0;
  if (focused && focused.action) {
    const again = body.querySelector(`button[data-action="${focused.action}"][data-session="${CSS.escape(focused.session || '')}"]`);
    if (again && !again.disabled) again.focus();
  }
  renderSessionChoices();
  if (state.selected && !state.sessions.has(state.selected)) select('');
}

async function act(name, what) {
  try {
    const s = await api.post(api.sessionPath(name, '/' + what));
    if (s && s.name) state.sessions.set(name, s);
    renderSessions();
    say(t('done'));
  } catch (error) {
    sayFailure(error);
  }
}

async function logout(name) {
  if (!(await confirmAction(t('confirmLogout', name)))) return;
  try {
    await api.post(api.sessionPath(name, '/logout'));
    say(t('done'));
  } catch (error) {
    sayFailure(error);
  }
}

async function remove(name) {
  if (!(await confirmAction(t('confirmDelete', name)))) return;
  try {
    await api.del(api.sessionPath(name));
    state.sessions.delete(name);
    renderSessions();
    say(t('done'));
  } catch (error) {
    sayFailure(error);
  }
}

async function create(event) {
  event.preventDefault();
  const name = $('create-name').value.trim();
  try {
    const s = await api.post('/api/sessions', { name, autoReply: $('create-autoreply').checked, start: true });
    state.sessions.set(s.name, s);
    $('create-name').value = '';
    renderSessions();
    select(s.name);
    say(t('done'));
  } catch (error) {
    sayFailure(error);
  }
}

// ------------------------------------------------------------------ one session

function select(name) {
  state.selected = name;
  for (const tr of $('sessions-body').children) tr.classList.toggle('selected', tr.dataset.session === name);
  $('detail').hidden = !name;
  if (!name) return;
  $('detail-title').textContent = t('detailTitle', name);
  $('send-answer').textContent = '';
  renderLogin(true);
  webhook.load();
  deliveries.load();
}

let loginShown = ''; // the code the picture shows

async function renderLogin(newCode) {
  const s = state.sessions.get(state.selected);
  const img = $('login-code');
  const line = $('login-state');
  if (!s) return;
  // While a code is on show it takes the whole row, to be scanned from a phone.
  document.querySelector('#detail .panels').classList.toggle('scanning', s.status === 'qr');
  if (s.status === 'qr') {
    line.textContent = t('loginScan');
    img.alt = t('loginCodeAlt', s.name);
    if (newCode || img.hidden || loginShown !== s.name) {
      try {
        const url = await api.loginPictureUrl(s.name);
        loginShown = s.name;
        img.src = url;
        img.hidden = false;
      } catch (error) {
        if (!(error instanceof api.Unauthorized)) sayFailure(error);
      }
    }
    return;
  }
  img.hidden = true;
  img.removeAttribute('src');
  loginShown = '';
  line.textContent = s.authenticated || s.status === 'online' ? t('loggedIn') : t('loginWaiting');
  line.classList.toggle('ok', Boolean(s.authenticated || s.status === 'online'));
}

async function sendTest(event) {
  event.preventDefault();
  const out = $('send-answer');
  out.textContent = '';
  try {
    const answer = await api.post(api.sessionPath(state.selected, '/messages/text'), {
      to: $('send-to').value.trim(),
      text: $('send-text').value,
    });
    out.textContent = JSON.stringify(answer);
    out.className = 'ok';
  } catch (error) {
    out.textContent = error instanceof api.ApiError && error.body ? JSON.stringify(error.body) : String(error.message);
    out.className = 'error';
  }
}

// ------------------------------------------------------------------ webhook

const webhook = {
  async load() {
    const name = state.selected;
    const current = $('webhook-current');
    try {
      const hook = await api.get(api.sessionPath(name, '/webhook'));
      if (name !== state.selected) return;
      current.textContent = t('webhookCurrent', hook.url, hook.events.length ? hook.events.join(', ') : t('allEvents'));
      $('webhook-url').value = hook.url;
      for (const box of $('webhook-events').querySelectorAll('input')) box.checked = hook.events.includes(box.value);
      $('webhook-remove').hidden = false;
    } catch (error) {
      if (name !== state.selected) return;
      if (error instanceof api.ApiError && error.status === 404) {
        current.textContent = t('webhookNone');
        $('webhook-url').value = '';
        for (const box of $('webhook-events').querySelectorAll('input')) box.checked = false;
        $('webhook-remove').hidden = true;
      } else if (!(error instanceof api.Unauthorized)) sayFailure(error);
    }
    $('webhook-secret').value = '';
    $('webhook-secret').type = 'password';
  },
  async save(event) {
    event.preventDefault();
    const events = [...$('webhook-events').querySelectorAll('input:checked')].map((b) => b.value);
    const body = { url: $('webhook-url').value.trim(), secret: $('webhook-secret').value };
    if (events.length) body.events = events;
    try {
      await api.put(api.sessionPath(state.selected, '/webhook'), body);
      await webhook.load();
      say(t('webhookSaved'));
    } catch (error) {
      sayFailure(error);
    }
  },
  async remove() {
    try {
      await api.del(api.sessionPath(state.selected, '/webhook'));
      await webhook.load();
      deliveries.load();
      say(t('done'));
    } catch (error) {
      sayFailure(error);
    }
  },
  generate() {
    const bytes = crypto.getRandomValues(new Uint8Array(24));
    const secret = btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    $('webhook-secret').type = 'text';
    $('webhook-secret').value = secret;
    $('webhook-secret').select();
  },
};

// The webhook's deliveries: pending ones first, then the newest others. Read again when
// an event of the session comes and, while some are pending, a few times after it.
const deliveries = {
  timer: 0,
  followUps: 0,
  soon() {
    this.followUps = 5;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.load(), 300);
  },
  async load() {
    const name = state.selected;
    if (!name) return;
    clearTimeout(this.timer);
    try {
      const s = state.sessions.get(name);
      const after = Math.max(0, ((s && s.lastEventId) || state.lastId) - 1000);
      const [pending, recent] = await Promise.all([
        api.get(api.sessionPath(name, '/deliveries?state=pending&limit=100')),
        api.get(api.sessionPath(name, `/deliveries?after=${after}&limit=1000`)),
      ]);
      if (name !== state.selected) return;
      const others = recent.deliveries.filter((d) => d.state !== 'pending').reverse().slice(0, 50);
      const rows = [...pending.deliveries, ...others];
      const body = clear($('deliveries-body'));
      for (const d of rows) {
        const label = (key) => ({ 'data-label': t(key) });
        body.append(
          el(
            'tr',
            { data: { event: d.eventId, state: d.state } },
            el('td', { attrs: label('colEvent'), text: d.eventId }),
            el('td', { attrs: label('colType'), text: d.type }),
            el('td', { className: 'state', attrs: label('colState') }, el('span', { className: 'badge ' + d.state, text: t('state_' + d.state) })),
            el('td', { className: 'tries', attrs: label('colTries'), text: d.attempts }),
            el('td', { className: 'last-status', attrs: label('colLastStatus'), text: d.lastStatus ?? '—' }),
            el('td', { className: 'last-error', attrs: label('colError'), text: d.lastError ?? '' }),
          ),
        );
      }
      $('deliveries-empty').hidden = rows.length > 0;
      if (pending.deliveries.length && this.followUps-- > 0) this.timer = setTimeout(() => this.load(), 1000);
    } catch (error) {
      if (error instanceof api.ApiError && error.status === 404) return;
      if (!(error instanceof api.Unauthorized)) sayFailure(error);
    }
  },
};

// ------------------------------------------------------------------ event tail

function summary(event) {
  const p = event.payload || {};
  switch (event.type) {
    case 'message': {
      const who = p.name || p.from || p.chat || '';
      const where = p.group && p.groupName ? ` @ ${p.groupName}` : '';
      return `${who}${where}: ${p.body ?? ''}`;
    }
    case 'status':
      return p.text || p.status || '';
    case 'qr':
      return t('qrShown');
    case 'session':
      return t('sessionState', [p.state, p.reason].filter(Boolean).join(' — '));
    case 'answer':
      return p.ok ? t('answerOk', p.cmd || p.id || '') : t('answerError', p.cmd || p.id || '', p.error || p.code || '');
    case 'error':
      return [p.code, p.error || p.text].filter(Boolean).join(': ');
    case 'autoreply':
      return [p.to || p.chat, p.text || p.body].filter(Boolean).join(': ');
    case 'hello':
      return [p.version, p.protocol !== undefined ? 'protocol ' + p.protocol : ''].filter(Boolean).join(' ');
    default:
      return '';
  }
}

const tail = {
  paused: false,
  stream: new Stream(
    (event) => tail.add(event),
    (s) => tail.showState(s),
  ),
  showState(s) {
    $('events-state').textContent = this.paused ? t('paused', this.stream.last ?? state.lastId) : t(s === 'live' ? 'live' : 'reconnecting');
  },
  add(event) {
    const list = $('events-tail');
    const filter = $('events-type').value;
    const json = el('pre', { className: 'json' });
    const details = el(
      'details',
      { on: { toggle: () => { if (details.open && !json.textContent) json.textContent = JSON.stringify(event, null, 2); } } },
      el('summary', { text: t('json') }),
      json,
    );
    list.prepend(
      el(
        'li',
        { data: { id: event.id, type: event.type, session: event.session }, hidden: Boolean(filter && filter !== event.type) },
        el('time', { dateTime: event.time, text: formatTime(event.time, language()), attrs: { title: event.time } }),
        el('span', { className: 'session', text: event.session }),
        el('span', { className: 'type badge ' + event.type, text: event.type }),
        el('span', { className: 'summary', text: summary(event) }),
        details,
      ),
    );
    while (list.children.length > TAIL_ROWS) list.lastElementChild.remove();
  },
  async restart() {
    clear($('events-tail'));
    this.paused = false;
    this.showPause();
    try {
      await this.stream.open({ since: Math.max(0, state.lastId - TAIL_BACK), session: $('events-session').value });
    } catch (error) {
      if (!(error instanceof api.Unauthorized)) sayFailure(error);
    }
  },
  async toggle() {
    if (!this.paused) {
      const last = this.stream.last;
      this.stream.close();
      this.paused = true;
      this.stream.last = last;
      this.showPause();
      return;
    }
    // Resumed from the last id shown: the gateway replays what came meanwhile.
    this.paused = false;
    this.showPause();
    try {
      await this.stream.open({ since: this.stream.last ?? state.lastId, session: $('events-session').value });
    } catch (error) {
      if (!(error instanceof api.Unauthorized)) sayFailure(error);
    }
  },
  showPause() {
    const button = $('events-pause');
    button.textContent = t(this.paused ? 'resume' : 'pause');
    button.setAttribute('aria-pressed', String(this.paused));
    this.showState('live');
  },
  filter() {
    const type = $('events-type').value;
    for (const li of $('events-tail').children) li.hidden = Boolean(type && li.dataset.type !== type);
  },
};

function renderSessionChoices() {
  const select = $('events-session');
  const chosen = select.value;
  const names = [...state.sessions.keys()].sort();
  if (chosen && !names.includes(chosen)) names.push(chosen);
  const wanted = ['', ...names].join('\n');
  const have = [...select.options].map((o) => o.value).join('\n');
  if (wanted === have) return;
  select.replaceChildren(el('option', { value: '', text: t('eventsAllSessions') }), ...names.sort().map((n) => el('option', { value: n, text: n })));
  select.value = chosen;
}

// ------------------------------------------------------------------ wiring

function wire() {
  const lang = setLanguage(pickLanguage(navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language]));
  document.documentElement.lang = lang;
  document.title = t('title');
  for (const type of EVENT_TYPES) {
    $('events-type').append(el('option', { value: type, text: type }));
    $('webhook-events').append(el('label', { className: 'check' }, el('input', { type: 'checkbox', value: type }), ' ', type));
  }
  applyTexts(document);
  $('send-text').value = t('sendDefault');

  $('key-form').addEventListener('submit', (event) => {
    event.preventDefault();
    api.setKey($('key-input').value.trim());
    $('key-input').value = '';
    begin();
  });
  $('forget-key').addEventListener('click', () => {
    api.setKey('');
    showKeyForm(false);
  });
  $('create-form').addEventListener('submit', create);
  $('send-form').addEventListener('submit', sendTest);
  $('webhook-form').addEventListener('submit', (e) => webhook.save(e));
  $('webhook-remove').addEventListener('click', () => webhook.remove());
  $('webhook-generate').addEventListener('click', () => webhook.generate());
  $('deliveries-refresh').addEventListener('click', () => deliveries.load());
  $('events-pause').addEventListener('click', () => tail.toggle());
  $('events-type').addEventListener('change', () => tail.filter());
  $('events-session').addEventListener('change', () => tail.restart());
  begin();
}

wire();
