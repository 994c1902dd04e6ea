// The names an AArch64 body spells: registers, shifts and extends, conditions, barrier
// options and system registers.
#include "asm/a64.h"

#include <cstring>

namespace a64 {

namespace {

// Turns the text of an operand into the number or bit field an instruction word carries, and
// answers false or -1 for text it does not know. Fixed names go through table scans that compare
// with text_is: length first, then bytes, so case matters and the text needs no terminator.
// Numbered registers and the generic system register form are parsed digit by digit instead.
// Nothing here reports an error or keeps state; that is left to the caller.
bool text_is(const char *s, u32 len, const char *word) {
    return strlen(word) == len && memcmp(s, word, len) == 0;
}

// Reads a decimal number without a leading zero ("0" itself is fine); false for anything else.
bool read_decimal(const char *s, u32 len, u32 *out) {
    // At most two digits keeps v at 99 or less, so it cannot overflow, and "x07" is refused while
    // "x7" passes.
    if (len == 0 || len > 2 || (len == 2 && s[0] == '0')) return false;
    u32 v = 0;
    for (u32 i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + u32(s[i] - '0');
    }
    *out = v;
    return true;
}

struct NamedCode {
    const char *name;
    i32 code;
};

// Plain shifts hold 0 to 3 and extends start at 8, so a code of 8 or more tells an extend from a
// shift.
const NamedCode SHIFTS[] = {
    {"lsl", 0},   {"lsr", 1},   {"asr", 2},   {"ror", 3},   {"uxtb", 8},  {"uxth", 9},
    {"uxtw", 10}, {"uxtx", 11}, {"sxtb", 12}, {"sxth", 13}, {"sxtw", 14}, {"sxtx", 15},
};

// Two spellings may share a code: "cs" and "hs" both give 2, "cc" and "lo" both give 3.
const NamedCode CONDS[] = {
    {"eq", 0}, {"ne", 1}, {"cs", 2}, {"hs", 2},  {"cc", 3},  {"lo", 3},  {"mi", 4},  {"pl", 5},  {"vs", 6},
    {"vc", 7}, {"hi", 8}, {"ls", 9}, {"ge", 10}, {"lt", 11}, {"gt", 12}, {"le", 13}, {"al", 14}, {"nv", 15},
};

const NamedCode BARRIERS[] = {
    {"sy", 15}, {"st", 14},   {"ld", 13},   {"ish", 11}, {"ishst", 10}, {"ishld", 9},
    {"nsh", 7}, {"nshst", 6}, {"nshld", 5}, {"osh", 3},  {"oshst", 2},  {"oshld", 1},
};

struct SysReg {
    const char *name;
    u32 op0, op1, crn, crm, op2;
};

const SysReg SYSREGS[] = {
    {"nzcv", 3, 3, 4, 2, 0},        {"daif", 3, 3, 4, 2, 1},        {"fpcr", 3, 3, 4, 4, 0},
    {"fpsr", 3, 3, 4, 4, 1},        {"tpidr_el0", 3, 3, 13, 0, 2},  {"tpidrro_el0", 3, 3, 13, 0, 3},
    {"cntvct_el0", 3, 3, 14, 0, 2}, {"cntfrq_el0", 3, 3, 14, 0, 0}, {"ctr_el0", 3, 3, 0, 0, 1},
    {"dczid_el0", 3, 3, 0, 0, 7},   {"midr_el1", 3, 0, 0, 0, 0},    {"mpidr_el1", 3, 0, 0, 0, 5},
    {"currentel", 3, 0, 4, 2, 2},
};

template <size_t N>
i32 lookup(const NamedCode (&table)[N], const char *s, u32 len) {
    for (const NamedCode &e : table)
        if (text_is(s, len, e.name)) return e.code;
    // -1 is free to mean "no such name" because the tables hold no negative code.
    return -1;
}

u32 sysreg_field(u32 op0, u32 op1, u32 crn, u32 crm, u32 op2) {
    // op0 must be 2 or 3, as the subtraction leaves one bit for it. For nzcv (3, 3, 4, 2, 0) the
    // parts are 0x80000, 0x30000, 0x4000, 0x200 and 0, together 0xb4200.
    return (op0 - 2) << 19 | op1 << 16 | crn << 12 | crm << 8 | op2 << 5;
}

// Reads a decimal number of any length up to `max`, consuming it from *s.
bool take_number(const char **s, const char *end, u32 max, u32 *out) {
    const char *p = *s;
    u32 v = 0;
    if (p == end || *p < '0' || *p > '9') return false;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + u32(*p - '0');
        // Testing after each digit stops a long run of digits before v can overflow. Leading zeros
        // pass here, unlike in read_decimal, and *s moves only on success.
        if (v > max) return false;
        p++;
    }
    *s = p;
    *out = v;
    return true;
}

bool take_text(const char **s, const char *end, const char *word) {
    size_t n = strlen(word);
    // The remaining length is tested first so that memcmp stays inside the text.
    if (size_t(end - *s) < n || memcmp(*s, word, n) != 0) return false;
    *s += n;
    return true;
}

}  // namespace

