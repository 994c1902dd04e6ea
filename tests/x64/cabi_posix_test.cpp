// C calls and C entries of the x64 generic path, both conventions, in two tables: what a call
// of each argument and result shape puts where (shadow space, stack slots, the copies of
// aggregates passed by reference, the hidden result pointer, variadic floats), and where a C
// entry finds its parameters and leaves its result. llvm-mc decodes the code the listings
// generate; each case names instructions the function's body must hold, and a call's body
// also holds what the plan of vesk_cabi_plan_call says of every piece. What the calls do when
// run is the native differential harness's (tests/e2e/native and tests/e2e/ffi).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "front/targets.h"
#include "tac/cabi.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"
#include "x64/cabi.h"
#include "x64/frame.h"
#include "x64/llvm_mc.h"

namespace {

// The body of function fn of the listing, generated unoptimised and decoded.
std::string body_of(const std::string &text, i32 target, u32 fn) {
    // The arena holds what tac_read_full builds, while the image's code is a block of its own that
    // has to go back through std::free. The decoded text is copied into out before either is
    // released. Any failure leaves out empty, so in expect_holds a plain pattern then fails, but a
    // "!" pattern passes.
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    std::string out;
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        ADD_FAILURE() << err.line << ": " << err.message;
    } else {
        // The setting is not an argument of x64_codegen, so it is made before the generation
        // instead of relying on what an earlier test left. The expected texts name rbp slots and
        // rax as the scratch register, which is how the generic path writes its code.
        x64_codegen_set_optimize(0);
        const char *why = nullptr;
        NativeImage *img = x64_codegen(arena, m, target, &why);
        if (!img) {
            ADD_FAILURE() << (why ? why : "no image");
        } else {
            const NativeFn &f = img->functions[fn];
            std::vector<std::string> dec;
            // One piece goes in, so dec[0] is the whole function, its instructions joined by "; ".
            // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand
            // in a function that returns a string; the emptiness test below covers a failed
            // decode.
            EXPECT_TRUE(llvm_decode({std::vector<u8>(img->code + f.code_offset, img->code + f.code_offset + f.code_size)}, &dec));
            if (!dec.empty()) out = dec[0];
            std::free(img->code);
        }
    }
    vesk_arena_destroy(arena);
    return out;
}

// A cabi type line: scalar kinds by name, structs as "struct:<size>:<align>:off=kind,...".
std::string type_line(const std::string &head, const std::string &t) {
    if (t.rfind("struct:", 0) != 0) {
        // Void has size 0, f32, i32 and u32 have 4, u8 and bool have 1, and every other name falls
        // through to 8, "ptr" and "optional" among them. The alignment repeats the size, so a kind
        // whose size is not one of these needs an arm here.
        u32 size = t == "void" ? 0 : t == "f32" || t == "i32" || t == "u32" ? 4 : t == "u8" || t == "bool" ? 1 : 8;
        return head + " kind=" + t + " size=" + std::to_string(size) + " align=" + std::to_string(size) + " leaves=0\n";
    }
    // struct:size:align:leaves
    size_t a = t.find(':', 7), c = t.find(':', a + 1);
    // For "struct:16:8:0=f64,8=f64" the search starts at 7, just past "struct:", and finds the
    // colons at 9 and 11. That gives size "16" and align "8", and the leaves begin at 12.
    std::string size = t.substr(7, a - 7), align = t.substr(a + 1, c - a - 1);
    std::vector<std::string> leaves;
    for (size_t p = c + 1; p < t.size();) {
        size_t q = t.find(',', p);
        // The last leaf has no comma after it, so its end is the end of the text; p then becomes
        // t.size() + 1 and the loop stops. The two leaves of the example come out as "0=f64" and
        // "8=f64".
        if (q == std::string::npos) q = t.size();
        leaves.push_back(t.substr(p, q - p));
        p = q + 1;
    }
    std::string s = head + " kind=struct size=" + size + " align=" + align + " leaves=" + std::to_string(leaves.size()) + "\n";
    for (size_t i = 0; i < leaves.size(); i++) {
        size_t eq = leaves[i].find('=');
        s += "      leaf " + std::to_string(i) + " off=" + leaves[i].substr(0, eq) + " kind=" + leaves[i].substr(eq + 1) + "\n";
    }
    return s;
}

