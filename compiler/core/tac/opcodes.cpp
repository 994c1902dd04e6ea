// The opcode table and the questions every reader of TAC asks it: names, which registers an
// instruction reads and writes, and the packing of store_field's extra word.
#include "tac/tac.h"

namespace {

constexpr u8 N = TAC_K_NONE, R = TAC_K_REG, I = TAC_K_IMM;

// Calls and calls through pointers may do anything a function does.
constexpr u16 kCallFlags = TAC_OPF_CALL | TAC_OPF_MAY_TRAP | TAC_OPF_READS_MEM | TAC_OPF_WRITES_MEM;
// Pure here means no more than that the instruction may go when its result is unused. Loads add
// TAC_OPF_READS_MEM to it, so a pure row can still depend on memory. Division and remainder don't
// carry it, as they may trap.
constexpr u16 kPure = TAC_OPF_REMOVABLE;
constexpr u16 kMem = TAC_OPF_READS_MEM | TAC_OPF_WRITES_MEM;
// Without TAC_OPF_REMOVABLE, so an allocation isn't marked as deletable even if nobody reads its
// result.
constexpr u16 kAlloc = TAC_OPF_HEAP | TAC_OPF_MAY_TRAP;

}  // namespace

// name, d, a kinds, b kinds, a immediate, b immediate, x, flags
const TacOpInfo TAC_OPS[kTacOpCount] = {
    {"const_int", TAC_D_DEF, I, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"const_str", TAC_D_DEF, I, N, TAC_IMM_STRING, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"add", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"sub", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"mul", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"div", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_MAY_TRAP},
    {"mod", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_MAY_TRAP},
    {"and", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"or", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"xor", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"shl", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"shr", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"cmp_eq", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"cmp_ne", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"cmp_lt", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"cmp_le", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"cmp_gt", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"cmp_ge", TAC_D_DEF, R, R | I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"call", TAC_D_RESULT, I, N, TAC_IMM_FN, TAC_IMM_VALUE, TAC_X_ARGC, kCallFlags},
    {"call_ind", TAC_D_RESULT, R, I | N, TAC_IMM_VALUE, TAC_IMM_CONV, TAC_X_ARGC, kCallFlags},
    {"fn_addr", TAC_D_DEF, I, N, TAC_IMM_FN, TAC_IMM_VALUE, TAC_X_C_ENTRY, kPure},
    {"arg", TAC_D_NONE, R, I, TAC_IMM_VALUE, TAC_IMM_ARGPOS, TAC_X_ZERO, 0},
    {"ret", TAC_D_NONE, R | N, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_TERMINATOR},
    {"jump", TAC_D_NONE, I, N, TAC_IMM_BLOCK, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_TERMINATOR},
    {"branch", TAC_D_NONE, R, I, TAC_IMM_VALUE, TAC_IMM_BLOCK, TAC_X_BLOCK, TAC_OPF_TERMINATOR},
    {"load", TAC_D_DEF, I, N, TAC_IMM_LOCAL, TAC_IMM_VALUE, TAC_X_ZERO, kPure | TAC_OPF_READS_LOCAL},
    {"store", TAC_D_NONE, I, R, TAC_IMM_LOCAL, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_WRITES_LOCAL},
    {"alloca", TAC_D_DEF, I, N, TAC_IMM_SIZE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"local_addr", TAC_D_DEF, I, N, TAC_IMM_LOCAL, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"load_field", TAC_D_DEF, R, I, TAC_IMM_VALUE, TAC_IMM_SIZE, TAC_X_LOAD_FIELD, kPure | TAC_OPF_READS_MEM},
    {"store_field", TAC_D_NONE, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_STORE_FIELD,
     TAC_OPF_WRITES_MEM | TAC_OPF_STORE_AT_A},
    {"load_ptr", TAC_D_DEF, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_WIDTH, kPure | TAC_OPF_READS_MEM},
    {"store_ptr", TAC_D_NONE, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_WIDTH, TAC_OPF_WRITES_MEM | TAC_OPF_STORE_AT_A},
    {"cast", TAC_D_DEF, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_CAST, kPure},
    {"load_global", TAC_D_DEF, I, N, TAC_IMM_GLOBAL, TAC_IMM_VALUE, TAC_X_ZERO, kPure | TAC_OPF_READS_MEM},
    {"store_global", TAC_D_NONE, I, R, TAC_IMM_GLOBAL, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_WRITES_MEM},
    {"global_addr", TAC_D_DEF, I, N, TAC_IMM_GLOBAL, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"heap_alloc", TAC_D_DEF, R | N, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_SIZE, kAlloc},
    {"string_copy", TAC_D_DEF, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kAlloc | TAC_OPF_READS_MEM},
    {"string_drop", TAC_D_NONE, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_HEAP | TAC_OPF_READS_MEM},
    {"string_concat", TAC_D_DEF, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_RESERVE, kAlloc | TAC_OPF_READS_MEM},
    {"string_append", TAC_D_DEF, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kAlloc | kMem | TAC_OPF_STORE_AT_A},
    {"string_eq", TAC_D_DEF, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure | TAC_OPF_READS_MEM},
    {"int_to_str", TAC_D_DEF, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_INT_TO_STR, kAlloc},
    {"trap", TAC_D_NONE, I, N, TAC_IMM_STRING, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_MAY_TRAP},
    {"heap_free", TAC_D_NONE, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_HEAP},
    {"vec", TAC_D_USE, R | I, R | I | N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_VEC, kMem | TAC_OPF_STORE_AT_D},
    {"vec_get", TAC_D_DEF, R, R | I | N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_VEC, kPure | TAC_OPF_READS_MEM},
    {"asm", TAC_D_NONE, N, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kMem},
    {"cpu_features", TAC_D_DEF, N, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"cpuid", TAC_D_DEF, I, I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kPure},
    {"load_volatile", TAC_D_DEF, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_WIDTH, TAC_OPF_READS_MEM | TAC_OPF_VOLATILE},
    {"store_volatile", TAC_D_NONE, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_WIDTH,
     TAC_OPF_WRITES_MEM | TAC_OPF_VOLATILE | TAC_OPF_STORE_AT_A},
    {"move_bytes", TAC_D_USE, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kMem | TAC_OPF_STORE_AT_D},
    {"fill_bytes", TAC_D_USE, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, TAC_OPF_WRITES_MEM | TAC_OPF_STORE_AT_D},
    {"yield", TAC_D_NONE, I, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ZERO, kMem},
    {"fsqrt", TAC_D_DEF, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_FLOAT, kPure},
    {"mulhi", TAC_D_DEF, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_UNSIGNED, kPure},
    {"addc", TAC_D_DEF, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ADDC, kPure | TAC_OPF_USES_C},
    {"atomic_load", TAC_D_DEF, R, N, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ATOMIC, TAC_OPF_READS_MEM},
    {"atomic_store", TAC_D_NONE, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ATOMIC, TAC_OPF_WRITES_MEM | TAC_OPF_STORE_AT_A},
    {"atomic_add", TAC_D_DEF, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ATOMIC, kMem | TAC_OPF_STORE_AT_A},
    {"atomic_cas", TAC_D_DEF, R, R, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_ATOMIC, kMem | TAC_OPF_STORE_AT_A | TAC_OPF_USES_C},
    {"string_build", TAC_D_DEF, R, I, TAC_IMM_VALUE, TAC_IMM_VALUE, TAC_X_BUILD,
     kAlloc | kMem | TAC_OPF_USES_C | TAC_OPF_STORE_AT_C},
};

