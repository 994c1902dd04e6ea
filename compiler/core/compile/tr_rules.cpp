// The cardinal plural rules of CLDR for the languages a catalog may name, in the compact form
// the locale module evaluates at run time: per category other than "other", its name, a colon,
// the condition and a semicolon, in the order zero, one, two, few, many. A language with the
// "other" category alone has the empty text.
#include "compile/tr_rules.h"

#include <cstring>

namespace {

// One row of the table. Both texts are static, so a rule handed out by tr_rules_of stays valid for
// the whole run and is not to be freed.
struct TrRule {
    // Written with '-' between parts and in its usual case, as in "pt-PT". The lookup folds the
    // case of both sides but turns '_' into '-' only in the caller's text, so a row spelled with
    // '_' could not be found.
    const char *code;
    // In a condition "a..b" is a range with both ends in it, a ',' separates alternatives, '%' is
    // the remainder, and "and" binds tighter than "or". Each rule must end in ';' because
    // tr_rule_categories steps from one rule to the next by it. The text is empty, not null, for a
    // language without such rules.
    const char *rule;
};

// The letters are the CLDR operands, taken from the number as it is written. For "1.50", n is 1.5,
// i is 1 (the integer part), v is 2 (fraction digits shown), f is 50 and t is 5 (the fraction with
// and without trailing zeros); e is the exponent of compact notation. Traced for "ru": 22 has i %
// 10 = 2 and i % 100 = 22, so it is few; 12 is kept out of few by "!= 12..14" and is many; 1.5 has
// v = 1, meets no condition and is left to "other".
const TrRule kTkRules[] = {
    {"af", "one:n = 1;"},
    {"ak", "one:n = 0..1;"},
    {"am", "one:i = 0 or n = 1;"},
    {"an", "one:n = 1;"},
    {"ar", "zero:n = 0;one:n = 1;two:n = 2;few:n % 100 = 3..10;many:n % 100 = 11..99;"},
    {"ars", "zero:n = 0;one:n = 1;two:n = 2;few:n % 100 = 3..10;many:n % 100 = 11..99;"},
    {"as", "one:i = 0 or n = 1;"},
    {"asa", "one:n = 1;"},
    {"ast", "one:i = 1 and v = 0;"},
    {"az", "one:n = 1;"},
    {"bal", "one:n = 1;"},
    {"be", "one:n % 10 = 1 and n % 100 != 11;few:n % 10 = 2..4 and n % 100 != 12..14;many:n % 10 = 0 or n % 10 = 5..9 or n % 100 = 11..14;"},
    {"bem", "one:n = 1;"},
    {"bez", "one:n = 1;"},
    {"bg", "one:n = 1;"},
    {"bho", "one:n = 0..1;"},
    {"blo", "zero:n = 0;one:n = 1;"},
    {"bm", ""},
    {"bn", "one:i = 0 or n = 1;"},
    {"bo", ""},
    {"br", "one:n % 10 = 1 and n % 100 != 11,71,91;two:n % 10 = 2 and n % 100 != 12,72,92;few:n % 10 = 3..4,9 and n % 100 != 10..19,70..79,90..99;many:n != 0 and n % 1000000 = 0;"},
    {"brx", "one:n = 1;"},
    {"bs", "one:v = 0 and i % 10 = 1 and i % 100 != 11 or f % 10 = 1 and f % 100 != 11;few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14 or f % 10 = 2..4 and f % 100 != 12..14;"},
    {"ca", "one:i = 1 and v = 0;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"ce", "one:n = 1;"},
    {"ceb", "one:v = 0 and i = 1,2,3 or v = 0 and i % 10 != 4,6,9 or v != 0 and f % 10 != 4,6,9;"},
    {"cgg", "one:n = 1;"},
    {"chr", "one:n = 1;"},
    {"ckb", "one:n = 1;"},
    {"cs", "one:i = 1 and v = 0;few:i = 2..4 and v = 0;many:v != 0;"},
    {"csw", "one:n = 0..1;"},
    {"cv", "one:n = 1;"},
    {"cy", "zero:n = 0;one:n = 1;two:n = 2;few:n = 3;many:n = 6;"},
    {"da", "one:n = 1 or t != 0 and i = 0,1;"},
    {"de", "one:i = 1 and v = 0;"},
    {"doi", "one:i = 0 or n = 1;"},
    {"dsb", "one:v = 0 and i % 100 = 1 or f % 100 = 1;two:v = 0 and i % 100 = 2 or f % 100 = 2;few:v = 0 and i % 100 = 3..4 or f % 100 = 3..4;"},
    {"dv", "one:n = 1;"},
    {"dz", ""},
    {"ee", "one:n = 1;"},
    {"el", "one:n = 1;"},
    {"en", "one:i = 1 and v = 0;"},
    {"eo", "one:n = 1;"},
    {"es", "one:n = 1;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"et", "one:i = 1 and v = 0;"},
    {"eu", "one:n = 1;"},
    {"fa", "one:i = 0 or n = 1;"},
    {"ff", "one:i = 0,1;"},
    {"fi", "one:i = 1 and v = 0;"},
    {"fil", "one:v = 0 and i = 1,2,3 or v = 0 and i % 10 != 4,6,9 or v != 0 and f % 10 != 4,6,9;"},
    {"fo", "one:n = 1;"},
    {"fr", "one:i = 0,1;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"fur", "one:n = 1;"},
    {"fy", "one:i = 1 and v = 0;"},
    {"ga", "one:n = 1;two:n = 2;few:n = 3..6;many:n = 7..10;"},
    {"gd", "one:n = 1,11;two:n = 2,12;few:n = 3..10,13..19;"},
    {"gl", "one:i = 1 and v = 0;"},
    {"gsw", "one:n = 1;"},
    {"gu", "one:i = 0 or n = 1;"},
    {"guw", "one:n = 0..1;"},
    {"gv", "one:v = 0 and i % 10 = 1;two:v = 0 and i % 10 = 2;few:v = 0 and i % 100 = 0,20,40,60,80;many:v != 0;"},
    {"ha", "one:n = 1;"},
    {"haw", "one:n = 1;"},
    {"he", "one:i = 1 and v = 0 or i = 0 and v != 0;two:i = 2 and v = 0;"},
    {"hi", "one:i = 0 or n = 1;"},
    {"hnj", ""},
    {"hr", "one:v = 0 and i % 10 = 1 and i % 100 != 11 or f % 10 = 1 and f % 100 != 11;few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14 or f % 10 = 2..4 and f % 100 != 12..14;"},
    {"hsb", "one:v = 0 and i % 100 = 1 or f % 100 = 1;two:v = 0 and i % 100 = 2 or f % 100 = 2;few:v = 0 and i % 100 = 3..4 or f % 100 = 3..4;"},
    {"hu", "one:n = 1;"},
    {"hy", "one:i = 0,1;"},
    {"ia", "one:i = 1 and v = 0;"},
    {"id", ""},
    {"ie", "one:i = 1 and v = 0;"},
    {"ig", ""},
    {"ii", ""},
    {"io", "one:i = 1 and v = 0;"},
    {"is", "one:t = 0 and i % 10 = 1 and i % 100 != 11 or t % 10 = 1 and t % 100 != 11;"},
    {"it", "one:i = 1 and v = 0;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"iu", "one:n = 1;two:n = 2;"},
    {"ja", ""},
    {"jbo", ""},
    {"jgo", "one:n = 1;"},
    {"jmc", "one:n = 1;"},
    {"jv", ""},
    {"jw", ""},
    {"ka", "one:n = 1;"},
    {"kab", "one:i = 0,1;"},
    {"kaj", "one:n = 1;"},
    {"kcg", "one:n = 1;"},
    {"kde", ""},
    {"kea", ""},
    {"kk", "one:n = 1;"},
    {"kkj", "one:n = 1;"},
    {"kl", "one:n = 1;"},
    {"km", ""},
    {"kn", "one:i = 0 or n = 1;"},
    {"ko", ""},
    {"kok-Latn", "one:i = 0 or n = 1;"},
    {"kok", "one:i = 0 or n = 1;"},
    {"ks", "one:n = 1;"},
    {"ksb", "one:n = 1;"},
    {"ksh", "zero:n = 0;one:n = 1;"},
    {"ku", "one:n = 1;"},
    {"kw", "zero:n = 0;one:n = 1;two:n % 100 = 2,22,42,62,82 or n % 1000 = 0 and n % 100000 = 1000..20000,40000,60000,80000 or n != 0 and n % 1000000 = 100000;few:n % 100 = 3,23,43,63,83;many:n != 1 and n % 100 = 1,21,41,61,81;"},
    {"ky", "one:n = 1;"},
    {"lag", "zero:n = 0;one:i = 0,1 and n != 0;"},
    {"lb", "one:n = 1;"},
    {"lg", "one:n = 1;"},
    {"lij", "one:i = 1 and v = 0;"},
    {"lkt", ""},
    {"lld", "one:i = 1 and v = 0;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"ln", "one:n = 0..1;"},
    {"lo", ""},
    {"lt", "one:n % 10 = 1 and n % 100 != 11..19;few:n % 10 = 2..9 and n % 100 != 11..19;many:f != 0;"},
    {"lv", "zero:n % 10 = 0 or n % 100 = 11..19 or v = 2 and f % 100 = 11..19;one:n % 10 = 1 and n % 100 != 11 or v = 2 and f % 10 = 1 and f % 100 != 11 or v != 2 and f % 10 = 1;"},
    {"mas", "one:n = 1;"},
    {"mg", "one:n = 0..1;"},
    {"mgo", "one:n = 1;"},
    {"mk", "one:v = 0 and i % 10 = 1 and i % 100 != 11 or f % 10 = 1 and f % 100 != 11;"},
    {"ml", "one:n = 1;"},
    {"mn", "one:n = 1;"},
    {"mo", "one:i = 1 and v = 0;few:v != 0 or n = 0 or n != 1 and n % 100 = 1..19;"},
    {"mr", "one:n = 1;"},
    {"ms", ""},
    {"mt", "one:n = 1;two:n = 2;few:n = 0 or n % 100 = 3..10;many:n % 100 = 11..19;"},
    {"my", ""},
    {"nah", "one:n = 1;"},
    {"naq", "one:n = 1;two:n = 2;"},
    {"nb", "one:n = 1;"},
    {"nd", "one:n = 1;"},
    {"ne", "one:n = 1;"},
    {"nl", "one:i = 1 and v = 0;"},
    {"nn", "one:n = 1;"},
    {"nnh", "one:n = 1;"},
    {"no", "one:n = 1;"},
    {"nqo", ""},
    {"nr", "one:n = 1;"},
    {"nso", "one:n = 0..1;"},
    {"ny", "one:n = 1;"},
    {"nyn", "one:n = 1;"},
    {"om", "one:n = 1;"},
    {"or", "one:n = 1;"},
    {"os", "one:n = 1;"},
    {"osa", ""},
    {"pa", "one:n = 0..1;"},
    {"pap", "one:n = 1;"},
    {"pcm", "one:i = 0 or n = 1;"},
    {"pl", "one:i = 1 and v = 0;few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14;many:v = 0 and i != 1 and i % 10 = 0..1 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 12..14;"},
    {"prg", "zero:n % 10 = 0 or n % 100 = 11..19 or v = 2 and f % 100 = 11..19;one:n % 10 = 1 and n % 100 != 11 or v = 2 and f % 10 = 1 and f % 100 != 11 or v != 2 and f % 10 = 1;"},
    {"ps", "one:n = 1;"},
    {"pt-PT", "one:i = 1 and v = 0;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"pt", "one:i = 0..1;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"rm", "one:n = 1;"},
    {"ro", "one:i = 1 and v = 0;few:v != 0 or n = 0 or n != 1 and n % 100 = 1..19;"},
    {"rof", "one:n = 1;"},
    {"ru", "one:v = 0 and i % 10 = 1 and i % 100 != 11;few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14;many:v = 0 and i % 10 = 0 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 11..14;"},
    {"rwk", "one:n = 1;"},
    {"sah", ""},
    {"saq", "one:n = 1;"},
    {"sat", "one:n = 1;two:n = 2;"},
    {"sc", "one:i = 1 and v = 0;"},
    {"scn", "one:i = 1 and v = 0;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"sd", "one:n = 1;"},
    {"sdh", "one:n = 1;"},
    {"se", "one:n = 1;two:n = 2;"},
    {"seh", "one:n = 1;"},
    {"ses", ""},
    {"sg", ""},
    {"sgs", "one:n % 10 = 1 and n % 100 != 11;two:n = 2;few:n != 2 and n % 10 = 2..9 and n % 100 != 11..19;many:f != 0;"},
    {"sh", "one:v = 0 and i % 10 = 1 and i % 100 != 11 or f % 10 = 1 and f % 100 != 11;few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14 or f % 10 = 2..4 and f % 100 != 12..14;"},
    {"shi", "one:i = 0 or n = 1;few:n = 2..10;"},
    {"si", "one:n = 0,1 or i = 0 and f = 1;"},
    {"sk", "one:i = 1 and v = 0;few:i = 2..4 and v = 0;many:v != 0;"},
    {"sl", "one:v = 0 and i % 100 = 1;two:v = 0 and i % 100 = 2;few:v = 0 and i % 100 = 3..4 or v != 0;"},
    {"sma", "one:n = 1;two:n = 2;"},
    {"smi", "one:n = 1;two:n = 2;"},
    {"smj", "one:n = 1;two:n = 2;"},
    {"smn", "one:n = 1;two:n = 2;"},
    {"sms", "one:n = 1;two:n = 2;"},
    {"sn", "one:n = 1;"},
    {"so", "one:n = 1;"},
    {"sq", "one:n = 1;"},
    {"sr", "one:v = 0 and i % 10 = 1 and i % 100 != 11 or f % 10 = 1 and f % 100 != 11;few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14 or f % 10 = 2..4 and f % 100 != 12..14;"},
    {"ss", "one:n = 1;"},
    {"ssy", "one:n = 1;"},
    {"st", "one:n = 1;"},
    {"su", ""},
    {"sv", "one:i = 1 and v = 0;"},
    {"sw", "one:i = 1 and v = 0;"},
    {"syr", "one:n = 1;"},
    {"ta", "one:n = 1;"},
    {"te", "one:n = 1;"},
    {"teo", "one:n = 1;"},
    {"th", ""},
    {"ti", "one:n = 0..1;"},
    {"tig", "one:n = 1;"},
    {"tk", "one:n = 1;"},
    {"tl", "one:v = 0 and i = 1,2,3 or v = 0 and i % 10 != 4,6,9 or v != 0 and f % 10 != 4,6,9;"},
    {"tn", "one:n = 1;"},
    {"to", ""},
    {"tpi", ""},
    {"tr", "one:n = 1;"},
    {"ts", "one:n = 1;"},
    {"tzm", "one:n = 0..1 or n = 11..99;"},
    {"ug", "one:n = 1;"},
    {"uk", "one:v = 0 and i % 10 = 1 and i % 100 != 11;few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14;many:v = 0 and i % 10 = 0 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 11..14;"},
    {"und", ""},
    {"ur", "one:i = 1 and v = 0;"},
    {"uz", "one:n = 1;"},
    {"ve", "one:n = 1;"},
    {"vec", "one:i = 1 and v = 0;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
    {"vi", ""},
    {"vo", "one:n = 1;"},
    {"vun", "one:n = 1;"},
    {"wa", "one:n = 0..1;"},
    {"wae", "one:n = 1;"},
    {"wo", ""},
    {"xh", "one:n = 1;"},
    {"xog", "one:n = 1;"},
    {"yi", "one:i = 1 and v = 0;"},
    {"yo", ""},
    {"yue", ""},
    {"zh", ""},
    {"zu", "one:i = 0 or n = 1;"},
};

// Changes ASCII letters only and doesn't depend on the C locale, so codes compare the same on
// every machine. Other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The row's code equals the text ignoring ASCII case, '_' in the text matching '-'.
bool code_is(const char *row, const char *code, u32 len) {
    // The caller's text comes with a length and need not end in NUL. Comparing lengths first keeps
    // both indexes in range below and stops "kok" from matching the start of "kok-Latn".
    if (std::strlen(row) != len) return false;
    for (u32 i = 0; i < len; i++) {
        // "pt_pt" matches the row "pt-PT": '_' becomes '-', then both sides are lowered, the row
        // too because some rows hold capitals.
        char c = code[i] == '_' ? '-' : code[i];
        if (lower(row[i]) != lower(c)) return false;
    }
    return true;
}

// A plain scan over the rows. Null means that no row has this code, which differs from the empty
// text of a row that exists; tr_rules_of needs the difference to know whether to try the shorter
// code.
const char *find(const char *code, u32 len) {
    // Whole codes are compared, so the order of the rows doesn't matter as long as no code appears
    // twice.
    for (const TrRule &r : kTkRules)
        if (code_is(r.code, code, len)) return r.rule;
    return nullptr;
}

}  // namespace

// The position of a name is its category number and its bit in the mask of tr_rule_categories.
// Moving a name changes both, and "other" must stay at 5, where that function sets its bit
// directly.
const char *const kTrCategoryNames[kTrCategoryCount] = {"zero", "one", "two", "few", "many", "other"};

// Taken from the array's own size, so adding a row needs no second edit.
u32 tr_rule_count() { return sizeof kTkRules / sizeof kTkRules[0]; }

const char *tr_rules_of(const char *code, u32 len) {
    // The whole code goes first so that a regional row wins over its language. It matters for
    // Portuguese: 0 is "one" under "pt" (i = 0..1) but "other" under "pt-PT" (i = 1 and v = 0).
    if (const char *r = find(code, len)) return r;
    for (u32 i = 0; i < len; i++) {
        // Only the first separator counts. "pt_BR" has no row of its own, is cut at index 2 and
        // takes the row "pt". "kok-Latn-IN" goes straight to "kok", and the row "kok-Latn" is not
        // tried.
        if (code[i] != '-' && code[i] != '_') continue;
        const char *r = find(code, i);
        // Ends the search whether or not the short code was found. A code that begins with a
        // separator gives an empty part, which no row matches, so it ends here with "".
        return r ? r : "";
    }
    // Reached by a code without a separator and without a row. The caller gets the same "" as for
    // a language with "other" alone, so an unknown language can't be told apart by this result.
    return "";
}

u8 tr_rule_categories(const char *rule) {
    // Bit 5 is "other", set up front because the rule texts leave it out. An empty text skips the
    // loop and returns just this bit, 32.
    u8 mask = 1u << 5;
    // At the top of each pass, at stands on the first letter of a rule's name or on the closing
    // NUL. The text of "ru" names one, few and many, which gives 2 + 8 + 16 + 32 = 58.
    for (const char *at = rule; *at;) {
        for (u32 c = 0; c < kTrCategoryCount; c++) {
            u64 n = std::strlen(kTrCategoryNames[c]);
            // The ':' check makes sure that the whole name was matched. at[n] is read only after n
            // bytes agreed, so it lies at most on the closing NUL. The comparison is made only at
            // the start of a rule, so words inside a condition are not taken for names.
            if (std::strncmp(at, kTrCategoryNames[c], n) == 0 && at[n] == ':') mask |= u8(1u << c);
        }
        const char *end = std::strchr(at, ';');
        // A last rule without ';' has had its name counted by now; there is nothing after it to
        // step to.
        if (!end) break;
        at = end + 1;
    }
    return mask;
}
