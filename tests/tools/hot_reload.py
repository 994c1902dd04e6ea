#!/usr/bin/env python3
"""vesk run --hot where a fixture cannot reach:
  - the changes a running program cannot take, one edit of a base program per row, each
    refused with its line while the old code runs on (and the edits it does take, applied);
    a second base with a thread for a thread's own functions;
  - --hot-test-copy that cannot copy;
  - the watcher: a copy of a program in a temporary directory, edited while it runs; an
    imported module's edit reloads, one in a -I directory does not, a syntax error is said once
    and its fix reloads, and two saves within one second (same size) both reload;
  - a hundred reloads of a program with live component instances (every tenth also a var
    retyped, a refusal and a failed compile), its vars checked after each, with no sanitizer
    report, and again on the counting runner, whose live count must end at 0;
  - for each fixture of e2e/hot: a step after the reload prints what a plain run of the next
    version prints for it; the checked loop (--fuel) prints what the fixture says, as the plain
    loop does; the counting runner adds no leak to what the program has without --hot; and
    without --hot the program prints alike in the VM and natively (its polls -1).
The watched programs poll only when told to, by a line on standard input: "wait" polls until
a poll answers 1, "once" polls once and prints the answer. So no step waits on a clock.
    hot_reload.py <vesk> <vesk_run_counted> <e2e/hot directory> [--no-native] [reloads | fixtures]
(the last names the half to run; both without it)"""
import os
import select
import shutil
import subprocess
import sys
import tempfile

VESK, COUNTED, FIXTURES = (os.path.abspath(a) for a in sys.argv[1:4])
NATIVE = "--no-native" not in sys.argv[4:]
PARTS = [a for a in sys.argv[4:] if a in ("reloads", "fixtures")] or ["reloads", "fixtures"]
HOT_MODULE = open(os.path.join(FIXTURES, "hot.vesk")).read()
LINE_WAIT = 120  # seconds a line may take before the run is judged hung

failures = []


def fail(what):
    failures.append(what)


def run(args, cwd, stdin=None):
    r = subprocess.run(args, cwd=cwd, input=stdin, capture_output=True, text=True)
    return r.stdout, r.stderr, r.returncode


def sanitizer_report(text):
    return "ERROR: AddressSanitizer" in text or "ERROR: LeakSanitizer" in text or "runtime error:" in text


# ---------------------------------------------------------------------------------------------
# The refusal table. Each row edits the base program; the reload comes at its second poll, from
# the base file itself, after --hot-test-copy put the edited copy in its place.

EXT = '''@link("veskrt100");
extern fn __veskrt_pid() -> i64;
pub fn alive() -> bool { return __veskrt_pid() > 0; }
'''

BASE = '''import io from "io";
import hot from "hot";
import ext from "ext";

struct Point { x: i64, y: i64 }
struct Spare { a: i64 }

var total: i64 = 0;
var start: i64 = spare() * 2;

co fn ticks(n: i64) {
    var i: i64 = 0;
    while (i < n) { total += 1; yield; i += 1; }
}

component Leaf {
    prop id: i64;
    view { }
}
component Tally {
    prop step: i64 = 1;
    var count: i64 = 0;
    fn bump() { count += step; }
    fn get() -> i64 { return count; }
    view {
        Leaf { id: count; }
    }
}
component Extra {
    fn nothing() { }
}

fn scale(p: Point, k: i64) -> i64 { return (p.x + p.y) * k; }
fn width(n: i32) -> i64 { return n as i64 * 2; }
fn spare() -> i64 { return 5; }
fn unused() -> i64 { return 0; }

fn main() -> i32 {
    let t = Tally { step: 2 };
    var f = ticks.start(10);
    var i = 1;
    while (i <= 3) {
        t.bump();
        f.resume();
        io.println("step {i}: {scale(Point { x: 1, y: i }, 3)} {width(4)} {spare()} {ext.alive()} {t.get()} {total} {start}");
        io.println("poll {hot.poll()}");
        i += 1;
    }
    return 0;
}
'''

