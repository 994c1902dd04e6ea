/*
 * Prints the command-line help to standard error, in one of two forms chosen by the diagnostic
 * mode. The full form walks two static tables, commands and then options, through print_entries,
 * which lays them out in two columns. The short form is a single hand-written format string that
 * also shows the current target. The two forms share no text, so a change to a table does not
 * reach the short one.
 */
#include <cstdio>

#include "cli.h"
#include "front/targets.h"

// One line of the full help: the left column (already indented) and its description, whose
// lines are split by '\n'; every description line starts after the 26th character.
struct HelpEntry {
    // Has to stay under 26 characters to keep a gap before the description; the longest now, "
    // --orvo-syscall=<entry>", has 24.
    const char *left;
    // Holds no line feed at its end, because print_entries adds the last one itself.
    const char *text;
};

// Rows print in this order. A row indented by four spaces is an option of the nearest command
// above it with two, so a row moved or inserted between them would attach the option to the wrong
// command.
static const HelpEntry help_commands[] = {
    {"  build <file> -o <out>", "compile to native binary"},
    {"  run <file>", "interpret via VM"},
    {"  check <file>...", "typecheck only (each file in turn)"},
    {"  fmt [path...]", "format .vesk files in vesk's one style (no path:\nstandard input to standard output)"},
    {"    --check", "list the files that would change; exit 1 if any"},
    {"    --stdout", "print the formatted file, write nothing"},
    {"  test [path...]", "run #test regions in the VM and natively, compared\n(no path: the .vesk files with tests under .)"},
    {"    --filter <pattern>", "only the tests whose name contains <pattern>"},
    {"    --vm-only", "only in the VM"},
    {"    --native-only", "only natively"},
    {"    --verbose", "every test's result (default: failures, totals)"},
    {"    --substitute M=path", "build the tests with module M replaced by path"},
    {"    --checked", "t0 modules' indexing and slicing checked, as t1's"},
    {"  repl", "interactive REPL (not yet implemented)"},
    {"  tokens <file>", "dump token stream"},
    {"  ast <file>", "dump parsed AST"},
    {"  deps <file>", "show resolved imports"},
    {"  setup [--remove]", "put this vesk on your PATH (Windows: the user PATH),\nor take it off again"},
    {"  lib check <old> <new>", "may a shared vesk library's new build (its .veskapi)\nkeep the old one's name"},
    {"  refactor <file>", "materialize refactor blocks into separate files"},
    {"    --dry-run", "show what would happen without writing"},
    {"    --force", "overwrite existing target files"},
    {"  disasm <file>", "disassemble TAC (supports imports + @vesk)"},
    {"    --all", "show all functions (including stdlib/runtime)"},
    {"    --filter <name>", "only show functions matching <name>"},
    {"    --full", "the whole module, lossless (every field, decoded)"},
    {"    --stage <s>", "lowered (default), backend (--target's backend\ninput), opt (each function inlined and optimized),\nvm (each function as vesk run's machine runs it)"},
};

// These rows stand under their own heading, so where an option suits only some commands the
// description names them, as in "run:" or "build, test:".
static const HelpEntry help_options[] = {
    {"  --version", "print version"},
    {"  --help", "show this help"},
    {"  --human", "human-readable errors (color, source, carets)"},
    {"  --diag json", "errors and warnings as JSON, one object per line\n(file, line, col, severity, message, hint)"},
    {"  --target <platform>", "win64, linux, linux-arm64, macos, macos-arm64, orvo, uefi\n(default: host)"},
    {"  --max-errors <N>", "stop after N errors (default: unlimited)"},
    {"  -I <path>", "add module search path"},
    {"  --runtime <mode>", "native output (build, test): how it gets the runtime\nstatic     compiled in (default; no library to ship)\nshared     imports veskrt100.dll/.so/.dylib\n<file>     compile this runtime source in instead"},
    {"  --notices <file>", "build: write the program's third-party notices (what\n@notices() gives) to <file>"},
    {"  --orvo-syscall=<entry>", "how a Orvo program calls the kernel: int80 (default)\nor syscall"},
    {"  --set NAME=VALUE", "run, build, test, check: a build setting, a\n@setting const of the root file (module.NAME for\nanother module's); repeatable. A program with no\nconsole window says so with @windowed in #resource"},
    {"  --skip-link-check", "native output (build, test): skip the @link\nlibrary/symbol verification (win64: the DLLs are\nread in the directories of VESK_WIN64_DLL_DIR, a\nPATH-style list, then beside the source)"},
    {"  --no-dce", "build, run, test: keep every function and table,\nreached or not (for debugging)"},
    {"  --dce-report", "build, run: functions kept and left out per module,\nand the rodata left out, on stderr"},
    {"  --vesk-fuel <N>", "build, run, check, test: operations each @vesk block,\n@vesk const and function-body block may run\n(default: 10000000)"},
    {"  --fuel <N>", "run: instructions the program may run (default:\nno limit)"},
};

static void print_entries(const HelpEntry *entries, size_t count) {
    for (size_t i = 0; i < count; i++) {
        std::fprintf(stderr, "%-26s", entries[i].left);
        // Goes character by character because each embedded line feed needs the left column filled
        // with blanks after it. The --runtime text has three line feeds, so it prints as four
        // lines, the last three starting with 26 blanks.
        for (const char *p = entries[i].text; *p; p++) {
            std::fputc(*p, stderr);
            if (*p == '\n') std::fprintf(stderr, "%26s", "");
        }
        std::fputc('\n', stderr);
    }
}

void usage() {
    // Mode 1 gives the full help; every other value falls through to the short summary.
    if (g_diag_ctx.mode == 1) {
        // The three escaped bytes are a dash in UTF-8, spelled out so that the source file's
        // encoding does not matter. The space after them ends the last escape, which would
        // otherwise take in any hex digits that follow.
        std::fprintf(stderr,
                     "vesk %s \xE2\x80\x94 the vesk language compiler\n\nusage: vesk <command> [options]\n\ncommands:\n",
                     VESK_VERSION_TEXT);
        // The count comes from the array itself, so a new row needs no other change; this works
        // only where the array's full type is visible, not through a pointer.
        print_entries(help_commands, sizeof help_commands / sizeof help_commands[0]);
        std::fputs("\noptions:\n", stderr);
        print_entries(help_options, sizeof help_options / sizeof help_options[0]);
        return;
    }
    // The adjacent pieces join into one format string whose two conversions take the version and
    // the target name in that order; a literal percent sign added to the text would have to be
    // doubled.
    std::fprintf(stderr,
                 "vesk %s (target: %s)\n"
                 "commands: build <file> -o <out> | run <file> | check <file>... | fmt [--check|--stdout] "
                 "[path...] | test [path...] | tokens <file> | ast <file> | deps <file> | refactor <file> "
                 "| disasm <file> | setup [--remove]\n"
                 "options: --version | --help | --human | --diag json | --target "
                 "<win64|linux|linux-arm64|macos|macos-arm64|orvo|uefi> | --max-errors <N> | -I <path> | "
                 "--runtime <static|shared|file.vesk> | -O0 | --profile[=file] | --map[=file] | --notices "
                 "<file> | --orvo-syscall=<int80|syscall> | --skip-link-check | --no-dce | --dce-report | "
                 "--vesk-fuel <N> | --fuel <N> (run) | --set NAME=VALUE\n",
                 VESK_VERSION_TEXT, vesk_target_name(g_target));
}
