#!/usr/bin/env python3
"""The server's position conversions against python's codecs: over generated texts that mix 1-
to 4-byte characters, a byte-order mark, CR LF, lone CRs and bytes that are no UTF-8, under
utf-16, utf-8 and utf-32. A character is what python's strict UTF-8 decoder reads as one (a
byte that starts none counts one byte and one unit); its units are its UTF-16 code units
(len(encode("utf-16-le")) / 2), 1, or its bytes.

Usage: positions_oracle.py <vesk_lsp_positions> [--texts N] [--seed S]
"""
import argparse
import random
import subprocess
import sys

ENCODINGS = {"utf-16": 0, "utf-8": 1, "utf-32": 2}
PIECES = ["a", "Z", " ", "\t", "x_1", "\u00e9", "\u00df", "\u20ac", "\u4e2d", "\U0001F600", "\U0001D11E",
          # Each length's first and last code points.
          "\u0080", "\u07ff", "\u0800", "\uffff", "\U00010000", "\U0010ffff", "\n", "\r\n",
          "\r", "\"", "{", "}"]
BAD = [b"\xff", b"\x80", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\xf0\x9f\x98", b"\xc3"]


def char_at(b, i):
    """(byte length, the character or None) of what starts at byte i."""
    for n in (1, 2, 3, 4):
        if i + n > len(b):
            break
        try:
            ch = b[i:i + n].decode("utf-8")
        except UnicodeDecodeError:
            continue
        if len(ch) == 1:
            return n, ch
    return 1, None


def units_of(n, ch, enc):
    if ch is None:
        return 1
    if enc == "utf-8":
        return n
    if enc == "utf-32":
        return 1
    return len(ch.encode("utf-16-le")) // 2


def units(b, a, z, enc):
    if enc == "utf-8":
        return z - a
    total, i = 0, a
    while i < z:
        n, ch = char_at(b[:z], i)
        total += units_of(n, ch, enc)
        i += n
    return total


def units_bytes(b, a, z, want, enc):
    counted, i = 0, a
    while counted < want and i < z:
        n, ch = char_at(b[:z], i)
        counted += units_of(n, ch, enc)
        i += n
    return i - a


def position_offset(b, line, character, enc):
    start = 0
    for _ in range(line):
        while start < len(b) and b[start] not in b"\r\n":
            start += 1
        if start >= len(b):
            return None
        start += 2 if b[start:start + 2] == b"\r\n" else 1
    end = start
    while end < len(b) and b[end] not in b"\r\n":
        end += 1
    return start + units_bytes(b, start, end, character, enc)


def line_start(b, line):
    """Where a 1-based line starts, lines ended by '\\n' alone; len(b) past the last."""
    if line == 0:
        return 0
    starts = [0] + [i + 1 for i, c in enumerate(b) if c == 10]
    return starts[line - 1] if line <= len(starts) else len(b)


def bom(b):
    return 3 if b.startswith(b"\xef\xbb\xbf") else 0


def span(b, line, col):
    s = line_start(b, line) + (bom(b) if line == 1 else 0)
    return s, min(s + max(col, 1) - 1, len(b))


def client_col(b, line, col, enc):
    if line == 0:
        return 0
    s, p = span(b, line, col)
    return 0 if s >= p else units(b, s, p, enc)


def client_col_after(b, line, col, enc):
    if line == 0:
        return 1
    s, p = span(b, line, col)
    u = 0 if s >= p else units(b, s, p, enc)
    if p >= len(b) or b[p] in b"\r\n":
        return u + 1
    n, ch = char_at(b, p)
    return u + 1 if ch is None else u + units_of(n, ch, enc)


def location(b, line, offset, length, enc):
    s = line_start(b, line) + (bom(b) if line == 1 else 0)
    frm = min(offset, len(b))
    to = min(frm + length, len(b))
    start = 0 if s >= frm else units(b, s, frm, enc)
    return "%d %d %d" % (line - 1 if line else 0, start, start + units(b, frm, to, enc))


def make_text(rng):
    out = bytearray(b"\xef\xbb\xbf" if rng.random() < 0.3 else b"")
    for _ in range(rng.randrange(0, 60)):
        out += rng.choice(BAD) if rng.random() < 0.12 else rng.choice(PIECES).encode()
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--texts", type=int, default=80)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    queries, wants = [], []
    for t in range(a.texts):
        b = make_text(rng)
        if t == 0:
            b = b""
        queries.append("text " + b.hex())
        lines = b.count(b"\n") + b.count(b"\r") + 2
        for enc, code in ENCODINGS.items():
            queries.append("encoding %d" % code)
            for _ in range(40):
                x, y = sorted(rng.randrange(0, len(b) + 1) for _ in range(2))
                u = rng.randrange(0, 2 * (y - x) + 3)
                line, col = rng.randrange(0, lines + 1), rng.randrange(0, len(b) + 4)
                offset = rng.randrange(0, len(b) + 3)
                length = rng.randrange(0, len(b) + 3)
                for q, w in [("units %d %d" % (x, y), str(units(b, x, y, enc))),
                             ("bytes %d %d %d" % (x, y, u), str(units_bytes(b, x, y, u, enc))),
                             ("offset %d %d" % (line, col), str(position_offset(b, line, col, enc)).replace("None", "none")),
                             ("col %d %d" % (line, col), str(client_col(b, line, col, enc))),
                             ("after %d %d" % (line, col), str(client_col_after(b, line, col, enc))),
                             ("loc %d %d %d" % (line, offset, length), location(b, line, offset, length, enc))]:
                    queries.append(q)
                    wants.append((enc, b, q, w))
    p = subprocess.run([a.tool], input="\n".join(queries) + "\n", capture_output=True, text=True, timeout=600)
    got = p.stdout.splitlines()
    if p.returncode != 0 or p.stderr or len(got) != len(wants):
        print("the tool failed (status %d, %d answers for %d queries): %s" % (p.returncode, len(got), len(wants), p.stderr))
        return 1
    bad = [(w, g) for w, g in zip(wants, got) if w[3] != g]
    for (enc, b, q, w), g in bad[:20]:
        print("%s, text %r: %s gave %s, python says %s" % (enc, b, q, g, w))
    print("%d queries over %d texts, %d differ" % (len(wants), a.texts, len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
