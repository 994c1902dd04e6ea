// Test tool: checks a file, lowers every function whose body is a single `return E;` and
// prints the module as the readable listing (--list, the default) or as "tac-full 1" (--full,
// which is also read back and must print the same again) or the layouts of its types
// (--layouts, the lines of print_layouts, for parsed declarations whether the checker takes
// them or not), or runs the functions in the
// virtual machine (--run): each line of standard input names a function and its arguments,
// and the result is printed by the function's result kind; an argument "[w,w,...]" passes
// the address of those 64-bit words.
//   vesk_lower_expr [--list | --full | --run | --layouts] [--t0-bounds] [--unchecked-ok] [--conditions] <file>
// --conditions lowers a bool result as a condition (folded when known at compile time, else
// branches); --t0-bounds turns the index and slice checks on in t0 code; --unchecked-ok
// passes over the checker's interim answers for constructs it does not check yet.
// Exit status 1 when the checker or the lowering reported an error or the verifier refused the
// module; 3 when the virtual machine did not give every block back.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/host.h"
#include "check/typecheck.h"
#include "front/read_file.h"
#include "lower/lookup.h"
#include "lower_harness.h"
#include "scratch.h"
#include "tac/listing.h"
#include "tac/verify.h"
#include "tac_read.h"
#include "vm/vm.h"

