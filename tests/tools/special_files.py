#!/usr/bin/env python3
"""The toolchain reads regular files alone, and no more than it says.

Each case makes what git cannot hold (a FIFO, a link to a device or out of the tree, a sparse
file past the source limit) in a fresh directory and runs vesk there: it must end at once with
the message and status below, never wait on the FIFO or read the device. The Windows build runs
under wine, which shows a FIFO or a link to a device to Windows programs as no file at all: an
import of one is then a module that is not there.

    special_files.py <vesk> [<emulator>...]      (such as "special_files.py vesk.exe wine")
"""
import os
import re
import subprocess
import sys
import tempfile

CASES = [
    # (arguments, files {name: text, or "fifo", "-> target", "sparse <size>"}, status, standard error
    #  [, standard error under wine])
    (["check", "/dev/zero"], {}, 1, "error: '/dev/zero' is not a regular file\n"),
    (["check", "pipe.vesk"], {"pipe.vesk": "fifo"}, 1, "error: 'pipe.vesk' is not a regular file\n"),
    (["tokens", "pipe.vesk"], {"pipe.vesk": "fifo"}, 3, "error: 'pipe.vesk' is not a regular file\n"),
    (["fmt", "pipe.vesk"], {"pipe.vesk": "fifo"}, 3, "pipe.vesk: error: 'pipe.vesk' is not a regular file\n"),
    (["check", "big.vesk"], {"big.vesk": "sparse %d" % (256 * 1024 * 1024 + 1)}, 1,
     "error: 'big.vesk' is too large: a source file holds at most 256 MiB\n"),
    (["check", "main.vesk"],
     {"main.vesk": 'import z from "./zero";\nfn main() -> i32 { return 0; }\n', "zero.vesk": "-> /dev/zero"}, 1,
     "main.vesk:1:8: error: 'zero.vesk' is not a regular file | import z from \"./zero\";\n",
     "main.vesk:1:8: error: cannot resolve module path | import z from \"./zero\";\n"),
    (["check", "main.vesk"],
     {"main.vesk": 'import p from "./pipe";\nfn main() -> i32 { return 0; }\n', "pipe.vesk": "fifo"}, 1,
     "main.vesk:1:8: error: 'pipe.vesk' is not a regular file | import p from \"./pipe\";\n",
     "main.vesk:1:8: error: cannot resolve module path | import p from \"./pipe\";\n"),
    (["check", "main.vesk"],
     {"main.vesk": '@vesk const D = @embed("./pipe");\nfn main() -> i32 { return 0; }\n', "pipe": "fifo"}, 1,
     "main.vesk:1:17: error: './pipe' is not a regular file | @vesk const D = @embed(\"./pipe\");\n"),
    (["check", "main.vesk"],
     {"main.vesk": '@vesk const D = @embed("./zero");\nfn main() -> i32 { return 0; }\n', "zero": "-> /dev/zero"}, 1,
     "main.vesk:1:17: error: @embed: './zero' lies outside the module's directory tree | @vesk const D = @embed(\"./zero\");\n"),
    (["check", "main.vesk"],
     {"main.vesk": '@vesk const D = @embed("./passwd");\nfn main() -> i32 { return 0; }\n', "passwd": "-> /etc/passwd"}, 1,
     "main.vesk:1:17: error: @embed: './passwd' lies outside the module's directory tree | @vesk const D = @embed(\"./passwd\");\n"),
    # A link that stays in the tree is followed.
    (["check", "main.vesk"],
     {"main.vesk": '@vesk const D = @embed("./link", notice: null);\nfn main() -> i32 { return 0; }\n',
      "data.txt": "inside\n", "link": "-> data.txt"}, 0, ""),
]


def make(directory, files):
    for name, what in files.items():
        path = os.path.join(directory, name)
        if what == "fifo":
            os.mkfifo(path)
        elif what.startswith("-> "):
            os.symlink(what[3:], path)
        elif what.startswith("sparse "):
            with open(path, "wb") as f:
                f.truncate(int(what[7:]))
        else:
            with open(path, "w") as f:
                f.write(what)


def main():
    vesk = os.path.abspath(sys.argv[1])
    emulator = sys.argv[2:]
    failed = 0
    for case in CASES:
        args, files, status, err = case[:4]
        if emulator and len(case) > 4:
            err = case[4]
        with tempfile.TemporaryDirectory() as tmp:
            make(tmp, files)
            try:
                run = subprocess.run(emulator + [vesk] + args, cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                     timeout=60)
            except subprocess.TimeoutExpired:
                print("FAIL %s: still running after a minute (waiting on the FIFO?)" % " ".join(args))
                failed += 1
                continue
        # wine's words about itself are not vesk's.
        said = "".join(l for l in run.stderr.replace("\r\n", "\n").splitlines(True)
                       if not re.match(r"^(wine: |[0-9a-f]{4}:(fixme|err|warn):)", l))
        if run.returncode != status or said != err:
            print("FAIL %s %s: status %d, standard error:\n%s--- expected status %d and:\n%s" %
                  (" ".join(args), sorted(files), run.returncode, said, status, err))
            failed += 1
        else:
            print("ok %s %s" % (" ".join(args), sorted(files)))
    sys.exit(1 if failed else 0)


main()
