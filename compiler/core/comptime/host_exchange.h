// Host-exchange plans: how values of one type cross between a script and the outside (a
// host's C functions, dispatch into component objects, recorded views) as flat arrays of
// 64-bit slots and string slots, never as memory layouts; and the printers of the glue in the
// language that reads and writes those arrays. This is the one definition of the slot format.
//
// Slot layout of a value at 64-bit offset b and string offset z:
// - bool, integers (and color), enums, f32, f64: slot b (widened to 64 bits; floats as their
//   bit patterns, an f32 zero-extended); string: string slot z.
// - struct: members in order, each after the slots and string slots of those before it.
// - tagged union: slot b the variant's position; variant k's fields at b + 1 plus the slots of
//   variants 0 to k-1, and z plus their string slots (every variant has its own range).
// - fixed array: element i at b + i * the element's slots, z + i * its string slots.
// - optional: slot b 1 when present, 0 when not; the payload at b + 1 and z.
// - result (T or E): slot b 0 for a value, 1 for an error; T at b + 1 and z, E after T.
#pragma once

#include "front/arena.h"
#include "front/ast.h"

enum HxNodeKind : u32 {
    HX_VOID = 0,
    HX_BOOL = 1,
    HX_INTEGER = 2,  // i8 to u64 and color
    HX_ENUM = 3,
    HX_F32 = 4,
    HX_F64 = 5,
    HX_STRING = 6,
    HX_STRUCT = 7,
    HX_TAGGED = 8,
    HX_ARRAY = 9,
    HX_OPTIONAL = 10,
    HX_RESULT = 11,
};

// The flavour of printed code.
enum HxMode : u32 {
    HX_MODE_HOST = 0,      // host entry adapters, view entries: arrays a / o, strings through Q
    HX_MODE_ARRAYS = 1,    // slot arrays r, rs / s, ss: dispatch unpacking, views, host modules
    HX_MODE_DISPATCH = 2,  // generated dispatch entries: as host, strings out through dispatch_arg_string
};

// One node of a plan; every node and text lives in the arena given to vesk_hx_plan.
struct HxPlan {
    u32 kind;                 // HxNodeKind
    const char *text;         // the type's source text, NUL-terminated
    u32 slots;                // 64-bit slots of a value
    u32 strings;              // string slots of a value
    u32 member_count;         // struct members; tagged-union variants
    const char **member_names;
    u32 *member_name_lens;
    HxPlan *members;          // a struct's member plans; a tagged union's variant structs
                              // (text "Union.Variant", members its payload fields)
    u32 length;               // a fixed array's element count
    HxPlan *left;             // the array element, the optional's payload, a result's T
    HxPlan *right;            // a result's E
    u32 number;               // the number its reader and writer were printed under; 0 while not
};

// The most slots or string slots one value may take: a wrapper keeps them in frame storage.
inline constexpr u32 kHxSlotsMax = 65536;

// Resolves a named type: exactly one of the three declarations is set, with the module that
// declares it and the type's text as generated code spells it (into text, text_cap bytes);
// false after writing its own message (into message, message_cap bytes, when it has room).
typedef bool (*HxLookupFn)(void *user, const AstModule *module, const char *name, u32 len, const AstStruct **out_struct,
                           const AstEnum **out_enum, const AstTagged **out_tagged, const AstModule **out_module,
                           char *text, u32 text_cap, char *message, u32 message_cap);

// The text all printers write into; the text stays NUL-terminated. Heap memory its owner frees.
struct HxBuffer {
    char *text;
    i64 len;
    i64 cap;
    u8 oom;  // an allocation failed: every later append is skipped
};

// The plan of a type written in module, or null with the reason in message (when its size is
// not 0; a failure that left it empty says "out of memory").
HxPlan *vesk_hx_plan(Arena *arena, HxLookupFn lookup, void *lookup_user, const AstModule *module, const TypeRef *type,
                     char *message, u32 message_size);
// A parameter of the type crosses through the slot arrays, not as one word.
bool vesk_hx_param_flat(const HxPlan *plan);
// A result of the type crosses through the out-slots.
bool vesk_hx_result_flat(const HxPlan *plan);
// The reader and writer functions of every compound node not printed yet, numbered from the
// caller's counter (starting at 1, shared by all plans printed into one text).
void vesk_hx_emit(HxBuffer *buf, HxPlan *plan, u32 mode, const char *prefix, const char *qualifier, u32 *counter);
// The expression that reads a value at the offset texts.
void vesk_hx_read(HxBuffer *buf, const HxPlan *plan, u32 mode, const char *prefix, const char *qualifier,
                  const char *slot_at, const char *string_at);
// The statement that writes the value text at the offset texts.
void vesk_hx_write(HxBuffer *buf, const HxPlan *plan, u32 mode, const char *prefix, const char *qualifier,
                   const char *value, const char *slot_at, const char *string_at);
// The statements that evaluate the call text and write its result.
void vesk_hx_write_result(HxBuffer *buf, const HxPlan *plan, u32 mode, const char *prefix, const char *qualifier,
                          const char *call, const char *slot_at, const char *string_at);
// The four bit-cast functions the mode-1 code of a text calls, named with the qualifier.
void vesk_hx_float_helpers(HxBuffer *buf, const char *qualifier);
void vesk_hx_printf(HxBuffer *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vesk_hx_buffer_free(HxBuffer *buf);
