// The parent side of the test command: options, finding the test files, two children per file
// (the virtual machine and the native program), comparing and relaying the children's reports,
// and the totals.
#include "cmd_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/settings.h"
#include "cli.h"
#include "compile/timing.h"
#include "front/platform.h"
#include "front/regions.h"
#include "load.h"
#include "lower/driver.h"
#include "test_child.h"
#include "test_spawn.h"

// Runs test files by starting this same executable again as a child for each backend, and sums up
// what the children report. cmd_test reads the options and becomes a child itself when
// --run-backend was given; otherwise run_parent collects the files and gives each a TestFileSlot.
// A child writes its report into a file in the slot's temporary directory, and the parent reads it
// after the child ended, so reports appear in file order however many run at once. Children share
// no memory with the parent: what they need to know travels through child_argv.
u8 g_test_checked = 0;

namespace {

// Limits the paths on the command line, not the files a directory walk finds. The message in
// parse_options repeats the number as text.
constexpr u32 kMaxPaths = 256;
// Levels of directories entered below the one named, which itself is depth 0.
constexpr u32 kMaxDepth = 32;

const char kUsage[] =
    "usage: vesk test [<file.vesk> | <dir>]... [--filter <pattern>] [--vm-only | --native-only] [--verbose] "
    "[--substitute M=path]... [--checked] [-j <n>]\n";

// Must start zeroed. The strings point into argv; the substitutes array is the one heap block, and
// cmd_test frees it.
struct TestOptions {
    const char *filter;
    u8 vm_only;
    u8 native_only;
    u8 verbose;
    const char **substitutes;  // the "--substitute" values ("M=path") in the order given (heap)
    u32 substitute_count;
    u32 jobs;              // 1 to 256; 0 when not given
    const char *backend;   // "vm" or "native" in a child, else null
    const char *paths[kMaxPaths];
    u32 path_count;
};

// A growing list that owns its strings. The directory callback returns nothing, so it records a
// failed allocation in oom, and run_parent checks that after the walk.
struct FileList {
    char **items;  // heap copies
    u32 count;
    u32 cap;
    bool oom;
};

struct TestChild {
    TestProcess process;
    f64 start_ms;
    char label[48];
};

// Everything about one test file while its children run. The slots come from calloc, so both flags
// start at 0; path is borrowed from the FileList, which must outlive the slot.
struct TestFileSlot {
    const char *path;
    char dir[1024];
    char vm_out[1200];
    char native_out[1200];
    TestChild vm_child;
    TestChild native_child;
    // Set once the temporary directory exists. While it is 0 no child was begun, and run_parent
    // counts the file as failed without waiting.
    u8 made;
    u8 native_begun;  // the native child was started, or its start was tried
};

struct Counts {
    u32 passed, failed, skipped, total;
};

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Exit code 2 stands for a command line that cannot be used, as opposed to 1 for failed tests.
int usage_error() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A whole decimal number from 1 to 256.
bool parse_jobs(const char *text, u32 *out) {
    u32 v = 0;
    if (!*text) return false;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + u32(*p - '0');
        // Checking after each digit keeps v at 2569 or less, so a long number cannot overflow.
        // "300" goes 3, 30, 300 and is refused; "007" gives 7.
        if (v > 256) return false;
    }
    if (v == 0) return false;
    *out = v;
    return true;
}

