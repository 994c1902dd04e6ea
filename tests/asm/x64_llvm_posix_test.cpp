// Decodes what the x86-64 assembler emits with llvm-mc and compares the decoded instructions
// (not the bytes: several forms have more than one valid encoding) with the instructions
// that were written: a broad table of forms in 64-, 32- and 16-bit code, and a sweep of every
// accepted pairing of a pool of operands in code blobs and function bodies. Skips when
// llvm-mc is not installed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "asm/asm_source.h"
#include "asm/x64_run.h"
#include "host_tools.h"

namespace {

// Both texts pass through normalise before they are compared, so want may leave out size keywords
// such as "dword ptr " and may write an immediate as any decimal with the same bits in the
// operand, for example -1 or 4294967295 for eax.
struct Form {
    std::string ours;  // instruction text for our assembler
    std::string want;  // the instruction in the disassembler's Intel syntax
};

// The index is the register's hardware number, and the four tables share it: entry 1 is rcx, ecx,
// cx and cl. reg, regs_of and kParamRegs rely on this order, so the tables must keep it in step.
const char *const R64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                           "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char *const R32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                           "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char *const R16[] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                           "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// Entries 4 to 7 are the low bytes spl, bpl, sil and dil, which need a REX prefix. regs_of
// therefore stops after entry 3 for byte registers outside 64-bit code.
const char *const R8[] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                          "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};

// A size other than 1, 2 or 4 picks the 64-bit table. n is not checked and must lie in 0..15;
// callers with fixed number lists compare against the size of regs_of first.
const char *reg(i32 size, i32 n) {
    switch (size) {
        case 1: return R8[n];
        case 2: return R16[n];
        case 4: return R32[n];
        default: return R64[n];
    }
}

// The register size a name has in the disassembler's text, 0 for none.
i32 reg_size_of(const std::string &name) {
    // Compares whole names, so control and segment registers, memory operands and numbers give 0.
    // normalise and sweep_want use that 0 to step over operands that do not settle the operand
    // size.
    for (i32 n = 0; n < 16; n++) {
        if (name == R64[n]) return 8;
        if (name == R32[n]) return 4;
        if (name == R16[n]) return 2;
        if (name == R8[n]) return 1;
    }
    return 0;
}

// Decimal output matters here: is_integer, and with it the masking in normalise, does not
// recognise hexadecimal text.
std::string num(i64 v) { return std::to_string(v); }

// Memory written both ways: ours "[rbx - 8]", theirs "[rbx - 8]" / "[rbx]" / "fs:[8]".
struct Mem {
    std::string ours, want;
};

// Our text spells the displacement out even when it is zero, "[rbx + 0]", while the wanted text
// drops it, "[rbx]". With disp16 the wanted displacement is the value wrapped to a signed 16 bits:
// mem("bx", 65535, true) gives "[bx + 65535]" and "[bx - 1]".
Mem mem(const std::string &base, i64 disp, bool disp16 = false) {
    std::string o = "[" + base + (disp < 0 ? " - " + num(-disp) : " + " + num(disp)) + "]";
    // fs and gs stand where a base register would but mean a segment override on an absolute
    // address, which is printed with the segment outside the brackets and the offset kept even if
    // zero.
    if (base == "fs" || base == "gs") return {o, base + ":[" + num(disp) + "]"};
    i64 shown = disp16 ? i64(i16(disp)) : disp;
    std::string w = "[" + base;
    if (shown > 0) w += " + " + num(shown);
    if (shown < 0) w += " - " + num(-shown);
    return {o, w + "]"};
}

// One processor mode with the llvm-mc triple that decodes it and the forms gathered for it. The
// *_forms functions fill forms, and check_mode then pairs entry k with the k-th decoded piece.
struct Mode {
    i32 bits;
    const char *triple;
    std::vector<Form> forms;

