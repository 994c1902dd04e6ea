#!/usr/bin/env python3
"""The runtime bridge's export tables held to its 112 names (tests/native/bridge/exports.txt):

- every platform's source (runtime/rt/<platform>/veskrt100.vesk) exports none but those, each
  with the parameter and result types the Linux bridge gives it, and has the pub rt_ functions
  the compiler's test runner calls;
- what each platform lacks of the 112 is listed in tests/native/bridge/lacks.txt, exactly: a
  gap that opens and a gap that closes both fail until the list says so (--list prints it);
- each library built under LIB_DIR/<target>/ (the build's lib/) exports exactly its source's
  names: ELF by pyelftools, PE by pefile, Mach-O by llvm-objdump-16's export trie (orvo's
  export table keys its functions by hash, so only its source is read).

usage: bridge_exports.py SOURCE_ROOT [LIB_DIR] [--list]
As a module, missing(linux_path, other_path) returns how another source differs.
"""
import os
import re
import shutil
import subprocess
import sys

PLATFORMS = ("linux", "win64", "macos", "orvo")
# What the compiler's runner calls in a bridge's own test file.
RUNNER_CALLS = {"rt_write", "rt_exit", "rt_args_count", "rt_arg_get"}
LIBRARIES = {"linux": ("linux", "libveskrt100.so"), "linux-arm64": ("linux", "libveskrt100.so"),
             "win64": ("win64", "veskrt100.dll"), "macos": ("macos", "veskrt100.dylib"),
             "macos-arm64": ("macos", "veskrt100.dylib")}
HERE = os.path.dirname(os.path.abspath(__file__))


def names_of(path):
    return [l.strip() for l in open(path) if l.strip() and not l.startswith("#")]


def the_names():
    return names_of(os.path.join(HERE, "..", "native", "bridge", "exports.txt"))


def signature(params_and_result):
    """The types of a parameter list and its result, without the parameter names."""
    text = re.sub(r"\b\w+\s*:\s*", "", params_and_result)
    return re.sub(r"\s+", " ", text).strip()


def exports(path):
    """{name: signature} of the source's @export functions, and {name: signature} of its pub
    functions."""
    text = open(path).read()
    out, pub = {}, {}
    for m in re.finditer(r'@export\("([^"]+)"\)\s*(?:pub\s+)?fn\s+\w+\s*(\([^)]*\)\s*(?:->\s*[^{]+)?)\{', text):
        out[m.group(1)] = signature(m.group(2))
    for m in re.finditer(r"^pub fn (\w+)\s*(\([^)]*\)\s*(?:->\s*[^{]+)?)\{", text, re.M):
        pub[m.group(1)] = signature(m.group(2))
    return out, pub


def missing(linux_path, other_path):
    names = set(the_names())
    want, want_pub = exports(linux_path)
    have, have_pub = exports(other_path)
    problems = []
    for name, sig in sorted(have.items()):
        if name not in names:
            problems.append("%s: exports %s, which is none of the bridge's 112" % (other_path, name))
        elif name in want and want[name] != sig:
            problems.append("%s: %s is %s, on Linux %s" % (other_path, name, sig, want[name]))
    for name in sorted(RUNNER_CALLS):
        if name not in have_pub:
            problems.append("%s: no pub %s" % (other_path, name))
        elif name in want_pub and want_pub[name] != have_pub[name]:
            problems.append("%s: %s is %s, on Linux %s" % (other_path, name, have_pub[name], want_pub[name]))
    return problems


def lacks(root):
    """{platform: [names of the 112 its source does not export, in the list's order]}."""
    out = {}
    for platform in PLATFORMS:
        have, _ = exports(os.path.join(root, "runtime", "rt", platform, "veskrt100.vesk"))
        out[platform] = [n for n in the_names() if n not in have]
    return out


def listed_lacks():
    out = {p: [] for p in PLATFORMS}
    for line in names_of(os.path.join(HERE, "..", "native", "bridge", "lacks.txt")):
        platform, _, names = line.partition(":")
        out.setdefault(platform.strip(), []).extend(names.split())
    return out


def library_exports(target, path):
    """The names a built library exports, or None when the reader is missing."""
    if target.startswith("linux"):
        try:
            from elftools.elf.elffile import ELFFile
        except ImportError:
            return None
        with open(path, "rb") as f:
            dynsym = ELFFile(f).get_section_by_name(".dynsym")
            return {s.name for s in dynsym.iter_symbols() if s["st_shndx"] != "SHN_UNDEF" and s.name}
    if target == "win64":
        try:
            import pefile
        except ImportError:
            return None
        pe = pefile.PE(path)
        return {e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}
    if not shutil.which("llvm-objdump-16"):
        return None
    out = subprocess.run(["llvm-objdump-16", "--macho", "--exports-trie", path], capture_output=True, text=True).stdout
    return {m.group(1)[1:] for m in re.finditer(r"^0x[0-9A-Fa-f]+\s+(_\w+)", out, re.M)}


def main(argv):
    root = os.path.abspath(argv[1])
    libs = argv[2] if len(argv) > 2 and not argv[2].startswith("--") else None
    gaps = lacks(root)
    if "--list" in argv:
        for platform in PLATFORMS:
            for i in range(0, len(gaps[platform]), 5):
                print("%s: %s" % (platform, " ".join(gaps[platform][i:i + 5])))
        return 0
    problems = []
    linux = os.path.join(root, "runtime", "rt", "linux", "veskrt100.vesk")
    names = the_names()
    if len(names) != 112 or len(set(names)) != 112:
        problems.append("exports.txt holds %d names, %d of them different" % (len(names), len(set(names))))
    for platform in PLATFORMS:
        problems += missing(linux, os.path.join(root, "runtime", "rt", platform, "veskrt100.vesk"))
    listed = listed_lacks()
    for platform in PLATFORMS:
        now, then = set(gaps[platform]), set(listed.get(platform, []))
        for name in sorted(now - then):
            problems.append("%s lacks %s, which lacks.txt does not list" % (platform, name))
        for name in sorted(then - now):
            problems.append("%s exports %s now: take it off lacks.txt" % (platform, name))
    for target, (platform, file) in sorted(LIBRARIES.items()):
        if not libs:
            break
        path = os.path.join(libs, target, file)
        if not os.path.isfile(path):
            problems.append("no library %s" % path)
            continue
        got = library_exports(target, path)
        if got is None:
            if os.environ.get("VESK_CI"):
                problems.append("cannot read %s: its reader is not installed, though VESK_CI is set" % path)
            continue
        want = set(exports(os.path.join(root, "runtime", "rt", platform, "veskrt100.vesk"))[0])
        for name in sorted(want - got):
            problems.append("%s does not export %s" % (path, name))
        for name in sorted(got - want):
            problems.append("%s exports %s, which its source does not" % (path, name))
    for p in problems:
        print(p)
    for platform in PLATFORMS:
        print("%s lacks %d of the 112" % (platform, len(gaps[platform])))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
