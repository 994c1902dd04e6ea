#!/usr/bin/env node
// vesk-lsp's diagnostics as a document is edited, through vscode-jsonrpc: an error made and
// mended, a burst of edits checked once for its last version, closing, and an open importer
// checked again when its import changes in the editor, is saved, is closed unsaved, or is
// created or deleted on disk.
//
// Usage: edits.js <vesk-lsp>
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { protocol: P, start, initParams, stop, runCases } = require('./session');

const server = path.resolve(process.argv[2]);
const scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-lsp-edits-')));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

const CLEAN = 'fn main() -> i32 {\n    let x: i32 = 1;\n    return x;\n}\n';
const BROKEN = 'fn main() -> i32 {\n    let x: i32 = "one";\n    return x;\n}\n';
const LIB = 'pub fn one() -> i32 { return 1; }\n';
const LIB_BROKEN = 'pub fn one() -> i32 { return "one"; }\n';
const MAIN = '// The program.\nimport lib from "./lib";\nimport extra from "./extra";\n\nfn main() -> i32 { return lib.one(); }\n';

function uriOf(file) {
    return 'file://' + file;
}

// A server whose root is a fresh directory holding the files.
async function project(name, files) {
    const dir = path.join(scratch, name);
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, '.git'), '');
    for (const [f, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, f), text);
    const s = start(server);
    await s.connection.sendRequest(P.InitializeRequest.type, initParams(null, false, { rootUri: uriOf(dir) }));
    let version = 0;
    s.open = async (f, text) => {
        const uri = uriOf(path.join(dir, f));
        const seen = s.published.length;
        await s.connection.sendNotification(P.DidOpenTextDocumentNotification.type,
                                            { textDocument: { uri, languageId: 'vesk', version: ++version, text } });
        return s.publishFor(uri, seen);
    };
    s.change = (f, text) => s.connection.sendNotification(P.DidChangeTextDocumentNotification.type, {
        textDocument: { uri: uriOf(path.join(dir, f)), version: ++version }, contentChanges: [{ text }],
    });
    s.version = () => version;
    s.uri = (f) => uriOf(path.join(dir, f));
    s.file = (f) => path.join(dir, f);
    return s;
}

const messages = (p) => p.diagnostics.map((d) => d.message);

const cases = [];
function test(name, fn) {
    cases.push({ name, fn });
}

test('an error made and mended publishes it, then none', async () => {
    const s = await project('mend', { 'a.vesk': CLEAN });
    const uri = s.uri('a.vesk');
    assert.deepStrictEqual(await s.open('a.vesk', CLEAN), { uri, version: 1, diagnostics: [] });
    let seen = s.published.length;
    await s.change('a.vesk', BROKEN);
    const broken = await s.publishFor(uri, seen);
    assert.strictEqual(broken.version, 2);
    assert.deepStrictEqual(broken.diagnostics, [{
        range: { start: { line: 1, character: 4 }, end: { line: 1, character: 5 } },
        severity: P.DiagnosticSeverity.Error, source: 'vesk', message: "'x' is i32, given string",
    }]);
    seen = s.published.length;
    await s.change('a.vesk', CLEAN);
    assert.deepStrictEqual(await s.publishFor(uri, seen), { uri, version: 3, diagnostics: [] });
    await stop(s);
});

test('ten quick edits publish once, for the last version', async () => {
    const s = await project('burst', { 'a.vesk': CLEAN });
    const uri = s.uri('a.vesk');
    await s.open('a.vesk', CLEAN);
    const seen = s.published.length;
    const sent = [];
    for (let i = 0; i < 10; i++) sent.push(s.change('a.vesk', i % 2 ? CLEAN : BROKEN));
    await Promise.all(sent);
    const last = await s.publishFor(uri, seen);
    // Anything a second check would have published comes before the answer to shutdown.
    await stop(s);
    assert.strictEqual(last.version, 11);
    assert.deepStrictEqual(last.diagnostics, []);
    assert.strictEqual(s.published.length, seen + 1, 'one publish for the burst');
});

