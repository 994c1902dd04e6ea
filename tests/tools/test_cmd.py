#!/usr/bin/env python3
"""vesk test where a fixture cannot reach: the option errors as a table; the child processes
(standard input empty, a process group of their own, SIGPIPE ignored, a temporary directory
only their owner may enter under $TMPDIR, removed afterwards); a test file whose name holds
quotes and shell syntax runs as it is named, with nothing of its name run by a shell; a child
ends when the compiler is killed; what a test left running in its group ends with its child; a
file whose temporary directory cannot be made fails; VESK_TIMING times each child; a child
killed by a signal is named with it and its test counted as failed.
    test_cmd.py <vesk>"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

VESK = os.path.abspath(sys.argv[1])
USAGE = ('usage: vesk test [<file.vesk> | <dir>]... [--filter <pattern>] [--vm-only | --native-only] '
         '[--verbose] [--substitute M=path]... [--checked] [-j <n>]\n')

# (arguments, standard error, exit status)
OPTION_ERRORS = [
    (['--bogus'], "error: unknown option '--bogus'\n" + USAGE, 2),
    (['--bogus=1'], "error: unknown option '--bogus'\n" + USAGE, 2),
    (['-x'], "error: unknown option '-x'\n" + USAGE, 2),
    (['--filter'], 'error: --filter requires a value\n' + USAGE, 2),
    (['--substitute'], 'error: --substitute requires a value\n' + USAGE, 2),
    (['--run-backend'], 'error: --run-backend requires a value\n' + USAGE, 2),
    (['a.vesk', '-j'], 'error: -j requires a value\n' + USAGE, 2),
    (['--jobs'], 'error: --jobs requires a value\n' + USAGE, 2),
    (['-j', '0'], "error: -j expects how many files to test at once, 1 to 256, got '0'\n", 2),
    (['-j', '257'], "error: -j expects how many files to test at once, 1 to 256, got '257'\n", 2),
    (['-j', '4x'], "error: -j expects how many files to test at once, 1 to 256, got '4x'\n", 2),
    (['--jobs', ''], "error: -j expects how many files to test at once, 1 to 256, got ''\n", 2),
    (['--jobs', '99999999999'], "error: -j expects how many files to test at once, 1 to 256, got '99999999999'\n", 2),
    (['--substitute', 'io'], "error: --substitute expects M=path, got 'io'\n", 2),
    (['--substitute', '=x.vesk'], "error: --substitute expects M=path, got '=x.vesk'\n", 2),
    (['--substitute', 'io='], "error: --substitute expects M=path, got 'io='\n", 2),
    (['--vm-only', '--native-only'], 'error: --vm-only and --native-only exclude each other\n', 2),
    (['--native-only'], 'error: --native-only: the native test backend is not available in this build\n', 2),
    (['--run-backend', 'native', 'a.vesk'],
     'error: --run-backend native: the native test backend is not available in this build\n', 2),
    (['--run-backend', 'js', 'a.vesk'], USAGE, 2),
    (['--run-backend', 'vm'], USAGE, 2),
    (['--run-backend', 'vm', 'a.vesk', 'b.vesk'], USAGE, 2),
    (['p.vesk'] * 257, 'error: too many paths (at most 256)\n', 2),
]

# Reports on its child: standard input, process and group ids, the ignored signals and the
# directory of its output file, with that directory's mode.
PROBE = r'''@profile(t0);
@link("libc.so.6");
extern fn system(command: *const u8) -> i32;
#test
test "probe" {
    @assert(system("echo; readlink /proc/$PPID/fd/0; echo $PPID $(cut -d' ' -f5 /proc/$PPID/stat); grep SigIgn /proc/$PPID/status; stat -c '%a %n' \"$(dirname \"$(readlink /proc/$PPID/fd/1)\")\"") == 0);
}
'''
# Runs as long as it is let.
STAYS = r'''@profile(t0);
@link("libc.so.6");
extern fn system(command: *const u8) -> i32;
#test
test "stays" {
    @assert(system("echo $PPID > child.pid; sleep 60") == 0);
}
'''
# Leaves a process running in its group and ends.
LEAVES = r'''@profile(t0);
@link("libc.so.6");
extern fn system(command: *const u8) -> i32;
#test
test "leaves" {
    @assert(system("sleep 60 >/dev/null 2>&1 & echo $! > left.pid") == 0);
}
'''
PASSES = 'fn one() -> i64 { return 1; }\n#test\ntest "passes" {\n    @assert(one() == 1);\n}\n'
# Its second test ends the child with the signal.
DIES = r'''@profile(t0);
@link("libc.so.6");
extern fn raise(sig: i32) -> i32;
#test
test "before" { @assert(1 == 1); }
test "dies" { raise(%d); }
test "after" { @assert(1 == 1); }
'''
# (signal, arguments, standard output)
DEATHS = [
    (signal.SIGKILL, ['dies.vesk', '--verbose'],
     '  test "before" ... ok\n  test "dies" ... FAILED: the test child was killed by SIGKILL\n\n'
     'results: 1 passed, 1 failed, 0 skipped, 2 total\n'),
    # Among other files: the file fails and its tests count in the total.
    (signal.SIGABRT, ['dies.vesk', 'passes.vesk'],
     'dies.vesk\n  test "dies" ... FAILED: the test child was killed by SIGABRT\n\n'
     'results: 1 passed, 1 failed, 0 skipped, 2 total\n\npasses.vesk\n\n'
     'results: 1 passed, 0 failed, 0 skipped, 1 total\n\n'
     'total: 2 files (1 failed): 2 passed, 1 failed, 0 skipped, 3 total\n'),
]

failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f'{what}: expected {want!r}, got {got!r}')


def run(args, cwd, env=None, timeout=120):
    return subprocess.run([VESK, 'test'] + args, cwd=cwd, env=env, capture_output=True, timeout=timeout)


def ended(pid):
    """The process is gone, or a zombie nobody reaps yet."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] == 'Z'
    except FileNotFoundError:
        return True


