// The standard library's serial module declares the Writer, Reader and FrameError of the
// embedding's built-in host module "__serial" exactly: the frame builtins take either.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compile/host_programs.h"
#include "front/arena.h"
#include "front/gen_source.h"
#include "front/read_file.h"

namespace {

// Each declaration as lines: a struct's fields as "name: type", an enum's backing type and
// its variants as "name = value".
std::vector<std::string> declarations(Arena *arena, const std::string &text) {
    SourceText source{"serial.vesk", text.c_str(), text.size()};
    AstModule *m = vesk_read_module(arena, &source, nullptr, nullptr, nullptr);
    std::vector<std::string> out;
    if (!m) return {"(no parse)"};
    for (const AstStruct *s = m->structs; s; s = s->next) {
        std::string name(s->name, s->name_len);
        if (name != "Writer" && name != "Reader") continue;
        out.push_back("struct " + name + (s->pub ? " pub" : ""));
        for (u32 i = 0; i < s->field_count; i++) {
            const char *type = vesk_type_ref_source(arena, s->fields[i].type);
            out.push_back("  " + std::string(s->fields[i].name, s->fields[i].name_len) + ": " + (type ? type : "?"));
        }
    }
    for (const AstEnum *e = m->enums; e; e = e->next) {
        std::string name(e->name, e->name_len);
        if (name != "FrameError") continue;
        const char *backing = e->backing ? vesk_type_ref_source(arena, e->backing) : "(default)";
        out.push_back("enum " + name + (e->pub ? " pub" : "") + " : " + (backing ? backing : "?"));
        for (u32 i = 0; i < e->variant_count; i++)
            out.push_back("  " + std::string(e->variants[i].name, e->variants[i].name_len) + " = " +
                          std::to_string(e->variants[i].value));
    }
    return out;
}

TEST(SerialModule, TheStandardLibraryDeclaresWhatTheHostModuleDeclares) {
    std::ifstream f(std::string(VESK_TEST_DATA) + "/../../stdlib/serial.vesk", std::ios::binary);
    ASSERT_TRUE(f) << "stdlib/serial.vesk";
    std::stringstream stdlib_text;
    stdlib_text << f.rdbuf();
    u64 len = 0;
    const char *host = vesk_host_serial_source(&len);
    Arena *arena = vesk_arena_create(1 << 20);
    std::vector<std::string> host_decls = declarations(arena, std::string(host, len));
    std::vector<std::string> stdlib_decls = declarations(arena, stdlib_text.str());
    vesk_arena_destroy(arena);
    // The host module's own, read the same way: 2 structs of 8 fields and an enum of 3.
    ASSERT_EQ(host_decls.size(), 2u + 16u + 1u + 3u);
    EXPECT_EQ(host_decls[19], "  ForeignPointer = 1");
    EXPECT_EQ(host_decls[21], "  Malformed = 3");
    EXPECT_EQ(stdlib_decls, host_decls);
}

}  // namespace
