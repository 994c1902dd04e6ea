#!/usr/bin/env python3
"""vesk-lsp's protocol byte for byte, through the program on pipes: the lifecycle and its exit
codes, the refusals, framing and bodies of every malformed kind, ids of every JSON type, a
client closing its pipe mid-header, mid-body or mid-write, lengths that lie, the log file and
the check queue's idle test.

Every frame the server writes must be exactly "Content-Length: N\\r\\n\\r\\n" and N bytes; the
bodies compared are the answers, in order (the "window/logMessage" notifications are compared
where a case names them). A sanitizer report or any other standard error output fails a case.

Usage: protocol.py --version V [--sample] -- <command that starts vesk-lsp...>
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

LOG_METHOD = b'"method":"window/logMessage"'


def frame(body):
    if not isinstance(body, bytes):
        body = json.dumps(body, separators=(",", ":")).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def req(id, method, params=None):
    m = {"jsonrpc": "2.0", "id": id, "method": method}
    if params is not None:
        m["params"] = params
    return m


def note(method, params=None):
    m = {"jsonrpc": "2.0", "method": method}
    if params is not None:
        m["params"] = params
    return m


def init(id=1, encodings=None, **params):
    caps = params.pop("capabilities", {})
    if encodings is not None:
        caps["general"] = {"positionEncodings": encodings}
    params["capabilities"] = caps
    return req(id, "initialize", params)


def frames_of(out):
    """The bodies of the server's frames; raises when a frame is not exact."""
    bodies = []
    at = 0
    while at < len(out):
        head = b"Content-Length: "
        if not out.startswith(head, at):
            raise AssertionError("not a frame at byte %d: %r" % (at, out[at:at + 40]))
        end = out.index(b"\r\n\r\n", at)
        n = int(out[at + len(head):end])
        if out[at + len(head):end] != str(n).encode():
            raise AssertionError("a length written oddly: %r" % out[at:end])
        bodies.append(out[end + 4:end + 4 + n])
        if len(bodies[-1]) != n:
            raise AssertionError("a frame cut short")
        at = end + 4 + n
    return bodies


class Server:
    def __init__(self, command, args=(), env=None):
        e = dict(os.environ)
        e.pop("VESK_LSP_LOG", None)
        e.update(env or {})
        self.p = subprocess.Popen(command + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=e)

    def send(self, *items):
        for item in items:
            self.p.stdin.write(item if isinstance(item, bytes) else frame(item))
        self.p.stdin.flush()

    def read_frame(self, timeout):
        """One frame's body, read as it arrives (None when nothing came in time)."""
        import select
        deadline = time.time() + timeout
        buf = b""
        fd = self.p.stdout.fileno()
        while True:
            if b"\r\n\r\n" in buf:
                end = buf.index(b"\r\n\r\n")
                n = int(buf[len(b"Content-Length: "):end])
                if len(buf) >= end + 4 + n:
                    return buf[end + 4:end + 4 + n]
            left = deadline - time.time()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, 1)
            if not chunk:
                return None
            buf += chunk

    def finish(self, timeout=60):
        try:
            self.p.stdin.close()
        except BrokenPipeError:
            pass
        out = self.p.stdout.read()
        err = self.p.stderr.read()
        rc = self.p.wait(timeout=timeout)
        return rc, out, err


def run(command, items, args=(), env=None):
    s = Server(command, args, env)
    try:
        s.send(*items)
    except BrokenPipeError:
        pass
    return s.finish()


def answers(out):
    return [b for b in frames_of(out) if LOG_METHOD not in b]


def logs(out):
    return [json.loads(b)["params"]["message"] for b in frames_of(out) if LOG_METHOD in b]


