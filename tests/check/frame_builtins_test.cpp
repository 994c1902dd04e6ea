// @frame_save and @frame_load through the serial module, whose declarations the module
// registry injects as stubs under the import's local name ("s.Writer"); this test injects them
// the same way, since a single-file check has no registry.
#include <gtest/gtest.h>

#include <string>

#include "check/check_fixture.h"
#include "compile/host_programs.h"
#include "front/ast_make.h"
#include "lower/driver.h"

namespace {

using FrameBuiltins = CheckFixture;

const char *qualified(Arena *arena, const char *local, const char *name, u32 len) {
    std::string q = std::string(local) + "." + std::string(name, len);
    return ast_text_copy(arena, q.data(), u32(q.size()));
}

// The declarations of lib, renamed local.Name and put before the module's own.
void inject(Arena *arena, AstModule *m, AstModule *lib, const char *local) {
    AstStruct *last = nullptr;
    for (AstStruct *s = lib->structs; s; s = s->next) {
        s->name = qualified(arena, local, s->name, s->name_len);
        s->name_len = u32(std::strlen(s->name));
        last = s;
    }
    if (last) {
        last->next = m->structs;
        m->structs = lib->structs;
    }
    for (AstEnum *e = lib->enums; e; e = e->next) {
        e->name = qualified(arena, local, e->name, e->name_len);
        e->name_len = u32(std::strlen(e->name));
        if (!e->next) {
            e->next = m->enums;
            m->enums = lib->enums;
            break;
        }
    }
}

// The diagnostics on the lines of the module's own code (the coroutine's generated code has
// rules this build does not check yet).
std::string on_lines(const std::vector<std::string> &diags, u32 from, u32 to) {
    std::string out;
    for (const std::string &d : diags) {
        u32 line = u32(std::stoul(d));
        if (line >= from && line <= to) out += d + "\n";
    }
    return out;
}

TEST_F(FrameBuiltins, SerialWritersAndReadersUnderTheImportsName) {
    AstModule *lib = read("struct Writer { n: i64; }\nstruct Reader { n: i64; }\nenum FrameError { bad; }\n");
    ASSERT_NE(lib, nullptr) << all_diags();
    AstModule *m = read("import s from \"serial\";\n"
                        "co fn blink(times: i32) { yield; }\n"
                        "struct Writer { n: i64; }\n"
                        "fn save(fr: *blink, w: *s.Writer, r: *s.Reader, c: *const blink, own: *Writer) {\n"
                        "    let a = @frame_save(fr, w);\n"
                        "    let b = @frame_load(fr, r);\n"
                        "    let e1 = @frame_save(fr, r);\n"
                        "    let e2 = @frame_load(c, r);\n"
                        "    let e3 = @frame_save(fr, own);\n"
                        "    let e4 = @frame_save(w, w);\n"
                        "}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    inject(arena, m, lib, "s");
    diags.clear();
    vesk_typecheck(arena, m, collect_read_diag, &diags);
    EXPECT_EQ(on_lines(diags, 4, 11),
              "7:30 the second argument is a pointer to a Writer of the module serial: @frame_save(&frame, &writer) (a "
              "serial.Writer)\n"
              "8:26 @frame_load writes the frame: a pointer to const can't be one\n"
              "9:30 the second argument is a pointer to a Writer of the module serial: @frame_save(&frame, &writer) (a "
              "serial.Writer)\n"
              "10:26 the first argument is a pointer to a coroutine frame of this module: @frame_save(&frame, &writer) (a "
              "serial.Writer)\n");
}

// A frame the builtins cannot describe is an error at the builtin, never a save or a load that
// does nothing and succeeds. A checked program always has its coroutine's map when its saves
// are lowered; here the step function that would make the map loses its body before lowering.
TEST_F(FrameBuiltins, AFrameWithoutItsMapIsAnErrorAtTheBuiltin) {
    u64 len = 0;
    const char *host = vesk_host_serial_source(&len);
    AstModule *lib = read(std::string(host, len));
    ASSERT_NE(lib, nullptr) << all_diags();
    AstModule *m = read("import s from \"serial\";\n"
                        "co fn walk(n: i64) { var k: i64 = n; yield; k += 1; }\n"
                        "fn save(f: *walk, w: *s.Writer, r: *s.Reader) -> i32 {\n"
                        "    @frame_save(f, w) or { return 1; };\n"
                        "    @frame_load(f, r) or { return 2; };\n"
                        "    return 0;\n"
                        "}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    inject(arena, m, lib, "s");
    diags.clear();
    vesk_typecheck(arena, m, collect_read_diag, &diags);
    ASSERT_EQ(on_lines(diags, 1, 7), "");
    u32 steps = 0;
    for (AstFn *f = m->functions; f; f = f->next)
        if (f->co_of) {
            f->body = nullptr;
            steps++;
        }
    ASSERT_EQ(steps, 1u);
    diags.clear();
    vesk_lower(arena, m, collect_read_diag, &diags);
    EXPECT_EQ(on_lines(diags, 1, 7),
              "4:5 @frame_save: the frame of 'walk' has no map of its values to save it by\n"
              "5:5 @frame_load: the frame of 'walk' has no map of its values to load it by\n");
}

}  // namespace
