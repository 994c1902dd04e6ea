// What the node clients of vesk-lsp share: the packages (a missing one skips, or fails under
// CI), a started server with a vscode-jsonrpc connection over its pipes, the initialize
// parameters, the end of a session and a runner of named cases.
'use strict';

const { spawn } = require('child_process');
const assert = require('assert');
const path = require('path');

let rpc, protocol, textdocument;
try {
    rpc = require('vscode-jsonrpc/node');
    protocol = require('vscode-languageserver-protocol');
    textdocument = require('vscode-languageserver-textdocument');
} catch (e) {
    const what = 'the node packages of tests/lsp (npm ci in ' + path.join(__dirname) + ')';
    if (process.env.VESK_CI) {
        console.log(what + ' not installed, though VESK_CI is set: .ci/run installs them');
        process.exit(1);
    }
    console.log('skipped: ' + what + ' not installed');
    process.exit(77);
}

// A started server with a connection over its pipes; exited resolves to its exit code. Every
// "textDocument/publishDiagnostics" is kept in order in published, and waiters are told.
function start(server, options = {}) {
    const child = spawn(server, options.args || [], { stdio: ['pipe', 'pipe', 'pipe'], env: options.env || process.env });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const connection = rpc.createMessageConnection(new rpc.StreamMessageReader(child.stdout),
                                                   new rpc.StreamMessageWriter(child.stdin));
    const logs = [];
    const requests = [];
    const published = [];
    const waiters = [];
    connection.onNotification(protocol.LogMessageNotification.type, (p) => logs.push(p));
    connection.onNotification(protocol.PublishDiagnosticsNotification.type, (p) => {
        published.push(p);
        for (const w of waiters.splice(0)) w();
    });
    connection.onRequest((method, params) => {
        requests.push({ method, params });
        return options.onRequest ? options.onRequest(method, params) : null;
    });
    connection.listen();
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    // The first publish for the URI after the first `seen` publishes that passes the test.
    async function publishFor(uri, seen = 0, test = () => true, ms = 60000) {
        const deadline = Date.now() + ms;
        for (;;) {
            const hit = published.slice(seen).find((p) => p.uri === uri && test(p));
            if (hit) return hit;
            const left = deadline - Date.now();
            if (left <= 0) throw new Error('no diagnostics published for ' + uri + ' within ' + ms + ' ms');
            await new Promise((resolve) => {
                const timer = setTimeout(resolve, left);
                waiters.push(() => {
                    clearTimeout(timer);
                    resolve();
                });
            });
        }
    }
    return { child, connection, logs, requests, published, publishFor, exited, stderr: () => stderr };
}

function initParams(encodings, dynamic, extra = {}) {
    const capabilities = { workspace: { didChangeWatchedFiles: { dynamicRegistration: !!dynamic } } };
    if (encodings) capabilities.general = { positionEncodings: encodings };
    if (extra.relatedInformation) capabilities.textDocument = { publishDiagnostics: { relatedInformation: true } };
    return { processId: process.pid, rootUri: extra.rootUri || null, capabilities,
             initializationOptions: extra.initializationOptions };
}

async function finish(s, wantCode) {
    const code = await s.exited;
    s.connection.dispose();
    assert.strictEqual(s.stderr(), '', 'nothing on standard error');
    assert.strictEqual(code, wantCode, 'exit code');
}

// Shut down and exit, then what finish checks.
async function stop(s) {
    await s.connection.sendRequest(protocol.ShutdownRequest.type);
    await s.connection.sendNotification(protocol.ExitNotification.type);
    await finish(s, 0);
}

// Runs the cases in order, each within its time; the exit code says whether all passed.
function runCases(cases, ms = 60000) {
    (async () => {
        let failed = 0;
        for (const c of cases) {
            const timer = setTimeout(() => {
                console.log('FAIL ' + c.name + ': no end within ' + ms / 1000 + ' s');
                process.exit(1);
            }, ms);
            try {
                await c.fn();
                console.log('ok   ' + c.name);
            } catch (e) {
                failed++;
                console.log('FAIL ' + c.name + ': ' + (e && e.stack ? e.stack : e));
            }
            clearTimeout(timer);
        }
        console.log(cases.length + ' cases, ' + failed + ' failed');
        process.exit(failed ? 1 : 0);
    })();
}

module.exports = { rpc, protocol, textdocument, start, initParams, finish, stop, runCases };
