// HTTPS test service for the HTTP client's integration tests, on 127.0.0.1 only.
//   node test_server.mjs CERT KEY
// Prints "READY https=<port> silent=<port>" once listening; "silent" accepts TCP connections and
// never says a word. Exits when its standard input closes (the test process ended).
import { readFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';

const [cert, key] = process.argv.slice(2).map((file) => readFileSync(file));

function readBody(req) {
    return new Promise((resolve) => {
        const parts = [];
        req.on('data', (part) => parts.push(part));
        req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    });
}

const routes = {
    // What arrived, as JSON: method, headers (lower-case names), body, and the number of the
    // connection it came on (counted from 1 as they are accepted).
    async '/echo'(req, res) {
        const body = await readBody(req);
        res.writeHead(200, { 'Content-Type': 'application/json', 'X-Mixed-Case': 'Value' });
        const connection = req.socket.connectionId;
        res.end(JSON.stringify({ method: req.method, headers: req.headers, body, connection }));
    },
    '/redirect'(req, res) {
        res.writeHead(302, { Location: '/echo', 'Content-Type': 'text/plain' });
        res.end('moved');
    },
    // N bytes with their length announced.
    '/sized'(req, res, query) {
        const bytes = Number(query.get('bytes'));
        res.writeHead(200, { 'Content-Length': bytes });
        res.end('x'.repeat(bytes));
    },
    // N bytes in chunks of 100, no length announced.
    '/chunked'(req, res, query) {
        let left = Number(query.get('bytes'));
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        while (left > 0) {
            const n = Math.min(100, left);
            res.write('y'.repeat(n));
            left -= n;
        }
        res.end();
    },
    // Headers and a first part at once, then a byte every 100 ms of a body that would take 100 s.
    '/slow-body'(req, res) {
        res.writeHead(200, { 'Content-Length': 1000 });
        res.write('0123456789');
        const timer = setInterval(() => res.write('.'), 100);
        res.on('close', () => clearInterval(timer));
    },
    // The request is read and never answered.
    '/hang'() {},
};

const server = https.createServer({ cert, key }, (req, res) => {
    const url = new URL(req.url, 'https://service');
    const route = routes[url.pathname];
    if (!route) {
        res.writeHead(404);
        res.end('not found');
        return;
    }
    route(req, res, url.searchParams);
});

let connections = 0;
server.on('secureConnection', (socket) => {
    socket.connectionId = ++connections;
});

const held = new Set();
const silent = net.createServer((socket) => {
    held.add(socket);
    socket.on('close', () => held.delete(socket));
    socket.on('error', () => {});
});

server.listen(0, '127.0.0.1', () => {
    silent.listen(0, '127.0.0.1', () => {
        process.stdout.write(`READY https=${server.address().port} silent=${silent.address().port}\n`);
    });
});

process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