RESTART = ": restart to apply"
# (what, file, [(old, new)...], extra options, the line; a line starting "hot: reloaded" is a
# reload that must be applied)
ROWS = [
    ("a component added", "base.vesk", [("component Extra {", "component Added { view { } }\ncomponent Extra {")], [],
     "hot: component Added was added" + RESTART),
    ("a component removed", "base.vesk", [("component Extra {\n    fn nothing() { }\n}\n", "")], [],
     "hot: component Extra was removed" + RESTART),
    ("a component renamed", "base.vesk", [("component Extra {", "component Extras {")], [],
     "hot: component Extras was added" + RESTART),
    ("a prop added", "base.vesk", [("    prop step: i64 = 1;\n", "    prop step: i64 = 1;\n    prop limit: i64 = 9;\n")], [],
     "hot: Tally's props, events, slots or dispatch signatures changed" + RESTART),
    ("an event added", "base.vesk", [("    prop step: i64 = 1;\n", "    prop step: i64 = 1;\n    event done(n: i64);\n")], [],
     "hot: Tally's props, events, slots or dispatch signatures changed" + RESTART),
    ("a view that changed shape", "base.vesk",
     [("        Leaf { id: count; }\n", "        Leaf { id: count; }\n        Leaf { id: 1; }\n")], [],
     "hot: Tally's view changed shape" + RESTART +
     " (a reload keeps a view's components and nesting as they are, for now)"),
    ("vars that outgrow the instances", "base.vesk",
     [("    var count: i64 = 0;\n", '    var count: i64 = 0;\n    var name: string = "";\n')], ["--hot-slack", "8"],
     "hot: Tally's vars need 32 bytes, its instances have 16" + RESTART),
    ("the same var within the default slack", "base.vesk",
     [("    var count: i64 = 0;\n", '    var count: i64 = 0;\n    var name: string = "";\n')], [],
     "hot: reloaded Tally"),
    ("a global added", "base.vesk", [("var total: i64 = 0;", "var total: i64 = 0;\nvar more: i64 = 0;")], [],
     "hot: global more was added" + RESTART),
    ("a global retyped", "base.vesk", [("var total: i64 = 0;", "var total: i32 = 0;")], [],
     "hot: global total changed" + RESTART),
    ("a global's constant initial value", "base.vesk", [("var total: i64 = 0;", "var total: i64 = 3;")], [],
     "hot: global total changed" + RESTART + " (its initial value: the globals keep the values they have)"),
    ("a global's computed initial value", "base.vesk", [("var start: i64 = spare() * 2;", "var start: i64 = spare() * 3;")], [],
     "hot: fn __vesk_init changed" + RESTART + " (a global's initial value: the globals keep the values they have)"),
    ("a var that the view's bindings table grows for", "base.vesk",
     [("    var count: i64 = 0;\n    fn bump() { count += step; }",
       "    var count: i64 = 0;\n    var bumps: i64 = 0;\n    fn bump() { count += step; bumps += 1; }")], [],
     "hot: reloaded Tally"),
    ("an extern fn", "ext.vesk", [("extern fn __veskrt_pid() -> i64;", "extern fn __veskrt_pid() -> i32;")], [],
     "hot: fn ext.__veskrt_pid changed" + RESTART + " (an extern fn)"),
    ("a parameter i32 to i64", "base.vesk",
     [("fn width(n: i32) -> i64 { return n as i64 * 2; }", "fn width(n: i64) -> i64 { return n * 2; }")], [],
     "hot: fn width changed its signature" + RESTART + " (its callers were compiled against the old one)"),
    ("a result i64 to i32", "base.vesk", [("fn spare() -> i64 { return 5; }", "fn spare() -> i32 { return 5; }")], [],
     "hot: fn spare changed its signature" + RESTART + " (its callers were compiled against the old one)"),
    ("a function removed", "base.vesk", [("fn unused() -> i64 { return 0; }\n", "")], [],
     "hot: fn unused was removed" + RESTART),
    ("a function added", "base.vesk",
     [("fn unused() -> i64 { return 0; }", "fn unused() -> i64 { return 0; }\nfn more(a: i64) -> i64 { return a; }")], [],
     "hot: reloaded fn more"),
    ("a plain coroutine's body", "base.vesk", [("total += 1; yield;", "total += 2; yield;")], [],
     "hot: fn ticks.__body changed" + RESTART + " (a plain coroutine: a suspended frame would resume in other code)"),
    ("a struct that gained a field, with code outside components changed", "base.vesk",
     [("struct Point { x: i64, y: i64 }", "struct Point { x: i64, y: i64, z: i64 = 0 }")], [],
     "hot: struct Point changed" + RESTART + " (code outside components is compiled against it)"),
    ("a body change without a layout change", "base.vesk",
     [("return (p.x + p.y) * k; }", "return (p.x + p.y) * k + 1; }")], [], "hot: reloaded fn scale"),
    ("a struct added, and a body change", "base.vesk",
     [("struct Spare { a: i64 }\n", "struct Spare { a: i64 }\nstruct Added { b: i64 }\n"),
      ("return (p.x + p.y) * k; }", "return (p.x + p.y) * k + 1; }")], [], "hot: reloaded fn scale"),
    ("a struct removed, and a body change", "base.vesk",
     [("struct Spare { a: i64 }\n", ""), ("return (p.x + p.y) * k; }", "return (p.x + p.y) * k + 1; }")], [],
     "hot: reloaded fn scale"),
]

