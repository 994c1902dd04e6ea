// Test helper: builds a machine-code function from instruction text, with the operand shapes
// the #bytecode region reader gives them:
//   name            a register, parameter, label or function
//   42, -8, 0x10    an integer (decimal, 0x, 0b, 0o, underscores)
//   [base], [base + n], [base - n], [base + index], [base + index, ext(n)], each with an
//   optional trailing '!'
//   word(n)         a shift or extend, such as lsl(3) or uxtw()
// Instructions are "mnemonic(operands);"; "//" starts a comment. Positions are lines and
// byte columns of the text under the path "<asm>".
#pragma once

#include <string>

#include "front/arena.h"
#include "front/ast.h"

enum AsmTextArch { ASM_TEXT_X64, ASM_TEXT_A64 };

// params: the parameter names separated by commas or spaces ("a, b"), or "".
// The body goes into asm_instrs (x86-64) or a64_instrs (AArch64). Null on a syntax error,
// described in *error when given.
AstFn *asm_text_fn(Arena *arena, AsmTextArch arch, const char *params, const char *body,
                   std::string *error = nullptr);
