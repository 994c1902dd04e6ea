// The compile-time prelude: the intrinsics compile-time code reaches the compiler through, as
// source text parsed once per image under a fixed path.
#include <cstring>

#include "comptime/comptime.h"
#include "front/parser.h"
#include "front/scanner.h"

namespace {

// Print parts and error messages arrive one value at a time with their kinds; a const's value
// arrives as it is (an aggregate by its address); a path as a string.
const char kPrelude[] =
    "pub enum __ct_TypeKind : u8 { Primitive = 0; Struct = 1; Enum = 2; Tagged = 3; Pointer = 4; Slice = 5; "
    "Array = 6; Function = 7; Optional = 8; Union = 9; Component = 10; }\n"
    "pub enum __ct_Profile : u8 { T0 = 0; T1 = 1; T2 = 2; }\n"
    "pub enum __ct_Receiver : u8 { None = 0; Value = 1; Ptr = 2; ConstPtr = 3; }\n"
    "pub struct __ct_FieldInfo { name: string; type_: type; offset: i64; size: i64; has_default: bool; __attrs: i64; }\n"
    "pub struct __ct_VariantInfo { name: string; value: i64; fields: []__ct_FieldInfo; __attrs: i64; }\n"
    "pub struct __ct_ParamInfo { name: string; type_: type; keeps: bool; }\n"
    "pub struct __ct_FnInfo { name: string; params: []__ct_ParamInfo; ret: type; err: type; recv: __ct_Receiver; "
    "type_: type; kind: __ct_TypeKind; __attrs: i64; }\n"
    "pub struct __ct_TypeInfo { name: string; kind: __ct_TypeKind; size: i64; align: i64; fields: []__ct_FieldInfo; "
    "variants: []__ct_VariantInfo; is_const: bool; len: i64; is_volatile: bool; profile: __ct_Profile; "
    "is_coroutine: bool; __attrs: i64; methods: []__ct_FnInfo; props: []__ct_FieldInfo; events: []__ct_FnInfo; "
    "slots: []__ct_FieldInfo; vars: []__ct_FieldInfo; }\n"
    "pub struct __ct_ModuleInfo { name: string; functions: []__ct_FnInfo; types: []type; }\n"
    "pub type TypeKind = __ct_TypeKind;\n"
    "pub type ModuleInfo = __ct_ModuleInfo;\n"
    "pub type Profile = __ct_Profile;\n"
    "pub type FieldInfo = __ct_FieldInfo;\n"
    "pub type VariantInfo = __ct_VariantInfo;\n"
    "pub type TypeInfo = __ct_TypeInfo;\n"
    "pub type Receiver = __ct_Receiver;\n"
    "pub type ParamInfo = __ct_ParamInfo;\n"
    "pub type FnInfo = __ct_FnInfo;\n"
    "@link(\"__ct__\");\n"
    "extern fn __ct_assert(c: bool);\n"
    "extern fn __ct_print_parts(...);\n"
    "extern fn __ct_compile_error_parts(...);\n"
    "extern fn __ct_embed(path: string) -> string;\n"
    "extern fn __ct_embed_notice(path: string, dir: string, mode: i64) -> string;\n"
    "extern fn __ct_enter(k: i64);\n"
    "extern fn __ct_leave();\n"
    "extern fn __ct_not_ready(k: i64);\n"
    "extern fn __ct_result(...);\n"
    "extern fn __ct_type_named(r: i64) -> type;\n"
    "extern fn __ct_type_make(kind: i64, inner: type, c: bool, v: bool, n: i64) -> type;\n"
    "extern fn __ct_typeof_into(t: type, p: *__ct_TypeInfo);\n"
    "extern fn __ct_sizeof(t: type) -> i64;\n"
    "extern fn __ct_alignof(t: type) -> i64;\n"
    "extern fn __ct_has_field(t: type, name: string) -> bool;\n"
    "extern fn __ct_has_method(t: type, name: string) -> bool;\n"
    "extern fn __ct_inner_type(t: type) -> type;\n"
    "extern fn __ct_field_type(t: type, name: string) -> type;\n"
    "extern fn __ct_type_name(t: type) -> string;\n"
    "extern fn __ct_match_sel(k: i64, t: type) -> i64;\n"
    "extern fn __ct_fn_ref(r: i64) -> i64;\n"
    "extern fn __ct_fn_bind_type(i: i64, t: type);\n"
    "extern fn __ct_fn_check(k: i64, i: i64, h: i64);\n"
    "extern fn __ct_fn_of(...) -> i64;\n"
    "extern fn __ct_attr_ref(r: i64) -> attr;\n"
    "extern fn __ct_has_attr(set: i64, a: attr) -> bool;\n"
    "extern fn __ct_attr_into(...);\n"
    "extern fn __ct_module_ref(r: i64, api: bool) -> module;\n"
    "extern fn __ct_moduleinfo_into(m: module, p: *__ct_ModuleInfo);\n"
    "extern fn __ct_module_api_all(m: module) -> string;\n"
    "extern fn __ct_module_api_named(m: module, r: i64) -> string;\n"
    "extern fn __ct_emit_begin(k: i64);\n"
    "extern fn __ct_emit(k: i64);\n"
    "extern fn __ct_put_parts(...);\n"
    "extern fn __ct_put_bool(k: i64, b: bool) -> bool;\n"
    "extern fn __ct_match_arm(k: i64, t: type) -> i64;\n"
    "extern fn __ct_loop(k: i64);\n"
    "extern fn __ct_iter(k: i64);\n"
    "extern fn __ct_loop_end(k: i64);\n"
    "extern fn __ct_wants_init(k: i64) -> bool;\n"
    "extern fn __ct_put_val(...);\n"
    "fn __ct_moduleinfo(m: module) -> __ct_ModuleInfo {\n"
    "    var r: __ct_ModuleInfo;\n"
    "    __ct_moduleinfo_into(m, &r);\n"
    "    return r;\n"
    "}\n"
    "extern fn __ct_fninfo_into(h: i64, p: *__ct_FnInfo);\n"
    "fn __ct_fninfo(h: i64) -> __ct_FnInfo {\n"
    "    var r: __ct_FnInfo;\n"
    "    __ct_fninfo_into(h, &r);\n"
    "    return r;\n"
    "}\n"
    "fn __ct_typeof(t: type) -> __ct_TypeInfo {\n"
    "    var r: __ct_TypeInfo;\n"
    "    __ct_typeof_into(t, &r);\n"
    "    return r;\n"
    "}\n";

}  // namespace