# A thread's own functions were compiled into its runner and its async call: they are not
# reloaded, while what they call is.
THREADED = '''import io from "io";
import hot from "hot";
import threads from "threads";

fn helper(i: i64) -> i64 { return i * 2; }

thread Work {
    fn step(i: i64) -> i64 { return helper(i); }
}
var sum: i64 = 0;
fn on_step(v: i64) { sum += v; }

fn main() -> i32 {
    var i = 1;
    while (i <= 3) {
        Work.step(i) { on_done: on_step };
        threads.wait_all();
        io.println("step {i}: {sum}");
        io.println("poll {hot.poll()}");
        i += 1;
    }
    threads.shutdown();
    return 0;
}
'''
THREAD_ROWS = [
    ("a thread's own function changed", "base.vesk", [("return helper(i); }", "return helper(i) + 1; }")], [],
     "hot: thread fn Work.step changed" + RESTART + " (a thread's own functions are not reloaded; what they call is)"),
    ("a thread function added", "base.vesk",
     [("    fn step(i: i64) -> i64 { return helper(i); }\n",
       "    fn step(i: i64) -> i64 { return helper(i); }\n    fn more(i: i64) -> i64 { return i; }\n")], [],
     "hot: thread fn Work.more was added" + RESTART + " (a thread's own functions are not reloaded)"),
    ("a function a thread calls", "base.vesk", [("return i * 2; }", "return i * 3; }")], [], "hot: reloaded fn helper"),
]


def edited(text, edits, what):
    for old, new in edits:
        if old not in text:
            fail(f"{what}: the base has no {old!r}")
        text = text.replace(old, new, 1)
    return text


def reload_run(d, copy, extra=()):
    args = [VESK, "run", "--hot", *extra, "--hot-test-reload", "base.vesk", "--hot-test-copy", copy,
            "--hot-test-after", "2", "base.vesk"]
    return run(args, d)


def write(d, files):
    for name, text in files.items():
        open(os.path.join(d, name), "w").write(text)


def refusals(base, rows):
    with tempfile.TemporaryDirectory() as d:
        files = {"base.vesk": base, "ext.vesk": EXT, "hot.vesk": HOT_MODULE}
        # The old code running on: the base reloading an identical copy of itself.
        write(d, {**files, "same.vesk": base})
        old_out, err, rc = reload_run(d, "same.vesk=base.vesk")
        if err or rc or old_out.count("poll 0") != 3:
            fail(f"the base with an identical rebuild: status {rc}, {err!r}, {old_out!r}")
        for what, file, edits, extra, line in rows:
            write(d, {**files, "next.vesk": edited(files[file], edits, what)})
            out, err, rc = reload_run(d, "next.vesk=" + file, extra)
            if line.startswith("hot: reloaded"):
                if err != line + "\n" or rc != 0 or out.splitlines()[3:4] != ["poll 1"]:
                    fail(f"{what}: status {rc}, stderr {err!r}, stdout {out!r}; want {line!r} and poll 1")
            elif err != line + "\n" or rc != 0 or out != old_out:
                fail(f"{what}: status {rc}, stderr {err!r}, stdout {out!r}; want {line!r} and the old code")


# A global removed: the running program has one the next version lacks.
def removed_global():
    with tempfile.TemporaryDirectory() as d:
        with_gone = BASE.replace("fn unused()", "var gone: i64 = 0;\nfn unused()")
        write(d, {"base.vesk": with_gone, "ext.vesk": EXT, "hot.vesk": HOT_MODULE, "next.vesk": BASE})
        out, err, rc = reload_run(d, "next.vesk=base.vesk")
        if err != "hot: global gone was removed" + RESTART + "\n" or rc or "poll 1" in out:
            fail(f"a global removed: status {rc}, {err!r}, {out!r}")


