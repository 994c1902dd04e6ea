#!/usr/bin/env python3
"""Every .vesk file with a test region under tests/e2e and examples/ gives the same report in the
virtual machine and natively, optimised and at -O0: vesk test runs both backends and says "VM
and native differ" when they do not agree. A file that fails or does not compile must fail the
same way in both. The files below differ on purpose, each for the reason given.
    test_agree.py <vesk> <source dir>"""
import concurrent.futures
import os
import re
import subprocess
import sys

VESK = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])

ON_PURPOSE = {
    'tests/e2e/test_cmd/native/args.vesk': 'counts its arguments: one in the VM, three natively',
    'tests/e2e/test_cmd/exit_code.vesk': "ends the process with _exit: in the VM that is the test child's own end",
    'tests/e2e/test_cmd/native/exit_code_win64.vesk': 'calls kernel32, which only a Windows host has',
}
TEST_LINE = re.compile(rb'^#test([ \t\r]|$)', re.M)
DIFFER = 'VM and native differ'


def test_files():
    found = []
    for top in ('tests/e2e', 'examples'):
        for d, _, names in os.walk(os.path.join(SOURCE, top)):
            for n in names:
                path = os.path.join(d, n)
                if n.endswith('.vesk') and TEST_LINE.search(open(path, 'rb').read()):
                    found.append(os.path.relpath(path, SOURCE))
    return sorted(found)


def run(rel, opt):
    path = os.path.join(SOURCE, rel)
    r = subprocess.run([VESK] + opt + ['test', os.path.basename(path)], cwd=os.path.dirname(path),
                       capture_output=True, timeout=600)
    return rel, opt, r.returncode, r.stdout.decode(errors='replace') + r.stderr.decode(errors='replace')


files = test_files()
failures = []
for rel in ON_PURPOSE:
    if rel not in files:
        failures.append(f'{rel}: listed as differing on purpose, but not found')
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    jobs = [pool.submit(run, rel, opt) for rel in files for opt in ([], ['-O0'])]
    for job in jobs:
        rel, opt, rc, out = job.result()
        mode = ' -O0' if opt else ''
        if rel in ON_PURPOSE:
            if DIFFER not in out:
                failures.append(f'{rel}{mode}: expected to differ ({ON_PURPOSE[rel]}), but the backends agree')
        elif DIFFER in out:
            failures.append(f'{rel}{mode}: the backends differ (exit {rc}):\n{out}')
for f in failures:
    print(f)
print(f'{len(files)} files, {len(files) - len(ON_PURPOSE)} agreeing, {len(ON_PURPOSE)} differing on purpose')
sys.exit(1 if failures else 0)