test('closing publishes none, without a version', async () => {
    const s = await project('close', { 'a.vesk': CLEAN });
    const uri = s.uri('a.vesk');
    assert.strictEqual((await s.open('a.vesk', BROKEN)).diagnostics.length, 1);
    const seen = s.published.length;
    await s.connection.sendNotification(P.DidCloseTextDocumentNotification.type, { textDocument: { uri } });
    assert.deepStrictEqual(await s.publishFor(uri, seen), { uri, diagnostics: [] });
    await stop(s);
});

test('an open importer is checked again when its import changes', async () => {
    const s = await project('importer', { 'main.vesk': MAIN, 'lib.vesk': LIB });
    const main = s.uri('main.vesk');
    const lib = s.uri('lib.vesk');
    const onMain = async (what, seen) => messages(await s.publishFor(main, seen, () => true, 60000)).join(' | ') || what;
    assert.strictEqual(messages(await s.open('main.vesk', MAIN)).join(' | '), 'cannot resolve module path');

    // Created on disk: the importer whose check found an error is checked again.
    fs.writeFileSync(s.file('extra.vesk'), 'pub fn two() -> i32 { return 2; }\n');
    let seen = s.published.length;
    await s.connection.sendNotification(P.DidChangeWatchedFilesNotification.type,
                                        { changes: [{ uri: s.uri('extra.vesk'), type: P.FileChangeType.Created }] });
    assert.strictEqual(await onMain('none', seen), 'none');

    // Opened in the editor with an error the file does not hold.
    seen = s.published.length;
    await s.connection.sendNotification(P.DidOpenTextDocumentNotification.type,
                                        { textDocument: { uri: lib, languageId: 'vesk', version: 100, text: LIB_BROKEN } });
    assert.strictEqual(await onMain('none', seen), "in lib.vesk:1: return type mismatch");
    const moved = s.published.filter((p) => p.uri === main).pop().diagnostics[0];
    assert.deepStrictEqual(moved.range, { start: { line: 1, character: 0 }, end: { line: 1, character: 24 } });

    // Mended in the editor.
    seen = s.published.length;
    await s.connection.sendNotification(P.DidChangeTextDocumentNotification.type,
                                        { textDocument: { uri: lib, version: 101 }, contentChanges: [{ text: LIB }] });
    assert.strictEqual(await onMain('none', seen), 'none');

    // Broken again and saved: the file on disk changed.
    await s.connection.sendNotification(P.DidChangeTextDocumentNotification.type,
                                        { textDocument: { uri: lib, version: 102 }, contentChanges: [{ text: LIB_BROKEN }] });
    await onMain('none', seen + 2);
    fs.writeFileSync(s.file('lib.vesk'), LIB_BROKEN);
    seen = s.published.length;
    await s.connection.sendNotification(P.DidSaveTextDocumentNotification.type, { textDocument: { uri: lib } });
    assert.strictEqual(await onMain('none', seen), "in lib.vesk:1: return type mismatch");

    // Mended in the editor and closed unsaved: the importer reads the file again.
    await s.connection.sendNotification(P.DidChangeTextDocumentNotification.type,
                                        { textDocument: { uri: lib, version: 103 }, contentChanges: [{ text: LIB }] });
    seen = s.published.length;
    assert.strictEqual(await onMain('none', seen), 'none');
    seen = s.published.length;
    await s.connection.sendNotification(P.DidCloseTextDocumentNotification.type, { textDocument: { uri: lib } });
    assert.strictEqual(await onMain('none', seen), "in lib.vesk:1: return type mismatch");

    // Deleted on disk: every open document with errors is checked again.
    fs.unlinkSync(s.file('extra.vesk'));
    seen = s.published.length;
    await s.connection.sendNotification(P.DidChangeWatchedFilesNotification.type,
                                        { changes: [{ uri: s.uri('extra.vesk'), type: P.FileChangeType.Deleted }] });
    assert.strictEqual(await onMain('none', seen), "cannot resolve module path | in lib.vesk:1: return type mismatch");
    await stop(s);
});

runCases(cases);
