// The top-level declarations of one kind, gathered from their list into an array once, so that
// the passes over them can ask for records ahead of reading them. In a large module the records
// lie far apart in the tree, and a walk along `next` waits for each record's memory in turn.
#pragma once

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

// The list's records in order. The list must not change while the array is in use.
template <typename T>
DeclList<T> gather_decls(Arena *arena, T *head) {
    DeclList<T> out{nullptr, 0, head};
    u32 n = 0;
    for (T *x = head; x; x = x->next) n++;
    if (!n) return out;
    out.items = vesk_arena_new_array<T *>(arena, n);
    if (!out.items) return out;
    for (T *x = head; x; x = x->next) out.items[out.count++] = x;
    return out;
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
