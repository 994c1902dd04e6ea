// The vesk program: prepares the process, takes the global options, checks that the
// remaining arguments fit the command and runs it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/settings.h"
#include "cli.h"
#include "cmd_build.h"
#include "cmd_check.h"
#include "cmd_fmt.h"
#include "cmd_refactor.h"
#include "cmd_setup.h"
#include "cmd_run.h"
#include "cmd_test.h"
#include "front/compile_target.h"
#include "front/platform.h"
#include "host.h"
#include "inspect.h"
#include "inspect_ast.h"
#include "load.h"

// The UTF-8 argument vector; every driver text points into it, so it lives until the end.
static char **g_argv = nullptr;
// Its copy that the option loop shortens, so that the texts it takes out stay reachable.
static char **g_args = nullptr;
// The program name compile-time code sees.
static char g_program[256];

// Each of these lists ends in nullptr because no count is passed along with it.
static const char *const check_known[] = {"--purity", nullptr};
static const char *const ast_known[] = {"--full", nullptr};
static const char *const refactor_known[] = {"--dry-run", "--force", nullptr};
static const char *const disasm_valued[] = {"--filter", "--stage", nullptr};
static const char *const disasm_known[] = {"--all", "--full", "--stage=", nullptr};
// Options whose next argument is a value. Without this list, "build --tac-out x.tac app.vesk"
// would take x.tac for the input instead of app.vesk.
static const char *const name_skips_value[] = {"-o", "--tac-linked", "--tac-out", "--filter", "--stage",
                                               nullptr};

static bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The base name of the input (or of the -o file) without its extension.
static void set_program_name(int argc, char **argv) {
    // The first plain argument is the input. The scan stops at "--" because what follows belongs
    // to the program being run.
    const char *source = nullptr;
    for (int i = 2; i < argc && !is(argv[i], "--"); i++) {
        if (arg_listed(name_skips_value, argv[i])) {
            i++;
        } else if (is_plain_arg(argv[i])) {
            source = argv[i];
            break;
        }
    }
    // No plain argument was found, so the third argument serves as the name. This needs argc > 2,
    // which the caller checks.
    if (!source) source = argv[2];
    // For build, the first -o overrides the input's name, wherever it stands. A -o with nothing
    // after it leaves the name as it was.
    if (is(argv[1], "build") && argc >= 4) {
        for (int i = 2; i < argc; i++) {
            if (!is(argv[i], "-o")) continue;
            if (i + 1 < argc) source = argv[i + 1];
            break;
        }
    }
    const char *base = source;
    for (const char *p = source; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    size_t len = std::strlen(base);
    const char *dot = std::strrchr(base, '.');
    // Only the last extension goes: "out/app.tar.gz" gives "app.tar". A name whose only dot comes
    // first, such as ".vesk", is kept whole.
    if (dot && dot != base) len = size_t(dot - base);
    // Leaves room for the final zero, so a longer name is cut to 255 bytes.
    if (len > sizeof g_program - 1) len = sizeof g_program - 1;
    std::memcpy(g_program, base, len);
    g_program[len] = 0;
    vesk_comptime_set_program(g_program, u32(len));
}

static int not_available(const char *command) {
    std::fprintf(stderr, "vesk: the '%s' command is not available in this build\n", command);
    return 2;
}

// Runs a command whose only argument is one file, once its options are checked.
static int one_file_command(int argc, char **argv, int limit, const char *const *known,
                            const char *const *valued, const char *usage_text, int (*run)(const char *)) {
    if (check_options(argc, argv, limit, known, valued)) return 2;
    int code = 0;
    // A null file means the command ends here, with the exit status that one_file_arg put into
    // code.
    const char *file = one_file_arg(argc, argv, limit, valued, usage_text, &code);
    if (!file) return code;
    // A null run marks a command this build lacks. It is tested last, so wrong arguments are
    // reported before that.
    return run ? run(file) : not_available(argv[1]);
}

// Expects the command in argv[1], with the global options already taken out, and returns the exit
// status. Wrong usage gives 2.
static int dispatch(int argc, char **argv) {
    const char *command = argv[1];
    if (is(command, "fmt")) return cmd_fmt(argc, argv);
    if (is(command, "tokens"))
        return one_file_command(argc, argv, argc, nullptr, nullptr, "vesk tokens <file>", cmd_tokens);
    if (is(command, "check")) {
        if (check_options(argc, argv, argc, check_known, nullptr)) return 2;
        int files = 0;
        bool purity = false;
        for (int i = 2; i < argc; i++) {
            // Packs the file names to the front of argv, in place: "check a --purity b" leaves a
            // and b at 2 and 3, with files = 2. The write position never passes i, so no unread
            // argument is overwritten.
            if (is(argv[i], "--purity")) purity = true;
            else argv[2 + files++] = argv[i];
        }
        if (files == 0) {
            std::fputs("usage: vesk check [--purity] <file>...\n", stderr);
            return 2;
        }
        if (purity) return cmd_check_purity(argv + 2, files);
        return cmd_check(argv + 2, files);
    }
    if (is(command, "build")) return cmd_build(argc, argv);
    if (is(command, "run")) {
        // Only the arguments before "--" are checked as options of vesk; the ones after it go to
        // the program untouched, even if they start with a dash.
        int limit = argc;
        for (int i = 2; i < argc; i++) {
            if (is(argv[i], "--")) {
                limit = i;
                break;
            }
        }
        if (check_options(argc, argv, limit, nullptr, nullptr)) return 2;
        int code = 0;
        const char *file = one_file_arg(argc, argv, limit, nullptr, "vesk run <file> [-- args...]", &code);
        if (!file) return code;
        // Skips the "--" itself. For "vesk run a.vesk -- x y", argc is 6 and limit 3, so first is
        // 4 and two arguments are passed. Without "--", first equals argc and the count is 0.
        int first = limit < argc ? limit + 1 : argc;
        return cmd_run(file, argv + first, u32(argc - first));
    }
    if (is(command, "test")) return cmd_test(argc, argv);
    if (is(command, "repl")) {
        if (check_options(argc, argv, argc, nullptr, nullptr)) return 2;
        std::fputs("vesk repl: not yet implemented\n", stderr);
        return 1;
    }
    if (is(command, "ast")) {
        if (check_options(argc, argv, argc, ast_known, nullptr)) return 2;
        int code = 0;
        const char *file = one_file_arg(argc, argv, argc, nullptr, "vesk ast <file> [--full]", &code);
        if (!file) return code;
        bool full = false;
        for (int i = 2; i < argc; i++)
            if (is(argv[i], "--full")) full = true;
        return cmd_ast(file, full);
    }
    if (is(command, "view"))
        return one_file_command(argc, argv, argc, nullptr, nullptr, "vesk view <file>", cmd_view);
    if (is(command, "deps"))
        return one_file_command(argc, argv, argc, nullptr, nullptr, "vesk deps <file>", cmd_deps);
    if (is(command, "setup")) {
        for (int i = 2; i < argc; i++) {
            if (is(argv[i], "--remove")) continue;
            if (is_plain_arg(argv[i])) {
                std::fputs("usage: vesk setup [--remove]\n", stderr);
                return 2;
            }
            unknown_option(argv[i]);
            return 2;
        }
        // The loop lets nothing but --remove through, so any argument left at this point means
        // removal.
        return cmd_setup(argc > 2);
    }
    if (is(command, "lib")) {
        for (int i = 2; i < argc; i++) {
            if (is_plain_arg(argv[i])) continue;
            unknown_option(argv[i]);
            return 2;
        }
        // Five arguments are the program, "lib", "check" and the two files. Unknown options were
        // refused above, so they get their own message rather than the usage text.
        if (argc != 5 || !is(argv[2], "check")) {
            std::fputs("usage: vesk lib check <old.veskapi> <new.veskapi>\n", stderr);
            return 2;
        }
        return cmd_lib_check(argv[3], argv[4]);
    }
    if (is(command, "refactor")) {
        if (check_options(argc, argv, argc, refactor_known, nullptr)) return 2;
        int code = 0;
        const char *file = one_file_arg(argc, argv, argc, nullptr, "vesk refactor <file> [--dry-run] [--force]", &code);
        if (!file) return code;
        bool dry_run = false, force = false;
        for (int i = 2; i < argc; i++) {
            if (is(argv[i], "--dry-run")) dry_run = true;
            if (is(argv[i], "--force")) force = true;
        }
        return cmd_refactor(file, dry_run, force);
    }
    if (is(command, "disasm")) {
        if (check_options(argc, argv, argc, disasm_known, disasm_valued)) return 2;
        int code = 0;
        const char *file = one_file_arg(argc, argv, argc, disasm_valued,
                                        "vesk disasm <file> [--all] [--filter <name>] [--full] [--stage lowered|backend|opt|vm]",
                                        &code);
        // The whole vector goes along with the file because the options were only checked here,
        // not read.
        return file ? cmd_disasm(argc, argv, file) : code;
    }
    std::fprintf(stderr, "unknown command: %s\n", command);
    usage();
    return 2;
}

static int vesk_main(int argc) {
    host_binary_stdio();
    // The extra zeroed slot keeps the copy ending in a null pointer, which remove_args moves along
    // as it shortens the list.
    g_args = static_cast<char **>(std::calloc(size_t(argc) + 1, sizeof(char *)));
    if (!g_args) {
        std::fputs("out of memory\n", stderr);
        return 1;
    }
    std::memcpy(g_args, g_argv, size_t(argc) * sizeof(char *));
    char **argv = g_args;
    if (argc < 2) {
        usage();
        return 2;
    }
    // A result of -1 means carry on; anything else is the exit status. On return, argc counts only
    // the arguments that were not taken.
    int code = parse_global_options(&argc, argv);
    if (code >= 0) return code;
    // Tested a second time because the options may have been all there was: "vesk --human" leaves
    // only the program name.
    if (argc < 2) {
        usage();
        return 2;
    }
    const char *command = argv[1];
    bool run = is(command, "run");
    // A global option may stand before the command, so whether the two fit is known only after
    // parsing. Zero means --fuel was not given, since the parser refuses 0 as a value.
    if (g_run_fuel != 0 && !run) {
        cli_error("--fuel is an option of vesk run (the compile-time budget is --vesk-fuel)\n");
        return 2;
    }
    if (g_hot_flag && !run) {
        unknown_option(g_hot_flag);
        return 2;
    }
    // Settings are armed only once the command is known to be one that takes them, and before it
    // is dispatched.
    if (vesk_settings_count() != 0) {
        if (!run && !is(command, "build") && !is(command, "test") && !is(command, "check")) {
            cli_error("--set is an option of vesk run, build, test and check\n");
            return 2;
        }
        vesk_settings_arm();
    }
    if (run || is(command, "test") || is(command, "repl")) {
        const char *exe = self_exe_path();
        // When the program's own path cannot be found, the environment is left as it is and the
        // command still runs.
        if (exe) host_set_vesk_env(exe);
    }
    if (argc > 2) set_program_name(argc, argv);

    if (is(command, "--version")) {
        std::printf("vesk %s\nvesk ABI %d\n", VESK_VERSION_TEXT, kVeskAbi);
        return 0;
    }
    // Looks for --help anywhere before "--"; after that it is the run program's own argument. This
    // has to come before the next test, which would refuse "vesk --help" as an unknown option.
    for (int i = 1; i < argc && !is(argv[i], "--"); i++) {
        if (is(argv[i], "--help")) {
            usage();
            return 0;
        }
    }
    // A lone "-" is let through and ends in dispatch as an unknown command.
    if (command[0] == '-' && command[1] != 0) {
        unknown_option(command);
        return 2;
    }
    return dispatch(argc, argv);
}

int main(int argc, char **argv) {
    int n = 0;
    char **own = vesk_utf8_argv(&n);
    g_argv = own;
    // Without a UTF-8 vector of its own, the program falls back on the arguments main received,
    // which are not freed below.
    if (!g_argv) {
        g_argv = argv;
        n = argc;
    }
    int code = cli_finish_output(vesk_main(n));
    // Frees only the array of pointers. The texts belong to own and go last, because option
    // globals still point into them while the command runs and its output is finished.
    std::free(g_args);
    for (int i = 0; own && i < n; i++) std::free(own[i]);
    std::free(own);
    return code;
}
