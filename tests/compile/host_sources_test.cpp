// Host module sources: what a host's interface lines become as the source scripts import.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compile/host_sources.h"

namespace {

using Modules = std::vector<std::pair<std::string, std::string>>;

struct Made {
    HostSources *sources = nullptr;
    std::string fault;
    ~Made() { vesk_host_sources_free(sources); }

    Made(const Made &) = delete;
    explicit Made(const Modules &modules) {
        std::vector<const char *> names, ifaces;
        std::vector<u32> name_lens;
        std::vector<u64> iface_lens;
        for (auto &[name, iface] : modules) {
            names.push_back(name.c_str());
            name_lens.push_back(u32(name.size()));
            ifaces.push_back(iface.c_str());
            iface_lens.push_back(iface.size());
        }
        char buf[1024];
        sources = vesk_host_sources_make(names.data(), name_lens.data(), ifaces.data(), iface_lens.data(),
                                         u32(modules.size()), buf, sizeof buf);
        fault = buf;
    }

    std::string source(const char *name, bool types = false, std::string *path = nullptr) const {
        const char *text = nullptr, *p = nullptr;
        u64 len = 0;
        if (!vesk_host_sources_find(sources, name, u32(std::string(name).size()), types, &text, &len, &p)) return "(none)";
        if (path) *path = p;
        return std::string(text, len);
    }
};

TEST(HostSources, InterfaceLinesBecomeTheSourceOfAHostModule) {
    struct Case {
        const char *iface;
        const char *source;
    } cases[] = {
        {"fn game.spawn(kind: i64) -> i64\n", "@link(\"__host__game\");\npub extern fn spawn(kind: i64) -> i64;\n"},
        // A default stays on the public function; the extern behind it has none.
        {"fn game.say(text: string, loud: bool = false) -> void\nfn game.pick(n: i64 = 3) -> i64",
         "@link(\"__host__game\");\n"
         "extern fn __hx_def_say(text: string, loud: bool) -> void;\n"
         "pub fn say(text: string, loud: bool = false) -> void {\n    __hx_def_say(text, loud);\n}\n"
         "extern fn __hx_def_pick(n: i64) -> i64;\n"
         "pub fn pick(n: i64 = 3) -> i64 {\n    return __hx_def_pick(n);\n}\n"},
        // Braces close as declarations do; a tagged union's inner lists get their ';' inside.
        {"struct game.Pos { x: i64; y: i64 }\nenum game.Kind : u8 { Orc = 0; Elf = 1 }\n"
         "tagged game.Order { Stay; Walk { to: i64 }; Run { a: i64; b: i64; } }\nstruct game.Empty {  }\n",
         "@link(\"__host__game\");\npub struct Pos { x: i64; y: i64; }\npub enum Kind : u8 { Orc = 0; Elf = 1; }\n"
         "pub tagged Order { Stay; Walk { to: i64; } Run { a: i64; b: i64; } }\npub struct Empty { }\n"},
        // A type reason keeps its quotes and braces escaped; a prop default becomes a function.
        {"nocomp game.Sky holds a \"{ptr}\" \\ field\ncomponent game.Bar { prop hp: i64 = 100; prop name: string; event hit(n: i64); }\n",
         "@link(\"__host__game\");\npub const __noscript_Sky: string = \"holds a \\\"\\{ptr\\}\\\" \\\\ field\";\n"
         "pub component Bar { prop hp: i64 = 100; prop name: string; event hit(n: i64); }\n"
         "pub fn __vd_Bar_hp() -> i64 { return 100; }\n"},
        {"gen game.make 30\nfn make() -> i32 { return 1; }\nfn game.go() -> void\n",
         "@link(\"__host__game\");\npub @vesk fn make() -> i32 { return 1; }\npub extern fn go() -> void;\n"},
        // Values behind a pointer or an enum cross as one word: declared directly.
        {"enum game.Kind : u8 { A = 0 }\nfn game.at(p: *const i64, k: Kind) -> Kind\n",
         "@link(\"__host__game\");\npub enum Kind : u8 { A = 0; }\npub extern fn at(p: *const i64, k: Kind) -> Kind;\n"},
        {"", "@link(\"__host__game\");\n"},
    };
    for (const Case &c : cases) {
        Made m(Modules{{"game", c.iface}});
        ASSERT_NE(m.sources, nullptr) << c.iface << "\n" << m.fault;
        std::string path;
        EXPECT_EQ(m.source("game", false, &path), c.source) << c.iface;
        EXPECT_EQ(path, "host:game");
    }
}

TEST(HostSources, TypesOfAnotherModuleGatherInAHostTypesModuleOnce) {
    Made m(Modules{{"game", "struct game.Unit { at: mathx.Vec; hp: i64 }\nstruct mathx.Vec { x: f64; y: f64 }\n"
                     "fn game.near(a: *const mathx.Vec) -> bool\n"},
            {"ui", "struct mathx.Vec { x: f64; y: f64 }\nstruct game.Unit { at: mathx.Vec; hp: i64 }\n"
                   "fn ui.show(u: *const game.Unit) -> i64\n"}});
    ASSERT_NE(m.sources, nullptr) << m.fault;
    EXPECT_EQ(m.source("game"), "@link(\"__host__game\");\nimport mathx from host;\n"
                                "pub struct Unit { at: mathx.Vec; hp: i64; }\npub extern fn near(a: *const mathx.Vec) -> bool;\n");
    // game declares Unit itself: ui imports it rather than gathering a copy.
    EXPECT_EQ(m.source("ui"), "@link(\"__host__ui\");\nimport game from host;\npub extern fn show(u: *const game.Unit) -> i64;\n");
    std::string path;
    EXPECT_EQ(m.source("mathx", true, &path), "pub struct Vec { x: f64; y: f64; }\n");
    EXPECT_EQ(path, "host-types:mathx");
    // Only a host module's own imports reach a host-types module.
    EXPECT_EQ(m.source("mathx", false), "(none)");
}

TEST(HostSources, AnInterfaceThatDoesNotReadNamesItsModuleAndTheProblem) {
    // A host function takes at most 64 parameters, however its values cross.
    std::string wide = "fn game.wide(";
    for (int i = 0; i < 65; i++) wide += (i ? ", p" : "p") + std::to_string(i) + ": i64";
    wide += ") -> i64\n";
    struct Case {
        const char *iface;
        std::string fault;
    } cases[] = {
        {"gen game.make 400\nfn make() {}\n", "game\nthe generator `game.make` is 400 bytes, but 13 are left of the interface text"},
        {"gen game.make\n", "game\nthe generator `game.make` is 0 bytes, but 0 are left of the interface text"},
        {"fn game.broken(a: ) -> i64\n", "game\n2:"},
        {wide.c_str(), "game\n2:650: too many parameters (max 64), in `pub extern fn wide(p0: i64, p1: i64,"},
        // A type that does not cross counts as plain until the function needs a wrapper.
        {"struct game.Pos { x: i64 }\nfn game.move(p: *u8) -> Pos\n", "game\nmove: a pointer stays in the game"},
        {"struct game.Pos { x: i64 }\nfn game.move(p: Pos, f: fn(i64) -> i64) -> void\n",
         "game\nmove: a function pointer stays in the game"},
        {"fn game.where(v: mathx.Vec) -> [2]i64\n", "game\nwhere: 'mathx.Vec' is not declared"},
    };
    for (const Case &c : cases) {
        Made m(Modules{{"game", c.iface}});
        EXPECT_EQ(m.sources, nullptr) << c.iface;
        EXPECT_EQ(m.fault.substr(0, c.fault.size()), c.fault) << c.iface;
    }
}

}  // namespace

