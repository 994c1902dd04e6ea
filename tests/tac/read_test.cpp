// The "tac-full 1" reader: every record the writer prints comes back, hand-written text reads
// with the writer's defaults, and bad text is refused with its line and what was expected.
#include <gtest/gtest.h>

#include <cstring>

#include "tac_build.h"
#include "tac_text.h"
#include "front/src_paths.h"

namespace {

// Feeds text to the TAC reader and checks that it rebuilds the module or refuses with a line and a
// message. A module filled record by record is printed, read and printed again; short hand-written
// text is read, checked for faults and listed; bad text goes through refusal, which turns the
// reader's error into one string to compare. The fixture's arena backs the modules of a test, so
// they must not be used once it is destroyed.
struct ReadTest : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    ~ReadTest() override { vesk_arena_destroy(arena); }

    // Reads text that must not read; "line: message".
    std::string refusal(const std::string &text) {
        TacModule *m = nullptr;
        TacReadError err{};
        // Text that reads after all gives "(read)", which has no line number and so matches no
        // expected message; the case then fails instead of passing unseen.
        if (tac_read_full(arena, text.data(), text.size(), &m, &err)) return "(read)";
        EXPECT_EQ(m, nullptr);
        return std::to_string(err.line) + ": " + err.message;
    }
};

