// A heap stack of pending work for walks over syntax trees: the depth of a tree costs heap,
// never the machine stack. Push children in reverse order to visit them in order.
#pragma once

#include <cstdlib>

#include "base.h"

template <typename T>
class WorkStack {
public:
    WorkStack() = default;
    ~WorkStack() { free(items_); }
    WorkStack(const WorkStack &) = delete;
    WorkStack &operator=(const WorkStack &) = delete;

    // False (and out_of_memory set) when the heap refused to grow the stack.
    bool push(const T &item) {
        if (count_ == cap_) {
            u64 cap = cap_ ? u64(cap_) * 2 : 64;
            void *grown = cap <= 0xFFFFFFFFu ? realloc(items_, cap * sizeof(T)) : nullptr;
            if (!grown) {
                out_of_memory = true;
                return false;
            }
            items_ = static_cast<T *>(grown);
            cap_ = u32(cap);
        }
        items_[count_++] = item;
        return true;
    }
    bool pop(T *out) {
        if (!count_) return false;
        *out = items_[--count_];
        return true;
    }
    void clear() { count_ = 0; }

    bool out_of_memory = false;

private:
    T *items_ = nullptr;
    u32 count_ = 0;
    u32 cap_ = 0;
};
