/*
 * Drives a module through code generation to the bytes of a file, with one path for executables
 * and one for shared libraries. Both clear their outputs, refuse targets they have no writer for,
 * eliminate dead code, generate a NativeImage and hand it to the target's writer; for Linux the
 * import versions are filled into the image just before that. The image's code is a heap buffer
 * released here once the writer has run, whether it succeeded or not. The symbol map comes after
 * the writer because it needs the load address the writer chose, and its text stays with the
 * module.
 */
#include "writers/front_door.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "tac/dce.h"
#include "tac/program_passes.h"
#include "writers/elf.h"
#include "writers/macho.h"
#include "writers/pe.h"
#include "arm64/arm64.h"
#include "x64/x64.h"

namespace {

// The reason a target cannot be built yet, as an arena text.
const char *not_built(Arena *arena, const char *what, i32 target) {
    const char *name = vesk_target_name(target);
    // The first call only measures: n leaves out the NUL, hence the n + 1 in the allocation and in
    // the second call.
    int n = std::snprintf(nullptr, 0, "the %s for --target %s is not built yet\n", what, name);
    char *text = static_cast<char *>(vesk_arena_alloc(arena, u64(n) + 1, 1));
    // A static text stands in when the arena refuses, so the caller still gets a reason it can
    // print.
    if (!text) return "out of memory\n";
    std::snprintf(text, u64(n) + 1, "the %s for --target %s is not built yet\n", what, name);
    return text;
}

// The part of a path after its last '/' or '\\'; empty for none.
const char *base_name(const char *path) {
    if (!path) return "";
    const char *base = path;
    // The last separator met wins: "out/libx.so" gives "libx.so", and a path ending in a separator
    // gives an empty name. The result points into path, so it lives only as long as path does.
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

bool linux_target(i32 target) { return target == TARGET_LINUX || target == TARGET_LINUX_ARM64; }
bool macos_target(i32 target) { return target == TARGET_MACOS || target == TARGET_MACOS_ARM64; }

}  // namespace

NativeImage *vesk_codegen(Arena *arena, TacModule *m, i32 target, const char **error) {
    // Every target other than the two AArch64 ones goes to the x86-64 generator, with no check
    // here; the callers below refuse unsupported targets first.
    if (target == TARGET_LINUX_ARM64 || target == TARGET_MACOS_ARM64) return aarch64_codegen(arena, m, target, error);
    return x64_codegen(arena, m, target, error);
}

bool vesk_emit_executable(Arena *arena, TacModule *m, i32 target, const char *output, const PeResources *resources,
                          u8 **bytes, u32 *size, const char **error) {
    *bytes = nullptr;
    *size = 0;
    if (error) *error = nullptr;
    auto refuse = [&](const char *why) {
        if (error) *error = why;
        return false;
    };
    if (!m) return false;
    if (!linux_target(target) && !macos_target(target) && target != TARGET_WIN64 && target != TARGET_UEFI &&
        target != TARGET_ORVO)
        return refuse(not_built(arena, "executable writer", target));
    // Elimination runs before the guard is added, so what the guard adds is not subject to this
    // pass.
    tac_dce(m, nullptr);
    // Firmware runs an application on the stack it was given: there is no guard to set up.
    if (target != TARGET_UEFI) tac_add_stack_guard(m, target);
    const char *why = nullptr;
    NativeImage *img = vesk_codegen(arena, m, target, &why);
    if (!img) return refuse(why);
    img->stack_size = m->stack_size;
    // Has to come before the writer, which receives the versions through the image's imports. It
    // reports nothing: an import whose library is not found just gets no version from it.
    if (linux_target(target)) elf_read_import_versions(arena, img, output);
    EmitOutput out = target == TARGET_WIN64  ? pe64_emit_image(arena, img, resources, 0)
                     : target == TARGET_UEFI ? pe64_emit_efi(arena, img)
                     : macos_target(target)  ? macho64_emit(arena, img, output)
                     : target == TARGET_ORVO ? elf64_emit_orvo(arena, img)
                                             : elf64_emit_linux(arena, img);
    *bytes = out.bytes;
    *size = out.size;
    if (out.bytes && m->want_symbol_map) symbol_map(m, img, target, output, out.code_addr);
    // Reached on failure as well as success, so the code buffer is released either way; the
    // pointer is cleared because the image itself is not freed here.
    std::free(img->code);
    img->code = nullptr;
    if (!out.bytes) return refuse(out.error);
    return out.size != 0;
}

bool vesk_emit_library(Arena *arena, TacModule *m, i32 target, const char *output, u8 **bytes, u32 *size,
                       const char **error) {
    return vesk_emit_library_with(arena, m, target, output, nullptr, bytes, size, error);
}

bool vesk_emit_library_with(Arena *arena, TacModule *m, i32 target, const char *output, const PeResources *resources,
                            u8 **bytes, u32 *size, const char **error) {
    *bytes = nullptr;
    *size = 0;
    if (error) *error = nullptr;
    auto refuse = [&](const char *why) {
        if (error) *error = why;
        return false;
    };
    if (!m) return false;
    // Narrower than the check for executables: TARGET_UEFI and TARGET_ORVO are refused here.
    if (!linux_target(target) && !macos_target(target) && target != TARGET_WIN64)
        return refuse(not_built(arena, "library writer", target));
    DceOptions library{};
    library.library = 1;
    tac_dce(m, &library);
    const char *why = nullptr;
    NativeImage *img = vesk_codegen(arena, m, target, &why);
    if (!img) return refuse(why);
    // The writers and the symbol map get only the file name, while the version lookup below takes
    // the whole path, since it searches the output's directory for libraries.
    const char *base = base_name(output);
    if (linux_target(target)) elf_read_import_versions(arena, img, output);
    EmitOutput out = target == TARGET_WIN64 ? pe64_emit_dll(arena, img, base, resources)
                     : macos_target(target)  ? macho64_emit_dylib(arena, img, base)
                                             : elf64_emit_linux_shared(arena, img, base);
    *bytes = out.bytes;
    *size = out.size;
    if (out.bytes && m->want_symbol_map) symbol_map(m, img, target, base, out.code_addr);
    std::free(img->code);
    img->code = nullptr;
    if (!out.bytes) return refuse(out.error);
    return out.size != 0;
}

void symbol_map(TacModule *m, const NativeImage *img, i32 target, const char *name, u64 code_addr) {
    // A first guess, not a limit: ten functions start with 1216 bytes, and the loop grows the
    // buffer when a line might not fit.
    u64 cap = 96ull * img->function_count + 256;
    char *text = static_cast<char *>(std::malloc(cap));
    if (!text) return;
    int n = std::snprintf(text, cap, "# vesk symbol map: %s, %s\n# address          size      function\n", name ? name : "",
                          vesk_target_name(target));
    // Giving up here, or on a refused allocation, is silent and leaves the module's earlier map in
    // place.
    if (n < 0 || u64(n) >= cap) {
        std::free(text);
        return;
    }
    u64 len = u64(n);
    for (u32 i = 0; i < img->function_count; i++) {
        const NativeFn &f = img->functions[i];
        if (!f.code_size) continue;
        const char *shown = f.name;
        u32 shown_len = f.name_len;
        char buf[512];
        // Index i is taken to mean the same function in the module and the image only when the
        // names agree; otherwise the image's own name is printed.
        if (i < m->fns_count && m->fns[i].name_len == f.name_len && std::memcmp(m->fns[i].name, f.name, f.name_len) == 0)
            shown_len = tac_fn_display_name(m, i, buf, sizeof buf, &shown);
        // The 64 covers all of a line but the name: 16 address digits, at most 10 size digits,
        // three spaces, the line feed and the NUL make 31. As len stays below cap, doubling and
        // adding the line's need is enough in one step.
        if (len + shown_len + 64 > cap) {
            u64 grown_cap = 2 * cap + shown_len + 64;
            char *grown = static_cast<char *>(std::realloc(text, grown_cap));
            if (!grown) {
                std::free(text);
                return;
            }
            text = grown;
            cap = grown_cap;
        }
        n = std::snprintf(text + len, cap - len, "%016llx %8u  %.*s\n", (unsigned long long)(code_addr + f.code_offset),
                          f.code_size, int(shown_len), shown);
        if (n > 0) len += u64(n);
    }
    // The earlier text is freed only now that the new one is complete. The stored length leaves
    // out the closing NUL.
    std::free(m->symbol_map);
    m->symbol_map = text;
    m->symbol_map_len = len;
}
