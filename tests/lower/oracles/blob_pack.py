#!/usr/bin/env python3
"""Constant data blobs byte for byte: a program of module constants (slices and arrays of
integers of every width, floats, bools, strings, structs with padding, a function-pointer
field, a slice nested in a struct, an untyped array, a struct whose address is taken) is
listed with `vesk disasm --full`. Each function use_NAME reads constant NAME; the blob its
`const_str` names must hold the bytes struct.pack builds from the same values, with the
alignment and the relocations (offset, kind, target) the layout gives. Two uses of one
constant read one blob. The program also runs to 0 under the counting runner.
    blob_pack.py <vesk> <vesk_run_counted>"""
import os
import re
import struct
import subprocess
import sys
import tempfile

SOURCE = """struct P { x: i32; y: u8; }
struct H { name: string; f: fn(i64) -> i64; n: i64; }
struct Q { s: []const i32; k: u16; }
fn twice(x: i64) -> i64 { return 2 * x; }
const XS: []const i32 = [1, 2, 3];
const NAMES: []const string = ["ab", "cde"];
const PS: [2]P = [P { x: -1, y: 200 }, P { x: 70000, y: 1 }];
const FS: [2]f32 = [2.0, -1.5];
const DS: [2]f64 = [0.1, -3.0];
const HS: [1]H = [H { name: "h", f: twice, n: 9 }];
const QS: [1]Q = [Q { s: [7, 8], k: 65535 }];
const NARROW: [4]i8 = [-1, 127, -128, 0];
const HALVES: [3]u16 = [0, 65535, 4660];
const WIDE: [2]i64 = [-9223372036854775808, 9223372036854775807];
const FLAGS: [3]bool = [true, false, true];
const UNTYPED = [10, -20];
const ORIGIN: P = P { x: 9, y: 3 };
fn p_x(p: *const P) -> i64 { return p.x as i64; }
fn use_xs(i: i64) -> i64 { return XS[i] as i64; }
fn use_xs_again(i: i64) -> i64 { return XS[i + 1] as i64; }
fn use_names(i: i64) -> i64 { return NAMES[i].len; }
fn use_ps(i: i64) -> i64 { return PS[i].x as i64; }
fn use_fs(i: i64) -> f32 { return FS[i]; }
fn use_ds(i: i64) -> f64 { return DS[i]; }
fn use_hs(i: i64) -> i64 { return HS[i].f(HS[i].n); }
fn use_qs(i: i64) -> i64 { return QS[i].k as i64 + QS[i].s[1] as i64; }
fn use_narrow(i: i64) -> i64 { return NARROW[i] as i64; }
fn use_halves(i: i64) -> i64 { return HALVES[i] as i64; }
fn use_wide(i: i64) -> i64 { return WIDE[i]; }
fn use_flags(i: i64) -> bool { return FLAGS[i]; }
fn use_untyped(i: i64) -> i64 { return UNTYPED[i]; }
fn use_origin() -> i64 { return p_x(&ORIGIN); }
fn main() -> i32 {
    if (use_xs(0) != 1 || use_xs_again(1) != 3 || use_names(1) != 3 || use_ps(1) != 70000) { return 1; }
    if (use_fs(1) != -1.5 || use_ds(0) != 0.1 || use_hs(0) != 18 || use_qs(0) != 65535 + 8) { return 2; }
    if (use_narrow(2) != -128 || use_halves(2) != 4660 || use_wide(0) != -9223372036854775807 - 1) { return 3; }
    if (use_flags(1) || !use_flags(2) || use_untyped(1) != -20 || use_origin() != 9) { return 4; }
    return 0;
}
"""

# use_NAME -> (bytes, alignment, [(offset, kind, target)]): a target is the text of a string,
# a fn name, or ("blob", bytes) for a nested blob.
EXPECT = {
    "use_xs": (struct.pack("<3i", 1, 2, 3), 4, []),
    "use_names": (struct.pack("<QQQQQQ", 0, 2, 0, 0, 3, 0), 8, [(0, "str", b"ab"), (24, "str", b"cde")]),
    "use_ps": (struct.pack("<iB3xiB3x", -1, 200, 70000, 1), 4, []),
    "use_fs": (struct.pack("<2f", 2.0, -1.5), 4, []),
    "use_ds": (struct.pack("<2d", 0.1, -3.0), 8, []),
    "use_hs": (struct.pack("<QQQQq", 0, 1, 0, 0, 9), 8, [(0, "str", b"h"), (24, "fn", "twice")]),
    "use_qs": (struct.pack("<QQH6x", 0, 2, 65535), 8, [(0, "str", ("blob", struct.pack("<2i", 7, 8), 4))]),
    "use_narrow": (struct.pack("<4b", -1, 127, -128, 0), 1, []),
    "use_halves": (struct.pack("<3H", 0, 65535, 4660), 2, []),
    "use_wide": (struct.pack("<2q", -2**63, 2**63 - 1), 8, []),
    "use_flags": (struct.pack("<3?", True, False, True), 1, []),
    "use_untyped": (struct.pack("<2q", 10, -20), 8, []),
    "use_origin": (struct.pack("<iB3x", 9, 3), 4, []),
}


