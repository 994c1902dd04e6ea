// The ELF writers: the Linux executable, the Linux shared object, the relocatable object for a
// system linker, and what they share: the imports grouped by library, the placement of strings
// and globals, the absolute addresses stored into string data and the patching of the code's
// relocation sites on both processors.
#pragma once

#include "tac/native_image.h"

// The imports of one library: TAC function index, GOT slot, dynamic symbol and the offset
// of its name in the dynamic string table.
struct LibImportEntry {
    u32 function_index;
    u32 got_slot;
    u32 symbol;
    u32 name_off;
    u16 version;  // its .gnu.version entry: 1 for none, else its version's number
};

// One version of a library that imports bind to (a Vernaux of .gnu.version_r).
struct ElfVersionNeed {
    const char *name;  // borrowed from the image's imports
    u32 name_len;
    u32 name_off;      // in the dynamic string table
    u16 number;        // from 2, unique in the file
};

struct LibImportLib {
    const char *name;  // the library file name, borrowed from the image
    u32 name_len;
    u32 name_off;      // in the dynamic string table
    LibImportEntry *entries;
    u32 count;
    u32 cap;
    ElfVersionNeed *versions;  // the distinct versions its imports bind to, in first-use order
    u32 version_count;
};

inline constexpr u32 kElfMaxLibraries = 64;

// The imports grouped by library, in the order the imports first name the libraries.
struct LibImportTable {
    LibImportLib libs[kElfMaxLibraries];
    u32 lib_count;
    u32 total;          // imports over every library
    Arena *arena;       // holds the entry lists
    u32 version_libs;   // libraries with at least one version
    u32 version_total;  // versions over every library
};

// Where the writers put the image's data: strings in list order, each at its alignment and
// followed by a NUL; plain 8-byte globals first, then the zeroed blocks, each at its alignment
// raised to at least 8 (the globals' data offsets are stored into the image).
struct ElfData {
    u32 *string_offs;  // per string, in the arena (one entry at least)
    u64 strings_size;  // T: the string area's length
    u64 plain_size;    // the plain globals' part, the part stored in the file
    u64 total_size;    // with the zeroed blocks
    u64 align;         // A: the largest global alignment, at least 8
};

// A section header before it is written (Elf64_Shdr without its name offset).
struct ElfSection {
    const char *name;  // its entry in the section name table
    u32 type;
    u64 flags;
    u64 addr;
    u64 offset;
    u64 size;
    u32 link;   // a section index
    u32 info;
    u64 align;
    u64 entsize;
};

// The 64-byte ELF header of a file without an entry point: ET_DYN or ET_REL, x86-64 or
// AArch64, phnum program headers right after it.
void elf_put_header(u8 *f, u16 type, bool arm64, u16 phnum, u64 shoff, u16 shnum, u16 shstrndx);
// A 64-byte section header.
void elf_put_section(u8 *at, const ElfSection &s, u32 name_off);

// Adds one import to its library's list (a new library at the end); false for a 65th
// library or when the arena refuses.
bool lit_add(LibImportTable *t, const NativeImport *import);

// The imports by library in image order, then the link-only libraries no import named; the
// imports numbered g = 0, 1, ... over the libraries, each with dynamic symbol g + 1 and GOT
// slot g + first_slot. Null with the reason in *error.
LibImportTable *elf_import_table(Arena *arena, const NativeImage *img, u32 first_slot, const char **error);
// The entry of the import whose extern is TAC function fn, or null.
const LibImportEntry *elf_import_of(const LibImportTable *t, u32 fn);
// The first NativeImport of TAC function fn, or null.
const NativeImport *elf_native_import(const NativeImage *img, u32 fn);

// The System V ELF hash of the gABI, of symbol and version names.
u32 elf_hash(const char *s, u32 n);
// Numbers the versions the imports bind to (NativeImport.version), library by library in table
// order and from 2, and gives each import's entry its version's number (1 for none). False
// when the arena refuses.
bool elf_number_versions(LibImportTable *t, const NativeImage *img);
// The bytes of .gnu.version_r: a 16-byte Verneed per library with versions and a 16-byte
// Vernaux per version.
inline u64 elf_verneed_size(const LibImportTable *t) { return 16ull * (u64(t->version_libs) + t->version_total); }
// Writes .gnu.version (nsym 16-bit entries: 0 for the null symbol, each import's number, 1 for
// every other symbol) and .gnu.version_r (each library's Verneed, its Vernaux after it), the
// names at the offsets the caller stored.
void elf_put_versions(const LibImportTable *t, u32 nsym, u8 *versym, u8 *verneed);

