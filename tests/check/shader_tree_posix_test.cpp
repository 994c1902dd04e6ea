// The shader description tree, written from a context whose functions were checked (a stage
// module cannot pass a whole check in this build: its shader constants are not checked yet).
// The text of a small stage byte for byte, python's JSON reader on every tree, and the GPU
// layout of a table of structs against gcc's sizeof, _Alignof and offsetof of their C twins.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "check/check_fixture.h"
#include "check/function.h"
#include "check/shader_tree.h"
#include "host_tools.h"

namespace {

using ShaderTree = CheckFixture;

// Finds a function by its shader name, where it has one, or by its plain name. The first match in
// the module's list wins, and null means there is none.
AstFn *fn_named(AstModule *m, const char *name) {
    for (AstFn *f = m->functions; f; f = f->next)
        if ((f->shader_name && std::string(f->shader_name, f->shader_name_len) == name) ||
            std::string(f->name, f->name_len) == name)
            return f;
    return nullptr;
}

// The context after its functions were checked and its trees written.
TcContext *with_trees(ShaderTree &t, const std::string &src) {
    TcContext *ctx = t.context(src);
    // A source that could not be read leaves no module, and the steps below need one. The caller
    // tests for that.
    if (!ctx->module) return ctx;
    // The order matters: the trees are written from the types that the function check leaves on
    // the syntax tree, so they come last.
    tc_declaration_rules(ctx);
    check_functions(ctx);
    build_shader_trees(ctx);
    return ctx;
}

std::string tree_of(AstModule *m, const char *name) {
    AstFn *f = fn_named(m, name);
    if (!f || !f->shader_tree) return "<none>";
    return std::string(f->shader_tree, f->shader_tree_len);
}

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files.
std::string scratch(const char *what) { return "/tmp/vesk_tree_" + std::to_string(getpid()) + "_" + what; }

// Pins the order of keys and the absence of spaces as well as the values.
TEST_F(ShaderTree, SmallVertexStageByteForByte) {
    TcContext *ctx = with_trees(*this,
                                "import gpu from \"gpu\";\n"
                                "struct P { a: f32; b: u8; }\n"
                                "#shader\n"
                                "vertex fn vs(x: f32, p: P, q: instance P) -> f32 {\n"
                                "    var t = x;\n"
                                "    t += 0.5;\n"
                                "    if (t > 1.0) { return t; }\n"
                                "    return -t;\n"
                                "}\n");
    ASSERT_NE(ctx->module, nullptr);
    // Parameters take their slots in order, 0 to 2, and carry the function's position. P holds an
    // f32 at 0 and a u8 at 4, 5 bytes rounded up to its alignment of 4, hence a size of 8. The
    // literal 1.0 has the value 1, but its text stays as written.
    EXPECT_EQ(tree_of(ctx->module, "vs"),
              R"({"name":"vs","line":4,"col":8,"stage":"vertex","workgroup":[1,1,1],"params":[{"name":"x","type":"f32","kind":"vertex","slot":0,"line":4,"col":8},)"
              R"({"name":"p","type":"P","kind":"vertex","slot":1,"line":4,"col":8},{"name":"q","type":"P","kind":"instance","slot":2,"line":4,"col":8}],"ret":"f32","body":{"kind":"block","line":5,"col":5,"stmts":[{"kind":"let","line":5,"col":5,"name":"t","mutable":true,"type":"f32","init":{"kind":"ident","line":5,"col":13,"name":"x","ref":"param","type":"f32"}},)"
              R"({"kind":"assign","line":6,"col":5,"op":"+=","target":{"kind":"ident","line":6,"col":5,"name":"t","ref":"local","type":"f32"},)"
              R"("value":{"kind":"float","line":6,"col":10,"value":0.5,"text":"0.5","type":"f32"}},{"kind":"if","line":7,"col":5,"cond":{"kind":"binary","line":7,"col":9,"op":">","lhs":{"kind":"ident","line":7,"col":9,"name":"t","ref":"local","type":"f32"},)"
              R"("rhs":{"kind":"float","line":7,"col":13,"value":1,"text":"1.0","type":"f32"},"type":"bool"},)"
              R"("then":{"kind":"block","line":7,"col":20,"stmts":[{"kind":"return","line":7,"col":20,"value":{"kind":"ident","line":7,"col":27,"name":"t","ref":"local","type":"f32"}}]},)"
              R"("els":{"kind":"none"}},{"kind":"return","line":8,"col":5,"value":{"kind":"unary","line":8,"col":12,"op":"-","operand":{"kind":"ident","line":8,"col":13,"name":"t","ref":"local","type":"f32"},)"
              R"("type":"f32"}}]},"helpers":[],"types":[{"name":"P","origin":"t.P","size":8,"align":4,"fields":[{"name":"a","type":"f32","offset":0,"size":4},)"
              R"({"name":"b","type":"u8","offset":4,"size":1}]}]})");
}

// (Vesk field type, the C twin's field with %s for its name)
struct Field {
    const char *vesk;
    // Used as a printf format with exactly one %s, since in C the name may stand in the middle of
    // a declaration, as in "unsigned short %s[3]".
    const char *c;
};
// One type, described once for both languages. Its place in the table gives its name: row 0 is S0.
struct Row {
    const char *kind;  // struct or union
    // Copied as it stands into the Vesk source. On the C side only @packed is translated; an
    // alignment has to be written into the fields' C text.
    const char *attr;  // "", "@packed", "@align(N)"
    std::vector<Field> fields;
};

// Rows may name earlier rows as field types, so the order is fixed: S0 to S10 come from the
// primitives, S11 is the first struct with a vector and S18 is the union. A row inserted before
// them shifts these numbers, and C needs each type declared before its use.
std::vector<Row> layout_rows() {
    std::vector<Row> rows;
    const Field prims[] = {{"bool", "_Bool %s"},        {"i8", "signed char %s"},  {"u8", "unsigned char %s"},
                           {"i16", "short %s"},         {"u16", "unsigned short %s"}, {"i32", "int %s"},
                           {"u32", "unsigned %s"},      {"f32", "float %s"},       {"i64", "long long %s"},
                           {"u64", "unsigned long long %s"}, {"f64", "double %s"}};
    // The u8 in front makes the padding before the field visible, and the one behind it the
    // padding at the end. For f32 the offsets are 0, 4 and 8, and the size is 12, not 9.
    for (const Field &f : prims) rows.push_back({"struct", "", {{"u8", "unsigned char %s"}, f, {"u8", "unsigned char %s"}}});
    // A vector's twin is an array of 16 bytes aligned to 16: the offsets are 0, 4 and 16, the size
    // 32.
    rows.push_back({"struct", "", {{"f32", "float %s"}, {"u8", "unsigned char %s"}, {"u32x4", "_Alignas(16) unsigned char %s[16]"}}});
    // Packed, the same fields lie at 0, 4 and 5 in 21 bytes. The twin's array has no _Alignas
    // here, because that would bring the padding back.
    rows.push_back({"struct", "@packed", {{"f32", "float %s"}, {"u8", "unsigned char %s"}, {"u32x4", "unsigned char %s[16]"}}});
    rows.push_back({"struct", "@packed", {{"u8", "unsigned char %s"}, {"u64", "unsigned long long %s"}, {"u16", "unsigned short %s"}}});
    // In C the alignment is put on the first field, which raises that of the whole struct: the u16
    // lies at 2 and the size grows from 4 to 16.
    rows.push_back({"struct", "@align(16)", {{"u8", "_Alignas(16) unsigned char %s"}, {"u16", "unsigned short %s"}}});
    rows.push_back({"struct", "", {{"u8", "unsigned char %s"}, {"[3]u16", "unsigned short %s[3]"}, {"[2]f64", "double %s[2]"}}});
    // Nested structs bring their own alignment: S0 is 3 bytes aligned to 1 and lies at 1, while
    // S11 is aligned to 16 and lies at 16.
    rows.push_back({"struct", "", {{"u8", "unsigned char %s"}, {"S0", "struct S0 %s"}, {"S11", "struct S11 %s"}}});
    // A slice's twin is a pointer followed by a 64-bit length.
    rows.push_back({"struct", "", {{"u8", "unsigned char %s"}, {"[]u8", "struct { void *p; long long n; } %s"}, {"*u32", "unsigned *%s"}}});
    // Every field of a union lies at 0. Its size comes from the largest field, 12 bytes here,
    // rounded up to the strictest alignment.
    rows.push_back({"union", "", {{"u8", "unsigned char %s"}, {"f64", "double %s"}, {"[3]u32", "unsigned %s[3]"}}});
    rows.push_back({"struct", "", {{"u16", "unsigned short %s"}, {"S18", "union S18 %s"}}});
    return rows;
}

// Gives what a command printed. A failed command gives a text that names it, so the comparison
// fails and shows which one it was. Calls share one output file and so must not overlap.
std::string run_out(const std::string &cmd) {
    std::string out = scratch("run.txt");
    if (std::system((cmd + " >" + shell_quote(out)).c_str()) != 0) return "<failed: " + cmd + ">";
    std::string text = read_whole_file(out);
    std::remove(out.c_str());
    return text;
}

TEST_F(ShaderTree, LayoutsAreGccsAndTreesAreJson) {
    // The shell's status is nonzero when a tool is missing, and the test is then skipped, not
    // failed.
    if (std::system("gcc --version >/dev/null 2>&1") != 0 || std::system((shell_quote(VESK_PYTHON) + " --version >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "gcc or python3 not installed";
    std::vector<Row> rows = layout_rows();
    std::string vesk = "import gpu from \"gpu\";\n@profile(t1);\n";
    std::string c = "#include <stdio.h>\n#include <stddef.h>\n";
    std::string prints, params;
    // One pass writes the Vesk type, its C twin and the C line that prints its layout from the
    // same row, so names and field order agree in all three.
    for (size_t i = 0; i < rows.size(); i++) {
        std::string name = "S" + std::to_string(i);
        const Row &r = rows[i];
        vesk += std::string(r.attr) + (r.attr[0] ? " " : "") + r.kind + " " + name + " {";
        c += std::string(r.kind) + (std::string(r.attr) == "@packed" ? " __attribute__((packed)) " : " ") + name + " {";
        std::string offsets, args;
        for (size_t k = 0; k < r.fields.size(); k++) {
            std::string field = "f" + std::to_string(k);
            vesk += " " + field + ": " + r.fields[k].vesk + ";";
            char decl[128];
            // Puts the field's name into the C declaration, so "unsigned %s[3]" becomes "unsigned
            // f2[3]".
            std::snprintf(decl, sizeof decl, r.fields[k].c, field.c_str());
            c += std::string(" ") + decl + ";";
            // Each field adds one %zu and one offsetof, which keeps the format and its arguments
            // in step.
            offsets += " %zu";
            args += ", offsetof(" + std::string(r.kind) + " " + name + ", " + field + ")";
        }
        vesk += " }\n";
        c += " };\n";
        // A line holds the name, size, alignment and offsets: the struct around a bool prints "S0
        // 3 1 0 1 2".
        prints += "printf(\"" + name + " %zu %zu" + offsets + "\\n\", sizeof(" + r.kind + " " + name + "), _Alignof(" +
                  r.kind + " " + name + ")" + args + ");\n";
        // A union is not passed as a slice of its own, but the C program prints it all the same.
        // The tree therefore has to describe S18 by way of the field in S19.
        if (std::string(r.kind) == "struct") params += (params.empty() ? "" : ", ") + ("b" + std::to_string(i)) + ": []" + name;
    }
    // The two constants test folded floats: a third has no exact f32, and the product is too large
    // even for an f64 and becomes infinite.
    vesk += "#shader\ncompute(1) fn cs(" + params + ") { let third = 1.0 / 3.0; let big = 1e300 * 1e300; }\n";
    TcContext *ctx = with_trees(*this, vesk);
    ASSERT_NE(ctx->module, nullptr);
    std::string tree = tree_of(ctx->module, "cs");
    ASSERT_NE(tree, "<none>") << all_diags();

    std::string csrc = scratch("layouts.c"), cexe = scratch("layouts"), tfile = scratch("tree.json"), py = scratch("read.py");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before gcc reads it. The same holds for the two files below.
    std::ofstream(csrc) << c << "int main(void) {\n" << prints << "return 0;\n}\n";
    std::ofstream(tfile) << tree;
    // The reader refuses a number JSON has not (inf, nan) and a key written twice, and prints
    // each described struct as the C program does, in the C program's order.
    std::ofstream(py) << "import json, struct, sys\n"
                         "def refuse(x): raise ValueError('not JSON: ' + x)\n"
                         "def pairs(p):\n"
                         "    keys = [k for k, _ in p]\n"
                         "    if len(set(keys)) != len(keys): raise ValueError('a key twice')\n"
                         "    if keys and keys[0] == 'kind' and p[0][1] != 'none' and keys[1:3] != ['line', 'col']:\n"
                         "        raise ValueError('node keys out of order: %s' % keys)\n"
                         "    return dict(p)\n"
                         "t = json.loads(open(sys.argv[1]).read(), parse_constant=refuse, object_pairs_hook=pairs)\n"
                         "assert list(t)[:5] == ['name', 'line', 'col', 'stage', 'workgroup'], list(t)\n"
                         "for s in sorted(t['types'], key=lambda s: int(s['name'][1:])):\n"
                         "    print(' '.join([s['name'], str(s['size']), str(s['align'])] + [str(f['offset']) for f in s['fields']]))\n"
                         "def floats(x):\n"
                         "    if isinstance(x, dict):\n"
                         "        if x.get('kind') == 'float':\n"
                         "            same = struct.pack('<f', float(x['text'])) == struct.pack('<f', float(x['value']))\n"
                         "            print('float', repr(x['value']), x['text'], same)\n"
                         "        for v in x.values(): floats(v)\n"
                         "    elif isinstance(x, list):\n"
                         "        for v in x: floats(v)\n"
                         "floats(t['body'])\n";
    // C11 is needed for _Alignas and _Alignof. If the twins do not compile there is nothing to
    // compare with, so the test ends here.
    ASSERT_EQ(std::system(("gcc -std=c11 -o " + shell_quote(cexe) + " " + shell_quote(csrc)).c_str()), 0);
    std::string want = run_out(shell_quote(cexe));
    // An error raised in the reader makes python exit with a failure, so a tree it refuses shows
    // up as run_out's failure text.
    std::string got = run_out(shell_quote(VESK_PYTHON) + " " + shell_quote(py) + " " + shell_quote(tfile));
    // Removed before the comparison, so that a mismatch leaves no files behind.
    for (const std::string &f : {csrc, cexe, tfile, py}) std::remove(f.c_str());
    // A folded float's text reads back as the same f32; infinity is a string JSON can hold.
    EXPECT_EQ(got, want + "float 0.3333333333333333 0.33333334 True\nfloat 'inf' inf True\n");
}

}  // namespace
