// The plural rules of the languages a keyed catalog may name, and the names of the categories.
#pragma once

#include "front/base.h"

inline constexpr u32 kTrCategoryCount = 6;
// "zero", "one", "two", "few", "many", "other": the category numbers 0 to 5.
extern const char *const kTrCategoryNames[kTrCategoryCount];

// The number of rows of the rule table.
u32 tr_rule_count();
// The rule text of a language: the row whose code equals the given one ignoring ASCII case
// ('_' matching '-'); else, for a code with '-' or '_', the row of the part before the first of
// them; else "".
const char *tr_rules_of(const char *code, u32 len);
// The categories a rule text names at the start of its rules, with "other" always: bit c for
// category c.
u8 tr_rule_categories(const char *rule);
