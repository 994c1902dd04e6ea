// A buffered line writer for the TAC listings: large modules print millions of small fields,
// which a call of fprintf each would make the slowest part of a dump.
#pragma once

#include <cstdio>
#include <cstring>

#include "front/base.h"

struct TextOut {
    FILE *file;        // where the bytes go
    u32 used = 0;      // bytes waiting in buf
    char buf[1 << 15];

    explicit TextOut(FILE *f) : file(f) {}
    ~TextOut() { flush(); }
    TextOut(const TextOut &) = delete;
    TextOut &operator=(const TextOut &) = delete;

    void flush() {
        if (used && file) std::fwrite(buf, 1, used, file);
        used = 0;
    }
    void put(const char *s, u64 n) {
        if (n > sizeof buf - used) {
            flush();
            if (n > sizeof buf) {
                if (file) std::fwrite(s, 1, n, file);
                return;
            }
        }
        std::memcpy(buf + used, s, n);
        used += u32(n);
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    void ch(char c) {
        if (used == sizeof buf) flush();
        buf[used++] = c;
    }
    void u(u64 v) {
        char t[20];
        u32 n = 0;
        do t[n++] = char('0' + v % 10), v /= 10;
        while (v);
        while (n) ch(t[--n]);
    }
    // A label (such as " size=") and a number.
    void field(const char *label, u64 v) {
        put(label);
        u(v);
    }
    void field_i(const char *label, i64 v) {
        put(label);
        i(v);
    }
    void i(i64 v) {
        if (v < 0) {
            ch('-');
            u(0 - u64(v));
        } else {
            u(u64(v));
        }
    }
};
