// Fault sites: the source position each stretch of a native program's machine code comes
// from, so that a memory fault ends the program with the trap line the VM gives for it
// ("trap: null pointer dereference at FILE:LINE:COL", status 101) instead of a signal.
//
// The code generators note a site where each function begins and where each instruction that
// may touch memory through a pointer, or call, begins. A function that belongs to no module
// (the runtime, generated helpers) stands in for an instruction of its caller: a fault in it
// is reported at the caller's call, found through the frame chain (or, for a function without
// a frame, the link register). After the code is laid out the sites become a read-only table
// that the program's fault handler reads:
//
//   header   u32 count, u32 code offset of "__vesk_fault_site", u32 code length, u32 0
//   entries  count x {u32 code offset, u32 line, u32 column, u32 path}, ascending by offset
//   paths    {u32 offset of the bytes in the table, u32 length} per path, then the bytes
//
// An entry covers the code from its offset to the next entry's. Its path is 0 for none (the
// trap names "?"), k for the k-th path record, or one of the caller marks below.
#pragma once

#include <cstdlib>

#include "tac/native_image.h"

inline constexpr u32 kFaultSiteCaller = 0xFFFFFFFFu;      // at the caller's call, through the frame
inline constexpr u32 kFaultSiteCallerLink = 0xFFFFFFFEu;  // the same, through the link register
inline constexpr u32 kFaultSiteHeader = 16;
inline constexpr u32 kFaultSiteEntry = 16;

// One noted site.
struct FaultSite {
    u32 offset;  // code offset where it starts
    SrcPos pos;  // the instruction's position
    u32 path;    // 0, or a caller mark
};

// What a code generator notes while it emits (heap memory of its own).
struct FaultSites {
    FaultSite *items = nullptr;
    u32 count = 0;
    u32 cap = 0;
    u8 on = 0;      // the module has a table to fill
    u8 failed = 0;  // the heap refused: the table stays empty
    ~FaultSites() { std::free(items); }
};

// Starts the notes for a module (nothing is noted unless the module has a table).
void fault_sites_begin(FaultSites *s, const TacModule *m);
// The function whose code starts at offset; frameless: it sets up no frame record.
void fault_sites_function(FaultSites *s, u32 offset, const TacFn &f, bool frameless);
// The instruction whose code starts at offset, when it may fault.
void fault_sites_note(FaultSites *s, u32 offset, const TacIns &in);
// Writes the table into the image's string of the module's table, with the code's offsets;
// false when the arena fails.
bool fault_sites_write(Arena *arena, const TacModule *m, NativeImage *img, const FaultSites *s);

// The functions that read the table, once per module: "__vesk_fault_trap" (pc, sp, frame
// pointer, link, scan, null) finds the position of a fault at pc, writes "trap: null pointer
// dereference at ..." (null set) or "trap: invalid memory access at ...", capped as the VM caps
// its trap lines, and calls finish (the line's address and length), which ends the program. A
// fault in code of others (the C library the runtime calls) is the program's where that code
// returns to it: to the link register (link, non-zero), or, with scan set, to the first word on
// the stack above sp that is an address in the program's code. The trap returns when the fault
// is not the program's. kTacNoIndex when the arena fails.
u32 tac_add_fault_trap(TacModule *m, u32 finish);
