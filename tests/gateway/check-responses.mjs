// Holds recorded HTTP responses against the OpenAPI document with a validator we did not
// write (ajv, JSON Schema 2020-12, the dialect of OpenAPI 3.1).
//
//   node check-responses.mjs <npm-tools folder> <openapi.json> <records.jsonl>
//
// Each record is one JSON line {"method", "target", "status", "contentType", "body"}.
// A record passes when its path and method are an operation of the document, its status
// one of that operation's responses, its media type one the response lists (none when
// the response has no content), and a JSON body matches the response's schema. Prints
// every failure and exits 1 when there is one.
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
ajv.addSchema({ $id: ID, $defs: rewrite(doc.components.schemas) });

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

const failures = [];
let checked = 0;
const lines = readFileSync(recordFile, "utf8").split("\n").filter((l) => l.trim());
for (const line of lines) {
  const r = JSON.parse(line);
  const where = `${r.method} ${r.target} -> ${r.status}`;
  const urlPath = r.target.split("?")[0];
  const match = templates.find((t) => t.regex.test(urlPath));
  if (!match) { failures.push(`${where}: no path of the document matches`); continue; }
  const operation = doc.paths[match.template][r.method.toLowerCase()];
  if (!operation) { failures.push(`${where}: ${match.template} has no ${r.method}`); continue; }
  const response = deref(operation.responses[String(r.status)]);
  if (!response) { failures.push(`${where}: status ${r.status} is not documented for ${match.template}`); continue; }
  const mediaType = (r.contentType || "").split(";")[0].trim().toLowerCase();
  if (!response.content) {
    if (r.body) failures.push(`${where}: the document gives no content, the server sent some`);
    checked++;
    continue;
  }
  const media = response.content[mediaType];
  if (!media) { failures.push(`${where}: media type "${mediaType}" is not documented`); continue; }
  if (mediaType === "application/json") {
    let body;
    try { body = JSON.parse(r.body); } catch (e) { failures.push(`${where}: body is not JSON: ${e.message}`); continue; }
    const validate = ajv.compile(rewrite(media.schema));
    if (!validate(body))
      failures.push(`${where}: ${ajv.errorsText(validate.errors)}\n    body: ${r.body.slice(0, 400)}`);
  }
  checked++;
}
for (const f of failures) console.log("FAIL " + f);
console.log(`check-responses: ${checked} of ${lines.length} responses match the document`);
process.exit(failures.length || checked === 0 ? 1 : 0);
