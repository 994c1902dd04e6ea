// The readable listing: one line per instruction, with string texts and callee names shown
// where the module is at hand.
#include <cstring>

#include "tac/listing.h"
#include "tac/text_out.h"

namespace {

// Only immediates and registers produce text; for another kind nothing is written, so the general
// form in instruction() tests for TAC_NONE before it writes the space or comma that goes in front.
void operand(TextOut &o, const TacOperand &v) {
    if (v.kind == TAC_IMM) {
        o.i(v.value);
    } else if (v.kind == TAC_REG) {
        o.field("%r", u32(v.value));
    }
}

void reg(TextOut &o, u32 r) {
    o.field("%r", r);
}

// The string's bytes up to the first NUL, or up to the first newline too when stop_at_newline.
void quoted_string(TextOut &o, const TacModule *m, const TacOperand &v, bool stop_at_newline) {
    // The range test must come before the array is read. When the module is null, the index is out
    // of range or the entry is null, the index itself is shown, as in str[7].
    if (m && v.value >= 0 && u64(v.value) < m->string_count && m->strings[v.value]) {
        const char *s = m->strings[v.value];
        // With stop_at_newline a text such as "bad index", a newline and "more" shows just "bad
        // index", which keeps a trap on one line of the listing.
        u64 n = stop_at_newline ? std::strcspn(s, "\n") : std::strlen(s);
        o.ch('"');
        o.put(s, n);
        o.ch('"');
    } else {
        o.field("str[", u32(v.value));
        o.ch(']');
    }
}

void callee(TextOut &o, const TacModule *m, const TacOperand &v) {
    // A function in range but without a name shows as a bare "@", while an index that can't be
    // looked up shows as @fn[5].
    if (m && v.value >= 0 && u64(v.value) < m->fns_count) {
        const TacFn &f = m->fns[v.value];
        o.ch('@');
        o.put(f.name ? f.name : "", f.name ? f.name_len : 0);
    } else {
        o.field("@fn[", u32(v.value));
        o.ch(']');
    }
}

// The low byte of x selects the operation and the next byte the vector type: x = 0x0302 gives
// operation 2 and type 3.
void vec_name(TextOut &o, u32 x) {
    o.put(tac_vec_op_name(x & 0xFF));
    o.ch('.');
    o.put(tac_vec_type_name((x >> 8) & 0xFF));
}

// The first operand as the opcode shows it.
void first_operand(TextOut &o, const TacModule *m, const TacIns &in) {
    const TacOperand &a = in.a;
    if (a.kind == TAC_IMM) {
        switch (in.op) {
        case TAC_CONST_STR: quoted_string(o, m, a, false); return;
        case TAC_TRAP: quoted_string(o, m, a, true); return;
        case TAC_CALL:
            callee(o, m, a);
            o.field(", argc=", in.x);
            return;
        case TAC_FN_ADDR: callee(o, m, a); return;
        default: break;
        }
    }
    // Registers, and immediates of opcodes without a special form, end up here. An indirect call
    // has its argument count added after the operand.
    operand(o, a);
    if (in.op == TAC_CALL_IND) {
        o.field(", argc=", in.x);
    }
}

void instruction(TextOut &o, const TacModule *m, const TacIns &in) {
    const char *name = tac_opcode_name(in.op);
    // These opcodes write through d, so it stands in brackets left of an arrow instead of before
    // "=" as a result.
    if (in.op == TAC_MOVE_BYTES || in.op == TAC_FILL_BYTES) {
        o.put(name);
        o.put(" [");
        reg(o, in.d);
        o.put("] <- ");
        operand(o, in.a);
        o.put(", ");
        operand(o, in.b);
        return;
    }
    if (in.op == TAC_VEC || in.op == TAC_VEC_GET) {
        if (in.op == TAC_VEC) {
            o.put("vec.");
            vec_name(o, in.x);
            o.put(" [");
            reg(o, in.d);
            o.put("] <-");
        } else {
            reg(o, in.d);
            o.put(" = vec_get.");
            vec_name(o, in.x);
        }
        if (in.a.kind != TAC_NONE) {
            o.ch(' ');
            operand(o, in.a);
        }
        if (in.b.kind != TAC_NONE) {
            o.put(", ");
            operand(o, in.b);
        }
        return;
    }
    if (in.d != kTacNoReg) {
        reg(o, in.d);
        o.put(" = ");
    }
    size_t n = std::strlen(name);
    o.put(name, n);
    // Names are padded to ten columns so that operands line up: a three-letter name gets seven
    // spaces, and one of ten or more gets none.
    for (; n < 10; n++) o.ch(' ');
    if (in.a.kind != TAC_NONE) {
        o.ch(' ');
        first_operand(o, m, in);
    }
    // For both call forms b is left out. For a branch, b holds the block taken and x the other
    // one: b = 4 and x = 7 print "bb4, bb7".
    if (in.b.kind != TAC_NONE && in.op != TAC_CALL && in.op != TAC_CALL_IND) {
        o.put(", ");
        if (in.op == TAC_BRANCH) {
            o.field_i("bb", in.b.value);
            o.field(", bb", in.x);
        } else {
            operand(o, in.b);
        }
    }
    if (in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS || in.op == TAC_STRING_BUILD) {
        o.put(", ");
        reg(o, in.c);
    }
    if (in.op == TAC_ATOMIC_LOAD || in.op == TAC_ATOMIC_STORE || in.op == TAC_ATOMIC_ADD || in.op == TAC_ATOMIC_CAS) {
        o.field(", w=", in.x);
    }
    // Bit 0 of x chooses subtraction and bit 1 adds the carry mark, so x = 3 prints ", sub carry".
    if (in.op == TAC_ADDC) {
        o.put(in.x & 1 ? ", sub" : ", add");
        if (in.x & 2) o.put(" carry");
    }
    // The low 15 bits are the room and the top bit means append: x = 0x80000040 prints ", room=64
    // append".
    if (in.op == TAC_STRING_BUILD && in.x != 0) {
        o.field(", room=", in.x & 0x7FFF);
        if (in.x & 0x80000000u) o.put(" append");
    }
    if (in.op == TAC_JUMP) {
        o.field_i(" -> bb", in.a.value);
    }
    if (in.op == TAC_LOAD_FIELD) {
        o.field_i(", off=", in.b.value);
    }
    if (in.op == TAC_STORE_FIELD) {
        // The top four bits of x are not part of the offset, so they are masked off.
        o.field(", off=", in.x & 0xFFFFFFF);
    }
}

void function(TextOut &o, const TacFn *fn, const TacModule *m) {
    o.put("fn ");
    if (fn->name) o.put(fn->name, fn->name_len);
    o.field(" (params=", fn->params);
    o.field(", locals=", fn->locals);
    o.field(", regs=", fn->regs);
    o.put("):\n");
    // A function without blocks still gets its header and the blank line after it.
    for (u32 bi = 0; fn->blocks && bi < fn->block_count; bi++) {
        const TacBasicBlock &b = fn->blocks[bi];
        o.field("  bb", b.id);
        o.put(":\n");
        for (u32 k = 0; b.ins && k < b.count; k++) {
            o.put("    ");
            instruction(o, m, b.ins[k]);
            o.ch('\n');
        }
    }
    o.ch('\n');
}

}  // namespace

void tac_dump_fn(const TacFn *fn, const TacModule *m, FILE *out) {
    if (!fn) return;
    TextOut o(out);
    function(o, fn, m);
}

void tac_dump_module(const TacModule *m, FILE *out) {
    TextOut o(out);
    if (!m) {
        o.put("<null module>\n");
        return;
    }
    if (m->string_count) {
        o.put("strings:\n");
        for (u32 i = 0; i < m->string_count; i++) {
            o.field("  [", i);
            o.put("] \"");
            if (m->strings[i]) o.put(m->strings[i]);
            o.put("\"\n");
        }
        o.ch('\n');
    }
    for (u32 i = 0; i < m->fns_count; i++) function(o, &m->fns[i], m);
}
