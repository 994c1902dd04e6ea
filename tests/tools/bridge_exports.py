#!/usr/bin/env python3
"""Holds another platform's runtime bridge to the Linux one's exports: every @export of
runtime/rt/linux/veskrt100.vesk, with the same parameter and result types, and the pub rt_
functions the compiler calls, except the thread exports (threads, locks, condition variables,
the wake event and thread-local slots), which the macOS and orvo bridges do not have yet.
Prints each export the other bridge lacks or declares differently; exits 1 on any.

usage: bridge_exports.py LINUX_BRIDGE OTHER_BRIDGE...
As a module, missing(linux_path, other_path) returns the list of differences.
"""
import re
import sys

THREAD_EXPORTS = {
    "__veskrt_cond_new", "__veskrt_cond_wait", "__veskrt_cond_wake", "__veskrt_lock_new", "__veskrt_lock",
    "__veskrt_unlock", "__veskrt_on_vesk_thread", "__veskrt_thread_mark", "__veskrt_thread_spawn", "__veskrt_threads",
    "__veskrt_tls_get", "__veskrt_tls_new", "__veskrt_tls_set", "__veskrt_wake_clear", "__veskrt_wake_handle",
    "__veskrt_wake_signal",
}
# Linux's own helpers that the compiler never calls.
LINUX_ONLY = {"rt_errno_result"}


def signature(params_and_result):
    """The types of a parameter list and its result, without the parameter names."""
    text = re.sub(r"\b\w+\s*:\s*", "", params_and_result)
    return re.sub(r"\s+", " ", text).strip()


def exports(path):
    """{name: signature} of the bridge's @export functions and its pub functions."""
    text = open(path).read()
    out = {}
    for m in re.finditer(r'@export\("([^"]+)"\)\s*(?:pub\s+)?fn\s+\w+\s*(\([^)]*\)\s*(?:->\s*[^{]+)?)\{', text):
        out[m.group(1)] = signature(m.group(2))
    for m in re.finditer(r"^pub fn (\w+)\s*(\([^)]*\)\s*(?:->\s*[^{]+)?)\{", text, re.M):
        out[m.group(1)] = signature(m.group(2))
    return out


def missing(linux_path, other_path):
    want, have = exports(linux_path), exports(other_path)
    problems = []
    for name, sig in sorted(want.items()):
        if name in THREAD_EXPORTS or name in LINUX_ONLY:
            continue
        if name not in have:
            problems.append("%s: no %s %s" % (other_path, name, sig))
        elif have[name] != sig:
            problems.append("%s: %s is %s, on Linux %s" % (other_path, name, have[name], sig))
    return problems


def main(argv):
    problems = [p for other in argv[2:] for p in missing(argv[1], other)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
