// A WebSocket client of the gateway's /api/events, with Node's own WebSocket: it prints
// every message it receives as one line, and "closed <code> <reason>" when the server
// closes. Ends after COUNT messages or when nothing came for IDLE_MS.
//   node --experimental-websocket events-client.mjs URL KEY COUNT IDLE_MS
const [url, key, count, idleMs] = process.argv.slice(2);
const ws = new WebSocket(url, {headers: {'X-Api-Key': key}});
let received = 0;
let idle;
const rearm = () => {
  clearTimeout(idle);
  idle = setTimeout(() => process.exit(0), Number(idleMs));
};
rearm();
ws.onmessage = (m) => {
  process.stdout.write(String(m.data) + '\n');
  rearm();
  if (++received >= Number(count)) process.exit(0);
};
ws.onclose = (e) => {
  process.stdout.write(`closed ${e.code} ${e.reason}\n`);
  process.exit(0);
};
ws.onerror = () => {
  process.stdout.write('error\n');
  process.exit(1);
};
