#!/usr/bin/env python3
"""vesk refactor on whole directories: each case is a tree of files and the tree, both output
streams and the exit status the command must leave; a case whose program has a main must still
check and print what it printed; targets that leave the source's tree are refused before
anything is written; the source and the targets are only ever written through temporary files.
    refactor_cmd.py <vesk>"""
import os
import shutil
import subprocess
import sys
import tempfile

VESK = os.path.abspath(sys.argv[1])
ABORT = 'error: aborting refactor \u2014 source file not modified\n'

# A console of our own: the installed io module is not what these cases test.
OUT = '''@link("veskrt100");
extern fn __veskrt_write(handle: i64, buf: *const u8, n: i64) -> i64;
pub fn say(text: string) {
    var done: i64 = 0;
    while (done < text.len) {
        let n = __veskrt_write(1, &text[done], text.len - done);
        if (n <= 0) { return; }
        done += n;
    }
}
'''


def many_names(n):
    """A block of n functions and a block whose one function calls them all."""
    return ('refactor("a.vesk") {\n' + ''.join('    pub fn n%d() -> i64 { return %d; }\n' % (i, i) for i in range(n)) +
            '}\nrefactor("b.vesk") {\n    pub fn total() -> i64 {\n        return ' +
            ' + '.join('n%d()' % i for i in range(n)) + ';\n    }\n}\n'
            'fn main() -> i32 { return (total() % 100) as i32; }\n')