// The opcode is the row number, so the rows of TAC_OPS must stay in the order of the opcode
// values. An opcode past the end gives null, which callers have to test before they read the
// flags.
const TacOpInfo *tac_op_info(u32 op) { return op < kTacOpCount ? &TAC_OPS[op] : nullptr; }

// Gives a printable text for an unknown opcode too, so a listing of a broken instruction needs no
// check of its own.
const char *tac_opcode_name(u32 op) { return op < kTacOpCount ? TAC_OPS[op].name : "???"; }

const char *tac_vec_op_name(u32 vop) {
    // Indexed by the vector operation's value, so the order must follow that enumeration. The
    // fixed size makes one name too many a compile error, but a missing one would leave a null
    // pointer at the end.
    static const char *const names[kTacVecOpCount] = {
        "copy",     "splat",    "add",       "sub",       "mul",          "and",          "or",
        "xor",      "not",      "neg",       "shl",       "shr",          "eq",           "lt",
        "gt",       "widen_lo", "widen_hi",  "narrow",    "set",          "get",          "any",
        "all",      "narrow_us", "min",      "max",       "min_lanes",    "max_lanes",    "aes_enc",
        "aes_enc_last", "aes_dec", "aes_dec_last", "aes_imc", "aes_keygen", "clmul_lo",  "clmul_hi",
        "avg",      "add_sat",  "sub_sat",   "mul_hi",    "madd",         "zip_lo",       "zip_hi",
        "even",     "odd",
    };
    return vop < kTacVecOpCount ? names[vop] : "?";
}

const char *tac_vec_type_name(u32 lane) {
    static const char *const names[] = {"i8x16", "i16x8", "i32x4", "i64x2", "u8x16", "u16x8", "u32x4", "u64x2"};
    // The names lie in the order of the lane kinds from RT_I8 to RT_U64, so the kind two after
    // RT_I8 has index 2 and prints as i32x4. Any other kind prints as plain "vector".
    return lane >= RT_I8 && lane <= RT_U64 ? names[lane - RT_I8] : "vector";
}

