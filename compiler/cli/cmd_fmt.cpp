// The fmt command: formats standard input, files, or every ".vesk" file under directories.
// Changed files are rewritten in place; "--check" only lists them and "--stdout" prints the
// formatted text instead. "-" among the files is standard input, as with no file (a file of
// that name is "./-"). The exit code is the worst of all files.
#include "cmd_fmt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "format/format.h"
#include "front/platform.h"
#include "host.h"
#include "load.h"

namespace {

// Exit codes, combined by keeping the largest.
enum : i32 {
    FMT_EXIT_OK = 0,
    FMT_EXIT_CHANGED = 1,      // a file would change under --check, or cannot be formatted
    FMT_EXIT_IO = 3,           // a file cannot be read or written
    FMT_EXIT_SELF_CHECK = 4,   // the formatter's self-check failed
};

// Walks deeper than this below a directory named on the command line are not entered.
constexpr u32 kMaxWalkDepth = 32;

const char kUsage[] =
    "usage: vesk fmt [--check | --stdout] [<file.vesk> | <dir>]...\n"
    "  (no file: standard input to standard output)\n";

// Shared by every file of one command.
struct FmtRun {
    u8 check;   // list the files that would change, write nothing
    u8 to_stdout;  // print the formatted text, write nothing
    i32 worst;  // exit code
};

// One directory of a walk.
struct FmtWalk {
    FmtRun *run;
    const char *dir;
    u32 depth;  // 0 for a directory named on the command line
};

void raise(FmtRun *run, i32 code) {
    if (code > run->worst) run->worst = code;
}

// Flushes standard output, writes the bytes and flushes again; false when they did not all go.
bool fmt_write_raw(const char *bytes, u64 len) {
    bool ok = std::fflush(stdout) == 0;
    ok = std::fwrite(bytes, 1, len, stdout) == len && ok;
    return std::fflush(stdout) == 0 && ok;
}

void stdout_failed(FmtRun *run) {
    cli_stdout_failed(errno);
    raise(run, FMT_EXIT_IO);
}

// The formatter's refusal, with its position when it has one.
i32 report_refusal(const char *path, FmtStatus status, const FmtResult &r) {
    g_cli_errors++;
    if (g_diag_ctx.mode == 2) {
        Diag d = {};
        d.severity = DIAG_ERROR;
        d.pos = {0, r.line, r.line ? r.col : 0};
        d.path = path;
        d.message = r.message;
        vesk_diag_render(&d, &g_diag_ctx);
    } else if (r.line) {
        std::fprintf(stderr, "%s:%u:%u: error: %s (not formatted)\n", path, r.line, r.col, r.message);
    } else {
        std::fprintf(stderr, "%s: error: %s\n", path, r.message);
    }
    return status == FMT_SELF_CHECK ? FMT_EXIT_SELF_CHECK : FMT_EXIT_CHANGED;
}

void fmt_file(FmtRun *run, const char *path) {
    u64 len = 0;
    VeskFileRead why;
    char *text = read_file(path, &len, &why);
    if (!text) {
        char problem[1200];
        if (vesk_read_problem(why, path, problem, sizeof problem))
            cli_file_error(path, "%s\n", problem);
        else
            cli_file_error(path, "cannot read the file\n");
        raise(run, FMT_EXIT_IO);
        return;
    }
    FmtResult r;
    FmtStatus status = vesk_format(path, text, len, &r);
    if (status != FMT_OK) {
        raise(run, report_refusal(path, status, r));
    } else if (run->to_stdout) {
        if (!fmt_write_raw(r.text, r.len)) stdout_failed(run);
    } else if (r.changed && run->check) {
        std::printf("%s\n", path);
        raise(run, FMT_EXIT_CHANGED);
    } else if (r.changed && !vesk_replace_file(path, r.text, r.len)) {
        // The file is left as it was: the text goes to a new file that only then replaces it.
        cli_file_error(path, "cannot write the file\n");
        raise(run, FMT_EXIT_IO);
    }
    vesk_fmt_result_free(&r);
    std::free(text);
}

void walk(FmtRun *run, const char *dir, u32 depth);

// One entry of a directory: a ".vesk" file is formatted, a directory walked unless it is
// hidden, a build's output, installed packages, a link or too deep.
void fmt_dir_entry(const char *name, bool is_dir, bool is_reparse, void *user) {
    const FmtWalk *w = static_cast<const FmtWalk *>(user);
    std::string path;
    if (std::strcmp(w->dir, ".") != 0) {
        path = w->dir;
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    }
    path += name;
    size_t n = std::strlen(name);
    if (!is_dir) {
        if (n >= 6 && std::strcmp(name + n - 5, ".vesk") == 0) fmt_file(w->run, path.c_str());
        return;
    }
    if (name[0] == '.' || std::strcmp(name, "out") == 0 || std::strcmp(name, "build") == 0 ||
        std::strcmp(name, "node_modules") == 0 || is_reparse || w->depth >= kMaxWalkDepth)
        return;
    walk(w->run, path.c_str(), w->depth + 1);
}

struct DirEntry {
    std::string name;
    bool is_dir, is_reparse;
};

// The entries in byte order, so that what is printed does not depend on the file system.
void walk(FmtRun *run, const char *dir, u32 depth) {
    std::vector<DirEntry> entries;
    auto collect = [](const char *name, bool is_dir, bool is_reparse, void *user) {
        static_cast<std::vector<DirEntry> *>(user)->push_back({name, is_dir, is_reparse});
    };
    if (!vesk_list_dir(dir, collect, &entries)) {
        cli_file_error(dir, "cannot read the directory\n");
        raise(run, FMT_EXIT_IO);
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    FmtWalk w = {run, dir, depth};
    for (const DirEntry &e : entries) fmt_dir_entry(e.name.c_str(), e.is_dir, e.is_reparse, &w);
}

// Standard input, read whole into a buffer that starts at 64 KiB and doubles.
void fmt_stdin(FmtRun *run) {
    host_binary_stdin();
    u64 cap = 64 * 1024, len = 0;
    char *text = static_cast<char *>(std::malloc(cap));
    while (text) {
        if (len == cap) {
            char *grown = cap <= ~u64(0) / 2 ? static_cast<char *>(std::realloc(text, cap * 2)) : nullptr;
            if (!grown) std::free(text);
            text = grown;
            cap *= 2;
            if (!text) break;
        }
        size_t got = std::fread(text + len, 1, size_t(cap - len), stdin);
        len += got;
        if (got == 0) break;
    }
    if (!text) return raise(run, FMT_EXIT_IO);
    if (std::ferror(stdin)) {
        std::free(text);
        cli_file_error("<stdin>", "cannot read the file\n");
        return raise(run, FMT_EXIT_IO);
    }
    FmtResult r;
    FmtStatus status = vesk_format(nullptr, text, len, &r);
    std::free(text);
    if (status != FMT_OK) return raise(run, report_refusal("<stdin>", status, r));
    if (!run->check) {
        if (!fmt_write_raw(r.text, r.len)) stdout_failed(run);
    } else if (r.changed) {
        std::printf("<stdin>\n");
        raise(run, FMT_EXIT_CHANGED);
    }
    vesk_fmt_result_free(&r);
}

}  // namespace

int cmd_fmt(int argc, char **argv) {
    FmtRun run = {};
    bool paths = false;
    u32 dashes = 0;
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "--check") == 0) {
            run.check = 1;
        } else if (std::strcmp(a, "--stdout") == 0) {
            run.to_stdout = 1;
        } else if (a[0] == '-' && a[1] != 0) {
            unknown_option(a);
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            paths = true;
            dashes += std::strcmp(a, "-") == 0;
        }
    }
    if (run.check && run.to_stdout) {
        cli_error("vesk fmt takes --check or --stdout, not both\n");
        return 2;
    }
    if (dashes > 1) {
        cli_error("vesk fmt reads standard input once: give '-' once (a file named '-' is './-')\n");
        return 2;
    }
    if (!paths) {
        fmt_stdin(&run);
        return run.worst;
    }
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "--check") == 0 || std::strcmp(a, "--stdout") == 0) continue;
        if (std::strcmp(a, "-") == 0)
            fmt_stdin(&run);
        else if (vesk_is_dir(a))
            walk(&run, a, 0);
        else
            fmt_file(&run, a);
    }
    return run.worst;
}
