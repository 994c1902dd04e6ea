// Fault sites: what the code generators note while they emit, the table they write from it,
// and the generated functions of the fault handler that read the table.
#include "tac/fault_sites.h"

#include <cstring>

#include "front/src_paths.h"
#include "tac/pass_builders.h"

namespace {

constexpr char kSite[] = "__vesk_fault_site";
constexpr char kPut[] = "__vesk_fault_put";
constexpr char kNumber[] = "__vesk_fault_number";
constexpr char kTrap[] = "__vesk_fault_trap";
// The VM cuts a trap line at this many bytes, the last one a line feed.
constexpr i64 kLineCap = 511;
// The frame chain is followed this far, and only through frames this close above the stack
// pointer of the fault, each above the one before.
constexpr i64 kWalkDepth = 64;
constexpr i64 kFrameReach = i64(1) << 30;
// The stack is searched this far above the stack pointer for a return address into the
// program's code.
constexpr i64 kScanReach = 4096;

constexpr SrcPos kNowhere{};

// Instructions that never touch memory through a pointer and call nothing: no site of their
// own (the stretch of the site before them covers them).
bool may_fault(u32 op) {
    switch (op) {
    case TAC_CONST_INT:
    case TAC_CONST_STR:
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
    case TAC_DIV:
    case TAC_MOD:
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR:
    case TAC_SHL:
    case TAC_SHR:
    case TAC_CMP_EQ:
    case TAC_CMP_NE:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE:
    case TAC_FN_ADDR:
    case TAC_JUMP:
    case TAC_BRANCH:
    case TAC_LOAD:
    case TAC_STORE:
    case TAC_ALLOCA:
    case TAC_LOCAL_ADDR:
    case TAC_CAST:
    case TAC_LOAD_GLOBAL:
    case TAC_STORE_GLOBAL:
    case TAC_GLOBAL_ADDR:
    case TAC_CPU_FEATURES:
    case TAC_CPUID:
    case TAC_FSQRT:
    case TAC_MULHI:
    case TAC_ADDC: return false;
    default: return true;
    }
}

bool same_pos(SrcPos a, SrcPos b) { return a.path_id == b.path_id && a.line == b.line && a.col == b.col; }

void push(FaultSites *s, u32 offset, SrcPos pos, u32 path) {
    if (!s || !s->on || s->failed) return;
    if (s->count) {
        FaultSite &last = s->items[s->count - 1];
        if (last.path == path && same_pos(last.pos, pos)) return;
        // What emitted nothing gives way to what comes next at the same place.
        if (last.offset == offset) {
            last = FaultSite{offset, pos, path};
            return;
        }
    }
    if (s->count == s->cap) {
        u64 cap = 2 * u64(s->cap) + 256;
        void *grown = cap <= 0xFFFFFFFFu ? std::realloc(s->items, cap * sizeof(FaultSite)) : nullptr;
        if (!grown) {
            s->failed = 1;
            return;
        }
        s->items = static_cast<FaultSite *>(grown);
        s->cap = u32(cap);
    }
    s->items[s->count++] = FaultSite{offset, pos, path};
}

void put32(u8 *at, u32 v) { std::memcpy(at, &v, 4); }

// ---- the generated functions

u32 local(TacFn *f, u32 kind) {
    u32 slot = tac_fn_add_local(f);
    tac_fn_set_local_type(f, slot, kind);
    return slot;
}

// Blocks 1 .. n - 1 of a function made with its first.
bool blocks(TacFn *f, u32 n) {
    while (f->block_count < n)
        if (!tac_block_create(f)) return false;
    return true;
}

struct Texts {
    u32 table, head, null, wild, at, none, colon, newline;
};

// site (address) -> the entry that covers it, or 0: the last entry at or below its offset in
// the code, when it lies in the code.
void build_site(TacModule *m, u32 site, u32 table) {
    TacFn *f = &m->fns[site];
    if (!blocks(f, 5)) return;
    u32 i = local(f, RT_I64), found = local(f, RT_PTR);
    TacEmit e{f, 0, kNowhere};
    u32 t = e.imm(TAC_CONST_STR, table, RT_PTR);
    u32 self = e.imm(TAC_FN_ADDR, site, RT_PTR);
    u32 count = e.load_field(t, 0, 4), base = e.load_field(t, 4, 4), len = e.load_field(t, 8, 4);
    u32 rel = e.bin(TAC_ADD, e.bin(TAC_SUB, 0, self), base);
    u32 zero = e.k(0);
    e.store(found, zero);
    e.store(i, zero);
    u32 from_start = e.bin(TAC_CMP_GE, rel, zero, RT_BOOL);
    u32 before_end = e.bin(TAC_CMP_LT, rel, len, RT_BOOL);
    e.branch(e.bin(TAC_AND, from_start, before_end, RT_BOOL), 1, 4);
    e.block = 1;
    u32 iv = e.imm(TAC_LOAD, i);
    e.branch(e.bin(TAC_CMP_LT, iv, count, RT_BOOL), 2, 4);
    e.block = 2;
    u32 skip = e.bin(TAC_MUL, iv, e.k(kFaultSiteEntry));
    u32 entry = e.bin(TAC_ADD, t, e.bin(TAC_ADD, skip, e.k(kFaultSiteHeader)), RT_PTR);
    e.branch(e.bin(TAC_CMP_LE, e.load_field(entry, 0, 4), rel, RT_BOOL), 3, 4);
    e.block = 3;
    e.store(found, entry);
    e.store(i, e.bin(TAC_ADD, iv, e.k(1)));
    e.jump(1);
    e.block = 4;
    e.ret(e.imm(TAC_LOAD, found, RT_PTR));
}

// put (line, length, bytes, n) -> length + n: the bytes appended while the line has room.
void build_put(TacModule *m, u32 put) {
    TacFn *f = &m->fns[put];
    tac_fn_set_reg_type(f, 0, RT_PTR);
    tac_fn_set_reg_type(f, 2, RT_PTR);
    if (!blocks(f, 5)) return;
    u32 k = local(f, RT_I64);
    TacEmit e{f, 0, kNowhere};
    e.store(k, e.k(0));
    e.jump(1);
    e.block = 1;
    u32 kv = e.imm(TAC_LOAD, k);
    e.branch(e.bin(TAC_CMP_LT, kv, 3, RT_BOOL), 2, 4);
    e.block = 2;
    u32 at = e.bin(TAC_ADD, 1, kv);
    e.branch(e.bin(TAC_CMP_LT, at, e.k(kLineCap), RT_BOOL), 3, 4);
    e.block = 3;
    u32 byte = e.load_field(e.bin(TAC_ADD, 2, kv, RT_PTR), 0, 1);
    e.store_field(e.bin(TAC_ADD, 0, at, RT_PTR), byte, 1, 0);
    e.store(k, e.bin(TAC_ADD, kv, e.k(1)));
    e.jump(1);
    e.block = 4;
    e.ret(e.bin(TAC_ADD, 1, 3));
}

// number (line, length, value) -> the new length: the value's decimal digits appended.
void build_number(TacModule *m, u32 number, u32 put) {
    TacFn *f = &m->fns[number];
    tac_fn_set_reg_type(f, 0, RT_PTR);
    if (!blocks(f, 3)) return;
    u32 n = local(f, RT_I64), at = local(f, RT_I64);
    constexpr i64 kDigits = 24;
    TacEmit e{f, 0, kNowhere};
    u32 digits = e.imm(TAC_ALLOCA, kDigits, RT_PTR);
    e.store(n, 2);
    e.store(at, e.k(kDigits));
    e.jump(1);
    e.block = 1;
    u32 nv = e.imm(TAC_LOAD, n);
    u32 one = e.k(1), ten = e.k(10), zero_char = e.k('0');
    u32 av = e.bin(TAC_SUB, e.imm(TAC_LOAD, at), one);
    u32 q = e.bin(TAC_DIV, nv, ten);
    u32 digit = e.bin(TAC_ADD, e.bin(TAC_MOD, nv, ten), zero_char);
    e.store_field(e.bin(TAC_ADD, digits, av, RT_PTR), digit, 1, 0);
    e.store(at, av);
    e.store(n, q);
    e.branch(e.bin(TAC_CMP_NE, q, e.k(0), RT_BOOL), 1, 2);
    e.block = 2;
    u32 first = e.imm(TAC_LOAD, at);
    e.ret(e.call(put, {0, 1, e.bin(TAC_ADD, digits, first, RT_PTR), e.bin(TAC_SUB, e.k(kDigits), first)}));
}

// trap (pc, sp, frame pointer, link, scan, null): see the header.
void build_trap(TacModule *m, u32 trap, u32 site, u32 put, u32 number, u32 finish, const Texts &x) {
    TacFn *f = &m->fns[trap];
    enum : u32 { kFrom, kOthers, kLinkOut, kScanTest, kScan, kScanWord, kLeafTest, kLeaf, kWalk, kKind, kFrameTest,
                 kUp, kPlace, kLine, kNull, kWild, kPath, kNoPath, kNamed, kNumbers, kCut, kFinish, kDone, kBlocks };
    if (!blocks(f, kBlocks)) return;
    u32 s = local(f, RT_PTR), fp = local(f, RT_I64), lo = local(f, RT_I64), depth = local(f, RT_I64),
        len = local(f, RT_I64), word = local(f, RT_I64);
    TacEmit e{f, kFrom, kNowhere};
    u32 buf = kTacNoReg;
    auto put_text = [&](u32 text) {
        u32 l = e.imm(TAC_LOAD, len);
        u32 bytes = e.imm(TAC_CONST_STR, text, RT_PTR);
        return e.call(put, {buf, l, bytes, e.k(tac_module_string_len(m, text))});
    };
    // Registers of kFrom stand for the line's buffer and the table everywhere below.
    buf = e.imm(TAC_ALLOCA, kLineCap + 1, RT_PTR);
    u32 t = e.imm(TAC_CONST_STR, x.table, RT_PTR);
    u32 zero = e.k(0);
    u32 here = e.call(site, {0});
    e.store(s, here);
    e.store(fp, 2);
    e.store(lo, 1);
    e.store(depth, zero);
    e.branch(e.bin(TAC_CMP_EQ, here, zero, RT_BOOL), kOthers, kLeafTest);
    // Not the program's code: C code it called, which returns to the link, or to the first
    // word on the stack between the stack pointer and the frame pointer (the program's frame,
    // which C code keeps) that is an address in the program's code.
    e.block = kOthers;
    e.branch(e.bin(TAC_CMP_NE, 3, zero, RT_BOOL), kLinkOut, kScanTest);
    e.block = kLinkOut;
    e.store(s, e.call(site, {e.bin(TAC_SUB, 3, e.k(1))}));
    e.jump(kWalk);
    e.block = kScanTest;
    e.store(word, 1);
    e.branch(4, kScan, kDone);
    e.block = kScan;
    u32 wv = e.imm(TAC_LOAD, word);
    u32 below_fp = e.bin(TAC_CMP_LT, wv, 2, RT_BOOL);
    u32 near_sp = e.bin(TAC_CMP_LT, wv, e.bin(TAC_ADD, 1, e.k(kScanReach)), RT_BOOL);
    e.branch(e.bin(TAC_AND, below_fp, near_sp, RT_BOOL), kScanWord, kDone);
    e.block = kScanWord;
    u32 back_to = e.load_field(wv, 0, 0);
    u32 found = e.call(site, {e.bin(TAC_SUB, back_to, e.k(1))});
    e.store(s, found);
    e.store(word, e.bin(TAC_ADD, wv, e.k(8)));
    e.branch(e.bin(TAC_CMP_NE, found, zero, RT_BOOL), kWalk, kScan);
    e.block = kLeafTest;
    u32 first_path = e.load_field(here, 12, 4);
    e.branch(e.bin(TAC_CMP_EQ, first_path, e.k(kFaultSiteCallerLink), RT_BOOL), kLeaf, kWalk);
    e.block = kLeaf;
    e.store(s, e.call(site, {e.bin(TAC_SUB, 3, e.k(1))}));
    e.jump(kWalk);
    // Up the frames while the site stands for its caller.
    e.block = kWalk;
    u32 sv = e.imm(TAC_LOAD, s, RT_PTR);
    e.branch(e.bin(TAC_CMP_NE, sv, zero, RT_BOOL), kKind, kDone);
    e.block = kKind;
    u32 path = e.load_field(sv, 12, 4);
    e.branch(e.bin(TAC_CMP_EQ, path, e.k(kFaultSiteCaller), RT_BOOL), kFrameTest, kPlace);
    e.block = kFrameTest;
    u32 fv = e.imm(TAC_LOAD, fp), lv = e.imm(TAC_LOAD, lo), dv = e.imm(TAC_LOAD, depth);
    u32 above = e.bin(TAC_CMP_GE, fv, lv, RT_BOOL);
    u32 near = e.bin(TAC_CMP_LT, fv, e.bin(TAC_ADD, 1, e.k(kFrameReach)), RT_BOOL);
    u32 aligned = e.bin(TAC_CMP_EQ, e.bin(TAC_AND, fv, e.k(7)), zero, RT_BOOL);
    u32 shallow = e.bin(TAC_CMP_LT, dv, e.k(kWalkDepth), RT_BOOL);
    u32 placed = e.bin(TAC_AND, above, near, RT_BOOL);
    u32 sound = e.bin(TAC_AND, aligned, shallow, RT_BOOL);
    e.branch(e.bin(TAC_AND, placed, sound, RT_BOOL), kUp, kDone);
    e.block = kUp;
    u32 back = e.load_field(fv, 8, 0);
    e.store(fp, e.load_field(fv, 0, 0));
    e.store(lo, e.bin(TAC_ADD, fv, e.k(16)));
    e.store(depth, e.bin(TAC_ADD, dv, e.k(1)));
    e.store(s, e.call(site, {e.bin(TAC_SUB, back, e.k(1))}));
    e.jump(kWalk);
    // A position, or a frameless function's mark deeper than the fault: no position then.
    e.block = kPlace;
    e.branch(e.bin(TAC_CMP_EQ, path, e.k(kFaultSiteCallerLink), RT_BOOL), kDone, kLine);
    e.block = kLine;
    e.store(len, zero);
    e.store(len, put_text(x.head));
    e.branch(5, kNull, kWild);
    e.block = kNull;
    e.store(len, put_text(x.null));
    e.jump(kPath);
    e.block = kWild;
    e.store(len, put_text(x.wild));
    e.jump(kPath);
    e.block = kPath;
    e.store(len, put_text(x.at));
    e.branch(e.bin(TAC_CMP_EQ, path, zero, RT_BOOL), kNoPath, kNamed);
    e.block = kNoPath;
    e.store(len, put_text(x.none));
    e.jump(kNumbers);
    e.block = kNamed;
    // The path record: past the header and the entries, 8 bytes per record before it.
    u32 count = e.load_field(t, 0, 4);
    u32 entries = e.bin(TAC_MUL, count, e.k(kFaultSiteEntry));
    u32 before = e.bin(TAC_SUB, path, e.k(1));
    u32 records = e.bin(TAC_MUL, before, e.k(8));
    u32 past = e.bin(TAC_ADD, entries, e.k(kFaultSiteHeader));
    u32 rec = e.bin(TAC_ADD, t, e.bin(TAC_ADD, past, records), RT_PTR);
    u32 bytes = e.bin(TAC_ADD, t, e.load_field(rec, 0, 4), RT_PTR);
    e.store(len, e.call(put, {buf, e.imm(TAC_LOAD, len), bytes, e.load_field(rec, 4, 4)}));
    e.jump(kNumbers);
    e.block = kNumbers;
    e.store(len, put_text(x.colon));
    e.store(len, e.call(number, {buf, e.imm(TAC_LOAD, len), e.load_field(sv, 4, 4)}));
    e.store(len, put_text(x.colon));
    e.store(len, e.call(number, {buf, e.imm(TAC_LOAD, len), e.load_field(sv, 8, 4)}));
    u32 total = put_text(x.newline);
    e.store(len, total);
    e.branch(e.bin(TAC_CMP_GT, total, e.k(kLineCap), RT_BOOL), kCut, kFinish);
    // Too long: cut as the VM cuts, its last byte a line feed.
    e.block = kCut;
    e.store_field(buf, e.k('\n'), 1, u32(kLineCap - 1));
    e.store(len, e.k(kLineCap));
    e.jump(kFinish);
    e.block = kFinish;
    e.call(finish, {buf, e.imm(TAC_LOAD, len)});
    e.ret();
    e.block = kDone;
    e.ret();
}

}  // namespace

