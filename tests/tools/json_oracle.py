"""The stdlib's JSON reader against Python's: random documents, with the numbers that are hard to
read (17-digit values, ties between two doubles and their neighbours, subnormals, overflows,
integers past the i64 range) and strings with every escape, read by json_dump.vesk and printed
in one canonical form, must print as Python's json reads them. Malformed texts must be refused
with a message, never read.

  json_oracle.py <vesk> <e2e/stdlib/json_dump.vesk> [seed] [documents]
"""
import json
import random
import struct
import subprocess
import sys
from decimal import Decimal, getcontext

getcontext().prec = 1200


def canonical(v):
    """The bytes json_dump.vesk prints for a value Python read."""
    if v is None:
        return b"null"
    if v is True:
        return b"true"
    if v is False:
        return b"false"
    if isinstance(v, int):
        return str(v).encode() if -2**63 <= v < 2**63 else repr(float(v)).encode()
    if isinstance(v, float):
        return repr(v).encode()
    if isinstance(v, str):
        out = bytearray(b'"')
        for b in v.encode("utf-8", "surrogatepass"):
            if b in b'"\\':
                out += b"\\" + bytes([b])
            elif b < 32:
                out += b"\\u%04x" % b
            else:
                out.append(b)
        return bytes(out) + b'"'
    if isinstance(v, list):
        return b"[" + b",".join(canonical(x) for x in v) + b"]"
    return b"{" + b",".join(canonical(k) + b":" + canonical(x) for k, x in v.items()) + b"}"


def hard_number(r):
    kind = r.randrange(8)
    if kind == 0:
        return repr(struct.unpack("<d", struct.pack("<Q", r.getrandbits(64) & 0x7FEFFFFFFFFFFFFF))[0])
    if kind == 1:
        # Halfway between two doubles, and just either side.
        d = abs(struct.unpack("<d", struct.pack("<Q", r.getrandbits(62)))[0])
        e = struct.unpack("<d", struct.pack("<Q", struct.unpack("<Q", struct.pack("<d", d))[0] + 1))[0]
        m = (Decimal(d) + Decimal(e)) / 2
        text = format(m, "e")
        if r.random() < 0.3:
            text = format(m + Decimal(10) ** (m.adjusted() - 40) * r.choice([-1, 1]), "e")
        return text
    if kind == 2:
        return "%de%d" % (r.randrange(1, 10**r.randrange(1, 20)), r.randrange(-340, 320))
    if kind == 3:
        return "%.17g" % r.uniform(-1e6, 1e6)
    if kind == 4:
        return str(r.randrange(-2**70, 2**70))
    if kind == 5:
        return "%d.%0*de%d" % (r.randrange(10**3), 30, r.randrange(10**30), r.randrange(-400, 400))
    if kind == 6:
        return r.choice(["0", "-0", "0.0", "-0.0", "1e400", "-1e400", "4.9e-324", "2.4703282292062327e-324",
                         "2.4703282292062328e-324", "1.7976931348623158e308", "9223372036854775807",
                         "-9223372036854775808", "9223372036854775808", "1E2", "1e-0"])
    return "%.*f" % (r.randrange(0, 25), r.uniform(-1000, 1000))


def text_value(r):
    parts = []
    for _ in range(r.randrange(0, 8)):
        k = r.randrange(6)
        if k == 0:
            parts.append(r.choice(['\\"', "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"]))
        elif k == 1:
            parts.append("\\u%04x" % r.randrange(0, 0xD800))
        elif k == 2:
            cp = r.randrange(0x10000, 0x110000) - 0x10000
            parts.append("\\u%04x\\u%04x" % (0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)))
        elif k == 3:
            parts.append(r.choice(["é", "ß", "日本", "😀"]))
        else:
            parts.append("".join(r.choice("abc xyz019") for _ in range(r.randrange(0, 6))))
    return '"' + "".join(parts) + '"'


def document(r, depth=0):
    k = r.randrange(8 if depth < 6 else 4)
    if k == 0:
        return hard_number(r)
    if k == 1:
        return text_value(r)
    if k == 2:
        return r.choice(["true", "false", "null"])
    if k == 3:
        return hard_number(r)
    ws = r.choice(["", " ", "\n  ", "\t"])
    if k < 6:
        return "[" + ws + ("," + ws).join(document(r, depth + 1) for _ in range(r.randrange(0, 5))) + ws + "]"
    # Keys of one object differ: which of two equal ones a reader keeps is its own choice.
    keys, seen = [], set()
    for _ in range(r.randrange(0, 5)):
        key = text_value(r)
        if json.loads(key) not in seen:
            seen.add(json.loads(key))
            keys.append(key)
    return "{" + ws + ("," + ws).join(k + ws + ":" + ws + document(r, depth + 1) for k in keys) + ws + "}"


BAD = ['{"a":1,}', "[1,2", '"open', "01", "1.", "1e", "-", "nul", '{"a" 1}', "[] []", '"\\x"', '"\\u12"', '"\x01"',
       "[" * 1100 + "]" * 1100]


def main():
    vesk, tool = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    r = random.Random(seed)
    faults = 0
    docs = [document(r) for _ in range(count)]
    # One document a run: the reader sees each text whole.
    for text in docs:
        p = subprocess.run([vesk, "run", tool], input=text.encode("utf-8", "surrogatepass"), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        want = canonical(json.loads(text))
        got = p.stdout.rstrip(b"\n")
        if p.returncode != 0 or got != want:
            faults += 1
            print("read %r\n  as %r\n  not %r" % (text[:300], got[:300], want[:300]))
    for text in BAD:
        p = subprocess.run([vesk, "run", tool], input=text.encode(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 1 or not p.stdout.startswith(b"error at "):
            faults += 1
            print("refused no %r: %r" % (text[:60], p.stdout[:200]))
    print("%d documents and %d malformed texts, seed %d: %d faults" % (count, len(BAD), seed, faults))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
