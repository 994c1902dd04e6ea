#!/usr/bin/env python3
"""The Linux runtime bridge's __veskrt_open, __veskrt_close, __veskrt_fstat, __veskrt_seek and
__veskrt_local_offset, called by rt_files.vesk under `vesk run`, against what python finds.

    rt_files_oracle.py <vesk>

- Mode words: a table of access and disposition cases with the result each must give, and
  the file's bytes afterwards, read here; a missing parent, a directory, an empty path,
  invalid UTF-8, a file nobody may open (not as root).
- fstat against os.stat (size, mtime_ns, kind, the owner-write bit) for a file, a directory
  and a socket on standard input, and a read-only file; a descriptor the system numbers 0 is
  moved above the standard handles; close leaves 0 to 2 open.
- seek: from the start, the current position and the end; a bad whence and a position before
  the start give -7.
- local_offset against zoneinfo in TZ=Etc/GMT-2, Etc/GMT+5 and Europe/Helsinki on both sides
  of its changes, and 0 outside the accepted range."""
import datetime
import os
import socket
import subprocess
import sys
import tempfile
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, 'rt_files.vesk')
failures = []


def run(vesk, args, stdin=None, env=None, preexec=None):
    p = subprocess.run([vesk, 'run', PROGRAM, '--'] + args, stdin=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, preexec_fn=preexec)
    if p.returncode != 0 or p.stderr:
        failures.append('run')
        print('--- rt_files.vesk %s: status %d\n%s' % (args, p.returncode, p.stderr.decode(errors='replace')))
    return p.stdout.decode(errors='replace').split('\n')[:-1]


def same(name, got, want):
    if got != want:
        failures.append(name)
        print('--- %s:\n    got  %r\n    want %r' % (name, got, want))


def stat_line(path):
    st = os.stat(path)
    kind = 1 if os.path.isdir(path) else 0
    return 'fstat kind=%d size=%d mtime=%d read_only=%d -1 -1' % (kind, st.st_size, st.st_mtime_ns,
                                                                   0 if st.st_mode & 0o200 else 1)


