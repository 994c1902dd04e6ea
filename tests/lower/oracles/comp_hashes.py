#!/usr/bin/env python3
"""Component descriptor hashes: python recomputes the FNV-1a 64 hashes of the view shape and of
the member records from their byte sequences and compares them with the "comps" section of the
"tac-full 1" listing; two compiles of one source give the same hashes; and a table of
mutations says which of the interface, member and view hashes must change.
    comp_hashes.py <vesk_run_counted>"""
import os
import re
import subprocess
import sys
import tempfile

BASIS = 0xCBF29CE484222325
PRIME = 0x100000001B3
MASK = (1 << 64) - 1


def fnv(h, data):
    for b in data:
        h = ((h ^ b) * PRIME) & MASK
    return h


def h32(h, x):
    return fnv(h, (x & 0xFFFFFFFF).to_bytes(4, "little"))


def h64(h, x):
    return fnv(h, (x & MASK).to_bytes(8, "little"))


def hname(h, name):
    b = name.encode()
    return fnv(h32(h, len(b)), b)


# A view as nested tuples: ("inst", name, children, [(fill, children)]), ("if", then, else),
# ("for", body), ("slot", name).
def view_shape(h, nodes, depth=0):
    if depth >= 64:
        return h
    for n in nodes:
        kind = {"inst": 0, "if": 1, "for": 2, "slot": 3}[n[0]]
        x = h32(h, kind + 1)
        if n[0] == "inst":
            x = view_shape(hname(x, n[1]), n[2], depth + 1)
            for fill, children in n[3]:
                x = view_shape(hname(x, fill), children, depth + 1)
        elif n[0] == "if":
            x = view_shape(h32(view_shape(x, n[1], depth + 1), 57694), n[2], depth + 1)
        elif n[0] == "for":
            x = view_shape(x, n[1], depth + 1)
        else:
            x = hname(x, n[1])
        h = h32(x, 237)
    return h


BASE = """
component Label {
    prop text: string;
    view { }
}

component Card {
    prop title: string = "card";
    prop width: i32 = 10;
    var count: i64 = 0;
    var ratio: f64 = 0.5;
    state open: bool;
    event picked(n: i32);
    slot body;
    view {
        Label { text: title; }
        if (count > 0) { Label { text: "some"; } } else { }
        for (i in 0..count) { Label { text: "item"; } }
        body;
    }
}

fn main() -> i32 { return 0; }
"""

BASE_VIEW = [("inst", "Label", [], []), ("if", [("inst", "Label", [], [])], []), ("for", [("inst", "Label", [], [])]),
             ("slot", "body")]

# name: (edit of the base source, which hashes change: iface, vars, view)
MUTATIONS = [
    ("rename state", lambda s: s.replace("state open: bool;", "state shown: bool;"), (False, True, False)),
    ("add prop", lambda s: s.replace("prop width: i32 = 10;", "prop width: i32 = 10;\n    prop height: i32 = 5;"), (True, True, False)),
    ("add element", lambda s: s.replace("body;\n    }", "body;\n        Label { text: \"end\"; }\n    }"), (False, False, True)),
    ("change an attribute value only", lambda s: s.replace('text: "some"', 'text: "many"'), (False, False, False)),
    ("rename var", lambda s: s.replace("var ratio: f64", "var scale: f64"), (False, True, False)),
    ("retype var", lambda s: s.replace("var count: i64 = 0;", "var count: i32 = 0;"), (False, True, False)),
    ("add event", lambda s: s.replace("event picked(n: i32);", "event picked(n: i32);\n    event closed();"), (True, True, False)),
]


def descriptors(tool, source, work):
    path = os.path.join(work, "card.vesk")
    with open(path, "w") as f:
        f.write(source)
    out = subprocess.run([tool, "--full", path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("listing failed:\n" + out.stderr)
    comps = {}
    current = None
    for line in out.stdout.splitlines():
        m = re.match(r'comp \d+ "([^"]+)" size=(\d+) vars_offset=(\d+) iface_hash=(\d+) vars_hash=(\d+) view_hash=(\d+)', line)
        if m:
            current = comps[m.group(1)] = {"size": int(m.group(2)), "iface": int(m.group(4)), "vars": int(m.group(5)),
                                           "view": int(m.group(6)), "records": []}
            continue
        m = re.match(r'    var \d+ "([^"]+)" offset=(\d+) size=(\d+) type_hash=(\d+) managed=\d+ frame_hash=(\d+)', line)
        if m and current is not None:
            current["records"].append((m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5))))
    return comps


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        base = descriptors(tool, BASE, work)
        again = descriptors(tool, BASE, work)
        card = base["Card"]
        if base != again:
            failures.append("two compiles of one source gave different descriptors")
        if base["Label"]["vars"] != BASIS or base["Label"]["view"] != BASIS:
            failures.append("a component without records or view hashes to the offset basis")
        if card["view"] != view_shape(BASIS, BASE_VIEW):
            failures.append("view_hash %d, python %d" % (card["view"], view_shape(BASIS, BASE_VIEW)))
        h = BASIS
        for name, offset, size, type_hash, frame_hash in card["records"]:
            h = h64(h64(h32(h32(hname(h, name), offset), size), type_hash), frame_hash)
        if card["vars"] != h:
            failures.append("vars_hash %d, python %d" % (card["vars"], h))
        if [r[0] for r in card["records"]] != ["count", "ratio", "open"]:
            failures.append("records %s" % [r[0] for r in card["records"]])
        for name, edit, expect in MUTATIONS:
            changed = descriptors(tool, edit(BASE), work)["Card"]
            got = tuple(changed[k] != card[k] for k in ("iface", "vars", "view"))
            if got != expect:
                failures.append("%s: changed (iface, vars, view) %s, expected %s" % (name, got, expect))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