// A module with every kind of record and every field set to something that is not 0.
TacModule *every_record(Arena *arena) {
    TacModule *m = tac_module_create(arena);
    m->root_fn_offset = 1;
    m->root_fn_count = 2;
    m->freestanding = 1;
    m->profiling = 1;
    m->dce_done = 1;
    m->dce_stub = 2;
    m->want_symbol_map = 1;
    m->stack_size = 1u << 20;
    m->library_name = "lib\"x\"";
    m->library_name_len = 6;
    m->library_api = "fn f() -> i64;\n";
    m->library_api_len = 15;
    static char map[] = "0000 main\n";
    m->symbol_map = map;
    m->symbol_map_len = 10;
    // The module keeps only the pointers, so these tables are static; automatic arrays would be
    // gone once every_record returns.
    static const char *stems[] = {"main", "util"};
    static u32 stem_lens[] = {4, 4};
    static const char *paths[] = {"/src/main.vesk", ""};
    m->module_stems = stems;
    m->module_stem_lens = stem_lens;
    m->module_stem_paths = paths;
    m->module_stem_count = 2;

    // A backslash, a control byte, 0x7f and 0xff exercise the escapes; counted as bytes the text
    // is 5 + 1 + 4 + 3 = 13 long.
    tac_module_add_string(m, "plain\\text\x01\x7f\xff", 13);
    // The runs of letters mark the parts of the blob: the relocation at offset 0 takes the eight
    // A's, while the B's and C's must come back unchanged.
    u32 table = tac_module_add_blob(m, "AAAAAAAABBBBBBBBCCCC", 20, 8);
    u32 target = tac_module_add_string(m, "target", 6);
    tac_module_add_string(m, "", 0);
    tac_module_add_str_reloc(m, table, 0, target);

    u32 g = tac_module_add_global(m, "g", 1, RT_U32);
    TacGlobal &gl = m->globals[g];
    gl.has_init = 1;
    gl.init = -9;
    gl.array_count = 3;
    gl.data_size = 12;
    gl.data_align = 4;
    gl.extern_ = 1;
    gl.alloc_counter = 1;
    tac_module_add_global(m, nullptr, 0, 200);

    static CabiLeaf leaves[] = {{0, RT_F64}, {8, RT_I64}};
    static CabiType params[] = {{RT_STRUCT, 16, 8, 2, leaves}, {RT_U16, 2, 2, 0, nullptr}};
    static CabiSig sig{2, params, {RT_STRUCT, 16, 8, 2, leaves}, 1};
    tac_module_add_cabi_sig(m, &sig);
    tac_module_add_cabi_sig(m, nullptr);

    static FrameValue values[] = {{"x", 1, nullptr, RT_I32, 2, 40, 8}, {nullptr, 0, nullptr, 0, 3, -1, 0}};
    static FramePoint points[] = {{"top", 3, {}, values, 2}, {nullptr, 0, {0, 1, 2}, nullptr, 0}};
    // Assigned on each call: a static initialiser runs once and would keep the position made from
    // the first caller's arena.
    points[0].pos = vesk_src_pos(arena, "/src/co.vesk", 7, 9);
    static FrameMap fmap{points, 2, 0xdeadbeefcafef00d};
    static TacCompFrame frame{&fmap, 96, 0, 8, 16, 24, 48, 16, 77};
    static TacCompFrame bare{nullptr, 8, 1, 2, 3, 4, 5, 6, 7};
    static TacCompVar vars[] = {{"co", 2, 16, 96, 11, 1, 0xfff1, &frame}, {"n", 1, 112, 8, 12, 0, 0, nullptr},
                                {"b", 1, 120, 8, 13, 0, 1, &bare}};
    static TacComp comps[1];
    comps[0] = TacComp{"Widget", 6, 128, 16, 0, 1, 2, 3, 0, 1, 2, -1, -1, -1, -1, -1, -1, 1, 0, 304, 568, 0, vars, 3};
    m->comps = comps;
    m->comp_count = 1;

    TacFnBuilder b = tac_build_fn(m, "main", 1, RT_U8);
    TacFn *f = b.f();
    f->symbol = "main_sym";
    f->symbol_len = 8;
    f->receiver = "Widget";
    f->receiver_len = 6;
    f->module = 1;
    f->export_ = f->pub = f->lib_export = f->lib_import = f->inline_ = f->host_adapter = 1;
    f->constant_time = f->any_thread = f->import_stub = f->cabi_entry = f->link_only = f->dead = 1;
    f->variant = 3;
    f->base = 4;
    f->drop_fn = 0x123456789;
    f->cabi = &sig;
    tac_fn_add_local(f);
    tac_fn_add_local(f);
    tac_fn_set_local_type(f, 1, RT_STRING);
    b.pos = vesk_src_pos(arena, "/src/main.vesk", 10, 2);
    u32 r = b.reg(RT_U8);
    // The lowest 64-bit value has no positive counterpart, so a reader that parsed the digits as a
    // signed number and negated them afterwards would overflow.
    b.emit(TAC_CONST_INT, r, tac_imm(INT64_MIN), tac_none());
    // Operand kind 7 has to survive as a number; EveryRecordRoundTrips looks for it again in
    // operand b of instruction 1.
    b.emit(TAC_ADDC, b.reg(), tac_reg(r), TacOperand{7, 0}, 0, 0);
    b.emit(TAC_ADD, b.reg(), tac_reg(r), tac_reg(r), 0, 5);
    b.pos = vesk_src_pos(arena, "/src/co.vesk", 1, 1);
    // Names block 1 before it exists; new_block on the next line makes it, and the return then
    // goes there.
    b.jump(1);
    b.new_block();
    b.pos = SrcPos{0, 4, 4};
    b.ret(r);

    TacFn *ext = tac_fn_create(m, "ext", 3, 2);
    ext->link_lib = "user32.dll";
    ext->link_lib_len = 10;
    static const u8 code[] = {0xc3};
    static TacAsmCall calls[] = {{0, 0}, {1, 1}};
    static TacAsm a{};
    a.body[0] = TacAsmBody{code, 1, calls, 2};
    // A length of 5 with no bytes behind it: the writer must look at the pointer before it prints
    // code.
    a.body[1] = TacAsmBody{nullptr, 5, nullptr, 0};
    a.body[2] = TacAsmBody{code, 1, nullptr, 1};
    a.bodies = 2;
    ext->asm_ = &a;
    tac_fn_create(m, nullptr, 0, 0);
    tac_module_apply_str_relocs(m);
    return m;
}