namespace {

std::string read_data(const char *name) {
    std::string path = std::string(VESK_TEST_DATA) + "/embed/" + name;
    FILE *f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (!f) return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// An interface with structs, a tagged union, an enum, a type of another module, a default, and
// functions whose values cross as single words, optionals and results directly or as slot
// arrays behind wrappers: its source is the fixture's, byte for byte, and the bit-cast
// functions close it once.
TEST(HostSources, TheFixtureInterfaceGivesItsSourceExactly) {
    std::string iface = read_data("game.iface"), want = read_data("game.vesk");
    ASSERT_FALSE(iface.empty());
    Made m(Modules{{"game", iface}});
    ASSERT_NE(m.sources, nullptr) << m.fault;
    std::string got = m.source("game");
    EXPECT_EQ(got, want);
    size_t first = got.find("fn __hx_f64_bits"), last = got.rfind("fn __hx_f64_bits");
    EXPECT_TRUE(first != std::string::npos && first == last);
    EXPECT_EQ(m.source("mathx", true), "pub struct Vec { x: f32; y: f32; }\n");
    const HostWrapper *w = vesk_host_sources_wrapper(m.sources, 0, "move", 4);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->slots, 4u);
    EXPECT_EQ(w->strings, 1u);
    EXPECT_EQ(w->result_slots, 2u);
    EXPECT_EQ(w->result_strings, 1u);
    EXPECT_EQ(vesk_host_sources_wrapper(m.sources, 0, "add", 3), nullptr);
}

}  // namespace
