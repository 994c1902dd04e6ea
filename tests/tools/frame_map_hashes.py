#!/usr/bin/env python3
"""Coroutine frame-map hashes against FNV-1a 64 computed here over the bytes the hash covers:
a coroutine without yields, one with a single typed local; two compiles of one program give
the same hashes, and a table of edits says which must change the hash of a coroutine and which
must leave it alone.
    frame_map_hashes.py <vesk>"""
import os
import struct
import subprocess
import sys
import tempfile

TOK_KW_I64 = 56  # the prim token of i64, as a type node hashes it
TYPE_PRIM = 0

BASE = r'''import io from "io";

var sink: i64 = 0;

struct Point { x: i64; }

co fn walk(n: i64) {
    var count: i64 = n;
    var p = Point { x: 1 };
    yield @label(first);
    count += p.x;
    yield;
    sink = count + p.x;
}

co fn one() {
    var n: i64 = 7;
    yield;
    sink = n;
}

co fn none() { sink = 1; }

fn main() -> i32 {
    let w = @frame_layout(walk);
    let o = @frame_layout(one);
    let z = @frame_layout(none);
    io.println("{w} {o} {z}");
    return 0;
}
'''


def fnv(data, h=0xcbf29ce484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def expected_one():
    # one point, unlabelled (2, index 0), one value: named "n" (3), slot 0, no area, i64.
    data = u32(1) + u32(2) + u32(0) + u32(1) + u32(3) + b'n' + u32(0) + u32(-1)
    data += u32(TYPE_PRIM) + u32(TOK_KW_I64)
    return fnv(data)


# (what the edit does, [(old text, new text)] each replaced everywhere, whether walk's hash
# must change). Point's 8 bytes and its literal's share 16-byte places in the frame: growing it
# to 16 bytes changes an area's size but no area's offset.
EDITS = [
    ('rename the labelled yield', [('yield @label(first);', 'yield @label(start);')], True),
    ('reorder the labelled and the unlabelled yield',
     [('yield @label(first);\n    count += p.x;\n    yield;', 'yield;\n    count += p.x;\n    yield @label(first);')], True),
    ('retype a spilled local', [('var count: i64 = n;', 'var count: i32 = n as i32;'), ('sink = count', 'sink = count as i64')],
     True),
    ('rename a spilled local', [('count', 'total')], True),
    ('add a local live across both yields',
     [('var count: i64 = n;\n', 'var count: i64 = n;\n    var extra: i64 = 3;\n'), ('+ p.x;\n}', '+ p.x + extra;\n}')], True),
    ('grow the struct of a frame area within its 16-byte place',
     [('struct Point { x: i64; }', 'struct Point { x: i64; y: i64 = 0; }')], False),
    ('change code outside the coroutine', [('co fn none() { sink = 1; }', 'co fn none() { sink = 2; }')], False),
    ('change a constant inside the coroutine', [('Point { x: 1 }', 'Point { x: 5 }')], False),
]


def run(vesk, work, source):
    path = os.path.join(work, 'prog.vesk')
    with open(path, 'w') as f:
        f.write(source)
    r = subprocess.run([vesk, 'run', 'prog.vesk'], cwd=work, capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        sys.exit('vesk run failed (%d):\n%s%s\n%s' % (r.returncode, r.stdout, r.stderr, source))
    return [int(x) for x in r.stdout.split()]


def main():
    vesk = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        walk, one, none = run(vesk, work, BASE)
        if none != fnv(u32(0)) or none != 0x4d25767f9dce13f5:
            failures.append('a coroutine without yields hashes to %#x, not %#x' % (none, fnv(u32(0))))
        if one != expected_one():
            failures.append('one local of type i64 hashes to %#x, not %#x' % (one, expected_one()))
        again = run(vesk, work, BASE)
        if again != [walk, one, none]:
            failures.append('two compiles of one program give %s and %s' % ([walk, one, none], again))
        for what, pairs, changes in EDITS:
            source = BASE
            for old, new in pairs:
                if old not in source:
                    sys.exit('edit %r does not apply' % what)
                source = source.replace(old, new)
            h = run(vesk, work, source)[0]
            if (h != walk) != changes:
                failures.append('%s: the hash %s' % (what, 'stayed the same' if changes else 'changed'))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
