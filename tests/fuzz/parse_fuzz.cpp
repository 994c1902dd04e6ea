// Feeds arbitrary bytes to the region splitter and the parser, as an editor or an embedding
// host may: whole files through the splitter, and the raw bytes as a code region, in both the
// ordinary and the shader grammar, and as a stand-alone #view text. Every module that parses
// is written out in both dumps, the readable one and "ast-full 1", and type-checked. A file of
// code (and test) regions alone is also read by the whole-file reader, which parses the code
// region from the split's own tokens: its module and diagnostics must be those of the separate
// scan. Every outcome is fine except a crash, a hang, a leak, a diagnostic that points into
// generated source, the two readings differing, a check whose result disagrees with its
// errors (a failed check delivers one, or stands on a parse error that was delivered; a clean
// check delivers none), a symbol fact without a name or text, or a stored shader description
// tree that is not one JSON value. A module that checks clean is then lowered twice: every
// single-return function, as the lowering harness does, and the whole module by the module
// driver in a silent run. The lowering may refuse a construct, but must not crash or hang, and
// the TAC it makes must pass the strict verifier. A module the driver lowers without a word
// (calls, strings, structs and optionals that own memory included) runs in the virtual machine
// on a small fuel and a capped host allocator: a run that ends without an error leaves no
// allocation live, and every block goes back to the host. A module's compile-time work runs
// first, with its fuel and its call depth set low; no diagnostic may be an internal error.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check/typecheck.h"
#include "comptime/comptime.h"
#include "comptime/settings.h"
#include "front/arena.h"
#include "front/ast_dump.h"
#include "front/ast_dump_full.h"
#include "front/parser.h"
#include "front/read_file.h"
#include "front/regions.h"
#include "lower/driver.h"
#include "lower_harness.h"
#include "tac/verify.h"
#include "vm/vm.h"