bool regname(const char *s, u32 len, u32 *num, RegClass *cls) {
    // "sp" and "xzr" give the same number and class, so a caller that must tell them apart has to
    // look at the text.
    if (text_is(s, len, "sp")) return *num = 31, *cls = REG_X, true;
    if (text_is(s, len, "xzr")) return *num = 31, *cls = REG_X, true;
    if (text_is(s, len, "fp")) return *num = 29, *cls = REG_X, true;
    if (text_is(s, len, "lr")) return *num = 30, *cls = REG_X, true;
    if (text_is(s, len, "wsp")) return *num = 31, *cls = REG_W, true;
    if (text_is(s, len, "wzr")) return *num = 31, *cls = REG_W, true;
    if (len < 2) return false;
    RegClass c;
    u32 max;
    switch (s[0]) {
        case 'x': c = REG_X, max = 30; break;
        case 'w': c = REG_W, max = 30; break;
        case 'd': c = REG_D, max = 31; break;
        case 's': c = REG_S, max = 31; break;
        case 'q': c = REG_Q, max = 31; break;
        default: return false;
    }
    u32 n;
    // With x and w stopping at 30, number 31 is reached in those classes by name alone: "x31" is
    // refused, "d31" is accepted.
    if (!read_decimal(s + 1, len - 1, &n) || n > max) return false;
    *num = n;
    *cls = c;
    return true;
}

i32 shift_code(const char *s, u32 len) { return lookup(SHIFTS, s, len); }

i32 cond_code(const char *s, u32 len) { return lookup(CONDS, s, len); }

i32 barrier_code(const char *s, u32 len) { return lookup(BARRIERS, s, len); }

bool sysreg_of(const char *s, u32 len, u32 *field) {
    for (const SysReg &r : SYSREGS)
        if (text_is(s, len, r.name)) return *field = sysreg_field(r.op0, r.op1, r.crn, r.crm, r.op2), true;
    // The generic form s<op0>_<op1>_c<n>_c<m>_<op2>.
    const char *p = s, *end = s + len;
    u32 op0, op1, crn, crm, op2;
    // op0 below 2 is refused here because sysreg_field would wrap on it.
    if (!take_text(&p, end, "s") || !take_number(&p, end, 3, &op0) || op0 < 2) return false;
    if (!take_text(&p, end, "_") || !take_number(&p, end, 7, &op1)) return false;
    if (!take_text(&p, end, "_c") || !take_number(&p, end, 15, &crn)) return false;
    if (!take_text(&p, end, "_c") || !take_number(&p, end, 15, &crm)) return false;
    // Requiring p == end rejects trailing text. "s3_3_c4_c2_0" passes and yields 0xb4200, the same
    // field as "nzcv".
    if (!take_text(&p, end, "_") || !take_number(&p, end, 7, &op2) || p != end) return false;
    *field = sysreg_field(op0, op1, crn, crm, op2);
    return true;
}

}  // namespace a64