bool is_struct(const std::string &t) { return t.rfind("struct:", 0) == 0; }
// A struct is held in a TAC register as the address of its block, hence "ptr". Void becomes i64
// because the listings below give the result a register even when there is none to return, and
// each register needs a type in the reg_types line.
std::string reg_type(const std::string &t) { return is_struct(t) ? "ptr" : t == "void" ? "i64" : t; }

// The cabi block of a signature.
std::string sig(const std::string &ret, const std::vector<std::string> &params, bool variadic) {
    std::string s = "  cabi params=" + std::to_string(params.size()) + " variadic=" + (variadic ? "1" : "0") + "\n";
    s += type_line("    ret", ret);
    for (size_t i = 0; i < params.size(); i++) s += type_line("    param " + std::to_string(i), params[i]);
    return s;
}

// Generates the listing, reads it back; null when it does not read.
TacModule *read_listing(Arena *arena, const std::string &text) {
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        ADD_FAILURE() << err.line << ": " << err.message;
        return nullptr;
    }
    return m;
}

// Writes a memory operand the way the decoder prints it, so that the two can be compared as text:
// a zero displacement is left out and a negative one is shown by its sign. offset("rsp", 0) is
// "[rsp]" and offset("rbp", -8) is "[rbp - 8]".
std::string offset(const char *base, i64 off) {
    if (off == 0) return std::string("[") + base + "]";
    return std::string("[") + base + (off < 0 ? " - " : " + ") + std::to_string(off < 0 ? -off : off) + "]";
}

