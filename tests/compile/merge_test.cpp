// The program merge on hand-built module TACs: numbering moved by each module's bases, stubs
// without a definition left and reported by name, extern globals nobody names given no storage,
// and the compile-time host kept per thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "compile/compile.h"
#include "compile/merge.h"
#include "comptime/host.h"

namespace {

// A registry of two hand-filled modules: slot 0 is the root main.vesk, slot 1 is lib.vesk.
// Registry numbers in the tests are these slots, not positions in a merge order.
struct Fixture {
    Arena *arena = vesk_arena_create(1 << 20);
    ModuleRegistry reg{};
    std::string messages;

    Fixture() {
        // The registry gets this object's address as the callback's user pointer, so a Fixture has
        // to stay where it was built for as long as reg can report.
        vesk_registry_init(&reg, arena, nullptr, "main.vesk", nullptr, 0, &Fixture::collect, this);
        reg.modules[1].path = "lib.vesk";
        // Must equal the length of "lib.vesk"; the stem "lib" and the renamed "lib.main" are
        // derived from this path.
        reg.modules[1].path_len = 8;
        reg.count = 2;
    }
    ~Fixture() { vesk_arena_destroy(arena); }

    static void collect(const Diag *d, void *user) {
        static_cast<Fixture *>(user)->messages += std::string(d->message) + "\n";
    }
};

TacFn *add_fn(TacModule *m, const char *name) { return tac_fn_create(m, name, u32(std::strlen(name)), 0); }

// The block is made on first use, so a function nothing is emitted into has no block at all, as a
// stub needs. Everything lands in block 0, so bodies are straight-line code.
void emit(TacFn *fn, TacIns ins) {
    if (!fn->block_count) tac_block_create(fn);
    tac_block_emit(&fn->blocks[0], &ins);
}

// lib: fn value() { return const_str 0 } with one string and one global it stores.
TacModule *lib_module(Arena *arena) {
    TacModule *m = tac_module_create(arena);
    tac_module_add_string(m, "lib", 3);
    tac_module_add_global(m, "level", 5, RT_I64);
    TacFn *f = add_fn(m, "value");
    emit(f, tac_ins(TAC_CONST_STR, 0, tac_imm(0), tac_none(), 0));
    emit(f, tac_ins(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(0), tac_reg(0), 0));
    emit(f, tac_ins(TAC_RET, kTacNoReg, tac_reg(0), tac_none(), 0));
    // A second main, there to show the renaming: merged beside another root it has to give up the
    // name, merged as the root it keeps it.
    TacFn *main = add_fn(m, "main");
    emit(main, tac_ins(TAC_RET, kTacNoReg, tac_imm(0), tac_none(), 0));
    return m;
}

TEST(Merge, RenumbersByModuleBases) {
    Fixture fx;
    TacModule *lib = lib_module(fx.arena);
    TacModule *root = tac_module_create(fx.arena);
    tac_module_add_string(root, "root", 4);
    tac_module_add_global(root, "mine", 4, RT_I64);
    TacFn *helper = add_fn(root, "helper");
    emit(helper, tac_ins(TAC_RET, kTacNoReg, tac_imm(0), tac_none(), 0));
    TacFn *main = add_fn(root, "main");
    // The operands of the next three instructions are all 0 in the root's own numbering. Left
    // unshifted they would name lib's value, "lib" and level, which are valid entries too, so only
    // the exact numbers below tell a missed shift.
    emit(main, tac_ins(TAC_CALL, 0, tac_imm(0), tac_none(), 0));
    emit(main, tac_ins(TAC_CONST_STR, 1, tac_imm(0), tac_none(), 0));
    emit(main, tac_ins(TAC_LOAD_GLOBAL, 2, tac_imm(0), tac_none(), 0));
    emit(main, tac_ins(TAC_RET, kTacNoReg, tac_reg(0), tac_none(), 0));

    // Registry slots in output order, lib before the root; tacs runs parallel to it. Lib's
    // functions therefore become 0 and 1, the root's 2 and 3.
    u32 order[2] = {1, 0};
    TacModule *tacs[2] = {lib, root};
    TacModule *m = merge_tacs(&fx.reg, fx.arena, order, 2, tacs);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->fns_count, 4u);
    EXPECT_EQ(std::string(m->fns[1].name, m->fns[1].name_len), "lib.main");  // not the root: renamed
    EXPECT_EQ(std::string(m->fns[3].name, m->fns[3].name_len), "main");
    EXPECT_EQ(fx.reg.modules[0].fn_base, 2u);
    const TacIns *ins = m->fns[3].blocks[0].ins;
    EXPECT_EQ(ins[0].a.value, 2);  // helper, after lib's two functions
    EXPECT_EQ(ins[1].a.value, 1);  // "root", after lib's string
    EXPECT_EQ(ins[2].a.value, 1);  // mine, after lib's global
    // Lib comes first, so its bases are 0 and its operands stay as they were.
    EXPECT_EQ(m->fns[0].blocks[0].ins[0].a.value, 0);
    // The answer is a registry slot: function 1 belongs to slot 1, though lib stands at position 0
    // of the order.
    EXPECT_EQ(module_of_fn(&fx.reg, 1), 1);
    EXPECT_EQ(module_of_fn(&fx.reg, 3), 0);
    EXPECT_EQ(m->module_stem_count, 2u);
    // Stems are indexed by registry slot as well; by merge order, entry 1 would be the root's.
    EXPECT_EQ(std::string(m->module_stems[1], m->module_stem_lens[1]), "lib");
}

