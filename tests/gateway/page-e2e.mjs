// The gateway's web page in Debian's Chromium, driven by puppeteer-core, with real bots
// against the simulated web client: everything asserted from the page's DOM. The bots'
// own pages (the simulator) are reached through their browsers' debugging ports.
//
//   node page-e2e.mjs <npm-tools folder> <settings.json>
//
// settings: {"url", "key", "sessions" (the gateway's sessions folder), "receiver" (a
// webhook URL), "answer" (the file whose status the receiver answers), "secret", "shots" (the folder for the screenshots), "source" (the
// repository)}. Prints one line per step, then "code <text>" (the login code on the
// login screenshot), the latencies of incoming messages and "done"; exits 1 at the first failure.
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [toolsDir, settingsFile] = process.argv.slice(2);
const S = JSON.parse(readFileSync(settingsFile, 'utf8'));
const require = createRequire(path.join(path.resolve(toolsDir), 'node_modules', 'noop.js'));
const puppeteer = require('puppeteer-core');
const WebSocket = require('ws');

const HOSTILE = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">';
const SESSION = 'web';
const started = Date.now();
const log = (text) => process.stdout.write(`${text}\n`);
const step = (name) => log(`step ${name} ${Date.now() - started} ms`);
const check = (ok, what) => {
  if (!ok) throw new Error(what);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ------------------------------------------------------------------ a bot's own page

// Runtime.evaluate in the simulator page of a session's bot (its browser's debugging port
// is noted in the session's folder).
class SimPage {
  static async open(session) {
    const port = Number(readFileSync(path.join(S.sessions, session, 'devtools.port'), 'utf8'));
    const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(10000) })).json();
    const target = targets.find((t) => t.type === 'page' && t.url.includes('index.html'));
    check(target, 'no simulator page');
    const page = new SimPage();
    page.ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
    page.next = 0;
    page.waiting = new Map();
    page.ws.on('message', (data) => {
      const m = JSON.parse(String(data));
      const w = page.waiting.get(m.id);
      if (w) {
        page.waiting.delete(m.id);
        w(m);
      }
    });
    await new Promise((resolve, reject) => {
      page.ws.once('open', resolve);
      page.ws.once('error', reject);
      setTimeout(() => reject(new Error('the simulator page did not answer')), 10000);
    });
    return page;
  }
  async eval(expression) {
    const id = ++this.next;
    const answer = new Promise((resolve, reject) => {
      this.waiting.set(id, resolve);
      setTimeout(() => reject(new Error('no answer from the simulator page: ' + expression)), 10000);
    });
    this.ws.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true, awaitPromise: true } }));
    const m = await answer;
    check(!m.result.exceptionDetails, 'the simulator page threw: ' + JSON.stringify(m.result.exceptionDetails));
    return m.result.result.value;
  }
  close() {
    this.ws.close();
  }
}

// ------------------------------------------------------------------ the gateway's page