    void add(const std::string &ours, const std::string &want) { forms.push_back({ours, want}); }
    // For forms whose mnemonic reads the same on both sides. Where the disassembler uses another
    // name, as with movabs or "lock cmpxchg", the caller spells out both texts through add.
    void add2(const char *m, const std::string &a, const std::string &b, const std::string &wa,
              const std::string &wb) {
        add(std::string(m) + "(" + a + ", " + b + ")", std::string(m) + " " + wa + ", " + wb);
    }
};

// The registers of a size that the mode has (no REX registers outside 64-bit code).
std::vector<i32> regs_of(const Mode &m, i32 size) {
    std::vector<i32> v;
    // Outside 64-bit code this gives registers 0 to 7, or 0 to 3 for bytes, since byte entries 4
    // to 7 of R8 cannot be encoded without REX.
    i32 count = m.bits == 64 ? 16 : (size == 1 ? 4 : 8);
    for (i32 n = 0; n < count; n++) v.push_back(n);
    return v;
}

std::vector<i32> sizes_of(const Mode &m) {
    if (m.bits == 64) return {1, 2, 4, 8};
    return {1, 2, 4};
}

// The order is part of the test's coverage, because callers walk the list with strides of 2 to 5.
// Each base register contributes a run of ten displacements, so stride 3 reaches different
// displacements from base to base, while stride 5 meets just 0 and 128 on them. Changing the
// length of a displacement list shifts what those loops cover.
std::vector<Mem> memories(const Mode &m) {
    std::vector<Mem> v;
    // The values sit on both sides of the edge between a one-byte and a four-byte displacement:
    // 127 and -128 still fit a signed byte, 128 and -129 do not. The last two are the signed
    // 32-bit limits.
    const i64 disps32[] = {0, 1, -1, 127, -128, 128, -129, 0x12345678, 0x7fffffff, -0x7fffffff - 1};
    if (m.bits == 64) {
        for (const char *b : R64)
            for (i64 d : disps32) v.push_back(mem(b, d));
    }
    // 16-bit code gets the 32-bit bases as well, reached through an address-size prefix, and adds
    // its own four base registers below.
    if (m.bits == 32 || m.bits == 16) {
        for (i32 n = 0; n < 8; n++)
            for (i64 d : disps32) v.push_back(mem(R32[n], d));
    }
    if (m.bits == 16) {
        // The list runs from the signed minimum to the unsigned maximum of 16 bits. 65535 and -1
        // are the same displacement modulo 65536, so both are wanted as "- 1".
        const i64 disps16[] = {0, 1, -1, 127, -128, 128, 0x1234, 0x7fff, -32768, 65535};
        for (const char *b : {"bx", "bp", "si", "di"})
            for (i64 d : disps16) v.push_back(mem(b, d, true));
    }
    for (const char *s : {"fs", "gs"})
        for (i64 d : {8, 0x7ffe}) v.push_back(mem(s, d));
    return v;
}

// For 1, 2 and 4 bytes the values run from the signed minimum to the unsigned maximum, with the
// sign-extended byte edges in between. An 8-byte operand takes a sign-extended 32-bit immediate
// except in mov, which has a full 64-bit form; that is why values beyond the signed 32-bit range
// appear under mov alone.
std::vector<i64> imms_of(i32 size, bool mov) {
    switch (size) {
        case 1: return {-128, -1, 0, 1, 127, 128, 255};
        case 2: return {-32768, -129, -128, -1, 0, 127, 128, 255, 0x1234, 32767, 65535};
        case 4:
            return {-2147483647 - 1, -129, -128, -1, 0, 127, 128, 0x12345678, 2147483647,
                    0x80000000, 0xffffffff};
        default:
            if (mov)
                return {-2147483647 - 1, -1, 0, 127, 128, 2147483647, 0x80000000, -2147483649LL,
                        0x100000000, INT64_MIN, INT64_MAX};
            return {-2147483647 - 1, -129, -128, -1, 0, 127, 128, 2147483647};
    }
}

// Builds both texts of a form from the same register number or Mem, so the two sides cannot drift
// apart. Combinations that a mode cannot encode have to be skipped here, since check_mode reports
// a form that does not assemble as a failure.
void general_forms(Mode &m) {
    std::vector<Mem> mems = memories(m);
    // A few registers of each size for the memory forms: the first, one needing SIB or a
    // displacement as r/m, and REX ones.
    auto probe_regs = [&](i32 size) {
        std::vector<i32> v = {0, 5, 7};
        if (m.bits == 64) v.insert(v.end(), {8, 12, 15});
        // Byte registers 5 and 7 do not exist without REX, so the list is replaced rather than
        // extended.
        if (m.bits != 64 && size == 1) v = {0, 3};
        return v;
    };

    for (i32 size : sizes_of(m)) {
        for (i32 d : regs_of(m, size))
            for (i32 s : regs_of(m, size)) m.add2("mov", reg(size, d), reg(size, s), reg(size, d), reg(size, s));
        for (i32 r : probe_regs(size))
            for (const Mem &x : mems) {
                m.add2("mov", reg(size, r), x.ours, reg(size, r), x.want);
                m.add2("mov", x.ours, reg(size, r), x.want, reg(size, r));
            }
        for (i32 r : regs_of(m, size))
            for (i64 v : imms_of(size, true)) {
                // The disassembler calls the form with an eight-byte immediate movabs. 2147483647
                // still fits the sign-extended 32-bit immediate and is wanted as mov; 0x80000000
                // is one more and is wanted as movabs.
                bool abs64 = size == 8 && (v < INT32_MIN || v > INT32_MAX);
                m.add(std::string("mov(") + reg(size, r) + ", " + num(v) + ")",
                      std::string(abs64 ? "movabs " : "mov ") + reg(size, r) + ", " + num(v));
            }
    }

    // lea
    for (i32 size : {2, 4, 8}) {
        if (m.bits != 64 && size == 8) continue;
        for (i32 r : probe_regs(size))
            for (const Mem &x : mems) {
                // lea computes an address and ignores the segment, so the fs and gs operands have
                // no distinct form to check. The substring search is enough because no base
                // register name contains either pair of letters.
                if (x.ours.find("fs") != std::string::npos || x.ours.find("gs") != std::string::npos) continue;
                m.add2("lea", reg(size, r), x.ours, reg(size, r), x.want);
            }
    }

    // The ALU group and test.
    const char *alu[] = {"add", "or", "and", "sub", "xor", "cmp"};
    for (const char *op : alu) {
        for (i32 size : sizes_of(m)) {
            std::vector<i32> rs = regs_of(m, size);
            for (i32 d : rs)
                for (i32 s : {0, 3, 5, 6, 9, 13, 15}) {
                    // The source list is written for sixteen registers. With eight, 9, 13 and 15
                    // fall away; with the four byte registers just 0 and 3 remain.
                    if (s >= i32(rs.size())) continue;
                    m.add2(op, reg(size, d), reg(size, s), reg(size, d), reg(size, s));
                }
            for (i32 r : probe_regs(size))
                for (size_t i = 0; i < mems.size(); i += 3) {
                    m.add2(op, reg(size, r), mems[i].ours, reg(size, r), mems[i].want);
                    m.add2(op, mems[i].ours, reg(size, r), mems[i].want, reg(size, r));
                }
            for (i32 r : rs)
                for (i64 v : imms_of(size, false))
                    m.add(std::string(op) + "(" + reg(size, r) + ", " + num(v) + ")",
                          std::string(op) + " " + reg(size, r) + ", " + num(v));
        }
    }
    for (i32 size : sizes_of(m)) {
        for (i32 d : regs_of(m, size)) {
            m.add2("test", reg(size, d), reg(size, 3), reg(size, d), reg(size, 3));
            for (i64 v : imms_of(size, false))
                m.add(std::string("test(") + reg(size, d) + ", " + num(v) + ")",
                      std::string("test ") + reg(size, d) + ", " + num(v));
        }
        for (size_t i = 0; i < mems.size(); i += 5)
            m.add2("test", mems[i].ours, reg(size, 1), mems[i].want, reg(size, 1));
    }

    // Shifts and unary operations.
    for (const char *op : {"shl", "shr", "sar"})
        for (i32 size : sizes_of(m))
            for (i32 r : regs_of(m, size)) {
                std::string name = reg(size, r);
                // A shift by one is printed without its count, so the wanted text is "shl eax" for
                // shl(eax, 1). That is also why 1 is missing from the counts below, which end at
                // the operand's highest bit number, for example 31 for eax.
                m.add(std::string(op) + "(" + name + ", 1)", std::string(op) + " " + name);
                m.add(std::string(op) + "(" + name + ", cl)", std::string(op) + " " + name + ", cl");
                for (i64 n : {i64(0), i64(2), i64(7), i64(8 * size - 1)})
                    m.add(std::string(op) + "(" + name + ", " + num(n) + ")",
                          std::string(op) + " " + name + ", " + num(n));
            }
    for (const char *op : {"inc", "dec", "not", "neg"})
        for (i32 size : sizes_of(m))
            for (i32 r : regs_of(m, size))
                m.add(std::string(op) + "(" + reg(size, r) + ")", std::string(op) + " " + reg(size, r));
    for (const char *op : {"rdrand", "rdseed"})
        for (i32 size : {2, 4, 8}) {
            if (m.bits != 64 && size == 8) continue;
            for (i32 r : regs_of(m, size))
                m.add(std::string(op) + "(" + reg(size, r) + ")", std::string(op) + " " + reg(size, r));
        }

    // xchg, in either order; the locked operations.
    for (i32 size : sizes_of(m)) {
        for (i32 a : regs_of(m, size))
            for (i32 b : {1, 2, 7, 8, 14}) {
                // Register 0 is not among the partners, so an exchange of the accumulator with
                // itself is not written: its short encoding, 0x90, is nop. The disassembler may
                // print the two registers in either order, which normalise evens out by sorting
                // them.
                if (b >= i32(regs_of(m, size).size())) continue;
                m.add2("xchg", reg(size, a), reg(size, b), reg(size, a), reg(size, b));
            }
        for (size_t i = 0; i < mems.size(); i += 4) {
            m.add2("xchg", reg(size, 2), mems[i].ours, reg(size, 2), mems[i].want);
            m.add2("xchg", mems[i].ours, reg(size, 0), mems[i].want, reg(size, 0));
        }
        for (size_t i = 0; i < mems.size(); i += 4)
            for (const char *op : {"cmpxchg", "xadd"})
                m.add(std::string("lock_") + op + "(" + mems[i].ours + ", " + reg(size, 1) + ")",
                      std::string("lock ") + op + " " + mems[i].want + ", " + reg(size, 1));
    }

    // Stack.
    i32 stack = m.bits == 64 ? 8 : 4;
    for (i32 size : {2, stack}) {
        // The 2-byte register forms are checked outside 64-bit code, where stack is 4 and the loop
        // covers both sizes.
        if (m.bits == 64 && size == 2) continue;
        for (i32 r : regs_of(m, size)) {
            m.add(std::string("push(") + reg(size, r) + ")", std::string("push ") + reg(size, r));
            m.add(std::string("pop(") + reg(size, r) + ")", std::string("pop ") + reg(size, r));
        }
    }
    // With no register in the instruction, normalise compares a pushed value at the width of the
    // mode. In 16-bit code 65535 and -1 therefore count as the same operand, 0xffff, and the
    // 32-bit limits are left out of that mode.
    std::vector<i64> pushes = {-128, -1, 0, 127, 128, -129};
    if (m.bits == 16) pushes.insert(pushes.end(), {-32768, 32767, 65535, 0x1234});
    else pushes.insert(pushes.end(), {-2147483647 - 1, 2147483647, 0x12345678});
    for (i64 v : pushes) m.add("push(" + num(v) + ")", "push " + num(v));

    // Ports.
    for (i32 size : {1, 2, 4}) {
        // Port transfers use the accumulator, al, ax or eax, and have no 8-byte form. The port is
        // either dx or an immediate byte, hence 255 as the last value.
        const char *acc = reg(size, 0);
        m.add2("in", acc, "dx", acc, "dx");
        m.add2("out", "dx", acc, "dx", acc);
        for (i64 p : {0, 0x60, 255}) {
            m.add2("in", acc, num(p), acc, num(p));
            m.add2("out", num(p), acc, num(p), acc);
        }
    }

    // Control and segment registers.
    i32 crsize = m.bits == 64 ? 8 : 4;
    std::vector<const char *> crs = {"cr0", "cr2", "cr3", "cr4"};
    if (m.bits == 64) crs.push_back("cr8");
    for (const char *cr : crs)
        for (i32 r : regs_of(m, crsize)) {
            m.add2("mov", cr, reg(crsize, r), cr, reg(crsize, r));
            m.add2("mov", reg(crsize, r), cr, reg(crsize, r), cr);
        }
    for (const char *s : {"es", "cs", "ss", "ds", "fs", "gs"})
        for (i32 size : {2, 4, 8}) {
            if (m.bits != 64 && size == 8) continue;
            for (i32 r : {0, 3, 7, 9}) {
                if (r >= i32(regs_of(m, size).size())) continue;
                // cs can be read with mov but not loaded with it, so it appears as a source only.
                if (std::string(s) != "cs") m.add2("mov", s, reg(size, r), s, reg(size, r));
                m.add2("mov", reg(size, r), s, reg(size, r), s);
            }
        }

    // Indirect jumps and calls; ltr.
    i32 word = m.bits / 8;
    for (i32 r : regs_of(m, word)) {
        m.add(std::string("jmp(") + reg(word, r) + ")", std::string("jmp ") + reg(word, r));
        m.add(std::string("call(") + reg(word, r) + ")", std::string("call ") + reg(word, r));
    }
    for (i32 r : regs_of(m, 2)) m.add(std::string("ltr(") + reg(2, r) + ")", std::string("ltr ") + reg(2, r));

    // Descriptor tables and caches.
    std::string tsuffix = m.bits == 64 ? "" : "d";
    for (size_t i = 0; i < mems.size(); i += 2) {
        const Mem &x = mems[i];
        if (x.ours.find("fs") != std::string::npos || x.ours.find("gs") != std::string::npos) continue;
        m.add("lgdt(" + x.ours + ")", "lgdt" + tsuffix + " " + x.want);
        m.add("lidt(" + x.ours + ")", "lidt" + tsuffix + " " + x.want);
        m.add("invlpg(" + x.ours + ")", "invlpg " + x.want);
        m.add("clflush(" + x.ours + ")", "clflush " + x.want);
        m.add("clflushopt(" + x.ours + ")", "clflushopt " + x.want);
        if (m.bits == 64) {
            // The wanted name ends in 64 because our fxsave and fxrstor stand for the REX.W forms
            // in 64-bit code, not for the legacy layout.
            m.add("fxsave(" + x.ours + ")", "fxsave64 " + x.want);
            m.add("fxrstor(" + x.ours + ")", "fxrstor64 " + x.want);
        }
    }
}

void fixed_forms(Mode &m) {
    const char *common[] = {"cli",    "sti",    "hlt",    "pause",  "nop",   "int3",
                            "ud2",    "cpuid",  "rdtsc",  "rdmsr",  "wrmsr", "wbinvd",
                            "monitor", "mwait", "mfence", "lfence", "sfence", "ret",
                            "cld",    "std",    "stac",   "clac"};
    for (const char *f : common) m.add(std::string(f) + "()", f);
    // The implicit pointers of the string instructions follow the address size of the mode, so the
    // wanted text names a different register in each.
    const char *di = m.bits == 64 ? "rdi" : m.bits == 32 ? "edi" : "di";
    const char *si = m.bits == 64 ? "rsi" : m.bits == 32 ? "esi" : "si";
    m.add("rep_movsb()", std::string("rep movsb es:[") + di + "], [" + si + "]");
    m.add("rep_stosb()", std::string("rep stosb es:[") + di + "], al");
    if (m.bits == 64) {
        for (const char *f : {"swapgs", "iretq", "retfq", "syscall", "sysretq", "pushfq", "popfq"})
            m.add(std::string(f) + "()", f);
        m.add("rep_movsq()", "rep movsq es:[rdi], [rsi]");
        m.add("rep_stosq()", "rep stosq es:[rdi], rax");
    }
}

void label_forms(Mode &m) {
    // Several mnemonics share one condition code, and the disassembler prints one name for each
    // code. Column 0 is what we write and column 1 the printed name, for example jc, jnae and jb
    // all decode as jb.
    static const char *const jcc[][2] = {
        {"jo", "jo"},   {"jno", "jno"}, {"jb", "jb"},    {"jc", "jb"},   {"jnae", "jb"},
        {"jae", "jae"}, {"jnb", "jae"}, {"jnc", "jae"},  {"je", "je"},   {"jz", "je"},
        {"jne", "jne"}, {"jnz", "jne"}, {"jbe", "jbe"},  {"jna", "jbe"}, {"ja", "ja"},
        {"jnbe", "ja"}, {"js", "js"},   {"jns", "jns"},  {"jl", "jl"},   {"jnge", "jl"},
        {"jge", "jge"}, {"jnl", "jge"}, {"jle", "jle"},  {"jng", "jle"}, {"jg", "jg"},
        {"jnle", "jg"},
    };
    // Each label stands right after its instruction, so a relative jump reaches 0 and an
    // absolute address is the instruction's length.
    for (const auto &j : jcc) m.add(std::string(j[0]) + "(l); label(l)", std::string(j[1]) + " 0");
    m.add("jmp(l); label(l)", "jmp 0");
    // A backward jump to its own start has minus its length as displacement, which pins the near
    // form: one opcode byte and a 4-byte field make 5, or 3 with the 2-byte field of 16-bit code.
    // The conditional jump below has a two-byte opcode, hence 6 and 4.
    m.add("label(l); jmp(l)", m.bits == 16 ? "jmp -3" : "jmp -5");
    m.add("label(l); je(l)", m.bits == 16 ? "je -4" : "je -6");
    if (m.bits == 64) {
        // Operands relative to rip count from the end of the instruction, which is where l stands,
        // so the displacement is just the offset written next to the label.
        m.add("mov(rax, [l]); label(l)", "mov rax, [rip]");
        m.add("mov(r9d, [l + 8]); label(l)", "mov r9d, [rip + 8]");
        m.add("lea(rax, l); label(l)", "lea rax, [rip]");
        m.add("lea(r12w, l); label(l)", "lea r12w, [rip]");
        // An immediate label is an absolute address, here 10: a REX prefix, the opcode and eight
        // bytes of immediate.
        m.add("mov(rax, l); label(l)", "movabs rax, 10");
        m.add("lgdt([l]); label(l)", "lgdt [rip]");
    } else if (m.bits == 32) {
        m.add("mov(eax, [l]); label(l)", "mov eax, [6]");
        // The operand-size prefix, opcode, ModRM byte and 4-byte address make 7 bytes, so l is 7
        // and l - 2 is 5.
        m.add("mov(cx, [l - 2]); label(l)", "mov cx, [5]");
        m.add("lea(eax, l); label(l)", "lea eax, [6]");
        m.add("lea(bx, l); label(l)", "lea bx, [6]");
        m.add("mov(eax, l); label(l)", "mov eax, 5");
        m.add("mov(al, l); label(l)", "mov al, 2");
        m.add("ljmp(8, l); label(l)", "ljmp 8, 7");
        m.add("lidt([l]); label(l)", "lidtd [7]");
    } else {
        m.add("mov(ax, [l]); label(l)", "mov ax, [4]");
        m.add("mov(eax, [l]); label(l)", "mov eax, [5]");
        m.add("lea(ax, l); label(l)", "lea ax, [4]");
        m.add("lea(eax, l); label(l)", "lea eax, [5]");
        m.add("mov(ax, l); label(l)", "mov ax, 3");
        m.add("mov(eax, l); label(l)", "mov eax, 6");
        m.add("ljmp(8, l); label(l)", "ljmp 8, 5");
        // Both far jumps decode as ljmp, so the length tells them apart. ljmp takes 5 bytes,
        // opcode, 2-byte offset and selector; ljmpl has a prefix and a 4-byte offset, which makes
        // 8.
        m.add("ljmpl(16, l); label(l)", "ljmp 16, 8");
        m.add("lgdt([l]); label(l)", "lgdtd [6]");
    }
}

// ---- normalising the disassembler's text and ours ----

std::string squeeze(const std::string &s) {
    std::string out;
    for (char c : s) {
        // The cast to an unsigned byte is needed because tolower is undefined for negative values
        // other than EOF.
        c = c == '\t' ? ' ' : char(std::tolower(u8(c)));
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Searches again from the start after each removal. what must not be empty: an empty string is
// found at 0 every time and the loop would not end.
void erase_all(std::string &s, const std::string &what) {
    for (size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
}

// Accepts decimal digits with an optional leading minus. An empty string and a lone "-" give
// false, as the index then already equals the length.
bool is_integer(const std::string &s) {
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); i++)
        if (!std::isdigit(u8(s[i]))) return false;
    return true;
}

// Immediates compare as the bits they put into the operand: modulo 2^(operand size).
std::string normalise(const std::string &text, i32 bits) {
    std::string s = squeeze(text);
    for (const char *size : {"byte ptr ", "xmmword ptr ", "qword ptr ", "dword ptr ", "fword ptr ", "tbyte ptr ", "word ptr "})
        erase_all(s, size);
    // eiz is LLVM's name for the absent index of a SIB byte in 32-bit addressing. It adds nothing
    // to the address, and whether it appears depends on the encoding chosen, which is not what is
    // compared.
    erase_all(s, "eiz + ");
    size_t sp = s.find(' ');
    if (sp == std::string::npos) return s;
    // A prefix belongs to the head, so the head ends at the second space: "lock cmpxchg" or "rep
    // movsb". Without this, the mnemonic would become part of the first operand.
    if (s.compare(0, sp, "lock") == 0 || s.compare(0, sp, "rep") == 0) sp = s.find(' ', sp + 1);
    if (sp == std::string::npos) return s;
    std::string head = s.substr(0, sp);
    std::vector<std::string> ops;
    std::stringstream rest(s.substr(sp + 1));
    for (std::string op; std::getline(rest, op, ',');) {
        op.erase(0, op.find_first_not_of(' '));
        ops.push_back(op);
    }
    // The first operand that is a plain register sets the width; without one the mode's width is
    // used. In "mov al, -128" al gives 8 bits, so -128 becomes 0x80, the same as 128. In "add eax,
    // 255" the result 0xff stays distinct from -1, which is 0xffffffff.
    i32 width = bits;
    for (const std::string &op : ops)
        if (i32 n = reg_size_of(op)) {
            width = n * 8;
            break;
        }
    for (size_t i = 0; i < ops.size(); i++) {
        std::string &op = ops[i];
        if (!is_integer(op)) continue;
        u64 v = u64(std::strtoll(op.c_str(), nullptr, 10));
        // Values above the signed maximum need the unsigned parse, since strtoll would clamp them
        // to INT64_MAX.
        if (op[0] != '-') v = std::strtoull(op.c_str(), nullptr, 10);
        // A far jump's selector is 16 bits, whatever the mode.
        i32 w = head == "ljmp" && i == 0 ? 16 : width;
        // Shifting a 64-bit value by 64 is undefined, and at full width there is nothing to mask.
        if (w < 64) v &= (u64(1) << w) - 1;
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
        op = buf;
    }
    // xchg means the same in either order, so its operands are sorted as text. For other mnemonics
    // the order carries meaning and is kept.
    if (head == "xchg" && ops.size() == 2 && ops[1] < ops[0]) std::swap(ops[0], ops[1]);
    std::string out = head;
    for (size_t i = 0; i < ops.size(); i++) out += (i ? ", " : " ") + ops[i];
    return out;
}

// Scratch files of one llvm-mc run, unique to this process (other builds of these tests may
// run at the same time) and removed afterwards.
struct Scratch {
    // The names depend on the stem and the process id alone, so two objects with the same stem
    // must not be alive together in one process. The files must also be read before the object
    // goes out of scope, as decode_all does.
    std::string in, out, err;
    explicit Scratch(const std::string &stem) {
        std::string base = ::testing::TempDir() + "/vesk_" + stem + "_" + std::to_string(getpid());
        in = base + ".txt";
        out = base + ".out";
        err = base + ".err";
    }
    ~Scratch() {
        std::remove(in.c_str());
        std::remove(out.c_str());
        std::remove(err.c_str());
    }
};

// The shell returns a non-zero status when it cannot find the program, so a missing tool and one
// that fails to start both count as absent.
bool have_llvm_mc() { return std::system("llvm-mc --version >/dev/null 2>&1") == 0; }

// What llvm-mc made of each piece of code: its instructions (squeezed), or the warning when
// it could not decode the bytes.
struct Decoded {
    // instrs holds one entry per printed line, so a locked instruction may take two. If a piece
    // draws several warnings, the last one is kept.
    std::vector<std::string> instrs;
    std::string warning;
};

// Decodes every piece with one llvm-mc run: each on its own input line, followed by a
// separator instruction our assembler has no mnemonic for. False when llvm-mc failed or the
// stream lost its separators.
bool decode_all(const char *triple, const std::vector<std::vector<u8>> &pieces,
                std::vector<Decoded> *out) {
    Scratch files(std::string("x64_llvm_") + triple);
    {
        // The inner scope closes the stream, which flushes it to disk before llvm-mc opens the
        // file.
        std::ofstream in(files.in);
        for (const std::vector<u8> &bytes : pieces) {
            for (u8 b : bytes) in << "0x" << std::hex << int(b) << ' ';
            in << std::dec << "\n0x0f 0xa3 0xc0\n";  // bt eax, eax
        }
    }
    std::string cmd = "llvm-mc --disassemble -output-asm-variant=1 -triple=" + shell_quote(triple) + " <" +
                      shell_quote(files.in) + " >" + shell_quote(files.out) + " 2>" + shell_quote(files.err);
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << cmd;
        return false;
    }
    // Sizes the result before parsing so that entry k belongs to piece k even if nothing was
    // decoded for it.
    out->assign(pieces.size(), {});
    // "<stdin>:LINE:COL: warning: invalid instruction encoding": line 2k+1 is piece k.
    std::string err = read_whole_file(files.err);
    for (size_t p = 0; (p = err.find("<stdin>:", p)) != std::string::npos; p++) {
        size_t k = (std::strtoul(err.c_str() + p + 8, nullptr, 10) - 1) / 2;
        if (k < out->size()) (*out)[k].warning = err.substr(p, err.find('\n', p) - p);
    }
    size_t k = 0;
    std::stringstream text(read_whole_file(files.out));
    for (std::string line; std::getline(text, line);) {
        std::string t = squeeze(line);
        // Lines that start with a dot are assembler directives in the output, not decoded
        // instructions.
        if (t.empty() || t[0] == '.') continue;
        // k counts the separators passed so far, so text before the first belongs to piece 0. The
        // test stops at the mnemonic because the operand names change with the mode: the same
        // bytes are "bt ax, ax" in 16-bit code.
        if (t.rfind("bt ", 0) == 0) {
            k++;
            continue;
        }
        if (k < out->size()) (*out)[k].instrs.push_back(t);
    }
    // If decoding ran past the end of a piece into its separator, the count would fall short and
    // later text would be credited to the wrong pieces. A mismatch therefore voids the whole run
    // instead of being reported per piece.
    if (k != pieces.size()) {
        ADD_FAILURE() << triple << ": the decoded stream lost its separators";
        return false;
    }
    return true;
}

// One instruction as llvm-mc prints it: "lock" joined with what follows.
std::string one_instruction(const Decoded &d) {
    // Joins the lines in order without judging them. If a piece decoded as several instructions,
    // the joined text simply fails to match in check_mode, while the sweep also asks
    // is_one_instruction.
    std::string s;
    for (const std::string &t : d.instrs) s += (s.empty() ? "" : " ") + t;
    return s;
}

bool is_one_instruction(const Decoded &d) {
    return d.instrs.size() == 1 || (d.instrs.size() == 2 && d.instrs[0] == "lock");
}

// Assembles every form, decodes them all and compares.
void check_mode(const Mode &m) {
    size_t failures = 0;
    std::vector<std::vector<u8>> pieces;
    for (const Form &f : m.forms) {
        X64Options o;
        // 64-bit code is reached from a 16-bit start by the bits(64) directive placed in front of
        // the form, as the sweep's 64-bit blob does too.
        o.bits = m.bits == 64 ? 16 : m.bits;
        std::string body = (m.bits == 64 ? "bits(64); " : "") + f.ours + ";";
        X64Result r = x64_assemble(body.c_str(), o);
        if (!r.ok || r.bytes.empty()) {
            ADD_FAILURE() << m.bits << "-bit: " << f.ours << " did not assemble: "
                          << (r.errors.empty() ? r.parse_error : r.errors[0]);
            // The count is shared with the comparison loop below. The 21st failure ends the check
            // of this mode, and if that happens here nothing is decoded.
            if (++failures > 20) return;
        }
        // Pushed even after a failed assembly, because pieces[k] must stay in step with
        // m.forms[k].
        pieces.push_back(r.bytes);
    }
    std::vector<Decoded> decoded;
    ASSERT_TRUE(decode_all(m.triple, pieces, &decoded));
    for (size_t k = 0; k < m.forms.size(); k++) {
        std::string got = normalise(one_instruction(decoded[k]), m.bits);
        std::string want = normalise(m.forms[k].want, m.bits);
        if (!decoded[k].warning.empty() || got != want) {
            ADD_FAILURE() << m.bits << "-bit: " << m.forms[k].ours << "\n  decoded: "
                          << one_instruction(decoded[k]) << decoded[k].warning
                          << "\n  wanted:  " << m.forms[k].want;
            if (++failures > 20) return;
        }
    }
}

// ---- the sweep: what an accepted instruction of the pool should decode as ----

// Where the sweep assembles: a code blob (16, 32, or 16 switched to 64 by bits(64)) with a run
// address, or a function body under a parameter convention with the functions f and g.
struct SweepMode {
    i32 bits;
    const char *triple;
    bool body;
    i32 convention;
    i64 org;
};

// These strings become part of the test names, so they must be unique among the modes and hold
// just letters, digits and underscores. Bodies differ by convention and blobs by bits.
std::string sweep_name(const SweepMode &m) {
    return m.body ? "FunctionBodyConvention" + std::to_string(m.convention)
                  : "CodeBlob" + std::to_string(m.bits);
}

// What the test list shows of a mode.
void PrintTo(const SweepMode &m, std::ostream *os) { *os << sweep_name(m); }

// Hardware register numbers of the first four integer parameters, indexed by convention and then
// by position. Row 0 is rcx, rdx, r8, r9, the Windows x64 order; row 1 is rdi, rsi, rdx, rcx, the
// System V order.
const i32 kParamRegs[2][4] = {{1, 2, 8, 9}, {7, 6, 2, 1}};

// a and b are the parameters; arg0..arg3 their aliases.
i32 param_index(const std::string &name) {
    if (name == "a") return 0;
    if (name == "b") return 1;
    // The fourth character is not checked. The result indexes a row of kParamRegs, so the names
    // used must end in 0 to 3.
    if (name.size() == 4 && name.compare(0, 3, "arg") == 0) return name[3] - '0';
    return -1;
}

// Base 0 lets the C library accept both decimal and 0x forms. The magnitude is parsed and negated
// as unsigned, so "-0x8000000000000000" gives INT64_MIN without signed overflow.
i64 parse_int(const std::string &s) {
    bool neg = s[0] == '-';
    u64 v = std::strtoull(s.c_str() + (neg ? 1 : 0), nullptr, 0);
    return neg ? i64(0 - v) : i64(v);
}

bool is_number(const std::string &s) { return std::isdigit(u8(s[0])) || s[0] == '-'; }

// The written operands of "mnemonic(x, y)".
std::vector<std::string> operands_of(const std::string &instr) {
    std::vector<std::string> ops;
    // Takes the first opening and the last closing parenthesis, so an operand with its own, such
    // as "lsl(1)", stays whole. Operands are split at commas, so a pool entry must not contain
    // one.
    size_t open = instr.find('('), close = instr.rfind(')');
    std::stringstream rest(instr.substr(open + 1, close - open - 1));
    for (std::string op; std::getline(rest, op, ',');) {
        op.erase(0, op.find_first_not_of(' '));
        if (!op.empty()) ops.push_back(op);
    }
    return ops;
}

// The instruction an accepted form of the sweep stands for, in llvm-mc's Intel syntax. The
// label l stands right after the instruction (at end, the run address there), so a jump to it
// is "0"; a function's field is zero, so a call of it is "0" too.
std::string sweep_want(const SweepMode &s, const std::string &mn, const std::vector<std::string> &ops,
                       i64 end) {
    static const char *const fixed64[][2] = {{"rep_movsq", "rep movsq es:[rdi], [rsi]"}};
    if (ops.empty()) {
        for (const auto &f : fixed64)
            if (mn == f[0]) return f[1];
        return mn;
    }
    // For these mnemonics a parameter name adopts the size of the register beside it: under
    // convention 0, mov(a, eax) is wanted as "mov ecx, eax". The other mnemonics keep the default
    // size.
    bool pairs = mn == "mov" || mn == "add" || mn == "or" || mn == "and" || mn == "sub" ||
                 mn == "xor" || mn == "cmp" || mn == "test" || mn == "xchg";
    // A parameter takes the size of the register it is paired with, else 8 (2 for ltr).
    i32 param_size = mn == "ltr" ? 2 : 8;
    if (pairs)
        for (const std::string &op : ops)
            if (i32 n = reg_size_of(op)) param_size = n;
    std::vector<std::string> out;
    for (const std::string &op : ops) {
        if (op[0] == '[') {
            std::string inner = op.substr(1, op.size() - 2), base = inner;
            i64 disp = 0;
            size_t sign = inner.find_first_of("+-");
            if (sign != std::string::npos) {
                // Relies on one space on each side of the sign. In "rsp + 8" the sign is at 4, the
                // base is the first 3 characters and the number starts at 6.
                base = inner.substr(0, sign - 1);
                disp = parse_int(inner.substr(sign + 2));
                if (inner[sign] == '-') disp = -disp;
            }
            if (base == "l") {
                if (s.bits == 64) {
                    out.push_back(disp ? "[rip + " + num(disp) + "]" : "[rip]");
                } else {
                    // Without rip-relative addressing the label becomes its absolute run address.
                    // A 4-byte instruction at 0x7c00 puts l at 31748, so "[l]" is wanted as
                    // "[31748]".
                    out.push_back("[" + num(end + disp) + "]");
                }
                continue;
            }
            // A parameter used as a base stands for its full 64-bit register, whatever size
            // param_size has.
            if (param_index(base) >= 0) base = R64[kParamRegs[s.convention][param_index(base)]];
            // A 16-bit base makes mem wrap the displacement to signed 16 bits, the same rule
            // memories applies to its 16-bit entries.
            bool is16 = base == "bx" || base == "bp" || base == "si" || base == "di";
            out.push_back(mem(base, disp, is16).want);
        } else if (is_number(op)) {
            // Rewrites hexadecimal pool entries in decimal, since normalise would otherwise leave
            // them unmasked as plain text.
            out.push_back(num(parse_int(op)));
        } else if (param_index(op) >= 0) {
            out.push_back(reg(param_size, kParamRegs[s.convention][param_index(op)]));
        } else if (op == "l" || op == "f") {
            // The first letter j covers the relative jumps. ljmp starts with l, so its label falls
            // through to the last case and is wanted as an absolute address.
            if (mn == "call" || mn[0] == 'j') out.push_back("0");
            else if (mn == "lea" && (s.bits == 64 || op == "f")) out.push_back("[rip]");
            else if (mn == "lea") out.push_back("[" + num(end) + "]");
            else out.push_back(num(end));
        } else {
            out.push_back(op);
        }
    }
    std::string head = mn;
    if (mn == "jnle") head = "jg";
    if (mn == "ljmpl") head = "ljmp";
    if (mn.rfind("lock_", 0) == 0) head = "lock " + mn.substr(5);
    if ((mn == "lgdt" || mn == "lidt") && s.bits != 64) head += "d";
    if (mn == "fxsave" || mn == "fxrstor") head += "64";
    // Looks at the size of out[0] rather than ops[0] because a parameter name has been replaced by
    // its register there. A label counts as a 64-bit immediate whatever its value, and a number
    // does so once it leaves the signed 32-bit range.
    if (mn == "mov" && reg_size_of(out[0]) == 8 && (ops[1] == "l" || (is_number(ops[1]) &&
        (parse_int(ops[1]) < INT32_MIN || parse_int(ops[1]) > INT32_MAX))))
        head = "movabs";
    // A shift by 1 has its own opcode, which llvm-mc prints without the count.
    if ((mn == "shl" || mn == "shr" || mn == "sar") && ops[1] == "1") out.pop_back();
    std::string text = head;
    for (size_t i = 0; i < out.size(); i++) text += (i ? ", " : " ") + out[i];
    return text;
}

}  // namespace

