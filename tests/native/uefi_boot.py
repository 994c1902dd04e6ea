#!/usr/bin/env python3
"""UEFI applications that vesk build writes, booted by OVMF under qemu-system-x86_64.

tests/native/uefi/hello.vesk prints lines through the firmware's console (strings through a
table, a value an initialiser set) and powers the machine off; booted as EFI/BOOT/BOOTX64.EFI
from a fat:rw: drive, its lines must reach the serial output in order and qemu must end by
itself. trap.vesk traps: its line reaches the console and the image ends, after which the
shell's startup script powers off. pefile reads both images: subsystem 10, DllCharacteristics
0x140, no imports, a base relocation directory, and tests/tools/pe_check.py finds nothing
wrong. The build's four refusals are exact.

    uefi_boot.py VESK SOURCE_ROOT        (exit 77 when qemu, OVMF or pefile is missing)
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

FIRMWARE = ["/usr/share/ovmf/OVMF.fd", "/usr/share/qemu/OVMF.fd"]
# Only a guard against a hang: each boot ends by itself in a few seconds.
BOOT_GUARD = 120

REFUSALS = [
    ("imports.vesk", [], "error: a UEFI application cannot import libraries: 'helper_beep' from 'vesk_helper' (reach the "
                         "firmware through the System Table passed to efi_main)\n"),
    ("no_entry.vesk", [], "error: a UEFI application needs an entry point: fn efi_main(image: *u8, system_table: *u8) -> u64\n"),
    ("library.vesk", ["--dll"], "error: --target uefi builds UEFI applications only (no --dll or --svo)\n"),
    ("stack.vesk", [], "error: @stack_size: a UEFI program runs on the stack its firmware gives it, which the program "
                       "can't size; build it without @stack_size\n"),
]


def boot(image, work, shell_script=None):
    """The serial output of a boot of the image, and whether qemu ended by itself."""
    esp = os.path.join(work, "esp_" + os.path.basename(image))
    os.makedirs(os.path.join(esp, "EFI", "BOOT"))
    shutil.copy(image, os.path.join(esp, "EFI", "BOOT", "BOOTX64.EFI"))
    if shell_script:
        with open(os.path.join(esp, "startup.nsh"), "w") as f:
            f.write(shell_script)
    firmware = next(f for f in FIRMWARE if os.path.exists(f))
    args = ["qemu-system-x86_64", "-bios", firmware, "-drive", "format=raw,file=fat:rw:" + esp, "-nographic",
            "-net", "none", "-m", "256"]
    try:
        p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=BOOT_GUARD)
        return p.stdout.replace(b"\r", b""), p.returncode == 0
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"").replace(b"\r", b""), False


def pe_facts(path):
    import pefile
    import pe_check
    pe = pefile.PE(path)
    problems = []
    if pe.OPTIONAL_HEADER.Subsystem != 10:
        problems.append("subsystem %d" % pe.OPTIONAL_HEADER.Subsystem)
    if pe.OPTIONAL_HEADER.DllCharacteristics != 0x140:
        problems.append("DllCharacteristics 0x%x" % pe.OPTIONAL_HEADER.DllCharacteristics)
    if getattr(pe, "DIRECTORY_ENTRY_IMPORT", None):
        problems.append("imports")
    relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]
    if not relocs.VirtualAddress or not relocs.Size:
        problems.append("no base relocation directory")
    # pefile's warnings, its relocation words and the dumpers, as for every PE image built.
    return problems + pe_check.check(path)


def main():
    vesk, root = os.path.abspath(sys.argv[1]), sys.argv[2]
    try:
        import pefile  # noqa: F401
    except ImportError:
        print("uefi: skipped, python3-pefile is missing")
        return 77
    if not shutil.which("qemu-system-x86_64") or not any(os.path.exists(f) for f in FIRMWARE):
        print("uefi: skipped, qemu-system-x86_64 or OVMF is missing")
        return 77
    fixtures = os.path.join(root, "tests", "native", "uefi")
    failures = []
    work = tempfile.mkdtemp(prefix="vesk-uefi-")
    try:
        images = {}
        for name in ("hello", "trap"):
            image = os.path.join(work, name + ".efi")
            p = subprocess.run([vesk, "build", "--target", "uefi", name + ".vesk", "-o", image], cwd=fixtures,
                               capture_output=True)
            if p.returncode != 0:
                failures.append("%s did not build: %r" % (name, p.stderr))
                continue
            images[name] = image
            failures += ["%s: %s" % (name, problem) for problem in pe_facts(image)]
        for source, options, want in REFUSALS:
            p = subprocess.run([vesk, "build", "--target", "uefi"] + options + [source, "-o", os.path.join(work, "r.efi")],
                               cwd=fixtures, capture_output=True)
            if p.returncode != 1 or p.stderr.decode() != want or os.path.exists(os.path.join(work, "r.efi")):
                failures.append("%s: status %d, %r; wanted %r" % (source, p.returncode, p.stderr, want))
        if "hello" in images:
            out, ended = boot(images["hello"], work)
            want = b"hello from efi_main\nstrings through a table\ninitialised: 42\n"
            if want not in out or not ended:
                failures.append("hello: ended by itself: %s; serial output ends %r" % (ended, out[-400:]))
        if "trap" in images:
            out, ended = boot(images["trap"], work, "reset -s\r\n")
            want = b"trap: index out of bounds at trap.vesk:4:33\n"
            if want not in out or not ended:
                failures.append("trap: ended by itself: %s; serial output ends %r" % (ended, out[-400:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("uefi: 2 boots, %d refusals, %d failed" % (len(REFUSALS), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