// Returns the prelude's tree, or null when the scanner or the parser gives nothing. The tree is
// adjusted after parsing and before anyone sees it, so callers never meet functions without their
// marks or fields still spelled with the trailing underscore.
AstModule *ct_prelude_parse(Arena *arena) {
    // kPrelude must stay an array for this length to be right: sizeof counts its bytes and the
    // subtraction drops the terminating NUL. Declared as a pointer, it would give the size of the
    // pointer instead, and the scanner would see only the first few bytes of the text.
    Scanner *sc = vesk_scanner_create(arena, kPrelude, sizeof kPrelude - 1, kCtPreludePath);
    // A scanner that could not be created skips the parse, so both failures end in the single null
    // test that follows.
    AstModule *m = sc ? vesk_parse(arena, sc, nullptr, nullptr) : nullptr;
    if (!m) return nullptr;
    // The source text has no marking for compile-time functions, so the flags are set here by hand
    // on the whole list. That covers the extern intrinsics and also the three functions with
    // bodies, __ct_moduleinfo, __ct_fninfo and __ct_typeof. Those three declare a local record,
    // let the matching `_into` intrinsic fill it through a pointer and return it by value. A
    // function added to the text gets both flags without further work here.
    for (AstFn *f = m->functions; f; f = f->next) {
        f->comptime = 1;
        f->unit_fn = 1;
    }
    // "type" is a keyword: the fields written "type_" are read as type.
    for (AstStruct *s = m->structs; s; s = s->next)
        for (u32 i = 0; i < s->field_count; i++)
            if (s->fields[i].name_len == 5 && std::memcmp(s->fields[i].name, "type_", 5) == 0) s->fields[i].name_len = 4;
    // The renaming only shortens the length: `type_` goes from 5 bytes to 4 and then reads as
    // `type`, while the bytes stay as they were. Such a name must therefore be read by its length,
    // not up to a terminator. The test needs all five bytes to match, which keeps `types` in
    // __ct_ModuleInfo intact, since it also has 5 bytes but ends differently. Only struct fields
    // are renamed; a parameter spelled this way would keep its underscore.
    return m;
}