TEST(X64Oracle, NormalisingComparesOperandBits) {
    // Guards the comparison itself against being too loose as well as too strict, so some pairs
    // must stay different. The last two show that the 16-bit rule of ljmp covers the selector: -1
    // equals 65535 there, but not in the offset, which is compared at 64 bits here.
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"add\teax, -1", "add eax, 4294967295", true},
        {"add eax, -1", "add eax, 255", false},
        {"mov al, -128", "mov al, 128", true},
        {"mov rax, qword ptr [rbx + 8]", "mov rax, [rbx + 8]", true},
        {"xchg rbx, rax", "xchg rax, rbx", true},
        {"mov rbx, rax", "mov rax, rbx", false},
        {"lock\t\tcmpxchg dword ptr [rdi], esi", "lock cmpxchg [rdi], esi", true},
        {"ljmp -1, 7", "ljmp 65535, 7", true},
        {"ljmp 8, -1", "ljmp 8, 65535", false},
    };
    for (const Case &c : cases) EXPECT_EQ(normalise(c.a, 64) == normalise(c.b, 64), c.same) << c.a;
}

TEST(X64Oracle, DecodesToTheWrittenInstructions) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    Mode modes[] = {{64, "x86_64", {}}, {32, "i386", {}}, {16, "i386-unknown-unknown-code16", {}}};
    for (Mode &m : modes) {
        general_forms(m);
        fixed_forms(m);
        label_forms(m);
        // A fatal assertion inside check_mode returns from that function alone, so the remaining
        // modes are still checked.
        check_mode(m);
    }
}

