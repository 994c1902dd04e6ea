// What matches the functions and components of two builds of a program: a function's key
// (where it is and what it is called), its fingerprint (what it does, with the indices that
// differ between builds replaced by what they name), the index of a program's functions by
// key, and the labels hot reload prints functions by.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vm/hot.h"
#include "vm/memory.h"

namespace {

// Multipliers for the hashes below. Changing any of them changes the resulting keys and
// fingerprints, so two programs can only be compared when both were hashed with the same values.
constexpr u64 kPrime = 0x100000001b3ull;
constexpr u64 kMixPrime = 0x0caee32a7d4f6a63ull;
constexpr u64 kFirstOfKey = 0x1efac7090aef4a21ull;
// Deeper string relocations than this contribute nothing (a cycle of strings ends here).
constexpr u32 kStrPrintDepth = 7;
constexpr u32 kCompNameMax = 257;

// True when s begins with prefix followed directly by then. A null s never matches, and the length
// test comes first so neither memcmp reads past n. With prefix "Card" and then "__",
// "Card__render" matches but "Cards__render" does not.
bool starts(const char *s, u32 n, const char *prefix, u32 pn, const char *then, u32 tn) {
    return s && n >= pn + tn && std::memcmp(s, prefix, pn) == 0 && std::memcmp(s + pn, then, tn) == 0;
}

// A zero length skips memcmp, so two empty names are equal even when their pointers are null.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

// Module 0 has no path here, nor does an index outside the table; fn_key then hashes such a
// function without one.
const char *stem_path(const TacModule *m, u32 module) {
    if (module == 0 || module >= m->module_stem_count || !m->module_stem_paths) return nullptr;
    return m->module_stem_paths[module];
}

// The relocation of string s that starts at byte off, the first in relocation order; null
// when none does.
const TacStrReloc *reloc_at(const TacModule *m, u32 s, u32 off, const HotRelocs *relocs) {
    // The chain holds relocation indices plus one, so 0 ends it and i - 1 is the real index.
    // Without a table, or for a string beyond it, the whole relocation list is scanned instead,
    // with the same result but at a cost per lookup that grows with the module.
    if (relocs && s < relocs->strings) {
        for (u32 i = relocs->first[s]; i; i = relocs->next[i - 1])
            if (m->str_relocs[i - 1].off == off) return &m->str_relocs[i - 1];
        return nullptr;
    }
    for (u32 i = 0; i < m->str_reloc_count; i++)
        if (m->str_relocs[i].str == s && m->str_relocs[i].off == off) return &m->str_relocs[i];
    return nullptr;
}

// Whether string s has any relocation (so that its bytes are walked one by one).
bool has_relocs(const TacModule *m, u32 s, const HotRelocs *relocs) {
    if (relocs && s < relocs->strings) return relocs->first[s] != 0;
    for (u32 i = 0; i < m->str_reloc_count; i++)
        if (m->str_relocs[i].str == s) return true;
    return false;
}

// Only the kind goes in here. fn_print mixes the value later, once an index has been replaced by
// what it names.
u64 mix_operand(u64 h, const TacOperand &o) { return hot_mix32(h, o.kind); }

}  // namespace

// Zero bytes leave h unchanged, which lets callers pass a null pointer with length 0.
u64 hot_bytes(u64 h, const void *bytes, u64 n) {
    const u8 *p = static_cast<const u8 *>(bytes);
    for (u64 i = 0; i < n; i++) h = (h ^ p[i]) * kPrime;
    return h;
}

// Takes the value byte by byte from the lowest, so the result does not depend on the byte order of
// the machine. The last byte uses a different multiplier from the first three.
u64 hot_mix32(u64 h, u32 v) {
    for (u32 i = 0; i < 3; i++) h = (h ^ u8(v >> (8 * i))) * kPrime;
    return (h ^ (v >> 24)) * kMixPrime;
}

u64 hot_mix64(u64 h, u64 v) {
    for (u32 i = 0; i < 8; i++) h = (h ^ u8(v >> (8 * i))) * kPrime;
    return h;
}