def wait_for(check, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.05)
    return check()


with tempfile.TemporaryDirectory() as work:
    for args, err, rc in OPTION_ERRORS:
        r = run(args, work)
        shown = ' '.join(args[:4]) + (' ...' if len(args) > 4 else '')
        expect(f'vesk test {shown}: stderr', r.stderr.decode(), err)
        expect(f'vesk test {shown}: stdout', r.stdout.decode(), '')
        expect(f'vesk test {shown}: status', r.returncode, rc)

    with open(os.path.join(work, 'probe.vesk'), 'w') as f:
        f.write(PROBE)
    tmp = os.path.join(work, 'tmp')
    os.mkdir(tmp)
    p = subprocess.Popen([VESK, 'test', 'probe.vesk', '--verbose'], cwd=work, env=dict(os.environ, TMPDIR=tmp),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = p.communicate(timeout=120)
    lines = out.decode().split('\n')
    expect('probe: status', p.returncode, 0)
    if len(lines) < 6 or not lines[-2].startswith('results: 1 passed'):
        failures.append(f'probe: unexpected report {out.decode()!r} {err.decode()!r}')
    else:
        expect('probe: standard input', lines[1], '/dev/null')
        pid, pgid = lines[2].split()
        expect('probe: the child leads its own process group', pgid, pid)
        ignored = int(lines[3].split()[1], 16)
        expect('probe: SIGPIPE ignored', bool(ignored & (1 << (signal.SIGPIPE - 1))), True)
        expect('probe: temporary directory', lines[4], f'700 {tmp}/vesk-test-{p.pid}-0')
    expect('probe: the temporary directory is removed', os.listdir(tmp), [])

    with open(os.path.join(work, 'passes.vesk'), 'w') as f:
        f.write(PASSES)
    r = run(['passes.vesk'], work, env=dict(os.environ, TMPDIR=os.path.join(work, 'no such dir')))
    expect('no temporary directory: stderr', r.stderr.decode(), 'error: cannot create a temporary directory\n')
    expect('no temporary directory: stdout', r.stdout.decode(), '')
    expect('no temporary directory: status', r.returncode, 1)
    r = run(['passes.vesk', 'passes.vesk'], work, env=dict(os.environ, VESK_TIMING='1'))
    timing = [line for line in r.stderr.decode().split('\n') if line.startswith('[timing] test file')]
    expect('timing: one line per child', len(timing), 2)
    for line in timing:
        if not re.fullmatch(r'\[timing\] test file \(vm\) +\d+ ms', line):
            failures.append(f'timing: a line of another form: {line!r}')

    for sig, args, want in DEATHS:
        with open(os.path.join(work, 'dies.vesk'), 'w') as f:
            f.write(DIES % sig)
        r = run(args, work)
        expect(f'killed by {sig.name}: report', r.stdout.decode(), want)
        expect(f'killed by {sig.name}: status', r.returncode, 1)

    # A name a shell would read as several commands.
    odd = os.path.join(work, 'it\'s "odd" $(touch injected); touch injected2 \\.vesk')
    with open(odd, 'w') as f:
        f.write(PASSES)
    r = run([os.path.basename(odd), '--verbose'], work)
    expect('quoted name: status', r.returncode, 0)
    expect('quoted name: report', r.stdout.decode(),
           '  test "passes" ... ok\n\nresults: 1 passed, 0 failed, 0 skipped, 1 total\n')
    expect('quoted name: nothing run by a shell',
           [n for n in os.listdir(work) if n.startswith('injected')], [])

    with open(os.path.join(work, 'stays.vesk'), 'w') as f:
        f.write(STAYS)
    p = subprocess.Popen([VESK, 'test', 'stays.vesk'], cwd=work, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    pid_file = os.path.join(work, 'child.pid')
    if not wait_for(lambda: os.path.exists(pid_file) and open(pid_file).read().strip()):
        failures.append('stays: the child did not start its test')
        p.kill()
        p.wait()
    else:
        child = int(open(pid_file).read())
        p.kill()
        p.wait()
        expect('stays: the child ends with the compiler', wait_for(lambda: ended(child)), True)
        try:
            os.killpg(child, signal.SIGKILL)
        except ProcessLookupError:
            pass

    with open(os.path.join(work, 'leaves.vesk'), 'w') as f:
        f.write(LEAVES)
    r = run(['leaves.vesk'], work)
    expect('leaves: status', r.returncode, 0)
    left = int(open(os.path.join(work, 'left.pid')).read())
    expect('leaves: what the test left running ends with its child', wait_for(lambda: ended(left)), True)
    if not ended(left):
        os.kill(left, signal.SIGKILL)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
