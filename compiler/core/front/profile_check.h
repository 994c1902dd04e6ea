// The sandbox check of embedded scripts: refuses every use of a language feature that the
// embedding context withholds, looking only at the syntax tree.
#pragma once

#include "ast.h"
#include "diag.h"

// Feature bits of a sandbox; a set bit allows the feature.
enum ProfileFeature : u32 {
    PROFILE_RECORDS = 0x1,     // struct, tagged union and union declarations
    PROFILE_ENUMS = 0x2,       // enum declarations
    PROFILE_LOOPS = 0x4,       // while, for and view for
    PROFILE_DEFER = 0x20,      // defer and errdefer
    PROFILE_COMPTIME = 0x80,   // @vesk, @emit, @embed and the other compile-time constructs
    PROFILE_POINTERS = 0x200,  // pointer types, dereference and address-of
    PROFILE_ASM = 0x400,       // #bytecode functions and @asm
    PROFILE_THREADS = 0x800,   // threads, async calls and thread-local variables
    PROFILE_FOREIGN = 0x1000,  // @link, extern functions and extern fn types
};

// Reports every refused use (one per feature and line) and returns how many there were;
// 0 for a null module. A null diag_fn counts the same without reporting.
u32 vesk_profile_check(const AstModule *module, u32 allowed, DiagFn diag_fn, void *user);
