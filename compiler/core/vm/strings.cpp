// String values are 24 bytes {text, i64 length, i64 capacity}; a capacity of 0 or less owns
// no text. Texts that grow are copied into a new block before the old one goes, so a piece
// that reads the string being extended (s = s + s) still reads its old bytes.
#include "vm/strings.h"

#include <cstdlib>
#include <cstring>

#include "vm/faults.h"
#include "vm/loop.h"
#include "vm/memory.h"
#include "vm/sandbox.h"

namespace {

// In a compile-time machine: the bytes lie in its memory; false with the trap set.
inline bool reach(Vm *vm, const TacIns *in, u64 address, u64 size, bool write) {
    return __builtin_expect(!vm->sandbox, 1) || vm_sandbox_reach(vm, in->pos, address, size, write);
}
// The string value, and the text it names, lie in the machine's memory.
inline bool reach_string(Vm *vm, const TacIns *in, u64 value, bool write) {
    if (__builtin_expect(!vm->sandbox, 1)) return true;
    if (!vm_sandbox_reach(vm, in->pos, value, 24, write)) return false;
    const u64 *s = reinterpret_cast<const u64 *>(value);
    return i64(s[1]) <= 0 || vm_sandbox_reach(vm, in->pos, s[0], s[1], false);
}

u64 *value_at(u64 addr) { return reinterpret_cast<u64 *>(addr); }
u8 *bytes_at(u64 addr) { return reinterpret_cast<u8 *>(addr); }
u64 addr_of(const void *p) { return u64(reinterpret_cast<uintptr_t>(p)); }

void count_new(Vm *vm) { vesk_vm_count_alloc(vm, 1); }
void count_gone(Vm *vm) { vesk_vm_count_alloc(vm, -1); }

// A new text block of size bytes, counted and charged; false when it trapped.
bool new_text(Vm *vm, const TacIns *in, u64 size, u8 **out) {
    u8 *p = size ? static_cast<u8 *>(vm_alloc(vm, size, false)) : nullptr;
    if (!p) {
        vm_set_oom_trap(vm);
        return false;
    }
    count_new(vm);
    if (!vm_mem_take(vm, p, in->pos)) {
        vm_dealloc(vm, p);
        count_gone(vm);
        return false;
    }
    *out = p;
    return true;
}

// A string record (24 bytes) or text the program named, probed before it is read or written:
// false with the trap when the processor refuses it.
bool refused(Vm *vm, const TacIns *in) {
    vm_set_trap(vm, "invalid memory access", in->pos, VM_TRAP_PLAIN);
    return false;
}
bool can_read(Vm *vm, const TacIns *in, u64 addr, u64 n) { return vm_readable(addr, n) || refused(vm, in); }
bool can_write(Vm *vm, const TacIns *in, u64 addr, u64 n) { return vm_writable(addr, n) || refused(vm, in); }

bool length_trap(Vm *vm, const TacIns *in) {
    vm_set_trap(vm, "string length limit exceeded", in->pos, VM_TRAP_STRING);
    return false;
}

// The checks a string value's text takes before its bytes are read, none of which reads
// memory: a length no address space holds, or a range past the highest user address, is out
// of bounds; text in the lowest 64 KiB is a null pointer. A bad address elsewhere is not seen.
constexpr u64 kTextLimit = u64(1) << 57;

bool text_ok(Vm *vm, const TacIns *in, u64 text, u64 len) {
    if (len == 0) return true;
    if (len >= kTextLimit || text >= kTextLimit - len) {
        vm_set_trap(vm, "string range out of bounds", in->pos, VM_TRAP_PLAIN);
        return false;
    }
    if (vm_null_address(text)) {
        vm_set_trap(vm, "null pointer dereference", in->pos, VM_TRAP_PLAIN);
        return false;
    }
    return true;
}

// The same for a value's record, then its text.
bool value_ok(Vm *vm, const TacIns *in, u64 value) {
    if (vm_null_address(value)) {
        vm_set_trap(vm, "null pointer dereference", in->pos, VM_TRAP_PLAIN);
        return false;
    }
    if (!can_read(vm, in, value, 24)) return false;
    const u64 *s = value_at(value);
    return text_ok(vm, in, s[0], s[1]);
}

// The bytes of a value's decimal text, its sign included: the digits from the value's bit
// length (log10 2 is about 1233 / 4096), one fewer below the power of ten that guess names.
u32 decimal_length(u64 value, bool is_signed) {
    static const u64 kPow10[20] = {1u,
                                   10u,
                                   100u,
                                   1000u,
                                   10000u,
                                   100000u,
                                   1000000u,
                                   10000000u,
                                   100000000u,
                                   1000000000u,
                                   10000000000u,
                                   100000000000u,
                                   1000000000000u,
                                   10000000000000u,
                                   100000000000000u,
                                   1000000000000000u,
                                   10000000000000000u,
                                   100000000000000000u,
                                   1000000000000000000u,
                                   10000000000000000000u};
    bool negative = is_signed && i64(value) < 0;
    u64 m = negative ? u64(0) - value : value;
    u32 guess = (u32(64 - __builtin_clzll(m | 1)) * 1233) >> 12;
    u32 n = m < 10 ? 1 : guess + (m >= kPow10[guess] ? 1 : 0);
    return n + (negative ? 1 : 0);
}

// The decimal digits of a value, two at a time from the right, into buf (at least 21 bytes,
// NUL-terminated); the count of digits and sign. The C library's formatting costs more than
// the rest of a string build, which formats numbers in loops.
u32 decimal(char *buf, u64 value, bool is_signed) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    u32 n = decimal_length(value, is_signed);
    u64 m = is_signed && i64(value) < 0 ? u64(0) - value : value;
    char *p = buf + n;
    *p = 0;
    while (m >= 100) {
        u64 q = m / 100;
        u32 two = u32(m - q * 100) * 2;
        *--p = pairs[two + 1];
        *--p = pairs[two];
        m = q;
    }
    if (m >= 10) {
        *--p = pairs[m * 2 + 1];
        *--p = pairs[m * 2];
    } else {
        *--p = char('0' + m);
    }
    if (p != buf) *--p = '-';
    return n;
}