def check_modes(vesk, d):
    def path(name):
        return os.path.join(d, name)

    def make(name, data):
        with open(path(name), 'wb') as f:
            f.write(data)

    for name in ('plain', 'write', 'trunc', 'append', 'trunc_append', 'rw', 'excl'):
        make(name, b'0123456789')
    cases = [
        # (command, expected line, file, its bytes afterwards or None)
        ('open:0x00:' + path('plain'), 'open fd', None, None),
        ('open:0x00:' + path('missing'), 'open -1', None, None),
        ('open:0x10:' + path('plain'), 'open -7', None, None),
        ('open:0x40:' + path('plain'), 'open -7', None, None),
        ('open:0x20:' + path('plain'), 'open -7', None, None),
        ('open:0x04:' + path('plain'), 'open -7', None, None),
        ('write:0x01:%s:XY' % path('write'), 'open fd write 2 close 0', 'write', b'XY23456789'),
        ('write:0x01:%s:XY' % path('missing1'), 'open -1', 'missing1', None),
        ('write:0x11:%s:new' % path('created'), 'open fd write 3 close 0', 'created', b'new'),
        ('write:0x21:%s:no' % path('excl'), 'open -3', 'excl', b'0123456789'),
        ('write:0x31:%s:Z' % path('trunc'), 'open fd write 1 close 0', 'trunc', b'Z'),
        ('write:0x02:%s:ab' % path('rw'), 'open fd write 2 close 0', 'rw', b'ab23456789'),
        ('write:0x03:%s:x' % path('missing2'), 'open -1', 'missing2', None),
        ('write:0x13:%s:tail' % path('append'), 'open fd write 4 close 0', 'append', b'0123456789tail'),
        ('write:0x33:%s:new' % path('trunc_append'), 'open fd write 3 close 0', 'trunc_append', b'new'),
        ('write:0x123:%s:abc' % path('fresh'), 'open fd write 3 close 0', 'fresh', b'abc'),
        ('write:0x123:%s:abc' % path('fresh'), 'open -3', 'fresh', b'abc'),
        ('write:0x101:%s:W' % path('plain'), 'open fd write 1 close 0', 'plain', b'W123456789'),
        ('write:0x31:%s:x' % os.path.join(d, 'no', 'such'), 'open -1', None, None),
        ('open:0x00:' + d, 'open -5', None, None),
        ('write:0x01:%s:x' % d, 'open -5', None, None),
        ('open:0x00:', 'open -1', None, None),
    ]
    # A handle opened is described (check_status compares those lines) and closed.
    got = [g for g in run(vesk, [c for c, _, _, _ in cases]) if not g.startswith('fstat ')]
    want = []
    for c, line, _, _ in cases:
        want.append(line)
        if c.startswith('open:') and line == 'open fd':
            want.append('close 0')
    same('mode words', got, want)
    for _, _, name, data in cases:
        if name is None:
            continue
        there = os.path.exists(path(name))
        if data is None:
            if there:
                failures.append('mode words: ' + name)
                print('--- %s was made' % name)
            continue
        with open(path(name), 'rb') as f:
            same('mode words: bytes of ' + name, f.read(), data)
    bad = subprocess.run([vesk, 'run', PROGRAM, '--', b'open:0x00:' + d.encode() + b'/\xff\xfe'],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    same('invalid UTF-8', bad.stdout, b'open -7\n')
    if os.geteuid() != 0:
        os.chmod(path('plain'), 0)
        same('no permission', run(vesk, ['open:0x00:' + path('plain')]), ['open -2'])
        os.chmod(path('plain'), 0o644)


def check_status(vesk, d):
    f = os.path.join(d, 'status')
    with open(f, 'wb') as out:
        out.write(b'x' * 12345)
    os.utime(f, ns=(1_600_000_000_123_456_789, 1_700_000_000_987_654_321))
    same('fstat of a file', run(vesk, ['open:0x00:' + f]), ['open fd', stat_line(f), 'close 0'])
    os.chmod(f, 0o444)
    same('fstat of a read-only file', run(vesk, ['open:0x00:' + f]), ['open fd', stat_line(f), 'close 0'])
    with open(f, 'rb') as stdin:
        same('fstat of standard input, a file', run(vesk, ['fstat:0'], stdin=stdin), [stat_line(f)])
    os.chmod(f, 0o644)
    fd = os.open(d, os.O_RDONLY)
    try:
        got = run(vesk, ['fstat:0'], stdin=fd)
    finally:
        os.close(fd)
    same('fstat of standard input, a directory', got, [stat_line(d)])
    a, b = socket.socketpair()
    try:
        got = run(vesk, ['fstat:0'], stdin=a)
    finally:
        a.close()
        b.close()
    same('fstat of standard input, a socket', [g.split(' size=')[0] for g in got], ['fstat kind=3'])
    # With standard input closed, the system gives the next open descriptor 0.
    got = run(vesk, ['open:0x00:' + f], stdin=subprocess.DEVNULL, preexec=lambda: os.close(0))
    same('a descriptor numbered 0 is moved', got, ['open fd', stat_line(f), 'close 0'])
    same('close leaves the standard handles open', run(vesk, ['close:0', 'close:1', 'close:2', 'fstat:99']),
         ['close 0, still printing'] * 3 + ['fstat -255'])


def check_seek(vesk, d):
    f = os.path.join(d, 'seek')
    with open(f, 'wb') as out:
        out.write(b'0123456789')
    same('seek', run(vesk, ['seek:' + f]), ['seek 5 3 10 -7 -7 -7 10 close 0'])


def check_offsets(vesk):
    helsinki = zoneinfo.ZoneInfo('Europe/Helsinki')
    spring = int(datetime.datetime(2021, 3, 28, 1, 0, tzinfo=datetime.timezone.utc).timestamp())
    autumn = int(datetime.datetime(2021, 10, 31, 1, 0, tzinfo=datetime.timezone.utc).timestamp())
    moments = [0, spring - 1, spring, autumn - 1, autumn, -2_000_000_000, 4_000_000_000]
    for tz in ('Etc/GMT-2', 'Etc/GMT+5', 'Europe/Helsinki'):
        zone = helsinki if tz == 'Europe/Helsinki' else zoneinfo.ZoneInfo(tz)
        want = ['offset %d' % datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds() for t in moments]
        env = dict(os.environ, TZ=tz)
        same('local offsets in ' + tz, run(vesk, ['offset:%d' % t for t in moments], env=env), want)
    edges = [-11644473601, -11644473600, 900000000000, 900000000001]
    same('local offsets at the ends of the range',
         run(vesk, ['offset:%d' % t for t in edges], env=dict(os.environ, TZ='Etc/GMT-2')),
         ['offset 0', 'offset 7200', 'offset 7200', 'offset 0'])


def main():
    vesk = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        check_modes(vesk, d)
        check_status(vesk, d)
        check_seek(vesk, d)
    check_offsets(vesk)
    if failures:
        print('%d checks failed: %s' % (len(failures), ', '.join(failures)))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