# (name, files before, arguments after the source, standard output, standard error, status,
#  files after: None for "as before", else the whole tree)
CASES = [
    ('two blocks with one path make one file',
     {'f.vesk': 'import out from "out.vesk";\n\n'
                'refactor("lib.vesk") {\n    pub fn one() -> i64 { return 1; }\n}\n\n'
                'fn main() -> i32 {\n    out.say("{one() + two()}\\n");\n    return 0;\n}\n\n'
                'refactor("lib.vesk") {\n    pub fn two() -> i64 { return 2; }\n}\n'},
     [], '  wrote ./lib.vesk\n  rewrote f.vesk (2 refactor blocks materialized)\n', '', 0,
     {'f.vesk': 'import out from "out.vesk";\nimport { one, two } from "lib.vesk";\n\n'
                'fn main() -> i32 {\n    out.say("{one() + two()}\\n");\n    return 0;\n}\n\n',
      'lib.vesk': 'pub fn one() -> i64 { return 1; }\npub fn two() -> i64 { return 2; }\n'}),
    ('a declaration not written pub gets the wrapper, its body as it stands',
     {'f.vesk': 'refactor("geo.vesk") {\n    struct Sq { side: i64; }\n    pub fn area(s: Sq) -> i64 { return s.side * s.side; }\n}\n'
                'fn main() -> i32 { return area(Sq { side: 3 }) as i32; }\n'},
     [], '  wrote ./geo.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': 'import { area, Sq } from "geo.vesk";\nfn main() -> i32 { return area(Sq { side: 3 }) as i32; }\n',
      'geo.vesk': 'pub {\n\n    struct Sq { side: i64; }\n    pub fn area(s: Sq) -> i64 { return s.side * s.side; }\n}\n'}),
    ('the least indentation comes off, deeper lines keep the rest',
     {'f.vesk': 'refactor("m.vesk") {\n\n        pub fn k() -> i64 {\n            return 7;\n        }\n}\n'
                'fn main() -> i32 { return k() as i32; }\n'},
     [], '  wrote ./m.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': 'import { k } from "m.vesk";\nfn main() -> i32 { return k() as i32; }\n',
      'm.vesk': 'pub fn k() -> i64 {\n    return 7;\n}\n'}),
    ('a profile line heads every new file and the imports follow it',
     {'f.vesk': '@profile(t1);\nrefactor("p.vesk") {\n    pub fn k() -> i64 { return 5; }\n}\n'
                'fn main() -> i32 { return k() as i32; }\n'},
     [], '  wrote ./p.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': '@profile(t1);\nimport { k } from "p.vesk";\nfn main() -> i32 { return k() as i32; }\n',
      'p.vesk': '@profile(t1);\n\npub fn k() -> i64 { return 5; }\n'}),
    ("another block's function is imported from its file; an import only moved code used goes",
     {'f.vesk': 'import out from "out.vesk";\n'
                'refactor("a.vesk") {\n    pub fn base() -> i64 { return 40; }\n}\n'
                'refactor("b.vesk") {\n    pub fn show() { out.say("{base() + 2}\\n"); }\n}\n'
                'fn main() -> i32 {\n    show();\n    return 0;\n}\n'},
     [], '  wrote ./a.vesk\n  wrote ./b.vesk\n  rewrote f.vesk (2 refactor blocks materialized)\n', '', 0,
     {'f.vesk': 'import { show } from "b.vesk";\nfn main() -> i32 {\n    show();\n    return 0;\n}\n',
      'a.vesk': 'pub fn base() -> i64 { return 40; }\n',
      'b.vesk': 'import out from "out.vesk";\nimport { base } from "a.vesk";\n\n'
                'pub fn show() { out.say("{base() + 2}\\n"); }\n'}),
    ('an import the host still names stays; a target in a subdirectory reaches its imports from there',
     {'f.vesk': 'import out from "out.vesk";\n'
                'refactor("sub/t.vesk") {\n    pub fn hi() { out.say("hi\\n"); }\n}\n'
                'fn main() -> i32 {\n    hi();\n    out.say("bye\\n");\n    return 0;\n}\n', 'sub/keep': ''},
     [], '  wrote ./sub/t.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': 'import out from "out.vesk";\nimport { hi } from "sub/t.vesk";\n'
                'fn main() -> i32 {\n    hi();\n    out.say("bye\\n");\n    return 0;\n}\n',
      'sub/t.vesk': 'import out from "../out.vesk";\n\npub fn hi() { out.say("hi\\n"); }\n', 'sub/keep': ''}),
    ('without imports the new imports go at the top',
     {'f.vesk': 'fn main() -> i32 { return k() as i32; }\nrefactor("k.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\n'},
     [], '  wrote ./k.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': 'import { k } from "k.vesk";\nfn main() -> i32 { return k() as i32; }\n',
      'k.vesk': 'pub fn k() -> i64 { return 9; }\n'}),
    ('--dry-run writes nothing and says what it would do',
     {'f.vesk': 'refactor("k.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\n\n\nfn main() -> i32 { return k() as i32; }\n'},
     ['--dry-run'],
     '=== ./k.vesk (from refactor block) ===\npub fn k() -> i64 { return 9; }\n\n'
     '=== f.vesk (rewritten) ===\n  + import { k } from "k.vesk";\n  - 1 refactor block removed\n', '', 0, None),
    ('no refactor blocks', {'f.vesk': 'fn main() -> i32 { return 0; }\n'}, [],
     'no refactor blocks found in f.vesk\n', '', 0, None),
    ('a file with errors is left alone',
     {'f.vesk': 'refactor("k.vesk") {\n    pub fn k() -> i64 { return nope; }\n}\n'}, [], '',
     "f.vesk:2:32: error: 'nope' is not defined |     pub fn k() -> i64 { return nope; }\n"
     'error: refactor aborted: the file has errors; nothing was written\n', 1,
     None),
    ('a block that uses the host does not check',
     {'f.vesk': 'const LIMIT: i64 = 3;\nrefactor("k.vesk") {\n    pub fn k() -> i64 { return LIMIT; }\n}\n'},
     [], '', 'f.vesk:3:32: error: refactor block references \'LIMIT\' which is not included: not available in '
     'virtual module "k.vesk"; move \'LIMIT\' into this refactor block, or extract it to a shared module that '
     'both can import |     pub fn k() -> i64 { return LIMIT; }\n'
     'error: refactor aborted: the file has errors; nothing was written\n', 1, None),
    ('an existing target stops the run unless forced',
     {'f.vesk': 'refactor("k.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\nfn main() -> i32 { return k() as i32; }\n',
      'k.vesk': 'old\n'},
     [], '', "error: target file './k.vesk' already exists (use --force to overwrite)\n" + ABORT, 3, None),
    ('forced, it is replaced',
     {'f.vesk': 'refactor("k.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\nfn main() -> i32 { return k() as i32; }\n',
      'k.vesk': 'old\n'},
     ['--force'], '  wrote ./k.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': 'import { k } from "k.vesk";\nfn main() -> i32 { return k() as i32; }\n',
      'k.vesk': 'pub fn k() -> i64 { return 9; }\n'}),
    ('a target that cannot be written leaves every file as it was',
     {'f.vesk': 'refactor("a.vesk") {\n    pub fn a() -> i64 { return 1; }\n}\n'
                'refactor("none/b.vesk") {\n    pub fn b() -> i64 { return 2; }\n}\n'
                'fn main() -> i32 { return (a() + b()) as i32; }\n'},
     [], '  wrote ./a.vesk\n', "error: cannot write './none/b.vesk'\n" + ABORT, 3, None),
    # The first line's columns count after a byte-order mark: the blocks, the profile line and
    # the import point are found where the reader saw them, and the mark stays first.
    ('a byte-order mark before a profile line',
     {'f.vesk': '\ufeff@profile(t1);\nrefactor("k.vesk") {\n    fn k() -> i64 { return 9; }\n}\n'
                'fn main() -> i32 { return k() as i32; }\n'},
     [], '  wrote ./k.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': '\ufeff@profile(t1);\nimport { k } from "k.vesk";\nfn main() -> i32 { return k() as i32; }\n',
      'k.vesk': '@profile(t1);\n\npub {\n\n    fn k() -> i64 { return 9; }\n}\n'}),
    ('a byte-order mark and a block on the first line',
     {'f.vesk': '\ufeffrefactor("k.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\nfn main() -> i32 { return k() as i32; }\n'},
     [], '  wrote ./k.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': '\ufeffimport { k } from "k.vesk";\nfn main() -> i32 { return k() as i32; }\n',
      'k.vesk': 'pub fn k() -> i64 { return 9; }\n'}),
    ('a NUL byte in a comment, and the text after it, are kept',
     {'f.vesk': 'refactor("k.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\n'
                'fn main() -> i32 { return k() as i32; }\n// a \0 byte\nfn tail() { }\n'},
     [], '  wrote ./k.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': 'import { k } from "k.vesk";\nfn main() -> i32 { return k() as i32; }\n// a \0 byte\nfn tail() { }\n',
      'k.vesk': 'pub fn k() -> i64 { return 9; }\n'}),
    ('an import of as many names as one import statement may list',
     {'f.vesk': many_names(256)}, [],
     '  wrote ./a.vesk\n  wrote ./b.vesk\n  rewrote f.vesk (2 refactor blocks materialized)\n', '', 0,
     {'f.vesk': 'import { total } from "b.vesk";\nfn main() -> i32 { return (total() % 100) as i32; }\n',
      'a.vesk': ''.join('pub fn n%d() -> i64 { return %d; }\n' % (i, i) for i in range(256)),
      # A selective import lists at most 64 names: one statement for each 64.
      'b.vesk': ''.join('import { ' + ', '.join('n%d' % i for i in range(k, k + 64)) + ' } from "a.vesk";\n'
                        for k in range(0, 256, 64)) + '\n'
                'pub fn total() -> i64 {\n    return ' + ' + '.join('n%d()' % i for i in range(256)) + ';\n}\n'}),
    ('an import of one name more', {'f.vesk': many_names(257)}, [], '',
     "error: refactor: too many names to import from 'a.vesk'\n", 1, None),
    ("the source's import of one name more",
     {'f.vesk': 'refactor("a.vesk") {\n' + ''.join('    pub fn n%d() -> i64 { return %d; }\n' % (i, i) for i in range(257)) +
                '}\nfn main() -> i32 { return (' + ' + '.join('n%d()' % i for i in range(257)) + ') as i32; }\n'},
     [], '', "error: refactor: too many names to import from 'a.vesk'\n", 1, None),
    ("'sub/../in.vesk' stays inside",
     {'f.vesk': 'refactor("sub/../in.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\nfn main() -> i32 { return k() as i32; }\n',
      'sub/keep': ''},
     [], '  wrote ./sub/../in.vesk\n  rewrote f.vesk (1 refactor block materialized)\n', '', 0,
     {'f.vesk': 'import { k } from "sub/../in.vesk";\nfn main() -> i32 { return k() as i32; }\n',
      'in.vesk': 'pub fn k() -> i64 { return 9; }\n', 'sub/keep': ''}),
]