namespace {

u32 g_errors = 0;
bool g_unchecked_ok = false;

// With --unchecked-ok, the checker's interim answer for a construct it does not check yet is
// passed over, so that lowering can be tried on member accesses and indexing before the
// checker takes them; the lowering computes their types from its own tables.
void print_diag(const Diag *d, void *) {
    static const char kInterim[] = "is not checked in this build yet";
    size_t n = std::strlen(d->message), k = sizeof kInterim - 1;
    if (g_unchecked_ok && n >= k && std::strcmp(d->message + n - k, kInterim) == 0) return;
    if (d->severity == DIAG_ERROR) g_errors++;
    vesk_diag_render(d, nullptr);
}

struct Counting {
    u64 live = 0;
};

void *count_alloc(void *user, u64 size) {
    if (size > (u64(1) << 36)) return nullptr;
    void *p = std::malloc(size);
    if (p) static_cast<Counting *>(user)->live++;
    return p;
}

void count_free(void *user, void *block, u64) {
    static_cast<Counting *>(user)->live--;
    std::free(block);
}

std::string dump_full(const TacModule *m) {
    ScratchFile file;
    if (!file.f) return {};
    tac_dump_module_full(m, file.f);
    return file.contents();
}

// The argument as the parameter's register holds it: narrow kinds extended by their sign.
u64 normalize(u64 v, u32 kind) {
    switch (kind) {
    case RT_I8: return u64(i64(i8(v)));
    case RT_I16: return u64(i64(i16(v)));
    case RT_I32: return u64(i64(i32(v)));
    case RT_U8: case RT_BOOL: return v & 0xff;
    case RT_U16: return v & 0xffff;
    case RT_U32: case RT_F32: return v & 0xffffffffu;
    default: return v;
    }
}

void print_result(u64 v, u32 kind) {
    switch (kind) {
    case RT_BOOL: std::printf("%u\n", unsigned(v & 1)); break;
    case RT_I8: std::printf("%d\n", int(i8(v))); break;
    case RT_I16: std::printf("%d\n", int(i16(v))); break;
    case RT_I32: std::printf("%d\n", int(i32(v))); break;
    case RT_U8: std::printf("%u\n", unsigned(u8(v))); break;
    case RT_U16: std::printf("%u\n", unsigned(u16(v))); break;
    case RT_U32: std::printf("%u\n", unsigned(u32(v))); break;
    case RT_U64: std::printf("%" PRIu64 "\n", v); break;
    case RT_F32: std::printf("0x%08x\n", unsigned(u32(v))); break;
    case RT_F64: std::printf("0x%016" PRIx64 "\n", v); break;
    case RT_STRING: {
        const u64 *s = reinterpret_cast<const u64 *>(v);
        if (!s) std::printf("(null)\n");
        else std::printf("\"%.*s\"\n", int(s[1]), reinterpret_cast<const char *>(s[0]));
        break;
    }
    case RT_SLICE: {
        const u64 *s = reinterpret_cast<const u64 *>(v);
        std::printf("[len %" PRIu64 "]\n", s ? s[1] : 0);
        break;
    }
    default: std::printf("%" PRId64 "\n", i64(v)); break;
    }
}

i32 fn_by_name(const TacModule *m, const std::string &name) {
    for (u32 i = 0; i < m->fns_count; i++)
        if (m->fns[i].name_len == name.size() && std::memcmp(m->fns[i].name, name.data(), name.size()) == 0) return i32(i);
    return -1;
}

int run(TacModule *m) {
    Counting counting;
    VmOptions options{};
    options.alloc_fn = count_alloc;
    options.free_fn = count_free;
    options.alloc_user = &counting;
    Vm *vm = vesk_vm_create(m, &options);
    if (!vm) {
        std::fprintf(stderr, "vesk_lower_expr: the virtual machine cannot be created\n");
        return 1;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        std::vector<std::string> words;
        for (char *w = std::strtok(line, " \t\r\n"); w; w = std::strtok(nullptr, " \t\r\n")) words.push_back(w);
        if (words.empty() || words[0][0] == '#') continue;
        i32 fn = fn_by_name(m, words[0]);
        if (fn < 0) {
            std::printf("no function %s\n", words[0].c_str());
            continue;
        }
        const TacFn &f = m->fns[fn];
        std::vector<u64> args;
        // "[w,w,...]" passes the address of those 64-bit words (a struct, an array, a string).
        std::vector<std::vector<u64>> blocks;
        blocks.reserve(words.size());
        for (size_t k = 1; k < words.size(); k++) {
            if (words[k][0] == '[') {
                std::vector<u64> &b = blocks.emplace_back();
                for (const char *p = words[k].c_str() + 1; *p && *p != ']';) {
                    char *end;
                    b.push_back(*p == '-' ? u64(std::strtoll(p, &end, 0)) : std::strtoull(p, &end, 0));
                    p = *end == ',' ? end + 1 : end;
                    if (end == p && *p != ']') break;
                }
                b.push_back(0);
                args.push_back(u64(reinterpret_cast<uintptr_t>(b.data())));
                continue;
            }
            u64 v = words[k][0] == '-' ? u64(std::strtoll(words[k].c_str(), nullptr, 0)) : std::strtoull(words[k].c_str(), nullptr, 0);
            args.push_back(normalize(v, tac_fn_reg_type(&f, u32(k - 1))));
        }
        u64 r = vesk_vm_call(vm, u32(fn), args.data(), u32(args.size()));
        if (vm->trapped || vm->error) {
            std::printf("%s", vm->trapped ? vm->error : "vm error\n");
            if (!vm->trapped) std::printf("%s\n", vm->error);
            vesk_vm_reset(vm);
            continue;
        }
        print_result(r, f.ret);
    }
    std::fflush(stdout);
    u32 left = vesk_vm_live_blocks(vm);
    vesk_vm_destroy(vm);
    if (left || counting.live) {
        std::fprintf(stderr, "vesk_lower_expr: %u program blocks and %" PRIu64 " VM blocks still live at the end\n", left, counting.live);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    host_binary_stdio();
    const char *mode = "--list";
    bool t0_bounds = false, conditions = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--list") || !std::strcmp(argv[i], "--full") || !std::strcmp(argv[i], "--run") ||
            !std::strcmp(argv[i], "--layouts"))
            mode = argv[i];
        else if (!std::strcmp(argv[i], "--t0-bounds")) t0_bounds = true;
        else if (!std::strcmp(argv[i], "--unchecked-ok")) g_unchecked_ok = true;
        else if (!std::strcmp(argv[i], "--conditions")) conditions = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else path = nullptr, i = argc;
    }
    if (!path) {
        std::fputs("usage: vesk_lower_expr [--list | --full | --run | --layouts] [--t0-bounds] [--unchecked-ok] [--conditions] <file>\n", stderr);
        return 2;
    }
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        return 1;
    }
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);

    Arena *arena = vesk_arena_create(0);
    SourceText source{path, text.data(), text.size()};
    AstModule *m = vesk_read_module(arena, &source, nullptr, print_diag, nullptr);
    int rc = 0;
    if (!m || g_errors) rc = 1;
    bool layouts = !std::strcmp(mode, "--layouts");
    if (!rc) {
        // The layout table also covers shapes the checker refuses (vector fields), so with
        // --layouts its answer is not asked for: the rows come from the parsed declarations.
        vesk_typecheck(arena, m, layouts ? nullptr : print_diag, nullptr);
        if (g_errors) rc = 1;
    }
    Arena *tac_arena = rc ? nullptr : vesk_arena_create(0);
    HarnessResult h{};
    if (!rc) {
        h = lower_return_functions(tac_arena, m, print_diag, nullptr, t0_bounds, conditions);
        if (!h.tac || h.errors) rc = 1;
    }
    if (!rc && tac_verify(h.tac, TAC_VERIFY_STRICT, print_diag, nullptr)) rc = 1;
    if (!rc) {
        if (layouts) {
            print_layouts(h.ctx, stdout);
        } else if (!std::strcmp(mode, "--list")) {
            tac_dump_module(h.tac, stdout);
        } else if (!std::strcmp(mode, "--full")) {
            std::string once = dump_full(h.tac);
            std::fwrite(once.data(), 1, once.size(), stdout);
            TacModule *back = nullptr;
            TacReadError err{};
            Arena *read_arena = vesk_arena_create(0);
            if (!tac_read_full(read_arena, once.data(), once.size(), &back, &err)) {
                std::fprintf(stderr, "the listing does not read back: line %u: %s\n", err.line, err.message);
                rc = 1;
            } else if (tac_verify(back, TAC_VERIFY_STRICT, print_diag, nullptr) || dump_full(back) != once) {
                std::fprintf(stderr, "the listing read back differs\n");
                rc = 1;
            }
            vesk_arena_destroy(read_arena);
        } else {
            rc = run(h.tac);
        }
    }
    std::fflush(stdout);
    if (tac_arena) vesk_arena_destroy(tac_arena);
    vesk_arena_destroy(arena);
    return rc;
}
