// The lossless "tac-full 1" text: every field of every record, positions by file number, and
// per instruction the details its fields imply, so that a difference between two compilations
// shows on the line where it lies.
#include <cstdlib>
#include <cstring>

#include "front/src_paths.h"
#include "tac/listing.h"
#include "tac/text_out.h"

namespace {

// A null pointer gives a dash and an empty text gives two quotes, so the two stay distinct. The
// length decides where the text ends, so NUL bytes inside it are shown as \x00 and not taken as
// the end.
void quoted(TextOut &o, const char *bytes, u64 len) {
    if (!bytes) {
        o.ch('-');
        return;
    }
    static const char hex[] = "0123456789abcdef";
    o.ch('"');
    for (u64 i = 0; i < len; i++) {
        // The byte is made unsigned first, because a negative char would index outside hex. Byte
        // 0xE9 then splits into 14 and 9 and is written as \xe9.
        u8 c = u8(bytes[i]);
        if (c == '\\' || c == '"') {
            o.ch('\\');
            o.ch(char(c));
        } else if (c < 0x20 || c > 0x7E) {
            char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            o.put(esc, 4);
        } else {
            o.ch(char(c));
        }
    }
    o.ch('"');
}

// A kind without a name is written as "rtype" and its number, so two unnamed kinds still give
// different text.
void kind_name(TextOut &o, u32 kind) {
    if (const char *n = tac_rtype_name(kind)) {
        o.put(n);
    } else {
        o.field("rtype", kind);
    }
}

void cabi_type(TextOut &o, const char *indent, const char *label, i64 number, const CabiType *t) {
    o.put(indent);
    o.put(label);
    // A number of -1 leaves the label bare, as for "ret"; parameters pass their index from 0 up.
    if (number >= 0) {
        o.ch(' ');
        o.u(u64(number));
    }
    o.put(" kind=");
    kind_name(o, t->kind);
    o.field(" size=", t->size);
    o.field(" align=", t->align);
    o.field(" leaves=", t->leaves);
    o.ch('\n');
    // The leaf count was already written above, so a type with a count but a null leaf array still
    // shows the count and just has no leaf lines.
    for (u32 i = 0; t->leaf && i < t->leaves; i++) {
        o.put(indent);
        o.field("  leaf ", i);
        o.field(" off=", t->leaf[i].off);
        o.put(" kind=");
        kind_name(o, t->leaf[i].kind);
        o.ch('\n');
    }
}

// The caller has already written the start of the line. This ends that line and each line after
// it, so callers must not add a newline of their own.
void cabi_sig(TextOut &o, const CabiSig *sig) {
    o.field(" params=", sig->params);
    o.field(" variadic=", sig->variadic);
    o.ch('\n');
    cabi_type(o, "    ", "ret", -1, &sig->ret);
    for (u32 i = 0; sig->param_types && i < sig->params; i++) cabi_type(o, "    ", "param", i, &sig->param_types[i]);
}

// The distinct source paths in first-seen order; a path that does not fit is not numbered.
struct FileTable {
    const SrcPaths *src = nullptr;  // the module's table the positions' path ids index
    const char **paths = nullptr;
    u32 count = 0;
    u32 cap = 0;
    const char *last = nullptr;  // the path found last, and its number: most neighbours share it
    i64 last_number = -1;

    // The table owns the array but not the path texts in it, which must outlive the table. It is
    // handed on by reference, since a copy would free the same array twice.
    ~FileTable() { std::free(paths); }

    const char *path_of(SrcPos pos) const { return vesk_src_path(src, pos.path_id); }