# Targets refused before anything is written, with or without --dry-run: (path as written in the
# block, files or links to make first, the message).
OUTSIDE = "error: refactor target '%s' is outside the directory of 'f.vesk'\n"
ESCAPES = [
    ('../out.vesk', {}, OUTSIDE % './../out.vesk'),
    ('sub/../../out.vesk', {'sub/keep': ''}, OUTSIDE % './sub/../../out.vesk'),
    ('/tmp/vesk-refactor-abs.vesk', {}, OUTSIDE % './/tmp/vesk-refactor-abs.vesk'),
    ('link.vesk', {'link.vesk': ('link', '../outside.vesk'), '../outside.vesk': ''}, OUTSIDE % './link.vesk'),
    ('gone.vesk', {'gone.vesk': ('link', '../nothing.vesk')}, OUTSIDE % './gone.vesk'),
    ('away/x.vesk', {'away': ('link', '..')}, OUTSIDE % './away/x.vesk'),
    ('f.vesk', {}, "error: refactor target './f.vesk' is the source file itself\n"),
    ('./sub/../f.vesk', {'sub/keep': ''}, "error: refactor target './sub/../f.vesk' is the source file itself\n"),
    ('x' * 1100 + '.vesk', {}, "error: refactor target '%s' is too long\n" % ('x' * 1100 + '.vesk')),
]

