#!/usr/bin/env python3
"""What the Linux bridge (runtime/rt/linux/veskrt100.vesk) assumes of the C library, judged by
the C compilers of both Linux targets: its constants (clock ids, sysconf names, open, fcntl,
stat, statx, lock, directory entry and eventfd flags, errno values, where getdents64 puts an
entry's fields), every errno value its result map names, the layouts of the records it shares
with C (Timespec, Tm, Statx, Statvfs, Passwd) and the block it allocates for a lock, a
condition or a thread's attributes (each C record fits the bridge's, whose fields lie where C
has them), as _Static_assert lines that gcc and aarch64-linux-gnu-gcc must both accept. A
compiler that is not installed is skipped with a note.

    bridge_probe.py <source root>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1])
BRIDGE = os.path.join(ROOT, "runtime", "rt", "linux", "veskrt100.vesk")
COMPILERS = ("gcc", "aarch64-linux-gnu-gcc")

# The bridge's constant by its C name (the same unless given). A name ending in _X64 or _ARM64 is
# the value of one processor alone.
CONSTANTS = {"CLOCK_REALTIME": None, "CLOCK_MONOTONIC": None, "TIMER_ABSTIME": None,
             "SC_NPROCESSORS_ONLN": "_SC_NPROCESSORS_ONLN", "EINTR": None, "O_WRONLY": None, "O_RDWR": None,
             "O_CREAT": None, "O_EXCL": None, "O_TRUNC": None, "O_APPEND": None, "O_CLOEXEC": None,
             "F_DUPFD_CLOEXEC": None, "AT_EMPTY_PATH": None, "STATX_BASIC_STATS": None, "S_IFMT": None,
             "S_IFDIR": None, "S_IFLNK": None, "S_IFSOCK": None, "S_IWUSR": None, "EFD_CLOEXEC": None,
             "EFD_NONBLOCK": None, "PTHREAD_CREATE_DETACHED": None, "ENOENT": None, "EEXIST": None,
             "ENOTDIR": None, "EINVAL": None, "ERANGE": None, "O_RDONLY": None, "O_ACCMODE": None,
             "O_DIRECTORY_X64": "O_DIRECTORY", "O_DIRECTORY_ARM64": "O_DIRECTORY", "F_GETFL": None, "AT_FDCWD": None, "AT_SYMLINK_NOFOLLOW": None, "LOCK_SH": None,
             "LOCK_EX": None, "LOCK_NB": None, "LOCK_UN": None, "DT_DIR": None, "DT_LNK": None, "DT_SOCK": None,
             "DIRENT_RECORD_LENGTH": "offsetof(struct dirent64, d_reclen)",
             "DIRENT_TYPE": "offsetof(struct dirent64, d_type)", "DIRENT_NAME": "offsetof(struct dirent64, d_name)"}
HEADERS = ["errno.h", "fcntl.h", "pthread.h", "sys/eventfd.h", "sys/stat.h", "time.h", "unistd.h", "stddef.h",
           "dirent.h", "pwd.h", "sys/file.h", "sys/statvfs.h"]

# The records the bridge shares with C: its struct, the C type, and the C member of each field
# (padding fields have none).
RECORDS = {
    "Timespec": ("struct timespec", {"sec": "tv_sec", "nsec": "tv_nsec"}),
    "Tm": ("struct tm", dict((f, "tm_" + f) for f in ("sec", "min", "hour", "mday", "mon", "year", "wday", "yday",
                                                     "isdst", "gmtoff", "zone"))),
    "Statx": ("struct statx", dict([(f, "stx_" + f) for f in ("mask", "blksize", "attributes", "nlink", "uid", "gid",
                                                            "mode", "ino", "size", "blocks", "attributes_mask")] +
                                   [("%s_%s" % (t, p), "stx_%s.tv_%s" % (t, p)) for t in ("atime", "btime", "ctime", "mtime")
                                    for p in ("sec", "nsec")])),
    "Statvfs": ("struct statvfs", dict((f, "f_" + f) for f in ("bsize", "frsize", "blocks", "bfree", "bavail", "files",
                                                              "ffree", "favail", "fsid", "flag", "namemax"))),
    "Passwd": ("struct passwd", dict((f, "pw_" + f) for f in ("name", "passwd", "uid", "gid", "gecos", "dir", "shell"))),
}
SIZES = {"i8": 1, "u8": 1, "i16": 2, "u16": 2, "i32": 4, "u32": 4, "i64": 8, "u64": 8}


def layout(body):
    """(field, offset) of a struct body with natural alignment, and the size."""
    fields, at, largest = [], 0, 1
    for name, ty in re.findall(r"(\w+)\s*:\s*([^;]+);", body):
        ty = ty.strip()
        m = re.fullmatch(r"\[(\d+)\](\w+)", ty)
        count, base = (int(m.group(1)), m.group(2)) if m else (1, ty)
        size = SIZES[base]
        at = (at + size - 1) // size * size
        fields.append((name, at))
        at += size * count
        largest = max(largest, size)
    return fields, (at + largest - 1) // largest * largest


def assertions(text):
    lines = ["#define _GNU_SOURCE"] + ["#include <%s>" % h for h in HEADERS]
    lines.append("#define OK(c) _Static_assert(c, #c)")
    for name, value in re.findall(r"^const (\w+): \w+ = (-?(?:0x[0-9A-Fa-f]+|\d+));", text, re.M):
        if name in CONSTANTS:
            line = "OK(%s == %s);" % (CONSTANTS[name] or name, value)
            for suffix, processor in (("_X64", "__x86_64__"), ("_ARM64", "__aarch64__")):
                if name.endswith(suffix):
                    line = "#if defined(%s)\n%s\n#endif" % (processor, line)
            lines.append(line)
    missing = set(CONSTANTS) - set(re.findall(r"^const (\w+):", text, re.M))
    # Each line of the errno map names its values and, in its comment, their C names in order.
    body = text[text.index("pub fn rt_errno_result"):]
    body = body[:body.index("\n}\n")]
    errnos = 0
    for values, names in re.findall(r"if \(([^)]*)\).*//\s*(.+)", body):
        numbers = re.findall(r"e == (\d+)", values)
        names = [n.strip() for n in names.split(",")]
        if len(numbers) != len(names):
            return None, "the errno line '%s' names %d values and %d names" % (values, len(numbers), len(names))
        for n, c in zip(numbers, names):
            lines.append("OK(%s == %s);" % (c, n))
            errnos += 1
    for record, (ctype, members) in RECORDS.items():
        m = re.search(r"^struct %s \{(.*?)\}" % record, text, re.M | re.S)
        if not m:
            return None, "the bridge has no struct %s" % record
        fields, size = layout(m.group(1))
        # The bridge's record must hold the C one (its Statx keeps spare words past the kernel's).
        lines.append("OK(sizeof(%s) <= %d);" % (ctype, size))
        for name, at in fields:
            if name in members:
                lines.append("OK(offsetof(%s, %s) == %d);" % (ctype, members[name], at))
    block = re.search(r"^const SYNC_BLOCK: i64 = (\d+);", text, re.M)
    if not block:
        return None, "the bridge has no SYNC_BLOCK"
    for t in ("pthread_mutex_t", "pthread_cond_t", "pthread_attr_t"):
        lines.append("OK(sizeof(%s) <= %s);" % (t, block.group(1)))
    if missing:
        return None, "the bridge no longer defines %s" % sorted(missing)
    if errnos < 30:
        return None, "only %d errno values read from the result map" % errnos
    return "\n".join(lines) + "\n", None


def main():
    with open(BRIDGE) as f:
        text, why = assertions(f.read())
    failures = [why] if why else []
    work = tempfile.mkdtemp(prefix="vesk-bridge-")
    try:
        for cc in COMPILERS if text else ():
            if not shutil.which(cc):
                print("skipped %s: not installed (.ci/run installs it)" % cc)
                continue
            path = os.path.join(work, "probe.c")
            with open(path, "w") as f:
                f.write(text)
            p = subprocess.run([cc, "-fsyntax-only", path], capture_output=True, text=True)
            if p.returncode != 0:
                failures.append("%s refuses:\n%s" % (cc, "\n".join(l for l in p.stderr.splitlines() if "error" in l)[:3000]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("bridge probe: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