class Cases:
    def __init__(self, command, version):
        self.command = command
        self.version = version
        self.failures = []
        self.count = 0

    def init_result(self, id=b"1", encoding="utf-16"):
        return (b'{"jsonrpc":"2.0","id":' + id + b',"result":{"capabilities":{"positionEncoding":"' + encoding.encode() +
                b'","textDocumentSync":{"openClose":true,"change":1,"save":{"includeText":false}}},"serverInfo":'
                b'{"name":"vesk-lsp","version":"' + self.version.encode() + b'"}}}')

    def check(self, name, got, want):
        self.count += 1
        if got != want:
            self.failures.append("%s:\n  got  %r\n  want %r" % (name, got, want))

    def clean(self, name, err):
        if err:
            self.failures.append("%s: standard error: %s" % (name, err.decode(errors="replace")[:2000]))

    def expect(self, name, items, want, rc, args=(), env=None):
        code, out, err = run(self.command, items, args, env)
        self.clean(name, err)
        try:
            got = answers(out)
        except AssertionError as e:
            self.failures.append("%s: %s" % (name, e))
            return out
        self.check(name + " answers", got, want)
        self.check(name + " exit code", code, rc)
        return out


def error(id, code, message):
    return b'{"jsonrpc":"2.0","id":' + id + b',"error":{"code":' + str(code).encode() + b',"message":' + \
        json.dumps(message).encode() + b"}}"


SHUTDOWN_EXIT = [req(90, "shutdown"), note("exit")]
NULL_RESULT = b'{"jsonrpc":"2.0","id":90,"result":null}'


def lifecycle(c):
    c.expect("shutdown then exit", [init(), note("initialized", {})] + SHUTDOWN_EXIT, [c.init_result(), NULL_RESULT], 0)
    c.expect("exit alone", [init(), note("exit")], [c.init_result()], 1)
    c.expect("exit before initialize", [note("exit")], [], 1)
    c.expect("the input ends after shutdown", [init(), req(90, "shutdown")], [c.init_result(), NULL_RESULT], 0)
    c.expect("the input ends without shutdown", [init()], [c.init_result()], 1)
    c.expect("before initialize", [req(5, "textDocument/hover", {}), note("textDocument/didOpen", {}), req(6, "shutdown"),
                                   init(7)] + SHUTDOWN_EXIT,
             [error(b"5", -32002, "Server not initialized"), error(b"6", -32002, "Server not initialized"),
              c.init_result(b"7"), NULL_RESULT], 0)
    c.expect("after shutdown", [init(), req(90, "shutdown"), req(3, "textDocument/hover", {}), init(4),
                                req(5, "shutdown"), note("textDocument/didOpen", {}), note("exit")],
             [c.init_result(), NULL_RESULT, error(b"3", -32600, "Server is shut down"),
              error(b"4", -32600, "Server is shut down"), error(b"5", -32600, "Server is shut down")], 0)
    # Features not built yet answer as unknown methods; their notifications are dropped.
    c.expect("unknown methods", [init(), req(2, "textDocument/hover", {}), req(3, "no/such"), note("no/such"),
                                 note("workspace/didChangeWatchedFiles", {"changes": []})] + SHUTDOWN_EXIT,
             [c.init_result(), error(b"2", -32601, "Method not found"), error(b"3", -32601, "Method not found"),
              NULL_RESULT], 0)
    # A shutdown without an id is answered with a null id, as every handler answers.
    c.expect("a shutdown notification", [init(), note("shutdown"), note("exit")],
             [c.init_result(), b'{"jsonrpc":"2.0","id":null,"result":null}'], 0)


def ids(c):
    items = [init()]
    want = [c.init_result()]
    refused = error(b"null", -32600, "Invalid Request")
    for raw in [b"true", b"false", b"null", b"{}", b'{"a":1}', b"[]", b"[1]"]:
        items.append(frame(b'{"jsonrpc":"2.0","id":' + raw + b',"method":"no/such"}'))
        want.append(refused)
    for raw, echo in [(b"5", b"5"), (b"1.0", b"1.0"), (b"-0", b"-0"), (b"1e3", b"1e3"), (b'"s\\"q"', b'"s\\"q"'),
                      (b'"\\u00e9\\ud83d\\ude00"', '"\u00e9\U0001F600"'.encode()), (b'"a\xffb"', b'"a\xef\xbf\xbdb"'),
                      (b'"\\u0000"', b'"\\u0000"'), (b'""', b'""')]:
        items.append(frame(b'{"jsonrpc":"2.0","id":' + raw + b',"method":"no/such"}'))
        want.append(error(echo, -32601, "Method not found"))
    # A refused exit is not run: the server goes on to answer what follows.
    items.append(frame(b'{"jsonrpc":"2.0","id":true,"method":"exit"}'))
    want.append(refused)
    # An id and no method, result or error; the client's own answers are dropped.
    items += [frame(b) for b in [
        b'{"jsonrpc":"2.0","id":9}', b'{"jsonrpc":"2.0","id":"vesk-lsp-watch","result":null}',
        b'{"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"m"}}', b'{"jsonrpc":"2.0","id":true}',
        b'{"jsonrpc":"2.0","id":4,"method":"initialize\\u0000"}', b'{"jsonrpc":"2.0","id":5,"method":7}']]
    want += [error(b"9", -32600, "Invalid Request: no method"), error(b"4", -32600, "Invalid Request: no method"),
             error(b"5", -32600, "Invalid Request: no method")]
    c.expect("ids of every type", items + SHUTDOWN_EXIT, want + [NULL_RESULT], 0)


