#!/usr/bin/env python3
"""The reader of translation files against python's json and UTF-8 decoding.

Generated files of objects and strings (escapes, surrogate pairs, raw UTF-8, every kind of
whitespace, duplicate keys, nesting to the limit) must read into the tree json.loads gives, in
order. A table of broken files must give the reader's message at the line and column where
the file goes wrong; for bytes that are not UTF-8 the column is where bytes.decode('utf-8')
stops.

Usage: tr_json_oracle.py <vesk_tr_json_dump> [--count N] [--seed S]
"""
import json
import os
import random
import subprocess
import sys
import tempfile

TAIL = " (a translation file is JSON of objects and strings)"
WS = [" ", "\t", "\r", "\n"]
ESCAPES = {'"': '\\"', "\\": "\\\\", "/": "\\/", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def rand_char(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return chr(rng.randrange(0x20, 0x7F))
    if kind == 1:
        return chr(rng.randrange(0, 0x20))
    if kind == 2:
        return chr(rng.randrange(0x80, 0x800))
    if kind == 3:
        c = rng.randrange(0x800, 0x10000 - 0x800)
        return chr(c + 0x800 if c >= 0xD800 else c)
    if kind == 4:
        return chr(rng.randrange(0x10000, 0x110000))
    return rng.choice('"\\/{}%$')


def encode_string(rng, text):
    """JSON text of a string, each character written raw, as a short escape or as \\u."""
    out = ['"']
    for ch in text:
        c = ord(ch)
        how = rng.randrange(3)
        if ch in ESCAPES and (c < 0x20 or ch in '"\\' or how == 0):
            out.append(ESCAPES[ch])
        elif c < 0x20 or how == 1:
            if c >= 0x10000:
                v = c - 0x10000
                hi, lo = 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)
                out.append("\\u%04x\\u%04X" % (hi, lo) if rng.randrange(2) else "\\u%04X\\u%04x" % (hi, lo))
            else:
                out.append(("\\u%04x" if rng.randrange(2) else "\\u%04X") % c)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def ws(rng):
    return "".join(rng.choice(WS) for _ in range(rng.choice([0, 0, 1, 2, 3])))


def gen_value(rng, depth, max_depth):
    if depth < max_depth and rng.randrange(3) == 0 or depth == 0:
        members = []
        for _ in range(rng.randrange(0 if depth else 1, 4)):
            key = "".join(rand_char(rng) for _ in range(rng.randrange(0, 6)))
            members.append((key, gen_value(rng, depth + 1, max_depth)))
        if members and rng.randrange(4) == 0:
            members.append((members[0][0], gen_value(rng, depth + 1, max_depth)))
        return ("object", members)
    return ("string", "".join(rand_char(rng) for _ in range(rng.randrange(0, 12))))


def render(rng, v):
    if v[0] == "string":
        return encode_string(rng, v[1])
    if not v[1]:
        return "{" + ws(rng) + "}"
    parts = [ws(rng) + encode_string(rng, k) + ws(rng) + ":" + ws(rng) + render(rng, x) + ws(rng) for k, x in v[1]]
    return "{" + ",".join(parts) + "}"


def deep(levels):
    return "{" + '"k":{' * (levels - 1) + "}" * levels


def position(data, offset):
    """1-based line and column (in bytes) of a byte offset."""
    line = data.count(b"\n", 0, offset) + 1
    start = data.rfind(b"\n", 0, offset) + 1
    return line, offset - start + 1


def utf8_case(raw):
    """A file holding raw inside a string, and where python's decoder stops."""
    data = b'{\n  "key": "ok ' + raw + b' after"\n}'
    try:
        data.decode("utf-8")
        raise SystemExit("not a UTF-8 fault: %r" % raw)
    except UnicodeDecodeError as e:
        return data, "the file is not UTF-8 here", e.start


def broken_cases():
    """(name, bytes, message, offset) of files the reader must refuse."""
    cases = []
    for raw in [b"\xc0\x80", b"\xc1\xbf", b"\xf5\x80\x80\x80", b"\xff", b"\x80", b"\xed\xa0\x80", b"\xed\xbf\xbf",
                b"\xe0\x80\x80", b"\xe0\x9f\xbf", b"\xf0\x80\x80\x80", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80",
                b"\xc3", b"\xe2\x82", b"\xf0\x9f\x98", b"\xc3\x28", b"\xe2\x28\xa1", b"\xf0\x9f\x28\x80"]:
        data, msg, at = utf8_case(raw)
        cases.append(("utf8 %s" % raw.hex(), data, msg, at))
    def case(name, text, msg, marker, nth=0):
        """The failure is at the nth occurrence of marker; None stands for the end of the data."""
        data = text.encode("utf-8")
        if marker is None:
            at = len(data)
        else:
            at = -1
            for _ in range(nth + 1):
                at = data.index(marker.encode(), at + 1)
        cases.append((name, data, msg, at))
    case("lone low surrogate", '{"a": "x\\uDE00y"}', "a low surrogate \\u escape without a high one before it", "\\uDE00")
    case("high at the end", '{"a": "x\\uD83D"}', "a high surrogate \\u escape without its low one", "\\uD83D")
    case("high then text", '{"a": "\\uD83Dx"}', "a high surrogate \\u escape without its low one", "\\uD83D")
    case("high then high", '{"a": "\\uD83D\\uD83D"}', "a high surrogate \\u escape without its low one", "\\uD83D")
    case("high then plain escape", '{"a": "\\uD83D\\n"}', "a high surrogate \\u escape without its low one", "\\uD83D")
    case("short hex", '{"a": "\\u12g4"}', "\\u takes four hex digits", "\\u")
    case("hex at the end", '{"a": "\\u12', "\\u takes four hex digits", "\\u")
    case("unknown escape", '{"a": "\\x41"}', "an unknown escape in a string", "\\x")
    case("control character", '{"a": "x\ty"}', "a control character in a string (write it as an escape)", "\t")
    case("newline in a string", '{"a": "x\ny"}', "a control character in a string (write it as an escape)", "\n")
    case("not closed", '{"a": "open', "a string is not closed", '"open')
    case("backslash last", '{"a": "open\\', "a string is not closed", "\\")
    for word, what in [("12", "a number"), ("-1", "a number"), ("[1]", "an array"), ("true", "a boolean"),
                       ("false", "a boolean"), ("null", "null")]:
        case("value " + word, '{"a":\n  ' + word + "}", "a value here is a string or an object, not " + what, word)
    case("bare word", '{"a": yes}', "expected a string or an object", "yes")
    case("nothing after the colon", '{"a":', "expected a string or an object", None)
    case("empty file", "", "expected a string or an object", None)
    case("trailing comma", '{"a": "x",\n }', "a ',' before '}'", "}")
    case("key not a string", '{a: "x"}', "expected a key, a string", "a")
    case("no colon", '{"a" "x"}', "expected ':' after the key", '"x"')
    case("no comma", '{"a": "x" "b": "y"}', "expected ',' or '}'", '"b"')
    case("not closed object", '{"a": "x"', "expected ',' or '}'", None)
    case("66 levels", deep(66), "objects nested too deep", "{}")
    case("top level string", '  "just text"', "a translation file's top level is an object", '"')
    case("more after the object", '{}\n{}', "more after the top-level object", "{}", 1)
    return cases


def main():
    args = sys.argv[1:]
    tool = args[0]
    count = int(args[args.index("--count") + 1]) if "--count" in args else 2000
    seed = int(args[args.index("--seed") + 1]) if "--seed" in args else 50
    rng = random.Random(seed)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        files, expected = [], []
        for i in range(count):
            text = ws(rng) + render(rng, gen_value(rng, 0, rng.choice([1, 2, 3, 6]))) + ws(rng)
            bom = "\ufeff" if rng.randrange(10) == 0 else ""
            path = os.path.join(tmp, "gen%d.json" % i)
            with open(path, "wb") as f:
                f.write((bom + text).encode("utf-8"))
            want = json.loads(text, object_pairs_hook=lambda pairs: [list(p) for p in pairs])
            files.append(path)
            expected.append(json.dumps(want, ensure_ascii=False, separators=(",", ":")))
        ok_deep = os.path.join(tmp, "deep65.json")
        with open(ok_deep, "w") as f:
            f.write(deep(65))
        files.append(ok_deep)
        expected.append(json.dumps(json.loads(deep(65), object_pairs_hook=lambda p: [list(x) for x in p]),
                                   separators=(",", ":")))
        for k, (name, data, msg, at) in enumerate(broken_cases()):
            path = os.path.join(tmp, "bad%d.json" % k)
            with open(path, "wb") as f:
                f.write(data)
            line, col = position(data, at)
            files.append(path)
            expected.append("error %d:%d %s%s" % (line, col, msg, TAIL))
        run = subprocess.run([tool] + files, capture_output=True)
        sections = run.stdout.decode("utf-8", "replace").split("== ")[1:]
        if run.returncode != 0 or len(sections) != len(files):
            print("the tool failed (status %d, %d of %d files): %s" % (run.returncode, len(sections), len(files),
                                                                      run.stderr.decode()[:400]))
            return 1
        for path, want, section in zip(files, expected, sections):
            got = section.split("\n", 1)[1].rstrip("\n")
            if got.startswith("["):
                got = json.dumps(json.loads(got), ensure_ascii=False, separators=(",", ":"))
            if got != want:
                failures += 1
                if failures <= 10:
                    print("--- %s\n  expected %s\n  got      %s" % (os.path.basename(path), want[:300], got[:300]))
    print("%d files, %d differ" % (len(files), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
