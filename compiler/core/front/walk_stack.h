// A growable stack of work items on the heap, for walks over syntax trees whose depth the input
// decides: operator and postfix chains are built in a loop, so they nest without limit.
#pragma once

#include <cstdlib>

#include "base.h"

template <typename T>
struct WalkStack {
    T *items = nullptr;
    u32 count = 0;
    u32 cap = 0;
    bool failed = false;  // a push found no memory; the walk is incomplete

    WalkStack() = default;
    WalkStack(const WalkStack &) = delete;
    WalkStack &operator=(const WalkStack &) = delete;
    ~WalkStack() { std::free(items); }

    void push(const T &item) {
        if (count == cap) {
            u32 grown_cap = cap ? cap * 2 : 64;
            void *grown = grown_cap > cap ? std::realloc(items, sizeof(T) * grown_cap) : nullptr;
            if (!grown) {
                failed = true;
                return;
            }
            items = static_cast<T *>(grown);
            cap = grown_cap;
        }
        items[count++] = item;
    }
    bool pop(T *out) {
        if (!count) return false;
        *out = items[--count];
        return true;
    }
};
