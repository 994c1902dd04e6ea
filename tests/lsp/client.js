#!/usr/bin/env node
// vesk-lsp through a real client: vscode-jsonrpc's framing and connection, with the protocol's
// own request types. Checks the initialize result for each position encoding offered (and none),
// the exit codes, the refusals before "initialize" and after "shutdown", the registration of
// watched files after "initialized", and the answer of features not built yet.
//
// Usage: client.js <vesk-lsp> <version>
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

const [server, version] = process.argv.slice(2);
const P = protocol;

// A started server with a connection over its pipes; exited resolves to its exit code.
function start(onRequest) {
    const child = spawn(server, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const connection = rpc.createMessageConnection(new rpc.StreamMessageReader(child.stdout),
                                                   new rpc.StreamMessageWriter(child.stdin));
    const logs = [];
    const requests = [];
    connection.onNotification(P.LogMessageNotification.type, (p) => logs.push(p));
    connection.onRequest((method, params) => {
        requests.push({ method, params });
        return onRequest ? onRequest(method, params) : null;
    });
    connection.listen();
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    return { child, connection, logs, requests, exited, stderr: () => stderr };
}

function initParams(encodings, dynamic) {
    const capabilities = { workspace: { didChangeWatchedFiles: { dynamicRegistration: !!dynamic } } };
    if (encodings) capabilities.general = { positionEncodings: encodings };
    return { processId: process.pid, rootUri: null, capabilities };
}

async function refused(promise) {
    try {
        await promise;
    } catch (e) {
        assert.ok(e instanceof rpc.ResponseError, 'a response error');
        return { code: e.code, message: e.message };
    }
    assert.fail('the request was answered');
}

async function finish(s, wantCode) {
    const code = await s.exited;
    s.connection.dispose();
    assert.strictEqual(s.stderr(), '', 'nothing on standard error');
    assert.strictEqual(code, wantCode, 'exit code');
}

const cases = [];
function test(name, fn) {
    cases.push({ name, fn });
}

for (const [offered, chosen] of [[['utf-8'], 'utf-8'], [['utf-16'], 'utf-16'], [['utf-32'], 'utf-32'],
                                 [['utf-32', 'utf-8'], 'utf-32'], [null, 'utf-16']]) {
    test('initialize offering ' + JSON.stringify(offered), async () => {
        const s = start();
        const result = await s.connection.sendRequest(P.InitializeRequest.type, initParams(offered));
        assert.deepStrictEqual(result, {
            capabilities: {
                positionEncoding: chosen,
                textDocumentSync: { openClose: true, change: P.TextDocumentSyncKind.Full, save: { includeText: false } },
            },
            serverInfo: { name: 'vesk-lsp', version },
        });
        assert.ok(s.logs.some((l) => l.type === P.MessageType.Log && l.message === 'positionEncoding: ' + chosen));
        await s.connection.sendRequest(P.ShutdownRequest.type);
        await s.connection.sendNotification(P.ExitNotification.type);
        await finish(s, 0);
    });
}

test('exit without shutdown', async () => {
    const s = start();
    await s.connection.sendRequest(P.InitializeRequest.type, initParams());
    await s.connection.sendNotification(P.ExitNotification.type);
    await finish(s, 1);
});

test('the input ending after shutdown', async () => {
    const s = start();
    await s.connection.sendRequest(P.InitializeRequest.type, initParams());
    await s.connection.sendRequest(P.ShutdownRequest.type);
    s.child.stdin.end();
    await finish(s, 0);
});

test('requests before initialize', async () => {
    const s = start();
    const hover = { textDocument: { uri: 'file:///a.vesk' }, position: { line: 0, character: 0 } };
    assert.deepStrictEqual(await refused(s.connection.sendRequest(P.HoverRequest.type, hover)),
                           { code: P.ErrorCodes.ServerNotInitialized, message: 'Server not initialized' });
    assert.deepStrictEqual(await refused(s.connection.sendRequest(P.ShutdownRequest.type)),
                           { code: -32002, message: 'Server not initialized' });
    await s.connection.sendNotification(P.ExitNotification.type);
    await finish(s, 1);
});

test('requests after shutdown', async () => {
    const s = start();
    await s.connection.sendRequest(P.InitializeRequest.type, initParams());
    await s.connection.sendRequest(P.ShutdownRequest.type);
    assert.deepStrictEqual(await refused(s.connection.sendRequest(P.InitializeRequest.type, initParams())),
                           { code: P.ErrorCodes.InvalidRequest, message: 'Server is shut down' });
    await s.connection.sendNotification(P.ExitNotification.type);
    await finish(s, 0);
});

test('the watched files registered after initialized', async () => {
    const s = start();
    await s.connection.sendRequest(P.InitializeRequest.type, initParams(null, true));
    const registered = new Promise((resolve) => {
        s.connection.onRequest(P.RegistrationRequest.type, (params) => {
            resolve(params);
            return null;
        });
    });
    await s.connection.sendNotification(P.InitializedNotification.type, {});
    assert.deepStrictEqual(await registered, {
        registrations: [{
            id: 'vesk-lsp-watch-vesk',
            method: P.DidChangeWatchedFilesNotification.method,
            registerOptions: { watchers: [{ globPattern: '**/*.vesk' }] },
        }],
    });
    await s.connection.sendRequest(P.ShutdownRequest.type);
    await s.connection.sendNotification(P.ExitNotification.type);
    await finish(s, 0);
    assert.strictEqual(s.requests.length, 0, 'no other request');
});

test('no registration without dynamic registration', async () => {
    const s = start();
    await s.connection.sendRequest(P.InitializeRequest.type, initParams(null, false));
    await s.connection.sendNotification(P.InitializedNotification.type, {});
    // The shutdown's answer comes after anything the server sent for "initialized".
    await s.connection.sendRequest(P.ShutdownRequest.type);
    assert.strictEqual(s.requests.length, 0, 'no request from the server');
    await s.connection.sendNotification(P.ExitNotification.type);
    await finish(s, 0);
});

test('documents open and change; features not built yet are unknown methods', async () => {
    const s = start();
    await s.connection.sendRequest(P.InitializeRequest.type, initParams());
    const uri = 'file:///tmp/vesk-lsp-client/a.vesk';
    let doc = textdocument.TextDocument.create(uri, 'vesk', 1, 'fn main() {\n}\n');
    await s.connection.sendNotification(P.DidOpenTextDocumentNotification.type, {
        textDocument: { uri, languageId: 'vesk', version: doc.version, text: doc.getText() },
    });
    doc = textdocument.TextDocument.update(doc, [{ range: { start: { line: 1, character: 0 }, end: { line: 1, character: 0 } },
                                                   text: '    let x = "\u{1F600}";\n' }], 2);
    await s.connection.sendNotification(P.DidChangeTextDocumentNotification.type, {
        textDocument: { uri, version: doc.version }, contentChanges: [{ text: doc.getText() }],
    });
    const position = doc.positionAt(doc.getText().indexOf('x'));
    assert.deepStrictEqual(await refused(s.connection.sendRequest(P.HoverRequest.type, { textDocument: { uri }, position })),
                           { code: P.ErrorCodes.MethodNotFound, message: 'Method not found' });
    await s.connection.sendNotification(P.DidCloseTextDocumentNotification.type, { textDocument: { uri } });
    assert.ok(s.logs.some((l) => l.message === 'didOpen: ' + uri));
    await s.connection.sendRequest(P.ShutdownRequest.type);
    await s.connection.sendNotification(P.ExitNotification.type);
    await finish(s, 0);
});

(async () => {
    let failed = 0;
    for (const c of cases) {
        const timer = setTimeout(() => {
            console.log('FAIL ' + c.name + ': no end within 60 s');
            process.exit(1);
        }, 60000);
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