TEST(Merge, OneModuleKeepsItsNumbering) {
    Fixture fx;
    TacModule *lib = lib_module(fx.arena);
    u32 order[1] = {0};
    TacModule *m = merge_tacs(&fx.reg, fx.arena, order, 1, &lib);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->fns_count, lib->fns_count);
    for (u32 i = 0; i < m->fns_count; i++) {
        ASSERT_EQ(m->fns[i].block_count, lib->fns[i].block_count);
        // Comparing block 0 alone is enough, since emit never makes another. The bytes of the
        // whole instruction are compared, so a change in a field no other test looks at shows up
        // too.
        for (u32 k = 0; k < lib->fns[i].blocks[0].count; k++)
            EXPECT_EQ(std::memcmp(&m->fns[i].blocks[0].ins[k], &lib->fns[i].blocks[0].ins[k], sizeof(TacIns)), 0);
    }
    EXPECT_EQ(std::string(m->fns[1].name, m->fns[1].name_len), "main");  // the root's main keeps its name
}

TEST(Merge, StubWithoutDefinitionIsReportedByName) {
    Fixture fx;
    TacModule *root = tac_module_create(fx.arena);
    // The registry knows lib, but no TAC of it is merged, so this name has nothing to bind to. The
    // merge itself still succeeds; the failure comes from the separate report step.
    TacFn *stub = add_fn(root, "lib.gone");
    stub->import_stub = 1;
    TacFn *main = add_fn(root, "main");
    emit(main, tac_ins(TAC_CALL, 0, tac_imm(0), tac_none(), 0));
    emit(main, tac_ins(TAC_RET, kTacNoReg, tac_reg(0), tac_none(), 0));
    u32 order[1] = {0};
    TacModule *m = merge_tacs(&fx.reg, fx.arena, order, 1, &root);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(resolve_stub_target(&fx.reg, m, 0, 0), -1);
    EXPECT_FALSE(report_unbound_stubs(&fx.reg, m));
    EXPECT_EQ(fx.messages, "'lib.gone' of another module has no definition this program can call\n");
}

TEST(Merge, UnreadExternGlobalHasNoStorage) {
    Fixture fx;
    TacModule *root = tac_module_create(fx.arena);
    // Both globals start with the same 24 bytes of storage, so a difference after the merge can
    // only come from their use in main.
    for (const char *name : {"lib.read", "lib.unread"}) {
        u32 g = tac_module_add_global(root, name, u32(std::strlen(name)), RT_STRING);
        root->globals[g].extern_ = 1;
        root->globals[g].data_size = 24;
        root->globals[g].data_align = 8;
    }
    TacFn *main = add_fn(root, "main");
    // Names global 0, lib.read; nothing names global 1.
    emit(main, tac_ins(TAC_GLOBAL_ADDR, 0, tac_imm(0), tac_none(), 0));
    emit(main, tac_ins(TAC_RET, kTacNoReg, tac_reg(0), tac_none(), 0));
    u32 order[1] = {0};
    TacModule *m = merge_tacs(&fx.reg, fx.arena, order, 1, &root);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->globals[0].data_size, 24u);
    // The unused global keeps its entry and its number and loses only size and alignment, so the
    // numbers of other globals need not move.
    EXPECT_EQ(m->globals[1].data_size, 0u);
    EXPECT_EQ(m->globals[1].data_align, 0u);
}

TEST(ComptimeHost, PushedHostsComeBackAndStayOnTheirThread) {
    ComptimeHost outer{}, inner{};
    vesk_comptime_set_host(&outer);
    ASSERT_TRUE(vesk_comptime_push_host(&inner));
    EXPECT_EQ(vesk_comptime_host(), &inner);
    // Starts as a non-null value, so the null seen below must have been written by the other
    // thread. The join comes before the read of seen.
    const ComptimeHost *seen = &outer;
    std::thread other([&] { seen = vesk_comptime_host(); });
    other.join();
    EXPECT_EQ(seen, nullptr);
    vesk_comptime_pop_host();
    EXPECT_EQ(vesk_comptime_host(), &outer);
    // Both hosts live on this stack frame; left installed, the pointer would dangle for whatever
    // runs next on this thread.
    vesk_comptime_set_host(nullptr);
    EXPECT_FALSE(vesk_comptime_has_host());
}

}  // namespace
