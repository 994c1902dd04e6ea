#!/usr/bin/env node
// The diagnostics vesk-lsp publishes for a document against those `vesk check --diag json`
// prints for the same file: every fixture of tests/e2e that `vesk check` judges (its command
// "check %f" or "check %n/main.vesk", and the multi-module programs that run), and the projects
// of tests/lsp/projects, each opened in a server whose root is the fixture's directory.
//
// Each diagnostic vesk check prints for the file must arrive after the didOpen, by line, start
// character (UTF-16), severity and message ("%s; %s" with a hint); one of another file as
// "in <base name>:<line>: <message>" on an import line, with its related location. A document
// vesk check passes gets none; extras are allowed only where vesk check reported an error,
// since the editor's check goes on past it.
//
// Usage: check_oracle.js <vesk-lsp> <vesk> <tests dir> [--sample K]  (K: every K-th fixture)
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { protocol: P, start, initParams, stop, runCases } = require('./session');

const args = process.argv.slice(2);
const [server, vesk, testsDir] = args.slice(0, 3).map((a) => path.resolve(a));
const sampleAt = args.indexOf('--sample');
const sample = sampleAt >= 0 ? Number(args[sampleAt + 1]) : 1;

// {cwd, root (relative to cwd)} of every fixture vesk check judges.
function e2eFixtures() {
    const out = [];
    const walk = (dir) => {
        for (const name of fs.readdirSync(dir).sort()) {
            const full = path.join(dir, name);
            if (fs.statSync(full).isDirectory()) {
                walk(full);
                continue;
            }
            let stem = null, cmd = null;
            if (name.endsWith('.cmd')) {
                stem = name.slice(0, -4);
                cmd = fs.readFileSync(full, 'utf8').trim();
            } else if (name.endsWith('.vesk') && !fs.existsSync(full.slice(0, -5) + '.cmd') &&
                       fs.existsSync(path.join(dir, 'cmd'))) {
                stem = name.slice(0, -5);
                cmd = fs.readFileSync(path.join(dir, 'cmd'), 'utf8').trim();
            }
            if (!cmd) continue;
            let root = null;
            if (cmd === 'check %f') root = stem + '.vesk';
            else if (cmd === 'check %n/main.vesk' || cmd === 'run %n/main.vesk') root = stem + '/main.vesk';
            if (root && fs.existsSync(path.join(dir, root))) out.push({ cwd: dir, root });
        }
    };
    walk(path.join(testsDir, 'e2e'));
    return out;
}

// The projects, copied where each gets the ".git" git cannot hold.
function projectFixtures() {
    const out = [];
    const projects = path.join(testsDir, 'lsp', 'projects');
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-lsp-oracle-'));
    process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
    for (const name of fs.readdirSync(projects).sort()) {
        const copy = path.join(scratch, name);
        fs.cpSync(path.join(projects, name), copy, { recursive: true });
        fs.writeFileSync(path.join(copy, '.git'), '');
        for (const file of fs.readdirSync(copy, { recursive: true }).sort())
            if (file.endsWith('.vesk')) out.push({ cwd: copy, root: file, project: true });
    }
    return out;
}

// UTF-16 units before a 1-based byte column of a 1-based line (a byte-order mark not counted).
function utf16Col(bytes, line, col) {
    if (!line || !col) return col ? col - 1 : 0;
    let start = 0;
    for (let l = 1; l < line; l++) {
        const nl = bytes.indexOf(10, start);
        if (nl < 0) return 0;
        start = nl + 1;
    }
    if (line === 1 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) start = 3;
    return bytes.subarray(start, Math.min(bytes.length, start + col - 1)).toString('utf8').length;
}

const severities = { error: 1, warning: 2, note: 3 };

function vesk_check(f) {
    const run = spawnSync(vesk, ['--diag', 'json', 'check', path.resolve(f.cwd, f.root)], { cwd: f.cwd });
    return run.stderr.toString().split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
}

function compare(f, expected, got, text) {
    const rootPath = path.resolve(f.cwd, f.root);
    const lines = text.toString('utf8').split('\n');
    const left = got.diagnostics.slice();
    const missing = [];
    for (const d of expected) {
        const message = d.hint ? d.message + '; ' + d.hint : d.message;
        const file = path.resolve(f.cwd, d.file);
        let hit;
        if (file === rootPath) {
            const want = { line: d.line ? d.line - 1 : 0, character: utf16Col(text, d.line, d.col) };
            hit = left.findIndex((g) => g.message === message && g.severity === severities[d.severity] &&
                                        g.range.start.line === want.line && g.range.start.character === want.character);
        } else {
            const moved = 'in ' + path.basename(file) + ':' + d.line + ': ' + message;
            hit = left.findIndex((g) => {
                if (g.message !== moved || g.severity !== severities[d.severity]) return false;
                const on = lines[g.range.start.line] || '';
                if (!/^\s*import\b/.test(on) && g.range.start.line !== 0) return false;
                const rel = g.relatedInformation && g.relatedInformation[0];
                if (!d.line) return !rel;
                return rel && rel.message === message && rel.location.uri === 'file://' + encodeURI(file).replace(/#/g, '%23') &&
                       rel.location.range.start.line === d.line - 1;
            });
        }
        if (hit < 0) missing.push(d);
        else left.splice(hit, 1);
    }
    const erred = expected.some((d) => d.severity === 'error');
    totals.matched += expected.length - missing.length;
    if (erred) totals.extra += left.length;
    const problems = [];
    if (missing.length) problems.push('not published: ' + JSON.stringify(missing));
    if (left.length && !erred) problems.push('published beyond vesk check, which passed: ' + JSON.stringify(left));
    return problems;
}

const totals = { matched: 0, extra: 0 };
const fixtures = e2eFixtures().filter((_, i) => i % sample === 0).concat(projectFixtures());
const byRoot = new Map();
for (const f of fixtures) {
    const dir = path.dirname(path.resolve(f.cwd, f.root));
    if (!byRoot.has(dir)) byRoot.set(dir, []);
    byRoot.get(dir).push(f);
}

const cases = [];
cases.push({
    name: fixtures.length + ' fixtures against vesk check',
    fn: async () => {
        const failures = [];
        let version = 0;
        for (const [dir, group] of byRoot) {
            const s = start(server);
            await s.connection.sendRequest(P.InitializeRequest.type,
                                           initParams(null, false, { relatedInformation: true, rootUri: 'file://' + dir }));
            for (const f of group) {
                const file = path.resolve(f.cwd, f.root);
                const text = fs.readFileSync(file);
                const uri = 'file://' + file;
                const expected = vesk_check(f);
                const seen = s.published.length;
                version++;
                await s.connection.sendNotification(P.DidOpenTextDocumentNotification.type, {
                    textDocument: { uri, languageId: 'vesk', version, text: text.toString('utf8') },
                });
                const got = await s.publishFor(uri, seen, (p) => p.version === version);
                for (const p of compare(f, expected, got, text)) failures.push(path.relative(testsDir, file) + ': ' + p);
                await s.connection.sendNotification(P.DidCloseTextDocumentNotification.type, { textDocument: { uri } });
                const closed = await s.publishFor(uri, seen + 1);
                assert.deepStrictEqual(closed, { uri, diagnostics: [] }, 'closing clears, without a version');
            }
            await stop(s);
        }
        console.log(totals.matched + ' diagnostics of vesk check published; ' + totals.extra +
                    ' more where vesk check stopped at an error');
        assert.deepStrictEqual(failures, []);
    },
});

runCases(cases, 1800000);