    i64 find(const char *path) {
        // This test also keeps the initial state of the cache out of reach: last starts as null,
        // so a null path must not get to the comparison below.
        if (!path) return -1;
        if (path == last) return last_number;
        for (u32 i = 0; i < count; i++) {
            // Equal pointers settle the common case cheaply; strcmp then joins equal paths stored
            // at different addresses under one number. A miss is not cached, so a path added later
            // is still found.
            if (paths[i] == path || std::strcmp(paths[i], path) == 0) {
                last = path;
                last_number = i;
                return i;
            }
        }
        return -1;
    }
    void add(const char *path) {
        // A path already present keeps its first number. Entries are appended and never moved or
        // removed, so a number stays valid once given.
        if (!path || find(path) >= 0) return;
        if (count == cap) {
            u32 n = cap ? cap * 2 : 16;
            void *p = std::realloc(paths, u64(n) * sizeof(const char *));
            // The capacity goes 16, 32, 64 and so on. When realloc fails the old block is still
            // valid and still held by paths, so the table stays usable and positions in the path
            // left out show a dash for the file.
            if (!p) return;
            paths = static_cast<const char **>(p);
            cap = n;
        }
        paths[count++] = path;
    }
};

// Every frame point of every coroutine frame held in a component member.
template <typename Fn>
void each_frame_point(const TacModule *m, Fn fn) {
    for (u32 ci = 0; m->comps && ci < m->comp_count; ci++) {
        const TacComp &c = m->comps[ci];
        for (u32 vi = 0; c.records && vi < c.vars; vi++) {
            const TacCompFrame *f = c.records[vi].frame;
            // These checks match those in comp(), which prints the same points. A point skipped
            // here but printed there could have a path without a number.
            if (!f || !f->map || !f->map->points) continue;
            for (u32 pi = 0; pi < f->map->point_count; pi++) fn(f->map->points[pi]);
        }
    }
}

void position(TextOut &o, FileTable &files, SrcPos pos) {
    o.ch('@');
    i64 n = files.find(files.path_of(pos));
    if (n >= 0) o.u(u64(n));
    else o.ch('-');
    o.ch(':');
    o.u(pos.line);
    o.ch(':');
    o.u(pos.col);
}

// Registers and immediates carry different marks, so r5 and #5 can't be confused. An unknown kind
// prints "?" and its number instead of vanishing.
void full_operand(TextOut &o, const char *label, const TacOperand &v) {
    o.ch(' ');
    o.put(label);
    o.ch('=');
    switch (v.kind) {
    case TAC_NONE: o.ch('-'); break;
    case TAC_REG:
        o.ch('r');
        o.u(u32(v.value));
        break;
    case TAC_IMM:
        o.ch('#');
        o.i(v.value);
        break;
    default:
        o.ch('?');
        o.u(v.kind);
        break;
    }
}

// An immediate never counts as u64 here, so in a comparison of a u64 register with a constant it
// is the register that makes the operation unsigned.
bool is_u64_reg(const TacFn *fn, const TacOperand &v) {
    return v.kind == TAC_REG && tac_fn_reg_type(fn, u32(v.value)) == RT_U64;
}

// Whether a narrow value loaded into d is sign-extended: d's narrow integer type decides,
// else only a 4-byte value is.
u32 loads_signed(const TacFn *fn, u32 d, u32 width) {
    switch (tac_fn_reg_type(fn, d)) {
    case RT_I8:
    case RT_I16:
    case RT_I32: return 1;
    case RT_U8:
    case RT_U16:
    case RT_U32: return 0;
    // With d of a type not listed above, a 4-byte load counts as signed and a 1-byte or 2-byte
    // load as unsigned.
    default: return width == 4;
    }
}

const TacFn *named_fn(const TacModule *m, const TacOperand &a) {
    // A callee held in a register has no function index, so null comes back for it as well as for
    // an index outside the table. Callers must handle null.
    if (a.kind != TAC_IMM || a.value < 0 || u64(a.value) >= m->fns_count) return nullptr;
    return &m->fns[a.value];
}

// Both a null function and a function with a null name end up as a dash.
void fn_name(TextOut &o, const TacFn *f) {
    if (f) quoted(o, f->name, f->name_len);
    else o.ch('-');
}

// Spells out what the packed bits of x and the operands mean for this opcode, in addition to the
// raw fields that instruction() has already written. An opcode without a case adds nothing. New
// packed bits need a case here to become readable, though the raw x shows them anyway.
void details(TextOut &o, const TacModule *m, const TacFn *fn, const TacIns &in) {
    u32 x = in.x;
    switch (in.op) {
    case TAC_CONST_STR:
    case TAC_TRAP:
        if (in.a.kind == TAC_IMM) o.field_i(" str=", in.a.value);
        break;
    case TAC_DIV:
    case TAC_MOD:
    case TAC_SHR:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE:
        // One u64 register on either side is enough. Other unsigned types, such as RT_U32, give
        // unsigned=0 here.
        o.field(" unsigned=", is_u64_reg(fn, in.a) || is_u64_reg(fn, in.b));
        break;
    case TAC_CALL: {
        const TacFn *f = named_fn(m, in.a);
        o.field(" argc=", x);
        o.put(" callee=");
        fn_name(o, f);
        if (f && f->cabi) o.put(" cabi=1");
        break;
    }
    case TAC_CALL_IND:
        o.field(" argc=", x);
        // The pair convention is tested first, so its value is never read as a signature number.
        // Signatures are stored one higher than their index, which leaves 0 free: b = 3 names sig
        // 2, matching the "sig 2" line under cabi_sigs. What remains is reported as conv=vesk.
        if (in.b.kind == TAC_IMM && in.b.value == TAC_CONV_PAIR) {
            o.put(" conv=pair");
        } else if (in.b.kind == TAC_IMM && in.b.value >= 1 && u64(in.b.value) <= m->cabi_sig_count) {
            o.field_i(" conv=cabi sig=", in.b.value - 1);
        } else {
            o.put(" conv=vesk");
        }
        break;
    case TAC_FN_ADDR:
        o.put(" fn=");
        fn_name(o, named_fn(m, in.a));
        if (x & 1) o.put(" c_entry=1");
        break;
    case TAC_JUMP:
        o.field_i(" to=bb", in.a.value);
        break;
    case TAC_BRANCH:
        o.field_i(" then=bb", in.b.value);
        o.field(" else=bb", x);
        break;
    case TAC_LOAD_FIELD:
        o.field_i(" off=", in.b.value);
        // The low byte is the size, with 0 standing for 8, and bit 8 is the sign flag: x = 0x104
        // gives size=4 signed=1, and x = 0 gives size=8 signed=0.
        o.field(" size=", (x & 0xFF) ? (x & 0xFF) : 8);
        o.field(" signed=", (x >> 8) & 1);
        break;
    case TAC_STORE_FIELD:
        // Offset and size share x: the low 28 bits are the offset and the top four the size, with
        // 0 standing for 8. So x = 0x40000010 gives off=16 size=4, and x = 0x18 gives off=24
        // size=8.
        o.field(" off=", x & 0xFFFFFFF);
        o.field(" size=", x < 0x10000000u ? 8 : x >> 28);
        break;
    case TAC_LOAD_PTR:
    case TAC_LOAD_VOLATILE: {
        u32 size = x ? x : 8;
        o.field(" size=", size);
        // The size after the default is passed on, not the raw x, so x = 0 is judged as an 8-byte
        // load.
        o.field(" signed=", loads_signed(fn, in.d, size));
        break;
    }
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE:
        o.field(" size=", x ? x : 8);
        break;
    case TAC_CAST:
        o.put(" from=");
        // The source kind is in the low byte and the target kind in the next one.
        kind_name(o, x & 0xFF);
        o.put(" to=");
        kind_name(o, (x >> 8) & 0xFF);
        break;
    case TAC_HEAP_ALLOC:
        // With an operand in a, x is not reported as the size.
        if (in.a.kind == TAC_NONE) o.field(" size=", x);
        break;
    case TAC_STRING_CONCAT:
        o.field(" reserve=", x);
        break;
    case TAC_INT_TO_STR:
        o.field(" unsigned=", x & 1);
        o.field(" borrowed=", (x >> 1) & 1);
        break;
    case TAC_VEC:
    case TAC_VEC_GET:
        o.put(" vop=");
        o.put(tac_vec_op_name(x & 0xFF));
        o.put(" lane=");
        kind_name(o, (x >> 8) & 0xFF);
        break;
    case TAC_MULHI:
        o.field(" unsigned=", x & 1);
        break;
    case TAC_ADDC:
        o.field(" sub=", x & 1);
        o.field(" carry_out=", (x >> 1) & 1);
        break;
    case TAC_ATOMIC_LOAD:
    case TAC_ATOMIC_ADD:
        o.field(" width=", x);
        o.field(" signed=", loads_signed(fn, in.d, x));
        break;
    case TAC_ATOMIC_STORE:
    case TAC_ATOMIC_CAS:
        o.field(" width=", x);
        break;
    case TAC_STRING_BUILD:
        o.field_i(" parts=", in.b.value);
        // Reserve is the low 15 bits and append the top bit, so x = 0x80000040 gives reserve=64
        // append=1.
        o.field(" reserve=", x & 0x7FFF);
        o.field(" append=", x >> 31);
        break;
    default: break;
    }
}

void instruction(TextOut &o, const TacModule *m, const TacFn *fn, FileTable &files, const TacIns &in) {
    o.put("    ");
    o.put(tac_opcode_name(in.op));
    o.put(" d=");
    if (in.d == kTacNoReg) o.ch('-');
    else o.u(in.d);
    full_operand(o, "a", in.a);
    full_operand(o, "b", in.b);
    const TacOpInfo *info = tac_op_info(in.op);
    // Register 0 is a real register, so a zero in c is shown when the opcode uses c. For other
    // opcodes c appears only when it is not zero, and an opcode without an info record is judged
    // by that value alone.
    if (in.c != 0 || (info && (info->flags & TAC_OPF_USES_C))) {
        o.field(" c=", in.c);
    }
    o.field(" x=", in.x);
    details(o, m, fn, in);
    o.ch(' ');
    position(o, files, in.pos);
    o.ch('\n');
}

void asm_bodies(TextOut &o, const TacAsm *a) {
    if (!a) {
        o.put("  asm -\n");
        return;
    }
    // The plain heading stands for bodies equal to 1; another value is written out, since it
    // decides whether a third body follows.
    if (a->bodies == 1) {
        o.put("  asm\n");
    } else {
        o.field("  asm bodies=", a->bodies);
        o.ch('\n');
    }
    static const char hex[] = "0123456789abcdef";
    for (u32 conv = 0; conv < 3; conv++) {
        // Bodies 0 and 1 are printed without a test, while the third one needs bit 1 of bodies:
        // bodies = 3 prints conv 0, 1 and 2, and bodies = 1 stops after conv 1.
        if (conv == 2 && !(a->bodies & 2)) break;
        const TacAsmBody &b = a->body[conv];
        o.field("    conv ", conv);
        o.field(" len=", b.len);
        o.field(" calls=", b.call_count);
        o.put(" bytes=");
        // A dash marks a body without code, so the field is never blank. Otherwise each byte
        // becomes two hex digits, high half first.
        if (!b.code || !b.len) o.ch('-');
        for (u32 i = 0; b.code && i < b.len; i++) {
            o.ch(hex[b.code[i] >> 4]);
            o.ch(hex[b.code[i] & 15]);
        }
        o.ch('\n');
        for (u32 i = 0; b.calls && i < b.call_count; i++) {
            o.field("      asm_call at=", b.calls[i].at);
            o.field(" fn=", b.calls[i].fn);
            o.ch('\n');
        }
    }
}

// Writes no newline at the end, so the caller starts the text that follows with one.
void types(TextOut &o, const char *label, u32 count, const TacFn *fn, bool locals) {
    o.put(label);
    for (u32 i = 0; i < count; i++) {
        o.ch(' ');
        kind_name(o, locals ? tac_fn_local_type(fn, i) : tac_fn_reg_type(fn, i));
    }
}

void function(TextOut &o, const TacModule *m, FileTable &files, u32 index) {
    const TacFn *fn = &m->fns[index];
    o.field("fn ", index);
    o.ch(' ');
    quoted(o, fn->name, fn->name_len);
    o.put("  symbol ");
    quoted(o, fn->symbol, fn->symbol_len);
    o.put("\n  receiver ");
    quoted(o, fn->receiver, fn->receiver_len);
    o.put("\n  link_lib ");
    quoted(o, fn->link_lib, fn->link_lib_len);
    o.field("\n  layout params=", fn->params);
    o.field(" locals=", fn->locals);
    o.field(" regs=", fn->regs);
    o.put(" ret=");
    kind_name(o, fn->ret);
    o.field(" module=", fn->module);
    o.field("\n  flags export=", fn->export_);
    o.field(" pub=", fn->pub);
    o.field(" lib_export=", fn->lib_export);
    o.field(" lib_import=", fn->lib_import);
    o.field(" inline=", fn->inline_);
    o.field(" host_adapter=", fn->host_adapter);
    o.field(" constant_time=", fn->constant_time);
    o.field(" any_thread=", fn->any_thread);
    o.field(" import_stub=", fn->import_stub);
    o.field(" cabi_entry=", fn->cabi_entry);
    o.field(" link_only=", fn->link_only);
    o.field(" dead=", fn->dead);
    o.field(" drop_fn=", fn->drop_fn != 0);
    o.field("\n  part variant=", fn->variant);
    o.field(" base=", fn->base);
    o.put("\n  cabi");
    // The two branches must both end the line, because asm_bodies() starts its text at the margin;
    // cabi_sig() does so itself, hence the newline after the dash.
    if (fn->cabi) cabi_sig(o, fn->cabi);
    else o.put(" -\n");
    asm_bodies(o, fn->asm_);
    types(o, "  reg_types", fn->regs, fn, false);
    types(o, "\n  local_types", fn->locals, fn, true);
    o.field("\n  blocks ", fn->block_count);
    o.ch('\n');
    for (u32 bi = 0; fn->blocks && bi < fn->block_count; bi++) {
        const TacBasicBlock &b = fn->blocks[bi];
        o.field("  block ", bi);
        // The position in the array and the block's own id are both written, since jumps and
        // branches name blocks by "bb" numbers and the two need not agree.
        o.field(" id=", b.id);
        o.field(" instrs=", b.count);
        o.ch('\n');
        for (u32 k = 0; b.ins && k < b.count; k++) instruction(o, m, fn, files, b.ins[k]);
    }
}

void comp(TextOut &o, FileTable &files, const TacComp &c, u32 index) {
    o.field("comp ", index);
    o.ch(' ');
    quoted(o, c.name, c.name_len);
    o.field(" size=", c.size);
    o.field(" vars_offset=", c.vars_offset);
    o.field(" iface_hash=", c.iface_hash);
    o.field(" vars_hash=", c.vars_hash);
    o.field(" view_hash=", c.view_hash);
    o.field_i("\n  fns alloc=", c.alloc);
    o.field_i(" free=", c.free);
    o.field_i(" vtable=", c.vtable);
    o.field_i(" init_vars=", c.init_vars);
    o.field_i(" drop_fields=", c.drop_fields);
    o.field_i(" init_props=", c.init_props);
    o.field_i(" init_view=", c.init_view);
    o.field_i(" on_mount=", c.on_mount);
    o.field_i(" on_unmount=", c.on_unmount);
    o.field("\n  meta scriptable=", c.scriptable);
    o.field_i(" vtable_global=", c.vtable_global);
    o.field(" vt_filled_off=", c.vt_filled_off);
    o.field(" vt_reload_off=", c.vt_reload_off);
    o.field(" vars=", c.vars);
    o.ch('\n');
    for (u32 vi = 0; c.records && vi < c.vars; vi++) {
        const TacCompVar &v = c.records[vi];
        o.field("    var ", vi);
        o.ch(' ');
        quoted(o, v.name, v.name_len);
        o.field(" offset=", v.offset);
        o.field(" size=", v.size);
        o.field(" type_hash=", v.type_hash);
        o.field(" managed=", v.managed);
        o.field(" frame_hash=", v.frame_hash);
        o.field(" frame=", v.frame != nullptr);
        o.ch('\n');
        const TacCompFrame *f = v.frame;
        // The var line has already said frame=0, so nothing more is due for this record.
        if (!f) continue;
        o.field("      frame size=", f->size);
        o.field(" off_state=", f->off_state);
        o.field(" off_base=", f->off_base);
        o.field(" off_self=", f->off_self);
        o.field(" off_args=", f->off_args);
        o.field(" off_w=", f->off_w);
        o.field(" args_size=", f->args_size);
        o.field(" args_hash=", f->args_hash);
        // The frame line is still open here and has to be closed before going on to the next
        // variable.
        if (!f->map) {
            o.put(" map=-\n");
            continue;
        }
        o.field(" map points=", f->map->point_count);
        o.field(" hash=", f->map->hash);
        o.ch('\n');
        for (u32 pi = 0; f->map->points && pi < f->map->point_count; pi++) {
            const FramePoint &p = f->map->points[pi];
            o.field("        point ", pi);
            o.put(" label=");
            quoted(o, p.name, p.name_len);
            o.field(" values=", p.value_count);
            o.ch(' ');
            // The file number comes from the table that each_frame_point() filled before the
            // printing began.
            position(o, files, p.pos);
            o.ch('\n');
            for (u32 k = 0; p.values && k < p.value_count; k++) {
                const FrameValue &fv = p.values[k];
                o.field("          value ", k);
                o.put(" name=");
                quoted(o, fv.name, fv.name_len);
                o.put(" rtype=");
                kind_name(o, fv.kind);
                o.field(" word=", fv.slot);
                o.field_i(" storage=", fv.area_off);
                o.field(" storage_size=", fv.area_size);
                o.ch('\n');
            }
        }
    }
}

// The relocations inside each string, as lists threaded through one array; without the
// memory for it, each string's relocations are looked up in the whole list.
struct RelocLists {
    const TacModule *m;
    u32 *head = nullptr;
    u32 *next = nullptr;

