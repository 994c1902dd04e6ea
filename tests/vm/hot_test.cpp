// Hot reload inside the VM: function keys and fingerprints of two builds, the component a
// function belongs to, the room instances get to grow, the changes that need a restart where
// no edit of a program can reach alone (each part the desugaring makes of a thread function,
// a dispatch table without room), a reload whose allocations fail one by one: until the one
// that succeeds, each leaves the program, its descriptors and every instance byte as they
// were; and the driver's list of type layouts, which says so when it cannot grow.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../scratch.h"
#include "cli/cli.h"
#include "cli/cmd_run.h"
#include "cli/hot_watch.h"
#include "cli/load.h"
#include "vm/hot.h"
#include "vm_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Keys and fingerprints

// One shape of the function "f" and of the program around it.
struct Shape {
    const char *text = "abc";      // the string f loads
    const char *trap = "t.vesk:3:5";  // where its trap says it is
    const char *global = "g";      // the global f reads
    const char *callee = "callee";   // the function f calls
    const char *reg3 = "i64";      // the type of f's register 3
    const char *local0 = "i64";    // the type of f's local 0
    bool shifted = false;          // a string, a global and a function before all the others
};

std::string program_text(const Shape &s) {
    u32 at = s.shifted ? 1 : 0;
    std::string t = "tac-full 1\nfiles 1\n  file 0 \"t.vesk\"\nstrings\n";
    std::vector<std::string> strings;
    if (s.shifted) strings.push_back("moved");
    strings.push_back("abc");
    strings.push_back("xyz");
    strings.push_back(std::string("trap: negative at ") + s.trap + "\\x0a");
    for (u32 i = 0; i < strings.size(); i++) t += "  str " + std::to_string(i) + " \"" + strings[i] + "\"\n";
    u32 text = std::strcmp(s.text, "abc") == 0 ? at : at + 1, trap = at + 2;
    t += "globals " + std::to_string(2 + at) + "\n";
    u32 g = 0;
    if (s.shifted) t += "  global 0 \"moved\" type=i64 has_init=0 init=0 array_count=0 data_size=0 data_align=0 extern=0 alloc_counter=0\n", g++;
    for (const char *name : {"g", "h"})
        t += "  global " + std::to_string(g++) + " \"" + name +
             "\" type=i64 has_init=0 init=0 array_count=0 data_size=0 data_align=0 extern=0 alloc_counter=0\n";
    u32 global = at + (std::strcmp(s.global, "g") == 0 ? 0 : 1);
    t += "functions\n";
    u32 fn = 0;
    if (s.shifted) t += "fn 0 \"moved\"\n  layout regs=1 ret=i64\n  block 0\n    ret a=#0\n", fn++;
    for (const char *name : {"callee", "other"})
        t += "fn " + std::to_string(fn++) + " \"" + name + "\"\n  layout regs=1 ret=i64\n  block 0\n    ret a=#1\n";
    u32 callee = at + (std::strcmp(s.callee, "callee") == 0 ? 0 : 1);
    t += "fn " + std::to_string(fn) + " \"f\"\n  layout params=1 locals=1 regs=5 ret=i64\n";
    t += std::string("  reg_types i64 ptr i64 ") + s.reg3 + " i64\n  local_types " + s.local0 + "\n";
    t += "  block 0\n";
    t += "    const_str d=1 a=#" + std::to_string(text) + "\n";
    t += "    load_global d=2 a=#" + std::to_string(global) + "\n";
    t += "    call d=4 a=#" + std::to_string(callee) + " x=0\n";
    t += "    add d=3 a=r2 b=r4\n";
    t += "    branch a=r0 then=bb1 else=bb2\n";
    t += "  block 1\n    ret a=r3\n";
    t += "  block 2\n    trap a=#" + std::to_string(trap) + "\n    ret\n";
    t += "end\n";
    return t;
}

struct HotKeys : VmTest {
    TacModule *build(const Shape &s) { return tac_from_text(arena, program_text(s)); }
};

