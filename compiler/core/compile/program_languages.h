// The localization steps of a whole compile: keyed translations resolved across modules, and
// the program's one list of languages.
#pragma once

#include "registry.h"

// Resolves the keyed @t calls of the program's modules when some module not done yet has @t
// uses or a catalog; false after an error was reported.
bool localize_keys(ModuleRegistry *reg);
// Gives the first const "__tr_all" initialized by an array literal, in module order, the sorted
// language codes of every module's language list (at most kMaxProgramLanguages).
void fill_program_languages(ModuleRegistry *reg);

inline constexpr u32 kMaxProgramLanguages = 256;
