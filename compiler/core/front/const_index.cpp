#include "const_index.h"

#include "arena.h"
#include "front/name_index.h"

struct AstConstIndex {
    NameIndex names;          // name to the position of its first constant in rows
    const AstConst **rows;    // the constants in list order
    u32 count;                // rows held
    u32 room;                 // rows the arrays have room for
    const AstConst *head;     // m->consts when indexed: a new head means the list was rebuilt
    const AstConst *tail;     // the last constant indexed: what follows it was appended since
};

namespace {

// Lists this short are walked: cheaper than hashing the name, and most modules hold no more.
constexpr u32 kWalkedConsts = 8;

const AstConst *walk(const AstConst *c, const char *name, u32 len) {
    for (; c; c = c->next)
        if (same_text(c->name, c->name_len, name, len)) return c;
    return nullptr;
}

void add_row(AstConstIndex *ix, const AstConst *c) {
    name_index_add(&ix->names, c->name, c->name_len, ix->count);
    ix->rows[ix->count++] = c;
    ix->tail = c;
}

// A new index over the whole list with room to grow by as much again; null when the arena refuses.
AstConstIndex *build(AstModule *m) {
    u32 n = 0;
    for (const AstConst *c = m->consts; c; c = c->next) n++;
    if (n > 0x3FFFFFFFu) return nullptr;
    u32 room = n < 8 ? 16 : n * 2;
    AstConstIndex *ix = vesk_arena_new<AstConstIndex>(m->arena);
    if (!ix || !(ix->rows = vesk_arena_new_array<const AstConst *>(m->arena, room)) ||
        !name_index_init(&ix->names, m->arena, room))
        return nullptr;
    ix->room = room;
    ix->head = m->consts;
    for (const AstConst *c = m->consts; c; c = c->next) add_row(ix, c);
    return ix;
}

// Brings the index up to date with the list; false when it cannot be (the list is then walked).
bool refresh(AstModule *m) {
    AstConstIndex *ix = m->const_index;
    if (ix && ix->head == m->consts) {
        if (!ix->tail || !ix->tail->next) return true;
        u32 added = 0;
        for (const AstConst *c = ix->tail->next; c; c = c->next) added++;
        if (added <= ix->room - ix->count) {
            for (const AstConst *c = ix->tail->next; c; c = c->next) add_row(ix, c);
            return true;
        }
    }
    m->const_index = build(m);
    return m->const_index != nullptr;
}

}  // namespace

const AstConst *vesk_module_const(AstModule *m, const char *name, u32 len) {
    if (!m) return nullptr;
    const AstConst *c = m->consts;
    for (u32 i = 0; c && i < kWalkedConsts; c = c->next, i++)
        if (same_text(c->name, c->name_len, name, len)) return c;
    if (!c) return nullptr;
    // Not among the first few: the index's first match lies beyond them too.
    if (!m->arena || !refresh(m)) return walk(c, name, len);
    i32 at = name_index_find(&m->const_index->names, name, len);
    return at >= 0 ? m->const_index->rows[at] : nullptr;
}