async function api(method, p, body) {
  const headers = { 'X-Api-Key': S.key };
  if (body) headers['Content-Type'] = 'application/json';
  const r = await fetch(S.url + p, { method, headers, body: body ? JSON.stringify(body) : undefined, signal: AbortSignal.timeout(30000) });
  return r.status === 204 ? null : r.json();
}

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions', '--disable-background-networking'],
  protocolTimeout: 60000,
});
let page;
const problems = [];
try {
  page = await browser.newPage();
  page.setDefaultTimeout(30000);
  await page.setViewport({ width: 1280, height: 900 });
  const origin = new URL(S.url).origin;
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('request', (r) => {
    const u = r.url();
    if (u.includes(encodeURIComponent(S.key)) || u.includes(S.key)) problems.push('the key in a URL: ' + u);
    if (!u.startsWith(origin) && !u.startsWith(origin.replace('http', 'ws'))) problems.push('another origin: ' + u);
  });
  // Every policy violation and every element the tail ever got, with when it came.
  await page.evaluateOnNewDocument(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    window.__arrived = {};
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes) if (n.dataset && n.dataset.id) window.__arrived[n.dataset.id] = Date.now();
    }).observe(document, { childList: true, subtree: true });
  });
  // A row's button: the list is rebuilt on live changes, so it is found and clicked in one
  // step of the page.
  const press = async (sel) => {
    await page.waitForSelector(sel);
    await page.$eval(sel, (e) => e.click());
  };
  const visible = (sel) => page.$eval(sel, (e) => !e.closest('[hidden]'));
  const text = (sel) => page.$eval(sel, (e) => e.textContent);
  const rowStatus = (name) => page.$eval(`tr[data-session="${name}"]`, (e) => e.dataset.status).catch(() => '');
  const waitRow = (name, status, timeout = 90000) =>
    page.waitForFunction((n, s) => document.querySelector(`tr[data-session="${n}"][data-status="${s}"]`), { timeout, polling: 50 }, name, status);
  const tailRow = (needle, timeout = 10000) =>
    page.waitForFunction(
      (x) => [...document.querySelectorAll('#events-tail li')].find((li) => li.querySelector('.summary').textContent.includes(x))?.dataset.id,
      { timeout, polling: 'mutation' },
      needle,
    );

  // ---- no key, a wrong key: the form and no data
  await page.goto(S.url + '/', { waitUntil: 'networkidle0' });
  check(await visible('#key-view'), 'no key form without a key');
  check(!(await visible('#app-view')), 'data shown without a key');
  check((await page.$$('#sessions-body tr')).length === 0, 'sessions listed without a key');
  check(!(await visible('#key-error')), 'a refusal shown before any key was typed');
  await page.type('#key-input', S.key.slice(0, -1) + 'X');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#key-error:not([hidden])');
  check(await visible('#key-view'), 'no key form after a wrong key');
  check((await page.$$('#sessions-body tr')).length === 0, 'sessions listed with a wrong key');
  check((await page.evaluate(() => sessionStorage.length)) === 0, 'a wrong key kept');
  step('key form');

  // ---- the key: kept for the tab, never a cookie
  await page.type('#key-input', S.key);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#app-view:not([hidden])');
  check((await page.evaluate(() => Object.values(sessionStorage))).includes(S.key), 'key not in sessionStorage');
  check((await page.evaluate(() => document.cookie)) === '' && (await page.cookies()).length === 0, 'a cookie was set');
  step('signed in');

  // ---- create by keyboard, the login code, its renewal, the scan
  await page.focus('#create-name');
  await page.keyboard.type(SESSION);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`tr[data-session="${SESSION}"]`);
  const codeLoaded = () =>
    page.waitForFunction(() => {
      const img = document.getElementById('login-code');
      return !img.hidden && img.complete && img.naturalWidth > 0 && img.getAttribute('src');
    }, { timeout: 90000, polling: 100 });
  const firstSrc = await (await codeLoaded()).jsonValue();
  check(firstSrc.includes('ticket=') && !firstSrc.includes(S.key), 'the picture does not carry a ticket');
  const width = await page.$eval('#login-code', (e) => e.getBoundingClientRect().width);
  check(width >= 250, `login code drawn ${width} px wide`);
  const code = (await api('GET', `/api/sessions/${SESSION}/qr`)).code;
  await page.$eval('#login', (e) => e.scrollIntoView());
  await (await page.$('#login')).screenshot({ path: path.join(S.shots, 'gateway-page-login.png') });
  log(`code ${code}`);
  step('login code');
  const sim = await SimPage.open(SESSION);
  await sim.eval('__nuntioSim.renewQr()');
  await page.waitForFunction((old) => {
    const img = document.getElementById('login-code');
    return img.getAttribute('src') !== old && img.complete && img.naturalWidth > 0;
  }, { timeout: 20000, polling: 100 }, firstSrc);
  step('login code renewed');
  check(await sim.eval('__nuntioSim.scan()'), 'the simulated phone could not scan');
  await waitRow(SESSION, 'online');
  await page.waitForFunction(() => document.getElementById('login-code').hidden);
  check((await text('#login-state')).length > 0 && (await page.$eval('#login-state', (e) => e.classList.contains('ok'))), 'no logged-in state');
  await page.waitForFunction((n) => document.querySelector(`tr[data-session="${n}"] .number`).textContent.startsWith('55'), {}, SESSION);
  const pid = await text(`tr[data-session="${SESSION}"] .pid`);
  check(/^\d+$/.test(pid), 'no process id: ' + pid);
  step('online');

  // ---- a test text reaches the simulated phone's call record
  await sim.eval('__nuntioSim.clearCalls()');
  const testText = 'Olá do painel ✓ ' + Date.now();
  await page.$eval('#send-to', (e) => (e.value = ''));
  await page.type('#send-to', '11987654321');
  await page.$eval('#send-text', (e, v) => (e.value = v), testText);
  await page.click('#send-form button[type=submit]');
  await page.waitForFunction(() => document.getElementById('send-answer').textContent.includes('"ok":true'), { timeout: 60000 });
  let calls = [];
  for (let i = 0; i < 100 && !calls.length; i++) {
    calls = await sim.eval("__nuntioSim.callsOf('sendMessageToID')");
    if (!calls.length) await sleep(100);
  }
  check(calls.length === 1 && calls[0][1] === testText, 'the text did not reach the page: ' + JSON.stringify(calls));
  step('test text sent');

  // ---- the webhook: set, its secret never shown back
  await page.type('#webhook-url', S.receiver);
  await page.click('#webhook-events input[value="message"]');
  await page.type('#webhook-secret', S.secret);
  await page.click('#webhook-form button[type=submit]');
  await page.waitForFunction((u) => document.getElementById('webhook-current').textContent.includes(u), {}, S.receiver);
  const shown = await page.evaluate(() => document.body.innerText + [...document.querySelectorAll('input')].map((i) => i.value).join(' '));
  check(!shown.includes(S.secret), 'the secret is shown');
  step('webhook set');

  // ---- incoming messages reach the tail within a second
  const latencies = [];
  const toPage = [];
  for (let i = 0; i < 5; i++) {
    // At any moment of the bot's once-a-second look for unread messages.
    await sleep(Math.random() * 1000);
    const marker = `lat-${i}-${Date.now()}`;
    const sent = await sim.eval(`(() => { const t = Date.now(); __nuntioSim.deliver('chat', '5511987654321@c.us', ${JSON.stringify(marker)}); return t; })()`);
    const id = await (await tailRow(marker)).jsonValue();
    const [arrived, committed] = await page.evaluate((x) => [window.__arrived[x], Date.parse(document.querySelector(`#events-tail li[data-id="${x}"] time`).dateTime)], id);
    latencies.push(arrived - sent);
    toPage.push(arrived - committed);
  }
  const median = (l) => [...l].sort((a, b) => a - b)[l.length >> 1];
  log(`latency ${median(latencies)} ${Math.max(...latencies)} ms (${latencies.join(', ')}); commit to page ${median(toPage)} ${Math.max(...toPage)} ms (${toPage.join(', ')})`);
  // The page shows an event within a second of its commit; the bot itself looks for
  // incoming messages once a second.
  check(Math.max(...toPage) < 1000, 'an event took more than a second from its commit to the page: ' + toPage.join(', '));
  check(Math.max(...latencies) < 2000, 'an incoming message took more than two seconds: ' + latencies.join(', '));
  step('incoming messages');

  // ---- the delivery of one of them
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#deliveries-body tr')].some((tr) => tr.dataset.state === 'delivered' && tr.querySelector('.last-status').textContent === '200' && tr.querySelector('.tries').textContent === '1'),
  { timeout: 30000 });
  step('delivery');

  // ---- a delivery the receiver refuses for now: pending, first, with its last status
  writeFileSync(S.answer, '503');
  const retried = `retry-${Date.now()}`;
  await sim.eval(`__nuntioSim.deliver('chat', '5511987654321@c.us', ${JSON.stringify(retried)})`);
  await page.waitForFunction(() => {
    const first = document.querySelector('#deliveries-body tr');
    return first && first.dataset.state === 'pending' && first.querySelector('.last-status').textContent === '503' && first.querySelector('.last-error').textContent !== '';
  }, { timeout: 30000 });
  const pendingId = await page.$eval('#deliveries-body tr', (tr) => tr.dataset.event);
  rmSync(S.answer, { force: true });
  await page.waitForFunction((id) => {
    const tr = document.querySelector(`#deliveries-body tr[data-event="${id}"]`);
    return tr && tr.dataset.state === 'delivered' && Number(tr.querySelector('.tries').textContent) >= 2;
  }, { timeout: 30000 }, pendingId);
  step('pending delivery first, then delivered');

  // ---- a hostile body, sender name and group name run nothing
  const group = '120363000000000001@g.us';
  const from = '5521912345678@c.us';
  await sim.eval(`(() => {
    const x = ${JSON.stringify(HOSTILE)};
    Store.GroupMetadata.get(${JSON.stringify(group)}).subject = x;
    const chat = Store.Chat.get(${JSON.stringify(group)}); if (chat) chat.name = x;
    const c = Store.Contact.get(${JSON.stringify(from)}) ; if (c) { c.pushname = x; c.name = x; }
    __nuntioSim.deliver('chat', ${JSON.stringify(group)}, x + ' hostile', { author: ${JSON.stringify(from)} });
    return true; })()`);
  const hostileId = await (await tailRow('hostile')).jsonValue();
  const row = `#events-tail li[data-id="${hostileId}"]`;
  const summaryText = await text(`${row} .summary`);
  check(summaryText.split('<img').length - 1 >= 2, 'the names are not shown as text: ' + summaryText);
  await page.click(`${row} summary`);
  await page.waitForFunction((r) => document.querySelector(`${r} pre`).textContent.includes('onerror'), { timeout: 5000 }, row);
  await sleep(300);
  check((await page.evaluate(() => window.__pwned)) === undefined, 'the hostile message ran');
  check((await page.$$('#events-tail img, #deliveries-body img')).length === 0, 'an element made from a message');
  step('hostile message shown as text');

  // ---- filter by type, then pause and resume without a gap
  await page.select('#events-type', 'message');
  check(await page.$$eval('#events-tail li:not([hidden])', (l) => l.length > 0 && l.every((li) => li.dataset.type === 'message')), 'the type filter shows other types');
  await page.select('#events-type', '');
  await page.click('#events-pause');
  const gap = [];
  for (let i = 0; i < 3; i++) {
    gap.push(`gap-${i}-${Date.now()}`);
    await sim.eval(`__nuntioSim.deliver('chat', '5511987654321@c.us', ${JSON.stringify(gap[i])})`);
  }
  await sleep(1500);
  const inTail = () => page.$$eval('#events-tail li .summary', (l) => l.map((s) => s.textContent));
  check(!(await inTail()).some((s) => gap.some((g) => s.includes(g))), 'events arrived while paused');
  await page.click('#events-pause');
  await tailRow(gap[2]);
  const after = await inTail();
  const found = gap.map((g) => after.filter((s) => s.includes(g)).length);
  check(found.every((n) => n === 1), 'after the pause, seen ' + found.join(','));
  const order = gap.map((g) => after.findIndex((s) => s.includes(g)));
  check(order[0] > order[1] && order[1] > order[2], 'out of order after the pause');
  const ids = await page.$$eval('#events-tail li', (l) => l.map((li) => Number(li.dataset.id)));
  check(ids.every((id, i) => i === 0 || id < ids[i - 1]) && new Set(ids).size === ids.length, 'the tail repeats or reorders ids');
  await page.$eval('#events', (e) => e.scrollIntoView());
  await (await page.$('#events')).screenshot({ path: path.join(S.shots, 'gateway-page-events.png') });
  step('pause and resume');

  // ---- the sessions list, on a desktop and at 360 px
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(S.shots, 'gateway-page-sessions.png') });
  await page.setViewport({ width: 360, height: 780 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
  check(overflow <= 360, `the page is ${overflow} px wide at 360 px`);
  await page.setViewport({ width: 1280, height: 900 });
  step('layouts');

  // ---- the tail of one session
  await page.select('#events-session', SESSION);
  await page.waitForFunction((n) => {
    const rows = [...document.querySelectorAll('#events-tail li')];
    return rows.length > 0 && rows.every((li) => li.dataset.session === n);
  }, { timeout: 10000 }, SESSION);
  await page.select('#events-session', '');
  step('one session tail');

  // ---- log out is asked first (cancelled here); a live change keeps the focus
  await page.focus(`button[data-action="logout"][data-session="${SESSION}"]`);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#confirm[open]');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#confirm[open]'));
  await sleep(300);
  check((await rowStatus(SESSION)) === 'online', 'a cancelled logout logged out');
  // Another session's removal, from elsewhere, rebuilds the list while a button has the focus.
  await page.focus(`button[data-action="stop"][data-session="${SESSION}"]`);
  await api('POST', '/api/sessions', { name: 'spare', start: false });
  await api('DELETE', '/api/sessions/spare');
  await page.waitForFunction(() => [...document.querySelectorAll('#events-tail li[data-session="spare"]')].some((li) => li.textContent.includes('deleted')), { timeout: 10000 });
  check(await page.evaluate((n) => document.activeElement.matches(`button[data-action="stop"][data-session="${n}"]`), SESSION), 'a live change took the focus away');

  // ---- stop, then delete (asked first; cancelling keeps it)
  await press(`button[data-action="stop"][data-session="${SESSION}"]`);
  await waitRow(SESSION, 'stopped', 60000);
  await press(`button[data-action="remove"][data-session="${SESSION}"]`);
  await page.waitForSelector('#confirm[open]');
  await page.keyboard.press('Escape');
  await sleep(300);
  check((await rowStatus(SESSION)) === 'stopped', 'cancelled delete removed the session');
  await press(`button[data-action="remove"][data-session="${SESSION}"]`);
  await page.waitForSelector('#confirm[open]');
  await page.click('#confirm-yes');
  await page.waitForFunction((n) => !document.querySelector(`tr[data-session="${n}"]`), { timeout: 60000 }, SESSION);
  check((await api('GET', '/api/sessions')).sessions.length === 0, 'the session is still there');
  step('stopped and deleted');

  const violations = await page.evaluate(() => window.__violations);
  check(violations.length === 0, 'policy violations: ' + violations.join('; '));
  sim.close();

  // ---- every text in the three languages; the browser's language picks one
  const { texts } = await import(pathToFileURL(path.join(S.source, 'src/gateway/web/i18n.js')));
  const keys = Object.keys(texts.en).sort().join();
  for (const lang of ['pt', 'es']) check(Object.keys(texts[lang]).sort().join() === keys, `${lang} lacks texts`);
  for (const [lang, tag] of [['es', 'es-AR'], ['pt', 'pt-BR']]) {
    const other = await browser.newPage();
    await other.evaluateOnNewDocument((t) => Object.defineProperty(navigator, 'languages', { get: () => [t] }), tag);
    await other.goto(S.url + '/', { waitUntil: 'networkidle0' });
    check((await other.$eval('#key-title', (e) => e.textContent)) === texts[lang].keyTitle, `${tag} does not pick ${lang}`);
    check((await other.$eval('html', (e) => e.lang)) === lang, 'html lang');
    await other.close();
  }
  step('languages');
  check(problems.length === 0, problems.join('\n'));
  log('done');
} catch (error) {
  log('FAIL ' + (error && error.stack ? error.stack : error));
  if (problems.length) log(problems.join('\n'));
  if (page) await page.screenshot({ path: path.join(S.shots, 'failure.png'), fullPage: true }).catch(() => {});
  await browser.close();
  process.exit(1);
}
await browser.close();
process.exit(0);