def framing(c):
    parse = error(b"null", -32700, "Parse error")
    empty = error(b"null", -32700, "Parse error: empty or oversized message")
    good = frame(req(2, "no/such"))
    unknown = error(b"2", -32601, "Method not found")
    cases = [
        ("stray blank lines and a lower-case name", b"\r\n\n\r\ncontent-length:\t" + good[len(b"Content-Length: "):],
         [unknown]),
        ("other headers", b"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" + good, [unknown]),
        ("length 0", b"Content-Length: 0\r\n\r\n" + good, [empty, unknown]),
        ("no length", b"X-Nothing: 1\r\n\r\n" + good, [unknown]),
        ("a header line of 2000 bytes", b"X-Long: " + b"a" * 2000 + b"\r\n" + good, [unknown]),
        ("not JSON", frame(b"{nope}") + good, [parse, unknown]),
        ("whitespace only", frame(b" \r\n\t ") + good, [parse, unknown]),
        ("a batch", frame(b"[" + json.dumps(req(3, "no/such")).encode() + b"]") + good,
         [error(b"null", -32600, "Invalid Request: batches are not supported"), unknown]),
        ("scalars", frame(b"42") + frame(b'"s"') + frame(b"null") + good,
         [error(b"null", -32600, "Invalid Request")] * 3 + [unknown]),
        ("invalid UTF-8 and raw control bytes", frame(b'{"jsonrpc":"2.0","id":"\xc0\x80\x01","method":"x"}') + good,
         [error(b'"\xef\xbf\xbd\xef\xbf\xbd\\u0001"', -32601, "Method not found"), unknown]),
        # The message's object counts: 256 containers in all parse, 257 do not.
        ("256 containers", frame(b'{"id":1,"method":"x","params":' + b"[" * 255 + b"]" * 255 + b"}") + good,
         [error(b"1", -32601, "Method not found"), unknown]),
        ("257 containers", frame(b'{"id":1,"method":"x","params":' + b"[" * 256 + b"]" * 256 + b"}") + good,
         [parse, unknown]),
        ("two values in one body", frame(b'{"id":1,"method":"x"}{"id":2,"method":"y"}') + b"\r\n" + good,
         [error(b"1", -32601, "Method not found"), unknown]),
    ]
    for name, data, want in cases:
        c.expect(name, [frame(init()), data] + SHUTDOWN_EXIT, [c.init_result()] + want + [NULL_RESULT], 0)


def closing(c):
    whole = frame(init())
    for name, data in [("mid-header", whole + b"Content-Len"), ("mid-body", whole + frame(req(2, "x"))[:-5]),
                       ("after a header", whole + b"Content-Length: 30\r\n\r\n")]:
        c.expect("the client closes " + name, [data], [c.init_result()], 1)
    # The client stops reading: the server's writes fail and the session ends.
    s = Server(c.command)
    s.p.stdout.close()
    try:
        s.send(init(), req(2, "x"), req(3, "y"))
        for _ in range(200):
            s.send(frame(req(4, "z")))
    except BrokenPipeError:
        pass
    try:
        s.p.stdin.close()
    except BrokenPipeError:
        pass
    rc = s.p.wait(timeout=60)
    c.clean("the client closes its read end", s.p.stderr.read())
    c.check("the client closes its read end: exit code", rc, 1)


