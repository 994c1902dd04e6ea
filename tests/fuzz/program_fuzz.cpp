// Feeds arbitrary bytes to the whole-program compile: the input is cut at NUL bytes into up to
// eight module texts, m0.vesk (the root) to m7.vesk, served through the module overlay as an
// editor's unsaved texts are, so the texts import one another by "./m3", form cycles, import
// themselves, name missing modules and copy each other's declarations. Placeholder files of
// those names exist on disk, since an import resolves only to a file. Every outcome is fine
// except a crash, a hang, a leak, a compile that fails without a word of error, one that
// succeeds after reporting an error, a linked program the strict verifier refuses, or a
// program the check accepts (loaded, checked and prepared as `vesk check` does, apart) whose
// compile then reports an error that is none of the lowering's refusals by design. A program
// that compiles is then generated for linux-arm64, unoptimised and optimised: the generator may
// refuse it in words, never crash.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arm64/arm64.h"
#include "comptime/settings.h"
#include "compile/compile.h"
#include "front/arena.h"
#include "front/targets.h"
#include "tac/native_image.h"
#include "tac/verify.h"

namespace {

constexpr unsigned kModules = 8;

struct Texts {
    std::string dir;
    std::string paths[kModules];
    const char *text[kModules];
    u64 len[kModules];
    unsigned count;
};

Texts g_texts;

const char *overlay(void *user, const char *path, u64 *out_len, i64 *out_stamp) {
    Texts *t = static_cast<Texts *>(user);
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    for (unsigned k = 0; k < t->count; k++) {
        const std::string &own = t->paths[k];
        size_t bl = std::strlen(base);
        bool same_base = bl && own.size() > bl && own[own.size() - bl - 1] == '/' && own.compare(own.size() - bl, bl, base) == 0;
        if (own == path || same_base) {
            *out_len = t->len[k];
            *out_stamp = 1;
            return t->text[k];
        }
    }
    return nullptr;
}

struct Count {
    size_t sum;
    unsigned errors;
    unsigned unexplained;  // errors that are none of the lowering's refusals by design
    std::string first;     // the first of them, shown when it makes a finding
};

// What the lowering refuses in a checked program, by design: a view that would outlive the
// storage it views, a form the Parts leave to a later step, a view's loop or key the view
// lowering cannot keep, a coroutine frame that holds itself, and the limits of one function
// or program.
// Anything else it reports after a clean check is a gap between the checker and the lowering.
constexpr const char *kLoweringRefusals[] = {
    "a temporary",
    "the call's result would be freed",
    "an array literal of managed values can't be viewed as a slice",
    "a component's slice can't view",
    "a component's []T slice can't view",
    "a returned slice can't view",
    "a returned []T slice can't view",
    "@keeps",
    "@replace(&place) leaves",
    "a frame is saved and loaded where its coroutine is declared",
    "a component's frame is loaded",
    "a constraint field is assigned only",
    "view 'for' loop body must be",
    "view 'for' iterable is not supported",
    "'key:' must be",
    "unknown field in 'key:'",
    "a view binding sits deeper",
    "too many dispatch declarations",
    "loops nest too deeply",
    "a string expression nests too deeply",
    "an expression nests too deeply to be lowered",
    "a view nests deeper",
    "a type alias chain is longer",
    "a dispatch call passes at most",
    "a coroutine's frame has no size",
    "out of memory",
};

// A copy of a struct that has a drop hook and no copy hook: found where the lowering makes copies.
constexpr const char *kNoCopyHook = "_copy': it cannot be copied";

bool by_design(const char *message) {
    for (const char *r : kLoweringRefusals)
        if (std::strncmp(message, r, std::strlen(r)) == 0) return true;
    return std::strstr(message, kNoCopyHook) != nullptr;
}

void count_diag(const Diag *d, void *user) {
    Count *c = static_cast<Count *>(user);
    c->sum += std::strlen(d->message) + d->pos.line + d->pos.col;
    if (d->path) c->sum += std::strlen(d->path);
    if (d->hint) c->sum += std::strlen(d->hint);
    if (d->severity != DIAG_ERROR) return;
    c->errors++;
    if (by_design(d->message)) return;
    if (!c->unexplained++) c->first = d->message;
}

// Whether the program loads, checks and prepares without an error, as `vesk check` has it.
bool checks_clean() {
    Arena *arena = vesk_arena_create(0);
    if (!arena) return false;
    Count c{0, 0, 0, {}};
    ModuleRegistry reg;
    bool ok = vesk_registry_init(&reg, arena, nullptr, g_texts.paths[0].c_str(), nullptr, 0, count_diag, &c) &&
              compile_load_and_prepare(&reg) && !c.errors && !vesk_arena_out_of_memory(arena);
    vesk_arena_destroy(arena);
    return ok;
}

void drop_output(void *, const char *, u32) {}

bool make_files() {
    char tmpl[] = "/tmp/vesk_program_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_texts.dir = tmpl;
    for (unsigned k = 0; k < kModules; k++) {
        g_texts.paths[k] = g_texts.dir + "/m" + std::to_string(k) + ".vesk";
        FILE *f = std::fopen(g_texts.paths[k].c_str(), "wb");
        if (!f) return false;
        std::fclose(f);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    static bool ready = make_files();
    if (!ready) return 0;
    // Module k is the text between the k-th and the (k+1)-th NUL; the eighth takes the rest.
    g_texts.count = 0;
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    while (g_texts.count < kModules) {
        const char *cut = g_texts.count + 1 < kModules ? static_cast<const char *>(std::memchr(p, 0, size_t(end - p))) : nullptr;
        g_texts.text[g_texts.count] = p;
        g_texts.len[g_texts.count] = u64((cut ? cut : end) - p);
        g_texts.count++;
        if (!cut) break;
        p = cut + 1;
    }
    vesk_module_set_overlay(overlay, &g_texts);
    vesk_comptime_set_fuel(100000);
    vesk_comptime_set_output(drop_output, nullptr);
    Arena *arena = vesk_arena_create(0);
    if (!arena) return 0;
    bool checked = checks_clean();
    Count c{0, 0, 0, {}};
    ModuleRegistry reg;
    TacModule *m = nullptr;
    if (vesk_registry_init(&reg, arena, nullptr, g_texts.paths[0].c_str(), nullptr, 0, count_diag, &c))
        m = compile_registry(&reg);
    if (!vesk_arena_out_of_memory(arena)) {
        if (!m && !c.errors) __builtin_trap();
        if (m && c.errors) __builtin_trap();
        if (m && tac_verify(m, TAC_VERIFY_STRICT, count_diag, &c)) __builtin_trap();
        // A program the check accepted fails later only by one of the lowering's refusals.
        if (checked && c.unexplained) {
            std::fprintf(stderr, "checked, then failed to compile: %s\n", c.first.c_str());
            __builtin_trap();
        }
        for (int optimize = 0; m && optimize < 2; optimize++) {
            Arena *out = vesk_arena_create(0);
            if (!out) break;
            aarch64_codegen_set_optimize(optimize);
            const char *why = nullptr;
            NativeImage *img = aarch64_codegen(out, m, TARGET_LINUX_ARM64, &why);
            if (img) std::free(img->code);
            else if (!why || !*why) __builtin_trap();
            vesk_arena_destroy(out);
        }
    }
    vesk_arena_destroy(arena);
    vesk_module_set_overlay(nullptr, nullptr);
    return int(c.sum & 0);
}
