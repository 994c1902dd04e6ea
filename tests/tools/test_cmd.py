#!/usr/bin/env python3
"""vesk test where a fixture cannot reach: the option errors as a table; the child processes
(standard input empty, a process group of their own, SIGPIPE ignored, a temporary directory
only their owner may enter under $TMPDIR, removed afterwards); a test file whose name holds
quotes and shell syntax runs as it is named, with nothing of its name run by a shell; a child
ends when the compiler is killed; what a test left running in its group ends with its child; a
file whose temporary directory cannot be made fails; VESK_TIMING times each child; a child
killed by a signal is named with it and its test counted as failed. Natively: a test program
killed by a signal ends with 128 and its number, a path and a temporary directory full of shell
syntax, no program but vesk and the test program started, the test program ending with the
compiler, a C library beside the test file copied beside the program with the runtime bridge's
library, -j running both children of two files at once, and a file of 1100 tests.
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
    (['--run-backend', 'js', 'a.vesk'], USAGE, 2),
    (['--run-backend', 'vm'], USAGE, 2),
    (['--run-backend', 'vm', 'a.vesk', 'b.vesk'], USAGE, 2),
    (['p.vesk'] * 257, 'error: too many paths (at most 256)\n', 2),
]

# Reports on its child: standard input, process and group ids, the ignored signals, the
# directory of its output file with that directory's mode, the file's name, and the program
# with its mode.
PROBE = r'''@profile(t0);
@link("libc.so.6");
extern fn system(command: *const u8) -> i32;
#test
test "probe" {
    @assert(system("echo; readlink /proc/$PPID/fd/0; echo $PPID $(cut -d' ' -f5 /proc/$PPID/stat); grep SigIgn /proc/$PPID/status; stat -c '%a %n' \"$(dirname \"$(readlink /proc/$PPID/fd/1)\")\"; basename \"$(readlink /proc/$PPID/fd/1)\"; stat -c '%a %n' \"$(readlink /proc/$PPID/exe)\"") == 0);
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

# The two children of two files meet: each marks its file and backend (one argument in the VM,
# three natively) and waits, with a generous bound, for the other three marks.
MEET_RT = """@profile(t0);
@link("veskrt100");
extern fn __veskrt_args_count() -> i64;
pub fn args() -> i64 { return __veskrt_args_count(); }
"""
MEET_C = """@profile(t0);
@link("libc.so.6");
extern("open") fn c_open(path: *const u8, flags: i32, mode: i32) -> i32;
extern("close") fn c_close(fd: i32) -> i32;
extern("access") fn c_access(path: *const u8, mode: i32) -> i32;
extern("usleep") fn c_usleep(us: u32) -> i32;
pub fn touch(path: *const u8) { c_close(c_open(path, 0x41, 0x1A4)); }
pub fn exists(path: *const u8) -> bool { return c_access(path, 0) == 0; }
pub fn nap() { c_usleep(10000); }
"""
MEET = """@profile(t0);
import rt from "meet_rt";
import c from "meet_c";
fn mark() -> *const u8 {
    if (rt.args() == 1) { return "%(f)s-vm.mark"; }
    return "%(f)s-native.mark";
}
#test
test "meets the other three" {
    c.touch(mark());
    var waited: i64 = 0;
    while (!(c.exists("a-vm.mark") && c.exists("a-native.mark") && c.exists("b-vm.mark") && c.exists("b-native.mark"))
           && waited < 12000) {
        c.nap();
        waited += 1;
    }
    @assert(waited < 12000);
}
"""
# A C library beside the test file: it notes where it was loaded from, and whether the runtime
# bridge's library lies beside it.
LIB_C = r"""#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int vkfx_answer(int x) {
    Dl_info info;
    const char *log = getenv("VKFX_LOG");
    if (log && dladdr((void *)vkfx_answer, &info)) {
        char bridge[4096];
        snprintf(bridge, sizeof bridge, "%s", info.dli_fname);
        char *slash = strrchr(bridge, '/');
        snprintf(slash ? slash + 1 : bridge, sizeof bridge - (slash ? slash + 1 - bridge : 0), "libveskrt100.so");
        FILE *f = fopen(log, "a");
        if (f) { fprintf(f, "%s %d\n", info.dli_fname, access(bridge, F_OK) == 0); fclose(f); }
    }
    return 2 * x + 1;
}
"""
LIB_TEST = """@link("libvkfx");
extern fn vkfx_answer(x: i32) -> i32;
#test
test "calls the library" { @assert(vkfx_answer(20) == 41); }
"""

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
    # The probe's parent is the VM child, or the test program the native child started in a
    # directory of its own.
    for backend in ('--vm-only', '--native-only'):
        p = subprocess.Popen([VESK, 'test', 'probe.vesk', '--verbose', backend], cwd=work,
                             env=dict(os.environ, TMPDIR=tmp), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.communicate(timeout=120)
        lines = out.decode().split('\n')
        what = f'probe {backend}'
        expect(f'{what}: status', p.returncode, 0)
        if len(lines) < 6 or not lines[-2].startswith('results: 1 passed'):
            failures.append(f'{what}: unexpected report {out.decode()!r} {err.decode()!r}')
        else:
            expect(f'{what}: standard input', lines[1], '/dev/null')
            pid, pgid = lines[2].split()
            expect(f'{what}: the child leads its own process group', pgid, pid)
            ignored = int(lines[3].split()[1], 16)
            expect(f'{what}: SIGPIPE ignored', bool(ignored & (1 << (signal.SIGPIPE - 1))), True)
            if backend == '--vm-only':
                expect(f'{what}: temporary directory', lines[4], f'700 {tmp}/vesk-test-{p.pid}-0')
            elif not re.fullmatch(f'700 {re.escape(tmp)}/vesk-test-[0-9]+-0', lines[4]) or \
                    lines[4].endswith(f'-{p.pid}-0'):
                failures.append(f'{what}: the program runs in a directory of its own: {lines[4]!r}')
            else:
                expect(f'{what}: the output file', lines[5], 'out.txt')
                expect(f'{what}: the program and its mode', lines[6], lines[4] + '/vesk-test')
        expect(f'{what}: the temporary directories are removed', os.listdir(tmp), [])

    with open(os.path.join(work, 'passes.vesk'), 'w') as f:
        f.write(PASSES)
    r = run(['passes.vesk'], work, env=dict(os.environ, TMPDIR=os.path.join(work, 'no such dir')))
    expect('no temporary directory: stderr', r.stderr.decode(), 'error: cannot create a temporary directory\n')
    expect('no temporary directory: stdout', r.stdout.decode(), '')
    expect('no temporary directory: status', r.returncode, 1)
    r = run(['passes.vesk', 'passes.vesk'], work, env=dict(os.environ, VESK_TIMING='1'))
    timing = [line for line in r.stderr.decode().split('\n') if line.startswith('[timing] test file')]
    expect('timing: one line per child', len(timing), 4)
    for backend in ('vm', 'native'):
        expect(f'timing: one line per {backend} child', len([t for t in timing if f'({backend})' in t]), 2)
    for line in timing:
        if not re.fullmatch(r'\[timing\] test file \((vm|native)\) +\d+ ms', line):
            failures.append(f'timing: a line of another form: {line!r}')

    # The VM child's own death is reported; natively the signal ends only the test program.
    for sig, args, want in DEATHS:
        with open(os.path.join(work, 'dies.vesk'), 'w') as f:
            f.write(DIES % sig)
        r = run(args + ['--vm-only'], work)
        expect(f'killed by {sig.name}: report', r.stdout.decode(), want)
        expect(f'killed by {sig.name}: status', r.returncode, 1)
    # A test program killed by a signal ends with 128 and the signal's number.
    with open(os.path.join(work, 'dies.vesk'), 'w') as f:
        f.write(DIES % signal.SIGKILL)
    r = run(['dies.vesk', '--verbose', '--native-only'], work)
    expect('natively killed by SIGKILL: report', r.stdout.decode(),
           '  test "before" ... ok\n  test "dies" ... \n    test program exited with code 137\nFAILED\n'
           '  test "after" ... ok\n\nresults: 2 passed, 1 failed, 0 skipped, 3 total\n')
    expect('natively killed by SIGKILL: status', r.returncode, 1)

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

    # Natively too, under a temporary directory whose name is shell syntax as well.
    odd_dir = os.path.join(work, 'sp ace \'q\' "d" ; & `touch PWNED` $(touch PWNED)')
    os.mkdir(odd_dir)
    odd_tmp = os.path.join(odd_dir, 'tmp ; `touch PWNED` $(touch PWNED) \'"&')
    os.mkdir(odd_tmp)
    odd_file = os.path.join(odd_dir, 'it\'s "odd" ; & `touch PWNED` $(touch PWNED).vesk')
    with open(odd_file, 'w') as f:
        f.write(PASSES)
    r = subprocess.run([VESK, 'test', odd_file, '--native-only', '--verbose'], cwd=odd_dir,
                       env=dict(os.environ, TMPDIR=odd_tmp), capture_output=True, timeout=120)
    expect('odd native: status', r.returncode, 0)
    expect('odd native: report', r.stdout.decode(),
           '  test "passes" ... ok\n\nresults: 1 passed, 0 failed, 0 skipped, 1 total\n')
    expect('odd native: nothing run by a shell',
           [d for d, _, names in os.walk(work) if 'PWNED' in names], [])
    expect('odd native: the temporary directories are removed', os.listdir(odd_tmp), [])

    # Under strace the only programs started are vesk and the test program.
    trace = os.path.join(work, 'trace.txt')
    # The leak checker cannot run under a tracer.
    traced_env = dict(os.environ, ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
    r = subprocess.run(['strace', '-f', '-qq', '-e', 'trace=execve', '-o', trace, VESK, 'test', 'passes.vesk'],
                       cwd=work, capture_output=True, timeout=300, env=traced_env)
    expect('strace: status', r.returncode, 0)
    started = set()
    for line in open(trace):
        m = re.search(r'execve\("([^"]*)"', line)
        if m and ' = 0' in line:
            started.add(m.group(1))
    for prog in started:
        if prog != VESK and not re.fullmatch(r'.*/vesk-test-[0-9]+-[0-9]+/vesk-test', prog):
            failures.append(f'strace: started {prog!r}')
    expect('strace: vesk and a test program started', len(started), 2)

    # The C library is found beside the test file in the VM and copied beside the program.
    lib_dir = os.path.join(work, 'lib')
    os.mkdir(lib_dir)
    with open(os.path.join(lib_dir, 'vkfx.c'), 'w') as f:
        f.write(LIB_C)
    subprocess.run(['gcc', '-shared', '-fPIC', '-o', os.path.join(lib_dir, 'libvkfx.so'),
                    os.path.join(lib_dir, 'vkfx.c'), '-ldl'], check=True)
    with open(os.path.join(lib_dir, 'uses_lib.vesk'), 'w') as f:
        f.write(LIB_TEST)
    # The runtime bridge's library comes with a library copied beside the program.
    with open(os.path.join(lib_dir, 'libveskrt100.so'), 'w') as f:
        f.write('a stand-in')
    log = os.path.join(work, 'vkfx.log')
    lib_tmp = os.path.join(work, 'libtmp')
    os.mkdir(lib_tmp)
    r = subprocess.run([VESK, 'test', 'lib/uses_lib.vesk'], cwd=work, capture_output=True, timeout=120,
                       env=dict(os.environ, VKFX_LOG=log, TMPDIR=lib_tmp))
    expect('library: status', r.returncode, 0)
    expect('library: report', r.stdout.decode(), '\nresults: 1 passed, 0 failed, 0 skipped, 1 total\n')
    loaded = [line.split() for line in open(log)] if os.path.exists(log) else []
    expect('library: loaded twice', len(loaded), 2)
    if len(loaded) == 2:
        expect('library: the VM loads it beside the test file', os.path.realpath(os.path.join(work, loaded[0][0])),
               os.path.realpath(os.path.join(lib_dir, 'libvkfx.so')))
        if not re.fullmatch(re.escape(os.path.realpath(lib_tmp)) + r'/vesk-test-[0-9]+-0/libvkfx\.so',
                            os.path.realpath(loaded[1][0])):
            failures.append(f'library: the program loads a copy beside itself: {loaded[1][0]!r}')
        expect('library: the runtime bridge copied beside it', loaded[1][1], '1')
    expect('library: the copy is removed', os.listdir(lib_tmp), [])

    # -j 4 runs the four children of two files at once.
    meet = os.path.join(work, 'meet')
    os.mkdir(meet)
    for name, text in (('meet_rt.vesk', MEET_RT), ('meet_c.vesk', MEET_C), ('a.vesk', MEET % {'f': 'a'}),
                       ('b.vesk', MEET % {'f': 'b'})):
        with open(os.path.join(meet, name), 'w') as f:
            f.write(text)
    r = subprocess.run([VESK, 'test', 'a.vesk', 'b.vesk', '-j', '4'], cwd=meet, capture_output=True, timeout=300)
    expect('-j 4: status', r.returncode, 0)
    expect('-j 4: total', r.stdout.decode().split('\n')[-2],
           'total: 2 files (0 failed): 2 passed, 0 failed, 0 skipped, 2 total')

    # Every one of 1100 tests runs natively, and the reports agree.
    many = os.path.join(work, 'many.vesk')
    with open(many, 'w') as f:
        f.write('fn sq(n: i64) -> i64 { return n * n; }\n#test\n')
        for i in range(1100):
            f.write(f'test "t{i}" {{ @assert(sq({i}) == {i * i}); }}\n')
    r = run(['many.vesk'], work, timeout=600)
    expect('1100 tests: status', r.returncode, 0)
    expect('1100 tests: report', r.stdout.decode(), '\nresults: 1100 passed, 0 failed, 0 skipped, 1100 total\n')

    with open(os.path.join(work, 'stays.vesk'), 'w') as f:
        f.write(STAYS)
    # A killed compiler leaves its temporary directories: they are made inside the work directory.
    stays_env = dict(os.environ, TMPDIR=os.path.join(work, 'tmp'))
    p = subprocess.Popen([VESK, 'test', 'stays.vesk'], cwd=work, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=stays_env)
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

    # Natively the test program ends with the native child, which ends with the compiler.
    os.remove(pid_file)
    p = subprocess.Popen([VESK, 'test', 'stays.vesk', '--native-only'], cwd=work, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=stays_env)
    if not wait_for(lambda: os.path.exists(pid_file) and open(pid_file).read().strip(), 60):
        failures.append('stays natively: the program did not start its test')
        p.kill()
        p.wait()
    else:
        program = int(open(pid_file).read())
        with open(f'/proc/{program}/stat') as f:
            child = int(f.read().rsplit(')', 1)[1].split()[1])
        p.kill()
        p.wait()
        expect('stays natively: the native child ends with the compiler', wait_for(lambda: ended(child)), True)
        expect('stays natively: the test program ends with it', wait_for(lambda: ended(program)), True)
        try:
            os.killpg(program, signal.SIGKILL)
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