// Name, receiver and symbol are each preceded by their length, so moving a character from one to
// the next gives a different key. A null receiver or symbol hashes the same as an empty one.
// Functions that agree in all parts share a key; fn_index_build tells them apart.
u64 fn_key(const TacModule *m, const TacFn *fn) {
    const char *path = stem_path(m, fn->module);
    u64 h = hot_bytes(kHotBasis, path ? path : "", path ? std::strlen(path) : 0);
    h = hot_bytes(hot_mix32(h, fn->name_len), fn->name, fn->name ? fn->name_len : 0);
    h = hot_bytes(hot_mix32(h, fn->receiver ? fn->receiver_len : 0), fn->receiver, fn->receiver ? fn->receiver_len : 0);
    h = hot_bytes(hot_mix32(h, fn->symbol ? fn->symbol_len : 0), fn->symbol, fn->symbol ? fn->symbol_len : 0);
    return h;
}

// The caller must pass s below string_count, as it is not checked here. Passing relocs only makes
// lookups faster and does not change the hash.
u64 str_print(const TacModule *m, u32 s, u32 depth, const HotRelocs *relocs) {
    u32 len = tac_module_string_len(m, s);
    const u8 *bytes = reinterpret_cast<const u8 *>(m->strings[s]);
    u64 h = hot_mix32(kHotBasis, len);
    if (!has_relocs(m, s, relocs)) return hot_bytes(h, bytes, len);
    for (u32 i = 0; i < len;) {
        // A relocated word is 8 bytes and must fit in the string: with len 12, the last offset
        // looked up is 4. Later bytes are hashed as they stand.
        const TacStrReloc *r = i + 8 <= len ? reloc_at(m, s, i, relocs) : nullptr;
        if (!r) {
            h = (h ^ bytes[i]) * kPrime;
            i++;
            continue;
        }
        // The word holds an address that differs between builds: what it names counts.
        u64 target = 0;
        // A function target counts by its key alone, so editing that function's body does not
        // change this string's print. A target out of range counts as 0.
        if (r->kind == TAC_RELOC_FN) target = r->target < m->fns_count ? fn_key(m, &m->fns[r->target]) : 0;
        else target = depth < kStrPrintDepth && r->target < m->string_count ? str_print(m, r->target, depth + 1, relocs) : 0;
        h = hot_mix64(h, target);
        i += 8;
    }
    return h;
}

// Starts from the key, so a renamed or moved function also gets a new fingerprint. Callees count
// by key, not by their own fingerprint: a change in a callee's body leaves its callers' prints as
// they were.
u64 fn_print(const TacModule *m, const TacFn *fn, const HotRelocs *relocs) {
    u64 h = fn_key(m, fn);
    h = hot_mix32(h, fn->params);
    h = hot_mix32(h, fn->ret);
    h = hot_mix32(h, fn->block_count);
    h = hot_mix32(h, fn->locals);
    h = (h ^ fn->link_only) * kFirstOfKey;
    h = hot_bytes(hot_mix32(h, fn->link_lib ? fn->link_lib_len : 0), fn->link_lib, fn->link_lib ? fn->link_lib_len : 0);
    // A register's or local's type decides how the same instructions run (widths, signedness,
    // floats): a change of type alone is a change.
    h = hot_mix32(h, fn->regs);
    for (u32 r = 0; r < fn->regs; r++) h = hot_mix32(h, tac_fn_reg_type(fn, r));
    for (u32 l = 0; l < fn->locals; l++) h = hot_mix32(h, tac_fn_local_type(fn, l));
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &bl = fn->blocks[b];
        // Mixing the instruction count per block makes block boundaries part of the print, so the
        // same instructions split differently do not hash alike.
        h = hot_mix32(h, bl.count);
        for (u32 k = 0; k < bl.count; k++) {
            const TacIns &in = bl.ins[k];
            h = hot_mix32(h, in.op);
            h = hot_mix32(h, in.d);
            h = hot_mix32(h, in.x);
            h = mix_operand(h, in.a);
            h = mix_operand(h, in.b);
            u64 a = u64(in.a.value), b = u64(in.b.value);
            // For a register only the low 32 bits of the value count.
            if (in.a.kind == TAC_REG) a = u32(a);
            if (in.b.kind == TAC_REG) b = u32(b);
            bool a_imm = in.a.kind == TAC_IMM;
            switch (in.op) {
            case TAC_CONST_STR:
                // The range checks guard the table access. An index that fails them is hashed as a
                // plain number, as is any operand that is not an immediate.
                if (a_imm && in.a.value >= 0 && u64(in.a.value) < m->string_count) a = str_print(m, u32(in.a.value), 0, relocs);
                break;
            case TAC_CALL:
            case TAC_FN_ADDR:
                if (a_imm && in.a.value >= 0 && u64(in.a.value) < m->fns_count) a = fn_key(m, &m->fns[in.a.value]);
                break;
            case TAC_LOAD_GLOBAL:
            case TAC_STORE_GLOBAL:
            case TAC_GLOBAL_ADDR:
                if (a_imm && in.a.value >= 0 && u64(in.a.value) < m->global_count) {
                    const TacGlobal &g = m->globals[in.a.value];
                    // A global counts by name only, so its index may shift between builds without
                    // changing the print.
                    a = hot_bytes(kHotBasis, g.name, g.name ? g.name_len : 0);
                }
                break;
            // The first operand of a trap is left out, so traps that differ only there print
            // alike.
            case TAC_TRAP: a = 0; break;
            case TAC_CALL_IND:
                // Every positive immediate becomes 1: values 3 and 9 print the same, while 0 stays
                // distinct.
                if (in.b.kind == TAC_IMM && in.b.value > 0) b = 1;
                break;
            default: break;
            }
            h = hot_mix64(h, a);
            h = hot_mix64(h, b);
            // The third operand is mixed for these three operations only. An operation that starts
            // to use c must be added here, or changes to it go unnoticed.
            if (in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS || in.op == TAC_STRING_BUILD) h = hot_mix32(h, in.c);
        }
    }
    return h;
}