TEST_F(HotKeys, AFunctionsPrintSeesWhatItDoesNotWhereItsIndicesPoint) {
    TacModule *base = build(Shape{});
    ASSERT_NE(base, nullptr);
    const TacFn *f = &base->fns[fn_named(base, "f")];
    struct Case {
        const char *what;
        Shape shape;
        bool same;
    } cases[] = {
        {"the same function, every string, global and function index moved", {.shifted = true}, true},
        {"its trap at another position", {.trap = "t.vesk:9:1", .shifted = true}, true},
        {"other bytes in its string", {.text = "xyz", .shifted = true}, false},
        {"another global read", {.global = "h", .shifted = true}, false},
        {"another function called", {.callee = "other", .shifted = true}, false},
        {"one register of another type", {.reg3 = "u64"}, false},
        {"its local of another type", {.local0 = "f64"}, false},
    };
    for (const Case &c : cases) {
        TacModule *m = build(c.shape);
        ASSERT_NE(m, nullptr) << c.what;
        const TacFn *g = &m->fns[fn_named(m, "f")];
        EXPECT_EQ(fn_key(base, f), fn_key(m, g)) << c.what;
        EXPECT_EQ(fn_print(base, f) == fn_print(m, g), c.same) << c.what;
        // The index of relocations by string gives the same prints as the walk without it.
        Vm *vm = vesk_vm_create(m, nullptr);
        HotRelocs relocs;
        ASSERT_TRUE(hot_relocs_build(vm, &relocs, m));
        EXPECT_EQ(fn_print(m, g, &relocs), fn_print(m, g)) << c.what;
        hot_relocs_free(vm, &relocs);
        vesk_vm_destroy(vm);
    }
    // Its name, receiver and module make the key; the body does not.
    EXPECT_NE(fn_key(base, f), fn_key(base, &base->fns[fn_named(base, "callee")]));
}

TEST_F(HotKeys, AFunctionsKeyIsItsModuleNameReceiverAndSymbol) {
    // Two builds: the second has one module more before the function's, so its module index
    // differs while its module's path does not.
    TacModule *builds[2];
    for (u32 b = 0; b < 2; b++) {
        TacModule *m = tac_module_create(arena);
        static const char *paths[2][4] = {{"", "lib/a.vesk", "lib/b.vesk", ""}, {"", "lib/extra.vesk", "lib/a.vesk", "lib/b.vesk"}};
        m->module_stem_count = 4;
        m->module_stem_paths = vesk_arena_new_array<const char *>(arena, 4);
        m->module_stems = vesk_arena_new_array<const char *>(arena, 4);
        m->module_stem_lens = vesk_arena_new_array<u32>(arena, 4);
        for (u32 i = 0; i < 4; i++) {
            m->module_stem_paths[i] = paths[b][i];
            m->module_stems[i] = "";
            m->module_stem_lens[i] = 0;
        }
        builds[b] = m;
    }
    struct Case {
        const char *what;
        const char *name, *receiver, *symbol;
        u32 module;  // in the second build
        bool same;
    } cases[] = {
        {"the same function in its module at another index", "f", nullptr, nullptr, 2, true},
        {"another module", "f", nullptr, nullptr, 3, false},
        {"the root module", "f", nullptr, nullptr, 0, false},
        {"another name", "g", nullptr, nullptr, 2, false},
        {"a receiver", "f", "Point", nullptr, 2, false},
        {"an import name", "f", nullptr, "f_impl", 2, false},
    };
    TacFn *base = tac_fn_create(builds[0], "f", 1, 0);
    base->module = 1;
    u64 key = fn_key(builds[0], base);
    for (const Case &c : cases) {
        TacFn *f = tac_fn_create(builds[1], c.name, u32(std::strlen(c.name)), 0);
        f->module = c.module;
        if (c.receiver) f->receiver = c.receiver, f->receiver_len = u32(std::strlen(c.receiver));
        if (c.symbol) f->symbol = c.symbol, f->symbol_len = u32(std::strlen(c.symbol));
        EXPECT_EQ(fn_key(builds[1], f) == key, c.same) << c.what;
    }
    // Each text is mixed with its length: a receiver's bytes moved into the name make another
    // key.
    TacFn *method = tac_fn_create(builds[1], "f", 1, 0), *joined = tac_fn_create(builds[1], "Pointf", 6, 0);
    method->receiver = "Point";
    method->receiver_len = 5;
    EXPECT_NE(fn_key(builds[1], method), fn_key(builds[1], joined));
}

