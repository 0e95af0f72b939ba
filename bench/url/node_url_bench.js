// Times Node's WHATWG URL parse of the URLs in service_urls.txt, as a figure to set beside
// url_bench's BM_ParseServiceUrl. Usage: node node_url_bench.js [iterations]
'use strict';
const fs = require('fs');
const path = require('path');

const urls = fs.readFileSync(path.join(__dirname, 'service_urls.txt'), 'utf8').split('\n').filter(Boolean);
const iterations = Number(process.argv[2] || 2_000_000);
let sink = 0;
for (const text of urls) {
  for (let i = 0; i < 100_000; ++i) sink += new URL(text).pathname.length; // warm-up
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; ++i) sink += new URL(text).pathname.length;
  const ns = Number(process.hrtime.bigint() - start) / iterations;
  console.log(`${ns.toFixed(1).padStart(8)} ns  new URL(${text})`);
}
if (sink === 42) console.log('');
