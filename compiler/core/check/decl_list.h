// The top-level declarations of one kind, gathered from their list into an array once, so that
// the passes over them can ask for records ahead of reading them. In a large module the records
// lie far apart in the tree, and a walk along `next` waits for each record's memory in turn.
#pragma once

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "front/arena.h"

// How many records ahead a walk asks for.
inline constexpr u32 kFetchAhead = 12;

template <typename T>
struct DeclList {
    T **items;  // the records in list order; null when the list was not gathered
    u32 count;
    T *head;    // the list itself: walked by `next` when the array could not be had
};

// Asks for the first cache lines of a record about to be read.
template <typename T>
inline void fetch_record(const T *x) {
    const char *p = reinterpret_cast<const char *>(x);
    __builtin_prefetch(p);
    if constexpr (sizeof(T) > 64) __builtin_prefetch(p + 64);
    if constexpr (sizeof(T) > 128) __builtin_prefetch(p + 128);
}

// Appends to a heap array that doubles; false when the heap refuses.
template <typename T>
bool push_decl(T ***items, u32 *count, u32 *cap, T *x) {
    if (*count == *cap) {
        u32 grown = *cap ? *cap * 2 : 256;
        if (grown <= *cap) return false;
        void *p = std::realloc(*items, sizeof(T *) * u64(grown));
        if (!p) return false;
        *items = static_cast<T **>(p);
        *cap = grown;
    }
    (*items)[(*count)++] = x;
    return true;
}

// The records of two lists in order, read in one walk that follows both chains at once: each
// step waits for two records' memory instead of one after the other. The lists must not change
// while the arrays are in use; a list whose array cannot be had is walked by `next` instead.
template <typename A, typename B>
void gather_decls(Arena *arena, A *a_head, DeclList<A> *a_out, B *b_head, DeclList<B> *b_out) {
    *a_out = DeclList<A>{nullptr, 0, a_head};
    *b_out = DeclList<B>{nullptr, 0, b_head};
    A **as = nullptr;
    B **bs = nullptr;
    u32 na = 0, ca = 0, nb = 0, cb = 0;
    bool a_ok = true, b_ok = true;
    A *a = a_head;
    B *b = b_head;
    while (a || b) {
        if (a) {
            a_ok = a_ok && push_decl(&as, &na, &ca, a);
            a = a->next;
        }
        if (b) {
            b_ok = b_ok && push_decl(&bs, &nb, &cb, b);
            b = b->next;
        }
    }
    auto keep = [arena](auto **items, u32 n, bool ok, auto *out) {
        using T = std::remove_pointer_t<std::remove_pointer_t<decltype(items)>>;
        T **kept = ok && n ? vesk_arena_new_array<T *>(arena, n) : nullptr;
        if (kept) {
            std::memcpy(kept, items, sizeof(T *) * u64(n));
            out->items = kept;
            out->count = n;
        }
        std::free(items);
    };
    keep(as, na, a_ok, a_out);
    keep(bs, nb, b_ok, b_out);
}

// The number of records, by the array when there is one.
template <typename T>
u32 decl_count(const DeclList<T> &list) {
    if (list.items) return list.count;
    u32 n = 0;
    for (T *x = list.head; x; x = x->next) n++;
    return n;
}

// Calls fn on each record in list order; a fn returning bool stops the walk with false.
template <typename T, typename Fn>
void each_decl(const DeclList<T> &list, Fn &&fn) {
    auto call = [&](T *x) {
        if constexpr (std::is_same_v<decltype(fn(x)), bool>) return fn(x);
        else {
            fn(x);
            return true;
        }
    };
    if (!list.items) {
        for (T *x = list.head; x; x = x->next)
            if (!call(x)) return;
        return;
    }
    for (u32 i = 0; i < list.count; i++) {
        if (i + kFetchAhead < list.count) fetch_record(list.items[i + kFetchAhead]);
        if (!call(list.items[i])) return;
    }
}

// The same, asking as well for the part of each record that part(x) names (its parameters,
// say), half as far ahead: by then the record itself has come.
template <typename T, typename Part, typename Fn>
void each_decl_with(const DeclList<T> &list, Part &&part, Fn &&fn) {
    if (!list.items) {
        for (T *x = list.head; x; x = x->next) fn(x);
        return;
    }
    constexpr u32 half = kFetchAhead / 2;
    for (u32 i = 0; i < list.count; i++) {
        if (i + kFetchAhead < list.count) fetch_record(list.items[i + kFetchAhead]);
        if (i + half < list.count)
            if (const auto *p = part(list.items[i + half])) __builtin_prefetch(p);
        fn(list.items[i]);
    }
}
