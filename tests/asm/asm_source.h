// Test helper: a machine-code function read by the whole-file reader from a file that holds it
// alone, so the assembler tests run on exactly what the reader gives them:
//   #bytecode(x64)                                     (or #bytecode(arm64))
//   [@bits(16|32) [@org(address)]] fn f(a: i64, b: i64) {
//   <body>
//   }
// Positions are the file's, shown relative to the body: asm_source_diag counts lines from the
// body's first line (the `fn` line, the function's own position, is line 0); columns are bytes
// as written.
#pragma once

#include <string>

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

enum AsmSourceArch { ASM_SOURCE_X64, ASM_SOURCE_A64 };

// A code blob's start mode and run address (x86-64 only); bits 0 is a plain function.
struct AsmBlob {
    i32 bits = 0;
    bool has_org = false;
    i64 org = 0;
};

// The file line of the body's first line.
constexpr u32 kAsmBodyFirstLine = 3;

// params: the parameter names separated by commas or spaces ("a, b"), each an i64, or "".
// The function is allocated in the arena with its source text. Null when the reader refused
// the file; its diagnostics then go to *error when given, one a line.
AstFn *asm_source_fn(Arena *arena, AsmSourceArch arch, const char *params, const char *body,
                     std::string *error = nullptr, const AsmBlob &blob = {});

// A diagnostic as "line:col: message", the line counted as above.
std::string asm_source_diag(const Diag *d);
