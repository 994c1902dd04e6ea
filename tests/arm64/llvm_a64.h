// llvm-mc as the judge of the AArch64 back end's instruction words: many words decoded by one
// run of the disassembler.
#pragma once

#include <string>
#include <vector>

#include "front/base.h"

// Whether llvm-mc can be run.
bool have_llvm_mc_a64();
// The text of each word as llvm-mc prints it (tabs made single spaces, lower case), or
// "<invalid>" for a word it cannot decode. False when llvm-mc failed.
bool llvm_decode_a64(const std::vector<u32> &words, std::vector<std::string> *out);
// The word llvm-mc assembles each line into (-show-encoding), 0 for a line it refused or
// that is not one word. False when llvm-mc could not be run.
bool llvm_encode_a64(const std::vector<std::string> &lines, std::vector<u32> *out);
