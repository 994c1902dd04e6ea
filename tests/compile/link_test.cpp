// The static runtime link on hand-built TACs: which programs import a library, the runtime
// appended with its references renumbered, the program's imports bound to it (the names the
// VM answers kept as imports), and a called function the runtime lacks refused with the
// program left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compile/link.h"

namespace {

struct Fixture {
    Arena *arena = vesk_arena_create(1 << 20);
    std::string messages;
    ~Fixture() { vesk_arena_destroy(arena); }

    static void collect(const Diag *d, void *user) {
        auto *fx = static_cast<Fixture *>(user);
        fx->messages += std::string(d->path ? d->path : "") + ":" + std::to_string(d->pos.line) + ":" +
                        std::to_string(d->pos.col) + ": " + d->message + "\n";
    }
};

TacFn *add_fn(TacModule *m, const char *name) { return tac_fn_create(m, name, u32(std::strlen(name)), 0); }

TacFn *add_import(TacModule *m, const char *name, const char *lib) {
    TacFn *f = add_fn(m, name);
    f->link_lib = lib;
    f->link_lib_len = u32(std::strlen(lib));
    return f;
}

void emit(TacFn *fn, TacIns ins) {
    if (!fn->block_count) tac_block_create(fn);
    tac_block_emit(&fn->blocks[0], &ins);
}

// The runtime: a string, a global, and "veskrt_write" exported as "__veskrt_write", which
// reads both and calls its helper.
TacModule *runtime_module(Arena *arena) {
    TacModule *r = tac_module_create(arena);
    tac_module_add_string(r, "rt", 2);
    tac_module_add_global(r, "written", 7, RT_I64);
    TacFn *helper = add_fn(r, "helper");
    emit(helper, tac_ins(TAC_RET, kTacNoReg, tac_imm(0), tac_none(), 0));
    TacFn *write = add_fn(r, "veskrt_write");
    write->symbol = "__veskrt_write";
    write->symbol_len = 14;
    write->export_ = 1;
    write->pub = 1;
    emit(write, tac_ins(TAC_CONST_STR, 0, tac_imm(0), tac_none(), 0));
    emit(write, tac_ins(TAC_LOAD_GLOBAL, 1, tac_imm(0), tac_none(), 0));
    emit(write, tac_ins(TAC_CALL, 2, tac_imm(0), tac_none(), 0));
    emit(write, tac_ins(TAC_RET, kTacNoReg, tac_reg(0), tac_none(), 0));
    return r;
}

TEST(RuntimeLink, LinksLibMatchesTheNameOrTheNameAndADot) {
    struct Case {
        const char *lib;
        bool link_only, defined, want;
    } cases[] = {
        {"veskrt100", false, false, true},
        {"veskrt100.dll", false, false, true},
        {"veskrt100.so", false, false, true},
        {"veskrt1000", false, false, false},
        {"veskrt10", false, false, false},
        {"veskrt100", true, false, false},   // link_only
        {"veskrt100", false, true, false},   // a function with a body
    };
    for (const Case &c : cases) {
        Fixture fx;
        TacModule *m = tac_module_create(fx.arena);
        TacFn *f = add_import(m, "__veskrt_write", c.lib);
        f->link_only = c.link_only;
        if (c.defined) emit(f, tac_ins(TAC_RET, kTacNoReg, tac_imm(0), tac_none(), 0));
        EXPECT_EQ(vesk_module_links_lib(m, "veskrt100"), c.want) << c.lib;
    }
}

TEST(RuntimeLink, AppendsAndBinds) {
    Fixture fx;
    TacModule *p = tac_module_create(fx.arena);
    tac_module_add_string(p, "program", 7);
    tac_module_add_global(p, "mine", 4, RT_I64);
    add_import(p, "__veskrt_write", "veskrt100");
    add_import(p, "__veskrt_args_count", "veskrt100");
    add_import(p, "puts", "libc.so.6");
    TacFn *main = add_fn(p, "main");
    emit(main, tac_ins(TAC_CALL, 0, tac_imm(0), tac_none(), 0));
    emit(main, tac_ins(TAC_FN_ADDR, 1, tac_imm(0), tac_none(), 0));
    emit(main, tac_ins(TAC_CALL, 2, tac_imm(1), tac_none(), 0));
    emit(main, tac_ins(TAC_CALL, 3, tac_imm(2), tac_none(), 0));
    emit(main, tac_ins(TAC_RET, kTacNoReg, tac_reg(0), tac_none(), 0));
    TacModule *r = runtime_module(fx.arena);

    ASSERT_TRUE(vesk_link_runtime_static(p, r, "veskrt100", "rt.vesk", &Fixture::collect, &fx));
    EXPECT_EQ(fx.messages, "");
    ASSERT_EQ(p->fns_count, 6u);
    const TacIns *ins = p->fns[3].blocks[0].ins;
    EXPECT_EQ(ins[0].a.value, 5);  // the appended veskrt_write
    EXPECT_EQ(ins[1].a.value, 5);
    EXPECT_EQ(ins[2].a.value, 1);  // answered by the VM: still the import
    EXPECT_EQ(ins[3].a.value, 2);  // another library's import is left alone
    EXPECT_EQ(p->fns[0].link_lib, nullptr);
    EXPECT_EQ(std::string(p->fns[1].link_lib, p->fns[1].link_lib_len), "veskrt100");
    EXPECT_EQ(std::string(p->fns[2].link_lib, p->fns[2].link_lib_len), "libc.so.6");

    const TacFn &w = p->fns[5];
    EXPECT_EQ(w.export_, 0);
    EXPECT_EQ(w.pub, 0);
    EXPECT_EQ(w.module, kTacNoIndex);
    EXPECT_EQ(w.blocks[0].ins[0].a.value, 1);  // "rt" after "program"
    EXPECT_EQ(w.blocks[0].ins[1].a.value, 1);  // "written" after "mine"
    EXPECT_EQ(w.blocks[0].ins[2].a.value, 4);  // helper, after the program's four functions
    EXPECT_EQ(std::string(p->strings[1], p->string_lens ? p->string_lens[1] : 2), "rt");
    EXPECT_EQ(p->global_count, 2u);
}

// A name the VM answers itself stays an import for the VM; a native link binds it when the
// runtime defines it and keeps it an import when it does not.
TEST(RuntimeLink, NamesTheVmAnswersAreBoundOnlyForANativeLink) {
    for (bool for_vm : {true, false}) {
        Fixture fx;
        TacModule *p = tac_module_create(fx.arena);
        add_import(p, "__veskrt_hot_poll", "veskrt100");
        add_import(p, "__veskrt_args_count", "veskrt100");
        TacFn *main = add_fn(p, "main");
        emit(main, tac_ins(TAC_CALL, 0, tac_imm(0), tac_none(), 0));
        emit(main, tac_ins(TAC_CALL, 1, tac_imm(1), tac_none(), 0));
        emit(main, tac_ins(TAC_RET, kTacNoReg, tac_reg(0), tac_none(), 0));
        TacModule *r = tac_module_create(fx.arena);
        TacFn *poll = add_fn(r, "veskrt_hot_poll");
        poll->symbol = "__veskrt_hot_poll";
        poll->symbol_len = 17;
        poll->export_ = 1;
        emit(poll, tac_ins(TAC_RET, kTacNoReg, tac_imm(-1), tac_none(), 0));

        ASSERT_TRUE(vesk_link_runtime_static(p, r, "veskrt100", "rt.vesk", &Fixture::collect, &fx, !for_vm));
        EXPECT_EQ(fx.messages, "");
        ASSERT_EQ(p->fns_count, 4u);
        EXPECT_EQ(main->blocks[0].ins[0].a.value, for_vm ? 0 : 3) << for_vm;
        EXPECT_EQ(main->blocks[0].ins[1].a.value, 1) << for_vm;
        EXPECT_EQ(p->fns[0].link_lib == nullptr, !for_vm);
        EXPECT_NE(p->fns[1].link_lib, nullptr);
    }
}

TEST(RuntimeLink, CalledFunctionTheRuntimeLacksLeavesTheProgramUnchanged) {
    Fixture fx;
    TacModule *p = tac_module_create(fx.arena);
    add_import(p, "__veskrt_nanos", "veskrt100.dll");
    add_import(p, "__veskrt_pid", "veskrt100");  // declared, never used: no error
    add_import(p, "__veskrt_sleep_ns", "veskrt100");
    TacFn *main = add_fn(p, "main");
    emit(main, tac_ins(TAC_CALL, 0, tac_imm(0), tac_none(), 0));
    emit(main, tac_ins(TAC_RET, kTacNoReg, tac_reg(0), tac_none(), 0));
    tac_module_add_string(p, "\0\0\0\0\0\0\0\0", 8);
    tac_module_add_fn_reloc(p, 0, 0, 2);  // the address of sleep_ns in a constant
    TacModule *r = runtime_module(fx.arena);

    EXPECT_FALSE(vesk_link_runtime_static(p, r, "veskrt100", "rt.vesk", &Fixture::collect, &fx));
    EXPECT_EQ(fx.messages,
              "rt.vesk:1:1: runtime rt.vesk does not define '__veskrt_nanos', which this program calls (build with "
              "--runtime shared to use the veskrt100 library instead)\n"
              "rt.vesk:1:1: runtime rt.vesk does not define '__veskrt_sleep_ns', which this program calls (build with "
              "--runtime shared to use the veskrt100 library instead)\n");
    EXPECT_EQ(p->fns_count, 4u);
    EXPECT_EQ(p->string_count, 1u);
    EXPECT_EQ(main->blocks[0].ins[0].a.value, 0);
    EXPECT_NE(p->fns[0].link_lib, nullptr);
}

}  // namespace