// Builds one linked chain of relocations per string inside two flat arrays, so that lookups need
// not scan the whole list.
bool hot_relocs_build(Vm *vm, HotRelocs *out, const TacModule *m) {
    *out = HotRelocs{};
    u32 strings = m->string_count, relocs = m->str_reloc_count;
    out->first = static_cast<u32 *>(vm_own_alloc(vm, u64(strings ? strings : 1) * 4, true));
    out->next = static_cast<u32 *>(vm_own_alloc(vm, u64(relocs ? relocs : 1) * 4, true));
    if (!out->first || !out->next) {
        hot_relocs_free(vm, out);
        return false;
    }
    out->strings = strings;
    out->relocs = relocs;
    // Chained newest first, so the walk from first meets them in relocation order.
    for (u32 i = relocs; i-- > 0;) {
        u32 s = m->str_relocs[i].str;
        if (s >= strings) continue;
        // Entries are index plus one, with 0 for none. If relocations 0 and 2 belong to string 5,
        // index 2 is linked first (first[5] = 3), then index 0 (next[0] = 3, first[5] = 1), and
        // the walk visits 0, then 2.
        out->next[i] = out->first[s];
        out->first[s] = i + 1;
    }
    return true;
}

void hot_relocs_free(Vm *vm, HotRelocs *r) {
    vm_own_free(vm, r->first, u64(r->strings ? r->strings : 1) * 4);
    vm_own_free(vm, r->next, u64(r->relocs ? r->relocs : 1) * 4);
    *r = HotRelocs{};
}

// Returns the lowest component index whose name, followed by "__" or "$", begins the function's
// name, or whose name and "__" begin its receiver; -1 when none does.
i32 comp_of_fn(const TacModule *m, const TacFn *fn) {
    for (u32 c = 0; c < m->comp_count; c++) {
        const TacComp &k = m->comps[c];
        if (!k.name || k.name_len > kCompNameMax) continue;
        if (starts(fn->name, fn->name_len, k.name, k.name_len, "__", 2) ||
            starts(fn->receiver, fn->receiver_len, k.name, k.name_len, "__", 2) ||
            starts(fn->name, fn->name_len, k.name, k.name_len, "$", 1))
            return i32(c);
    }
    return -1;
}

// Names may repeat, so components are matched by name and by position among equals. If from holds
// A, B, A, A and n is 3, two equal names come before it, so the third A of in is returned, or -1
// if in has fewer.
i32 find_comp(const TacModule *in, const TacModule *from, u32 n) {
    if (n >= from->comp_count) return -1;
    const TacComp &want = from->comps[n];
    u32 before = 0;
    for (u32 i = 0; i < n; i++)
        if (same(from->comps[i].name, from->comps[i].name_len, want.name, want.name_len)) before++;
    for (u32 i = 0; i < in->comp_count; i++)
        if (same(in->comps[i].name, in->comps[i].name_len, want.name, want.name_len) && before-- == 0) return i32(i);
    return -1;
}

