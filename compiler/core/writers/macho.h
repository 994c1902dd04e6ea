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

// A Mach-O executable for macos or macos-arm64, signed ad hoc under the last component of the
// output path ("a.out" for none). On failure the bytes are null and error says why (null for a
// missing main).
EmitOutput macho64_emit(Arena *arena, NativeImage *img, const char *output);
