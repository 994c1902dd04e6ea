#!/usr/bin/env python3
"""Localized programs under the languages the environment names, and the names of their tables.

1. <dir>/main.vesk runs once per case of a table of environments (LANGUAGE, LC_ALL,
   LC_MESSAGES, LANG): the bridge's language (the first of those set, its first LANGUAGE entry,
   codeset and modifier dropped, "_" as "-", nothing for C and POSIX) and the texts the locale
   module chooses for it (the language, else its part before "-", else the source).
2. The tables of that program and of e2e/program/keyed_t are named by FNV-1a 64: "__tr_" of a
   string's text with its braces doubled and placeholders as {name}, "__tk_l"/"__tk_c" of the
   region's file path, and "__tk_", "__tk_r", "__tk_f" of that path's hash run on over "\\n"
   and the key.

Usage: locale_env.py <vesk> <vesk_tr_tables> <dir>
"""
import os
import re
import subprocess
import sys

FNV_BASIS = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3


def fnv(data, h=FNV_BASIS):
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


EN = ["Good morning, Ana", "Open", "1 message / 2 messages / 0 messages", "1 file / 5 files / 1000000 files"]
FI = ["Hyvää huomenta, Ana", "Avaa", "1 viesti / 2 viestiä / 0 viestiä", "1 tiedosto / 5 tiedostoa / 1000000 tiedostoa"]
PT = ["Bom dia, Ana", "Abrir", "1 mensagem / 2 mensagens / 0 mensagem", "1 arquivo / 5 arquivos / 1000000 de arquivos"]
# pt_BR has neither a menu text nor forms of files of its own: it takes pt's, and pt's rule.
PT_BR = ["Bom dia, Ana!", "Abrir", "1 mensagem / 2 mensagens / 0 mensagem", PT[3]]

# (environment, the language the bridge gives, the texts)
CASES = [
    ({"LANG": "fi_FI.UTF-8"}, "fi-FI", FI),
    ({"LANG": "pt_BR"}, "pt-BR", PT_BR),
    ({"LANG": "pt_PT.UTF-8"}, "pt-PT", PT),
    ({"LANG": "C"}, "", EN),
    ({"LANG": "C.UTF-8"}, "", EN),
    ({"LANG": "POSIX"}, "", EN),
    ({}, "", EN),
    ({"LANG": "sv_SE"}, "sv-SE", EN),
    ({"LANG": "FI"}, "FI", FI),
    ({"LANG": "pt_br.utf8@euro"}, "pt-br", PT_BR),
    ({"LANG": "fi@euro"}, "fi", FI),
    ({"LANGUAGE": "pt_BR:fi", "LANG": "de_DE"}, "pt-BR", PT_BR),
    ({"LANGUAGE": "", "LANG": "fi_FI"}, "fi-FI", FI),
    ({"LC_ALL": "pt_PT", "LC_MESSAGES": "fi", "LANG": "de"}, "pt-PT", PT),
    ({"LC_MESSAGES": "fi_FI.UTF-8", "LANG": "pt_BR"}, "fi-FI", FI),
    ({"LC_ALL": "C", "LANG": "fi_FI"}, "", EN),
]
NAMES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


def tables(tool, stdlib, root, cwd):
    run = subprocess.run([tool, stdlib, root], capture_output=True, text=True, cwd=cwd)
    if run.returncode != 0:
        raise SystemExit("vesk_tr_tables failed on %s: %s" % (root, run.stderr[:500]))
    out = {}
    for line in run.stdout.splitlines():
        module, name, rest = (line.split(" ", 2) + [""])[:3]
        out.setdefault(module, {})[name] = rest
    return out


def main():
    vesk, tool, where = (os.path.abspath(a) for a in sys.argv[1:4])
    problems = []
    for env_set, lang, texts in CASES:
        env = {k: v for k, v in os.environ.items() if k not in NAMES}
        env.update(env_set)
        run = subprocess.run([vesk, "run", "main.vesk"], capture_output=True, text=True, cwd=where, env=env)
        want = ["language " + lang] + texts
        got = run.stdout.splitlines()
        if run.returncode != 0 or got != want:
            problems.append("%s: status %d\n  expected %s\n  got      %s %s" % (env_set, run.returncode, want, got,
                                                                          run.stderr[:300]))

    # Table names.
    stdlib = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "stdlib")
    got = tables(tool, stdlib, "main.vesk", where)
    mine = got.get("main.vesk", {})
    source = "Good morning, {who}".encode()
    want_names = {"__tr_%016x" % fnv(source), "__tr_langs"}
    file_hash = fnv(b"main.vesk")
    key = lambda k: fnv(k.encode(), fnv(b"\n", file_hash))
    want_names |= {"__tk_l%016x" % file_hash, "__tk_%016x" % key("menu.open"), "__tk_c%016x" % file_hash,
                   "__tk_r%016x" % key("inbox"), "__tk_f%016x" % key("inbox"),
                   "__tk_r%016x" % key("files"), "__tk_f%016x" % key("files")}
    if set(mine) != want_names:
        problems.append("tables of main.vesk: expected %s, got %s" % (sorted(want_names), sorted(mine)))
    program = os.path.join(where, "..", "..", "program")
    got = tables(tool, stdlib, "keyed_t/main.vesk", program)
    menu_hash = fnv(b"keyed_t/menu.vesk")
    title = "__tk_%016x" % fnv(b"title", fnv(b"\n", menu_hash))
    for module in ("keyed_t/main.vesk", "keyed_t/menu.vesk"):
        names = got.get(module, {})
        if "__tk_l%016x" % menu_hash not in names or title not in names:
            problems.append("%s: the tables of menu's keys are not named from menu's path: %s" % (module, sorted(names)))
    if got.get("keyed_t/main.vesk", {}).get(title) != got.get("keyed_t/menu.vesk", {}).get(title):
        problems.append("one key's table differs between the modules that use it")
    for p in problems:
        print(p)
    print("%d environments, %d problems" % (len(CASES), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
