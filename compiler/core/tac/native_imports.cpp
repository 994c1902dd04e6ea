// The imports of a native image, the same for both code generators.
#include "tac/native_image.h"

#include "front/targets.h"

const char *native_library_file(Arena *arena, const TacFn &f, i32 target, u32 *out_len) {
    u32 cap = f.link_lib_len + 8;  // the longest prefix and extension, and the NUL
    char *s = static_cast<char *>(vesk_arena_alloc(arena, cap, 1));
    if (!s) return nullptr;
    *out_len = vesk_library_file(f.link_lib, f.link_lib_len, target, s, cap);
    // A written length of 0 also gives null, so a caller can't tell a missing file name from a
    // lack of memory.
    return *out_len ? s : nullptr;
}

bool native_list_imports(Arena *arena, const TacModule *m, i32 target, NativeImage *img) {
    u32 n = 0;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (!f.block_count && f.link_lib && !f.dead) n++;
    }
    // With nothing to list, the image is left untouched.
    if (!n) return true;
    // Both tables get room for all n entries, because each entry goes to just one of them and the
    // split isn't known yet. The counts below are raised, never reset, so the image must arrive
    // with both at 0.
    img->imports = vesk_arena_new_array<NativeImport>(arena, n);
    img->link_libs = vesk_arena_new_array<NativeImport>(arena, n);
    if (!img->imports || !img->link_libs) return false;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.block_count || !f.link_lib || f.dead) continue;
        NativeImport e{};
        e.library = native_library_file(arena, f, target, &e.library_len);
        if (!e.library) return false;
        e.function_index = i;
        if (f.link_only) {
            // The name stays null from the zeroed entry, which marks it as link-only.
            img->link_libs[img->link_lib_count++] = e;
            continue;
        }
        e.name = f.symbol ? f.symbol : f.name;
        e.name_len = f.symbol ? f.symbol_len : f.name_len;
        img->imports[img->import_count++] = e;
    }
    return true;
}