// The version each import of a linux or linux-arm64 image binds to, as a C program linked
// against the same library gets it: the library's default version of the symbol, read from its
// version definitions. The library is the file its name gives when it has a '/', else the
// first one of the target's machine named so in the output's directory, then in the system's
// library directories for the target (for linux-arm64 built on another machine, the cross
// libraries under /usr/aarch64-linux-gnu). An import whose library is found nowhere, defines
// no versions or has no default version of the symbol binds to none, as before. The version
// names are copied into the arena.
void elf_read_import_versions(Arena *arena, NativeImage *img, const char *output);

// Lays out the strings and globals; false with the reason in *error when the arena refuses or
// the sizes do not fit a file.
bool elf_place_data(Arena *arena, NativeImage *img, ElfData *data, const char **error);

// Stores the absolute address of every string relocation into the copy of the string data
// at `area` (the string area's load address `area_addr`, the code's `code_addr`); false with
// the reason in *error when a relocation names no string or no function with code.
bool x64_write_str_relocs(const NativeImage *img, u8 *area, const u32 *string_offs, u64 area_addr, u64 code_addr,
                          Arena *arena, const char **error);

// Whether the image's code is AArch64 (target linux-arm64; every other target is x86-64).
bool elf_arm64(const NativeImage *img);
// Points the relocation site at O in the code copy (loaded at code_addr) at the address
// target: on x86-64 the 32-bit field takes target minus the field's end; on AArch64 the ADRP
// at O takes the page difference and the ADD after it the low 12 bits. False when the site is
// not inside the code or, on AArch64, is not an ADRP followed by an ADD.
bool elf_patch_site(u8 *code, u32 code_len, u32 offset, u64 code_addr, u64 target, bool arm64);
// The reason a relocation cannot be resolved, in the writers' common words.
const char *elf_unresolved(Arena *arena, const NativeImage *img, const NativeReloc &r);
// "the relocation at code offset <O> in '<function>' does not stand on <what>\n": the code at
// a relocation site is not the instruction the writer patches.
const char *elf_bad_site(Arena *arena, const NativeImage *img, u32 offset, const char *what);
// The texts elf_bad_site names the sites by.
inline constexpr char kElfSiteX64[] = "a 32-bit field inside the code";
inline constexpr char kElfSiteArm64[] = "an ADRP and an ADD of one register";
inline constexpr char kElfSiteImportArm64[] = "an ADRP, an ADD and a load of one register";
// The AArch64 sites the object writers hand to a system linker: an ADRP and the ADD of its
// register at off (an address), or ADRP, ADD and a load through that register (an import's
// slot), inside the code.
bool arm64_pair_site(const u8 *code, u32 len, u32 off);
bool arm64_import_site(const u8 *code, u32 len, u32 off);

// A dynamically linked ELF executable for linux (x86-64) or linux-arm64 (AArch64, 64 KiB
// segments) loaded at 0x400000: its own start stub (an optional fresh stack, the initialisers,
// main, exit_group), no PLT and no section headers.
// On failure the result's bytes are null and error says why (null for a missing main).
EmitOutput elf64_emit_linux(Arena *arena, NativeImage *img);

// The largest @stack_size the start stub maps (the stack and its 64 KiB guard, rounded up to
// pages, must fit a signed 32-bit displacement).
inline constexpr u64 kElfStackMax = 0x7FFFF000ull - 0x10000ull;
// On AArch64 the start stub builds that size in 32 bits.
inline constexpr u64 kElfStackMaxArm64 = 0xFFFFF000ull - 0x10000ull;

// A shared object (ET_DYN, linked at 0) for linux or linux-arm64: the exported functions in a
// dynamic symbol table with a System V hash table, imports through GOT slots bound at load,
// the initialisers in an init array, every absolute address a relative relocation. soname
// (null: empty) becomes DT_SONAME. The code starts at 352, the result's code_addr. On failure
// the bytes are null and error says why.
EmitOutput elf64_emit_linux_shared(Arena *arena, NativeImage *img, const char *soname);

// A relocatable object (ET_REL) for a system linker, linux or linux-arm64: the @export
// functions global symbols, the imports undefined symbols, every reference to data or an
// import a relocation, the initialisers in an init array. On failure the bytes are null and
// error says why.
EmitOutput elf64_emit_obj(Arena *arena, NativeImage *img);

// An orvo executable (x86-64, ET_EXEC at 0x100000000000, every byte at the base plus its file
// offset): a start stub at the entry point 0x1000000000B0 that calls the initialisers and
// main and exits through kernel call 0, then the code and strings, and the globals in a
// second segment. No section headers, no imports: externs go through link thunks. On failure
// the bytes are null and error says why (null for a missing main).
EmitOutput elf64_emit_orvo(Arena *arena, NativeImage *img);

// An orvo ".svo" library (ET_DYN at 0): the code from offset 240, an initialiser stub, and an
// export table (named by table_name in the one dynamic symbol) listing each exported function
// by the FNV-1a hash and length of its name; every address a RELATIVE relocation. On failure
// the bytes are null and error says why.
EmitOutput elf64_emit_svo(Arena *arena, NativeImage *img, const char *table_name);