// -1 when the options were read, else the exit code after reporting.
int parse_options(int argc, char **argv, TestOptions *o) {
    // The first two arguments are the program and the command name.
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        // Options that take a value are checked here once, so the branches below can read
        // argv[++i] without a test of their own.
        bool valued = is(a, "--filter") || is(a, "--substitute") || is(a, "--run-backend") || is(a, "-j") ||
                      is(a, "--jobs");
        if (valued && i + 1 >= argc) {
            cli_error("%s requires a value\n", a);
            return usage_error();
        }
        if (is(a, "--filter")) {
            o->filter = argv[++i];
        } else if (is(a, "--substitute")) {
            const char *v = argv[++i];
            const char *eq = std::strchr(v, '=');
            // Both sides of the '=' must hold something: "=path" and "M=" are refused.
            if (!eq || eq == v || !eq[1]) {
                cli_error("--substitute expects M=path, got '%s'\n", v);
                return 2;
            }
            // Allocated at the first use with argc slots. That is always enough, since each
            // substitution uses up two arguments.
            if (!o->substitutes && !(o->substitutes = static_cast<const char **>(std::calloc(argc, sizeof(char *))))) {
                cli_error("out of memory\n");
                return 2;
            }
            o->substitutes[o->substitute_count++] = v;
        } else if (is(a, "--run-backend")) {
            const char *v = argv[++i];
            if (!is(v, "vm") && !is(v, "native")) return usage_error();
            o->backend = v;
        } else if (is(a, "-j") || is(a, "--jobs")) {
            const char *v = argv[++i];
            if (!parse_jobs(v, &o->jobs)) {
                cli_error("-j expects how many files to test at once, 1 to 256, got '%s'\n", v);
                return 2;
            }
        } else if (is(a, "--vm-only")) {
            o->vm_only = 1;
        } else if (is(a, "--native-only")) {
            o->native_only = 1;
        } else if (is(a, "--verbose")) {
            o->verbose = 1;
        } else if (is(a, "--checked")) {
            // The setter acts on this process, which matters when it is a child; the flag makes
            // child_argv pass the option on.
            g_test_checked = 1;
            vesk_set_t0_bounds_checks(1);
        } else if (!is_plain_arg(a)) {
            unknown_option(a);
            return usage_error();
        } else if (o->path_count == kMaxPaths) {
            cli_error("too many paths (at most 256)\n");
            return 2;
        } else {
            o->paths[o->path_count++] = a;
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (o->vm_only && o->native_only) {
        cli_error("--vm-only and --native-only exclude each other\n");
        return 2;
    }
    return -1;
}

// Appends a heap copy, so the caller keeps its own string. On failure the list is unchanged or
// merely has more room, and list_free still works on it.
bool list_add(FileList *list, const char *path) {
    if (list->count == list->cap) {
        u32 cap = list->cap ? list->cap * 2 : 32;
        // The result goes into a separate variable because a failed realloc leaves the old block
        // valid and still owned by the list.
        void *grown = std::realloc(list->items, sizeof(char *) * cap);
        if (!grown) return false;
        list->items = static_cast<char **>(grown);
        list->cap = cap;
    }
    u64 n = std::strlen(path) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (!copy) return false;
    std::memcpy(copy, path, n);
    list->items[list->count++] = copy;
    return true;
}

void list_free(FileList *list) {
    for (u32 i = 0; i < list->count; i++) std::free(list->items[i]);
    std::free(list->items);
    *list = {};
}

// Takes a length because the texts compared are often slices of a report, with no terminator at
// their end.
bool ends_with(const char *s, u64 n, const char *tail) {
    u64 t = std::strlen(tail);
    return n >= t && std::memcmp(s + n - t, tail, t) == 0;
}

// A file that does not split still counts when one of its lines is a "#test" marker.
bool has_test_line(const char *text, u64 len) {
    for (u64 i = 0; i + 5 <= len; i++) {
        if ((i == 0 || text[i - 1] == '\n') && std::memcmp(text + i, "#test", 5) == 0) {
            // The marker must be a whole word at the start of a line: "#test" followed by a blank,
            // a line break or the end of the text counts, "#tests" does not.
            char c = i + 5 < len ? text[i + 5] : 0;
            if (i + 5 == len || c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
        }
    }
    return false;
}

// Decides whether the walk keeps a file. When the text splits, the region kinds decide; when it
// does not, the plain line search does, so a file with broken regions is still run instead of
// silently dropping out. An unreadable file is left out.
bool file_has_test_region(const char *path) {
    u64 len = 0;
    char *text = read_file(path, &len);
    if (!text) return false;
    SourceText source{path, text, len};
    RegionList regions{};
    bool found = false;
    if (vesk_split_regions(&source, &regions, nullptr, nullptr) == 0) {
        for (u32 i = 0; i < regions.count && !found; i++) found = regions.regions[i].kind == REGION_TEST;
    } else {
        found = has_test_line(text, len);
    }
    std::free(text);
    return found;
}

// What the directory callback knows about the directory being listed. dir is borrowed and has to
// stay valid until the listing returns.
struct Discover {
    const char *dir;
    FileList *list;
    u32 depth;
};

}  // namespace

// qsort hands over pointers to the array's elements, which are themselves pointers, hence the
// double step. Byte order makes the run order independent of the order in which the system lists a
// directory.
int test_path_cmp(const void *a, const void *b) {
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Joins the directory and the entry's name, enters directories and keeps test files.
static void test_discover_entry(const char *name, bool is_dir, bool is_reparse, void *user) {
    Discover *d = static_cast<Discover *>(user);
    // The callback has no way to stop the listing, so after a failed allocation the remaining
    // entries are passed over.
    if (d->list->oom) return;
    u64 name_len = std::strlen(name);
    u64 dir_len = std::strlen(d->dir);
    // Paths under "." are written without a "./" prefix. A found name can therefore begin with
    // '-', which test_child_begin handles.
    bool here = is(d->dir, ".");
    bool sep = !here && dir_len && d->dir[dir_len - 1] != '/' && d->dir[dir_len - 1] != '\\';
    // The separator counts as one character when needed: "lib" and "a.vesk" need 3 + 1 + 6 = 10,
    // plus the terminator.
    u64 n = (here ? 0 : dir_len + sep) + name_len;
    char *path = static_cast<char *>(std::malloc(n + 1));
    if (!path) {
        d->list->oom = true;
        return;
    }
    u64 at = 0;
    if (!here) {
        std::memcpy(path, d->dir, dir_len);
        at = dir_len;
        if (sep) path[at++] = '/';
    }
    std::memcpy(path + at, name, name_len + 1);
    if (is_dir) {
        // Names with a leading dot include "." and "..", which would recurse without end. Reparse
        // points are not followed because they can lead back to a directory already being walked;
        // the depth limit bounds the recursion in any case.
        bool skipped = name[0] == '.' || is(name, "out") || is(name, "build") || is(name, "node_modules") ||
                       is_reparse || d->depth + 1 > kMaxDepth;
        if (!skipped) {
            // The nested listing borrows path, so it is freed below only after the recursion has
            // returned.
            Discover inner{path, d->list, d->depth + 1};
            vesk_list_dir(path, test_discover_entry, &inner);
        }
    } else if (name_len >= 6 && ends_with(name, name_len, ".vesk") && file_has_test_region(path)) {
        // The list stores its own copy, which lets path be freed on the way out.
        if (!list_add(d->list, path)) d->list->oom = true;
    }
    std::free(path);
}

// A case-sensitive substring search in which a filter character other than an ASCII letter or
// digit stands for '_'. The filter "add two" thus finds "t_add_two". No filter or an empty one
// matches everything, and one longer than the name matches nothing.
bool test_name_matches(const char *name, u32 len, const char *filter) {
    if (!filter || !*filter) return true;
    u32 n = u32(std::strlen(filter));
    auto same = [](char f, char c) {
        bool plain = (f >= 'a' && f <= 'z') || (f >= 'A' && f <= 'Z') || (f >= '0' && f <= '9');
        return (plain ? f : '_') == c;
    };
    for (u32 at = 0; at + n <= len; at++) {
        u32 k = 0;
        while (k < n && same(filter[k], name[at + k])) k++;
        if (k == n) return true;
    }
    return false;
}

// Flushing on both sides keeps the report in step with lines that go to standard error.
static void write_out(const char *text, u64 len) {
    std::fflush(stdout);
    if (len) std::fwrite(text, 1, len, stdout);
    std::fflush(stdout);
}

// Returns the first position at or after `at` that does not begin a timing line. In "[timing] x 3
// ms\nok" it goes from 0 to 16. `at` must be the start of a line and not beyond len, since the
// remaining length is computed unsigned.
u64 test_skip_timing(const char *text, u64 len, u64 at) {
    auto timing_at = [&](u64 i) { return len - i >= 8 && std::memcmp(text + i, "[timing]", 8) == 0; };
    while (len - at >= 8) {
        if (timing_at(at)) {
            const char *end = static_cast<const char *>(std::memchr(text + at, '\n', len - at));
            at = end ? u64(end - text) + 1 : len;
            continue;
        }
        // A record marker directly before a timing line is passed over together with it; before
        // anything else it stays and takes part in the comparison.
        if (len - at >= kTestRecordMarkerLen && std::memcmp(text + at, kTestRecordMarker, kTestRecordMarkerLen) == 0) {
            u64 next = at + kTestRecordMarkerLen;
            if (next < len && text[next] == '\r') next++;
            if (next < len && text[next] == '\n') next++;
            if (timing_at(next)) {
                at = next;
                continue;
            }
        }
        break;
    }
    return at;
}

// Splits the report at the record markers, which are not printed themselves. Text before the first
// marker is written unchanged. Unless `all` is set, records of tests that passed or were skipped
// are left out, so failures and other text remain.
void test_relay_report(const char *text, u64 len, bool all) {
    auto marker_at = [&](u64 i) {
        return len - i >= kTestRecordMarkerLen && text[i] == '\x1e' &&
               std::memcmp(text + i, kTestRecordMarker, kTestRecordMarkerLen) == 0;
    };
    u64 i = 0;
    while (i < len && !marker_at(i)) i++;
    write_out(text, i);
    while (i < len) {
        u64 start = i + kTestRecordMarkerLen;
        // The line break after a marker, LF or CR LF, belongs to the marker and not to the record.
        if (start < len && text[start] == '\r') start++;
        if (start < len && text[start] == '\n') start++;
        u64 end = start;
        while (end < len && !marker_at(end)) end++;
        bool hidden = false;
        // A record can be hidden only if it starts like a test line and its last word, trailing
        // blanks and line breaks aside, is "ok" or "skipped".
        if (!all && end - start >= 8 && std::memcmp(text + start, "  test \"", 8) == 0) {
            u64 cut = end;
            while (cut > start && (text[cut - 1] == '\n' || text[cut - 1] == '\r' || text[cut - 1] == ' ')) cut--;
            u64 n = cut - start;
            hidden = n >= 2 && (ends_with(text + start, n, "ok") || ends_with(text + start, n, "skipped"));
        }
        if (!hidden) write_out(text + start, end - start);
        i = end;
    }
}

namespace {

// "[timing]" lines when VESK_TIMING is set: the child's time since it started.
void tm_mark(const char *label, f64 *last) {
    // The environment is asked once per thread; -1 means not asked yet.
    static thread_local int on = -1;
    if (on < 0) on = std::getenv("VESK_TIMING") ? 1 : 0;
    f64 now = mod_tm_now();
    if (on) {
        std::fflush(stdout);
        std::fprintf(stderr, "[timing] %-22s %8.0f ms\n", label, now - *last);
    }
    *last = now;
}

// The global options of this process that a child takes too, after its own arguments.
struct ChildArgs {
    // The array is zeroed and put_arg leaves its last slot unused, so it always ends in the null
    // that an argument list needs.
    const char **argv;
    u32 count;
    u32 cap;
};

// An argument beyond the capacity is dropped without notice, so the capacity in child_argv has to
// cover everything added there.
void put_arg(ChildArgs *a, const char *arg) {
    if (a->count + 1 < a->cap) a->argv[a->count++] = arg;
}

// Builds the command line of one child. The strings are borrowed and only the array is heap, for
// the caller to free. The options --verbose, -j, --vm-only and --native-only are not passed on,
// because they steer the parent alone.
const char **child_argv(const char *exe, const char *path, const char *backend, const TestOptions &o) {
    // The options that appear at most once come to 24 entries, well within the 64; the repeatable
    // ones take two entries each. A new repeatable option needs its own term here.
    u32 cap = 64 + 2 * g_extra_path_count + 2 * vesk_settings_count() + 2 * o.substitute_count;
    ChildArgs a{static_cast<const char **>(std::calloc(cap, sizeof(char *))), 0, cap};
    if (!a.argv) return nullptr;
    put_arg(&a, exe);
    put_arg(&a, "test");
    put_arg(&a, path);
    // This option makes cmd_test in the new process run the tests itself instead of starting
    // children again.
    put_arg(&a, "--run-backend");
    put_arg(&a, backend);
    if (o.filter) {
        put_arg(&a, "--filter");
        put_arg(&a, o.filter);
    }
    for (u32 i = 0; i < o.substitute_count; i++) {
        put_arg(&a, "--substitute");
        put_arg(&a, o.substitutes[i]);
    }
    for (u32 i = 0; i < g_extra_path_count; i++) {
        put_arg(&a, "-I");
        put_arg(&a, g_extra_paths[i]);
    }
    // From here on the global options are repeated when they are set, so that the child compiles
    // the way this command line asked. A global option missing here would have no effect on the
    // tests.
    if (g_target_name) {
        put_arg(&a, "--target");
        put_arg(&a, g_target_name);
    }
    if (!is(g_runtime, "static")) {
        put_arg(&a, "--runtime");
        put_arg(&a, g_runtime);
    }
    if (g_opt_O0) put_arg(&a, "-O0");
    if (g_orvo_syscall_arg) put_arg(&a, g_orvo_syscall_arg);
    if (g_diag_ctx.mode == 1) put_arg(&a, "--human");
    if (g_diag_ctx.mode == 2) {
        put_arg(&a, "--diag");
        put_arg(&a, "json");
    }
    if (g_max_errors_arg) {
        put_arg(&a, "--max-errors");
        put_arg(&a, g_max_errors_arg);
    }
    if (g_skip_link_check) put_arg(&a, "--skip-link-check");
    if (g_test_checked) put_arg(&a, "--checked");
    if (g_no_dce) put_arg(&a, "--no-dce");
    if (g_dce_kill) {
        put_arg(&a, "--dce-test-kill");
        put_arg(&a, g_dce_kill);
    }
    if (g_vesk_fuel_arg) {
        put_arg(&a, "--vesk-fuel");
        put_arg(&a, g_vesk_fuel_arg);
    }
    for (u32 i = 0; i < vesk_settings_count(); i++) {
        put_arg(&a, "--set");
        put_arg(&a, vesk_settings_arg(i));
    }
    return a.argv;
}

void test_child_begin(TestChild *child, const char *path, const char *backend, const TestOptions &o,
                      const char *out_path) {
    *child = {};
    // Each early return leaves the child zeroed with no process started; run_parent still goes on
    // to wait for it.
    const char *exe = self_exe_path();
    if (!exe) return;
    // A file the walk found whose name begins with '-' must not read as an option.
    char *dashed = nullptr;
    if (path[0] == '-') {
        u64 n = std::strlen(path);
        // Room for "./", the path and its terminator: "-a.vesk" is handed over as "./-a.vesk".
        dashed = static_cast<char *>(std::malloc(n + 3));
        if (!dashed) return;
        std::memcpy(dashed, "./", 2);
        std::memcpy(dashed + 2, path, n + 1);
    }
    const char **args = child_argv(exe, dashed ? dashed : path, backend, o);
    if (!args) {
        std::free(dashed);
        return;
    }
    std::snprintf(child->label, sizeof child->label, "test file (%s)", backend);
    // Taken just before the start, so the time reported by wait_child includes starting the
    // process.
    child->start_ms = mod_tm_now();
    test_process_start(&child->process, exe, args, out_path);
    std::free(args);
    std::free(dashed);
}

// The flag is set before the attempt, so run_parent does not try a second time when the start
// fails.
void begin_native(TestFileSlot *slot, const TestOptions &o) {
    slot->native_begun = 1;
    test_child_begin(&slot->native_child, slot->path, "native", o, slot->native_out);
}

// With both backends and one file at a time the native child waits until the VM child ended.
void start_file(TestFileSlot *slot, const TestOptions &o) {
    if (!test_make_temp_dir(slot->dir, sizeof slot->dir)) {
        cli_error("cannot create a temporary directory\n");
        return;
    }
    slot->made = 1;
    std::snprintf(slot->vm_out, sizeof slot->vm_out, "%s/vm.txt", slot->dir);
    std::snprintf(slot->native_out, sizeof slot->native_out, "%s/native.txt", slot->dir);
    if (!o.native_only) test_child_begin(&slot->vm_child, slot->path, "vm", o, slot->vm_out);
    // With -j 4 and both backends, up to eight children can run at once: two for each of four
    // files.
    if (!o.vm_only && (o.jobs > 1 || o.native_only)) begin_native(slot, o);
}

// Takes the counts from the last results line, so a test that prints a similar line earlier does
// not mislead it. The line must follow a line break and hold all four numbers; otherwise the
// counts are all 0.
Counts read_counts(const char *text, u64 len) {
    Counts c{};
    const char *last = nullptr;
    for (const char *p = text; (p = static_cast<const char *>(std::memchr(p, '\n', u64(text + len - p))));
         p++) {
        if (u64(text + len - p) >= 10 && std::memcmp(p, "\nresults: ", 10) == 0) last = p;
    }
    Counts read{};
    if (last && std::sscanf(last + 10, "%u passed, %u failed, %u skipped, %u total", &read.passed, &read.failed,
                            &read.skipped, &read.total) == 4)
        c = read;
    return c;
}

// The counts of a child that died before its results line: its finished records as they
// ended, and the test it died in (or, dying outside a test, the child itself) as one failure.
// unfinished tells whether the report stops within a test's record.
Counts counts_of_records(const char *text, u64 len, bool *unfinished) {
    Counts c{};
    *unfinished = false;
    auto marker_at = [&](u64 i) {
        return len - i >= kTestRecordMarkerLen && text[i] == '\x1e' &&
               std::memcmp(text + i, kTestRecordMarker, kTestRecordMarkerLen) == 0;
    };
    u64 i = 0;
    while (i < len && !marker_at(i)) i++;
    while (i < len) {
        u64 start = i + kTestRecordMarkerLen, end = start;
        while (end < len && !marker_at(end)) end++;
        // Trailing line breaks and blanks are cut so that the status word is the end of the
        // record.
        u64 cut = end;
        while (cut > start && (text[cut - 1] == '\n' || text[cut - 1] == '\r' || text[cut - 1] == ' ')) cut--;
        const char *r = text + start;
        u64 n = cut - start;
        // The last word decides. A record with none of the three words counts as nothing here, and
        // as unfinished when it is the last one.
        if (ends_with(r, n, "ok")) c.passed++;
        else if (ends_with(r, n, "skipped")) c.skipped++;
        else if (ends_with(r, n, "FAILED")) c.failed++;
        else if (end == len) *unfinished = true;
        i = end;
    }
    // The one failure that stands for the death itself. Records ending ok, ok and skipped, then
    // one cut off, give 2 passed, 1 skipped, 1 failed, 4 in total.
    c.failed++;
    c.total = c.passed + c.failed + c.skipped;
    return c;
}

// Says on the report what ended a child that did not end by itself, and counts its tests.
Counts report_death(const char *text, u64 len, const char *died) {
    bool unfinished;
    Counts c = counts_of_records(text, len, &unfinished);
    bool mid_line = len && text[len - 1] != '\n';
    // When the child died in the middle of a test's line, "FAILED" completes that line; otherwise
    // the message gets a line of its own.
    if (unfinished && mid_line) std::printf("FAILED: the test child was killed by %s\n", died);
    else std::printf("%s  the test child was killed by %s\n", mid_line ? "\n" : "", died);
    // Takes the place of the results line the child did not get to print, in the same form.
    std::printf("\nresults: %u passed, %u failed, %u skipped, %u total\n", c.passed, c.failed, c.skipped,
                c.total);
    std::fflush(stdout);
    return c;
}

// Both outputs line by line, passing over the timing lines in each.
bool outputs_agree(const char *a, u64 a_len, const char *b, u64 b_len) {
    // Two separate positions, because the timing lines passed over can differ in number and
    // length.
    u64 i = 0, j = 0;
    for (;;) {
        i = test_skip_timing(a, a_len, i);
        j = test_skip_timing(b, b_len, j);
        // Once either output is used up, they agree only if the other one is as well.
        if (i == a_len || j == b_len) return i == a_len && j == b_len;
        const char *ea = static_cast<const char *>(std::memchr(a + i, '\n', a_len - i));
        const char *eb = static_cast<const char *>(std::memchr(b + j, '\n', b_len - j));
        // The length includes the line break, so a last line "ok" differs from "ok\n", 2 against
        // 3. Comparing lengths first also keeps memcmp within both texts.
        u64 na = ea ? u64(ea - a) + 1 - i : a_len - i;
        u64 nb = eb ? u64(eb - b) + 1 - j : b_len - j;
        if (na != nb || std::memcmp(a + i, b + j, na) != 0) return false;
        i += na;
        j += nb;
    }
}

// What one child left: its status, what ended it, its output (heap, or null).
struct ChildResult {
    int status;
    // Empty when the child ended by itself; otherwise the text that report_death prints after
    // "killed by".
    char died[64];
    char *out;
    u64 len;
};

ChildResult wait_child(TestChild *child, const char *out_path) {
    ChildResult r{};
    // The wait must come before the read, since the output file is complete only when the child
    // has ended.
    r.status = test_process_wait(&child->process, r.died, sizeof r.died);
    tm_mark(child->label, &child->start_ms);
    r.out = read_file(out_path, &r.len);
    if (!r.out) r.len = 0;
    return r;
}

// Relays one child's report and reads its counts.
Counts relay_child(const ChildResult &r, bool all) {
    const char *out = r.out ? r.out : "";
    test_relay_report(out, r.len, all);
    // A killed child's counts are rebuilt from its records; one that ended by itself is taken at
    // its word.
    return r.died[0] ? report_death(out, r.len, r.died) : read_counts(out, r.len);
}

int run_parent(const TestOptions &o) {
    // Decides whether file names and the grand total are printed. A single file named on the
    // command line gets neither; no paths, a directory or several files turn both on.
    bool headers = o.path_count == 0;
    const char *here[] = {"."};
    const char *const *paths = o.path_count ? o.paths : here;
    u32 path_count = o.path_count ? o.path_count : 1;
    FileList files{};
    for (u32 p = 0; p < path_count; p++) {
        if (!vesk_is_dir(paths[p])) {
            // A path that is not a directory is taken as given, without looking for a test region.
            if (!list_add(&files, paths[p])) files.oom = true;
            continue;
        }
        headers = true;
        // Only the files from this directory are sorted, so the order of the command line is kept:
        // for "b.vesk lib", b.vesk runs first and then lib's files in order.
        u32 first = files.count;
        Discover d{paths[p], &files, 0};
        vesk_list_dir(paths[p], test_discover_entry, &d);
        if (files.oom) break;
        if (files.count - first > 1)
            std::qsort(files.items + first, files.count - first, sizeof(char *), test_path_cmp);
        if (files.count == first)
            std::fprintf(stderr, "no test files (.vesk with a #test region) under '%s'\n", paths[p]);
    }
    if (files.oom) {
        cli_error("out of memory\n");
        list_free(&files);
        return 1;
    }
    // Only directories without test files lead here, and a message was printed for each of them. A
    // run that tests nothing is a failure.
    if (files.count == 0) {
        list_free(&files);
        return 1;
    }
    if (files.count > 1) headers = true;
    u32 n = files.count;
    auto *slots = static_cast<TestFileSlot *>(std::calloc(n, sizeof(TestFileSlot)));
    if (!slots) {
        cli_error("out of memory\n");
        list_free(&files);
        return 1;
    }
    for (u32 i = 0; i < n; i++) slots[i].path = files.items[i];
    u32 jobs = o.jobs ? o.jobs : 1;
    u32 started = 0, failed_files = 0;
    Counts total{};
    // A sliding window: before waiting for file i, files up to i + jobs - 1 are started. With 3
    // jobs the first round starts files 0, 1 and 2, and file 3 starts once file 0 is finished,
    // even if file 1 ended earlier.
    for (u32 i = 0; i < n; i++) {
        while (started < n && started < i + jobs) start_file(&slots[started++], o);
        TestFileSlot &s = slots[i];
        if (headers) {
            std::printf("%s%s\n", i == 0 ? "" : "\n", s.path);
            std::fflush(stdout);
        }
        // Without a temporary directory there is no child to wait for, and the file adds to the
        // failed files but not to the test counts.
        if (!s.made) {
            failed_files++;
            continue;
        }
        int status;
        Counts c;
        if (o.vm_only || o.native_only) {
            ChildResult r = o.vm_only ? wait_child(&s.vm_child, s.vm_out) : wait_child(&s.native_child, s.native_out);
            c = relay_child(r, o.verbose);
            status = r.status;
            std::free(r.out);
        } else {
            ChildResult vm = wait_child(&s.vm_child, s.vm_out);
            // With one job this is where the native child starts, after the VM child has ended.
            // With more jobs start_file already began it.
            if (!s.native_begun) begin_native(&s, o);
            ChildResult native = wait_child(&s.native_child, s.native_out);
            status = vm.status;
            // The halves agree when the exit codes are equal, the VM child was not killed and the
            // outputs match apart from timing lines. One report then stands for both.
            if (vm.status == native.status && !vm.died[0] &&
                outputs_agree(vm.out ? vm.out : "", vm.len, native.out ? native.out : "", native.len)) {
                c = relay_child(vm, o.verbose);
            } else {
                // On a difference both reports are shown in full, whatever --verbose says. The
                // counts are the VM's alone, so no test is counted twice, and status 1 fails the
                // file even if both children exited with 0.
                c = relay_child(vm, true);
                std::printf("\nVM and native differ (VM exit %d, native exit %d). Native run:\n", vm.status,
                            native.status);
                std::fflush(stdout);
                test_relay_report(native.out ? native.out : "", native.len, true);
                status = 1;
            }
            std::free(vm.out);
            std::free(native.out);
        }
        // The directory can be removed only when it is empty, so the files go first.
        vesk_remove(s.vm_out);
        vesk_remove(s.native_out);
        vesk_rmdir(s.dir);
        // Counted by exit status and not by test counts, so a child that fails without reporting a
        // failed test still fails the run.
        if (status != 0) failed_files++;
        total.passed += c.passed;
        total.failed += c.failed;
        total.skipped += c.skipped;
        total.total += c.total;
    }
    if (headers)
        std::printf("\ntotal: %u file%s (%u failed): %u passed, %u failed, %u skipped, %u total\n", n,
                    n == 1 ? "" : "s", failed_files, total.passed, total.failed, total.skipped, total.total);
    std::fflush(stdout);
    std::free(slots);
    list_free(&files);
    return failed_files ? 1 : 0;
}

}  // namespace

int cmd_test(int argc, char **argv) {
    TestOptions o{};
    // A negative code means no result yet. Each later step runs only while that holds, so the
    // first one to set a code decides the exit status.
    int code = parse_options(argc, argv, &o);
    if (code < 0 && o.backend) {
        // A child is always started with exactly one file.
        if (o.path_count == 1) {
            vesk_ignore_broken_pipe();
            code = is(o.backend, "native") ? test_native_child(o.paths[0], o.filter, o.substitutes, o.substitute_count)
                                           : test_vm_child(o.paths[0], o.filter, o.substitutes, o.substitute_count);
        } else {
            code = usage_error();
        }
    }
    // A native half this host cannot run is refused before anything runs, not reported as a
    // difference between the two halves.
    std::string why;
    // Skipped under --vm-only, where no native program is run.
    if (code < 0 && !o.vm_only && !native_test_runner(g_target, nullptr, &why)) {
        cli_error("%s", why.c_str());
        code = 2;
    }
    if (code < 0) code = run_parent(o);
    // The steps above set code instead of returning so that every outcome, option errors included,
    // passes here.
    std::free(o.substitutes);
    return code;
}