void fault_sites_begin(FaultSites *s, const TacModule *m) {
    s->count = 0;
    s->failed = 0;
    s->on = m && m->fault_sites != 0;
}

void fault_sites_function(FaultSites *s, u32 offset, const TacFn &f, bool frameless) {
    if (f.module == kTacNoIndex) push(s, offset, kNowhere, frameless ? kFaultSiteCallerLink : kFaultSiteCaller);
    else push(s, offset, kNowhere, 0);
}

void fault_sites_note(FaultSites *s, u32 offset, const TacIns &in) {
    if (!s || !s->on || !may_fault(in.op) || !s->count || s->items[s->count - 1].path >= kFaultSiteCallerLink) return;
    push(s, offset, in.pos, 0);
}

bool fault_sites_write(Arena *arena, const TacModule *m, NativeImage *img, const FaultSites *s) {
    if (!s->on || s->failed || !m->fault_sites || m->fault_sites > img->string_count) return true;
    u32 self = tac_find_fn(m, kSite, sizeof kSite - 1, true);
    if (self == kTacNoIndex || self >= img->function_count || !img->functions[self].code_size) return true;
    // Each path an entry names gets one record, in the order first named.
    const SrcPaths *paths = m->paths;
    u32 ids = paths ? paths->count + 1 : 1;
    u32 *record = vesk_arena_new_array<u32>(arena, ids);
    if (!record) return false;
    u32 path_count = 0;
    u64 path_bytes = 0;
    for (u32 k = 0; k < s->count; k++) {
        const FaultSite &site = s->items[k];
        u32 id = site.pos.path_id;
        if (site.path || !id || id >= ids || record[id]) continue;
        const char *text = vesk_src_path(paths, id);
        if (!text) continue;
        record[id] = ++path_count;
        path_bytes += std::strlen(text);
    }
    u64 size = kFaultSiteHeader + u64(kFaultSiteEntry) * s->count + 8ull * path_count + path_bytes;
    if (size > 0x7FFFFFFFu) return true;  // no table: faults end as signals
    u8 *blob = static_cast<u8 *>(vesk_arena_alloc(arena, size, 8));
    if (!blob) return false;
    std::memset(blob, 0, size);
    put32(blob, s->count);
    put32(blob + 4, img->functions[self].code_offset);
    put32(blob + 8, img->code_len);
    u8 *entry = blob + kFaultSiteHeader;
    for (u32 k = 0; k < s->count; k++, entry += kFaultSiteEntry) {
        const FaultSite &site = s->items[k];
        u32 id = site.pos.path_id;
        put32(entry, site.offset);
        put32(entry + 4, site.pos.line);
        put32(entry + 8, site.pos.col);
        put32(entry + 12, site.path ? site.path : id < ids ? record[id] : 0);
    }
    u8 *rec = entry;
    u64 at = kFaultSiteHeader + u64(kFaultSiteEntry) * s->count + 8ull * path_count;
    for (u32 id = 1; id < ids; id++) {
        if (!record[id]) continue;
        const char *text = vesk_src_path(paths, id);
        u32 n = u32(std::strlen(text));
        u8 *r = rec + 8ull * (record[id] - 1);
        put32(r, u32(at));
        put32(r + 4, n);
        std::memcpy(blob + at, text, n);
        at += n;
    }
    img->strings[m->fault_sites - 1] = NativeString{blob, u32(size), 8};
    return true;
}