TEST_F(HotKeys, AStringsPrintFollowsTheWordsItsRelocationsWrite) {
    // Two builds of a table of two words: the address of a function and of a string, which sit
    // at other indices in the second build.
    TacModule *builds[2];
    for (u32 b = 0; b < 2; b++) {
        TacModule *m = tac_module_create(arena);
        if (b) tac_module_add_string(m, "first", 5);
        u32 text = tac_module_add_string(m, "named", 5);
        u32 table = tac_module_add_string(m, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
        if (b) tac_fn_create(m, "moved", 5, 0);
        u32 f = m->fns_count;
        tac_fn_create(m, "target", 6, 0);
        tac_fn_create(m, "other", 5, 0);
        tac_module_add_fn_reloc(m, table, 0, f);
        tac_module_add_str_reloc(m, table, 8, text);
        builds[b] = m;
    }
    u32 t0 = 1, t1 = 2;
    EXPECT_EQ(str_print(builds[0], t0, 0), str_print(builds[1], t1, 0));
    builds[1]->str_relocs[0].target++;  // now "other"
    EXPECT_NE(str_print(builds[0], t0, 0), str_print(builds[1], t1, 0));
}

TEST_F(HotKeys, FunctionsOfOneKeyAreMatchedInTheirOrder) {
    TacModule *p = tac_module_create(arena), *q = tac_module_create(arena);
    for (const char *name : {"dup", "solo", "dup", "dup"}) tac_fn_create(p, name, u32(std::strlen(name)), 0);
    for (const char *name : {"new", "dup", "dup", "solo", "dup"}) tac_fn_create(q, name, u32(std::strlen(name)), 0);
    Vm *vm = vesk_vm_create(p, nullptr);
    HotFnIndex pi, qi;
    ASSERT_TRUE(fn_index_build(vm, &pi, p, nullptr));
    ASSERT_TRUE(fn_index_build(vm, &qi, q, nullptr));
    std::vector<i32> match;
    for (u32 j = 0; j < q->fns_count; j++) match.push_back(fn_index_find(&pi, qi.keys[j]));
    EXPECT_EQ(match, (std::vector<i32>{-1, 0, 2, 1, 3}));
    fn_index_free(vm, &pi);
    fn_index_free(vm, &qi);
    vesk_vm_destroy(vm);
}

TEST_F(HotKeys, TheComponentOfAFunctionByItsNameOrReceiver) {
    TacModule *m = tac_module_create(arena);
    m->comps = vesk_arena_new_array<TacComp>(arena, 2);
    m->comps[0] = TacComp{};
    m->comps[0].name = "Tal";
    m->comps[0].name_len = 3;
    m->comps[1] = TacComp{};
    m->comps[1].name = "Tally";
    m->comps[1].name_len = 5;
    m->comp_count = 2;
    struct Case {
        const char *name, *receiver;
        i32 comp;
    } cases[] = {
        {"Tally__bump", nullptr, 1}, {"Tally$alloc", nullptr, 1},       {"Tally$deps", nullptr, 1},
        {"Tal__get", nullptr, 0},    {"get", "Tally__Inner", 1},        {"Tallyho", nullptr, -1},
        {"Tally", nullptr, -1},      {"Tally_bump", nullptr, -1},       {"main", nullptr, -1},
        {"get", "Other", -1},
    };
    for (const Case &c : cases) {
        TacFn *f = tac_fn_create(m, c.name, u32(std::strlen(c.name)), 0);
        if (c.receiver) {
            f->receiver = c.receiver;
            f->receiver_len = u32(std::strlen(c.receiver));
        }
        EXPECT_EQ(comp_of_fn(m, f), c.comp) << c.name << " " << (c.receiver ? c.receiver : "");
    }
}

TEST(HotSlack, InstancesGetTheSlackOrRoomForTheirVarsAgain) {
    struct Case {
        u32 slack, vars;
        u32 extra;
    } cases[] = {
        {0, 20, 64}, {0, 100, 104}, {0, 0, 64}, {0, 64, 64}, {0, 65, 72}, {8, 100, 8}, {5, 20, 8}, {17, 20, 24},
    };
    for (const Case &c : cases) EXPECT_EQ(vm_hot_extra(c.slack, 48 + c.vars, 48), c.extra) << c.slack << " " << c.vars;
}

// ---------------------------------------------------------------------------------------------
// Refusals of hand-made programs

// The line hot_refused prints for the two programs (empty when it takes the change).
std::string refusal(TacModule *p, TacModule *q) {
    HotDriver driver{};
    VmOptions o{};
    o.hot = &driver;
    Vm *vm = vesk_vm_create(p, &o);
    vm->hot = vm_hot_create(vm, &driver);
    HotPair pair{};
    pair.vm = vm;
    pair.p = p;
    pair.q = q;
    std::vector<u8> comps(q->comp_count + 1), fns(q->fns_count + 1);
    pair.changed_comps = comps.data();
    pair.changed_fns = fns.data();
    EXPECT_TRUE(fn_index_build(vm, &pair.old_ix, p, vm->hot) && fn_index_build(vm, &pair.new_ix, q, nullptr) &&
                hot_relocs_build(vm, &pair.p_relocs, p) && hot_relocs_build(vm, &pair.q_relocs, q));
    testing::internal::CaptureStderr();
    bool refused = hot_refused(&pair);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, !said.empty()) << said;
    fn_index_free(vm, &pair.old_ix);
    fn_index_free(vm, &pair.new_ix);
    hot_relocs_free(vm, &pair.p_relocs);
    hot_relocs_free(vm, &pair.q_relocs);
    vesk_vm_destroy(vm);
    return said;
}

