#!/usr/bin/env python3
"""Long chains compile in time that grows with their length, and a chain too deep to lower is
refused with one error, never by the machine stack.

Each case writes a generated program (field chains through pointers, element and field chains,
method chains, `&&` chains and string sums, up to 50 000 links) into a fresh directory and runs
vesk on it. A chain lowering takes must run to its result; one past the lowering's depth must end
with exactly one report of it and status 1. The chains of the first kind took time doubling with
each link (or gave a false "unresolved field access" past 333 links); the deepest overflowed the
stack. The test's own timeout is the only clock.

    long_chains.py <vesk> [<emulator>...]
"""
import os
import subprocess
import sys
import tempfile

NODE = "struct N { p: *N, v: i64 }\nfn N.get(*self) -> *N { return self.p; }\n"
MAIN = "fn main() -> i32 { var n = N { p: null, v: 3 }; n.p = &n; return f(&n) as i32; }\n"
DEEP = "error: an expression nests too deeply to be lowered (more than 1000 levels)"


def chain(param, head, link, tail, n):
    return NODE + "fn f(%s: *N) -> i64 { return %s%s%s; }\n" % (param, head, link * n, tail) + MAIN


CASES = [
    # (name, command, source, status, one error line ending in this, or None for no output)
    ("fields", "run", chain("a", "a", ".p", ".v", 998), 3, None),
    ("elements", "run", chain("q", "q", "[0].p", "[0].v", 333), 3, None),
    ("elements_deepest", "run", chain("q", "q", "[0].p", "[0].v", 498), 3, None),
    ("methods", "run", chain("a", "a", ".get()", ".v", 498), 3, None),
    ("ands", "run", "fn f(x: bool) -> bool { return " + " && ".join(["x"] * 16000) + "; }\n"
     "fn main() -> i32 { if (f(true)) { return 3; } return 0; }\n", 3, None),
    ("string_sum", "run", "fn main() -> i32 { let s = " + " + ".join(['"a"'] * 40000) + "; return (s.len % 100) as i32 + 5; }\n",
     5, None),
    ("fields_too_deep", "check", chain("a", "a", ".p", ".v", 50000), 1, DEEP),
    ("elements_too_deep", "check", chain("q", "q", "[0].p", "[0].v", 50000), 1, DEEP),
    ("values_too_deep", "check", NODE + "fn f(a: N) -> i64 { return a" + ".p" * 50000 + ".v; }\n", 1, DEEP),
]


def main():
    vesk = sys.argv[1:]
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for name, command, source, status, error in CASES:
            path = os.path.join(work, name + ".vesk")
            with open(path, "w") as f:
                f.write(source)
            r = subprocess.run(vesk + [command, name + ".vesk"], cwd=work, capture_output=True)
            err = r.stderr.decode("utf-8", "replace")
            lines = [l for l in err.splitlines() if l]
            if error is None:
                ok = r.returncode == status and not lines
            else:
                # The line gives the place, the text and a cut excerpt of the 50 000 links.
                ok = r.returncode == status and len(lines) == 1 and (": " + error + " |") in lines[0]
            if not ok:
                failed += 1
                print("FAIL %s: status %d (expected %d), standard error:\n%s" % (name, r.returncode, status, err[:2000]))
            else:
                print("ok %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