u32 tac_add_fault_trap(TacModule *m, u32 finish) {
    u32 found = tac_find_fn(m, kTrap, sizeof kTrap - 1, true);
    if (found != kTacNoIndex) return found;
    static const u8 kEmpty[kFaultSiteHeader] = {};
    Texts x{};
    x.table = tac_module_add_blob(m, reinterpret_cast<const char *>(kEmpty), sizeof kEmpty, 8);
    const char *texts[] = {"trap: ", "null pointer dereference", "invalid memory access", " at ", "?", ":", "\n"};
    u32 *slots[] = {&x.head, &x.null, &x.wild, &x.at, &x.none, &x.colon, &x.newline};
    for (u32 k = 0; k < 7; k++)
        if ((*slots[k] = tac_module_add_string(m, texts[k], u32(std::strlen(texts[k])))) == kTacNoIndex) return kTacNoIndex;
    if (x.table == kTacNoIndex) return kTacNoIndex;
    u32 site = tac_pass_fn(m, kSite, 1, RT_PTR);
    u32 put = site == kTacNoIndex ? kTacNoIndex : tac_pass_fn(m, kPut, 4, RT_I64);
    u32 number = put == kTacNoIndex ? kTacNoIndex : tac_pass_fn(m, kNumber, 3, RT_I64);
    u32 trap = number == kTacNoIndex ? kTacNoIndex : tac_pass_fn(m, kTrap, 6, RT_VOID);
    if (trap == kTacNoIndex) return kTacNoIndex;
    build_site(m, site, x.table);
    build_put(m, put);
    build_number(m, number, put);
    build_trap(m, trap, site, put, number, finish, x);
    if (vesk_arena_out_of_memory(m->arena)) return kTacNoIndex;
    m->fault_sites = x.table + 1;
    return trap;
}
