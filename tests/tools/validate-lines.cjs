// Checks JSON lines against JSON Schemas with ajv, a validator we did not write.
//
//   node validate-lines.cjs <npm-tools folder> <schema folder> <schema $id> <file of lines>
//
// Every *.schema.json under the schema folder is loaded (their $refs point at each
// other by $id); each non-empty line of the file must be one JSON value that the
// schema named by its $id accepts. Prints one report per refused line and a summary;
// exits 1 when a line was refused, 2 when the schemas themselves are unusable.
'use strict';

const fs = require('fs');
const path = require('path');

const [tools, schemaFolder, rootId, linesFile] = process.argv.slice(2);
if (!linesFile) {
  console.error('usage: node validate-lines.cjs <npm-tools folder> <schema folder> <schema $id> <file of lines>');
  process.exit(2);
}
const Ajv2020 = require(path.join(path.resolve(tools), 'node_modules/ajv/dist/2020')).default;
const addFormats = require(path.join(path.resolve(tools), 'node_modules/ajv-formats')).default;

function schemaFiles(folder) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...schemaFiles(full));
    else if (entry.name.endsWith('.schema.json')) found.push(full);
  }
  return found.sort();
}

let validate;
try {
  const ajv = new Ajv2020({ allErrors: true, strict: true, strictRequired: false });
  addFormats(ajv);
  for (const file of schemaFiles(schemaFolder)) ajv.addSchema(JSON.parse(fs.readFileSync(file, 'utf8')));
  validate = ajv.getSchema(rootId);
  if (!validate) throw new Error('no schema with $id ' + rootId);
} catch (error) {
  console.error('schemas unusable: ' + error.message);
  process.exit(2);
}

const lines = fs.readFileSync(linesFile, 'utf8').split('\n');
let checked = 0;
let refused = 0;
lines.forEach((line, index) => {
  if (line.trim() === '') return;
  checked += 1;
  let value;
  try {
    value = JSON.parse(line);
  } catch (error) {
    refused += 1;
    console.log(`line ${index + 1}: not JSON (${error.message}): ${line.slice(0, 300)}`);
    return;
  }
  if (validate(value)) return;
  refused += 1;
  const why = validate.errors.map((e) => `${e.instancePath || '/'} ${e.message}`).join('; ');
  console.log(`line ${index + 1}: ${why}: ${line.slice(0, 300)}`);
});
console.log(`${checked} lines checked against ${rootId}, ${refused} refused`);
process.exit(refused === 0 ? 0 : 1);
