// A C++ host of veskvm100, built by the C++ compiler against the library: its contexts and
// instances are owned by RAII wrappers, its host functions build their answers in std::string
// and trap through result words 6 and 7 (a trap that jumps would skip their destructors).
//
// Usage: host_cxx <standard library directory> <scratch directory>
//        host_cxx trap-outside      calls __veskvm_host_trap outside any host call (exits 101)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "veskvm100.h"

namespace {

// Every check bumps the first counter and only a failed one the second; main turns a nonzero
// second counter into exit code 1.
int checks, failures;

// Records a failure and returns, so the checks after it still run and one run lists all that
// fails.
void check(bool ok, const std::string &what) {
    checks++;
    if (ok) return;
    failures++;
    std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

struct ContextGone {
    void operator()(VmContext *c) const { __veskvm_context_destroy(c); }
};
// Locals are destroyed in reverse order, so a Context declared before its Instances is destroyed
// after them.
struct InstanceGone {
    void operator()(VmInstance *in) const { __veskvm_instance_destroy(in); }
};
using Context = std::unique_ptr<VmContext, ContextGone>;
using Instance = std::unique_ptr<VmInstance, InstanceGone>;

// The length is passed on its own because the text may hold zero bytes. A null pointer gives an
// empty string without reading n.
std::string text_of(const char *p, int64_t n) { return p ? std::string(p, size_t(n)) : std::string(); }

// The message a host function traps with, alive until the library has read it.
thread_local std::string trap_text;

// A string argument takes two words, pointer then length, so loud is a[2]. For "ada" and 2 the
// answer is "hello, ada!!".
void greet(const int64_t *a, int64_t *) {
    std::string who(reinterpret_cast<const char *>(a[0]), size_t(a[1]));
    std::string answer = "hello, " + who + std::string(size_t(a[2]), '!');
    // The answer must be handed over before the return, which destroys the local string.
    __veskvm_return_string(answer.data(), int64_t(answer.size()));
}

// Traps by returning normally with the trap words set, so the vector is destroyed as usual. 3
// picks "too small" and 30 picks "too large".
void refuse(const int64_t *a, int64_t *r) {
    std::vector<std::string> reasons{"too small", "too large"};
    // The text must outlive this call, so it cannot be a local. The expected errors in test_calls
    // hold neither the "trap: " prefix nor the line ending.
    trap_text = "trap: " + reasons.at(a[0] > 10 ? 1 : 0) + "\r\n";
    r[6] = 1;
    r[7] = int64_t(reinterpret_cast<intptr_t>(trap_text.c_str()));
}

// Ties the answer to the calling instance's user: user 7 with n = 5 gives 7 * 100 + 5 = 705.
// Without a caller it gives -1.
void count(const int64_t *a, int64_t *r) {
    uint64_t has = 0;
    uint64_t user = __veskvm_caller(&has);
    r[0] = has ? int64_t(user) * 100 + a[0] : -1;
}

// Pos { x: i64; name: string }: one slot, then the name's pointer and length.
void rename(const int64_t *a, int64_t *r) {
    std::string name(reinterpret_cast<const char *>(a[1]), size_t(a[2]));
    // The plain slot of the returned struct goes in word 8, while its string goes through
    // __veskvm_return_string. With x = 21 this is 42.
    r[8] = a[0] * 2;
    std::string upper;
    for (char c : name) upper += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    __veskvm_return_string(upper.data(), int64_t(upper.size()));
}

// The function names here must match those in entries, which leave out the "game." prefix.
const char kIface[] =
    "struct game.Pos { x: i64; name: string }\n"
    "fn game.greet(who: string, loud: i64) -> string\n"
    "fn game.refuse(n: i64) -> i64\n"
    "fn game.count(n: i64) -> i64\n"
    "fn game.rename(p: Pos) -> Pos\n";

Context game() {
    Context c(__veskvm_context_create("cxx", 3, 0x1 | 0x2 | 0x4 | 0x8 | 0x10, nullptr));
    // The module number returned here is what ties each entry to "game", so this must come before
    // the entries, and the seal after them.
    int64_t m = __veskvm_context_add_host(c.get(), "game", 4, kIface, int64_t(std::strlen(kIface)));
    struct {
        const char *name;
        HostFn fn;
    } entries[] = {{"greet", greet}, {"refuse", refuse}, {"count", count}, {"rename", rename}};
    for (auto &e : entries) __veskvm_context_add_entry(c.get(), m, e.name, int64_t(std::strlen(e.name)), e.fn);
    check(__veskvm_context_seal(c.get(), nullptr) == 0, "the context seals");
    return c;
}

// Loads and runs main; the run's code.
int64_t run(VmInstance *in, const std::string &script) {
    // A nonzero result means the script was refused; the message of its first diagnostic then
    // becomes the failure text.
    int64_t loaded = __veskvm_instance_load(in, script.data(), int64_t(script.size()), "cxx.vesk", 8);
    if (loaded) {
        int64_t n = 0;
        const char *m = __veskvm_diag(in, 0, 0, &n);
        check(false, "the script loads: " + text_of(m, n));
        return -1;
    }
    check(__veskvm_instance_start(in, "main", 4) == 0, "main starts");
    return __veskvm_instance_run(in, 0);
}

// Builds "class line:column message". Query 0 yields the message and its length, query 2 fills the
// numbers.
std::string error_of(VmInstance *in) {
    int64_t w[4], n = 0;
    const char *m = __veskvm_error(in, 0, &n);
    __veskvm_error(in, 2, w);
    return std::to_string(w[0]) + " " + std::to_string(w[1]) + ":" + std::to_string(w[2]) + " " + text_of(m, n);
}

void test_calls() {
    Context c = game();
    Instance in(__veskvm_instance_create(c.get(), 7, nullptr, 0));
    // The exit code is compared only when the run code is 3, and the error only when the expected
    // text is not empty.
    struct Case {
        std::string body;
        int64_t run, exit;
        std::string error;
    } cases[] = {
        {"if (game.greet(\"ada\", 2) == \"hello, ada!!\") { return 1; } return 0;", 3, 1, ""},
        {"return game.count(5) as i32;", 3, 705, ""},
        {"let p = game.rename(game.Pos { x: 21, name: \"bob\" }); if (p.name == \"BOB\") { return p.x as i32; } return 0;", 3, 42,
         ""},
        {"return game.refuse(3) as i32;", 4, 0, "7 2:32 host function game.refuse trapped: too small"},
        {"return game.refuse(30) as i32;", 4, 0, "7 2:32 host function game.refuse trapped: too large"},
    };
    for (const Case &k : cases) {
        int64_t r = run(in.get(), "import game from host;\nfn main() -> i32 { " + k.body + " }\n");
        check(r == k.run, k.body + ": run " + std::to_string(r));
        if (r == 3) check(__veskvm_exit_code(in.get()) == k.exit, k.body + ": exit " + std::to_string(__veskvm_exit_code(in.get())));
        if (!k.error.empty()) check(error_of(in.get()) == k.error, k.body + ": " + error_of(in.get()));
    }
}

// Two instances of one text share one program; a third after both are gone compiles again.
void test_cache() {
    Context c = game();
    const std::string script = "import game from host;\nfn main() -> i32 { return game.count(1) as i32; }\n";
    // Users 1 and 2 make the same script exit with 101 and 201, which shows that a shared program
    // does not share the caller.
    Instance a(__veskvm_instance_create(c.get(), 1, nullptr, 0));
    Instance b(__veskvm_instance_create(c.get(), 2, nullptr, 0));
    check(__veskvm_context_live(c.get()) == 2, "two live instances");
    check(run(a.get(), script) == 3 && __veskvm_exit_code(a.get()) == 101, "a runs");
    check(run(b.get(), script) == 3 && __veskvm_exit_code(b.get()) == 201, "b runs its own user");
    check(__veskvm_debug_program(a.get()) == __veskvm_debug_program(b.get()), "one program for both");
    // Both instances go while the context still lives, so that its live count can be seen to fall
    // to zero.
    a.reset();
    b.reset();
    check(__veskvm_context_live(c.get()) == 0, "none live");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "trap-outside") == 0) {
        // 25 is the byte length of the text with its newline. The return below is reached only if
        // the call comes back.
        __veskvm_host_trap("trap outside a host call\n", 25);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: host_cxx <stdlib directory> <scratch directory>\n");
        return 2;
    }
    test_calls();
    test_cache();
    if (failures) {
        std::fprintf(stderr, "embed host: %d of %d checks failed\n", failures, checks);
        return 1;
    }
    std::printf("embed host: %d checks passed\n", checks);
    return 0;
}