def test_copies():
    with tempfile.TemporaryDirectory() as d:
        write(d, {"base.vesk": BASE, "ext.vesk": EXT, "hot.vesk": HOT_MODULE})
        for value in ["no-equals-sign", "=base.vesk", "base.vesk=", "missing.vesk=base.vesk"]:
            out, err, rc = reload_run(d, value)
            want = f"hot: --hot-test-copy {value} failed\n"
            if err != want or rc or out.count("poll 0") != 3:
                fail(f"--hot-test-copy {value}: status {rc}, {err!r}, {out!r}")
        if open(os.path.join(d, "base.vesk")).read() != BASE:
            fail("a failed --hot-test-copy changed the file")


# ---------------------------------------------------------------------------------------------
# Watched runs.

class Watched:
    """A vesk run --hot of a program that polls on request; both streams in one pipe."""

    def __init__(self, args, cwd):
        self.p = subprocess.Popen(args, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, bufsize=0)
        self.buf = b""
        self.seen = []

    def line(self):
        while b"\n" not in self.buf:
            ready, _, _ = select.select([self.p.stdout], [], [], LINE_WAIT)
            chunk = os.read(self.p.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                raise RuntimeError("the program stopped or hung; it printed:\n" + "\n".join(self.seen[-20:]) +
                                   "\n" + self.buf.decode(errors="replace"))
            self.buf += chunk
        text, self.buf = self.buf.split(b"\n", 1)
        self.seen.append(text.decode(errors="replace"))
        return self.seen[-1]

    def until(self, last):
        """The lines up to one that starts with last (included)."""
        got = []
        while True:
            got.append(self.line())
            if got[-1].startswith(last):
                return got

    def send(self, word):
        self.p.stdin.write(word.encode() + b"\n")
        self.p.stdin.flush()

    def finish(self):
        """What the program printed after its last step, and its status, once its input ended."""
        self.p.stdin.close()
        rest = self.buf
        while True:
            ready, _, _ = select.select([self.p.stdout], [], [], LINE_WAIT)
            if not ready:
                raise RuntimeError("the program did not end with its input")
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                break
            rest += chunk
        self.seen += rest.decode(errors="replace").splitlines()
        return rest.decode(errors="replace"), self.p.wait()

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()


class Files:
    """Saves whole files, each with a modification time past the one before (or a set step)."""

    def __init__(self, root):
        self.root = root
        self.mtime = {}

    def save(self, rel, text, step_ns=1_000_000_000):
        path = os.path.join(self.root, rel)
        last = self.mtime.get(rel)
        if last is None:
            last = os.stat(path).st_mtime_ns // 1_000_000_000 * 1_000_000_000 + 100 if os.path.exists(path) else 0
        tmp = path + ".saving"
        with open(tmp, "w") as f:
            f.write(text)
        t = last + step_ns
        os.utime(tmp, ns=(t, t))
        os.replace(tmp, path)
        self.mtime[rel] = t


WATCHED_MAIN = '''import io from "io";
import hot from "hot";
import words from "words";
import shelf from "shelf";

fn label() -> string { return "one"; }

fn show() { io.println("ready {label()} {words.word()} {shelf.item()}"); }

fn main() -> i32 {
    show();
    while (true) {
        let got = io.read_line() or { return 1; };
        if (got == null) { break; }
        if (got! == "wait") {
            while (hot.poll() != 1) { }
        } else {
            io.println("poll {hot.poll()}");
        }
        show();
    }
    return 0;
}
'''


def watcher():
    with tempfile.TemporaryDirectory() as d:
        os.makedirs(os.path.join(d, "app"))
        os.makedirs(os.path.join(d, "lib"))
        files = Files(d)
        for rel, text in {"app/main.vesk": WATCHED_MAIN, "app/hot.vesk": HOT_MODULE,
                          "app/words.vesk": 'pub fn word() -> string { return "a"; }\n',
                          "lib/shelf.vesk": 'pub fn item() -> string { return "x"; }\n'}.items():
            open(os.path.join(d, rel), "w").write(text)
        w = Watched([VESK, "run", "--hot", "-I", "lib", "app/main.vesk"], d)
        try:
            def step(what, word, want):
                w.send(word)
                got = w.until("ready")
                if got != want:
                    fail(f"watcher, {what}: got {got!r}, want {want!r}")

            if w.line() != "ready one a x":
                fail(f"watcher: the program began with {w.seen!r}")
            step("nothing changed", "once", ["poll 0", "ready one a x"])
            files.save("app/words.vesk", 'pub fn word() -> string { return "b"; }\n')
            step("an imported module's edit", "wait", ["hot: reloaded fn words.word", "ready one b x"])
            files.save("lib/shelf.vesk", 'pub fn item() -> string { return "y"; }\n')
            step("an edit in a -I directory", "once", ["poll 0", "ready one b x"])
            files.save("app/main.vesk", WATCHED_MAIN.replace('return "one"; }', 'return "one" }'))
            w.send("once")
            got = w.until("ready")
            if (len(got) < 4 or "error" not in got[0] or
                    got[-3:] != ["hot: the program doesn't compile: the old code keeps running", "poll 0", "ready one b x"]):
                fail(f"watcher, a syntax error: got {got!r}")
            step("the syntax error again, unchanged", "once", ["poll 0", "ready one b x"])
            files.save("app/main.vesk", WATCHED_MAIN.replace('return "one"; }', 'return "two"; }'))
            # The rebuild reads the -I module as it now is.
            step("the fix", "wait", ["hot: reloaded fn shelf.item fn label", "ready two b y"])
            # Same size, a microsecond later: the nanoseconds tell.
            files.save("app/words.vesk", 'pub fn word() -> string { return "c"; }\n', step_ns=1000)
            step("a second save within the second", "wait", ["hot: reloaded fn words.word", "ready two c y"])
            rest, rc = w.finish()
            if rest or rc:
                fail(f"watcher: ended with status {rc} after {rest!r}")
        except RuntimeError as e:
            fail(f"watcher: {e}")
        w.stop()


MEMORY = '''import io from "io";
import hot from "hot";

component Leaf {
    prop id: i64;
    view { }
}
component Tally {
    prop step: i64 = 1;
    var count: i64 = 0;
    var name: NAME_TYPE = NAME_VALUE;
    fn bump() { count += step; }
    fn show() -> string { return "{name} {count}"; }
    view {
        Leaf { id: count; }
    }
}
EXTRA
fn body() -> i64 { return BODY; }

fn main() -> i32 {
    let a = Tally { step: 1 };
    let b = Tally { step: 2 };
    io.println("ready {body()} {a.show()} {b.show()}");
    while (true) {
        let got = io.read_line() or { return 1; };
        if (got == null) { break; }
        if (got! == "wait") {
            while (hot.poll() != 1) { }
        } else {
            io.println("poll {hot.poll()}");
        }
        a.bump();
        b.bump();
        io.println("ready {body()} {a.show()} {b.show()}");
    }
    return 0;
}
'''
NAMES = [("string", '"t"', "t"), ("i64", "7", "7")]
RETYPED = "hot: Tally.name was retyped: its value was dropped"


def memory(runner, label):
    def program(body, kind, extra=""):
        t, v, _ = NAMES[kind]
        return MEMORY.replace("NAME_TYPE", t).replace("NAME_VALUE", v).replace("EXTRA", extra).replace("BODY", str(body))

    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "hot.vesk"), "w").write(HOT_MODULE)
        open(os.path.join(d, "main.vesk"), "w").write(program(0, 0))
        files = Files(d)
        w = Watched([runner, "--hot", "main.vesk"] if runner == COUNTED else [runner, "run", "--hot", "main.vesk"], d)
        kind, shown, count, body = 0, "t", 0, 0
        try:
            def expect(what, got, want):
                if got != want:
                    raise RuntimeError(f"{what}: got {got!r}, want {want!r}")

            expect("start", w.line(), "ready 0 t 0 t 0")
            for k in range(1, 101):
                extra = []
                if k % 10 == 0:
                    kind = 1 - kind
                    shown = NAMES[kind][2]
                    extra = [RETYPED]
                files.save("main.vesk", program(k, kind))
                w.send("wait")
                count += 1
                body = k
                expect(f"reload {k}", w.until("ready"),
                       extra + ["hot: reloaded Tally fn body" if extra else "hot: reloaded fn body",
                                f"ready {body} {shown} {count} {shown} {2 * count}"])
                if k % 10:
                    continue
                files.save("main.vesk", program(k, kind, "var added: i64 = 0;"))
                w.send("once")
                count += 1
                expect(f"refusal {k}", w.until("ready"),
                       ["hot: global added was added" + RESTART, "poll 0", f"ready {body} {shown} {count} {shown} {2 * count}"])
                files.save("main.vesk", program(k, kind, "fn broken( {"))
                w.send("once")
                count += 1
                got = w.until("ready")
                expect(f"failed compile {k}", got[-3:],
                       ["hot: the program doesn't compile: the old code keeps running", "poll 0",
                        f"ready {body} {shown} {count} {shown} {2 * count}"])
            rest, rc = w.finish()
            if rest or rc:
                fail(f"{label}: ended with status {rc} after {rest!r}")
        except RuntimeError as e:
            fail(f"{label}: {e}")
        w.stop()
        if any(sanitizer_report(line) for line in w.seen):
            fail(f"{label}: a sanitizer report:\n" + "\n".join(w.seen[-40:]))