bool tac_is_terminator(u32 op) { return op < kTacOpCount && (TAC_OPS[op].flags & TAC_OPF_TERMINATOR); }

u32 tac_ins_defines(const TacIns *ins) {
    const TacOpInfo *info = tac_op_info(ins->op);
    // With TAC_D_USE, as in vec, move_bytes and fill_bytes, d is a register the instruction reads,
    // so nothing is defined. A call gives its d as it stands, which is kTacNoReg when the call has
    // none. A call whose result comes back through memory still counts as defining d here, while
    // tac_ins_uses lists the same d as read.
    if (!info || (info->d != TAC_D_DEF && info->d != TAC_D_RESULT)) return kTacNoReg;
    return ins->d;
}

namespace {

// The two kinds of result that result_in_memory treats as returned through an address.
bool is_pair_kind(u32 kind) { return kind == RT_OPTIONAL || kind == RT_FALLIBLE; }

// Whether a call's result comes back through memory at the address in d.
bool result_in_memory(const TacModule *m, const TacIns *ins) {
    if (ins->op == TAC_CALL_IND) {
        // An indirect call names its convention in b. Without an immediate there, no result in
        // memory is assumed.
        if (ins->b.kind != TAC_IMM) return false;
        if (ins->b.value == TAC_CONV_PAIR) return true;
        // Apart from TAC_CONV_PAIR, tested first, b holds 1 + an index into the module's C
        // signatures: value 1 is cabi_sigs[0], and 0 names no signature. The bound check on value
        // - 1 comes before the table is read.
        if (!m || ins->b.value < 1 || u64(ins->b.value - 1) >= m->cabi_sig_count) return false;
        const CabiSig *sig = m->cabi_sigs[ins->b.value - 1];
        return sig && is_pair_kind(sig->ret.kind);
    }
    // A direct call needs the module to look up its callee. With a null module or an index out of
    // range the answer is false, and tac_ins_uses then doesn't report d as read.
    if (!m || ins->a.kind != TAC_IMM || ins->a.value < 0 || u64(ins->a.value) >= m->fns_count) return false;
    const TacFn *f = &m->fns[ins->a.value];
    // A C signature, where there is one, decides over the function's own return kind.
    return is_pair_kind(f->cabi ? f->cabi->ret.kind : f->ret);
}

}  // namespace

// Lists the registers read in the order a, b, c, d, hence the four places. A register used twice
// is listed twice: an add of r5 and r5 returns 2, with fields A and B. The fields array may be
// null when the caller needs just the registers.
u32 tac_ins_uses(const TacModule *module, const TacIns *ins, u32 regs[4], u8 fields[4]) {
    const TacOpInfo *info = tac_op_info(ins->op);
    u32 n = 0;
    auto put = [&](u32 r, u8 field) {
        regs[n] = r;
        if (fields) fields[n] = field;
        n++;
    };
    if (ins->a.kind == TAC_REG) put(u32(ins->a.value), TAC_FIELD_A);
    if (ins->b.kind == TAC_REG) put(u32(ins->b.value), TAC_FIELD_B);
    // For an unknown opcode the register operands a and b are still reported, since their kind is
    // in the instruction itself; c and d can't be judged without the table.
    if (!info) return n;
    if (info->flags & TAC_OPF_USES_C) put(ins->c, TAC_FIELD_C);
    // For these rows d holds an address the instruction works through, so it counts as a read.
    // Leaving it out would let the code that computes the address look dead.
    if (ins->d != kTacNoReg &&
        (info->d == TAC_D_USE || (info->d == TAC_D_RESULT && result_in_memory(module, ins))))
        put(ins->d, TAC_FIELD_D);
    return n;
}

// Writes the register number and leaves the operand's kind alone, so a field of A or B must
// already be a register operand, as those reported by tac_ins_uses are. Any field other than D, A
// or B ends up in c.
void tac_ins_set_reg(TacIns *ins, u8 field, u32 r) {
    switch (field) {
    case TAC_FIELD_D: ins->d = r; break;
    case TAC_FIELD_A: ins->a.value = r; break;
    case TAC_FIELD_B: ins->b.value = r; break;
    default: ins->c = r; break;
    }
}

u32 tac_store_field_x(u32 width, u64 offset) {
    bool width_ok = width == 0 || width == 1 || width == 2 || width == 4 || width == 8;
    // The offset has 28 bits, at most 0xFFFFFFF; a larger one would run into the width. A width
    // outside the list or too large an offset gives kTacNoReg, which the caller must check before
    // storing the word.
    if (!width_ok || offset > 0xFFFFFFFu) return kTacNoReg;
    // Width in the top 4 bits, offset in the low 28: width 4 at offset 16 packs to 0x40000010. The
    // largest width, 8, just fits the unsigned word.
    return width << 28 | u32(offset);
}
