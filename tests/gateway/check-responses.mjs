// Holds recorded HTTP responses against the OpenAPI document with a validator we did not
// write (ajv, JSON Schema 2020-12, the dialect of OpenAPI 3.1).
//
//   node check-responses.mjs <npm-tools folder> <openapi.json> <records.jsonl>
//
// Each record is one JSON line {"method", "target", "status", "contentType", "body"} and,
// optionally, "headers" (an object of lower-case names). A record passes when its status
// is one of its operation's responses or one the document's "x-every-request" gives any
// request (there, 404 only for a path no operation has and 405 only for a path without
// the method), its media type one that response lists (none when the response has no
// content), a JSON body matches the response's schema, and every header the response
// marks required is there (when the record has its headers). A record with its JSON
// "request" holds the operation's request schema to the gateway's judgement: a request
// answered 2xx must match it, and one refused as an invalid argument (400 with
// invalid_argument, invalid_number or invalid_name) must not. Prints every failure and
// exits 1 when there is one.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [toolsDir, docFile, recordFile] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(toolsDir), "node_modules", "noop.js"));
const Ajv2020 = require("ajv/dist/2020").default;
const addFormats = require("ajv-formats");

const doc = JSON.parse(readFileSync(docFile, "utf8"));
const ID = "https://tnuntio.invalid/openapi";

// Schemas reach each other as "#/components/schemas/X"; held under $defs of one schema
// with its own id, they are "<id>#/$defs/X".
const rewrite = (value) => {
  if (Array.isArray(value)) return value.map(rewrite);
  if (value && typeof value === "object") {
    const out = {};
    for (const [k, v] of Object.entries(value))
      out[k] = k === "$ref" && typeof v === "string" && v.startsWith("#/components/schemas/")
        ? `${ID}#/$defs/${v.slice("#/components/schemas/".length)}` : rewrite(v);
    return out;
  }
  return value;
};
const ajv = new Ajv2020({ allErrors: true, strict: true });
addFormats(ajv);
ajv.addKeyword("example");
ajv.addSchema({ $id: ID, $defs: rewrite(doc.components.schemas) });
// Request schemas may require, in an "anyOf" branch, a member their properties define.
const ajvRequests = new Ajv2020({ allErrors: true, strict: true, strictRequired: false });
addFormats(ajvRequests);
ajvRequests.addKeyword("example");
ajvRequests.addSchema({ $id: ID, $defs: rewrite(doc.components.schemas) });

const deref = (obj) => {
  while (obj && obj.$ref) {
    const parts = obj.$ref.replace(/^#\//, "").split("/");
    obj = parts.reduce((o, p) => o[p], doc);
  }
  return obj;
};
const templates = Object.keys(doc.paths).map((t) => ({
  template: t,
  regex: new RegExp("^" + t.replace(/[.]/g, "\\.").replace(/\{[^}]+\}/g, "[^/]+") + "$"),
}));

const every = (doc["x-every-request"] || {}).responses || {};

// Why PRecord does not fit PResponse, or "" when it does.
const misfit = (r, response) => {
  const mediaType = (r.contentType || "").split(";")[0].trim().toLowerCase();
  if (r.headers)
    for (const [name, header] of Object.entries(response.headers || {}))
      if (deref(header).required && !(name.toLowerCase() in r.headers))
        return `the header ${name} is missing`;
  if (!response.content) return r.body ? "the document gives no content, the server sent some" : "";
  const media = response.content[mediaType];
  if (!media) return `media type "${mediaType}" is not documented`;
  if (mediaType !== "application/json") return "";
  let body;
  try { body = JSON.parse(r.body); } catch (e) { return `body is not JSON: ${e.message}`; }
  const validate = ajv.compile(rewrite(media.schema));
  if (!validate(body)) return `${ajv.errorsText(validate.errors)}\n    body: ${r.body.slice(0, 400)}`;
  return "";
};

const failures = [];
let checked = 0;
const lines = readFileSync(recordFile, "utf8").split("\n").filter((l) => l.trim());
for (const line of lines) {
  const r = JSON.parse(line);
  const where = `${r.method} ${r.target} -> ${r.status}`;
  const urlPath = r.target.split("?")[0];
  const match = templates.find((t) => t.regex.test(urlPath));
  const operation = match && doc.paths[match.template][String(r.method).toLowerCase()];
  const status = String(r.status);
  const candidates = [];
  if (operation && operation.responses[status]) candidates.push(deref(operation.responses[status]));
  const unrouted = { "404": !match, "405": !!match && !operation };
  if (every[status] && (unrouted[status] === undefined || unrouted[status]))
    candidates.push(deref(every[status]));
  if (!candidates.length) {
    failures.push(`${where}: status ${r.status} is not documented for ` +
                  (operation ? match.template : "a request without an operation"));
    continue;
  }
  const why = candidates.map((c) => misfit(r, c));
  if (why.every((w) => w)) { failures.push(`${where}: ${why.join("; or ")}`); continue; }
  const requestSchema = operation && operation.requestBody &&
    ((deref(operation.requestBody).content || {})["application/json"] || {}).schema;
  if (typeof r.request === "string" && requestSchema) {
    let request, code;
    try { request = JSON.parse(r.request); code = JSON.parse(r.body || "{}").code; } catch { request = undefined; }
    if (request !== undefined) {
      const validate = ajvRequests.compile(rewrite(requestSchema));
      const fits = validate(request);
      const refused = r.status === 400 && ["invalid_argument", "invalid_number", "invalid_name"].includes(code);
      if (r.status >= 200 && r.status < 300 && !fits) {
        failures.push(`${where}: the request schema refuses what the gateway took: ${ajvRequests.errorsText(validate.errors)}\n    request: ${r.request.slice(0, 400)}`);
        continue;
      }
      if (refused && fits) {
        failures.push(`${where}: the request schema takes what the gateway refused (${code})\n    request: ${r.request.slice(0, 400)}`);
        continue;
      }
    }
  }
  checked++;
}
for (const f of failures) console.log("FAIL " + f);
console.log(`check-responses: ${checked} of ${lines.length} responses match the document`);
process.exit(failures.length || checked === 0 ? 1 : 0);