def unquote(text):
    """The bytes of a quoted "tac-full 1" text."""
    assert text[0] == '"' and text[-1] == '"', text
    out = bytearray()
    i = 1
    while i < len(text) - 1:
        c = text[i]
        if c == "\\":
            if text[i + 1] == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
            else:
                out.append(ord(text[i + 1]))
                i += 2
        else:
            out.append(ord(c))
            i += 1
    return bytes(out)


def parse(listing):
    strings, relocs, fn_names, first_str = {}, [], {}, {}
    current = None
    for line in listing.splitlines():
        m = re.match(r"  str (\d+) len=(\d+) align=(\d+) (\".*\")$", line)
        if m:
            data = unquote(m.group(4))
            assert len(data) == int(m.group(2)), line
            strings[int(m.group(1))] = (data, int(m.group(3)))
            continue
        m = re.match(r"  reloc \d+ str=(\d+) off=(\d+) target=(\d+) kind=(\w+)$", line)
        if m:
            relocs.append((int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4)))
            continue
        m = re.match(r"fn (\d+) \"(.*?)\"  symbol ", line)
        if m:
            current = m.group(2)
            fn_names[int(m.group(1))] = current
            continue
        m = re.match(r"    const_str .* str=(\d+) ", line)
        if m and current and current not in first_str:
            first_str[current] = int(m.group(1))
    return strings, relocs, fn_names, first_str


def main():
    vesk, counted = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "blobs.vesk")
        with open(path, "w") as f:
            f.write(SOURCE)
        run = subprocess.run([counted, path], capture_output=True, text=True)
        if run.returncode != 0:
            failures.append("the program ended with %d: %s" % (run.returncode, run.stderr.strip()))
        listing = subprocess.run([vesk, "disasm", "--full", path], capture_output=True, text=True)
        if listing.returncode != 0:
            print(listing.stderr)
            return 1
    strings, relocs, fn_names, first_str = parse(listing.stdout)

    def check_blob(where, index, want, align, want_relocs):
        if index not in strings:
            failures.append("%s: no string %d" % (where, index))
            return
        data, got_align = strings[index]
        if data != want:
            failures.append("%s: bytes %s, expected %s" % (where, data.hex(), want.hex()))
        if got_align != align:
            failures.append("%s: alignment %d, expected %d" % (where, got_align, align))
        got = sorted((off, kind, target) for s, off, target, kind in relocs if s == index)
        if len(got) != len(want_relocs):
            failures.append("%s: relocations %s, expected %s" % (where, got, want_relocs))
            return
        for (off, kind, target), (woff, wkind, wtarget) in zip(got, sorted(want_relocs, key=lambda r: r[0])):
            if off != woff or kind != wkind:
                failures.append("%s: relocation at %d (%s), expected at %d (%s)" % (where, off, kind, woff, wkind))
            elif kind == "fn" and fn_names.get(target) != wtarget:
                failures.append("%s: relocation at %d names fn %s, expected %s" % (where, off, fn_names.get(target), wtarget))
            elif kind == "str" and isinstance(wtarget, tuple):
                check_blob("%s, nested at %d" % (where, off), target, wtarget[1], wtarget[2], [])
            elif kind == "str" and strings.get(target, (None,))[0] != wtarget:
                failures.append("%s: relocation at %d reaches %r, expected %r" % (where, off, strings.get(target), wtarget))

    for fn, (want, align, want_relocs) in EXPECT.items():
        if fn not in first_str:
            failures.append("%s reads no constant data" % fn)
            continue
        check_blob(fn, first_str[fn], want, align, want_relocs)
    if first_str.get("use_xs") != first_str.get("use_xs_again"):
        failures.append("two uses of XS read blobs %s and %s" % (first_str.get("use_xs"), first_str.get("use_xs_again")))
    for f in failures:
        print(f)
    print("%d blobs checked, %d failures" % (len(EXPECT), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