// A thread's function "run" as the desugaring makes it (the function, its async call, its
// runner), and a plain function; `changed` names the one whose result differs, `added` a
// thread function "go" the program gains.
TacModule *threaded(Arena *arena, const char *changed, bool added) {
    TacModule *m = tac_module_create(arena);
    std::vector<const char *> names = {"Worker__run", "Worker__run__async", "Worker__run__run", "helper"};
    if (added) names.insert(names.end(), {"Worker__go", "Worker__go__async"});
    for (const char *name : names) {
        TacFn *f = tac_fn_create(m, name, u32(std::strlen(name)), 0);
        tac_block_create(f);
        TacIns ret = tac_ins(TAC_RET, kTacNoReg, tac_imm(changed && std::strcmp(name, changed) == 0), tac_none(), 0);
        tac_block_emit(&f->blocks[0], &ret);
    }
    return m;
}

struct HotRefusals : VmTest {};

TEST_F(HotRefusals, AThreadsOwnFunctionsAreNotReloaded) {
    const std::string changed = " changed: restart to apply (a thread's own functions are not reloaded; what they call is)\n";
    struct Case {
        const char *changed;
        bool added;
        std::string line;
    } cases[] = {
        {nullptr, false, ""},
        {"helper", false, ""},
        {"Worker__run", false, "hot: thread fn Worker.run" + changed},
        {"Worker__run__async", false, "hot: thread fn Worker.run.async" + changed},
        {"Worker__run__run", false, "hot: thread fn Worker.run.run" + changed},
        {nullptr, true, "hot: thread fn Worker.go was added: restart to apply (a thread's own functions are not reloaded)\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(threaded(arena, nullptr, false), threaded(arena, c.changed, c.added)), c.line)
            << (c.changed ? c.changed : "-");
}

// ---------------------------------------------------------------------------------------------
// Reloads driven from the test

constexpr const char *kHotModule =
    "@link(\"veskrt100\");\nextern fn __veskrt_hot_poll() -> i64;\npub fn poll() -> i64 { return __veskrt_hot_poll(); }\n";

// Two instances with view bindings and vars; main polls until a reload was applied, then
// bumps both once more and returns what they and a changed function give.
constexpr const char *kBefore = R"(import hot from "hot";
component Leaf {
    prop id: i64;
    view { }
}
component Tally {
    prop step: i64 = 1;
    var count: i64 = 0;
    var name: string = "tally";
    fn bump() { count += step; }
    fn get() -> i64 { return count + name.len; }
    view {
        Leaf { id: count; }
    }
}
fn twice(n: i64) -> i64 { return n * 2; }
fn main() -> i32 {
    let a = Tally { step: 3 };
    let b = Tally { step: 4 };
    a.bump();
    b.bump();
    while (hot.poll() != 1) { }
    a.bump();
    b.bump();
    return (twice(a.get()) + b.get()) as i32;
}
)";

// A var more (the view's bindings table grows with it), another body for bump and twice, a
// var retyped, and a function more.
constexpr const char *kAfter = R"(import hot from "hot";
component Leaf {
    prop id: i64;
    view { }
}
component Tally {
    prop step: i64 = 1;
    var count: i64 = 0;
    var bumps: i64 = 0;
    var name: i64 = 2;
    fn bump() { count += step * 10; bumps += 1; }
    fn get() -> i64 { return count + bumps + name; }
    view {
        Leaf { id: count + bumps; }
    }
}
fn thrice(n: i64) -> i64 { return n * 3; }
fn twice(n: i64) -> i64 { return thrice(n) - n; }
fn main() -> i32 {
    let a = Tally { step: 3 };
    let b = Tally { step: 4 };
    a.bump();
    b.bump();
    while (hot.poll() != 1) { }
    a.bump();
    b.bump();
    return (twice(a.get()) + b.get()) as i32;
}
)";

