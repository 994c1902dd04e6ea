#!/usr/bin/env python3
"""Icons, version blocks and the windowed subsystem of win64 images, read back by pefile.

The fixtures of tests/native/win64/resources are copied beside icon files written here (two
images; none; three listed and two held) and built from another directory, so that the icon
path resolves against the source's own. pefile must read back each icon image's bytes, the
version strings and numbers, the file type (1 for an executable, 2 for a DLL) and the
language (1033 when none is written), and pe_check find nothing wrong with any image built.
An icon that cannot be used fails the build with its reason, each message exact: a missing
file, a directory, a file over 64 MiB, a path too long to read (which names no other file), a
cursor file, no image, a directory cut short, more than 16 images (16 build, all of them
kept); a source without a #resource region builds without one; an absolute icon path is used
as written. A windowed program has subsystem 2 and its
start stub calls __vesk_windowed_init first (llvm-objdump -d, the --map address).

    win64_resources.py VESK SOURCE_ROOT      (exit 77 without pefile or llvm-objdump)
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

IMAGES = [bytes([0x11]) * 40, bytes(range(64))]


def ico(images, listed):
    out = struct.pack("<HHH", 0, 1, listed)
    at = 6 + 16 * len(images)
    body = b""
    for k, image in enumerate(images):
        out += struct.pack("<BBBBHHII", (16 << k) & 0xFF, (16 << k) & 0xFF, 0, 0, 1, 32, len(image), at)
        at += len(image)
        body += image
    return out + body


def main():
    vesk, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        import pefile
    except ImportError:
        print("win64 resources: skipped, python3-pefile is missing")
        return 77
    if not shutil.which("llvm-objdump"):
        print("win64 resources: skipped, llvm-objdump is missing")
        return 77
    sys.path.insert(0, os.path.join(root, "tests", "tools"))
    import pe_check
    fixtures = os.path.join(root, "tests", "native", "win64", "resources")
    failures = []
    work = tempfile.mkdtemp(prefix="vesk-win64-res-")
    try:
        src = os.path.join(work, "src")
        shutil.copytree(fixtures, src)
        os.makedirs(os.path.join(src, "icons"))
        sixteen = [bytes([k]) * (k + 1) for k in range(16)]
        cursor = bytearray(ico(IMAGES, 2))
        cursor[2] = 2
        for name, data in (("app.ico", ico(IMAGES, 2)), ("empty.ico", ico([], 0)), ("short.ico", ico(IMAGES, 3)),
                           ("sixteen.ico", ico(sixteen, 16)), ("seventeen.ico", ico(sixteen + [b"x"], 17)),
                           ("cursor.ico", bytes(cursor))):
            with open(os.path.join(src, "icons", name), "wb") as f:
                f.write(data)
        # Past the 64 MiB an icon may take: a sparse file, which takes no room on the disk.
        with open(os.path.join(src, "icons", "huge.ico"), "wb") as f:
            f.write(ico(IMAGES, 2))
            f.truncate((64 << 20) + 1)
        os.makedirs(os.path.join(src, "icons", "folder.ico"))
        out_dir = os.path.join(work, "out")
        os.makedirs(out_dir)

        def build(name, options=()):
            out = os.path.join(out_dir, name + (".dll" if "--dll" in options else ".exe"))
            p = subprocess.run([vesk, "build", "--target", "win64", "--skip-link-check"] + list(options) +
                               [os.path.join("src", name + ".vesk"), "-o", out], cwd=work, capture_output=True)
            if p.returncode == 0:
                failures.extend("%s: %s" % (name, problem) for problem in pe_check.check(out))
            return p.returncode, p.stderr.decode(), out

        rc, err, out = build("windowed", ["--map"])
        if rc != 0 or err:
            failures.append("windowed: status %d, %r" % (rc, err))
        else:
            pe = pefile.PE(out)
            if pe.OPTIONAL_HEADER.Subsystem != 2:
                failures.append("windowed: subsystem %d" % pe.OPTIONAL_HEADER.Subsystem)
            icons = [e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 3]
            got = [pe.get_data(r.directory.entries[0].data.struct.OffsetToData, r.directory.entries[0].data.struct.Size)
                   for r in (icons[0].directory.entries if icons else [])]
            if got != IMAGES:
                failures.append("windowed: the icon images read back as %r" % got)
            langs = {e.id: [l.id for r in e.directory.entries for l in r.directory.entries]
                     for e in pe.DIRECTORY_ENTRY_RESOURCE.entries}
            if langs != {3: [1033, 1033], 14: [1033], 16: [1031]}:
                failures.append("windowed: resource languages %r" % langs)
            strings = {k.decode(): v.decode() for st in pe.FileInfo[0][0].StringTable for k, v in st.entries.items()}
            want = {"CompanyName": "Vesk Tests", "FileDescription": "Demo", "FileVersion": "1.2.3.4",
                    "InternalName": "windowed", "LegalCopyright": "(c) nobody", "OriginalFilename": "windowed.exe",
                    "ProductName": "Demo", "ProductVersion": "1.2.3.4"}
            fixed = pe.VS_FIXEDFILEINFO[0]
            if strings != want or (fixed.FileVersionMS, fixed.FileVersionLS, fixed.FileType) != (0x10002, 0x30004, 1):
                failures.append("windowed: version %r, %x %x type %d" %
                                (strings, fixed.FileVersionMS, fixed.FileVersionLS, fixed.FileType))
            with open(os.path.splitext(out)[0] + ".map") as f:
                init = [int(line.split()[0], 16) for line in f if line.rstrip().endswith("__vesk_windowed_init")]
            dump = subprocess.run(["llvm-objdump", "-d", "--start-address=0x140001000", "--stop-address=0x140001010",
                                   out], capture_output=True, text=True).stdout
            calls = re.findall(r"callq?\s+0x([0-9a-f]+)", dump)
            if len(init) != 1 or not calls or int(calls[0], 16) != init[0]:
                failures.append("windowed: the stub's first call %r is not __vesk_windowed_init %r" % (calls[:1], init))
        rc, err, out = build("library", ["--dll"])
        if rc != 0:
            failures.append("library: status %d, %r" % (rc, err))
        else:
            pe = pefile.PE(out)
            fixed = pe.VS_FIXEDFILEINFO[0]
            strings = {k.decode(): v.decode() for st in pe.FileInfo[0][0].StringTable for k, v in st.entries.items()}
            langs = [l.id for e in pe.DIRECTORY_ENTRY_RESOURCE.entries for r in e.directory.entries
                     for l in r.directory.entries]
            if fixed.FileType != 2 or strings.get("FileDescription") != "A library" or langs != [1033] or \
                    pe.FileInfo[0][0].StringTable[0].LangID != b"040904b0":
                failures.append("library: type %d, %r, languages %r" % (fixed.FileType, strings, langs))
        messages = [
            ("missing_icon", 1, "error: cannot read icon 'src/nowhere.ico': there is no such file, or it cannot be opened\n"),
            ("empty_icon", 1, "error: icon 'src/icons/empty.ico' has no image; an .ico file needs at least one\n"),
            ("short_icon", 1, "error: icon 'src/icons/short.ico' lists 3 images but holds 2; the file is cut short or "
                              "its directory is wrong\n"),
            ("plain", 0, ""),
        ]
        # An absolute icon path is used as written, from wherever the source lies; a path too
        # long to read is not cut short into another file's name: it fails, and no icon is read.
        absolute = os.path.join(src, "icons", "app.ico")
        long_path = "icons/" + "d/" * 520 + "app.ico"
        icons = (("absolute_icon", absolute), ("long_icon", long_path), ("sixteen_icon", "icons/sixteen.ico"),
                 ("seventeen_icon", "icons/seventeen.ico"), ("cursor_icon", "icons/cursor.ico"),
                 ("huge_icon", "icons/huge.ico"), ("folder_icon", "icons/folder.ico"))
        for name, icon in icons:
            with open(os.path.join(src, name + ".vesk"), "w") as f:
                f.write('fn main() -> i32 { return 0; }\n\n#resource\n@exeicon("%s")\n' % icon)
        rc, err, out = build("sixteen_icon")
        if rc != 0 or err:
            failures.append("sixteen_icon: status %d, %r" % (rc, err))
        else:
            pe = pefile.PE(out)
            icons = [e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 3]
            got = [pe.get_data(r.directory.entries[0].data.struct.OffsetToData, r.directory.entries[0].data.struct.Size)
                   for r in (icons[0].directory.entries if icons else [])]
            if got != sixteen:
                failures.append("sixteen_icon: the icon images read back as %r" % got)
        messages += [
            ("seventeen_icon", 1, "error: icon 'src/icons/seventeen.ico' holds 17 images, more than the 16 an "
                                  "executable's icon takes; keep at most 16 sizes in it\n"),
            ("cursor_icon", 1, "error: icon 'src/icons/cursor.ico' is no .ico file: it does not begin as one (0, then "
                               "the type 1)\n"),
            ("huge_icon", 1, "error: icon 'src/icons/huge.ico' is larger than the 64 MiB an icon file may take\n"),
            ("folder_icon", 1, "error: icon 'src/icons/folder.ico' is not a regular file\n"),
        ]
        rc, err, out = build("absolute_icon")
        if rc != 0 or err:
            failures.append("absolute_icon: status %d, %r" % (rc, err))
        else:
            icons = [e for e in pefile.PE(out).DIRECTORY_ENTRY_RESOURCE.entries if e.id == 3]
            if not icons or len(icons[0].directory.entries) != 2:
                failures.append("absolute_icon: the icon was not read")
        messages.append(("long_icon", 1, "error: the icon path '%s...' is longer than the 1024 bytes a path to an icon "
                                         "may take\n" % ("src/" + long_path)[:1024]))
        for name, want_rc, want_err in messages:
            rc, err, out = build(name)
            if rc != want_rc or err != want_err:
                failures.append("%s: status %d, %r; wanted %d, %r" % (name, rc, err, want_rc, want_err))
            elif rc == 0 and hasattr(pefile.PE(out), "DIRECTORY_ENTRY_RESOURCE"):
                failures.append("%s: has resources" % name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("win64 resources: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