// What main's call of fn 0 must hold by the plan of its signature: the outgoing area, each
// piece in its register or stack slot, the hidden result pointer, the float count of a System
// V variadic call and where the result is taken from.
std::vector<std::string> by_plan(const std::string &text, i32 target) {
    // Integer argument registers in the order each convention hands them out; a piece's reg is an
    // index into one of these tables. Win64 counts positions, so a float in position 1 uses up rdx
    // as well as xmm1, while System V counts integers and floats apart.
    static const char *win64[4] = {"rcx", "rdx", "r8", "r9"};
    static const char *sysv[6] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
    std::vector<std::string> want;
    Arena *arena = vesk_arena_create(0);
    TacModule *m = read_listing(arena, text);
    if (!m) {
        vesk_arena_destroy(arena);
        return want;
    }
    // The listing must have the shape call_listing gives it: function 0 is the C function and
    // function 1 is main. The search below has no bound, so main's first block has to contain a
    // call.
    const CabiSig *sig = m->fns[0].cabi;
    const TacFn &main = m->fns[1];
    const TacIns &call = [&]() -> const TacIns & {
        for (u32 k = 0;; k++)
            if (main.blocks[0].ins[k].op == TAC_CALL) return main.blocks[0].ins[k];
    }();
    // call_listing puts argument i in register i, so the register list is simply 0, 1, 2 and so
    // on. The kinds of the arguments past the declared ones are worked out from main's register
    // types, because the signature says nothing of them.
    u32 n = call.x, regs[kCabiMaxArgs], extra[kCabiMaxArgs];
    for (u32 i = 0; i < n; i++) regs[i] = i;
    vesk_cabi_extra_kinds(&main, sig, regs, n, extra);
    CabiPlan *plan = static_cast<CabiPlan *>(std::malloc(sizeof(CabiPlan)));
    // The plan is made from a copy of the signature, so that changing the result type below leaves
    // the module as it was read.
    CabiSig view = *sig;
    CabiLeaf pair_leaves[2] = {{0, RT_I64}, {8, RT_I64}};
    // An optional or fallible result crosses the boundary like a struct of two i64 halves at
    // offsets 0 and 8. Planned that way, its 16 bytes come back in rax and rdx on System V and
    // through the hidden pointer on Win64, which is what the table's two optional cases expect.
    // pair_leaves is declared outside this line because the view points at it during the planning.
    if (view.ret.kind == RT_OPTIONAL || view.ret.kind == RT_FALLIBLE) view.ret = CabiType{RT_STRUCT, 16, 8, 2, pair_leaves};
    EXPECT_TRUE(vesk_cabi_plan_call(vesk_cabi_of(target), &view, n > sig->params ? extra : nullptr, n, plan));
    bool w = plan->abi == CABI_WIN64;
    // The index is wrapped or clamped so that the lookup stays inside the table of four or six
    // names.
    auto int_reg = [&](u32 r) { return std::string(w ? win64[r % 4] : sysv[r > 5 ? 5 : r]); };
    // The arguments' stack area, shadow space included, comes first and the copies of by-reference
    // aggregates lie above it. The sum has to equal the immediate exactly: for one 24-byte struct
    // on Win64, 32 + 24 = 56 bytes, rounded up to a multiple of 16, give the 64 that the table
    // names.
    u32 out = plan->stack_size + plan->copy_size;
    if (out) {
        want.push_back("sub rsp, " + std::to_string(out));
        want.push_back("add rsp, " + std::to_string(out));
    } else {
        // With no outgoing area there is nothing to give back, so an add to rsp straight after the
        // call is ruled out. Adjustments of rsp elsewhere in the body are not looked at.
        want.push_back("!call [rip]; add rsp");
    }
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        for (u32 k = 0; k < a.piece_count; k++) {
            const CabiPiece &p = a.pieces[k];
            // Chooses between movd and movq: a scalar takes the 4-byte form if it is an f32, a
            // piece of a struct if the piece itself is 4 bytes long.
            bool four = a.mode == CABI_SCALAR ? a.kind == RT_F32 : p.size == 4;
            switch (p.class_) {
            case CABI_STACK:
                // A struct passed by value is moved eight bytes at a time, so 24 bytes at
                // stack_off 0 want stores to [rsp], [rsp + 8] and [rsp + 16]. A scalar, or the
                // address of a copy, takes one slot whatever size it has.
                for (u32 o = 0; o < (a.mode == CABI_BY_VALUE ? p.size : 8); o += 8)
                    want.push_back("mov " + offset("rsp", p.stack_off + o) + ", rax");
                break;
            case CABI_FLOAT_REG:
                // When dup_int is set the same eight bytes go to the integer register of the same
                // position too, as a Win64 variadic callee may read a double from there. Joining
                // the two moves with "; " demands that they stand next to each other: position 1
                // wants "movq xmm1, rax; mov rdx, rax".
                want.push_back(std::string(four ? "movd xmm" : "movq xmm") + std::to_string(p.reg) + (four ? ", eax" : ", rax") +
                               (p.dup_int ? "; mov " + int_reg(p.reg) + ", rax" : ""));
                break;
            default:
                // An integer register gets the address of the copy, eight bytes of the struct read
                // through r11, or a scalar. For a scalar just the start of the move is asked for,
                // as its source is a frame slot the plan does not know. Narrower kinds add no
                // pattern here, since they may arrive by an extending instruction such as the
                // "movzx edi, dil" of the bool case.
                if (a.mode == CABI_BY_REF)
                    want.push_back("lea " + int_reg(p.reg) + ", " + offset("rsp", plan->stack_size + a.copy_off));
                else if (a.mode == CABI_BY_VALUE)
                    want.push_back("mov " + int_reg(p.reg) + ", " + offset("r11", p.value_off));
                else if (a.kind == RT_I64 || a.kind == RT_U64 || a.kind == RT_PTR)
                    want.push_back("mov " + int_reg(p.reg) + ", ");
                break;
            }
        }
        // The copy itself must also be written, at stack_size + copy_off. For the 24-byte struct
        // on Win64 that means stores at 32, 40 and 48, above the 32 bytes of shadow space.
        if (a.mode == CABI_BY_REF)
            for (u32 o = 0; o < a.size; o += 8) want.push_back("mov " + offset("rsp", plan->stack_size + a.copy_off + o) + ", rax");
    }
    // The hidden result pointer takes the first integer register. The text ends at "[rbp - "
    // because the distance depends on how the frame is laid out.
    if (plan->sret_reg == 0) want.push_back("lea " + std::string(w ? "rcx" : "rdi") + ", [rbp - ");
    // The count has to be loaded last, directly before the call: rax is also the scratch register
    // of the argument moves, so a move placed after it would destroy the count. Two doubles want
    // "movabs rax, 2; call".
    if (!w && plan->variadic) want.push_back("movabs rax, " + std::to_string(plan->float_regs) + "; call");
    if (plan->ret_mode == CABI_RET_MEMORY) want.push_back("lea rax, [rbp - ");
    if (plan->ret_mode == CABI_RET_SCALAR && plan->ret_pieces[0].class_ == CABI_FLOAT_REG)
        want.push_back(plan->ret_kind == RT_F32 ? "movd eax, xmm0" : "movq rax, xmm0");
    // The result mode is tested in the loop's condition, so other modes add nothing. Pieces that
    // come back in integer registers are passed over here; the table's optional case on Linux
    // names rax and rdx itself.
    for (u32 k = 0; plan->ret_mode == CABI_RET_PIECES && k < plan->ret_piece_count; k++)
        if (plan->ret_pieces[k].class_ == CABI_FLOAT_REG) want.push_back("movq rax, xmm" + std::to_string(plan->ret_pieces[k].reg));
    std::free(plan);
    vesk_arena_destroy(arena);
    return want;
}