// The first tracked instance of component Tally, or null.
u8 *first_tally(const Vm *vm) {
    const TacModule *m = vm->program;
    for (u32 c = 0; c < m->comp_count && c < vm->hot->comp_count; c++)
        if (m->comps[c].name_len == 5 && std::memcmp(m->comps[c].name, "Tally", 5) == 0 && vm->hot->instances[c].count)
            return vm->hot->instances[c].entries[0].ptr;
    return nullptr;
}

// The address of the instance's bindings table, through its dispatch table.
u64 deps_of(const u8 *instance) {
    u64 vt = *reinterpret_cast<const u64 *>(instance);
    return *reinterpret_cast<const u64 *>(vt + 256);
}

// What a failed reload must leave as it was.
struct Snapshot {
    TacModule header;
    std::vector<std::string> fns, comps, globals;  // each record's bytes
    std::vector<std::string> instances;             // each tracked instance's bytes
    std::vector<u64> slots;                         // each global's slot
    std::vector<std::string> storage;               // each global's storage block
    VmPreparedFn *prepared;

    static std::string bytes(const void *p, u64 n) { return std::string(static_cast<const char *>(p), n); }

    explicit Snapshot(Vm *vm) {
        const TacModule *m = vm->program;
        std::memcpy(&header, m, sizeof header);
        for (u32 i = 0; i < m->fns_count; i++) fns.push_back(bytes(&m->fns[i], sizeof(TacFn)));
        for (u32 i = 0; i < m->comp_count; i++) comps.push_back(bytes(&m->comps[i], sizeof(TacComp)));
        for (u32 i = 0; i < m->global_count; i++) {
            globals.push_back(bytes(&m->globals[i], sizeof(TacGlobal)));
            slots.push_back(*vesk_vm_global_slot(vm, i));
            u32 size = m->globals[i].data_size;
            storage.push_back(size ? bytes(reinterpret_cast<const void *>(slots.back()), size) : "");
        }
        for (u32 c = 0; c < vm->hot->comp_count; c++)
            for (u32 i = 0; i < vm->hot->instances[c].count; i++) {
                const HotInstance &in = vm->hot->instances[c].entries[i];
                instances.push_back(bytes(in.ptr, in.bytes));
            }
        prepared = vm->prepared;
    }

    bool operator==(const Snapshot &o) const {
        return std::memcmp(&header, &o.header, sizeof header) == 0 && fns == o.fns && comps == o.comps &&
               globals == o.globals && instances == o.instances && slots == o.slots && storage == o.storage &&
               prepared == o.prepared;
    }
};

// A host allocator that fails the n-th block asked for once armed.
struct FailingHost : CountingHost {
    i64 countdown = 0;  // 0: not armed
    bool failed = false;

