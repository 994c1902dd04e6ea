// A module's constants by name, hashed, so that a module importing a thousand others finds
// each constant without walking all of theirs.
#pragma once

#include "ast.h"

// The first of the module's constants with this name, as a walk of m->consts would find it, or
// null. Short lists are walked; a longer one is indexed in the module's arena on its first
// lookup, and the index follows the list as it grows at its end (a list changed in any other
// way is indexed again). Without an arena (or when it refuses) the list is walked.
const AstConst *vesk_module_const(AstModule *m, const char *name, u32 len);