// A listing whose main calls the C function "f" (fn 0) with the given arguments: a scalar
// argument is a constant of its kind, a struct one the address of a zeroed block; extra
// arguments past the declared ones make the call variadic.
std::string call_listing(const std::string &ret, const std::vector<std::string> &params, const std::vector<std::string> &args,
                         bool variadic) {
    // Function 0 has a library and no block, which makes it an import with a signature and no code
    // of its own.
    std::string t = "tac-full 1\nfunctions 2\nfn 0 \"f\"\n  link_lib \"m\"\n  layout params=" + std::to_string(params.size()) +
                    " regs=" + std::to_string(params.size()) + " ret=" + (ret == "void" ? "void" : reg_type(ret)) + "\n";
    t += sig(ret, params, variadic);
    if (!params.empty()) t += "  reg_types";
    for (const std::string &p : params) t += " " + reg_type(p);
    if (!params.empty()) t += "\n";
    // Main's registers are the arguments, then the result, then the zero it returns. With
    // arguments ptr and f64 and an i32 result that is regs=4 and "reg_types ptr f64 i32 i64": r2
    // takes the result of the call and r3 the zero.
    t += "fn 1 \"main\"\n  layout params=0 regs=" + std::to_string(args.size() + 2) + " ret=i64\n  reg_types";
    for (const std::string &a : args) t += " " + reg_type(a);
    t += " " + reg_type(ret) + " i64\n  block 0\n";
    for (size_t i = 0; i < args.size(); i++) {
        std::string d = std::to_string(i);
        // The 32-byte block is large enough for the biggest struct defined below. Float constants
        // are given as the bits of 1.5 in their own width, and the other kinds get i + 1, so that
        // integer arguments differ from one another.
        if (is_struct(args[i])) t += "    alloca d=" + d + " a=#32\n";
        else if (args[i] == "f64") t += "    const_int d=" + d + " a=#4609434218613702656\n";  // 1.5
        else if (args[i] == "f32") t += "    const_int d=" + d + " a=#1069547520\n";
        else t += "    const_int d=" + d + " a=#" + std::to_string(i + 1) + "\n";
    }
    // The arg instructions follow in a loop of their own, after all the values have been made, so
    // nothing comes between the first of them and the call except a struct result's alloca.
    for (size_t i = 0; i < args.size(); i++) t += "    arg a=r" + std::to_string(i) + " b=#" + std::to_string(i) + "\n";
    std::string r = std::to_string(args.size());
    if (is_struct(ret)) t += "    alloca d=" + r + " a=#32\n";
    t += "    call d=" + r + " a=#0 x=" + std::to_string(args.size()) + "\n";
    // Main returns a constant from a register of its own, so its i64 return type holds whatever
    // the C function returns, void and structs included.
    t += "    const_int d=" + std::to_string(args.size() + 1) + " a=#0\n    ret a=r" + std::to_string(args.size() + 1) + "\nend\n";
    return t;
}

