/*
 * Turns the driver's global options into the variables defined here, which the commands then read.
 * parse_global_options walks the argument vector and offers each argument, with the one after it,
 * to take_option; what that takes is cut out, so the command sees only the rest. Fuel, target,
 * settings, library mode and search paths are also handed on to other modules at once, so parsing
 * has to come before any compile. Text values are pointers into the argument strings, not copies,
 * and those strings must outlive their use.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/settings.h"
#include "cli.h"
#include "compile/libraries.h"
#include "comptime/settings.h"
#include "front/compile_target.h"
#include "front/targets.h"
#include "host.h"
#include "load.h"

DiagSink g_diag_ctx = {nullptr, -1, 0, 0, 0, 0};
i32 g_target = kHostTarget;
const char *g_target_name = nullptr;
i64 g_run_fuel = 0;
// The option's text as typed, kept beside the parsed number; null means the option was not given.
const char *g_vesk_fuel_arg = nullptr;
const char *g_max_errors_arg = nullptr;
bool g_opt_O0 = false;
bool g_profile = false;
const char *g_profile_path = "";
bool g_map = false;
const char *g_map_path = nullptr;
const char *g_notices_path = nullptr;
// Holds the whole argument, such as "--orvo-syscall=int80", not just the value after the equals
// sign.
const char *g_orvo_syscall_arg = nullptr;
bool g_no_dce = false;
bool g_dce_report = false;
const char *g_dce_kill = nullptr;
bool g_emit_dll = false;
bool g_emit_svo = false;
const char *g_libraries = "static";
// Either "static", "shared" or the path of a runtime source file.
const char *g_runtime = "static";
bool g_hot = false;
// The first hot option given, as typed. It lets main name that option when the command is not run.
const char *g_hot_flag = nullptr;
u32 g_hot_slack = 0;
const char *g_hot_test_reload = nullptr;
const char *g_hot_test_copy = nullptr;
i32 g_hot_test_after = -1;
bool g_shader_trees = false;
bool g_skip_link_check = false;

// Accepts decimal digits only: a sign, a blank or an empty text fails. On failure *out keeps its
// old value.
bool parse_count(const char *text, u32 *out) {
    if (!text || !*text) return false;
    u64 v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + u64(*p - '0');
        // Testing after each digit keeps v small enough that the next multiplication cannot wrap.
        // 4294967295 passes and 4294967296 fails.
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = u32(v);
    return true;
}

// A budget: decimal digits only, at least 1 and below 2^63.
static bool parse_budget(const char *text, i64 *out) {
    if (!text || !*text) return false;
    u64 v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        u64 d = u64(*p - '0');
        // Tests before multiplying, so v never exceeds INT64_MAX. With v = 922337203685477580, a
        // next digit of 7 still fits, while 8 lowers the bound to 922337203685477579 and is
        // refused.
        if (v > (u64(INT64_MAX) - d) / 10) return false;
        v = v * 10 + d;
    }
    if (v == 0) return false;
    *out = i64(v);
    return true;
}

// The value of "--hot-test-after", read as a decimal number without judgement.
static i32 loose_int(const char *text) {
    // Text without a leading number gives 0, and "12x" gives 12. Values outside the range of int
    // are clamped to its limits rather than refused.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return i32(v);
}

static bool is(const char *a, const char *option) { return std::strcmp(a, option) == 0; }

static bool starts(const char *a, const char *prefix) {
    return std::strncmp(a, prefix, std::strlen(prefix)) == 0;
}

static void remove_args(int *argc, char **argv, int at, int n) {
    // The extra 1 moves the final null pointer too. With argc 5, at 1 and n 2, three pointers
    // move: the last two arguments and the null.
    std::memmove(&argv[at], &argv[at + n], size_t(*argc - at - n + 1) * sizeof(char *));
    *argc -= n;
}

static void note_hot(const char *option) {
    if (!g_hot_flag) g_hot_flag = option;
}

// Handles argv[i] when it is a global option: stores what it sets and says how many
// arguments it took (0: not a global option), or returns -1 after reporting an error.
static int take_option(const char *a, const char *value) {
    if (is(a, "--vesk-fuel") || is(a, "--fuel")) {
        i64 n = 0;
        // A missing value arrives as null, which the parser refuses like any malformed number.
        if (!parse_budget(value, &n)) {
            cli_error("%s requires a whole number above 0, not '%s'\n", a, value ? value : "");
            return -1;
        }
        if (is(a, "--fuel")) {
            g_run_fuel = n;
        } else {
            g_vesk_fuel_arg = value;
            vesk_comptime_set_fuel(u64(n));
        }
        return 2;
    }
    if (is(a, "--human")) {
        g_diag_ctx.mode = 1;
        // Colour depends on where stderr goes, so redirected output stays plain. If --human and
        // --diag are both given, the later one decides mode and colour.
        g_diag_ctx.colour = host_stderr_is_terminal() ? 1 : 0;
        return 1;
    }
    if (is(a, "--diag")) {
        if (!value || !is(value, "json")) {
            std::fputs("error: --diag takes json (--diag json: one JSON object per diagnostic per line)\n",
                       stderr);
            return -1;
        }
        g_diag_ctx.mode = 2;
        g_diag_ctx.colour = 0;
        return 2;
    }
    if (is(a, "--max-errors")) {
        u32 n = 0;
        if (!value) {
            cli_error("--max-errors requires a number\n");
            return -1;
        }
        if (!parse_count(value, &n)) {
            cli_error("--max-errors takes a whole number (0 or more), not '%s'\n", value);
            return -1;
        }
        g_diag_ctx.max_errors = n;
        g_max_errors_arg = value;
        return 2;
    }
    if (is(a, "--target")) {
        if (!value) {
            cli_error("--target requires a value (orvo, win64, linux, macos)\n");
            return -1;
        }
        i32 id = vesk_target_from_name(value);
        if (id == TARGET_UNKNOWN) {
            cli_error("unknown target '%s' (valid: win64, linux, linux-arm64, macos, macos-arm64, orvo, uefi)\n",
                      value);
            return -1;
        }
        g_target = id;
        // The compile-time side keeps its own target, so both have to be set together.
        vesk_comptime_set_target(id);
        g_target_name = value;
        return 2;
    }
    if (is(a, "-O0")) {
        g_opt_O0 = true;
        return 1;
    }
    if (is(a, "--profile") || starts(a, "--profile=")) {
        g_profile = true;
        // "--profile" is nine characters, so a[9] is either the final zero or the equals sign, and
        // the path starts at 10. The bare form does not take the next argument as a path. --map
        // works the same way with 5 and 6.
        if (a[9] == '=') g_profile_path = a + 10;
        return 1;
    }
    if (is(a, "--map") || starts(a, "--map=")) {
        g_map = true;
        if (a[5] == '=') g_map_path = a + 6;
        return 1;
    }
    if (is(a, "--notices") || starts(a, "--notices=")) {
        // Unlike --profile, the file is required, so the bare form takes the next argument and
        // counts as two. "--notices=" with nothing after it is refused.
        const char *file = a[9] == '=' ? a + 10 : value;
        if (!file || !*file) {
            cli_error("--notices requires a file to write the notices to\n");
            return -1;
        }
        g_notices_path = file;
        return a[9] == '=' ? 1 : 2;
    }
    if (starts(a, "--orvo-syscall=")) {
        const char *v = a + 15;
        if (!is(v, "int80") && !is(v, "syscall")) {
            cli_error("--orvo-syscall is int80 or syscall, not '%s'\n", v);
            return -1;
        }
        g_orvo_syscall_arg = a;
        return 1;
    }
    if (is(a, "--no-dce")) {
        g_no_dce = true;
        return 1;
    }
    if (is(a, "--dce-report")) {
        g_dce_report = true;
        return 1;
    }
    if (is(a, "--dce-test-kill")) {
        if (!value) {
            cli_error("--dce-test-kill requires a function name\n");
            return -1;
        }
        g_dce_kill = value;
        return 2;
    }
    if (is(a, "--dll")) {
        g_emit_dll = true;
        return 1;
    }
    if (is(a, "--svo")) {
        g_emit_svo = true;
        return 1;
    }
    if (is(a, "--windowed")) {
        // Recognised only to tell the user where this is declared instead; it always fails.
        cli_error("unknown flag '--windowed': a program with no console window says so in its root "
                  "file's #resource region: @windowed\n");
        return -1;
    }
    if (is(a, "--set")) {
        if (!value) {
            cli_error("--set requires NAME=VALUE (or module.NAME=VALUE)\n");
            return -1;
        }
        char message[512];
        // On failure the reason is expected in message, which is printed as it stands.
        if (!vesk_settings_add(value, message, sizeof message)) {
            cli_error("%s\n", message);
            return -1;
        }
        return 2;
    }
    if (is(a, "--libraries")) {
        if (!value || (!is(value, "static") && !is(value, "shared"))) {
            cli_error("--libraries is static or shared\n");
            return -1;
        }
        g_libraries = value;
        vesk_set_libraries_shared(is(value, "shared"));
        return 2;
    }
    if (is(a, "--runtime")) {
        if (!value) {
            cli_error("--runtime requires static, shared or a runtime .vesk file\n");
            return -1;
        }
        // Any text is accepted at this point; whether it names a readable file is found out when
        // the runtime is linked.
        g_runtime = value;
        return 2;
    }
    if (is(a, "--hot")) {
        note_hot(a);
        g_hot = true;
        return 1;
    }
    if (is(a, "--hot-slack") || is(a, "--hot-test-reload") || is(a, "--hot-test-copy") ||
        is(a, "--hot-test-after")) {
        note_hot(a);
        if (!value) {
            cli_error("%s requires a value\n", a);
            return -1;
        }
        if (is(a, "--hot-slack")) {
            if (!parse_count(value, &g_hot_slack)) {
                cli_error("--hot-slack takes a whole number (0 or more), not '%s'\n", value);
                return -1;
            }
        } else if (is(a, "--hot-test-reload")) {
            g_hot_test_reload = value;
        } else if (is(a, "--hot-test-copy")) {
            g_hot_test_copy = value;
        } else {
            // No value is refused here, so a negative number is stored as given.
            g_hot_test_after = loose_int(value);
        }
        return 2;
    }
    if (is(a, "--shader-trees")) {
        g_shader_trees = true;
        return 1;
    }
    if (is(a, "--skip-link-check")) {
        g_skip_link_check = true;
        return 1;
    }
    if (is(a, "-I")) {
        if (!value) {
            cli_error("-I requires a path\n");
            return -1;
        }
        add_extra_path(value);
        return 2;
    }
    return 0;
}

int parse_global_options(int *argc, char **argv) {
    int i = 1;
    while (i < *argc) {
        const char *a = argv[i];
        // Leaves "--" and all that follows in place, so a run program can have options named like
        // these.
        if (is(a, "--")) break;
        const char *value = i + 1 < *argc ? argv[i + 1] : nullptr;
        int took = take_option(a, value);
        if (took < 0) return 2;
        // After a removal the next argument has moved into position i, so i advances only when
        // nothing was taken.
        if (took == 0)
            i++;
        else
            remove_args(argc, argv, i, took);
    }
    return -1;
}