    explicit RelocLists(const TacModule *module) : m(module) {
        // With head left null, each() goes to its plain scan, which has nothing to visit when
        // there are no relocations.
        if (!m->str_reloc_count || !m->string_count) return;
        head = static_cast<u32 *>(std::malloc(u64(m->string_count) * sizeof(u32)));
        next = static_cast<u32 *>(std::malloc(u64(m->str_reloc_count) * sizeof(u32)));
        // Either allocation may have succeeded alone, so both are released; free accepts null.
        // Setting both to null selects the scan in each(), which visits the same relocations in
        // the same order, so lack of memory here doesn't change the text.
        if (!head || !next) {
            std::free(head);
            std::free(next);
            head = next = nullptr;
            return;
        }
        // Filling with 0xFF bytes makes each entry 0xFFFFFFFF. Since each() stops at kTacNoIndex,
        // that constant must keep this value for an empty list to end at once.
        std::memset(head, 0xFF, u64(m->string_count) * sizeof(u32));
        // Going from the last relocation to the first and putting each at the front leaves every
        // list in rising order. With relocations 0, 1 and 2 in strings 5, 3 and 5, head[5] becomes
        // 2 and then 0, with next[0] = 2, so string 5 visits 0 and then 2.
        for (u32 r = m->str_reloc_count; r-- > 0;) {
            u32 s = m->str_relocs[r].str;
            next[r] = kTacNoIndex;
            // A string index outside the table would write past head, so that relocation joins no
            // list. The scan in each() doesn't reach it for a valid string either.
            if (s >= m->string_count) continue;
            next[r] = head[s];
            head[s] = r;
        }
    }
    ~RelocLists() {
        std::free(head);
        std::free(next);
    }
    template <typename Fn>
    void each(u32 str, Fn fn) const {
        // The lists cost one pass to build and then only the string's own relocations; the scan
        // below costs a pass over all relocations for each call.
        if (head) {
            for (u32 r = head[str]; r != kTacNoIndex; r = next[r]) fn(m->str_relocs[r]);
            return;
        }
        for (u32 r = 0; r < m->str_reloc_count; r++)
            if (m->str_relocs[r].str == str) fn(m->str_relocs[r]);
    }
};

void strings(TextOut &o, const TacModule *m) {
    o.field("strings ", m->string_count);
    o.ch('\n');
    RelocLists relocs(m);
    for (u32 i = 0; i < m->string_count; i++) {
        u32 len = tac_module_string_len(m, i);
        o.field("  str ", i);
        o.field(" len=", len);
        o.field(" align=", tac_module_string_align(m, i));
        o.ch(' ');
        const char *bytes = m->strings[i];
        char *copy = nullptr;
        bool relocated = false;
        // Before the relocations are applied the bytes hold no addresses, so they can be shown as
        // they are. The walk is only used to learn whether the string has at least one relocation.
        if (m->str_relocs_applied) relocs.each(i, [&](const TacStrReloc &) { relocated = true; });
        if (relocated && bytes) {
            // Written words are addresses: shown as zeros so the text does not depend on them.
            copy = static_cast<char *>(std::malloc(len ? len : 1));
            // The request was for at least one byte, since malloc(0) may return null and an empty
            // string would then look like a failure.
            if (copy) {
                std::memcpy(copy, bytes, len);
                relocs.each(i, [&](const TacStrReloc &r) {
                    // Only a word that lies fully inside the string is cleared: with len = 16, off
                    // = 8 clears bytes 8 to 15, while off = 12 would end at 20 and is passed over.
                    // The sum is taken in 64 bits so that it can't wrap.
                    if (u64(r.off) + 8 <= len) std::memset(copy + r.off, 0, 8);
                });
            }
        }
        // When the copy could not be made, the text is left out instead of printing addresses that
        // may differ from run to run.
        if (!relocated || copy) quoted(o, copy ? copy : bytes, len);
        std::free(copy);
        o.ch('\n');
    }
}

}  // namespace