TEST_F(ReadTest, EveryRecordRoundTrips) {
    TacModule *m = every_record(arena);
    std::string text = tac_full_text(m);
    TacModule *back = tac_from_text(arena, text);
    ASSERT_NE(back, nullptr);
    // Equal texts show that the reader keeps what the writer prints, but not that the writer
    // prints every field, so single fields are also checked below.
    EXPECT_EQ(tac_full_text(back), text);
    // The identity of a drop function prints as a flag and reads back as 1; relocated words print
    // as zeros and read back as zeros.
    EXPECT_EQ(back->fns[0].drop_fn, 1u);
    // A comparison over the full length is needed because the blob now starts with zero bytes,
    // where a string comparison would stop.
    EXPECT_EQ(std::memcmp(back->strings[1], "\0\0\0\0\0\0\0\0BBBBBBBBCCCC", 20), 0);
    EXPECT_NE(text.find("  str 1 len=20 align=8 \"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00BBBBBBBBCCCC\""), std::string::npos);
    EXPECT_EQ(back->fns[0].blocks[0].ins[1].b.kind, 7u);
    EXPECT_EQ(back->fns[0].blocks[0].ins[0].a.value, INT64_MIN);
    EXPECT_EQ(back->globals[1].name, nullptr);
    // Follows the pointers from the component through its first record, frame and map to a point,
    // so a link lost on the way shows here.
    EXPECT_EQ(back->comps[0].records[0].frame->map->points[0].pos.line, 7u);
}

TEST_F(ReadTest, NullModule) {
    EXPECT_EQ(tac_full_text(nullptr), "tac-full 1\nnull\n");
    // Starts as a pointer that is not null and is not followed, so the check below proves that the
    // reader stored the null itself.
    TacModule *m = reinterpret_cast<TacModule *>(1);
    TacReadError err{};
    // The length 16 is 11 for the header line plus 5 for null and its newline. The read succeeds
    // although the result is null, so a caller has to go by the return value to tell this from a
    // refusal.
    ASSERT_TRUE(tac_read_full(arena, "tac-full 1\nnull\n", 16, &m, &err));
    EXPECT_EQ(m, nullptr);
}

// What a test writes by hand: only the lines and fields that are not the defaults.
TEST_F(ReadTest, HandWrittenText) {
    const char *text = R"(tac-full 1
strings
  str 0 "hi"
functions
fn 0 "main"
  layout regs=3 ret=i64
  reg_types i64 ptr bool
  block 0
    const_str d=1 a=#0
    const_int d=0 a=#5 @-:2:3
    cmp_eq d=2 a=r0 b=r0 unsigned=1
    branch a=r2 b=#1 x=1
  block 1
    ret a=r0
end
)";
    TacModule *m = tac_from_text(arena, text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(tac_faults(m), std::vector<std::string>{});
    // Fields left out of the text show as params=0 and locals=0. The branch has its first target
    // in b and its second in x, so b=#1 x=1 prints as bb1, bb1. The unsigned=1 of the comparison
    // does not appear in this listing.
    EXPECT_EQ(tac_listing(m), "strings:\n"
                              "  [0] \"hi\"\n"
                              "\n"
                              "fn main (params=0, locals=0, regs=3):\n"
                              "  bb0:\n"
                              "    %r1 = const_str  \"hi\"\n"
                              "    %r0 = const_int  5\n"
                              "    %r2 = cmp_eq     %r0, %r0\n"
                              "    branch     %r2, bb1, bb1\n"
                              "  bb1:\n"
                              "    ret        %r0\n"
                              "\n");
    EXPECT_EQ(m->fns[0].blocks[0].ins[1].pos.line, 2u);
    // Hand-written text need not match the writer's form, so the comparison starts from the first
    // printed text: reading and printing that again must change nothing.
    TacModule *again = tac_from_text(arena, tac_full_text(m));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(tac_full_text(again), tac_full_text(m));
}