namespace {

// Whether the input names the compiler's hooks itself: the compile-time ones (`__ct_...`) take
// ids only the compiler hands out, a bad one said as the compiler's own fault, and the run's
// counters (`__rt_...`) are the program's to overwrite.
bool names_hooks = false;

// Touches every byte of what a diagnostic carries, so a dangling text shows up. A diagnostic
// always points at the user's text, never into source the desugarings generated.
void read_diag(const Diag *d, void *user) {
    if (d->path && (std::strcmp(d->path, "<threads>") == 0 || std::strcmp(d->path, "<coroutines>") == 0))
        __builtin_trap();
    // The compiler's own faults are said as internal errors: no input may reach one.
    if (d->message && !names_hooks && std::strncmp(d->message, "internal error", 14) == 0) __builtin_trap();
    size_t *sum = static_cast<size_t *>(user);
    *sum += std::strlen(d->message) + d->pos.line + d->pos.col;
    if (d->hint) *sum += std::strlen(d->hint);
    if (d->path) *sum += std::strlen(d->path);
}

struct CheckCount {
    size_t *sum;
    u32 errors;
};

void check_diag(const Diag *d, void *user) {
    CheckCount *c = static_cast<CheckCount *>(user);
    read_diag(d, c->sum);
    if (d->severity == DIAG_ERROR) c->errors++;
}

// One JSON value and nothing after it: objects, arrays, strings with the escapes JSON has,
// numbers, true, false and null. Walked with a stack of open containers, however deep.
bool json_value(const char *s, u32 n) {
    std::vector<char> open;  // '{' or '['
    u32 i = 0;
    auto ws = [&] { while (i < n && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) i++; };
    auto str = [&] {
        if (i >= n || s[i] != '"') return false;
        for (i++; i < n && s[i] != '"'; i++) {
            if (static_cast<unsigned char>(s[i]) < 32) return false;
            if (s[i] != '\\') continue;
            if (++i >= n || !std::strchr("\"\\/bfnrtu", s[i])) return false;
            if (s[i] == 'u')
                for (u32 k = 0; k < 4; k++)
                    if (++i >= n || !std::strchr("0123456789abcdefABCDEF", s[i])) return false;
        }
        return i++ < n;
    };
    auto scalar = [&] {
        for (const char *word : {"true", "false", "null"})
            if (n - i >= std::strlen(word) && std::memcmp(s + i, word, std::strlen(word)) == 0) {
                i += u32(std::strlen(word));
                return true;
            }
        u32 start = i;
        if (i < n && s[i] == '-') i++;
        u32 digits = i;
        while (i < n && std::strchr("0123456789.eE+-", s[i]) && s[i]) i++;
        return i > digits && i > start;
    };
    for (;;) {
        ws();
        if (i < n && (s[i] == '{' || s[i] == '[')) {
            open.push_back(s[i++]);
            ws();
            if (i < n && s[i] == (open.back() == '{' ? '}' : ']')) {
                i++;
                open.pop_back();
            } else {
                if (open.back() == '{') {
                    if (!str()) return false;
                    ws();
                    if (i >= n || s[i++] != ':') return false;
                }
                continue;
            }
        } else if (!(i < n && s[i] == '"' ? str() : scalar())) {
            return false;
        }
        // After a value: a comma goes on in the innermost container, a bracket closes it.
        for (;;) {
            ws();
            if (open.empty()) return i == n;
            if (i < n && s[i] == ',') {
                i++;
                if (open.back() == '{') {
                    ws();
                    if (!str()) return false;
                    ws();
                    if (i >= n || s[i++] != ':') return false;
                }
                break;
            }
            if (i < n && s[i] == (open.back() == '{' ? '}' : ']')) {
                i++;
                open.pop_back();
                continue;
            }
            return false;
        }
    }
}

void drop_output(void *, const char *, u32) {}

struct HostCap {
    u64 bytes = 0;
};

constexpr u64 kHostCapBytes = 64ull << 20;

void *cap_alloc(void *user, u64 size) {
    auto *c = static_cast<HostCap *>(user);
    if (size > kHostCapBytes - c->bytes) return nullptr;
    void *p = std::malloc(size ? size : 1);
    if (p) c->bytes += size;
    return p;
}

void cap_free(void *user, void *block, u64 size) {
    static_cast<HostCap *>(user)->bytes -= size;
    std::free(block);
}

// The ownership oracle over a lowered module: a run that ends cleanly, its globals dropped by
// "__vesk_fini" afterwards, has freed all it made.
void run_lowered(TacModule *m, bool owns_all) {
    i32 fini = -1;
    for (u32 i = 0; i < m->fns_count; i++)
        if (m->fns[i].name_len == 11 && std::memcmp(m->fns[i].name, "__vesk_fini", 11) == 0) fini = i32(i);
    HostCap cap;
    VmOptions o{};
    o.alloc_fn = cap_alloc;
    o.free_fn = cap_free;
    o.alloc_user = &cap;
    o.fuel = 10000;
    Vm *vm = vesk_vm_create(m, &o);
    if (!vm) return;
    vesk_vm_main(vm);
    if (!vm->error && fini >= 0) vesk_vm_call(vm, u32(fini), nullptr, 0);
    if (owns_all && !names_hooks && !vm->error && ((vm->live_allocs && *vm->live_allocs) || vesk_vm_live_blocks(vm))) __builtin_trap();
    vesk_vm_destroy(vm);
    if (cap.bytes) __builtin_trap();
}

// Touches every byte of a fact's name and text, as an editor would.
void count_fact(const SymFact *f, void *user) {
    if (!f->text || !f->name || !f->name_len) __builtin_trap();
    size_t *sum = static_cast<size_t *>(user);
    *sum += std::strlen(f->text) + static_cast<unsigned char>(f->name[f->name_len - 1]);
}

// The module's syntax errors: a check may fail on the nodes they left without a word of its own.
// A module without them runs its compile-time work first, on a small budget; a failure there
// has said why. The check runs with the editor's observer armed, so that every fact is built.
void check_module(Arena *arena, AstModule *m, size_t *sum, u32 parse_errors) {
    CheckCount c{sum, 0};
    if (!parse_errors) {
        // Low limits, so that runaway compile-time code meets them soon: a loop its fuel, a
        // recursion its depth.
        vesk_comptime_set_fuel(20000);
        vesk_comptime_set_depth(64);
        vesk_comptime_set_output(drop_output, nullptr);
        if (vesk_comptime_exec(arena, m, check_diag, &c) != 0) {
            if (!c.errors) __builtin_trap();
            return;
        }
    }
    vesk_typecheck_observe(m, count_fact, sum);
    int result = vesk_typecheck(arena, m, check_diag, &c);
    vesk_typecheck_observe(nullptr, nullptr, nullptr);
    if (result == 1 && c.errors) __builtin_trap();
    if (result == 0 && !c.errors && !parse_errors) __builtin_trap();
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->shader_tree && !json_value(f->shader_tree, f->shader_tree_len)) __builtin_trap();
    if (result == 1 && !parse_errors) {
        Arena *tac_arena = vesk_arena_create(0);
        if (!tac_arena) return;
        HarnessResult h = lower_return_functions(tac_arena, m, read_diag, sum, false);
        if (h.tac && !vesk_arena_out_of_memory(tac_arena) && tac_verify(h.tac, TAC_VERIFY_STRICT, read_diag, sum)) __builtin_trap();
        TacModule *whole = vesk_lower(tac_arena, m, nullptr, nullptr);
        if (whole && !vesk_arena_out_of_memory(tac_arena) && tac_verify(whole, TAC_VERIFY_STRICT, read_diag, sum)) __builtin_trap();
        vesk_arena_destroy(tac_arena);
        Arena *run_arena = vesk_arena_create(0);
        if (!run_arena) return;
        // A component instance that plain code keeps anywhere but in a local that owns it is
        // never given back: such a module only runs for its crashes.
        CheckCount lowering{sum, 0};
        vesk_set_lower_global_drops(1);
        TacModule *program = vesk_lower(run_arena, m, check_diag, &lowering);
        vesk_set_lower_global_drops(0);
        if (program && !lowering.errors && !vesk_arena_out_of_memory(run_arena) && !tac_verify(program, TAC_VERIFY_STRICT, read_diag, sum))
            run_lowered(program, !m->components);
        vesk_arena_destroy(run_arena);
    }
}

