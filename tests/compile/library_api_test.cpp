// The library interface text, byte for byte, from modules parsed without checking (the checker
// folds constants, which would hide how the writer prints what the source wrote): the header
// alone, each kind of line, the number and string forms of constant values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compile/library_api.h"
#include "front/parser.h"
#include "front/scanner.h"

namespace {

// The text of a library "kit" of the given sources, the module ids beside them.
std::string api_of(std::vector<std::pair<const char *, const char *>> modules) {
    Arena *arena = vesk_arena_create(1 << 20);
    std::vector<const AstModule *> trees;
    std::vector<const char *> ids;
    std::vector<u32> lens;
    for (auto &[id, text] : modules) {
        Scanner *sc = vesk_scanner_create(arena, text, std::strlen(text), "m.vesk");
        AstModule *m = sc ? vesk_parse(arena, sc, nullptr, nullptr) : nullptr;
        if (!m) {
            vesk_arena_destroy(arena);
            return std::string("(does not parse: ") + text + ")";
        }
        trees.push_back(m);
        ids.push_back(id);
        lens.push_back(u32(std::strlen(id)));
    }
    u64 len = 0;
    char *api = vesk_library_api("kit", 3, trees.data(), ids.data(), lens.data(), u32(trees.size()), &len);
    std::string out = api ? std::string(api, len) : "(no memory)";
    if (api) {
        EXPECT_EQ(api[len], '\0');
    }
    std::free(api);
    vesk_arena_destroy(arena);
    return out;
}

const std::string kHeader = "veskapi 1\nlibrary kit\nabi 1\n";

}  // namespace

TEST(LibraryInterface, TheHeaderAloneWithoutModulesOrPublicMembers) {
    EXPECT_EQ(api_of({}), kHeader);
    EXPECT_EQ(api_of({{"m", "fn hidden() -> void {}\nstruct S { x: i32 }\nconst K: i32 = 1;\n"}}), kHeader);
}

// One public member per case: the line it gives.
TEST(LibraryInterface, EachKindOfLine) {
    struct Case {
        const char *source;
        const char *line;
    } cases[] = {
        {"pub fn f() {}", "fn m.f() -> void\n"},
        {"pub fn f(a: i32, @keeps b: *u8) -> ?i64 { return null; }", "fn m.f(a: i32, @keeps b: *u8) -> ?i64\n"},
        {"pub struct T { x: i32 }\npub fn T.f(*const self, n: i32) {}",
         "method m.T.f(*const self, n: i32) -> void\nstruct m.T { x: i32 }\n"},
        {"struct T { x: i32 }\npub fn T.f(*self) -> bool { return true; }", "method m.T.f(*self) -> bool\n"},
        {"struct T { x: i32 }\npub fn T.f(self, o: T) -> T { return o; }", "method m.T.f(self, o: T) -> T\n"},
        {"pub struct S {}", "struct m.S {  }\n"},
        {"pub struct P { x: f64, name: string }", "struct m.P { x: f64; name: string }\n"},
        {"@opaque pub struct S { x: i32 }", "opaque m.S\n"},
        {"pub enum E : u8 { A = 1, B = 7 }", "enum m.E : u8 { A = 1; B = 7 }\n"},
        {"pub tagged U { None, Some { v: i32, w: []u8 } }", "tagged m.U { None; Some { v: i32; w: []u8 } }\n"},
        {"pub type Cb = fn(i32) -> i32;", "type m.Cb = fn(i32) -> i32\n"},
        {"pub const F: f64 = 2.0;", "const m.F: f64 = 2.0\n"},
        {"pub const F: f64 = 0.1;", "const m.F: f64 = 0.10000000000000001\n"},
        {"pub const K: i32 = -5;", "const m.K: i32 = -5\n"},
        {"pub const B: bool = true;", "const m.B: bool = true\n"},
        {"const K: i32 = 3;\npub const C: i32 = K;", "const m.C: i32 = =expr\n"},
        {"pub const C: i32 = m.K;", "const m.C: i32 = m.K\n"},
        {"pub const S: string = \"a\\nb\\\"c\\\\\";", "const m.S: string = \"a\\nb\\\"c\\\\\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(api_of({{"m", c.source}}), kHeader + c.line);
    }
}

// The sections come in a fixed order whatever the source's order, members in declaration order
// inside each, and the modules in the order given, each under its id.
TEST(LibraryInterface, SectionsAndModulesInOrder) {
    EXPECT_EQ(api_of({{"sub/name", "pub type A = i32;\npub const K: i32 = 1;\npub enum E : i32 { X = 0 }\n"
                                   "pub struct S { a: A }\npub fn g() {}\npub fn f() {}\n"},
                      {"main", "pub fn area() -> i32 { return 1; }\n"}}),
              kHeader +
                  "fn sub/name.g() -> void\nfn sub/name.f() -> void\nstruct sub/name.S { a: A }\n"
                  "enum sub/name.E : i32 { X = 0 }\nconst sub/name.K: i32 = 1\ntype sub/name.A = i32\n"
                  "fn main.area() -> i32\n");
}
