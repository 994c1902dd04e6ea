// The verifier walks every record once; what an instruction may hold comes from the opcode
// table alone, so a new opcode needs a row there and nothing here.
#include "tac/verify.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "front/src_paths.h"

namespace {

// A limit on messages, not on counting, so a badly broken module does not flood the sink.
constexpr u32 kMaxReports = 64;

// State shared by all the checks of one run. They report and go on instead of stopping, so one run
// can show many independent faults.
struct Verifier {
    const TacModule *m;
    DiagFn diag;
    void *user;
    u32 faults = 0;

    __attribute__((format(printf, 3, 4))) void report(SrcPos pos, const char *fmt, ...) {
        // Counted before the early return, because tac_verify returns the full number even when
        // there is no sink or the message limit is passed.
        faults++;
        if (faults > kMaxReports || !diag) return;
        char text[600];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        // message is on the stack and Diag only points to it, so a sink that keeps the text beyond
        // the call has to copy it.
        char message[700];
        std::snprintf(message, sizeof message, "malformed TAC: %s", text);
        Diag d{DIAG_ERROR, pos, message, nullptr, m ? vesk_src_path(m->paths, pos.path_id) : nullptr};
        diag(&d, user);
    }
};

// The place of one instruction, passed down through the checks so that a message can name it.
struct Where {
    const TacFn *fn;
    u32 block;
    u32 index;
    const TacIns *ins;
};

// "fn 'main' bb2 instruction 3 (add)" for the messages.
void where_text(const Where &w, char *out, size_t cap) {
    // The precision stops the read at name_len, so the name needs no terminator, and the cap of
    // 200 leaves room in the 300-byte buffers for block, index and opcode.
    int n = w.fn->name ? int(w.fn->name_len > 200 ? 200 : w.fn->name_len) : 0;
    std::snprintf(out, cap, "fn '%.*s' bb%u instruction %u (%s)", n, w.fn->name ? w.fn->name : "", w.block, w.index,
                  tac_opcode_name(w.ins->op));
}

// Reports at the current instruction. It expects a Verifier v and a Where w in scope under exactly
// those names, and fmt must be a string literal because it is joined to the prefix.
#define FAULT(fmt, ...)                                                                            \
    do {                                                                                           \
        char where_[300];                                                                          \
        where_text(w, where_, sizeof where_);                                                      \
        v.report(w.ins->pos, "%s: " fmt, where_, ##__VA_ARGS__);                                   \
    } while (0)

const char *kind_text(u32 kind) {
    switch (kind) {
    case TAC_NONE: return "none";
    case TAC_REG: return "a register";
    case TAC_IMM: return "an immediate";
    default: return "of no known kind";
    }
}

// The kinds the table admits, for the message.
void kinds_text(u8 kinds, char *out, size_t cap) {
    // Admitted names are packed to the front, so n alone picks the wording: one name, two joined
    // by "or", or all three.
    const char *parts[3] = {"", "", ""};
    u32 n = 0;
    if (kinds & TAC_K_REG) parts[n++] = "a register";
    if (kinds & TAC_K_IMM) parts[n++] = "an immediate";
    if (kinds & TAC_K_NONE) parts[n++] = "none";
    if (n == 1) std::snprintf(out, cap, "%s", parts[0]);
    else if (n == 2) std::snprintf(out, cap, "%s or %s", parts[0], parts[1]);
    else std::snprintf(out, cap, "%s, %s or %s", parts[0], parts[1], parts[2]);
}

// Registers and locals share one number range, registers first: with 10 registers and 2 locals, 0
// to 11 pass. The sum is taken in 64 bits so that it cannot wrap.
bool reg_ok(const TacFn *fn, i64 r) { return r >= 0 && u64(r) < u64(fn->regs) + fn->locals; }

void check_imm(Verifier &v, const Where &w, const char *name, u8 role, i64 value) {
    const TacModule *m = v.m;
    const TacFn *fn = w.fn;
    // The shared test for immediates that index a table: 0 up to limit - 1. The sign is tested
    // first, since a negative value would turn into a huge unsigned one. It captures v and w by
    // reference for FAULT.
    auto below = [&](u64 limit, const char *what) {
        if (value < 0 || u64(value) >= limit)
            FAULT("operand %s names %s %lld of %llu", name, what, (long long)value, (unsigned long long)limit);
    };
    switch (role) {
    case TAC_IMM_STRING: below(m->string_count, "string"); break;
    case TAC_IMM_FN: below(m->fns_count, "function"); break;
    case TAC_IMM_GLOBAL: below(m->global_count, "global"); break;
    // A local slot is counted from 0 among the locals alone, unlike a register operand, whose
    // range covers registers and locals together.
    case TAC_IMM_LOCAL: below(fn->locals, "local slot"); break;
    case TAC_IMM_BLOCK: below(fn->block_count, "block"); break;
    case TAC_IMM_ARGPOS:
        if (value < 0 || value > 63) FAULT("operand %s is argument position %lld, above 63", name, (long long)value);
        break;
    case TAC_IMM_CONV:
        // The upper bound is inclusive because signature numbers start at 1: with 3 signatures, -1
        // to 3 pass.
        if (value < TAC_CONV_PAIR || value > i64(m->cabi_sig_count))
            FAULT("operand %s is convention %lld: -1, 0 or a signature number up to %u", name, (long long)value,
                  m->cabi_sig_count);
        break;
    case TAC_IMM_SIZE:
        if (value < 0) FAULT("operand %s is a negative size or offset %lld", name, (long long)value);
        break;
    // Roles without a rule accept any value.
    default: break;
    }
}

void check_operand(Verifier &v, const Where &w, const char *name, const TacOperand &o, u8 kinds, u8 imm_role) {
    // The admitted kinds are a bit set indexed by operand kind. An unknown kind is rejected first,
    // which also keeps the shift in range.
    if (o.kind > TAC_IMM || !(kinds & (1u << o.kind))) {
        char want[64];
        kinds_text(kinds, want, sizeof want);
        FAULT("operand %s is %s; the opcode takes %s", name, kind_text(o.kind), want);
        // With the wrong kind, the value has no agreed meaning, so checking it further would only
        // add misleading faults.
        return;
    }
    if (o.kind == TAC_REG && !reg_ok(w.fn, o.value))
        FAULT("operand %s names register %lld of %u registers and locals", name, (long long)o.value,
              w.fn->regs + w.fn->locals);
    if (o.kind == TAC_IMM) check_imm(v, w, name, imm_role, o.value);
}

// Zero is accepted here as well as the four real sizes.
bool width_ok(u32 w) { return w == 0 || w == 1 || w == 2 || w == 4 || w == 8; }

// The extra word x is packed differently per opcode; the role from the opcode table says which
// layout to test.
void check_x(Verifier &v, const Where &w, u8 role) {
    u32 x = w.ins->x;
    switch (role) {
    case TAC_X_BLOCK:
        if (x >= w.fn->block_count) FAULT("its else block %u is not below the block count %u", x, w.fn->block_count);
        break;
    case TAC_X_ARGC:
        if (x > kCabiMaxArgs) FAULT("it passes %u arguments, more than 64", x);
        break;
    case TAC_X_LOAD_FIELD:
        // The low byte is the width and bit 8 the sign flag; any higher bit is a fault. 0x104
        // passes as width 4 with the flag set.
        if (!width_ok(x & 0xFF) || (x & ~0x1FFu)) FAULT("its extra word 0x%x is no width and sign flag", x);
        break;
    case TAC_X_STORE_FIELD:
        // The width sits in the top four bits: 0x40000010 has width 4. The lower 28 bits are not
        // checked here.
        if (!width_ok(x >> 28)) FAULT("its width %u is not 1, 2, 4 or 8", x >> 28);
        break;
    case TAC_X_WIDTH:
        if (!width_ok(x)) FAULT("its width %u is not 1, 2, 4 or 8", x);
        break;
    case TAC_X_ATOMIC:
        if (x != 4 && x != 8) FAULT("its width %u is not 4 or 8", x);
        break;
    case TAC_X_CAST:
        // Two type kinds, one in each of the two low bytes, with the upper half zero.
        if ((x & 0xFF) >= kRTypeCount || ((x >> 8) & 0xFF) >= kRTypeCount || (x >> 16))
            FAULT("its extra word 0x%x names no source and target kind", x);
        break;
    case TAC_X_VEC:
        // The low byte selects the operation and the next one the lane kind. These are separate
        // tests, so one word can produce two faults.
        if ((x & 0xFF) >= kTacVecOpCount) FAULT("its vector operation %u is above 43", x & 0xFF);
        if (((x >> 8) & 0xFF) < RT_I8 || ((x >> 8) & 0xFF) > RT_U64)
            FAULT("its lane kind %u is not one of 2 to 9", (x >> 8) & 0xFF);
        break;
    default: break;
    }
}

void check_ins(Verifier &v, const Where &w) {
    const TacIns &in = *w.ins;
    const TacOpInfo *info = tac_op_info(in.op);
    // Without a table row there are no rules to apply, so the opcode itself is the one fault
    // reported. The place is written out here with the opcode's number in place of a name.
    if (!info) {
        char where[300];
        std::snprintf(where, sizeof where, "fn '%.*s' bb%u instruction %u", int(w.fn->name ? w.fn->name_len : 0),
                      w.fn->name ? w.fn->name : "", w.block, w.index);
        v.report(in.pos, "%s: opcode %u is not below 64", where, in.op);
        return;
    }
    switch (info->d) {
    case TAC_D_NONE:
        // An absent destination must be marked with kTacNoReg; 0 would name a real register.
        if (in.d != kTacNoReg) FAULT("it writes no register, yet d is %u", in.d);
        break;
    case TAC_D_DEF:
    // A register that is read through d is held to the same range as one that is written.
    case TAC_D_USE:
        if (!reg_ok(w.fn, in.d)) FAULT("d %s", in.d == kTacNoReg ? "is missing" : "is not a register of the function");
        break;
    default:
        // For the remaining modes d is optional: kTacNoReg passes, and anything else must be a
        // valid register.
        if (in.d != kTacNoReg && !reg_ok(w.fn, in.d)) FAULT("d is not a register of the function");
        break;
    }
    check_operand(v, w, "a", in.a, info->a_kinds, info->a_imm);
    check_operand(v, w, "b", in.b, info->b_kinds, info->b_imm);
    if (info->flags & TAC_OPF_USES_C) {
        if (!reg_ok(w.fn, in.c)) FAULT("c names register %u of %u registers and locals", in.c, w.fn->regs + w.fn->locals);
    } else if (in.c != 0) {
        FAULT("c is %u; only addc, atomic_cas and string_build have a third register", in.c);
    }
    check_x(v, w, info->x);
    // The same rule is tested from the function's side in check_fn; this side catches asm in a
    // function that has no machine code or has other instructions.
    if (in.op == TAC_ASM && (!w.fn->asm_ || w.fn->block_count != 1 || w.fn->blocks[0].count != 1))
        FAULT("asm stands alone in the only block of a function with machine code");
}

void check_fn(Verifier &v, u32 index, u32 level) {
    const TacModule *m = v.m;
    const TacFn *fn = &m->fns[index];
    int name_len = int(fn->name ? (fn->name_len > 200 ? 200 : fn->name_len) : 0);
    const char *name = fn->name ? fn->name : "";
    // Faults of a whole function or block have no instruction to point at, so they carry an empty
    // position.
    SrcPos nowhere{};
    if (fn->regs < fn->params) v.report(nowhere, "fn '%.*s' has %u registers for %u parameters", name_len, name, fn->regs, fn->params);
    if (fn->block_count && !fn->blocks) v.report(nowhere, "fn '%.*s' counts %u blocks but has none", name_len, name, fn->block_count);
    if (fn->asm_ && fn->block_count && !(fn->block_count == 1 && fn->blocks && fn->blocks[0].count == 1 &&
                                         fn->blocks[0].ins[0].op == TAC_ASM))
        v.report(nowhere, "fn '%.*s' has machine code, so its one block holds asm alone", name_len, name);
    // Missing blocks were reported above; the test on fn->blocks keeps the walk from following the
    // null pointer.
    for (u32 bi = 0; fn->blocks && bi < fn->block_count; bi++) {
        const TacBasicBlock &b = fn->blocks[bi];
        // Branch operands are only checked against block_count, so a block's id has to equal its
        // index for a number in range to name the right block.
        if (b.id != bi) v.report(nowhere, "fn '%.*s' block %u has id %u", name_len, name, bi, b.id);
        if (b.count && !b.ins) {
            v.report(nowhere, "fn '%.*s' block %u counts %u instructions but has none", name_len, name, bi, b.count);
            // There is nothing to walk, and the terminator tests below would read through the null
            // pointer.
            continue;
        }
        for (u32 k = 0; k < b.count; k++) check_ins(v, Where{fn, bi, k, &b.ins[k]});
        // The block structure is only demanded at the strict level, and never of machine-code
        // functions, whose block holds asm and no terminator.
        if (level < TAC_VERIFY_STRICT || fn->asm_) continue;
        // Written as k + 1 < count because count - 1 would wrap to a huge number for an empty
        // block.
        for (u32 k = 0; k + 1 < b.count; k++) {
            if (tac_is_terminator(b.ins[k].op)) {
                Where w{fn, bi, k, &b.ins[k]};
                FAULT("a terminator stands before the end of its block");
            }
        }
        // An empty block fails here too. The count is tested first, so the last instruction is
        // only read when there is one.
        if (!b.count || !tac_is_terminator(b.ins[b.count - 1].op))
            v.report(b.count ? b.ins[b.count - 1].pos : nowhere, "fn '%.*s' bb%u does not end in ret, jump or branch",
                     name_len, name, bi);
    }
    if (fn->cabi && fn->cabi->params && !fn->cabi->param_types)
        v.report(nowhere, "fn '%.*s' has a C signature of %u parameters without their types", name_len, name, fn->cabi->params);
}

void check_module(Verifier &v, u32 level) {
    const TacModule *m = v.m;
    SrcPos nowhere{};
    // A count without its table is reported once here; the loops below test the pointer again and
    // skip the missing table.
    if (m->fns_count && !m->fns) v.report(nowhere, "the module counts %u functions but has none", m->fns_count);
    if (m->string_count && !m->strings) v.report(nowhere, "the module counts %u strings but has none", m->string_count);
    for (u32 i = 0; m->strings && i < m->string_count; i++)
        if (!m->strings[i]) v.report(nowhere, "string %u has no bytes", i);
    for (u32 i = 0; m->str_relocs && i < m->str_reloc_count; i++) {
        const TacStrReloc &r = m->str_relocs[i];
        // A relocation covers 8 bytes, all of which must lie in the string: with a length of 16,
        // offset 8 passes and 9 does not. The sum is 64-bit so a large offset cannot wrap, and the
        // index is tested before the length is looked up.
        if (r.str >= m->string_count || u64(r.off) + 8 > tac_module_string_len(m, r.str))
            v.report(nowhere, "relocation %u writes outside string %u", i, r.str);
        // The kind decides which table target indexes, so the target is only checked once the kind
        // is known.
        if (r.kind > TAC_RELOC_FN) v.report(nowhere, "relocation %u has kind %u", i, r.kind);
        else if (r.target >= (r.kind == TAC_RELOC_FN ? m->fns_count : m->string_count))
            v.report(nowhere, "relocation %u names %s %u, which does not exist", i, r.kind == TAC_RELOC_FN ? "function" : "string",
                     r.target);
    }
    for (u32 i = 0; m->cabi_sigs && i < m->cabi_sig_count; i++)
        if (!m->cabi_sigs[i]) v.report(nowhere, "C signature %u is missing", i);
    for (u32 i = 0; m->comps && i < m->comp_count; i++) {
        const TacComp &c = m->comps[i];
        const i32 fns[] = {c.alloc, c.free, c.vtable, c.init_vars, c.drop_fields, c.init_props, c.init_view, c.on_mount, c.on_unmount};
        // -1 stands for no function; anything lower is a fault, as is an index past the table.
        for (i32 f : fns)
            if (f < -1 || (f >= 0 && u32(f) >= m->fns_count)) v.report(nowhere, "component %u names function %d, which does not exist", i, f);
    }
    // Stored as index + 1, with 0 for none, so a value equal to fns_count is still valid and the
    // message subtracts 1. The fault-site string below follows the same scheme.
    if (m->dce_stub && m->dce_stub > m->fns_count) v.report(nowhere, "the dead-code stub %u is not a function", m->dce_stub - 1);
    if (m->fault_sites && m->fault_sites > m->string_count)
        v.report(nowhere, "the fault-site table %u is not a string", m->fault_sites - 1);
    for (u32 i = 0; m->fns && i < m->fns_count; i++) check_fn(v, i, level);
}

}  // namespace

u32 tac_verify(const TacModule *m, u32 level, DiagFn diag, void *user) {
    // A null module counts as having no faults.
    if (!m) return 0;
    Verifier v{m, diag, user};
    check_module(v, level);
    // Sent only when messages were held back: 70 faults give 64 messages and then this total, so
    // the sink is called at most 65 times.
    if (v.faults > kMaxReports && diag) {
        char message[120];
        std::snprintf(message, sizeof message, "malformed TAC: %u faults in all", v.faults);
        Diag d{DIAG_ERROR, SrcPos{}, message, nullptr, nullptr};
        diag(&d, user);
    }
    return v.faults;
}

void tac_debug_verify(const TacModule *m, const char *pass) {
#ifndef NDEBUG
    // Carries the pass name through the user pointer, because a lambda that captures cannot
    // convert to the plain function pointer DiagFn.
    struct Sink {
        const char *pass;
    } sink{pass};
    DiagFn print = [](const Diag *d, void *user) {
        std::fprintf(stderr, "internal error after %s: %s\n", static_cast<Sink *>(user)->pass, d->message);
    };
    // Basic level, so unfinished block endings between passes are accepted. Any fault aborts after
    // the messages are printed; with NDEBUG defined the whole check is compiled out.
    if (tac_verify(m, TAC_VERIFY_BASIC, print, &sink)) std::abort();
#else
    (void)m;
    (void)pass;
#endif
}
