// llvm-mc as the judge of machine code the x64 back end writes: every piece of code decoded by
// one run of the disassembler, in Intel syntax.
#pragma once

#include <string>
#include <vector>

#include "front/base.h"

// Whether llvm-mc can be run.
bool have_llvm_mc();
// The instructions of each piece, squeezed (lower case, single spaces, no "ptr" size words)
// and joined by "; "; a piece llvm-mc could not decode gets "<invalid>" in its place. False
// when llvm-mc failed.
bool llvm_decode(const std::vector<std::vector<u8>> &pieces, std::vector<std::string> *out);