bool over_limit(const Vm *vm, u64 length) { return vm->string_limit && u64(vm->string_limit) < length; }

// The text a string value may let go of when it moves: a block of the Vm's that it owns.
// Literal and borrowed text, and text of anyone else, is copied and left alone.
bool owns_movable_text(const Vm *vm, const u64 *s) {
    return i64(s[2]) > 0 && s[0] && vm_program_block(vm, bytes_at(s[0]), nullptr);
}

// Room for a string that must grow to total bytes: a new block (counted and charged unless the
// string owned its text, which moves), the old bytes copied. out_old is the text to let go
// once the new bytes are written, or null.
bool grow(Vm *vm, const TacIns *in, const u64 *s, u64 total, u8 **out_text, u64 *out_cap, u8 **out_old) {
    i64 cap = i64(s[2]);
    u64 old_len = s[1];
    if (old_len && s[0] && !can_read(vm, in, s[0], old_len)) return false;
    bool owned = owns_movable_text(vm, s);
    u64 want = total + 1;
    if (cap > 0 && u64(cap) * 2 > want && u64(cap) < (u64(1) << 62)) want = u64(cap) * 2;
    if (want == 0) {
        vm_set_oom_trap(vm);
        return false;
    }
    u8 *p;
    if (owned) {
        p = static_cast<u8 *>(vm_alloc(vm, want, false));
        if (!p) {
            vm_set_oom_trap(vm);
            return false;
        }
    } else if (!new_text(vm, in, want, &p)) {
        return false;
    }
    if (old_len && s[0]) std::memcpy(p, bytes_at(s[0]), old_len);
    *out_text = p;
    *out_cap = want;
    *out_old = owned ? bytes_at(s[0]) : nullptr;
    return true;
}

// After a moved string was written: the old text goes, the new block is charged.
bool settle_move(Vm *vm, const TacIns *in, u8 *old, u8 *text) {
    if (!old) return true;
    vm_release_program_block(vm, old);
    return vm_mem_take(vm, text, in->pos);
}

// One piece of a string build: its bytes, or the digits it formats into buf.
struct Piece {
    const u8 *bytes;
    u64 len;
};

bool piece_of(const u64 *p, char buf[24], Piece *out) {
    u64 value = p[0];
    i64 kind = i64(p[1]);
    if (kind >= 0) {
        *out = Piece{bytes_at(value), u64(kind)};
    } else if (kind == -1) {
        if (!value) return false;
        const u64 *s = value_at(value);
        *out = Piece{bytes_at(s[0]), s[1]};
    } else if (kind == -4) {
        *out = value ? Piece{reinterpret_cast<const u8 *>("true"), 4} : Piece{reinterpret_cast<const u8 *>("false"), 5};
    } else {
        u32 n = decimal(buf, value, kind != -3);
        *out = Piece{reinterpret_cast<const u8 *>(buf), u64(n)};
    }
    return true;
}

