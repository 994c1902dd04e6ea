// The embedding interface under arbitrary input. The first byte chooses: seal a context whose
// host module's interface text is the rest (every seal code is fine; then a script that
// imports it loads and runs); load the rest as a script into an instance of a context with
// small limits and every feature but native code, start its main and run it in short slices
// with host calls answered; or restore a component object of a fixed script from a host whose
// every answer comes from the rest, then dispatch to it and save it. Every outcome is fine
// except a crash, a hang or a leak.
#include <cstdint>
#include <cstring>
#include <string>

#include "veskvm100.h"

namespace {

void add(const int64_t *a, int64_t *r) { r[0] = a[0] + a[1]; }
void name(const int64_t *, int64_t *) { __veskvm_return_string("fuzz", 4); }
void stop(const int64_t *a, int64_t *r) {
    if (a[0] & 1) __veskvm_host_trap("stopped", 7);
    r[6] = 1;
    r[7] = reinterpret_cast<int64_t>("refused");
}
void wait(const int64_t *, int64_t *) { __veskvm_park(); }

const char kGame[] =
    "struct game.Pos { x: i64; name: string }\n"
    "fn game.add(a: i64, b: i64) -> i64\nfn game.name() -> string\nfn game.stop(n: i64) -> i64\nfn game.wait() -> void\n"
    "fn game.move(p: Pos) -> Pos\n";

void bind(VmContext *c, int64_t m) {
    __veskvm_context_add_entry(c, m, "add", 3, add);
    __veskvm_context_add_entry(c, m, "name", 4, name);
    __veskvm_context_add_entry(c, m, "stop", 4, stop);
    __veskvm_context_add_entry(c, m, "wait", 4, wait);
}

// Loads, starts main and runs it to an end in slices, at most a few thousand of them.
void run(VmContext *c, const char *text, size_t len) {
    VmInstance *in = __veskvm_instance_create(c, 1, nullptr, 0);
    if (!in) return;
    if (__veskvm_instance_load(in, text, int64_t(len), "fuzz.vesk", 9) == 0 && __veskvm_instance_start(in, "main", 4) == 0)
        for (int slice = 0; slice < 4000; slice++) {
            int64_t r = __veskvm_instance_run(in, 100);
            if (r != 1 && r != 2) break;
        }
    __veskvm_instance_destroy(in);
}

const char kHandlers[] = "fn handlers() {\n    @emit @dispatch fn poke(n: i64) -> i64;\n}\n";

const char kObjects[] =
    "import game from host;\n"
    "enum Mood : u8 { Calm = 1; Wild = 2; }\n"
    "struct Pos { x: i32; y: f64; tag: string; }\n"
    "component Thing {\n"
    "    var small: i8 = 0;\n    var big: u64 = 0;\n    var real: f32 = 0.0;\n    var on: bool = false;\n"
    "    var label: string = \"\";\n    var mood: Mood = Mood.Calm;\n    var at: Pos = Pos { x: 0, y: 0.0, tag: \"\" };\n"
    "    var row: [3]i64;\n    var maybe: ?string = null;\n    var where: ?Pos = null;\n"
    "    @vesk { game.handlers(); }\n"
    "    fn poke(n: i64) -> i64 { return n + (small as i64) + (row[1] % 7); }\n"
    "}\n";

// The host's answers, one after another from the fuzz bytes: a byte whose low bit says
// whether the field is there, then 8 bytes of a value or a byte of length and the text.
struct Answers {
    const uint8_t *at;
    const uint8_t *end;
    uint8_t byte() { return at < end ? *at++ : 0; }
};

int64_t answer(uint64_t user, int64_t op, const SerialRecord *record) {
    auto *a = reinterpret_cast<Answers *>(uintptr_t(user));
    if (op < 10 || op == 11) return 0;
    if (!(a->byte() & 1)) return 0;
    if (op == 16) {
        size_t n = a->byte();
        if (n > size_t(a->end - a->at)) n = size_t(a->end - a->at);
        __veskvm_return_string(reinterpret_cast<const char *>(a->at), int64_t(n));
        a->at += n;
        return 1;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | a->byte();
    const_cast<SerialRecord *>(record)->out = int64_t(v);
    return 1;
}

int64_t ignore(uint64_t, int64_t, const SerialRecord *) { return 0; }

void restore(const uint8_t *data, size_t size, const VmLimits &limits) {
    static std::string iface = "gen game.handlers " + std::to_string(sizeof kHandlers - 1) + "\n" + kHandlers;
    VmContext *c = __veskvm_context_create("fuzz", 4, 0x1 | 0x2 | 0x4 | 0x10 | 0x80, &limits);
    __veskvm_context_add_host(c, "game", 4, iface.data(), int64_t(iface.size()));
    VmInstance *in = __veskvm_context_seal(c, nullptr) == 0 ? __veskvm_instance_create(c, 1, nullptr, 0) : nullptr;
    if (in && __veskvm_instance_load(in, kObjects, int64_t(sizeof kObjects - 1), "objects.vesk", 12) == 0) {
        Answers a{data, data + size};
        int64_t h = __veskvm_restore(in, uint64_t(uintptr_t(&a)), answer);
        int64_t n[1] = {3};
        if (h > 0) {
            __veskvm_dispatch(in, VmHandle(h), "poke", 4, "ii", 2, n);
            __veskvm_save(in, VmHandle(h), 0, ignore);
        }
    }
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    size_t len = size - 1;
    VmLimits limits{8 << 20, 200, 20000, 200000, 4096};
    if ((data[0] & 3) == 2) {
        restore(data + 1, len, limits);
        return 0;
    }
    if (data[0] & 1) {
        VmContext *c = __veskvm_context_create("fuzz", 4, 0x1 | 0x2 | 0x4 | 0x10 | 0x200, &limits);
        int64_t m = __veskvm_context_add_host(c, "game", 4, rest, int64_t(len));
        bind(c, m);
        if (__veskvm_context_seal(c, nullptr) == 0) {
            static const char kScript[] = "import game from host;\nfn main() -> i32 { return 0; }\n";
            run(c, kScript, sizeof kScript - 1);
        }
        __veskvm_context_destroy(c);
        return 0;
    }
    VmContext *c = __veskvm_context_create("fuzz", 4, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x200, &limits);
    bind(c, __veskvm_context_add_host(c, "game", 4, kGame, int64_t(sizeof kGame - 1)));
    if (__veskvm_context_seal(c, nullptr) == 0) run(c, rest, len);
    __veskvm_context_destroy(c);
    return 0;
}