def lengths(c, sample):
    empty = error(b"null", -32700, "Parse error: empty or oversized message")
    # 600 MiB announced: answered at once, before its bytes are dropped.
    s = Server(c.command)
    s.send(b"Content-Length: 629145600\r\n\r\n" + b"x" * 100)
    while True:
        got = s.read_frame(20)
        if got is None or LOG_METHOD not in got:
            break
    c.check("600 MiB announced: answered before the bytes come", got, empty)
    rc, out, err = s.finish()
    c.clean("600 MiB announced", err)
    c.check("600 MiB announced: exit code", rc, 1)
    # Above 2^32 the session ends, whatever follows.
    c.expect("a length above 2^32", [init(), b"Content-Length: 4294967297\r\n\r\n"] + SHUTDOWN_EXIT,
             [c.init_result(), empty], 1)
    c.expect("more digits than 2^40 holds", [init(), b"Content-Length: 00000000000000000001099511627776999\r\n\r\n"] +
             SHUTDOWN_EXIT, [c.init_result(), empty], 1)
    # A length longer than the body: the whole value is taken once the input idles a second.
    # (Not under wine: its PeekNamedPipe cannot look into the pipe a Unix process hands it.)
    if sample:
        return
    s = Server(c.command)
    body = json.dumps(init()).encode()
    start = time.time()
    s.send(b"Content-Length: %d\r\n\r\n" % (len(body) + 200) + body)
    while True:
        got = s.read_frame(20)
        if got is None or LOG_METHOD not in got:
            break
    waited = time.time() - start
    c.check("a length that lies: the value is answered", got, c.init_result())
    c.check("a length that lies: after about a second", 0.9 < waited < 10, True)
    s.send(*SHUTDOWN_EXIT)
    rc, out, err = s.finish()
    c.clean("a length that lies", err)
    c.check("a length that lies: what follows is answered", answers(out), [NULL_RESULT])
    c.check("a length that lies: exit code", rc, 0)


def options(c, scratch):
    stdlib = os.path.join(scratch, "mystd")
    os.makedirs(stdlib)
    open(os.path.join(stdlib, "io.vesk"), "w").close()
    os.makedirs(os.path.join(scratch, "nostd"))
    root = "file://" + scratch.replace("\\", "/")
    params = {"rootUri": root, "initializationOptions": {
        "stdlibPath": "mystd/", "includePaths": ["inc", "inc/", scratch + "\\inc", "", 5, "other"]}}
    out = c.expect("options", [init(**params), init(2, ["utf-7", "utf-8"], initializationOptions={"stdlibPath": "nostd"},
                                                   rootUri=root)] + SHUTDOWN_EXIT,
                   [c.init_result(), c.init_result(b"2", "utf-8"), NULL_RESULT], 0)
    lines = logs(out)
    c.check("options: the stdlib with io.vesk", "stdlib: %s/mystd" % scratch in lines, True)
    c.check("options: include paths, each once",
            [l for l in lines if l.startswith("include path:")],
            ["include path: %s/inc" % scratch, "include path: %s/other" % scratch])
    c.check("options: a stdlib without io.vesk",
            "stdlibPath %s/nostd has no io.vesk: the installed stdlib is used" % scratch in lines, True)
    for encodings, want in [(["utf-32", "utf-8"], "utf-32"), (["utf-8"], "utf-8"), (["utf-16"], "utf-16"),
                            (["utf-7"], "utf-16"), ([], "utf-16"), (None, "utf-16")]:
        c.expect("encodings %s" % encodings, [init(1, encodings)] + SHUTDOWN_EXIT, [c.init_result(b"1", want), NULL_RESULT], 0)
    # The home: from the command line (a 1024-byte one is ignored), or from the options.
    home = os.path.join(scratch, "home")
    os.makedirs(os.path.join(home, "stdlib"))
    open(os.path.join(home, "stdlib", "io.vesk"), "w").close()
    for name, args, opts, want in [
            ("--home", ["--home", home + "/"], {}, home),
            ("--home=", ["--home=" + home], {"home": "/elsewhere"}, home),
            ("a 1024-byte --home", ["--home", "/" + "h" * 1023, "--home=" + home], {}, home),
            ("a --home last", ["--home"], {"home": home}, home)]:
        out = c.expect(name, [init(initializationOptions=opts)] + SHUTDOWN_EXIT, [c.init_result(), NULL_RESULT], 0, args)
        lines = logs(out)
        c.check(name + ": home", "home: " + want in lines, True)
        c.check(name + ": its stdlib", "stdlib: %s/stdlib" % want in lines, True)


