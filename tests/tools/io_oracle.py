#!/usr/bin/env python3
"""stdlib/io.vesk end to end: programs of this directory run under vesk_run_counted (vesk run
on a counting allocator, so every run also ends with no allocation live), with standard input
made here and the expected output made here too.

    io_oracle.py <vesk> <vesk_run_counted>

- io_lines.vesk over inputs with no final newline, empty lines, CRLF and lone CRs, NUL and
  0xFF bytes, a "\\r\\n" split across the 64 KiB read buffer, and a 1 MiB line: each line as
  python splits it, its "\\n" and one "\\r" before it dropped.
- io_cat.vesk (read_line, then read_all) over 10 MiB of every byte value, from a file and from
  a pipe: the output is the input.
- io_files.vesk: write_file, checked here, and read back; overwriting a longer file; a missing
  file (-1), a directory (-5), a file nobody may read (-2, not as root), an empty path (-1), a
  NUL in a path (-7), invalid UTF-8 (-7), a missing parent (-1), a write to /dev/full once
  it is open (-11).
- io_flood.vesk under vesk run, its output closed after one byte: the print fails with -9
  and the program ends."""
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHUNK = 65536
failures = []


def run(tool, program, data, work):
    path = os.path.join(work, 'stdin')
    with open(path, 'wb') as f:
        f.write(data)
    with open(path, 'rb') as stdin:
        return subprocess.run([tool, os.path.join(HERE, program)], stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)


def expect(name, got, want_out, want_rc=0):
    if got.returncode != want_rc or got.stdout != want_out:
        failures.append(name)
        print('--- %s: status %d (expected %d), %d bytes out (expected %d)' %
              (name, got.returncode, want_rc, len(got.stdout), len(want_out)))
        for i, (a, b) in enumerate(zip(got.stdout, want_out)):
            if a != b:
                print('    first difference at byte %d: %r against %r' % (i, got.stdout[i:i + 40], want_out[i:i + 40]))
                break
        if got.stderr:
            print(got.stderr.decode(errors='replace')[:2000])


def lines_of(data):
    parts = data.split(b'\n')
    last = parts.pop()
    out = [p[:-1] if p.endswith(b'\r') else p for p in parts]
    if last:
        out.append(last)
    return b''.join(b'%d:%s\n' % (len(p), p) for p in out) + b'end\n'


def check_lines(counted, work):
    cases = {
        'empty input': b'',
        'no final newline': b'one\ntwo',
        'empty lines': b'\n\n\nx\n\n',
        'crlf': b'a\r\nb\r\n\r\n\r\nc',
        'lone cr': b'x\ry\r\r\nz\r\n\r\rw\r',
        'nul and 0xff': b'\x00\xff\n\xff\x00\r\n\x00\n\xff',
        'crlf across the buffer': b'a' * (CHUNK - 1) + b'\r\nb\n',
        'cr at the buffer end': b'a' * (CHUNK - 1) + b'\rq\n' + b'c' * (CHUNK - 2) + b'\r',
        'lf at the buffer start': b'a' * CHUNK + b'\nb',
        'lf at the buffer end': b'a' * (CHUNK - 1) + b'\n' + b'b' * CHUNK,
        '1 MiB line': b'x' * (1 << 20) + b'\ny\r\n',
    }
    for name, data in cases.items():
        expect('lines: ' + name, run(counted, 'io_lines.vesk', data, work), lines_of(data))


def check_cat(counted, work):
    rng = random.Random(49)
    body = bytes(rng.getrandbits(8) for _ in range(1 << 16)) * 160
    data = b'first line\n' + body
    expect('read_line then read_all, from a file', run(counted, 'io_cat.vesk', data, work), data)
    got = subprocess.run([counted, os.path.join(HERE, 'io_cat.vesk')], input=data, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    expect('read_line then read_all, from a pipe', got, data)


def pattern():
    return bytes(range(256)) * 300 + b'\r\n\x00'


def check_files(counted, work):
    d = os.path.join(work, 'files')
    os.mkdir(d)
    out = os.path.join(d, 'out.bin')
    longer = os.path.join(d, 'longer.bin')
    with open(longer, 'wb') as f:
        f.write(b'y' * 200000)
    locked = os.path.join(d, 'locked')
    with open(locked, 'wb') as f:
        f.write(b'secret')
    os.chmod(locked, 0)
    script = [('w ' + out, 'write ok'), ('r ' + out, 'read %d true' % len(pattern())),
              ('w ' + longer, 'write ok'), ('r ' + longer, 'read %d true' % len(pattern())),
              ('r ' + os.path.join(d, 'missing'), 'read -1'), ('r ' + d, 'read -5'),
              ('e ' + out, 'nul -7'), ('z', 'empty read -1\nempty write -1'),
              ('w ' + os.path.join(d, 'no', 'such', 'file'), 'write -1'), ('w ' + d, 'write -5')]
    # A write that fails once the file is open: the device that is always full.
    if os.path.exists('/dev/full'):
        script.append(('w /dev/full', 'write -11'))
    if os.geteuid() != 0:
        script.append(('r ' + locked, 'read -2'))
    data = b''.join(line.encode() + b'\n' for line, _ in script)
    data += b'r ' + d.encode() + b'/bad\xff\xfe\n'
    want = ''.join(w + '\n' for _, w in script) + 'read -7\n'
    expect('files', run(counted, 'io_files.vesk', data, work), want.encode())
    for path in (out, longer):
        with open(path, 'rb') as f:
            if f.read() != pattern():
                failures.append('files: ' + path)
                print('--- %s does not hold the bytes write_file was given' % path)


def check_closed_pipe(vesk):
    p = subprocess.Popen([vesk, 'run', os.path.join(HERE, 'io_flood.vesk')], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    first = p.stdout.read(1)
    p.stdout.close()
    err = p.stderr.read()
    rc = p.wait()
    if first != b'l' or rc != 0 or not err.startswith(b'print failed with -9 after '):
        failures.append('closed pipe')
        print('--- closed pipe: status %d, first byte %r, standard error %r' % (rc, first, err[:200]))


def main():
    vesk, counted = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        check_lines(counted, work)
        check_cat(counted, work)
        check_files(counted, work)
        check_closed_pipe(vesk)
    if failures:
        print('%d checks failed: %s' % (len(failures), ', '.join(failures)))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
