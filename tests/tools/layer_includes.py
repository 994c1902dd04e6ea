#!/usr/bin/env python3
"""The includes between the folders of compiler/core, listed, and a failure for every one that
points up the pipeline: a folder includes only its own headers and those of the folders below it.

Usage: layer_includes.py <compiler/core>   lists the includes and checks them
       layer_includes.py --self-test       checks that the check finds what it must
"""
import os
import re
import sys
import tempfile

# Lowest first; folders of one rank may include each other. The back ends and the writers take
# the linked program from below and are driven from compile; embed is the embedding interface
# over compile.
ORDER = [
    ("front", "format"),
    ("asm",),
    ("check",),
    ("tac",),
    ("lower",),
    ("vm",),
    ("comptime",),
    ("x64", "arm64"),
    ("writers",),
    ("compile",),
    ("embed",),
]
RANK = {folder: rank for rank, folders in enumerate(ORDER) for folder in folders}
SOURCE = (".h", ".cpp", ".c", ".S", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(core, path):
    """The folder of core a path lies in, or None when it lies outside core."""
    rel = os.path.relpath(os.path.normpath(path), core)
    if rel.startswith(".."):
        return None
    return rel.split(os.sep)[0]


# The public headers beside the compiler (the embedding interface's C header): they include
# nothing of the core, and every folder may include them.
PUBLIC = "include"


def target_of(core, source, name):
    """The file an include names: beside the including file first, then under core (the include
    directory of the core), then under its parent (where "cli/..." would be found), then in the
    public header directory of the repository."""
    public = os.path.join(os.path.dirname(os.path.dirname(os.path.normpath(core))), PUBLIC)
    for base in (os.path.dirname(source), core, os.path.dirname(core), public):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.exists(candidate):
            return candidate
    # A header that is not there yet still names its folder by its first part.
    return os.path.normpath(os.path.join(core, name))


def scan(core):
    """(includes, unknown folders): every include from one folder of core into another, as
    (from folder, to folder, file, line, text)."""
    core = os.path.normpath(core)
    includes, unknown = [], []
    for folder in sorted(os.listdir(core)):
        if not os.path.isdir(os.path.join(core, folder)):
            continue
        if folder not in RANK:
            unknown.append(folder)
        for root, _, files in os.walk(os.path.join(core, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                source = os.path.join(root, name)
                with open(source, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = target_of(core, source, m.group(1))
                        into = folder_of(core, target)
                        if into is None:
                            top = os.path.relpath(target, os.path.dirname(os.path.dirname(core))).split(os.sep)[0]
                            into = PUBLIC if top == PUBLIC else os.path.relpath(target, os.path.dirname(core)).split(os.sep)[0]
                        if into != folder:
                            includes.append((folder, into, os.path.relpath(source, core), number, m.group(1)))
    return includes, unknown


def upward(frm, into):
    """Whether an include from one folder into another breaks the order."""
    if into == PUBLIC:
        return False
    if into not in RANK:
        return True  # cli, or anything else outside the layers, is above them all
    return RANK[into] > RANK.get(frm, -1)


def check(core, out):
    includes, unknown = scan(core)
    pairs = {}
    for frm, into, *_ in includes:
        pairs[(frm, into)] = pairs.get((frm, into), 0) + 1
    out.write("includes between the folders of %s:\n" % core)
    for (frm, into), count in sorted(pairs.items(), key=lambda p: (RANK.get(p[0][0], 99), p[0][0], RANK.get(p[0][1], 99), p[0][1])):
        out.write("  %-9s -> %-9s %4d%s\n" % (frm, into, count, "   UP" if upward(frm, into) else ""))
    bad = [i for i in includes if upward(i[0], i[1])]
    for folder in unknown:
        out.write("error: compiler/core/%s has no place in the order of layer_includes.py: add it to ORDER\n" % folder)
    for frm, into, source, number, text in bad:
        out.write('error: %s:%d includes "%s": %s is above %s\n' % (source, number, text, into, frm))
    return not bad and not unknown


def self_test():
    """A small tree with one include of each kind: only the upward ones, the relative one
    among them, and the folder without a rank may be reported."""
    files = {
        "front/a.h": '#include "front/b.h"\n#include "b.h"\n',
        "front/b.h": "",
        "format/f.cpp": '#include "front/a.h"\n',
        "front/up.cpp": '#include "check/c.h"\n',
        "check/c.h": '#include "front/a.h"\n#include "format/f.h"\n',
        "check/rel.cpp": '  #  include "../lower/l.h"\n',
        "lower/l.h": '#include "tac/t.h"\n',
        "tac/t.h": '#include "cli/cli.h"\n',
        "compile/c.cpp": '#include "lower/l.h"\n#include "vm/v.h"\n',
        "newthing/n.h": "",
    }
    with tempfile.TemporaryDirectory() as top:
        core = os.path.join(top, "core")
        for name, text in files.items():
            path = os.path.join(core, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        os.makedirs(os.path.join(top, "cli"))
        open(os.path.join(top, "cli", "cli.h"), "w").close()

        class Sink:
            text = ""

            def write(self, s):
                Sink.text += s

        ok = check(core, Sink())
        errors = sorted(line for line in Sink.text.splitlines() if line.startswith("error:"))
        want = sorted([
            'error: check/rel.cpp:1 includes "../lower/l.h": lower is above check',
            "error: compiler/core/newthing has no place in the order of layer_includes.py: add it to ORDER",
            'error: front/up.cpp:1 includes "check/c.h": check is above front',
            'error: tac/t.h:1 includes "cli/cli.h": cli is above tac',
        ])
        if ok or errors != want:
            sys.stdout.write(Sink.text)
            sys.stdout.write("self-test: expected exactly\n  %s\n" % "\n  ".join(want))
            return False
    return True


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    return 0 if check(sys.argv[1], sys.stdout) else 1


if __name__ == "__main__":
    sys.exit(main())
