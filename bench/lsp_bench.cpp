// The language server's message reader on a didOpen of a large document: framing, the body's
// bytes and the JSON string's escapes decoded, against a memchr pass over the same bytes measured
// in the same run, so that the ratio holds across machines; and the time at a tenth of the size,
// which a reader linear in its input takes a tenth of.
//
// Then a document's check, with vesk-lsp and vesk spawned in the same run: the time from the
// didChange of a 10k-line file (and of a 100k-line one) that imports a module to its
// publishDiagnostics, against `vesk check` of that file (goal: at most 1.2x); what each open
// 10k-line document adds to the server's resident memory, as a multiple of its text (goal: at
// most 4x); and a warm check session's run of the root against a fresh compile of it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compile/check_session.h"
#include "compile/entry.h"
#include "front/read_file.h"
#include "front/targets.h"
#include "lsp/transport.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace {

// Source-like text: code lines with strings, tabs, quotes, backslashes and a little non-ASCII.
std::string document(u64 bytes) {
    static const char *const kLines[] = {
        "fn count_items(items: []Item, limit: i64) -> i64 {\n",
        "\tlet label = \"total: {total} of {items.len()}\\n\";\n",
        "    if (value >= limit && next != null) { return sum + delta * scale; }\n",
        "    // caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 a comment with \"quotes\" and C:\\path\\to\\file\n",
        "}\n\n",
    };
    std::string out;
    out.reserve(bytes + 128);
    for (u64 i = 0; out.size() < bytes; i++) out += kLines[i % 5];
    return out;
}

// The framed didOpen message of a document.
std::string did_open(const std::string &text) {
    strbuf b{};
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":"
                      "{\"uri\":\"file:///work/big.vesk\",\"languageId\":\"vesk\",\"version\":1,\"text\":\"");
    lsp_json_text(&b, text.data(), text.size(), JSON_TEXT_PLAIN);
    strbuf_append(&b, "\"}}}");
    std::string body(b.text, b.length);
    strbuf_free(&b);
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Memory {
    const std::string *bytes;
    u64 at;
};

i64 memory_read(void *user, char *buf, u64 cap) {
    Memory *m = static_cast<Memory *>(user);
    u64 n = std::min(cap, m->bytes->size() - m->at);
    std::memcpy(buf, m->bytes->data() + m->at, n);
    m->at += n;
    return i64(n);
}

int memory_wait(void *, u32) { return 1; }

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The best of a few reads of the message; its decoded text checked against the document.
double read_time(const std::string &message, const std::string &text) {
    double best = 1e9;
    for (int run = 0; run < 5; run++) {
        Memory m{&message, 0};
        LspServer s{};
        s.input = LspInputSource{memory_read, memory_wait, &m};
        s.log_tried = 1;
        auto t = std::chrono::steady_clock::now();
        JsonValue *v = lsp_read_message(&s);
        best = std::min(best, seconds_since(t));
        const JsonValue *got = json_get(json_get(json_get(v, "params"), "textDocument"), "text");
        if (!got || got->count != text.size() || std::memcmp(got->string, text.data(), text.size()) != 0) {
            std::fprintf(stderr, "lsp_bench: the text read back differs\n");
            std::exit(1);
        }
        json_delete(v);
        lsp_input_free(&s);
    }
    return best;
}

// A pass that looks at every byte: the line feeds counted with memchr.
double memchr_time(const std::string &message) {
    double best = 1e9;
    u64 lines = 0;
    for (int run = 0; run < 5; run++) {
        auto t = std::chrono::steady_clock::now();
        const char *p = message.data(), *end = p + message.size();
        u64 n = 0;
        while ((p = static_cast<const char *>(std::memchr(p, '\n', u64(end - p))))) {
            n++;
            p++;
        }
        best = std::min(best, seconds_since(t));
        lines += n;
    }
    if (!lines) std::fprintf(stderr, "lsp_bench: no lines\n");
    return best;
}

#ifndef _WIN32

// A project with a module of 500 functions and a root of `lines` lines that calls them.
struct Project {
    std::string dir, root, text;
};

Project project(const std::string &dir, u32 lines) {
    Project p{dir, dir + "/root.vesk", "import lib from \"./lib\";\n"};
    std::string lib;
    for (u32 k = 0; k < 500; k++) lib += "pub fn g" + std::to_string(k) + "(x: i32) -> i32 { return x + 1; }\n";
    for (u32 i = 0; i * 5 < lines; i++) {
        std::string n = std::to_string(i);
        p.text += "fn calc_" + n + "(a: i32, b: i32) -> i32 {\n    let c: i32 = a + b * " + std::to_string(i % 7) +
                  ";\n    if (c > 10) { return c - b; }\n    return lib.g" + std::to_string(i % 500) + "(c);\n}\n";
    }
    p.text += "fn main() -> i32 { return calc_0(1, 2); }\n";
    for (const auto &[path, text] : {std::pair{dir + "/lib.vesk", lib}, std::pair{p.root, p.text}, std::pair{dir + "/.git", std::string()}}) {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "lsp_bench: cannot write %s\n", path.c_str());
            std::exit(1);
        }
    }
    return p;
}