failures = []


def fail(name, text):
    failures.append('%s: %s' % (name, text))


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(text, tuple):
            os.symlink(text[1], full)
        else:
            with open(full, 'w', newline='', encoding='utf-8') as f:
                f.write(text)


def read_tree(root):
    """Every file and link under root; directories show through their files."""
    tree = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(base, name)
            rel = os.path.relpath(full, root)
            if os.path.islink(full):
                tree[rel] = ('link', os.readlink(full))
            elif os.path.isfile(full):
                with open(full, newline='', encoding='utf-8') as f:
                    tree[rel] = f.read()
    return tree


def vesk(args, cwd):
    return subprocess.run([VESK] + args, cwd=cwd, capture_output=True, text=True, timeout=60)


def run_case(name, files, args, out, err, rc, after):
    with tempfile.TemporaryDirectory() as top:
        work = os.path.join(top, 'w')
        os.mkdir(work)
        make_tree(work, dict(files, **{'out.vesk': OUT}))
        before = read_tree(work)
        has_main = 'fn main' in files['f.vesk'] and rc == 0 and after is not None
        first = vesk(['run', 'f.vesk'], work) if has_main else None
        got = vesk(['refactor', 'f.vesk'] + args, work)
        if (got.stdout, got.stderr, got.returncode) != (out, err, rc):
            fail(name, 'got %r %r %d' % (got.stdout, got.stderr, got.returncode))
        want = before if after is None else dict(after, **{'out.vesk': OUT})
        now = read_tree(work)
        if now != want:
            fail(name, 'tree %r, expected %r' % (now, want))
        if first is not None:
            check = vesk(['check', 'f.vesk'], work)
            if check.returncode != 0:
                fail(name, 'the rewritten program does not check: ' + check.stderr)
            again = vesk(['run', 'f.vesk'], work)
            if (again.stdout, again.returncode) != (first.stdout, first.returncode):
                fail(name, 'the rewritten program printed %r (%d), not %r (%d)' %
                     (again.stdout, again.returncode, first.stdout, first.returncode))


def run_escapes():
    for path, extra, message in ESCAPES:
        for args in ([], ['--dry-run']):
            with tempfile.TemporaryDirectory() as top:
                work = os.path.join(top, 'w')
                os.mkdir(work)
                source = 'refactor("%s") {\n    pub fn k() -> i64 { return 1; }\n}\nfn main() -> i32 { return k() as i32; }\n' % path
                make_tree(work, dict(extra, **{'f.vesk': source}))
                outside = set(os.listdir(top))
                before = read_tree(work)
                got = vesk(['refactor', 'f.vesk'] + args, work)
                name = 'target %r %s' % (path[:40], ' '.join(args))
                if (got.stdout, got.stderr, got.returncode) != ('', message + ABORT, 3):
                    fail(name, 'got %r %r %d' % (got.stdout, got.stderr, got.returncode))
                if read_tree(work) != before or set(os.listdir(top)) != outside:
                    fail(name, 'a file was written')
    if os.path.exists('/tmp/vesk-refactor-abs.vesk'):
        fail('absolute target', 'it was written')
    # Two groups that name one file with different texts.
    for args in (['--force'], ['--dry-run']):
        with tempfile.TemporaryDirectory() as work:
            source = ('refactor("a.vesk") {\n    pub fn a() -> i64 { return 1; }\n}\n'
                      'refactor("./a.vesk") {\n    pub fn b() -> i64 { return 2; }\n}\n'
                      'fn main() -> i32 { return (a() + b()) as i32; }\n')
            make_tree(work, {'f.vesk': source})
            got = vesk(['refactor', 'f.vesk'] + args, work)
            want = "error: refactor targets './a.vesk' and './a.vesk' are the same file\n" + ABORT
            if (got.stdout, got.stderr, got.returncode) != ('', want, 3) or sorted(os.listdir(work)) != ['f.vesk'] \
                    or read_tree(work) != {'f.vesk': source}:
                fail('two groups, one file ' + args[0], 'got %r %r %d %r' % (got.stdout, got.stderr, got.returncode,
                                                                            os.listdir(work)))


