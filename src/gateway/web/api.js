// The gateway's API as the page uses it. The key lives in this tab's sessionStorage
// only (never a cookie, never a URL) and goes in X-Api-Key with every request. The two
// requests a browser cannot give a header, the event WebSocket and the login code's
// picture, carry a ticket instead: short-lived, single-use, fetched with the key.

const KEY = 'tnuntio.apiKey';
const REQUEST_TIMEOUT_MS = 180000;

export class Unauthorized extends Error {}

export class ApiError extends Error {
  constructor(status, body) {
    super((body && (body.error || body.code)) || `HTTP ${status}`);
    this.status = status;
    this.body = body;
  }
}

export function key() {
  return sessionStorage.getItem(KEY) || '';
}

export function setKey(value) {
  if (value) sessionStorage.setItem(KEY, value);
  else sessionStorage.removeItem(KEY);
}

const listeners = new Set();
// Called whenever the gateway refuses the key.
export function onUnauthorized(fn) {
  listeners.add(fn);
}

// One request; the answer's JSON (null when it has none). Throws Unauthorized on 401,
// ApiError on any other failure.
export async function request(method, path, body) {
  const headers = { Accept: 'application/json' };
  const k = key();
  if (k) headers['X-Api-Key'] = k;
  // Longer than any answer the gateway waits for a bot (AnswerTimeout).
  const init = { method, headers, cache: 'no-store', credentials: 'omit', redirect: 'error', signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS) };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const text = await response.text();
  let json = null;
  if (text && (response.headers.get('Content-Type') || '').startsWith('application/json')) {
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
  }
  if (response.status === 401) {
    for (const fn of listeners) fn();
    throw new Unauthorized('unauthorized');
  }
  if (!response.ok) throw new ApiError(response.status, json);
  return json;
}

export const get = (path) => request('GET', path);
export const post = (path, body) => request('POST', path, body);
export const put = (path, body) => request('PUT', path, body);
export const del = (path) => request('DELETE', path);

export async function ticket() {
  return (await post('/api/tickets')).ticket;
}

export function sessionPath(name, rest = '') {
  return '/api/sessions/' + encodeURIComponent(name) + rest;
}

// The address of the login code's picture of session name, with a fresh ticket.
export async function loginPictureUrl(name) {
  return sessionPath(name, '/qr.png?ticket=' + encodeURIComponent(await ticket()));
}

// The event stream from the gateway itself: every event after since (null: only new
// ones), of one session when given. Resolves to the open WebSocket.
export async function openEvents({ since = null, session = '' } = {}) {
  const query = new URLSearchParams();
  query.set('ticket', await ticket());
  if (since !== null) query.set('since', String(since));
  if (session) query.set('session', session);
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return new WebSocket(`${scheme}//${location.host}/api/events?${query}`);
}