// Each wanted instruction run is in the body; one written "!..." is not.
void expect_holds(const std::string &body, const std::vector<std::string> &want) {
    // The patterns are looked up one by one, so their order in the list says nothing about the
    // order in the body. Instructions that must be neighbours have to share one pattern, joined by
    // "; ". A pattern must not be empty, as its first character is read.
    for (const std::string &w : want) {
        if (w[0] == '!') EXPECT_EQ(body.find(w.substr(1)), std::string::npos) << w << " in " << body;
        else EXPECT_NE(body.find(w), std::string::npos) << w << " in " << body;
    }
}

// The four shapes fall on different sides of the rules. More than 16 bytes goes to memory on
// System V, and at 16 bytes each half is classed on its own: two xmm registers for kD2, one
// integer and one xmm register for kMix. Win64 passes all four by reference, since none has a size
// of 1, 2, 4 or 8.
const std::string kS24 = "struct:24:8:0=i64,8=i64,16=i64";
const std::string kD2 = "struct:16:8:0=f64,8=f64";
const std::string kS32 = "struct:32:8:0=i64,8=i64,16=i64,24=i64";
const std::string kMix = "struct:16:8:0=i64,8=f64";

TEST(X64CCalls, WhereArgumentsAndResultsGo) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    struct Case {
        const char *what;
        i32 target;
        std::string ret;
        std::vector<std::string> params, args;
        std::vector<std::string> want;
    } cases[] = {
        {"win64: no arguments still get the 32 bytes of shadow space", TARGET_WIN64, "void", {}, {},
         {"sub rsp, 32; call", "add rsp, 32"}},
        {"linux: no arguments, no stack", TARGET_LINUX, "void", {}, {}, {"call"}},
        {"win64: the fifth and sixth integers above the shadow space", TARGET_WIN64, "i64",
         {"i64", "i64", "i64", "i64", "i64", "i64"}, {"i64", "i64", "i64", "i64", "i64", "i64"},
         {"sub rsp, 48", "mov [rsp + 32], rax", "mov [rsp + 40], rax", "mov rcx,", "mov rdx,", "mov r8,", "mov r9,", "add rsp, 48"}},
        {"linux: the seventh integer on the stack, kept 16-byte aligned", TARGET_LINUX, "i64",
         {"i64", "i64", "i64", "i64", "i64", "i64", "i64"}, {"i64", "i64", "i64", "i64", "i64", "i64", "i64"},
         {"sub rsp, 16", "mov [rsp], rax", "mov rdi,", "mov r9,", "add rsp, 16"}},
        {"win64: a variadic double in xmm1 and in rdx", TARGET_WIN64, "i32", {"ptr"}, {"ptr", "f64"},
         {"movq xmm1, rax; mov rdx, rax"}},
        {"win64: a variadic f32 is promoted to a double", TARGET_WIN64, "i32", {"ptr"}, {"ptr", "f32"},
         {"cvtss2sd xmm0, xmm0", "movq xmm1, rax; mov rdx, rax"}},
        {"linux: a variadic call says in al how many vector registers it used", TARGET_LINUX, "i32", {"ptr"},
         {"ptr", "f64", "f64"}, {"movq xmm0, rax", "movq xmm1, rax", "movabs rax, 2; call"}},
        {"linux: a non-variadic call leaves rax alone", TARGET_LINUX, "f64", {"f64"}, {"f64"}, {"movq xmm0, rax; call"}},
        {"win64: a 24-byte struct argument is copied and passed by its address", TARGET_WIN64, "void", {kS24}, {kS24},
         {"sub rsp, 64", "mov [rsp + 32], rax", "mov [rsp + 48], rax", "lea rcx, [rsp + 32]"}},
        {"linux: a 24-byte struct argument is copied onto the stack", TARGET_LINUX, "void", {kS24}, {kS24},
         {"sub rsp, 32", "mov [rsp], rax", "mov [rsp + 8], rax", "mov [rsp + 16], rax"}},
        {"linux: a two-double struct argument in xmm0 and xmm1", TARGET_LINUX, "void", {kD2}, {kD2},
         {"mov rax, [r11]; movq xmm0, rax", "mov rax, [r11 + 8]; movq xmm1, rax"}},
        {"linux: an i64-and-double struct argument in rdi and xmm0", TARGET_LINUX, "void", {kMix}, {kMix},
         {"mov rax, [r11 + 8]; movq xmm0, rax", "mov rdi, [r11]"}},
        {"win64: a 16-byte struct argument is passed by reference", TARGET_WIN64, "void", {kD2}, {kD2},
         {"lea rcx, [rsp + 32]"}},
        {"linux: a 24-byte struct result through the hidden pointer in rdi", TARGET_LINUX, kS24, {}, {},
         {"lea rdi, [rbp - ", "lea rax, [rbp - "}},
        {"win64: a 24-byte struct result through the hidden pointer in rcx", TARGET_WIN64, kS24, {"i64"}, {"i64"},
         {"mov rdx, [rbp - 8]; lea rcx, [rbp - "}},
        {"linux: a two-double struct result from xmm0 and xmm1", TARGET_LINUX, kD2, {}, {},
         {"movq rax, xmm0; mov [rbp - ", "movq rax, xmm1; mov [rbp - "}},
        {"linux: an optional result from rax and rdx", TARGET_LINUX, "optional", {"i64"}, {"i64"},
         {"call [rip]; mov [rbp - ", "], rax; mov [rbp - ", "], rdx; lea rax, [rbp - "}},
        {"win64: an optional result through the hidden pointer", TARGET_WIN64, "optional", {"i64"}, {"i64"},
         {"mov rdx, [rbp - 8]; lea rcx, [rbp - ", "!rax; mov [rbp - 136], rdx"}},
        {"linux: a bool argument is extended to its byte", TARGET_LINUX, "void", {"bool"}, {"i64"}, {"movzx edi, dil"}},
        {"linux: an f32 result from xmm0's low four bytes", TARGET_LINUX, "f32", {}, {}, {"call", "movd eax, xmm0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A case is variadic when it passes more arguments than it declares: {"ptr"} called with
        // {"ptr", "f64"} is, {"f64"} called with {"f64"} is not.
        bool variadic = c.args.size() > c.params.size();
        std::string text = call_listing(c.ret, c.params, c.args, variadic);
        std::string body = body_of(text, c.target, 1);
        expect_holds(body, c.want);
        {
            SCOPED_TRACE("by the plan");
            // The literal patterns and the plan are two separate checks. Generated code that
            // faithfully follows a wrong plan passes this one, and the patterns written out in the
            // table are there to catch it.
            expect_holds(body, by_plan(text, c.target));
        }
    }
}

// A C entry "e" with the given signature whose body returns parameter ret_param (or a constant
// when it is -1).
std::string entry_listing(const std::string &ret, const std::vector<std::string> &params, int ret_param) {
    // There is one register more than there are parameters: it holds the constant 7 when no
    // parameter is returned. With two parameters that is r2 of regs=3. A returned struct parameter
    // is named by its register, which holds an address.
    std::string t = "tac-full 1\nfunctions 1\nfn 0 \"e\"\n  flags cabi_entry=1\n  layout params=" + std::to_string(params.size()) +
                    " regs=" + std::to_string(params.size() + 1) + " ret=" + (ret == "void" ? "void" : reg_type(ret)) + "\n";
    t += sig(ret, params, false);
    t += "  reg_types";
    for (const std::string &p : params) t += " " + reg_type(p);
    t += " " + reg_type(ret) + "\n  block 0\n";
    if (ret == "void") {
        t += "    ret\nend\n";
    } else if (ret_param >= 0) {
        t += "    ret a=r" + std::to_string(ret_param) + "\nend\n";
    } else {
        t += "    const_int d=" + std::to_string(params.size()) + " a=#7\n    ret a=r" + std::to_string(params.size()) + "\nend\n";
    }
    return t;
}

TEST(X64CEntries, WhereParametersComeFromAndResultsGo) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    struct Case {
        const char *what;
        i32 target;
        std::string ret;
        std::vector<std::string> params;
        int ret_param;
        std::vector<std::string> want;
    } cases[] = {
        {"linux: a two-double struct result in xmm0 and xmm1", TARGET_LINUX, kD2, {kD2}, 0,
         {"movq xmm0, rax", "movq xmm1, rax"}},
        {"linux: a two-double struct parameter rebuilt from xmm0 and xmm1", TARGET_LINUX, "i64", {kD2}, -1,
         {"movq rax, xmm0; mov [rbp - ", "movq rax, xmm1; mov [rbp - "}},
        {"linux: a 32-byte struct parameter is the caller's copy above the return address", TARGET_LINUX, "i64",
         {"i64", kS32}, -1, {"lea rax, [rbp + 16]"}},
        {"win64: a 32-byte struct parameter is the address in rdx", TARGET_WIN64, "i64", {"i64", kS32}, -1,
         {"mov [rbp - 32], rdx", "!lea rax, [rbp + "}},
        {"win64: a 24-byte struct result is copied through the saved hidden pointer", TARGET_WIN64, kS24, {kS24}, 0,
         {"mov rcx, [rbp - ", "mov [rcx + 16], rax", "mov rax, rcx"}},
        {"linux: a 24-byte struct result is copied through the saved hidden pointer", TARGET_LINUX, kS24, {kS24}, 0,
         {"mov [rbp - ", "rdi", "mov rcx, [rbp - ", "mov [rcx + 16], rax", "mov rax, rcx"}},
        {"linux: an i64-and-double struct result in rax and xmm0", TARGET_LINUX, kMix, {kMix}, 0,
         {"mov rax, [r11 + 8]; movq xmm0, rax", "mov rax, [r11]"}},
        {"linux: a u8 result is extended", TARGET_LINUX, "u8", {"u8"}, 0, {"movzx eax, al"}},
        {"win64: an f32 parameter from xmm1", TARGET_WIN64, "i64", {"i64", "f32"}, -1, {"movd eax, xmm1"}},
        {"win64: a void entry returns zero in rax", TARGET_WIN64, "void", {}, -1, {"xor eax, eax"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The listing has a single function, the entry, so its index is 0. by_plan is not used
        // here because it needs a second function that makes a call.
        std::string body = body_of(entry_listing(c.ret, c.params, c.ret_param), c.target, 0);
        expect_holds(body, c.want);
    }
}

// A plan that cannot be allocated fails the generation with "out of memory", for a call, an
// entry's parameters and its return alike, both conventions: no code is written without it.
TEST(X64CCalls, APlanThatCannotBeAllocatedFailsTheGeneration) {
    // The entry both takes and returns a 24-byte struct, so planning its parameters and planning
    // its return can each be made to fail.
    const std::string listings[] = {call_listing("f64", {"i64", kD2}, {"i64", kD2}, false),
                                    entry_listing(kS24, {kS24, "i64"}, 0)};
    for (i32 target : {TARGET_LINUX, TARGET_WIN64})
        for (const std::string &text : listings) {
            u32 failed = 0;
            // Attempt k lets the plans before the k-th succeed and fails that one, until k is past
            // the last plan and the image is built. The call listing fails at k = 1 and builds at
            // k = 2; the entry fails at 1 and 2 and builds at 3. Each attempt reads the listing
            // again into a new arena, so nothing of a broken-off generation carries over.
            for (u32 k = 1;; k++) {
                Arena *arena = vesk_arena_create(0);
                TacModule *m = read_listing(arena, text);
                ASSERT_NE(m, nullptr);
                x64_codegen_set_optimize(0);
                x_cabi_test_fail_plan(k);
                const char *why = nullptr;
                NativeImage *img = x64_codegen(arena, m, target, &why);
                // The forced failure is switched off right after the generation, before any check,
                // so that it cannot reach a later one.
                x_cabi_test_fail_plan(0);
                if (!img) EXPECT_STREQ(why, "out of memory\n") << "plan " << k << ", target " << target;
                bool built = img != nullptr;
                if (img) std::free(img->code);
                vesk_arena_destroy(arena);
                if (built) break;
                failed++;
                // Bounds the loop: if the generation kept failing whatever k is, the test would
                // otherwise never end.
                ASSERT_LT(k, 10u);
            }
            // A call makes one plan; an entry one for its parameters and one for its return.
            EXPECT_EQ(failed, text == listings[0] ? 1u : 2u) << "target " << target;
        }
}

}  // namespace