    static void *alloc(void *user, u64 size) {
        auto *h = static_cast<FailingHost *>(user);
        if (h->countdown > 0 && --h->countdown == 0) {
            h->failed = true;
            return nullptr;
        }
        return CountingHost::alloc(user, size);
    }
    VmOptions options() {
        VmOptions o = CountingHost::options();
        o.alloc_fn = alloc;
        return o;
    }
};

struct Build {
    Arena *arena = nullptr;
    char *text = nullptr;
    TacModule *module = nullptr;
    Build() = default;
    explicit Build(const std::string &path) {
        module = compile_for_run(path.c_str(), &arena, &text, true);
        forget_loaded_source();
    }
    Build(Build &&o) noexcept : arena(o.arena), text(o.text), module(o.module) { o.arena = nullptr, o.text = nullptr; }
    ~Build() {
        vesk_arena_destroy(arena);
        std::free(text);
    }
};

// The driver of a reload test: each poll hands out a fresh build of the next version, with the
// allocation that fails armed; it checks that the failure before left everything as it was.
struct Driver {
    Vm *vm = nullptr;
    FailingHost *host = nullptr;
    std::string next;
    std::vector<Build> builds;     // every build handed out (the VM keeps pointers into the one taken)
    std::vector<Snapshot> before;  // the state at the poll that failed
    i64 fail_at = 0;               // the allocation of the coming reload that fails
    u32 unchanged = 0;             // failed reloads that left everything as it was
    u32 changed = 0;
    u64 old_deps = 0;              // the address of a's bindings table before the reload
    u64 new_deps = 0;              // and after it
    u64 old_deps_word = 0;         // the first word of the old one, read after the reload
    void (*tweak)(TacModule *) = nullptr;
    HotDriver hot{rebuild, this, 0, nullptr, applied};

    static TacModule *rebuild(void *user) {
        auto *d = static_cast<Driver *>(user);
        if (!d->before.empty()) {
            (Snapshot(d->vm) == d->before.back() ? d->unchanged : d->changed)++;
        } else if (const u8 *a = first_tally(d->vm)) {
            d->old_deps = deps_of(a);
        }
        d->builds.emplace_back(d->next);
        TacModule *q = d->builds.back().module;
        if (q && d->tweak) d->tweak(q);
        d->before.emplace_back(d->vm);
        d->host->failed = false;
        d->host->countdown = d->fail_at > 0 ? d->fail_at++ : 0;
        return q;
    }
    // The reload needed fewer blocks than the countdown: the program's own go on. The replaced
    // bindings table must still be there: the old dispatch table held its address.
    static void applied(void *user) {
        auto *d = static_cast<Driver *>(user);
        d->host->countdown = 0;
        const u8 *a = first_tally(d->vm);
        d->new_deps = a ? deps_of(a) : 0;
        d->old_deps_word = d->old_deps ? *reinterpret_cast<const u64 *>(d->old_deps) : 0;
    }
};

struct HotReload : ::testing::Test {
    ScratchDir dir;
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        write("hot.vesk", kHotModule);
        write("before.vesk", kBefore);
        write("after.vesk", kAfter);
    }
    void write(const std::string &name, const char *text) {
        FILE *f = vesk_fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
};