// Completion with the text's last word as the marker, as an editor's marker stands in place of
// an identifier: a check that found a site never answers success, and the code is one of 0 to 8.
void complete_module(Arena *arena, const char *text, u64 len, u32 first_line, bool shader, size_t *sum) {
    u64 end = len;
    while (end && !(std::isalnum(static_cast<unsigned char>(text[end - 1])) || text[end - 1] == '_')) end--;
    u64 start = end;
    while (start && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) start--;
    if (start == end) return;
    Scanner *s = vesk_scanner_create(arena, text, len, "fuzz.vesk");
    if (!s) return;
    if (first_line > 1) vesk_scanner_set_line(s, first_line);
    CheckCount parse{sum, 0};
    AstModule *m = parse_module(arena, s, check_diag, &parse, shader, PROFILE_T2, false);
    if (!m) return;
    CheckCount c{sum, 0};
    vesk_typecheck_complete(m, text + start, u32(end - start), count_fact, sum);
    int result = vesk_typecheck(arena, m, check_diag, &c);
    u32 code = vesk_typecheck_complete_end();
    if (code > 8 || (code && result == 1)) __builtin_trap();
}

// Where the dumps go: they are run for what they touch, not for what they print.
FILE *sink() {
    static FILE *null_out = std::fopen("/dev/null", "w");
    return null_out;
}

// What a reading gave: the lossless dump of its module (empty for none) and its diagnostics.
struct Reading {
    std::string dump;
    std::string diags;
};

void record_diag(const Diag *d, void *user) {
    Reading *r = static_cast<Reading *>(user);
    r->diags += std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message + "\n";
}

