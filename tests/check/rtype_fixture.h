// Resolved types built by hand for the tests of the relations and the reports: each builder
// keeps the types it points to alive for the test.
#pragma once

#include <deque>
#include <initializer_list>
#include <vector>

#include "check/check.h"

// The builders store pointers into pool and lists, so an RTypes must outlive the types it built. A
// copy of one would hold types that still point into the first one's pool.
struct RTypes {
    std::deque<RType> pool;
    // The outer deque never moves its vectors as it grows at the end, and no list is resized once
    // built, so a function type's pointer to its parameters stays good.
    std::deque<std::vector<RType>> lists;  // parameter lists, each contiguous

    // Copies the type, so a temporary may be passed. A deque keeps its elements in place when more
    // are added at the end, which a vector would not.
    const RType *keep(const RType &t) { return &pool.emplace_back(t); }
    static RType of(u32 kind) {
        RType r{};
        r.kind = kind;
        return r;
    }
    RType ptr(const RType &pointee, bool is_const = false, bool non_null = false, bool optional = false,
              bool is_volatile = false) {
        RType r = of(RT_PTR);
        r.inner = keep(pointee);
        r.is_const = is_const;
        r.non_null = non_null;
        r.optional = optional;
        r.is_volatile = is_volatile;
        return r;
    }
    // The null literal is a plain pointer to void, neither optional nor non-null, told apart by
    // its flag alone.
    RType null_lit() {
        RType r = ptr(of(RT_VOID));
        r.null_lit = 1;
        return r;
    }
    RType slice(const RType &elem, bool is_const = false) {
        RType r = of(RT_SLICE);
        r.inner = keep(elem);
        r.is_const = is_const;
        return r;
    }
    RType array(const RType &elem, u32 count, bool read_only = false) {
        RType r = of(RT_ARRAY);
        r.inner = keep(elem);
        r.count = count;
        r.read_only = read_only;
        return r;
    }
    // An array literal whose elements have no type yet.
    static RType literal(u32 count) {
        // inner stays null from the value initialisation in of(), and only the count is known.
        RType r = of(RT_ARRAY);
        r.count = count;
        return r;
    }
    RType optional(const RType &payload) {
        RType r = of(RT_OPTIONAL);
        r.inner = keep(payload);
        return r;
    }
    RType fallible(const RType &ok, const RType &err) {
        RType r = of(RT_FALLIBLE);
        r.inner = keep(ok);
        r.err = keep(err);
        return r;
    }
    RType fn(std::initializer_list<RType> params, const RType &result, bool is_extern = false, u8 fn_value = 0) {
        std::vector<RType> &list = lists.emplace_back(params);
        RType r = of(RT_FN_PTR);
        // data() of an empty vector need not be null, so no parameters is written as null with a
        // count of 0.
        r.inner = list.empty() ? nullptr : list.data();
        r.param_count = u32(params.size());
        r.result = keep(result);
        r.is_extern = is_extern;
        r.fn_value = fn_value;
        return r;
    }
    static RType indexed(u32 kind, u32 index) {
        RType r = of(kind);
        r.index = index;
        return r;
    }
    static RType string_literal() {
        RType r = of(RT_STRING);
        r.literal = 1;
        return r;
    }
    static RType vec(u32 lane_kind, u32 lanes) {
        RType r = of(RT_VEC);
        r.lane_kind = lane_kind;
        r.lanes = lanes;
        return r;
    }
    // Stores the caller's pointer and leaves inner null; the component is not kept alive here.
    static RType component(AstComponent *c) {
        RType r = of(RT_PTR);
        r.component = c;
        return r;
    }
};
