// Second opinion for the URL parser tests: parses each [input, base] pair of the JSON file named by
// argv[2] with Node's WHATWG URL and writes the serialisations (null for a failure) to argv[3].
'use strict';
const fs = require('fs');

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = cases.map(([input, base]) => {
  try {
    return base === null ? new URL(input).href : new URL(input, base).href;
  } catch {
    return null;
  }
});
fs.writeFileSync(process.argv[3], JSON.stringify(results));