TEST_F(HotReload, AReloadThatRunsOutOfMemoryChangesNothingUntilOneSucceeds) {
    Build p(dir / "before.vesk");
    ASSERT_NE(p.module, nullptr);
    FailingHost host;
    Driver d;
    d.host = &host;
    d.next = dir / "after.vesk";
    d.fail_at = 1;
    VmOptions o = host.options();
    o.hot = &d.hot;
    Vm *vm = vesk_vm_create(p.module, &o);
    ASSERT_NE(vm, nullptr);
    d.vm = vm;
    testing::internal::CaptureStderr();
    i64 result = vesk_vm_main(vm);
    std::string said = testing::internal::GetCapturedStderr();
    // a: 3, then 30 more, bumped once, its name 2 now; b: 4 and 40, the same. twice is thrice
    // less once: 2 * 36.
    EXPECT_EQ(result, 2 * 36 + 47) << (vm->error ? vm->error : "") << "\n" << said;
    EXPECT_EQ(vm->reload_count, 1u);
    ASSERT_GT(d.builds.size(), 2u);
    u32 failures = u32(d.builds.size() - 1);
    EXPECT_EQ(d.unchanged, failures);
    EXPECT_EQ(d.changed, 0u);
    const std::string oom = "hot: the reload could not be applied (out of memory): the old code keeps running\n";
    std::string want;
    for (u32 i = 0; i < failures; i++) want += oom;
    want += "hot: Tally.name was retyped: its value was dropped\nhot: reloaded Tally fn thrice fn twice\n";
    EXPECT_EQ(said, want);
    // The bindings table was replaced (it has a word more per binding of the new var), and
    // the old one read after the reload still holds the old program's var count.
    EXPECT_NE(d.old_deps, 0u);
    EXPECT_NE(d.new_deps, 0u);
    EXPECT_NE(d.new_deps, d.old_deps);
    EXPECT_EQ(d.old_deps_word, 2u);
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
}

TEST_F(HotReload, ADispatchTableWithoutRoomIsRefusedBeforeAnythingChanges) {
    // One poll, and the old code goes on whatever it answers.
    for (const char *name : {"before.vesk", "after.vesk"}) {
        std::string text = name[0] == 'b' ? kBefore : kAfter;
        text.replace(text.find("while (hot.poll() != 1) { }"), 27, "hot.poll();");
        write(name, text.c_str());
    }
    Build p(dir / "before.vesk");
    ASSERT_NE(p.module, nullptr);
    FailingHost host;
    Driver d;
    d.host = &host;
    d.next = dir / "after.vesk";
    // The table's filled word as if it lay at the end of its storage.
    d.tweak = [](TacModule *q) {
        for (u32 c = 0; c < q->comp_count; c++)
            if (q->comps[c].vtable_global >= 0) q->comps[c].vt_filled_off = q->globals[q->comps[c].vtable_global].data_size;
    };
    VmOptions o = host.options();
    o.hot = &d.hot;
    Vm *vm = vesk_vm_create(p.module, &o);
    ASSERT_NE(vm, nullptr);
    d.vm = vm;
    testing::internal::CaptureStderr();
    i64 result = vesk_vm_main(vm);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "hot: Tally's dispatch table has no room to be refilled: restart to apply\n");
    EXPECT_EQ(vm->reload_count, 0u);
    EXPECT_EQ(d.changed, 0u);
    // The old code ran on: a is 6 and b 8, with their names of 5 bytes.
    EXPECT_EQ(result, 2 * 11 + 13) << (vm->error ? vm->error : "");
    vesk_vm_destroy(vm);
    EXPECT_EQ(host.live, 0u);
}

// The layouts the driver compares between builds: a list that cannot take another entry says
// so (the rebuild then keeps the old code), where an entry left out would hide a change.
TEST_F(HotReload, ATypeListThatCannotGrowSaysSo) {
    write("types.vesk", "struct Point { x: i64, y: i64 }\nenum Hue : u8 { Red = 1; }\nfn main() -> i32 { return 0; }\n");
    Arena *arena = nullptr;
    char *text = nullptr;
    AstModule *root = nullptr;
    TacModule *m = compile_for_run((dir / "types.vesk").c_str(), &arena, &text, true, &root);
    forget_loaded_source();
    ASSERT_NE(m, nullptr);
    u32 visited = 0;
    TypeHashList list{};
    hot_types_of(&list, root, 0, &visited);
    EXPECT_FALSE(list.failed);
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list.entries[0].label, "struct Point");
    EXPECT_STREQ(list.entries[1].label, "enum Hue");
    std::free(list.entries);
    // A capacity that cannot double within its 32 bits.
    TypeHashList full{};
    full.count = full.capacity = 0x80000000u;
    visited = 0;
    hot_types_of(&full, root, 0, &visited);
    EXPECT_TRUE(full.failed);
    EXPECT_EQ(full.entries, nullptr);
    vesk_arena_destroy(arena);
    std::free(text);
}

}  // namespace
