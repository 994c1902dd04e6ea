// What both assemblers share: the code buffer, labels and their pre-pass, parameters,
// function references, reporting and the copy of the outputs.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asm/asm.h"
#include "front/docs.h"

// Carries the state of one assembler run from setup to output. The caller hands in a zeroed frame,
// since only the inputs are set here, then runs the label pre-pass and appends bytes and function
// references while encoding. Lookups scan short arrays and answer -1 for no match. Errors set a
// flag that stays set, while a failed buffer growth sets only the buffer's oom, which the caller
// has to check itself. At the end the bytes and references are copied to the arena and the heap
// buffer is freed.
void asm_frame_init(AsmFrame *f, const AstFn *fn, const AstAsmInstr *instrs, u32 count,
                    u32 max_params, AsmFnRefFn fnref, void *fnref_user, DiagFn diag,
                    void *diag_user) {
    f->fn = fn;
    f->instrs = instrs;
    // A missing body counts as empty, so loops over instr_count never touch the null pointer.
    f->instr_count = instrs ? count : 0;
    f->max_params = max_params;
    f->msg_cap = 300;
    f->fnref = fnref;
    f->fnref_user = fnref_user;
    f->diag = diag;
    f->diag_user = diag_user;
}

void asm_frame_free(AsmFrame *f) {
    std::free(f->code.bytes);
    // len and cap keep their values, so no byte may be put after this.
    f->code.bytes = nullptr;
}

void asm_put(AsmFrame *f, u8 byte) {
    AsmCode *c = &f->code;
    if (c->oom) return;
    if (c->len == c->cap) {
        u32 cap = c->cap ? c->cap * 2 : 256;
        // At a capacity of 0x80000000 doubling would wrap to 0 in 32 bits, so that is treated as
        // failed growth. When realloc fails the old block stays in c->bytes for asm_frame_free.
        u8 *p = c->cap < 0x80000000u ? static_cast<u8 *>(std::realloc(c->bytes, cap)) : nullptr;
        if (!p) {
            c->oom = 1;
            return;
        }
        c->bytes = p;
        c->cap = cap;
    }
    c->bytes[c->len++] = byte;
}

void asm_put16(AsmFrame *f, u16 v) {
    asm_put(f, u8(v));
    asm_put(f, u8(v >> 8));
}

void asm_put32(AsmFrame *f, u32 v) {
    // Lowest byte first whatever the host's byte order.
    for (int i = 0; i < 4; i++) asm_put(f, u8(v >> (8 * i)));
}

void asm_put64(AsmFrame *f, u64 v) {
    for (int i = 0; i < 8; i++) asm_put(f, u8(v >> (8 * i)));
}

// A message cut at its buffer must not end inside a UTF-8 sequence of a user's name.
static void trim_partial_utf8(char *s) {
    size_t n = std::strlen(s);
    // i steps back over continuation bytes until s[i - 1] is the byte that should lead them.
    size_t i = n;
    while (i > 0 && (u8(s[i - 1]) & 0xc0) == 0x80) i--;
    if (i == 0 || u8(s[i - 1]) < 0xc0) return;
    u8 lead = u8(s[i - 1]);
    size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    // Compares the bytes present with what the lead byte promises. A tail of 0xe2 0x82 has two of
    // three bytes, so the string is cut at 0xe2; a complete sequence stays.
    if (n - (i - 1) < need) s[i - 1] = 0;
}

void asm_error(AsmFrame *f, SrcPos pos, u32 cap, const char *fmt, ...) {
    // Set before the diag test, so a run without a reporter still fails.
    f->error = 1;
    if (!f->diag) return;
    char buf[512];
    if (cap > sizeof buf) cap = sizeof buf;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, cap, fmt, ap);
    va_end(ap);
    if (n < 0) buf[0] = 0;
    // vsnprintf returns the length the full text would have had, so n >= cap means it was cut.
    if (n >= int(cap)) trim_partial_utf8(buf);
    // The message points into buf and is gone once this function returns, so the callback must use
    // or copy it during the call.
    Diag d = {DIAG_ERROR, pos, buf, nullptr, nullptr};  // the caller's DiagPathFill names the file
    f->diag(&d, f->diag_user);
}

void asm_bad_operands(AsmFrame *f, const AstAsmInstr *in) {
    asm_error(f, in->pos, f->msg_cap, "'%.*s' does not take these operands", int(in->mnemonic_len),
              in->mnemonic);
}

void asm_unknown_instruction(AsmFrame *f, const AstAsmInstr *in, const char *region) {
    asm_error(f, in->pos, f->msg_cap,
              "unknown instruction '%.*s': %s takes the instructions listed at %s"
              "/docs/regions/bytecode",
              int(in->mnemonic_len), in->mnemonic, region, VESK_DOCS_HOST);
}

bool asm_text_eq(const char *a, u32 alen, const char *b) {
    size_t blen = std::strlen(b);
    return a && alen == blen && std::memcmp(a, b, blen) == 0;
}

bool asm_mnemonic_is(const AstAsmInstr *in, const char *word) {
    return asm_text_eq(in->mnemonic, in->mnemonic_len, word);
}

