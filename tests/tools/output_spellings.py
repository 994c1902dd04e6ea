#!/usr/bin/env python3
"""The Windows build refuses an output that names a source file of the program in any of the
spellings Windows takes for one file: another case, either separator, "." and "..", a drive
path. Each build must say so and leave every source as it was, with nothing written.

    output_spellings.py <vesk.exe> <emulator>...      (such as "output_spellings.py vesk.exe wine")
"""
import os
import subprocess
import sys
import tempfile

TEXTS = {"root.vesk": 'import helper from "./helper";\nfn main() -> i32 { return helper.three(); }\n',
         "helper.vesk": "pub fn three() -> i32 { return 3; }\n"}
SAID = "error: %s '%s' would write over '%s', a source file of the program; choose another path\n"


def main():
    vesk, emulator = os.path.abspath(sys.argv[1]), sys.argv[2:]
    failures = []
    with tempfile.TemporaryDirectory(prefix="vesk-spellings-") as d:
        os.mkdir(os.path.join(d, "sub"))
        drive = "Z:" + d.replace("/", "\\")
        cases = [
            (["-o", ".\\root.vesk"], "-o", ".\\root.vesk", "root.vesk"),
            (["-o", "ROOT.VESK"], "-o", "ROOT.VESK", "root.vesk"),
            (["-o", "sub\\..\\helper.vesk"], "-o", "sub\\..\\helper.vesk", "helper.vesk"),
            (["-o", drive + "\\root.vesk"], "-o", drive + "\\root.vesk", "root.vesk"),
            (["-o", "r.exe", "--map=.\\Helper.vesk"], "--map", ".\\Helper.vesk", "helper.vesk"),
        ]
        for args, option, given, source in cases:
            for name, text in TEXTS.items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            p = subprocess.run(emulator + [vesk, "build", "root.vesk"] + args, cwd=d, capture_output=True, text=True,
                               timeout=120)
            err = "".join(line for line in p.stderr.splitlines(True) if not line.startswith("wine: "))
            if (p.stdout, err, p.returncode) != ("", SAID % (option, given, source), 1):
                failures.append("%s: printed %r %r, status %d" % (" ".join(args), p.stdout, err, p.returncode))
            for name, text in TEXTS.items():
                path = os.path.join(d, name)
                if not os.path.isfile(path) or open(path, "rb").read() != text.encode():
                    failures.append("%s: %s was changed" % (" ".join(args), name))
            left = sorted(set(os.listdir(d)) - set(TEXTS) - {"sub"})
            if left:
                failures.append("%s: wrote %s" % (" ".join(args), left))
                for name in left:
                    os.remove(os.path.join(d, name))
    for f in failures:
        print(f)
    print("output spellings: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