TEST_F(ReadTest, BadTextNamesTheLineAndWhatWasExpected) {
    const std::string head = "tac-full 1\nfunctions 1\nfn 0 \"f\"\n  layout regs=1\n  block 0\n";
    struct Case {
        std::string text, want;
    } cases[] = {
        {"", "0: expected 'tac-full 1'"},
        {"tac-full 2\n", "1: expected 'tac-full 1'"},
        {"tac-full 1\n", "1: expected 'null', 'module' or a section"},
        {"tac-full 1\nnull\nx\n", "3: expected nothing after 'null'"},
        {"tac-full 1\nmodule dce_done=300\nend\n", "2: expected a number for dce_done"},
        {"tac-full 1\nmodule colour=1\nend\n", "2: expected one of the fields of 'module', not 'colour'"},
        {"tac-full 1\nstrings 2\n  str 0 \"a\"\nend\n", "4: expected 2 strings, found 1"},
        {"tac-full 1\nstrings\n  str 1 \"a\"\nend\n", "3: expected str 0, not 1"},
        {"tac-full 1\nstrings\n  str 0 len=2 \"a\"\nend\n", "3: expected 2 bytes as len says, found 1"},
        {"tac-full 1\nstrings\n  str 0 \"a\\q\"\nend\n", "3: expected an escape \\\\, \\\" or \\xNN"},
        {"tac-full 1\nstrings\n  str 0 \"abc\nend\n", "3: expected a closing '\"'"},
        {"tac-full 1\nglobals\n  global 0 \"g\" type=i65\nend\n", "3: expected a type kind, not 'i65'"},
        {"tac-full 1\nstr_relocs\n  reloc 0 str=0 off=0 target=0 kind=word\nend\n", "3: expected kind=fn or kind=str"},
        {"tac-full 1\ncabi_sigs\n  sig 0 params=1 variadic=0\n    ret kind=void\n    param 0 kind=ptr\n    param 1 kind=ptr\nend\n",
         "6: expected a section, 'fn' or 'end'"},
        {"tac-full 1\ncabi_sigs\n  sig 0 params=0 variadic=0\nend\n", "4: expected the 'ret' line of the signature"},
        {head + "    add d=0 a=r0 b=r0 x=1 @9:1:1\nend\n", "6: expected a file number below 0"},
        {head + "    add d=0 a=r0 b=q0\nend\n", "6: expected an operand #N, rN, ?K or -, not 'q0'"},
        {head + "    add d=0 @-:1:1 a=r0\nend\n", "6: expected the position last"},
        {head + "    frobnicate d=0\nend\n", "6: expected an instruction, 'block', 'fn' or 'end', not 'frobnicate'"},
        {head + "    add d=0 a=#99999999999999999999\nend\n", "6: expected an operand #N, rN, ?K or -, not '#99999999999999999999'"},
        {head + "    ret\n", "6: expected 'end'"},
        {"tac-full 1\nfunctions 1\nfn 0 \"f\"\n  layout regs=2\n  reg_types i64\nend\n", "5: expected 2 register types, found 1"},
        {"tac-full 1\nfunctions 2\nfn 0 \"f\"\nend\n", "4: expected 2 functions, found 1"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\n  block 0 instrs=2\n    ret\nend\n", "6: expected 2 instructions, found 1"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\n  blocks 2\n  block 0\nend\n", "6: expected 2 blocks, found 1"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\n  colour red\nend\n", "4: expected a line of function 0 or 'block', not 'colour'"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\nend\nmore\n", "5: expected nothing after 'end'"},
        {"tac-full 1\ncomps 1\ncomp 0 \"C\" size=8\n  meta vars=0\nend\n", "4: expected the component's 'fns' line"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\n  asm bodies=1\n    conv 0 len=2 bytes=c3\nend\n",
         "5: expected 2 bytes of code as len says"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\"g\"\nend\n", "3: expected a space after '\"f\"'"},
        {"tac-full 1\nfunctions\nfn 0 \"f\"\n  layout locals=4294967295\nend\n",
         "4: expected at most 1048576 registers and as many local slots"},
    };
    for (const Case &c : cases) EXPECT_EQ(refusal(c.text), c.want) << c.text;
}

}  // namespace
