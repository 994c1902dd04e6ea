#!/usr/bin/env python3
"""What the runtime bridges assume of their systems' C interfaces, judged by the systems' own C
compilers as _Static_assert lines they must accept.

The Linux bridge (runtime/rt/linux/veskrt100.vesk) against the C compilers of both Linux
targets: its constants (clock ids, sysconf names, open, fcntl, stat, statx, lock, directory
entry and eventfd flags, errno values, where getdents64 puts an entry's fields), every errno
value its result map names, the layouts of the records it shares with C (Timespec, Tm, Statx,
Statvfs, Passwd) and the block it allocates for a lock, a condition or a thread's attributes
(each C record fits the bridge's, whose fields lie where C has them), before gcc and
aarch64-linux-gnu-gcc.

The win64 bridge (runtime/rt/win64/veskrt100.vesk) against mingw-w64's headers: its constants
under their Windows names, every Windows and Winsock error code its two result maps name, and
the records it shares with the system (SYSTEMTIME, DYNAMIC_TIME_ZONE_INFORMATION,
BY_HANDLE_FILE_INFORMATION, WIN32_FIND_DATAW, OVERLAPPED), field by field and in size, before
x86_64-w64-mingw32-gcc.

A compiler that is not installed is skipped with a note.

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


def layout(body, records=None):
    """(field, offset) of a struct body with natural alignment, and the size and alignment;
    a field may be a record of records ({name: (size, alignment)})."""
    fields, at, largest = [], 0, 1
    for name, ty in re.findall(r"(\w+)\s*:\s*([^;]+);", body):
        ty = ty.strip()
        m = re.fullmatch(r"\[(\d+)\](\w+)", ty)
        count, base = (int(m.group(1)), m.group(2)) if m else (1, ty)
        size, align = (SIZES[base], SIZES[base]) if base in SIZES else records[base]
        at = (at + align - 1) // align * align
        fields.append((name, at))
        at += size * count
        largest = max(largest, align)
    return fields, (at + largest - 1) // largest * largest, largest


def map_names(text, fn, lines):
    """The assertions of one result map: each line names its codes and, in its comment, their
    C names in order. The count of codes, or an error text."""
    body = text[text.index("pub fn %s" % fn):]
    body = body[:body.index("\n}\n")]
    count = 0
    for values, names in re.findall(r"if \(([^)]*)\).*//\s*(.+)", body):
        numbers = re.findall(r"e == (\d+)", values)
        names = [n.strip() for n in names.split(",")]
        if len(numbers) != len(names):
            return "the %s line '%s' names %d values and %d names" % (fn, values, len(numbers), len(names))
        for n, c in zip(numbers, names):
            lines.append("OK(%s == %s);" % (c, n))
            count += 1
    return count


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
    errnos = map_names(text, "rt_errno_result", lines)
    if isinstance(errnos, str):
        return None, errnos
    for record, (ctype, members) in RECORDS.items():
        m = re.search(r"^struct %s \{(.*?)\}" % record, text, re.M | re.S)
        if not m:
            return None, "the bridge has no struct %s" % record
        fields, size, _ = layout(m.group(1))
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


WIN64_BRIDGE = os.path.join(ROOT, "runtime", "rt", "win64", "veskrt100.vesk")
WIN64_COMPILERS = ("x86_64-w64-mingw32-gcc",)
WIN64_HEADERS = ["winsock2.h", "windows.h", "winioctl.h", "bcrypt.h", "stddef.h"]
# The win64 bridge's constants that mingw-w64 names (the same name unless given). Its headers
# lack CREATE_WAITABLE_TIMER_HIGH_RESOLUTION; FILE_END_OF_FILE_INFO_CLASS is an enumerator.
WIN64_CONSTANTS = {
    "LOCALE_NAME_MAX_LENGTH": None, "HEAP_ZERO_MEMORY": None, "CP_UTF8": None, "MB_ERR_INVALID_CHARS": None,
    "STD_INPUT_HANDLE": "(DWORD)STD_INPUT_HANDLE", "STD_OUTPUT_HANDLE": "(DWORD)STD_OUTPUT_HANDLE",
    "STD_ERROR_HANDLE": "(DWORD)STD_ERROR_HANDLE", "INVALID_HANDLE": "(LONG_PTR)INVALID_HANDLE_VALUE",
    "INVALID_FILE_ATTRIBUTES": None, "FILE_ATTRIBUTE_READONLY": None, "FILE_ATTRIBUTE_DIRECTORY": None,
    "FILE_ATTRIBUTE_NORMAL": None, "FILE_ATTRIBUTE_REPARSE_POINT": None,
    "KEPT_ATTRIBUTES": "(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY"
                       " | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)",
    "FILE_SHARE_ALL": "(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)", "GENERIC_READ": None,
    "GENERIC_WRITE": None, "SYNCHRONIZE": None, "FILE_WRITE_DATA": None, "FILE_APPEND_DATA": None,
    "FILE_READ_ATTRIBUTES": None, "CREATE_NEW": None, "CREATE_ALWAYS": None, "OPEN_EXISTING": None, "OPEN_ALWAYS": None,
    "FILE_FLAG_BACKUP_SEMANTICS": None, "FILE_FLAG_OPEN_REPARSE_POINT": None, "FSCTL_GET_REPARSE_POINT": None,
    "IO_REPARSE_TAG_MOUNT_POINT": None, "IO_REPARSE_TAG_SYMLINK": None, "IO_REPARSE_TAG_AF_UNIX": None,
    "MOVEFILE_REPLACE_EXISTING": None, "SYMBOLIC_LINK_FLAG_DIRECTORY": None,
    "SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE": None, "FILE_END_OF_FILE_INFO_CLASS": "FileEndOfFileInfo",
    "LOCKFILE_FAIL_IMMEDIATELY": None, "LOCKFILE_EXCLUSIVE_LOCK": None, "ERROR_FILE_NOT_FOUND": None,
    "ERROR_ACCESS_DENIED": None, "ERROR_NO_MORE_FILES": None, "ERROR_LOCK_VIOLATION": None, "ERROR_HANDLE_EOF": None,
    "ERROR_INVALID_PARAMETER": None, "ERROR_BROKEN_PIPE": None, "ERROR_INSUFFICIENT_BUFFER": None,
    "ERROR_NOT_LOCKED": None, "ERROR_ENVVAR_NOT_FOUND": None, "ERROR_CANT_ACCESS_FILE": None,
    "ERROR_NOT_A_REPARSE_POINT": None, "TIMER_ACCESS": "(SYNCHRONIZE | TIMER_MODIFY_STATE)", "INFINITE": None,
    "TIME_ZONE_ID_INVALID": None, "COMPUTER_NAME_DNS_HOSTNAME": "ComputerNameDnsHostname", "MUI_LANGUAGE_NAME": None,
    "GEOCLASS_NATION": None, "GEOID_NOT_AVAILABLE": None, "GEO_ISO2": None, "BCRYPT_USE_SYSTEM_PREFERRED_RNG": None,
    "STACK_SIZE_PARAM_IS_A_RESERVATION": None, "TLS_OUT_OF_INDEXES": None,
}
# The records the win64 bridge shares with the system, in order (a later one may hold an
# earlier one): its struct, the C type, and the C member of each field.
WIN64_RECORDS = [
    ("SystemTime", "SYSTEMTIME", {"year": "wYear", "month": "wMonth", "weekday": "wDayOfWeek", "day": "wDay",
                                  "hour": "wHour", "minute": "wMinute", "second": "wSecond", "ms": "wMilliseconds"}),
    ("TimeZone", "DYNAMIC_TIME_ZONE_INFORMATION",
     {"bias": "Bias", "standard_name": "StandardName", "standard_date": "StandardDate", "standard_bias": "StandardBias",
      "daylight_name": "DaylightName", "daylight_date": "DaylightDate", "daylight_bias": "DaylightBias",
      "key_name": "TimeZoneKeyName", "dynamic_daylight_disabled": "DynamicDaylightTimeDisabled"}),
    ("FileInformation", "BY_HANDLE_FILE_INFORMATION",
     {"attributes": "dwFileAttributes", "created_low": "ftCreationTime.dwLowDateTime",
      "created_high": "ftCreationTime.dwHighDateTime", "accessed_low": "ftLastAccessTime.dwLowDateTime",
      "accessed_high": "ftLastAccessTime.dwHighDateTime", "written_low": "ftLastWriteTime.dwLowDateTime",
      "written_high": "ftLastWriteTime.dwHighDateTime", "volume": "dwVolumeSerialNumber", "size_high": "nFileSizeHigh",
      "size_low": "nFileSizeLow", "links": "nNumberOfLinks", "index_high": "nFileIndexHigh",
      "index_low": "nFileIndexLow"}),
    ("FindData", "WIN32_FIND_DATAW",
     {"attributes": "dwFileAttributes", "created_low": "ftCreationTime.dwLowDateTime",
      "created_high": "ftCreationTime.dwHighDateTime", "accessed_low": "ftLastAccessTime.dwLowDateTime",
      "accessed_high": "ftLastAccessTime.dwHighDateTime", "written_low": "ftLastWriteTime.dwLowDateTime",
      "written_high": "ftLastWriteTime.dwHighDateTime", "size_high": "nFileSizeHigh", "size_low": "nFileSizeLow",
      "reserved0": "dwReserved0", "reserved1": "dwReserved1", "name": "cFileName", "short_name": "cAlternateFileName"}),
    ("Overlapped", "OVERLAPPED", {"internal": "Internal", "internal_high": "InternalHigh", "offset": "Offset",
                                  "offset_high": "OffsetHigh", "event": "hEvent"}),
]


def win64_assertions(text):
    lines = ["#define _WIN32_WINNT 0x0A00"] + ["#include <%s>" % h for h in WIN64_HEADERS]
    lines.append("#define OK(c) _Static_assert(c, #c)")
    for name, value in re.findall(r"^const (\w+): \w+ = (-?(?:0x[0-9A-Fa-f]+|\d+));", text, re.M):
        if name in WIN64_CONSTANTS:
            lines.append("OK(%s == %s);" % (WIN64_CONSTANTS[name] or name, value))
    missing = set(WIN64_CONSTANTS) - set(re.findall(r"^const (\w+):", text, re.M))
    if missing:
        return None, "the win64 bridge no longer defines %s" % sorted(missing)
    # Both maps name every code of their tables: 29 Windows and 29 Winsock codes.
    for fn, least in (("rt_win32_result", 29), ("rt_wsa_result", 29)):
        count = map_names(text, fn, lines)
        if isinstance(count, str):
            return None, count
        if count < least:
            return None, "only %d codes read from %s" % (count, fn)
    records = {}
    for record, ctype, members in WIN64_RECORDS:
        m = re.search(r"^struct %s \{(.*?)\n?\}" % record, text, re.M | re.S)
        if not m:
            return None, "the win64 bridge has no struct %s" % record
        fields, size, align = layout(m.group(1), records)
        records[record] = (size, align)
        lines.append("OK(sizeof(%s) == %d);" % (ctype, size))
        for name, at in fields:
            if name not in members:
                return None, "the win64 bridge's %s has a field %s that %s lacks" % (record, name, ctype)
            lines.append("OK(offsetof(%s, %s) == %d);" % (ctype, members[name], at))
    return "\n".join(lines) + "\n", None


def judged(text, compilers, work, failures):
    """text, compiled by each of the compilers that is installed."""
    for cc in compilers if text else ():
        if not shutil.which(cc):
            print("skipped %s: not installed (.ci/run installs it)" % cc)
            continue
        path = os.path.join(work, "probe.c")
        with open(path, "w") as f:
            f.write(text)
        p = subprocess.run([cc, "-fsyntax-only", path], capture_output=True, text=True)
        if p.returncode != 0:
            failures.append("%s refuses:\n%s" % (cc, "\n".join(l for l in p.stderr.splitlines() if "error" in l)[:3000]))


def main():
    with open(BRIDGE) as f:
        text, why = assertions(f.read())
    with open(WIN64_BRIDGE) as f:
        win64_text, win64_why = win64_assertions(f.read())
    failures = [w for w in (why, win64_why) if w]
    work = tempfile.mkdtemp(prefix="vesk-bridge-")
    try:
        judged(text, COMPILERS, work, failures)
        judged(win64_text, WIN64_COMPILERS, work, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("bridge probe: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
