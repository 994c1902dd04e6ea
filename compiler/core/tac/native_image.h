// The native image: what a code generator hands the executable writers (machine code of every
// function, imports, read-only data, globals, relocations), and what a writer gives back.
// The image and its tables live in the build's arena; only the code buffer is heap memory.
#pragma once

#include "front/arena.h"
#include "tac/tac.h"

// Who patches a relocation and how. The generators resolve kinds 0 and 1 themselves and hand
// only kinds 2, 3 and 4 to the writers.
enum NativeRelocKind : u32 {
    NREL_CALL = 0,    // call (or address) of a function of the image
    NREL_BLOCK = 1,   // jump to a block inside one function
    NREL_IMPORT = 2,  // an import's slot (the GOT entry, the IAT entry)
    NREL_STRING = 3,  // the first byte of a string
    NREL_GLOBAL = 4,  // a global
};

struct NativeFn {
    const char *name;    // the TAC function's name
    u32 name_len;
    const char *symbol;  // its link symbol, or null (external names take it over name)
    u32 symbol_len;
    u32 code_offset;     // first byte in the code buffer
    u32 code_size;       // 0 for an extern and for a dead function
    u32 frame_size;      // bytes the prologue subtracts from rsp
    const u8 *unwind;    // Win64 UNWIND_INFO, or null
    u32 unwind_len;      // a multiple of 4; 0 lets the writer supply its default
    u8 export_;          // the TAC function's flags
    u8 pub;
    u8 lib_export;
};

struct NativeImport {
    const char *name;     // the import's external name; null in a link-only entry
    u32 name_len;
    const char *library;  // the library file name (NUL-terminated, extension added)
    u32 library_len;
    u32 function_index;   // the extern's TAC function index
    const char *version;  // the library's symbol version it binds to (ELF), or null for none
    u32 version_len;
};

struct NativeString {
    const u8 *bytes;
    u32 len;    // without a terminator; writers add one NUL
    u32 align;  // 0 or 1: byte alignment
};

struct NativeGlobal {
    u64 init;          // initial value of a plain global
    u32 size;          // bytes it occupies: the data size, or 8
    u32 raw_size;      // 0 for a plain 8-byte value stored in the file; else a zeroed block
    u32 data_offset;   // in the writer's data area, set by the writer
    u32 align;         // at least 8
};

struct NativeReloc {
    u32 kind;    // NativeRelocKind (2, 3 or 4 in an image)
    u32 offset;  // code offset of the rip-relative 32-bit field
    u32 target;  // extern function, string or global index
};

struct NativeImage {
    u8 *code;                  // all machine code, heap memory
    u32 code_len;
    u32 code_cap;
    NativeFn *functions;       // one per TAC function, at its index
    u32 function_count;
    u32 function_cap;
    u32 target;                // TargetId
    NativeImport *imports;     // imported functions
    u32 import_count;
    NativeImport *link_libs;   // libraries named without an import
    u32 link_lib_count;
    NativeString *strings;     // entry i is TAC string i
    u32 string_count;
    NativeGlobal *globals;     // entry i is TAC global i
    u32 global_count;
    NativeReloc *relocs;       // code relocations left to the writer
    u32 reloc_count;
    u32 reloc_cap;
    const TacStrReloc *str_relocs;  // the module's, shared
    u32 str_reloc_count;
    u32 root_fn_offset;        // the root module's functions
    u32 root_fn_count;
    u8 named_library;          // the module carries a library name
    u64 stack_size;            // requested stack bytes, 0 for the default; set by the front door
    u32 exit_call;             // 1 + the function index of the C library's exit, an import the
                               // start stub ends the program through (so that the library's
                               // buffered output is written); 0: the stub's own kernel exit
};

// A writer's result: the file bytes, or on failure null bytes and the reason.
struct EmitOutput {
    u8 *bytes;          // heap memory the receiver frees; null on failure
    u32 size;
    u64 code_addr;      // load address of the first byte of the code buffer
    const char *error;  // why there are no bytes (a text ending in a line feed), or null
};

// What a win64 build adds to its image (icon, windowed flag, version block); defined with
// the PE writers, which alone read it.
struct PeResources;

// The file an extern's library is imported from on the target (vesk_library_file), in the
// arena; null without memory.
const char *native_library_file(Arena *arena, const TacFn &f, i32 target, u32 *out_len);
// Fills the image's imports and link-only libraries from the module's live externs; false
// without memory.
bool native_list_imports(Arena *arena, const TacModule *m, i32 target, NativeImage *img);