// The three functions from here on give other code the same formatting as the full dump, each with
// its own TextOut on the file.
void put_str(FILE *out, const char *bytes, u64 len) {
    TextOut o(out);
    quoted(o, bytes, len);
}

void dump_cabi_sig(FILE *out, const CabiSig *sig) {
    TextOut o(out);
    cabi_sig(o, sig);
}

void dump_cabi_type(FILE *out, const char *indent, const char *label, i64 number, const CabiType *type) {
    TextOut o(out);
    cabi_type(o, indent, label, number, type);
}

int tac_dump_module_full(const TacModule *m, FILE *out) {
    TextOut o(out);
    o.put("tac-full 1\n");
    // A null module gives just the heading and "null", without the closing "end" line.
    if (!m) {
        o.put("null\n");
        return 0;
    }
    o.field("module root_fn_offset=", m->root_fn_offset);
    o.field(" root_fn_count=", m->root_fn_count);
    o.field(" freestanding=", m->freestanding);
    o.field(" profiling=", m->profiling);
    o.field(" dce_done=", m->dce_done);
    o.field(" dce_stub=", m->dce_stub);
    // Only native builds have fault sites: other dumps stay as they were.
    if (m->fault_sites) o.field(" fault_sites=", m->fault_sites);
    o.field(" str_relocs_applied=", m->str_relocs_applied);
    o.field(" want_symbol_map=", m->want_symbol_map);
    o.field(" stack_size=", m->stack_size);
    o.put("\nlibrary_name ");
    quoted(o, m->library_name, m->library_name_len);
    o.put("\nlibrary_api ");
    quoted(o, m->library_api, m->library_api_len);
    o.put("\nsymbol_map ");
    quoted(o, m->symbol_map, m->symbol_map_len);
    o.ch('\n');

    FileTable files;
    files.src = m->paths;
    // All positions are gathered before anything is printed that refers to a file number. Frame
    // points come first and instructions after them in function order, and this order sets the
    // numbers, so changing it would renumber the files in every dump.
    each_frame_point(m, [&](const FramePoint &p) { files.add(files.path_of(p.pos)); });
    for (u32 fi = 0; fi < m->fns_count; fi++) {
        const TacFn &fn = m->fns[fi];
        for (u32 bi = 0; fn.blocks && bi < fn.block_count; bi++)
            for (u32 k = 0; fn.blocks[bi].ins && k < fn.blocks[bi].count; k++) files.add(files.path_of(fn.blocks[bi].ins[k].pos));
    }
    o.field("files ", files.count);
    o.ch('\n');
    for (u32 i = 0; i < files.count; i++) {
        o.field("  file ", i);
        o.ch(' ');
        quoted(o, files.paths[i], std::strlen(files.paths[i]));
        o.ch('\n');
    }

    o.field("module_stems ", m->module_stem_count);
    o.ch('\n');
    for (u32 i = 0; i < m->module_stem_count; i++) {
        o.field("  stem ", i);
        o.ch(' ');
        const char *stem = m->module_stems ? m->module_stems[i] : nullptr;
        // Uses the stored length when there is a length table and measures the text otherwise. A
        // null stem gets length 0 and is never measured.
        u64 stem_len = !stem ? 0 : m->module_stem_lens ? m->module_stem_lens[i] : std::strlen(stem);
        quoted(o, stem, stem_len);
        o.put(" path=");
        const char *path = m->module_stem_paths ? m->module_stem_paths[i] : nullptr;
        quoted(o, path, path ? std::strlen(path) : 0);
        o.ch('\n');
    }

    strings(o, m);

    o.field("str_relocs ", m->str_reloc_count);
    o.ch('\n');
    for (u32 i = 0; i < m->str_reloc_count; i++) {
        const TacStrReloc &r = m->str_relocs[i];
        o.field("  reloc ", i);
        o.field(" str=", r.str);
        o.field(" off=", r.off);
        o.field(" target=", r.target);
        // Any kind but TAC_RELOC_FN is written as str.
        o.put(r.kind == TAC_RELOC_FN ? " kind=fn\n" : " kind=str\n");
    }

    o.field("globals ", m->global_count);
    o.ch('\n');
    for (u32 i = 0; i < m->global_count; i++) {
        const TacGlobal &g = m->globals[i];
        o.field("  global ", i);
        o.ch(' ');
        quoted(o, g.name, g.name_len);
        o.put(" type=");
        kind_name(o, g.type);
        o.field(" has_init=", g.has_init);
        o.field_i(" init=", g.init);
        o.field(" array_count=", g.array_count);
        o.field(" data_size=", g.data_size);
        o.field(" data_align=", g.data_align);
        o.field(" extern=", g.extern_);
        o.field(" alloc_counter=", g.alloc_counter);
        o.ch('\n');
    }

    o.field("cabi_sigs ", m->cabi_sig_count);
    o.ch('\n');
    for (u32 i = 0; i < m->cabi_sig_count; i++) {
        o.field("  sig ", i);
        // A null entry still takes its number, so the sig numbers shown on indirect calls keep
        // pointing at the right line.
        if (m->cabi_sigs[i]) cabi_sig(o, m->cabi_sigs[i]);
        else o.put(" -\n");
    }

    o.field("comps ", m->comp_count);
    o.ch('\n');
    for (u32 i = 0; m->comps && i < m->comp_count; i++) comp(o, files, m->comps[i], i);

    o.field("functions ", m->fns_count);
    o.ch('\n');
    for (u32 i = 0; i < m->fns_count; i++) function(o, m, files, i);
    // A closing line lets a reader tell a whole dump from one that was cut short.
    o.put("end\n");
    return 0;
}