def run_whole_writes():
    """Under strace, neither the source nor a target is opened for writing: each is made as a
    temporary file and put in place by a rename."""
    if not shutil.which('strace'):
        print('refactor_cmd: strace is missing; skipped the system-call check')
        return
    with tempfile.TemporaryDirectory() as work:
        make_tree(work, {'f.vesk': 'refactor("k.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\n'
                                   'fn main() -> i32 { return k() as i32; }\n'})
        log = os.path.join(work, 'trace')
        # The leak checker cannot run under a tracer.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
        got = subprocess.run(['strace', '-f', '-o', log, '-e', 'trace=openat,open,creat,rename,renameat,renameat2,link',
                              VESK, 'refactor', 'f.vesk'], cwd=work, capture_output=True, text=True, timeout=60, env=env)
        if got.returncode != 0:
            fail('strace', got.stderr)
            return
        lines = open(log).read().splitlines()
        for line in lines:
            if 'openat(' in line and ('O_WRONLY' in line or 'O_RDWR' in line or 'O_TRUNC' in line):
                if '"f.vesk"' in line or 'k.vesk"' in line:
                    fail('strace', 'opened for writing: ' + line)
        placed = [l for l in lines if 'rename' in l and ('f.vesk"' in l or 'k.vesk"' in l)]
        if len(placed) != 2:
            fail('strace', 'expected two renames into place, saw %r' % placed)


def run_read_only():
    """A source its owner may not write, and a directory where no target can be made. Root may
    write both, so as root the command runs as nobody."""
    prefix = []
    if os.geteuid() == 0:
        if not shutil.which('setpriv'):
            print('refactor_cmd: running as root without setpriv; skipped the read-only cases')
            return
        prefix = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']
    source = 'refactor("k.vesk") {\n    pub fn k() -> i64 { return 9; }\n}\nfn main() -> i32 { return k() as i32; }\n'

    def as_user(work):
        os.chmod(work, 0o777)
        for base, dirs, files in os.walk(work):
            for n in files:
                os.chmod(os.path.join(base, n), os.stat(os.path.join(base, n)).st_mode | 0o044)
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
        return subprocess.run(prefix + [VESK, 'refactor', 'f.vesk'], cwd=work, capture_output=True, text=True,
                              timeout=60, env=env)

    top = tempfile.mkdtemp()
    os.chmod(top, 0o755)
    try:
        work = os.path.join(top, 'a')
        os.mkdir(work)
        make_tree(work, {'f.vesk': source})
        os.chmod(os.path.join(work, 'f.vesk'), 0o444)
        got = as_user(work)
        if (got.stderr, got.returncode) != ("error: cannot rewrite 'f.vesk'\n", 1):
            fail('read-only source', 'got %r %d' % (got.stderr, got.returncode))
        if sorted(os.listdir(work)) != ['f.vesk'] or open(os.path.join(work, 'f.vesk')).read() != source:
            fail('read-only source', 'files changed: %r' % os.listdir(work))
        work = os.path.join(top, 'b')
        os.mkdir(work)
        make_tree(work, {'f.vesk': source.replace('"k.vesk"', '"ro/k.vesk"'), 'ro/keep': ''})
        os.chmod(os.path.join(work, 'ro'), 0o555)
        got = as_user(work)
        os.chmod(os.path.join(work, 'ro'), 0o755)
        if (got.stderr, got.returncode) != ("error: cannot write './ro/k.vesk'\n" + ABORT, 3):
            fail('read-only directory', 'got %r %d' % (got.stderr, got.returncode))
        if sorted(os.listdir(os.path.join(work, 'ro'))) != ['keep']:
            fail('read-only directory', 'files changed')
    finally:
        shutil.rmtree(top, ignore_errors=True)


for case in CASES:
    run_case(*case)
run_escapes()
run_whole_writes()
run_read_only()
for f in failures:
    print(f)
print('refactor_cmd: %d cases, %d failures' % (len(CASES) + 2 * len(ESCAPES) + 4, len(failures)))
sys.exit(1 if failures else 0)