def log_file(c, scratch):
    log = os.path.join(scratch, "lsp.log")
    opened = {"textDocument": {"uri": "file:///w/a.vesk", "languageId": "vesk", "version": 1, "text": "SECRET-TEXT-42"}}
    c.expect("the log", [init(), note("textDocument/didOpen", opened)] + SHUTDOWN_EXIT, [c.init_result(), NULL_RESULT], 0,
             env={"VESK_LSP_LOG": log})
    text = open(log, encoding="utf-8").read()
    c.check("the log: owner-only", oct(os.stat(log).st_mode & 0o777), "0o600")
    c.check("the log: never a document's text", "SECRET" in text, False)
    c.check("the log: the didOpen named", "<<< textDocument/didOpen id=none length=" in text, True)
    c.check("the log: the answer named", ">>> response id=90 length=%d" % len(NULL_RESULT) in text, True)
    # Appended to, never through a link.
    c.expect("the log again", [init()] + SHUTDOWN_EXIT, [c.init_result(), NULL_RESULT], 0, env={"VESK_LSP_LOG": log})
    c.check("the log: appended", open(log, encoding="utf-8").read().startswith(text) and
            open(log, encoding="utf-8").read().count("vesk-lsp started") == 2, True)
    target = os.path.join(scratch, "target")
    link = os.path.join(scratch, "link.log")
    os.symlink(target, link)
    c.expect("a log through a link", [init()] + SHUTDOWN_EXIT, [c.init_result(), NULL_RESULT], 0, env={"VESK_LSP_LOG": link})
    c.check("a log through a link: not followed", os.path.exists(target), False)


def queue(c, scratch):
    log = os.path.join(scratch, "queue.log")
    uri = "file:///w/a.vesk"
    edits = [note("textDocument/didChange", {"textDocument": {"uri": uri, "version": v},
                                             "contentChanges": [{"text": "v%d" % v}, {"text": "second"}]})
             for v in range(2, 12)]
    s = Server(c.command, env={"VESK_LSP_LOG": log})
    s.send(init(), note("textDocument/didOpen", {"textDocument": {"uri": uri, "version": 1, "text": "v1"}}),
           b"".join(frame(e) for e in edits))
    time.sleep(1)
    s.send(*SHUTDOWN_EXIT)
    rc, out, err = s.finish()
    c.clean("ten quick edits", err)
    lines = open(log, encoding="utf-8").read().splitlines()
    checks = [l for l in lines if l.startswith("check due")]
    c.check("ten quick edits: one check, once the input idles", checks, ["check due: %s (edited)" % uri])
    last_edit = max(i for i, l in enumerate(lines) if l.startswith("<<< textDocument/didChange"))
    c.check("ten quick edits: after the last", lines.index(checks[0]) > last_edit if checks else False, True)
    c.check("ten quick edits: exit code", rc, 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", required=True)
    ap.add_argument("--sample", action="store_true", help="the cases a Windows build runs under wine")
    ap.add_argument("command", nargs="+")
    a = ap.parse_args()
    c = Cases(a.command, a.version)
    lifecycle(c)
    ids(c)
    framing(c)
    closing(c)
    lengths(c, a.sample)
    if not a.sample:
        with tempfile.TemporaryDirectory() as scratch:
            options(c, os.path.realpath(scratch))
            log_file(c, os.path.realpath(scratch))
            queue(c, os.path.realpath(scratch))
    for f in c.failures:
        print("FAIL " + f)
    print("%d checks, %d failed" % (c.count, len(c.failures)))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
