// Shared by the x86-64 assembler tests: read a body with the whole-file reader, assemble it and
// collect what came out.
#pragma once

#include <string>
#include <vector>

#include "asm/asm.h"

struct X64Options {
    const char *params = "";
    i32 convention = 0;
    i32 bits = 0;  // 16 or 32 for a code blob
    bool has_org = false;
    i64 org = 0;
    AsmFnRefFn fnref = nullptr;
    void *fnref_user = nullptr;
};

struct X64Result {
    bool ok = false;
    std::vector<u8> bytes;
    std::vector<u64> refs;
    std::vector<std::string> errors;  // "line:col: message", lines counted from the body
    std::string parse_error;          // what the reader said of the file, "" when it read it
};

X64Result x64_assemble(const char *body, const X64Options &o = {});
std::string x64_hex(const std::vector<u8> &bytes);
// Collects diagnostics as "line:col: message", lines counted from the body (asm_source.h).
void x64_collect_diag(const Diag *d, void *user);
// Answers every name in the list with its position in it ("f g h": f is 0).
i32 x64_names_fnref(void *user, const char *name, u32 len);
