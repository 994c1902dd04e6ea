// The Mach-O writers for macos (x86-64) and macos-arm64 (AArch64): the executable, and what
// every Mach-O file shares: the imports grouped by library with their ordinals, the chained
// fixups that bind and rebase at load, the export trie, SHA-256 and the ad-hoc signature.
#pragma once

#include "tac/native_image.h"

// SHA-256 of len bytes into 32 bytes (eight big-endian words).
void macho64_sha256(const u8 *bytes, u32 len, u8 out[32]);

// The bytes the ad-hoc signature of an identifier of ident_len bytes over a code limit of N
// bytes occupies: its SuperBlob and one CodeDirectory, rounded up to 16.
u32 mo_codesig_size(u32 N, u32 ident_len);
// Writes the signature at file + N (the file has mo_codesig_size bytes there): a SuperBlob
// with one CodeDirectory hashing every 4096-byte page of bytes 0..N-1. exec_seg_limit is the
// size of __TEXT; exec_seg_flags 1 for a main executable, 0 for a dylib.
void mo_codesig_write(u8 *file, u32 N, const char *ident, u32 ident_len, u32 exec_seg_limit, u64 exec_seg_flags);

inline constexpr u32 kMachoMaxLibraries = 64;
inline constexpr u32 kMachoMaxImports = 65535;  // distinct symbols of one library

// One distinct symbol of a library: its name and its import number (its GOT slot).
struct MachoImport {
    u32 function_index;  // the TAC function of the first import that named it
    u32 number;
    const char *name;    // borrowed from the image
    u32 name_len;
};

struct MachoImportLib {
    const char *name;  // as LC_LOAD_DYLIB names it: libSystem folded, bare names under @rpath/
    u32 name_len;
    MachoImport *imports;  // in the arena
    u32 count;
    u32 cap;
};

// The imports by library, in the order the imports (then the link-only libraries) first name
// them; a library's ordinal is its index + 1.
struct MachoImportTable {
    MachoImportLib libs[kMachoMaxLibraries];
    u32 lib_count;
    u32 total;        // imports over every library: n
    bool rewritten;   // a bare name became @rpath/<name>
    u32 *map;         // per NativeImport of the image, its import number
};

// Builds the table; false with the reason in *error (a 65th library, a 65536th symbol of one
// library, or a refused allocation).
bool macho_it_build(Arena *arena, const NativeImage *img, MachoImportTable *t, const char **error);

// A fixup in __DATA_CONST before the chain links it: a bind of import `value` or a rebase to
// `value`, an offset from the image start.
struct MachoFixup {
    u32 location;  // offset inside __DATA_CONST
    bool bind;
    u64 value;
};

// The LC_DYLD_CHAINED_FIXUPS payload, heap bytes (the caller frees them), and the 64-bit
// values the chain stores at each fixup's location (fixups are sorted in place, and the values
// come back in the sorted order). seg_count counts every segment; data_const is the index of
// __DATA_CONST among them (or -1 without it), seg_offset its file offset, seg_size its size.
struct MachoChain {
    u8 *data;
    u32 size;
    u64 *values;  // one per fixup, heap
};
bool macho_chain_build(const MachoImportTable *t, MachoFixup *fixups, u32 count, u32 seg_count, i32 data_const,
                       u64 seg_offset, u64 seg_size, u32 page, bool dylib, MachoChain *out);

// An export of a dylib: '_' and its name, and its address from the image start.
struct MachoExport {
    const char *name;
    u32 len;
    u64 address;
};
// The serialised export trie of the exports (sorted here by unsigned bytes), heap bytes, its
// length a multiple of `round`; false when a node would need more than 255 edges or the heap
// refuses.
bool macho_trie_build(MachoExport *exports, u32 count, u32 round, u8 **bytes, u32 *size, const char **error);

// Where strings and globals go: strings holding pointers in __const (8-aligned at least), the
// rest in __cstring, each group from 0 with a NUL after every string; plain 8-byte globals
// first, then the zeroed blocks (their data offsets stored into the image).
struct MachoData {
    u64 *str_off;  // per string, in its group (arena)
    u8 *is_ptr;    // per string: it holds pointers (arena)
    u64 K, Q;      // the __cstring and __const groups' sizes
    u64 a, b;      // the plain globals' size, all globals' size
};
bool mo_place_data(Arena *arena, NativeImage *img, MachoData *d);
// Null when every pointer in string data names a string or a function with code and stands on
// 8 bytes inside its string; else the reason.
const char *mo_check_str_relocs(Arena *arena, const NativeImage *img);
// Per TAC function, 1 + the import number of its first import (0: not imported); null when
// the arena refuses.
u32 *mo_fn_imports(Arena *arena, const NativeImage *img, const MachoImportTable *t);
// Load-command records: a 72-byte LC_SEGMENT_64 head, an 80-byte section, a command's first
// two words (the pointer after them).
u8 *mo_segment(u8 *p, const char *name, u64 vmaddr, u64 vmsize, u64 fileoff, u64 filesize, u32 prot, u32 nsects,
               u32 flags);
u8 *mo_section(u8 *p, const char *name, const char *seg, u64 addr, u64 size, u32 offset, u32 align, u32 flags);
u8 *mo_command(u8 *p, u32 cmd, u32 size);
// Points every code reference of the copy at code (loaded at code_addr) at its GOT slot,
// string or global, given the addresses of __got, __cstring, __const and __data; null, or the
// reason a reference cannot be resolved.
const char *mo_patch_code(Arena *arena, const NativeImage *img, u8 *code, u64 code_addr, const u32 *fn_import,
                          const MachoData &d, u64 got, u64 cstring, u64 cnst, u64 data);
// The UUID from the SHA-256 of bytes 0..O-1 (the UUID still zero), then the signature at O.
void mo_seal(u8 *f, u32 O, u8 *uuid, const char *ident, u32 ident_len, u32 text_size, u64 exec_flags);

// A Mach-O executable for macos or macos-arm64, signed ad hoc under the last component of the
// output path ("a.out" for none). On failure the bytes are null and error says why (null for a
// missing main).
EmitOutput macho64_emit(Arena *arena, NativeImage *img, const char *output);
// A Mach-O dylib for macos or macos-arm64 based at 0, named @rpath/<file name>, its @export
// functions in its export trie and symbol table, its initialisers in __mod_init_func.
EmitOutput macho64_emit_dylib(Arena *arena, NativeImage *img, const char *file_name);
// A Mach-O relocatable object for the system linker: the @export functions external symbols,
// the imports undefined ones, every reference to data or an import a section relocation.
EmitOutput macho64_emit_obj(Arena *arena, NativeImage *img);
