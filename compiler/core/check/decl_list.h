// The top-level declarations of one kind, gathered from their list into an array once, so that
// the passes over them can ask for records ahead of reading them. In a large module the records
// lie far apart in the tree, and a walk along `next` waits for each record's memory in turn.
#pragma once

#include <type_traits>

#include "front/arena.h"
#include "front/ast.h"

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

// Every top-level list of a module the checks walk, gathered together.
struct ModuleDecls {
    DeclList<AstFn> fns;
    DeclList<AstStruct> structs;
    DeclList<AstEnum> enums;
    DeclList<AstTagged> taggeds;
    DeclList<AstUnion> unions;
    DeclList<AstAlias> aliases;
    DeclList<AstConst> consts;
    DeclList<AstConst> globals;  // module variables
};

// The module's lists in one walk that follows all of them at once, so that each step waits for
// the memory of several records together rather than one after another. The lists must not
// change while the arrays are in use; a list whose array cannot be had is walked by `next`.
void gather_module_decls(Arena *arena, const AstModule *m, ModuleDecls *out);

// The parts the walks over functions and structs fetch beside each record.
inline const AstParam *decl_params(const AstFn *f) { return f->params; }
inline const AstField *decl_fields(const AstStruct *s) { return s->fields; }

// The number of records, by the array when there is one.
template <typename T>
u32 decl_count(const DeclList<T> &list) {
    if (list.items) return list.count;
    u32 n = 0;
    for (T *x = list.head; x; x = x->next) n++;
    return n;
}

// Calls fn on the record: false when fn returns bool and said to stop.
template <typename T, typename Fn>
bool decl_call(Fn &fn, T *x) {
    if constexpr (std::is_same_v<decltype(fn(x)), bool>) {
        return fn(x);
    } else {
        fn(x);
        return true;
    }
}

// Calls fn on each record in list order, asking as well for the part of each record that
// part(x) names (its parameters, say), half as far ahead: by then the record itself has come.
// A fn returning bool stops the walk with false.
template <typename T, typename Part, typename Fn>
void each_decl_with(const DeclList<T> &list, Part &&part, Fn &&fn) {
    if (!list.items) {
        for (T *x = list.head; x; x = x->next)
            if (!decl_call(fn, x)) return;
        return;
    }
    constexpr u32 half = kFetchAhead / 2;
    for (u32 i = 0; i < list.count; i++) {
        if (i + kFetchAhead < list.count) fetch_record(list.items[i + kFetchAhead]);
        if (i + half < list.count) {
            const T *x = list.items[i + half];
            if (const void *p = part(x)) __builtin_prefetch(p);
            // The name's text, in the source: most passes compare or hash it.
            __builtin_prefetch(x->name);
        }
        if (!decl_call(fn, list.items[i])) return;
    }
}

// The same for records read alone.
template <typename T, typename Fn>
void each_decl(const DeclList<T> &list, Fn &&fn) {
    each_decl_with(list, [](const T *) -> const void * { return nullptr; }, fn);
}