// The piece list and every text it names lie in the machine's memory.
bool reach_pieces(Vm *vm, const TacIns *in, const u64 *parts, u32 n) {
    if (__builtin_expect(!vm->sandbox, 1)) return true;
    if (!reach(vm, in, addr_of(parts), u64(n) * 16, false)) return false;
    for (u32 i = 0; i < n; i++) {
        u64 value = parts[2 * i];
        i64 kind = i64(parts[2 * i + 1]);
        if (kind > 0 && !reach(vm, in, value, u64(kind), false)) return false;
        if (kind == -1 && value && !reach_string(vm, in, value, false)) return false;
    }
    return true;
}

}  // namespace

bool vm_string_copy(Vm *vm, const TacIns *in, u64 source, u64 *slot) {
    if (!reach_string(vm, in, source, false) || !value_ok(vm, in, source)) return false;
    const u64 *s = value_at(source);
    u64 text = s[0], len = s[1];
    if (i64(s[2]) != 0 && len != 0) {
        u8 *p;
        if (len < (u64(1) << 62) && !can_read(vm, in, text, len)) return false;
        if (len >= (u64(1) << 62) || !new_text(vm, in, len + 1, &p)) {
            if (len >= (u64(1) << 62)) vm_set_oom_trap(vm);
            return false;
        }
        std::memcpy(p, bytes_at(text), len);
        p[len] = 0;
        slot[0] = addr_of(p);
        slot[1] = len;
        slot[2] = len;
    } else {
        slot[0] = text;
        slot[1] = len;
        slot[2] = 0;
    }
    return true;
}

bool vm_string_concat(Vm *vm, const TacIns *in, u64 left, u64 right, u64 *slot) {
    if (!reach_string(vm, in, left, false) || !reach_string(vm, in, right, false) || !value_ok(vm, in, left) ||
        !value_ok(vm, in, right))
        return false;
    const u64 *a = value_at(left), *b = value_at(right);
    u64 la = a[1], lb = b[1];
    u64 total = la + lb;
    if (total < la || la >= (u64(1) << 62) || lb >= (u64(1) << 62)) return length_trap(vm, in);
    if (total == 0) {
        slot[0] = slot[1] = slot[2] = 0;
        return true;
    }
    if (over_limit(vm, total)) return length_trap(vm, in);
    if ((la && !can_read(vm, in, a[0], la)) || (lb && !can_read(vm, in, b[0], lb))) return false;
    u8 *p;
    if (!new_text(vm, in, total + in->x + 1, &p)) return false;
    if (la) std::memcpy(p, bytes_at(a[0]), la);
    if (lb) std::memcpy(p + la, bytes_at(b[0]), lb);
    p[total] = 0;
    slot[0] = addr_of(p);
    slot[1] = total;
    slot[2] = total + in->x;
    return true;
}

bool vm_string_append(Vm *vm, const TacIns *in, u64 target, u64 right) {
    if (!reach_string(vm, in, target, true) || !reach_string(vm, in, right, false) || !value_ok(vm, in, target) ||
        !can_write(vm, in, target, 24) || !value_ok(vm, in, right))
        return false;
    u64 *s = value_at(target);
    const u64 *b = value_at(right);
    u64 old = s[1], lb = b[1];
    const u8 *bt = bytes_at(b[0]);
    u64 n = old + lb;
    if (n < old || old >= (u64(1) << 62) || lb >= (u64(1) << 62)) return length_trap(vm, in);
    if (over_limit(vm, n)) return length_trap(vm, in);
    if (lb && !can_read(vm, in, b[0], lb)) return false;
    if (i64(n) < i64(s[2])) {
        if (!reach(vm, in, s[0], n + 1, true)) return false;
        if (!can_write(vm, in, s[0] + old, lb + 1)) return false;
        u8 *text = bytes_at(s[0]);
        if (lb) std::memmove(text + old, bt, lb);
        text[n] = 0;
        s[1] = n;
        return true;
    }
    u8 *text, *moved;
    u64 cap;
    if (!grow(vm, in, s, n, &text, &cap, &moved)) return false;
    if (lb) std::memcpy(text + old, bt, lb);
    text[n] = 0;
    s[0] = addr_of(text);
    s[1] = n;
    s[2] = cap;
    return settle_move(vm, in, moved, text);
}

bool vm_string_eq(Vm *vm, const TacIns *in, u64 left, u64 right, bool *out) {
    if (!left || !right) {
        *out = left == right;
        return true;
    }
    if (!value_ok(vm, in, left) || !value_ok(vm, in, right)) return false;
    const u64 *a = value_at(left), *b = value_at(right);
    *out = a[1] == b[1];
    if (!*out || a[1] == 0 || a[0] == b[0]) return true;
    if (!can_read(vm, in, a[0], a[1]) || !can_read(vm, in, b[0], b[1])) return false;
    *out = std::memcmp(bytes_at(a[0]), bytes_at(b[0]), a[1]) == 0;
    return true;
}