// Follows the same rule as find_comp: the n-th global of a name matches the n-th of that name.
i32 find_global(const TacModule *in, const TacModule *from, u32 n) {
    if (n >= from->global_count) return -1;
    const TacGlobal &want = from->globals[n];
    u32 before = 0;
    for (u32 i = 0; i < n; i++)
        if (same(from->globals[i].name, from->globals[i].name_len, want.name, want.name_len)) before++;
    for (u32 i = 0; i < in->global_count; i++)
        if (same(in->globals[i].name, in->globals[i].name_len, want.name, want.name_len) && before-- == 0) return i32(i);
    return -1;
}

bool fn_index_build(Vm *vm, HotFnIndex *ix, const TacModule *m, const VmHotState *hot) {
    *ix = HotFnIndex{};
    u32 count = m->fns_count;
    // The table is a power of two so that mask can replace a modulo, and at least twice the
    // function count so that an empty slot always ends a probe. Ten functions need 22, which gives
    // 32 slots.
    u64 slots = 16;
    while (slots < 2 * u64(count) + 2) slots *= 2;
    ix->keys = static_cast<u64 *>(vm_own_alloc(vm, u64(count ? count : 1) * 8, true));
    ix->slots = static_cast<i32 *>(vm_own_alloc(vm, slots * 4, true));
    ix->count = count;
    ix->mask = u32(slots - 1);
    if (!ix->keys || !ix->slots) {
        fn_index_free(vm, ix);
        return false;
    }
    for (u32 i = 0; i < count; i++) {
        // Retired functions take no slot, so they are never found and do not count among the
        // duplicates of a key.
        if (hot && hot->retired && i < hot->retired_count && hot->retired[i]) continue;
        u64 k = fn_key(m, &m->fns[i]);
        // The stored key is derived from fn_key, not equal to it. The first function of a key gets
        // this product; later ones get hot_mix32 of the key with 1, 2 and so on, and restart the
        // probe from their new position. Function order therefore decides which duplicate is
        // which.
        u64 h = k * kFirstOfKey;
        u32 n = 1;
        u32 at = u32(h >> 7) & ix->mask;
        while (ix->slots[at]) {
            if (ix->keys[ix->slots[at] - 1] == h) {
                // The n-th function of one key: matched to the n-th of the other program.
                h = hot_mix32(k, n++);
                at = u32(h >> 7) & ix->mask;
                continue;
            }
            at = (at + 1) & ix->mask;
        }
        ix->slots[at] = i32(i) + 1;
        ix->keys[i] = h;
    }
    return true;
}

// The key must be one taken from the keys array of an index, since a raw fn_key value is not what
// the table stores. Probing starts at the same bits as in fn_index_build and stops at the first
// empty slot.
i32 fn_index_find(const HotFnIndex *ix, u64 key) {
    for (u32 at = u32(key >> 7) & ix->mask; ix->slots[at]; at = (at + 1) & ix->mask)
        if (ix->keys[ix->slots[at] - 1] == key) return ix->slots[at] - 1;
    return -1;
}

void fn_index_free(Vm *vm, HotFnIndex *ix) {
    vm_own_free(vm, ix->keys, u64(ix->count ? ix->count : 1) * 8);
    vm_own_free(vm, ix->slots, (u64(ix->mask) + 1) * 4);
    *ix = HotFnIndex{};
}

// Writes stem.receiver.name into buf and returns buf. An empty stem or receiver drops its dot as
// well, and snprintf cuts longer labels to 299 characters plus the terminator.
char *fn_label(const TacModule *m, const TacFn *fn, char buf[300]) {
    const char *stem = "";
    u32 stem_len = 0;
    if (m->module_stems && fn->module != 0 && fn->module < m->module_stem_count && m->module_stems[fn->module]) {
        stem = m->module_stems[fn->module];
        stem_len = m->module_stem_lens ? m->module_stem_lens[fn->module] : u32(std::strlen(stem));
    }
    u32 rl = fn->receiver ? fn->receiver_len : 0;
    std::snprintf(buf, 300, "%.*s%s%.*s%s%.*s", int(stem_len), stem, stem_len ? "." : "", int(rl), rl ? fn->receiver : "",
                  rl ? "." : "", int(fn->name ? fn->name_len : 0), fn->name ? fn->name : "");
    return buf;
}

void hot_say(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Flushing stdout first keeps the program's earlier output ahead of this message when both
    // streams go to the same place.
    std::fflush(stdout);
    std::vfprintf(stderr, fmt, args);
    std::fflush(stderr);
    va_end(args);
}

void say_fn(const TacModule *m, const TacFn *fn, const char *message) {
    char label[300];
    hot_say("hot: fn %s %s\n", fn_label(m, fn, label), message);
}