// The sweep: every mnemonic with every pairing of a pool of operands, in code blobs and in
// function bodies under both conventions. A refused combination gives exactly one message; an
// accepted one must decode, from exactly the bytes emitted, as the instruction written. The
// reader reads each operand and each mnemonic once; the sweep puts the operands it pairs into
// the instruction record the reader made.
class X64Sweep : public ::testing::TestWithParam<SweepMode> {};

TEST_P(X64Sweep, EveryAcceptedCombinationDecodesAsWritten) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    const SweepMode &s = GetParam();
    static const char *const mnemonics[] = {
        "mov", "lea", "push", "pop", "add", "or", "and", "sub", "xor", "cmp", "test", "shl",
        "shr", "sar", "inc", "dec", "not", "neg", "rdrand", "rdseed", "ljmp", "ljmpl", "jmp",
        "call", "je", "jnle", "in", "out", "lgdt", "lidt", "invlpg", "fxsave", "fxrstor",
        "clflush", "clflushopt", "xchg", "lock_cmpxchg", "lock_xadd", "ltr", "nop", "ret",
        "syscall", "iretq", "rep_movsq", "bits", "align", "db", "dw", "dd", "dq", "frob",
    };
    static const char *const pool[] = {
        "rax", "eax", "ax", "al", "r9", "r10d", "r11w", "r12b", "sil", "cl", "dx", "esp",
        "cr0", "cr8", "cs", "ds", "a", "b", "arg1", "l", "f", "0", "1", "-1", "255", "256",
        "65535", "0x7fffffff", "-0x80000000", "0xffffffff", "-0x8000000000000000",
        "0x7fffffffffffffff", "[rax]", "[rsp + 8]", "[r13 - 1]", "[eax + 4]", "[bx + 2]", "[bp]",
        "[si - 300]", "[fs + 8]", "[l]", "[a]", "[b + 8]", "[l + 3]", "[rbx + 0x7fffffff]",
        "lsl(1)",
    };
    const u32 n = u32(std::size(pool));
    Arena *arena = vesk_arena_create(0);
    AsmBlob blob;
    if (!s.body) blob = {s.bits == 64 ? 16 : s.bits, true, s.org};
    std::string operands;
    // Each operand is written inside a nop so that the reader turns it into a record once. These
    // instructions are not encoded; they just supply operands to copy.
    for (const char *x : pool) operands += std::string("nop(") + x + ");\n";
    std::string error;
    AstFn *records = asm_source_fn(arena, ASM_SOURCE_X64, "a b", operands.c_str(), &error, blob);
    ASSERT_NE(records, nullptr) << error;
    // Record x must belong to pool[x], because the loop below indexes both with the same number. A
    // merged or dropped entry would pair operands with the wrong text.
    ASSERT_EQ(records->asm_instr_count, n);

    size_t failures = 0;
    std::vector<std::string> accepted;
    std::vector<std::vector<u8>> pieces;
    for (const char *mn : mnemonics) {
        // "bits(64); mn(); label(l);" in a 64-bit blob, else "mn(); label(l);".
        std::string body = std::string(!s.body && s.bits == 64 ? "bits(64); " : "") + mn + "(); label(l);";
        AstFn *fn = asm_source_fn(arena, ASM_SOURCE_X64, "a b", body.c_str(), &error, blob);
        ASSERT_NE(fn, nullptr) << error;
        // label(l) is the last record, so the instruction under test is the one before it, with or
        // without bits(64) in front.
        AstAsmInstr *in = &fn->asm_instrs[fn->asm_instr_count - 2];
        for (u32 k = 0; k <= n + n * n; k++) {
            // 0: no operands; 1..n: one; then every pair.
            u32 count = k == 0 ? 0 : k <= n ? 1 : 2;
            // Pairs are numbered row by row. With the 46 operands of the pool, k = 47 is (0, 0)
            // and k = 93 is (1, 0), and the last k, 2162, is (45, 45). For smaller counts the
            // unsigned subtractions may wrap, but the index is then not used.
            u32 x = k <= n ? k - 1 : (k - n - 1) / n, y = (k - n - 1) % n;
            if (count >= 1) in->ops[0] = records->asm_instrs[x].ops[0];
            if (count == 2) in->ops[1] = records->asm_instrs[y].ops[0];
            in->op_count = count;
            // Rebuilds the source text of the patched record. It serves the messages and is parsed
            // again by operands_of after decoding, so it must match the operands put into the
            // record.
            std::string instr = std::string(mn) + "(" + (count ? pool[x] : "") +
                                (count == 2 ? std::string(", ") + pool[y] : "") + ")";
            std::vector<std::string> errors;
            u8 *bytes = nullptr;
            u32 len = 0;
            bool ok = asm_x64_encode(arena, fn, s.convention, x64_names_fnref, const_cast<char *>("f g"),
                                     &bytes, &len, nullptr, nullptr, x64_collect_diag, &errors);
            if (!ok) {
                // The counter rises for each refusal without exactly one message, but messages
                // stop after 19. It carries on into the decoding loop, which has a higher limit.
                if (errors.size() != 1 && ++failures < 20)
                    ADD_FAILURE() << instr << ": " << errors.size() << " errors";
                continue;
            }
            // Directives emit data, not instructions.
            if (!strcmp(mn, "bits") || !strcmp(mn, "align") || mn[0] == 'd') continue;
            std::vector<u8> code(bytes, bytes + len);
            // A function body ends in the implicit ret after the label.
            if (s.body) {
                EXPECT_EQ(code.back(), 0xc3) << instr;
                // With the ret removed, the piece holds the tested instruction alone, and its size
                // is the offset of l that sweep_want needs.
                code.pop_back();
            }
            // accepted and pieces grow together, so index k means the same instruction in both and
            // in decoded.
            accepted.push_back(instr);
            pieces.push_back(code);
        }
    }
    vesk_arena_destroy(arena);

    std::vector<Decoded> decoded;
    ASSERT_TRUE(decode_all(s.triple, pieces, &decoded));
    for (size_t k = 0; k < accepted.size(); k++) {
        const std::string &instr = accepted[k];
        std::string mn = instr.substr(0, instr.find('('));
        // org plus the size of the piece is the run address of l, since the label stands directly
        // after the instruction and bits(64) adds no bytes to it.
        std::string want = sweep_want(s, mn, operands_of(instr), s.org + i64(pieces[k].size()));
        std::string got = one_instruction(decoded[k]);
        bool same = normalise(got, s.bits) == normalise(want, s.bits);
        if ((!decoded[k].warning.empty() || !is_one_instruction(decoded[k]) || !same) &&
            ++failures < 40)
            ADD_FAILURE() << instr << "\n  decoded: " << got << decoded[k].warning
                          << "\n  wanted:  " << want;
    }
}

// The differing run addresses make an absolute label visible in the decoded text. 0x7c00 fits the
// 16-bit fields of its mode, while 0x100000 does not fit 16 bits, so a 32-bit address cut short
// would show up as a mismatch.
INSTANTIATE_TEST_SUITE_P(Modes, X64Sweep,
                         ::testing::Values(SweepMode{64, "x86_64", false, 0, 0x10000},
                                           SweepMode{32, "i386", false, 0, 0x100000},
                                           SweepMode{16, "i386-unknown-unknown-code16", false, 0, 0x7c00},
                                           SweepMode{64, "x86_64", true, 0, 0},
                                           SweepMode{64, "x86_64", true, 1, 0}),
                         [](const ::testing::TestParamInfo<SweepMode> &info) { return sweep_name(info.param); });
