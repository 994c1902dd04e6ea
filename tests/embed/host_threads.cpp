// Two host threads, each with instances of one shared context, loading (programs of the cache
// and programs of their own), running in slices, serving host calls, and dispatching into,
// saving and restoring component objects at once; built by the C++ compiler against the
// library, and run under ThreadSanitizer in the thread tests.
//
// Usage: host_threads [rounds]
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "veskvm100.h"

namespace {

// Both threads count into this, so it is atomic; main reads it after the joins and turns a nonzero
// count into exit code 1.
std::atomic<int> failures{0};

// A failed check is counted but stops nothing, so the code after it still runs; work() tests a
// failed load itself for that reason.
void check(bool ok, const std::string &what) {
    if (ok) return;
    failures++;
    std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

// Each thread's host calls see their own instance.
void add(const int64_t *a, int64_t *r) {
    uint64_t has = 0;
    uint64_t user = __veskvm_caller(&has);
    // The user value ends in 1 for both instances work() creates, so add(t, 1) gives t + 2.
    // Without a calling instance the result is -1.
    r[0] = has ? a[0] + a[1] + int64_t(user % 10) : -1;
}

void label(const int64_t *a, int64_t *) {
    std::string text = "n" + std::to_string(a[0]);
    __veskvm_return_string(text.data(), int64_t(text.size()));
}

// Answers only the import of "base". The tens digit of the user value modulo 2 is the index k from
// work(): 211 gives 1 and 201 gives 0, so the two instances of a thread get different sources
// under one name.
int64_t reader(uint64_t, uint64_t instance_user, const char *name, uint32_t len) {
    if (std::string(name, len) != "base") return 0;
    std::string text = "pub fn base() -> i64 { return " + std::to_string(instance_user / 10 % 2) + "; }\n";
    __veskvm_return_string(text.data(), int64_t(text.size()));
    return 1;
}

const char kHandlers[] = "fn handlers() {\n    @emit @dispatch fn hit(n: i64) -> i64;\n}\n";

std::string iface() {
    // The gen line carries the byte length of the handler text after it, so it is computed from
    // kHandlers and follows its changes.
    return "gen game.handlers " + std::to_string(std::strlen(kHandlers)) + "\n" + kHandlers +
           "fn game.add(a: i64, b: i64) -> i64\nfn game.label(n: i64) -> string\n";
}

// A saved stream, kept by the thread that saved it.
struct Saved {
    int64_t op;
    std::string name;
    int64_t a;
    std::string text;
};

int64_t keep(uint64_t user, int64_t op, const SerialRecord *r) {
    auto *stream = reinterpret_cast<std::vector<Saved> *>(uintptr_t(user));
    Saved s{op, std::string(r->name, size_t(r->name_len)), r->a, ""};
    // Op 6 passes an address in a and a length in b. The bytes are copied because give() needs
    // them after the save has ended.
    if (op == 6) s.text.assign(reinterpret_cast<const char *>(uintptr_t(r->a)), size_t(r->b));
    stream->push_back(s);
    return 0;
}

// A read op is the saved op plus 10: 16 looks for op 6, 10 for op 0, and 11 needs no answer. Each
// search starts at the front and takes the first record of that kind and name, whatever object it
// lies in, so fields that share both would all get the first one's value.
int64_t give(uint64_t user, int64_t op, const SerialRecord *r) {
    auto *stream = reinterpret_cast<std::vector<Saved> *>(uintptr_t(user));
    if (op == 11) return 0;
    int64_t want = op == 10 ? 0 : op - 10;
    for (const Saved &s : *stream) {
        if (s.op != want || s.name != std::string(r->name, size_t(r->name_len))) continue;
        if (op == 16) __veskvm_return_string(s.text.data(), int64_t(s.text.size()));
        else const_cast<SerialRecord *>(r)->out = s.a;
        return 1;
    }
    return 0;
}

// Objects of one program in both instances: dispatches, then a save from one restored into the
// other.
void objects(VmInstance *in[2], int thread) {
    const std::string text =
        "import game from host;\ncomponent Counter {\n    var n: i64 = 0;\n    @vesk { game.handlers(); }\n"
        "    fn hit(k: i64) -> i64 { n = n + k; return n; }\n}\n";
    VmHandle h[2];
    for (int k = 0; k < 2; k++) {
        check(__veskvm_instance_load(in[k], text.data(), int64_t(text.size()), "objects.vesk", 12) == 0, "the objects load");
        int64_t spawned = __veskvm_spawn(in[k], "Counter", 7);
        check(spawned > 0, "thread " + std::to_string(thread) + ": a spawn");
        h[k] = VmHandle(spawned);
    }
    // Of the letters "ii" the last stands for the result, so a dispatch passes one word.
    int64_t one[1] = {1};
    for (int i = 0; i < 500; i++)
        for (int k = 0; k < 2; k++) check(__veskvm_dispatch(in[k], h[k], "hit", 3, "ii", 2, one) == 0, "a dispatch");
    check(__veskvm_dispatch_result(in[0]) == 500 && __veskvm_dispatch_result(in[1]) == 500, "500 hits each");
    std::vector<Saved> stream;
    check(__veskvm_save(in[0], h[0], uint64_t(uintptr_t(&stream)), keep) == 0, "a save");
    // The old object goes first, so the count checked below belongs to the one restored from the
    // other instance's stream.
    __veskvm_despawn(in[1], h[1]);
    int64_t restored = __veskvm_restore(in[1], uint64_t(uintptr_t(&stream)), give);
    check(restored > 0, "thread " + std::to_string(thread) + ": a restore (" + std::to_string(restored) + ")");
    // The word holds the thread number, so the restored 500 becomes 501 on thread 1 and 502 on
    // thread 2.
    int64_t zero[1] = {int64_t(thread)};
    check(__veskvm_dispatch(in[1], VmHandle(restored), "hit", 3, "ii", 2, zero) == 0 &&
              __veskvm_dispatch_result(in[1]) == 500 + thread,
          "the restored object counts on");
}

// One thread's work: two instances, each loading a shared and an own script by turns.
void work(VmContext *c, int thread, int rounds) {
    VmInstance *in[2];
    for (int k = 0; k < 2; k++) in[k] = __veskvm_instance_create(c, uint64_t(thread * 100 + k * 10 + 1), reader, 0);
    const std::string shared =
        "import game from host;\nfn main() -> i32 {\n    var t: i64 = 0;\n    var i: i64 = 0;\n"
        "    while (i < 20001) { t = game.add(t, 1); i = i + 1; }\n"
        "    if (game.label(7) != \"n7\") { return -1; }\n    return (t % 1000) as i32;\n}\n";
    for (int round = 0; round < rounds; round++) {
        for (int k = 0; k < 2; k++) {
            std::string own = "import b from \"base\";\nfn main() -> i32 { return (b.base() * 1000 + " + std::to_string(thread * 10 + round) +
                              ") as i32; }\n";
            // This must stay a reference: the expected exit code below is chosen by comparing its
            // address with that of shared, which a copy would never match.
            const std::string &text = (round + k) % 2 ? own : shared;
            int64_t loaded = __veskvm_instance_load(in[k], text.data(), int64_t(text.size()), "script.vesk", 11);
            check(loaded == 0, "thread " + std::to_string(thread) + ": a load");
            if (loaded) continue;
            check(__veskvm_instance_start(in[k], "main", 4) == 0, "a start");
            // A run returns 1 while the program has more to do after its slice, and 3 once it has
            // ended.
            int64_t r;
            int slices = 0;
            while ((r = __veskvm_instance_run(in[k], 200)) == 1) slices++;
            check(r == 3, "thread " + std::to_string(thread) + ": the run ends (" + std::to_string(r) + ")");
            // The shared script adds 2 in each of 20001 passes, and 40002 % 1000 is 2. An own
            // script on thread 2 with k = 1 in round 2 gives 1000 + 20 + 2 = 1022.
            int64_t want = &text == &shared ? (20001 * 2) % 1000 : (k % 2) * 1000 + thread * 10 + round;
            check(__veskvm_exit_code(in[k]) == want,
                  "thread " + std::to_string(thread) + ": exit " + std::to_string(__veskvm_exit_code(in[k])) + ", not " + std::to_string(want));
        }
    }
    objects(in, thread);
    for (VmInstance *i : in) __veskvm_instance_destroy(i);
}

}  // namespace

int main(int argc, char **argv) {
    // An argument that is no number becomes 0, which skips the script rounds and leaves only
    // objects() to run.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
    VmContext *c = __veskvm_context_create("threads", 7, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x80, nullptr);
    const std::string text = iface();
    int64_t m = __veskvm_context_add_host(c, "game", 4, text.data(), int64_t(text.size()));
    __veskvm_context_add_entry(c, m, "add", 3, add);
    __veskvm_context_add_entry(c, m, "label", 5, label);
    // The host module and its entries are added before the seal, and the seal comes before the
    // threads that share the context.
    check(__veskvm_context_seal(c, nullptr) == 0, "the context seals");
    std::thread a(work, c, 1, rounds), b(work, c, 2, rounds);
    a.join();
    b.join();
    // Each thread destroys its own instances at the end of work(), so the count must be 0 after
    // both joins.
    check(__veskvm_context_live(c) == 0, "no instance left");
    __veskvm_context_destroy(c);
    if (failures) {
        std::fprintf(stderr, "embed threads: %d checks failed\n", failures.load());
        return 1;
    }
    std::printf("embed threads: %d rounds on two threads passed\n", rounds);
    return 0;
}