// Seconds `vesk check` of the file takes, best of three.
double check_time(const std::string &file) {
    double best = 1e9;
    for (int run = 0; run < 3; run++) {
        const char *argv[] = {VESK_BENCH_VESK, "check", file.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        auto t = std::chrono::steady_clock::now();
        int status = 0;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char **>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "lsp_bench: vesk check %s failed\n", file.c_str());
            std::exit(1);
        }
        best = std::min(best, seconds_since(t));
        posix_spawn_file_actions_destroy(&fa);
    }
    return best;
}

// vesk-lsp on pipes.
struct Lsp {
    pid_t pid;
    int in, out;
    std::string got;  // bytes read and not yet taken
};

Lsp lsp_start() {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) std::exit(1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addclose(&fa, to[1]);
    posix_spawn_file_actions_addclose(&fa, from[0]);
    const char *argv[] = {VESK_BENCH_LSP, nullptr};
    Lsp l{};
    if (posix_spawn(&l.pid, argv[0], &fa, nullptr, const_cast<char **>(argv), environ) != 0) {
        std::fprintf(stderr, "lsp_bench: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    close(from[1]);
    l.in = to[1];
    l.out = from[0];
    return l;
}

void lsp_send(Lsp *l, const std::string &body) {
    std::string m = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (u64 at = 0; at < m.size();) {
        ssize_t n = write(l->in, m.data() + at, m.size() - at);
        if (n <= 0) {
            std::fprintf(stderr, "lsp_bench: vesk-lsp stopped reading\n");
            std::exit(1);
        }
        at += u64(n);
    }
}

// Reads frames until one whose body holds `want`; exits after a minute without it.
std::string lsp_wait(Lsp *l, const std::string &want) {
    auto t = std::chrono::steady_clock::now();
    for (;;) {
        size_t end = l->got.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t n = std::strtoull(l->got.c_str() + 16, nullptr, 10);
            if (l->got.size() >= end + 4 + n) {
                std::string body = l->got.substr(end + 4, n);
                l->got.erase(0, end + 4 + n);
                if (body.find(want) != std::string::npos) return body;
                continue;
            }
        }
        char buf[65536];
        pollfd p{l->out, POLLIN, 0};
        ssize_t n = seconds_since(t) < 60 && poll(&p, 1, 60000) > 0 ? read(l->out, buf, sizeof buf) : 0;
        if (n <= 0) {
            std::fprintf(stderr, "lsp_bench: vesk-lsp never sent %s\n", want.c_str());
            std::exit(1);
        }
        l->got.append(buf, size_t(n));
    }
}

void lsp_stop(Lsp *l) {
    lsp_send(l, "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"shutdown\"}");
    lsp_wait(l, "\"id\":9");
    lsp_send(l, "{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}");
    close(l->in);
    close(l->out);
    int status = 0;
    waitpid(l->pid, &status, 0);
}

// Resident kilobytes of the process.
u64 rss_kb(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = std::fopen(path.c_str(), "r");
    char line[256];
    u64 kb = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtoull(line + 6, nullptr, 10);
    if (f) std::fclose(f);
    return kb;
}

std::string quoted(const std::string &text) {
    strbuf b{};
    lsp_json_text(&b, text.data(), text.size(), JSON_TEXT_PLAIN);
    std::string out(b.length + 2, '"');
    std::memcpy(&out[1], b.text, b.length);
    strbuf_free(&b);
    return out;
}

// Opens the root and times its didChanges to their publishes, best of three; a clean publish.
double change_time(Lsp *l, const Project &p, const std::string &uri, int *version) {
    std::string published = "\"uri\":\"" + uri + "\",\"version\":";
    lsp_send(l, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":\"" +
                    uri + "\",\"languageId\":\"vesk\",\"version\":" + std::to_string(++*version) + ",\"text\":" +
                    quoted(p.text) + "}}}");
    lsp_wait(l, published + std::to_string(*version) + ",");
    double best = 1e9;
    for (int run = 0; run < 3; run++) {
        std::string text = p.text + "// edit " + std::to_string(run) + "\n";
        auto t = std::chrono::steady_clock::now();
        lsp_send(l, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":{\"uri\":\"" +
                        uri + "\",\"version\":" + std::to_string(++*version) + "},\"contentChanges\":[{\"text\":" +
                        quoted(text) + "}]}}");
        std::string body = lsp_wait(l, published + std::to_string(*version) + ",");
        best = std::min(best, seconds_since(t));
        if (body.find("\"diagnostics\":[]") == std::string::npos) {
            std::fprintf(stderr, "lsp_bench: the root does not check clean: %.300s\n", body.c_str());
            std::exit(1);
        }
    }
    return best;
}

// A fresh compile of the root, as the editor's check runs it, best of three.
double fresh_time(const Project &p) {
    double best = 1e9;
    for (int run = 0; run < 3; run++) {
        RootInput in{};
        in.path = p.root.c_str();
        in.text = p.text.c_str();
        in.len = p.text.size();
        in.target = kHostTarget;
        in.keep_going = 1;
        Arena *arena = nullptr;
        AstModule *root = nullptr;
        auto t = std::chrono::steady_clock::now();
        compile_for_vm(&in, &arena, &root);
        best = std::min(best, seconds_since(t));
        vesk_arena_destroy(arena);
    }
    return best;
}

// A warm session's run of the root (its tree read too), best of three after the first.
double warm_time(const Project &p) {
    CheckSession *session = vesk_check_session_create(p.root.c_str(), nullptr, 0);
    double best = 1e9;
    for (int run = 0; session && run < 4; run++) {
        auto t = std::chrono::steady_clock::now();
        Arena *arena = vesk_check_session_arena(session);
        SourceText source{p.root.c_str(), p.text.c_str(), p.text.size()};
        AstModule *root = vesk_read_module(arena, &source, nullptr, nullptr, nullptr);
        bool ok = root && vesk_check_session_fits(session, root) && vesk_check_session_run(session, root, nullptr, nullptr);
        if (!ok) {
            std::fprintf(stderr, "lsp_bench: the warm session failed\n");
            std::exit(1);
        }
        if (run) best = std::min(best, seconds_since(t));
    }
    vesk_check_session_destroy(session);
    return best;
}

void check_section() {
    char dir_template[] = "/tmp/vesk-lsp-bench-XXXXXX";
    if (!mkdtemp(dir_template)) std::exit(1);
    std::string dir = dir_template;
    Lsp l = lsp_start();
    lsp_send(&l, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"rootUri\":\"file://" + dir + "\"}}");
    lsp_wait(&l, "\"id\":1");
    lsp_send(&l, "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
    int version = 0;
    double ten_change = 0, ten_check = 0;
    for (u32 lines : {10000u, 100000u}) {
        std::string sub = dir + "/p" + std::to_string(lines);
        mkdir(sub.c_str(), 0700);
        Project p = project(sub, lines);
        double change = change_time(&l, p, "file://" + p.root, &version), check = check_time(p.root);
        std::printf("didChange to publishDiagnostics of %u lines: %.3f s, vesk check %.3f s: %.2fx (goal <= 1.2x)\n",
                    lines, change, check, change / check);
        if (lines == 10000) {
            ten_change = change;
            ten_check = check;
            double fresh = fresh_time(p), warm = warm_time(p);
            std::printf("a fresh compile of the root %.3f s, a warm session's run %.3f s: %.2fx\n", fresh, warm, warm / fresh);
        } else {
            std::printf("10x the lines: the publish takes %.1fx, vesk check %.1fx\n", change / ten_change, check / ten_check);
        }
    }
    lsp_stop(&l);
    // Resident memory each further open copy of the 10k-line root adds to a fresh server, once
    // its check is done.
    Project p = project(dir + "/p10000", 10000);
    l = lsp_start();
    lsp_send(&l, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"rootUri\":\"file://" + dir + "\"}}");
    lsp_wait(&l, "\"id\":1");
    change_time(&l, p, "file://" + p.root, &version);
    u64 before = rss_kb(l.pid);
    const u32 kCopies = 4;
    for (u32 i = 0; i < kCopies; i++) change_time(&l, p, "file://" + dir + "/p10000/copy" + std::to_string(i) + ".vesk", &version);
    u64 after = rss_kb(l.pid);
    double per_doc = double(after > before ? after - before : 0) * 1024 / kCopies;
    std::printf("resident memory per open %.0f KB document: %.0f KB, %.1fx its text (goal <= 4x)\n", p.text.size() / 1024.0,
                per_doc / 1024, per_doc / double(p.text.size()));
    lsp_stop(&l);
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "lsp_bench: %s left behind\n", dir.c_str());
}

#endif

}  // namespace

int main() {
    const u64 kBig = u64(50) << 20;
    std::string big_text = document(kBig), small_text = document(kBig / 10);
    std::string big = did_open(big_text), small = did_open(small_text);
    double mb = double(big.size()) / (1 << 20);
    double reader = read_time(big, big_text), scan = memchr_time(big);
    double small_reader = read_time(small, small_text);
    std::printf("didOpen of %.1f MB: reader %.3f s (%.0f MB/s), memchr %.4f s (%.0f MB/s): %.1fx memchr's time\n", mb,
                reader, mb / reader, scan, mb / scan, reader / scan);
    std::printf("a tenth of the size: %.4f s; 10x the body takes %.1fx the time\n", small_reader, reader / small_reader);
#ifndef _WIN32
    check_section();
#endif
    return 0;
}