i32 asm_param_of(const AsmFrame *f, const char *name, u32 len, u8 *alias) {
    *alias = 0;
    if (!name) return -1;
    // Parameters past max_params are left out: they are not in registers, so their names do not
    // resolve.
    u32 n = f->fn->params ? f->fn->param_count : 0;
    if (n > f->max_params) n = f->max_params;
    for (u32 i = 0; i < n; i++) {
        const AstParam *p = &f->fn->params[i];
        if (p->name && p->name_len == len && std::memcmp(p->name, name, len) == 0) return i32(i);
    }
    // Reached only when no parameter has that name, so a second parameter called "arg0" gives 1,
    // not 0. The limit is max_params, not the function's own count: with 4, "arg3" resolves even
    // if one parameter is declared.
    if (len == 4 && std::memcmp(name, "arg", 3) == 0 && name[3] >= '0' &&
        u32(name[3] - '0') < f->max_params) {
        *alias = 1;
        return name[3] - '0';
    }
    return -1;
}

i32 asm_label_find(const AsmFrame *f, const char *name, u32 len) {
    if (!name) return -1;
    for (u32 i = 0; i < f->label_count; i++) {
        const AsmLabel *l = &f->labels[i];
        if (l->len == len && std::memcmp(l->name, name, len) == 0) return i32(i);
    }
    return -1;
}

void asm_label_prepass(AsmFrame *f, bool (*is_register)(const char *name, u32 len)) {
    for (u32 i = 0; i < f->instr_count; i++) {
        const AstAsmInstr *in = &f->instrs[i];
        // Other instructions are left alone here; a bad label is reported and skipped, so one run
        // can report several.
        if (!asm_mnemonic_is(in, "label")) continue;
        if (in->op_count != 1 || in->ops[0].kind != ASM_OP_NAME || !in->ops[0].name) {
            asm_error(f, in->pos, f->msg_cap, "label(name) takes one name");
            continue;
        }
        const AstAsmOperand *op = &in->ops[0];
        u8 alias;
        // A name operand could otherwise mean two things. The aliases count too, so label(arg0) is
        // refused even in a function without parameters.
        if (is_register(op->name, op->name_len) ||
            asm_param_of(f, op->name, op->name_len, &alias) >= 0) {
            asm_error(f, op->pos, f->msg_cap,
                      "label '%.*s' has the name of a register or parameter", int(op->name_len),
                      op->name);
            continue;
        }
        if (asm_label_find(f, op->name, op->name_len) >= 0) {
            asm_error(f, op->pos, f->msg_cap, "label '%.*s' is defined twice", int(op->name_len),
                      op->name);
            continue;
        }
        if (f->label_count == ASM_MAX_LABELS) {
            asm_error(f, op->pos, f->msg_cap, "too many labels");
            // Stops instead of continuing, or each further label would repeat the error.
            return;
        }
        AsmLabel *l = &f->labels[f->label_count++];
        // Only the pointer is kept, so the source text has to outlive the frame.
        l->name = op->name;
        l->len = op->name_len;
        l->offset = ~u64(0);
    }
}

bool asm_fn_ref_add(AsmFrame *f, u32 offset, i32 fn, SrcPos pos) {
    if (f->fn_ref_count == ASM_MAX_FN_REFS) {
        asm_error(f, pos, f->msg_cap, "too many function references");
        return false;
    }
    f->fn_refs[f->fn_ref_count++] = asm_fn_ref_make(offset, fn);
    return true;
}

void asm_clear_outputs(u8 **bytes, u32 *len, u64 **refs, u32 *ref_count) {
    if (bytes) *bytes = nullptr;
    if (len) *len = 0;
    if (refs) *refs = nullptr;
    if (ref_count) *ref_count = 0;
}

bool asm_copy_outputs(const AsmFrame *f, Arena *arena, u32 min_bytes, u8 **bytes, u32 *len,
                      u64 **refs, u32 *ref_count) {
    // A check run ends here: success, with the outputs left as they are.
    if (!arena) return true;
    if (bytes && len) {
        u32 n = f->code.len;
        // With min_bytes of 1 an empty body still gets a block, while *len reports the true length
        // 0.
        u8 *p = static_cast<u8 *>(vesk_arena_alloc(arena, n > min_bytes ? n : min_bytes, 16));
        if (!p) return false;
        if (n) std::memcpy(p, f->code.bytes, n);
        *bytes = p;
        *len = n;
    }
    // Without references the pair is not written, which is why asm_clear_outputs has to run
    // earlier.
    if (refs && ref_count && f->fn_ref_count) {
        u64 *p = vesk_arena_new_array<u64>(arena, f->fn_ref_count);
        if (!p) return false;
        std::memcpy(p, f->fn_refs, sizeof(u64) * f->fn_ref_count);
        *refs = p;
        *ref_count = f->fn_ref_count;
    }
    return true;
}

i32 asm_fn_lookup(void *user, const char *name, u32 len) {
    const AstModule *m = static_cast<const AstModule *>(user);
    if (!m || !name) return -1;
    i32 i = 0;
    for (const AstFn *fn = m->functions; fn; fn = fn->next, i++) {
        // Skipped functions cannot be named but still advance i, so the index is the position in
        // the module's whole list: after one skipped function, the next has index 1.
        if (fn->asm_bits != 0 || fn->extern_stub) continue;
        if (fn->name && fn->name_len == len && std::memcmp(fn->name, name, len) == 0) return i;
    }
    return -1;
}
