// Shared by the AArch64 assembler tests: read a body with the whole-file reader, assemble it and
// collect what came out.
#pragma once

#include <string>
#include <vector>

#include "asm/asm.h"

struct A64Result {
    bool ok = false;
    std::vector<u8> bytes;
    std::vector<u64> refs;            // {offset, function index} as the assembler gives them
    std::vector<std::string> errors;  // "line:col: message", lines counted from the body
    std::string parse_error;          // what the reader said of the file, "" when it read it
};

// params: the parameter names ("a, b"); functions: names the callback answers with their
// position in this list ("f g": f is 0, g is 1).
A64Result a64_assemble(const char *body, const char *params = "", const char *functions = "");
// The code as little-endian words.
std::vector<u32> a64_words(const std::vector<u8> &bytes);
// Words as 8-digit hex separated by spaces.
std::string a64_hex(const std::vector<u32> &words);
