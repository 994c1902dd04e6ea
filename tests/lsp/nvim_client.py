#!/usr/bin/env python3
"""vesk-lsp through neovim's own client (nvim --headless, vim.lsp.start_client): what the
client got, written by nvim_client.lua, must be nvim_client.out (with @VERSION@ the version).

Usage: nvim_client.py <nvim> <vesk-lsp> <version>
"""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
nvim, server, version = sys.argv[1:4]
with tempfile.TemporaryDirectory() as scratch:
    source = os.path.join(scratch, "a.vesk")
    with open(source, "w", encoding="utf-8") as f:
        f.write('fn main() {\n    let s = "\U0001F600x";\n}\n')
    out = os.path.join(scratch, "got.txt")
    env = dict(os.environ, VESK_LSP_SERVER=server, VESK_NVIM_OUT=out, VESK_NVIM_FILE=source, HOME=scratch,
               XDG_CONFIG_HOME=scratch, XDG_DATA_HOME=scratch, XDG_STATE_HOME=scratch, XDG_CACHE_HOME=scratch)
    p = subprocess.run([nvim, "--headless", "-u", "NONE", "-i", "NONE", "-n", "-c",
                        "luafile " + os.path.join(here, "nvim_client.lua")],
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=90)
    got = open(out, encoding="utf-8").read() if os.path.exists(out) else "(nothing written)\n"
want = open(os.path.join(here, "nvim_client.out"), encoding="utf-8").read().replace("@VERSION@", version)
if got != want:
    print("neovim got:\n%s\nexpected:\n%s\nnvim status %d, stderr: %s" % (got, want, p.returncode,
                                                                          p.stderr.decode(errors="replace")))
    sys.exit(1)
print("neovim got what was expected")
