// Node's own fetch sending bodies over the gateway's limits, as a common client does:
// the whole body first, then the answer.
//
//   node oversize-client.mjs <base url> <api key> <rounds>
//
// Each round posts 1 MB of JSON (over MaxBodyKB) and 2 MB to the upload route (over
// MaxUploadMB=1); prints one JSON line per request: {"status", "body"} or {"error"}.
const [base, key, rounds] = process.argv.slice(2);
const targets = [
  ["/api/sessions", "application/json", 1000000],
  ["/api/sessions/a/messages/file?to=11987654321&filename=f", "application/octet-stream", 2000000],
];
for (let i = 0; i < Number(rounds); i++) {
  for (const [path, type, bytes] of targets) {
    try {
      const r = await fetch(base + path, {
        method: "POST",
        headers: { "X-Api-Key": key, "Content-Type": type },
        body: "x".repeat(bytes),
        signal: AbortSignal.timeout(10000),
      });
      console.log(JSON.stringify({ status: r.status, body: await r.text() }));
    } catch (e) {
      console.log(JSON.stringify({ error: String(e.cause ? e.cause.code || e.cause : e) }));
    }
  }
}