void record_module(Reading *r, const AstModule *m) {
    char *bytes = nullptr;
    size_t len = 0;
    FILE *out = m ? open_memstream(&bytes, &len) : nullptr;
    if (!out) return;
    vesk_ast_dump_full(m, out);
    std::fclose(out);
    r->dump.assign(bytes, len);
    std::free(bytes);
}

AstModule *parse_text(Arena *arena, const char *text, u64 len, u32 first_line, bool shader, size_t *sum) {
    Scanner *s = vesk_scanner_create(arena, text, len, "fuzz.vesk");
    if (!s) return nullptr;
    if (first_line > 1) vesk_scanner_set_line(s, first_line);
    CheckCount parse{sum, 0};
    AstModule *m = parse_module(arena, s, check_diag, &parse, shader, PROFILE_T2, false);
    if (m && sink()) {
        vesk_ast_dump(m, sink());
        vesk_ast_dump_full(m, sink());
    }
    if (m) check_module(arena, m, sum, parse.errors);
    complete_module(arena, text, len, first_line, shader, sum);
    return m;
}

// The code region scanned on its own, as its text alone gives it.
Reading read_apart(Arena *arena, const char *text, u64 len, u32 first_line) {
    Reading r;
    Scanner *s = vesk_scanner_create(arena, text, len, "fuzz.vesk");
    if (!s) return r;
    if (first_line > 1) vesk_scanner_set_line(s, first_line);
    record_module(&r, vesk_parse(arena, s, record_diag, &r));
    return r;
}

void parse_view_text(Arena *arena, const char *text, u64 len, size_t *sum) {
    Scanner *s = vesk_scanner_create(arena, text, len, "fuzz.vesk");
    if (!s) return;
    for (const AstComponent *c = vesk_parse_view(arena, s, read_diag, sum); c; c = c->next) *sum += c->name_len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    size_t sum = 0;
    names_hooks = memmem(data, size, "__ct_", 5) || memmem(data, size, "__rt_", 5);
    Arena *arena = vesk_arena_create(0);
    if (!arena) return 0;

    SourceText source{"fuzz.vesk", text, size};
    RegionList regions{};
    if (vesk_split_regions(&source, &regions, read_diag, &sum) == 0) {
        bool code_only = true;
        Reading apart{"", ""};
        for (u32 i = 0; i < regions.count; i++) {
            const Region &r = regions.regions[i];
            code_only &= r.kind == REGION_CODE || r.kind == REGION_TEST;
            if (r.kind == REGION_CODE && !regions.preamble_len) {
                parse_text(arena, r.text, r.len, r.first_line, false, &sum);
                apart = read_apart(arena, r.text, r.len, r.first_line);
            } else if (r.kind == REGION_CODE) {
                // The preamble, a line feed for the marker line, then the region, from line 1.
                u64 n = regions.preamble_len + 1 + r.len;
                char *joined = static_cast<char *>(vesk_arena_alloc(arena, n, 1));
                if (!joined) continue;
                std::memcpy(joined, regions.preamble, regions.preamble_len);
                joined[regions.preamble_len] = '\n';
                std::memcpy(joined + regions.preamble_len + 1, r.text, r.len);
                parse_text(arena, joined, n, 1, false, &sum);
                apart = read_apart(arena, joined, n, 1);
            } else if (r.kind == REGION_SHADER) {
                parse_text(arena, r.text, r.len, r.first_line, true, &sum);
            }
        }
        bool has_code = false;
        for (u32 i = 0; i < regions.count; i++) has_code |= regions.regions[i].kind == REGION_CODE;
        if (!has_code) apart = read_apart(arena, "", 0, 1);
        if (code_only) {
            Reading together;
            record_module(&together, vesk_read_module(arena, &source, nullptr, record_diag, &together));
            if (together.dump != apart.dump || together.diags != apart.diags) __builtin_trap();
        }
    }
    parse_text(arena, text, size, 1, false, &sum);
    parse_text(arena, text, size, 1, true, &sum);
    parse_view_text(arena, text, size, &sum);
    vesk_arena_destroy(arena);
    return sum == size_t(-1);  // keeps the reads from being optimised away; never true
}