bool vm_int_to_str(Vm *vm, const TacIns *in, u64 value, u64 *slot) {
    char buf[32];
    u32 n = decimal(buf, value, !(in->x & 1));
    if (in->x & 2) {
        u8 *text = reinterpret_cast<u8 *>(slot + 3);
        std::memcpy(text, buf, u64(n) + 1);
        slot[0] = addr_of(text);
        slot[1] = u64(n);
        slot[2] = 0;
        return true;
    }
    u8 *p;
    if (!new_text(vm, in, u64(n) + 1, &p)) return false;
    std::memcpy(p, buf, u64(n) + 1);
    slot[0] = addr_of(p);
    slot[1] = u64(n);
    slot[2] = u64(n);
    return true;
}

bool vm_string_build(Vm *vm, const TacIns *in, u64 pieces, u64 dest, u64 *out) {
    u32 n = u32(u64(in->b.value));
    const u64 *parts = value_at(pieces);
    if (n && !pieces) {
        vm_set_trap(vm, "null pointer dereference", in->pos, VM_TRAP_PLAIN);
        return false;
    }
    if (n && !reach_pieces(vm, in, parts, n)) return false;
    char buf[24];
    u64 total_len = 0;
    for (u32 i = 0; i < n; i++) {
        i64 kind = i64(parts[2 * i + 1]);
        if (kind == -2 || kind == -3) {
            total_len += decimal_length(parts[2 * i], kind == -2);
            if (total_len >= (u64(1) << 62)) return length_trap(vm, in);
            continue;
        }
        Piece p;
        const u64 *part = parts + 2 * i;
        if (kind == -1 && part[0] && vm_null_address(part[0])) {
            vm_set_trap(vm, "null pointer dereference", in->pos, VM_TRAP_PLAIN);
            return false;
        }
        if (i64(part[1]) == -1 && part[0] && !can_read(vm, in, part[0], 24)) return false;
        if (!piece_of(part, buf, &p)) {
            vm_set_trap(vm, "null string in string building", in->pos, VM_TRAP_PLAIN);
            return false;
        }
        if (!text_ok(vm, in, addr_of(p.bytes), p.len)) return false;
        if (p.len >= (u64(1) << 62) || total_len + p.len >= (u64(1) << 62)) return length_trap(vm, in);
        if (i64(part[1]) >= -1 && !can_read(vm, in, addr_of(p.bytes), p.len)) return false;
        total_len += p.len;
    }
    if (!dest) {
        *out = 0;
        return true;
    }
    bool append = (in->x & 0x80000000u) != 0;
    if (!(append ? reach_string(vm, in, dest, true) : reach(vm, in, dest, 24, true))) return false;
    if (!can_write(vm, in, dest, 24)) return false;
    u64 *s = value_at(dest);
    u64 start = append ? s[1] : 0;
    u64 total = start + total_len;
    if (append && (start >= (u64(1) << 62) || total >= (u64(1) << 62))) return length_trap(vm, in);
    if (!append && total_len == 0) {
        s[0] = s[1] = s[2] = 0;
        *out = dest;
        return true;
    }
    if (over_limit(vm, total)) return length_trap(vm, in);
    u8 *text, *moved = nullptr;
    u64 cap;
    if (append && i64(total) < i64(s[2])) {
        if (!reach(vm, in, s[0], total + 1, true)) return false;
        if (!can_write(vm, in, s[0] + start, total_len + 1)) return false;
        text = bytes_at(s[0]);
        cap = s[2];
    } else if (append) {
        if (!grow(vm, in, s, total, &text, &cap, &moved)) return false;
    } else {
        cap = total + (in->x & 0x7FFF);
        if (!new_text(vm, in, cap + 1, &text)) return false;
    }
    u64 at = start;
    for (u32 i = 0; i < n; i++) {
        i64 kind = i64(parts[2 * i + 1]);
        if (kind == -2 || kind == -3) {
            // Digits straight into the text: its NUL comes after them.
            at += decimal(reinterpret_cast<char *>(text + at), parts[2 * i], kind == -2);
            continue;
        }
        Piece p{};
        piece_of(parts + 2 * i, buf, &p);
        if (p.len <= 16) {
            // A short piece through a copy of its own, as memmove would (a piece may be the
            // text being extended), without the call.
            u8 tmp[16];
            for (u64 j = 0; j < p.len; j++) tmp[j] = p.bytes[j];
            for (u64 j = 0; j < p.len; j++) text[at + j] = tmp[j];
        } else {
            std::memmove(text + at, p.bytes, p.len);
        }
        at += p.len;
    }
    text[total] = 0;
    s[0] = addr_of(text);
    s[1] = total;
    s[2] = cap;
    *out = dest;
    return settle_move(vm, in, moved, text);
}