# ---------------------------------------------------------------------------------------------
# The fixtures of e2e/hot, read another way.

def fixtures():
    plain_runs = {}

    def plain_run(f, d):
        if f not in plain_runs:
            plain_runs[f] = run([VESK, "run", f], d)
        return plain_runs[f]

    names = sorted(f[:-4] for f in os.listdir(FIXTURES) if f.endswith(".cmd"))
    for name in names:
        prog, nxt = name + ".vesk", name + "_next.vesk"
        hot_args = ["--hot", "--hot-test-reload", nxt, "--hot-test-after", "2", prog]
        want_out = open(os.path.join(FIXTURES, name + ".out")).read()
        err_path = os.path.join(FIXTURES, name + ".err")
        want_err = open(err_path).read() if os.path.exists(err_path) else ""
        rc_path = os.path.join(FIXTURES, name + ".rc")
        want_rc = int(open(rc_path).read()) if os.path.exists(rc_path) else 0

        # The steps that hold no state, after the reload, as the next version prints them.
        lines = want_out.splitlines()
        if "poll 1" in lines:
            plain, _, _ = plain_run(nxt, FIXTURES)
            fresh = {l.split(":")[0]: l for l in plain.splitlines() if l.startswith("step ")}
            for l in lines[lines.index("poll 1") + 1:]:
                if l.startswith("step ") and fresh.get(l.split(":")[0]) != l:
                    fail(f"{name}: after the reload {l!r}, the next version alone prints {fresh.get(l.split(':')[0])!r}")

        # The checked loop, which pushes calls inline too, takes the reload as the plain one.
        out, err, rc = run([VESK, "run", "--fuel", "1000000000", *hot_args], FIXTURES)
        if (out, err, rc) != (want_out, want_err, want_rc):
            fail(f"{name} with --fuel: status {rc}, {out!r}, {err!r}")

        # The counting runner: the same output, and no block more than without --hot (a trap
        # ends the run where it is: what was live then stays so).
        out, err, rc = run([COUNTED, *hot_args], FIXTURES)
        counted = [l for l in err.splitlines() if l.startswith("vesk_run_counted:")]
        rest = "".join(l + "\n" for l in err.splitlines() if not l.startswith("vesk_run_counted:"))
        if out != want_out or rest != want_err:
            fail(f"{name} on the counting runner: status {rc}, {out!r}, {err!r}")
        elif want_rc != 101:
            _, plain_err, _ = run([COUNTED, prog], FIXTURES)
            plain = [l for l in plain_err.splitlines() if l.startswith("vesk_run_counted:")]
            if counted != plain or (not counted and rc != want_rc):
                fail(f"{name} on the counting runner: status {rc}, {counted!r}; without --hot {plain!r}")

        # Without --hot: the VM and a native build print alike.
        if not NATIVE:
            continue
        with tempfile.TemporaryDirectory() as d:
            for f in (prog, nxt, "hot.vesk"):
                shutil.copy(os.path.join(FIXTURES, f), d)
            for f in (prog, nxt):
                vm_out, vm_err, vm_rc = plain_run(f, FIXTURES)
                if vm_rc == 1 and "error:" in vm_err:
                    continue  # a next version that does not compile
                _, berr, brc = run([VESK, "build", f, "-o", "native.bin"], d)
                if brc:
                    if "not supported by this back end yet" not in berr:
                        fail(f"{f}: the native build failed: {berr!r}")
                    continue
                n_out, n_err, n_rc = run([os.path.join(d, "native.bin")], d)
                polls = [l for l in n_out.splitlines() if "poll" in l]
                if (n_out, n_rc) != (vm_out, vm_rc) or not polls or any(not l.endswith(" -1") for l in polls):
                    fail(f"{f}: natively status {n_rc} {n_out!r} {n_err!r}; in the VM status {vm_rc} {vm_out!r}")


def main():
    if "reloads" in PARTS:
        refusals(BASE, ROWS)
        refusals(THREADED, THREAD_ROWS)
        removed_global()
        test_copies()
        watcher()
        memory(VESK, "a hundred reloads")
        memory(COUNTED, "a hundred reloads on the counting runner")
    if "fixtures" in PARTS:
        fixtures()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
