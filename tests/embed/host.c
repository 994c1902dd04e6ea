/* A C host of veskvm100, built by the C compiler against the library: it seals contexts,
 * loads scripts against them, runs them and serves their host calls, and checks every code
 * and text the library answers against the tables below, byte for byte.
 *
 * Usage: host <standard library directory> <scratch directory>
 *        host trap-outside      calls __veskvm_host_trap outside any host call (exits 101)
 * Prints "embed host: N checks passed" and exits 0, or lists the failures and exits 1. */
#define _DEFAULT_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veskvm100.h"

#if defined(_WIN32)
#include <direct.h>
#include <process.h>
/* The two systems' calls take different arguments. The callers ignore the result, so a directory
   left by an earlier run does not count as a failure. */
#define make_dir(path) _mkdir(path)
#else
#include <sys/stat.h>
#include <unistd.h>
#define make_dir(path) mkdir(path, 0755)
#endif

/* CHECK adds to these, and main turns them into the last line and the exit code. */
static int checks, failures;

/* A failed check is counted and printed, and the test goes on, so code after it must cope with the
   failure. The condition is evaluated exactly once and often does real work, such as starting or
   running an instance, so CHECK must never be compiled away. The message's arguments are evaluated
   only on a failure. The do/while makes it one statement, which the if/else without braces in
   test_seal needs. */
#define CHECK(cond, ...)                                                    \
    do {                                                                    \
        checks++;                                                           \
        if (!(cond)) {                                                      \
            failures++;                                                     \
            fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__);            \
            fprintf(stderr, __VA_ARGS__);                                   \
            fputc('\n', stderr);                                            \
        }                                                                   \
    } while (0)

/* A null text has length 0, so tables can leave a text out and pass its length all the same. */
static int64_t len_of(const char *s) { return s ? (int64_t)strlen(s) : 0; }

/* The library's texts come with a length, so the lengths are compared first and memcmp stays
   inside both. A null `got` is never equal, not even to the empty text. */
static int same_text(const char *got, int64_t got_len, const char *want) {
    return got && got_len == len_of(want) && memcmp(got, want, (size_t)got_len) == 0;
}

/* ------------------------------------------------------------------------------------------ */
/* The host module "game" and its C functions */

static const char kGame[] =
    "struct game.Pos { x: i64; y: i64; name: string }\n"
    "tagged game.Shape { Dot; Circle { r: f64; label: string }; Box { w: i64; h: i64 } }\n"
    "enum game.Err : u8 { Bad = 1; Worse = 2 }\n"
    "fn game.add(a: i64, b: i64) -> i64\n"
    "fn game.say(s: string, n: i64) -> void\n"
    "fn game.name() -> string\n"
    "fn game.two() -> string\n"
    "fn game.boom(code: i64) -> void\n"
    "fn game.fail() -> i64\n"
    "fn game.wait() -> void\n"
    "fn game.where() -> i64\n"
    "fn game.who() -> i64\n"
    "fn game.nobody() -> i64\n"
    "fn game.find(n: i64) -> ?string\n"
    "fn game.parse(n: i64) -> i64 or Err\n"
    "fn game.move(p: Pos) -> Pos\n"
    "fn game.area(s: Shape) -> f64\n"
    "fn game.pair() -> [2]i64\n"
    "fn game.load(n: i64) -> Pos or Err\n"
    "fn game.pick(n: i64) -> ?Pos\n"
    "fn game.reenter() -> i64\n"
    "fn game.wide(s0: string, s1: string, s2: string, s3: string, s4: string, s5: string, s6: string, s7: string, "
    "s8: string, s9: string, s10: string, s11: string, s12: string, s13: string, s14: string, s15: string, "
    "s16: string, s17: string, s18: string, s19: string, s20: string, s21: string, s22: string, s23: string, "
    "s24: string, s25: string, s26: string, s27: string, s28: string, s29: string, s30: string, s31: string, "
    "s32: string, s33: string, s34: string, s35: string, s36: string, s37: string, s38: string, s39: string, "
    "s40: string, s41: string, s42: string, s43: string, s44: string, s45: string, s46: string, s47: string, "
    "s48: string, s49: string, s50: string, s51: string, s52: string, s53: string, s54: string, s55: string, "
    "s56: string, s57: string, s58: string, s59: string, s60: string, s61: string, s62: string, s63: string) -> i64\n";

/* What the last call of game.say received. The tests read it after the run, and a text past 255
   bytes is cut. */
static char said[256];
static int64_t said_n;
/* test_sandbox gives a script the address of this array and expects the read through it to trap. */
static unsigned char host_secret[64] = "the host's own memory";

/* An entry gets its arguments as 64-bit words in `a` and writes its result as words to `r`. A
   plain integer result goes to r[0]. */
static void g_add(const int64_t *a, int64_t *r) { r[0] = a[0] + a[1]; }
/* A string argument takes two words, pointer and length, so `n` is the third word although it is
   the second parameter. */
static void g_say(const int64_t *a, int64_t *r) {
    (void)r;
    /* The precision limits the read to the length given, so the text needs no terminating zero. */
    snprintf(said, sizeof said, "%.*s", (int)a[1], (const char *)(intptr_t)a[0]);
    said_n = a[2];
}
static void g_name(const int64_t *a, int64_t *r) {
    (void)a;
    (void)r;
    /* A string result does not go through `r`: it is handed to the library with its length. */
    __veskvm_return_string("ada", 3);
}
static void g_two(const int64_t *a, int64_t *r) {
    (void)a;
    (void)r;
    /* Two strings for a function that returns one: the script gets the first, as test_host_calls
       checks by comparing with "first". */
    __veskvm_return_string("first", 5);
    __veskvm_return_string("second", 6);
}
/* The trap ends the script's run with error class 7. The newline at the end of the text does not
   appear in the record: for code 7 it reads "boom 7". */
static void g_boom(const int64_t *a, int64_t *r) {
    char text[64];
    (void)r;
    int n = snprintf(text, sizeof text, "boom %lld\n", (long long)a[0]);
    __veskvm_host_trap(text, (uint32_t)n);
}
/* The second way to fail, without a trap call: a flag in r[6] and the address of a text in r[7].
   The text is a literal, so it is still there after the return. The record shows it without its
   "trap: " prefix. */
static void g_fail(const int64_t *a, int64_t *r) {
    (void)a;
    r[6] = 1;
    r[7] = (int64_t)(intptr_t) "trap: failed on purpose";
}
/* The park takes effect when the entry has returned: the run answers 2, and the next run goes on
   after this call. */
static void g_wait(const int64_t *a, int64_t *r) {
    (void)a;
    (void)r;
    CHECK(__veskvm_park() == 1, "park inside a host call");
}
/* The address crosses as a plain i64, which is allowed. It is the script's later read through it
   that has to fail. */
static void g_where(const int64_t *a, int64_t *r) {
    (void)a;
    r[0] = (int64_t)(intptr_t)host_secret;
}
static void g_who(const int64_t *a, int64_t *r) {
    /* It starts as 9, so the check below proves that the call wrote a 1. */
    uint64_t has = 9;
    (void)a;
    r[0] = (int64_t)__veskvm_caller(&has);
    CHECK(has == 1, "a caller inside a host call");
    CHECK(__veskvm_in_host_call() == 1, "in a host call");
}
/* Inside a host call its instance refuses whatever would re-enter its machine. */
static VmInstance *reentered;
static void g_reenter(const int64_t *a, int64_t *r) {
    (void)a;
    /* Refused means a different code for each call: -1 for the load, 1 for the start, 0 for the
       run. The result is 1 only if the three match, and && stops at the first that does not. */
    r[0] = __veskvm_instance_load(reentered, "fn main() -> i32 { return 1; }", 30, "x.vesk", 6) == -1 &&
           __veskvm_instance_start(reentered, "main", 4) == 1 && __veskvm_instance_run(reentered, 0) == 0;
    /* These two give no result to check. The proof that they did nothing is that the script goes
       on after the call and returns 2. */
    __veskvm_instance_reset(reentered);
    __veskvm_instance_destroy(reentered);
}
static void g_find(const int64_t *a, int64_t *r) {
    /* An optional string: r[0] says whether there is a value, and the string is handed over only
       when there is one. */
    r[0] = a[0] > 0;
    if (a[0] > 0) __veskvm_return_string(a[0] == 1 ? "one" : "many", a[0] == 1 ? 3 : 4);
}
static void g_parse(const int64_t *a, int64_t *r) {
    /* An `i64 or Err` has the error flag in r[0] and, in r[1], either the value or the error's
       number. So 4 gives 40, and -1 gives the error 2, which is Worse. */
    if (a[0] >= 0) {
        r[0] = 0;
        r[1] = a[0] * 10;
    } else {
        r[0] = 1;
        r[1] = 2;
    }
}
/* Pos: slots x, y; one string, name, as a pointer and a length after the slots. */
static void g_move(const int64_t *a, int64_t *r) {
    char name[64];
    snprintf(name, sizeof name, "%.*s!", (int)a[3], (const char *)(intptr_t)a[2]);
    /* A struct result starts at r[8], not r[0], and its string goes through the library. The
       test's { 1, 2, "bob" } comes back as { 2, 4, "bob!" }, and 2 * 10 + 4 is the exit code 24. */
    r[8] = a[0] + 1;
    r[9] = a[1] + 2;
    __veskvm_return_string(name, len_of(name));
}
/* Shape: tag, Circle { r, label } at slots 1 and string 0, Box { w, h } at slots 2 and 3. */
static void g_area(const int64_t *a, int64_t *r) {
    double v = 0;
    /* The slots of the three variants lie side by side, so the tag decides which of them to read.
       The string follows the four slots as a[4] and a[5]. The circle of radius 2 labelled "c"
       gives 2 * 2 * 3 + 1 = 13, the 3 by 4 box 12 and Dot 0. */
    if (a[0] == 1) {
        double radius;
        /* The word holds the bits of the f64. A cast from int64_t would convert the number
           instead, so the bits are copied, and the result goes back the same way. */
        memcpy(&radius, &a[1], 8);
        v = radius * radius * 3.0 + (double)a[5];
    } else if (a[0] == 2) {
        v = (double)(a[2] * a[3]);
    }
    memcpy(&r[8], &v, 8);
}
static void g_pair(const int64_t *a, int64_t *r) {
    (void)a;
    /* An array result has one word for each element, from r[8] on. */
    r[8] = 7;
    r[9] = 9;
}
/* Pos or Err: the error flag, Pos's slots, then Err; Pos's string. */
static void g_load(const int64_t *a, int64_t *r) {
    /* r[8] is the error flag, r[9] and r[10] are x and y, and r[11] is the error. load(3) gives x
       3 and y 6. load(0) gives the error, so the test's script returns 100 + 3 + 6 = 109. */
    if (a[0]) {
        r[8] = 0;
        r[9] = a[0];
        r[10] = a[0] * 2;
        __veskvm_return_string("loaded", 6);
    } else {
        r[8] = 1;
        r[11] = 2;
        /* Both branches hand over one string, an empty one here, since the result's layout has
           Pos's string whether or not it is an error. */
        __veskvm_return_string("", 0);
    }
}
static void g_pick(const int64_t *a, int64_t *r) {
    /* An optional struct: the flag in r[8], then the slots of Pos. pick(5) gives x 5 and y -5, and
       the test's x - y is 10. */
    r[8] = a[0] != 0;
    r[9] = a[0];
    r[10] = -a[0];
    __veskvm_return_string(a[0] ? "picked" : "", a[0] ? 6 : 0);
}

/* 64 strings: all 128 words. The sum of the first 63 lengths, and 1000 more when the last
 * string is "last". */
static void g_wide(const int64_t *a, int64_t *r) {
    int64_t sum = 0;
    /* String i has its pointer in word 2 * i and its length in word 2 * i + 1, so the loop adds up
       the odd words 1 to 125. */
    for (int i = 0; i < 63; i++) sum += a[2 * i + 1];
    r[0] = sum;
    /* The length is compared first, so memcmp never reads past a shorter text. The extra 1000
       shows that the last two words of the block arrived. */
    if (a[127] == 4 && memcmp((const char *)(intptr_t)a[126], "last", 4) == 0) r[0] += 1000;
}

/* Ties a function's name in the interface text, without the "game." prefix, to the C function that
   serves it. */
struct Entry {
    const char *name;
    HostFn fn;
};
/* game.nobody is declared in kGame and has no row here. The context seals all the same, and only a
   call of it fails, with "a host function has no entry". A function added to kGame needs its row
   here to be callable. */
static const struct Entry kEntries[] = {
    {"add", g_add},   {"say", g_say},     {"name", g_name},   {"two", g_two},   {"boom", g_boom},
    {"fail", g_fail}, {"wait", g_wait},   {"where", g_where}, {"who", g_who},   {"find", g_find},
    {"parse", g_parse}, {"move", g_move}, {"area", g_area},   {"pair", g_pair}, {"load", g_load},
    {"pick", g_pick}, {"reenter", g_reenter}, {"wide", g_wide},
};

/* main sets both from its arguments before the first test. */
static const char *stdlib_dir;
static const char *scratch_dir;

/* A sealed context of the game with the flags and limits; search directories and the
 * standard library when asked. */
static VmContext *game_context(uint32_t flags, const VmLimits *limits, const char *search, int with_stdlib) {
    /* The host module, its entries, the search directory and the standard library all have to be
       added before the seal, because later additions are ignored. The caller destroys the context. */
    VmContext *c = __veskvm_context_create("test", 4, flags, limits);
    int64_t m = __veskvm_context_add_host(c, "game", 4, kGame, len_of(kGame));
    for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; i++)
        __veskvm_context_add_entry(c, m, kEntries[i].name, len_of(kEntries[i].name), kEntries[i].fn);
    if (search) __veskvm_context_add_search(c, search, len_of(search));
    /* The two go together: a context that allows a standard module but has no library directory
       fails its seal with code 3, as test_seal shows. */
    if (with_stdlib) {
        __veskvm_context_add_module(c, "io", 2);
        __veskvm_context_set_stdlib(c, stdlib_dir, len_of(stdlib_dir), 0);
    }
    /* A failed seal is counted as a failure with its fault text, and the context is returned all
       the same. The caller's own checks then fail too, so the first message is the one to read. */
    int64_t sealed = __veskvm_context_seal(c, NULL);
    uint64_t n = 0;
    const char *fault = __veskvm_context_fault(c, &n);
    CHECK(sealed == 0, "the game's context seals (%lld): %.*s", (long long)sealed, (int)n, fault ? fault : "");
    return c;
}

/* The tests clear single bits from these two sets to see what is refused. Without 0x8 recursion is
   refused, without 0x10 building a string and the module "mem", and 0x1000 is what test_native
   needs and test_sandbox takes away. */
#define ALL_FLAGS (0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x200 | 0x400 | 0x1000)
#define PLAIN_FLAGS (0x1 | 0x2 | 0x4 | 0x8 | 0x10)

/* Loads a script; its diagnostics as one text "stage line:col warning message\n" each. */
static int64_t load(VmInstance *in, const char *text, char *diags, size_t cap) {
    /* The result is passed on unchanged: 0 for a loaded script, and in the refusal table the
       number of errors. */
    int64_t r = __veskvm_instance_load(in, text, len_of(text), "main.vesk", 9);
    size_t at = 0;
    /* A load without diagnostics must leave an empty text, not what was in the caller's buffer. */
    diags[0] = 0;
    for (uint32_t i = 0; i < __veskvm_diag_count(in); i++) {
        /* The five words are stage, line, column, a reserved 0 and the warning mark. The two texts
           are read by their lengths. */
        int64_t w[5], mn = 0, fn = 0;
        const char *message = __veskvm_diag(in, i, 0, &mn);
        const char *file = __veskvm_diag(in, i, 1, &fn);
        CHECK(__veskvm_diag(in, i, 2, w) == NULL, "what 2 gives no text");
        CHECK(w[3] == 0, "the reserved word is 0");
        /* An undefined name gives "2 main.vesk:1:27 'nope' is not defined", and a warning has "
           warning" after the column. */
        int n = snprintf(diags + at, cap - at, "%lld %.*s:%lld:%lld%s %.*s\n", (long long)w[0], (int)fn, file, (long long)w[1],
                         (long long)w[2], w[4] ? " warning" : "", (int)mn, message);
        /* `at` moves only past a line that fitted whole. A longer one is cut at the end of the
           buffer and the next is written over it, so `cap - at` never reaches 0. */
        if (n > 0 && (size_t)n < cap - at) at += (size_t)n;
    }
    return r;
}

/* The error record as one text "class file:line:col message (frames)". */
static void error_text(VmInstance *in, char *out, size_t cap) {
    /* The four words are class, line, column and the number of frames. A division by zero in a
       function the host started gives "1 main.vesk:6:50 division by zero (1)". */
    int64_t w[4], mn = 0, fn = 0;
    const char *message = __veskvm_error(in, 0, &mn);
    const char *file = __veskvm_error(in, 1, &fn);
    CHECK(__veskvm_error(in, 2, w) == NULL, "what 2 gives no text");
    snprintf(out, cap, "%lld %.*s:%lld:%lld %.*s (%lld)", (long long)w[0], (int)fn, file, (long long)w[1], (long long)w[2],
             (int)mn, message, (long long)w[3]);
}

/* Loads, starts main and runs it to its end; the run's code. */
static int64_t run_main(VmInstance *in, const char *text) {
    /* Returns the code of the run, 3 for finished and 4 for failed, or -1 when the script did not
       load. No caller expects -1, so a failed load also fails the caller's check. */
    char diags[2048];
    int64_t loaded = load(in, text, diags, sizeof diags);
    CHECK(loaded == 0, "the script loads: %s", diags);
    if (loaded) return -1;
    int64_t started = __veskvm_instance_start(in, "main", 4);
    CHECK(started == 0, "main starts (%lld)", (long long)started);
    int64_t r;
    /* A run answers 2 when a host call parked the script, and the next run resumes it. With a
       budget of 0 it is not suspended for time. */
    while ((r = __veskvm_instance_run(in, 0)) == 2) {}
    return r;
}

/* ------------------------------------------------------------------------------------------ */
/* Seal codes and faults */

static void test_seal(void) {
    /* The permit rows show that a context may ask for no more than the permit gives. Against a
       permit of 1000000 bytes a limit of 500000 seals, while 2000000 fails with code 1, and so
       does 0, since no limit is more than any limit. The flag 0x20 fails too, as the permit has
       only 0x10. In the generator row the header promises 400 bytes, but the text after it, "fn
       make() {}" and its newline, has 13. */
    struct {
        uint32_t flags;
        int64_t limit;           /* the context's memory limit */
        const char *names[2];    /* host modules */
        const char *ifaces[2];
        int with_module;         /* an allowed standard module */
        const char *stdlib;      /* the standard library directory, or null */
        const char *search;
        int permit;              /* a permit: flags 0x10 and memory 1000000 */
        int64_t code;
        const char *fault;       /* null: none */
    } cases[] = {
        {0, 0, {0, 0}, {0, 0}, 0, 0, 0, 0, 0, 0},
        {0x800 | 0x1, 0, {"game", 0}, {"", 0}, 0, 0, 0, 0, 5, 0},
        {0, 0, {"game", "game"}, {"", ""}, 0, 0, 0, 0, 2, "game"},
        {0, 0, {0, 0}, {0, 0}, 1, 0, 0, 0, 3, 0},
        {0, 0, {0, 0}, {0, 0}, 0, "/no/such/dir", 0, 0, 4, "/no/such/dir"},
        {0, 0, {0, 0}, {0, 0}, 0, 0, "/no/such/search", 0, 4, "/no/such/search"},
        {0, 0, {0, 0}, {0, 0}, 0, 0, 0, 1, 1, 0},
        {0, 500000, {0, 0}, {0, 0}, 0, 0, 0, 1, 0, 0},
        {0, 2000000, {0, 0}, {0, 0}, 0, 0, 0, 1, 1, 0},
        {0x10 | 0x20, 500000, {0, 0}, {0, 0}, 0, 0, 0, 1, 1, 0},
        {0, 0, {"game", 0}, {"gen game.make 400\nfn make() {}\n", 0}, 0, 0, 0, 0, 6,
         "game\nthe generator `game.make` is 400 bytes, but 13 are left of the interface text"},
        {0, 0, {"game", 0}, {"fn game.broken(a: ) -> i64\n", 0}, 0, 0, 0, 0, 6,
         "game\n2:25: expected type, in `pub extern fn broken(a: ) -> i64;`"},
        {0, 0, {"game", 0}, {"fn game.f(p: *u8) -> [2]i64\n", 0}, 0, 0, 0, 0, 6, "game\nf: a pointer stays in the game"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        /* The memory limit comes first in VmLimits. The rest stay 0, which sets no limit of the
           context's own. */
        VmLimits limits = {cases[i].limit, 0, 0, 0, 0};
        VmContext *c = __veskvm_context_create("seal", 4, cases[i].flags, &limits);
        /* The names fill the row from the left, so the index returned for a module equals k. */
        for (int k = 0; k < 2; k++)
            if (cases[i].names[k])
                CHECK(__veskvm_context_add_host(c, cases[i].names[k], len_of(cases[i].names[k]), cases[i].ifaces[k],
                                                len_of(cases[i].ifaces[k])) == k,
                      "seal case %zu: a host module's index", i);
        if (cases[i].with_module) __veskvm_context_add_module(c, "io", 2);
        if (cases[i].stdlib) __veskvm_context_set_stdlib(c, cases[i].stdlib, len_of(cases[i].stdlib), 0);
        if (cases[i].search) __veskvm_context_add_search(c, cases[i].search, len_of(cases[i].search));
        VmPermit permit;
        /* Filled with a pattern first, so that bytes not set below are not zero by chance. The
           flags and the five limits are then set by name. */
        memset(&permit, 0x5a, sizeof permit);
        permit.flags = 0x10;
        permit.limits.memory = 1000000;
        permit.limits.call_depth = permit.limits.iterations = permit.limits.instructions = permit.limits.string_length = 0;
        int64_t code = __veskvm_context_seal(c, cases[i].permit ? &permit : NULL);
        /* It starts as 77, so the check for "no fault" also proves that the length is set to 0. */
        uint64_t n = 77;
        const char *fault = __veskvm_context_fault(c, &n);
        CHECK(code == cases[i].code, "seal case %zu: code %lld, not %lld", i, (long long)code, (long long)cases[i].code);
        if (cases[i].fault)
            CHECK(same_text(fault, (int64_t)n, cases[i].fault), "seal case %zu: fault `%.*s`", i, (int)n, fault ? fault : "");
        else
            CHECK(!fault && n == 0, "seal case %zu: no fault", i);
        /* A context whose seal failed still belongs to the caller and has to be destroyed. */
        __veskvm_context_destroy(c);
    }

    /* Entries: an index outside the modules changes nothing; adds after the seal are ignored. */
    VmContext *c = __veskvm_context_create("entries", 7, 0, NULL);
    int64_t m = __veskvm_context_add_host(c, "game", 4, "fn game.add(a: i64, b: i64) -> i64\n", 34);
    /* The only module has index 0, so -1 is below the range and 1 just past it. */
    __veskvm_context_add_entry(c, -1, "add", 3, g_add);
    __veskvm_context_add_entry(c, 1, "add", 3, g_add);
    /* The seal would fail with code 4 for this directory. The next call, with a null path, takes
       it away again, and the seal succeeds. */
    __veskvm_context_set_stdlib(c, "/no/such/dir", 12, 0);
    __veskvm_context_set_stdlib(c, NULL, 0, 0);
    CHECK(__veskvm_context_seal(c, NULL) == 0, "a removed standard library directory is not sealed");
    /* The index is right this time, but the context is sealed. The run below shows that the entry
       was not bound: the call finds none. */
    __veskvm_context_add_entry(c, m, "add", 3, g_add);
    CHECK(__veskvm_context_add_host(c, "late", 4, "", 0) == -1, "no host module after the seal");
    __veskvm_context_add_search(c, "/no/such/dir", 12);
    CHECK(__veskvm_context_seal(c, NULL) == 0, "a second seal changes nothing");
    VmInstance *in = __veskvm_instance_create(c, 1, NULL, 0);
    /* The missing entry is no load error. The script loads and starts, and the run fails with 4
       when it gets to the call. */
    CHECK(run_main(in, "import game from host;\nfn main() -> i32 { return game.add(1, 2) as i32; }\n") == 4,
          "an entry added after the seal is never bound");
    char err[512];
    error_text(in, err, sizeof err);
    CHECK(strcmp(err, "1 main.vesk:2:0 a host function has no entry (1)") == 0, "no entry: %s", err);
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);

    /* An unsealed context makes no instance. */
    c = __veskvm_context_create(NULL, -5, 0, NULL);
    /* Instances can be made only after the seal, and before it the answer is null. */
    CHECK(__veskvm_instance_create(c, 0, NULL, 0) == NULL, "no instance of an unsealed context");
    __veskvm_context_destroy(c);
}

/* ------------------------------------------------------------------------------------------ */
/* Loads refused by the context: the stage 3 and 4 diagnostics */

static void test_refusals(void) {
    /* Stage 3 stands for a feature the flags do not allow, stage 4 for a module that is not
       available, 2 for a name that is not defined and 1 for a parse error. `result` is the number
       of diagnostics, so the two strings built without 0x10 give 2. An empty `diags` asks only for
       one diagnostic of stage 1, whatever its wording. */
    struct {
        uint32_t flags;
        const char *script;
        int64_t result;
        const char *diags;
    } cases[] = {
        {PLAIN_FLAGS, "fn main() -> i32 { return 0; }\n#view\nBox {}\n", 1,
         "3 main.vesk:2:1 regions (#view) are not available in this context\n"},
        {PLAIN_FLAGS, "import x from \"../outside\";\nfn main() -> i32 { return 0; }\n", 1,
         "4 main.vesk:1:8 module \"../outside\" is not available in this context\n"},
        {PLAIN_FLAGS, "import x from \"C:/win\";\nfn main() -> i32 { return 0; }\n", 1,
         "4 main.vesk:1:8 module \"C:/win\" is not available in this context\n"},
        {PLAIN_FLAGS, "import x from \"a\\\\b\";\nfn main() -> i32 { return 0; }\n", 1,
         "4 main.vesk:1:8 module \"a\\\\b\" is not available in this context\n"},
        {PLAIN_FLAGS, "import x from \"./util\";\nfn main() -> i32 { return 0; }\n", 1,
         "4 main.vesk:1:8 module \"./util\" is not available in this context\n"},
        {PLAIN_FLAGS, "import x from \"nowhere\";\nfn main() -> i32 { return 0; }\n", 1,
         "4 main.vesk:1:8 module \"nowhere\" is not available in this context\n"},
        {PLAIN_FLAGS & ~0x10, "import m from \"mem\";\nfn main() -> i32 { return 0; }\n", 1,
         "4 main.vesk:1:8 module \"mem\" is not available in this context\n"},
        {PLAIN_FLAGS, "import other from host;\nfn main() -> i32 { return 0; }\n", 1,
         "4 main.vesk:1:8 module \"other\" is not available in this context\n"},
        {PLAIN_FLAGS & ~0x8,
         "fn a(n: i64) -> i64 { if (n == 0) { return 0; } return b(n - 1); }\n"
         "fn b(n: i64) -> i64 { return a(n); }\nfn main() -> i32 { return a(3) as i32; }\n",
         1, "3 main.vesk:2:30 recursion is not available in this context\n"},
        {PLAIN_FLAGS & ~0x10,
         "fn main() -> i32 {\n    let s = \"a\";\n    let t = s + \"b\";\n    let u = \"${t}!\";\n    return 0;\n}\n", 2,
         "3 main.vesk:3:13 building a string (concatenation, interpolation) is not available in this context\n"
         "3 main.vesk:4:13 building a string (concatenation, interpolation) is not available in this context\n"},
        {0x4, "@link(\"libc.so.6\")\nextern fn getpid() -> i32;\nfn main() -> i32 { return getpid(); }\n", 2,
         "3 main.vesk:1:7 @link is not available in this context\n"
         "3 main.vesk:2:8 extern functions are not available in this context\n"},
        {0x4, "struct P { x: i64; }\nfn main() -> i32 { return 0; }\n", 1,
         "3 main.vesk:1:8 struct declarations are not available in this context\n"},
        {PLAIN_FLAGS, "fn main() -> i32 { return 0; }\nfn f(p: *i64) -> i64 { return *p; }\n", 1,
         "3 main.vesk:2:9 pointers are not available in this context\n"},
        {PLAIN_FLAGS, "fn main() -> i32 { return nope; }\n", 1, "2 main.vesk:1:27 'nope' is not defined\n"},
        {PLAIN_FLAGS, "fn main( -> i32 { return 0; }\n", 1, ""},
    };
    VmContext *c[2] = {NULL, NULL};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        /* The flags are fixed by the seal, so each case needs a context of its own. The scratch
           directory is a search directory here, and the seal requires it to exist. */
        VmContext *ctx = game_context(cases[i].flags, NULL, scratch_dir, 0);
        VmInstance *in = __veskvm_instance_create(ctx, 5, NULL, 0);
        char diags[4096];
        int64_t r = load(in, cases[i].script, diags, sizeof diags);
        CHECK(r == cases[i].result, "refusal %zu: load %lld, not %lld\n%s", i, (long long)r, (long long)cases[i].result, diags);
        if (cases[i].diags[0])
            CHECK(strcmp(diags, cases[i].diags) == 0, "refusal %zu: diagnostics\n%s", i, diags);
        else
            CHECK(diags[0] == '1' && r == 1, "refusal %zu: a parse error at stage 1\n%s", i, diags);
        /* A failed load leaves nothing loaded. */
        CHECK(__veskvm_instance_start(in, "main", 4) == 1, "refusal %zu: nothing to start", i);
        __veskvm_instance_destroy(in);
        __veskvm_context_destroy(ctx);
    }
    (void)c;
}

/* ------------------------------------------------------------------------------------------ */
/* Runs: entries, exit codes, errors */

static void test_runs(void) {
    VmContext *c = game_context(ALL_FLAGS, NULL, NULL, 0);
    VmInstance *in = __veskvm_instance_create(c, 42, NULL, 0);
    char diags[2048];
    CHECK(__veskvm_instance_user(in) == 42, "the instance's user");
    /* These functions show what an entry may look like. It takes no parameters and returns i32 or
       nothing, so `takes` and the i64 of `wide` are refused with 3, and an unknown name with 2. */
    CHECK(load(in,
               "var g: i64 = 5;\n"
               "fn takes(n: i64) {}\n"
               "fn wide() -> i64 { return 1; }\n"
               "fn seven() -> i32 { return g as i32 + 2; }\n"
               "fn none() { g = 1; }\n"
               "fn divide() -> i32 { var z: i64 = g - 5; return (10 / z) as i32; }\n"
               "fn negative() -> i32 { return -3; }\n",
               diags, sizeof diags) == 0,
          "the entries load: %s", diags);
    struct {
        const char *name;
        int64_t start, run, exit;
    } cases[] = {
        {"takes", 3, 0, 0}, {"wide", 3, 0, 0},       {"missing", 2, 0, 0}, {"seven", 0, 3, 7},
        {"none", 0, 3, 0},  {"negative", 0, 3, -3}, {"", 2, 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        /* A refused start leaves nothing to run, so the run after it answers 0, as in the rows
           with start 2 or 3. */
        int64_t s = __veskvm_instance_start(in, cases[i].name, (uint32_t)strlen(cases[i].name));
        CHECK(s == cases[i].start, "start %s: %lld", cases[i].name, (long long)s);
        int64_t r = __veskvm_instance_run(in, 0);
        CHECK(r == cases[i].run, "run %s: %lld", cases[i].name, (long long)r);
        /* The exit code is compared only after a finished run. A function without a result gives
           0. */
        if (r == 3) CHECK(__veskvm_exit_code(in) == cases[i].exit, "exit %s: %lld", cases[i].name, (long long)__veskvm_exit_code(in));
    }
    CHECK(__veskvm_instance_run(in, 0) == 0, "nothing to run after the end");
    /* A trap with its place: message, file, line and column. */
    CHECK(__veskvm_instance_start(in, "divide", 6) == 0, "divide starts");
    /* This also shows that a start sets the globals anew. `none` set g to 1 above, which would
       give 10 / -4 and no trap. Only with g back at 5 is z equal to 0. */
    CHECK(__veskvm_instance_run(in, 0) == 4, "divide fails");
    char err[512];
    error_text(in, err, sizeof err);
    CHECK(strcmp(err, "1 main.vesk:6:50 division by zero (1)") == 0, "the trap's record: %s", err);
    int64_t w = 0;
    /* What 0 gives the function's name with its length in `w`. What 2 gives the line in `w` and
       returns null, so null alone does not mean that there is no such frame. */
    const char *fn = __veskvm_frame(in, 0, 0, &w);
    CHECK(same_text(fn, w, "divide"), "frame 0's function");
    CHECK(__veskvm_frame(in, 0, 2, &w) == NULL && w == 6, "frame 0's line %lld", (long long)w);
    CHECK(__veskvm_frame(in, 1, 0, &w) == NULL && w == 0, "no frame 1");
    CHECK(__veskvm_frame(in, -1, 0, &w) == NULL && w == 0, "no frame -1");
    /* An entry only an imported module has is not the root's. */
    CHECK(load(in, "import game from host;\nfn main() -> i32 { return 0; }\n", diags, sizeof diags) == 0, "reload");
    /* `add` exists in the loaded program, but an entry is looked for only among the functions of
       the root script. */
    CHECK(__veskvm_instance_start(in, "add", 3) == 2, "a host module's function is no entry");
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

/* A loop longer than its budget runs in slices: suspended, then finished; a park returns 2
 * and resumes after the host call. */
static void test_slices(void) {
    VmContext *c = game_context(ALL_FLAGS, NULL, NULL, 0);
    VmInstance *in = __veskvm_instance_create(c, 1, NULL, 0);
    char diags[1024];
    /* The sum shows that no step is lost or done twice between the slices. 3000000 is 428571
       rounds of 7 and 3 more, each round adds 21, and the last three add 0 + 1 + 2: 8999991 + 3 =
       8999994. */
    CHECK(load(in,
               "import game from host;\n"
               "fn main() -> i32 {\n"
               "    var i: i64 = 0;\n    var t: i64 = 0;\n"
               "    while (i < 3000000) { t = t + i % 7; i = i + 1; }\n"
               "    game.wait();\n"
               "    game.say(\"resumed\", t);\n"
               "    return 11;\n}\n",
               diags, sizeof diags) == 0,
          "the loop loads: %s", diags);
    CHECK(__veskvm_instance_start(in, "main", 4) == 0, "the loop starts");
    int suspended = 0;
    int64_t r;
    while ((r = __veskvm_instance_run(in, 1000)) == 1) suspended++;
    /* The number of slices depends on the speed of the machine, so only a lower bound is checked. */
    CHECK(suspended >= 2, "the loop is suspended several times (%d)", suspended);
    CHECK(r == 2, "the host parks the script (%lld)", (long long)r);
    /* Cleared before the resume, so the text compared below can only come from this run. */
    said[0] = 0;
    CHECK(__veskvm_instance_run(in, 1000) == 3, "the script resumes after the host call and finishes");
    CHECK(strcmp(said, "resumed") == 0 && said_n == 8999994, "the work of the whole loop: %s %lld", said, (long long)said_n);
    CHECK(__veskvm_exit_code(in) == 11, "its exit code");
    /* A budget of 0 runs to the end in one call. */
    CHECK(__veskvm_instance_start(in, "main", 4) == 0, "again");
    CHECK(__veskvm_instance_run(in, 0) == 2, "no budget: to the park at once");
    __veskvm_instance_reset(in);
    /* Without the reset this run would resume the parked script and answer 3. */
    CHECK(__veskvm_instance_run(in, 0) == 0, "a reset ends the run");
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

/* The five limits end a run with classes 2 to 6. */
static void test_limits(void) {
    /* The members of VmLimits are, in order, memory, call depth, iterations, instructions and
       string length, and a 0 sets none. Each row sets a single one, so the error class tells which
       limit ended the run. In the last row the string doubles from 8 bytes: 512 is still within
       1000, and 1024 is not. */
    struct {
        VmLimits limits;
        const char *body;
        const char *error;
    } cases[] = {
        {{0, 0, 1000, 0, 0}, "var i: i64 = 0; while (true) { i = i + 1; } return 0;",
         "2 main.vesk:1:43 iteration limit exceeded"},
        {{0, 0, 0, 20000, 0}, "var i: i64 = 0; while (true) { i = i + 1; } return 0;",
         "3 main.vesk:1:51 instruction limit exceeded"},
        {{8000000, 0, 0, 0, 0}, "var s: string = \"abcdefgh\"; while (true) { s = s + s; } return 0;",
         "4 main.vesk:1:63 memory limit exceeded"},
        {{0, 200, 0, 0, 0}, "return down(1) as i32;", "5 main.vesk:2:33 stack overflow"},
        {{0, 0, 0, 0, 1000}, "var s: string = \"abcdefgh\"; while (true) { s = s + s; } return 0;",
         "6 main.vesk:1:63 string length limit exceeded"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        VmContext *c = game_context(ALL_FLAGS, &cases[i].limits, NULL, 0);
        VmInstance *in = __veskvm_instance_create(c, 1, NULL, 0);
        char script[512];
        /* Both functions are in every script, though only the call depth row calls `down`. It adds
           1 after its own call returns, so every level needs its frame. */
        snprintf(script, sizeof script, "fn main() -> i32 { %s }\nfn down(n: i64) -> i64 { return down(n + 1) + 1; }\n",
                 cases[i].body);
        CHECK(run_main(in, script) == 4, "limit %zu: the run fails", i);
        char err[512];
        error_text(in, err, sizeof err);
        /* Only the start is compared. The number of frames in brackets at the end is left open. */
        CHECK(strncmp(err, cases[i].error, strlen(cases[i].error)) == 0, "limit %zu: %s", i, err);
        __veskvm_instance_destroy(in);
        __veskvm_context_destroy(c);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Host calls */

static void test_host_calls(void) {
    VmContext *c = game_context(ALL_FLAGS, NULL, NULL, 0);
    VmInstance *in = __veskvm_instance_create(c, 77, NULL, 0);
    char err[512];
    /* The rows cover the ways a value crosses: plain words, strings, optionals, errors, structs,
       tagged values and arrays. `exit` counts only when `run` is 3, and `error` is the whole
       record when it is 4. */
    struct {
        const char *body;
        int64_t run, exit;
        const char *error;
    } cases[] = {
        {"return game.add(40, 2) as i32;", 3, 42, 0},
        {"game.say(\"hi there\", 5); return 0;", 3, 0, 0},
        {"if (game.name() == \"ada\") { return 1; } return 0;", 3, 1, 0},
        {"if (game.two() == \"first\") { return 1; } return 0;", 3, 1, 0},
        {"return game.who() as i32;", 3, 77, 0},
        {"game.boom(7); return 0;", 4, 0, "7 main.vesk:2:25 host function game.boom trapped: boom 7 (1)"},
        {"return game.fail() as i32;", 4, 0, "7 main.vesk:2:32 host function game.fail trapped: failed on purpose (1)"},
        {"return game.nobody() as i32;", 4, 0, "1 main.vesk:2:0 a host function has no entry (1)"},
        {"let a = game.find(1); let b = game.find(2); let n = game.find(0);\n"
         "    if (a! == \"one\" && b! == \"many\" && n == null) { return 1; } return 0;",
         3, 1, 0},
        {"let v = game.parse(4) or { return 2; }; let w = game.parse(-1) or { return v as i32; }; return 0;", 3, 40, 0},
        {"let p = game.move(game.Pos { x: 1, y: 2, name: \"bob\" });\n"
         "    if (p.name == \"bob!\") { return (p.x * 10 + p.y) as i32; } return 0;",
         3, 24, 0},
        {"let a = game.area(game.Shape.Circle { r: 2.0, label: \"c\" });\n"
         "    let b = game.area(game.Shape.Box { w: 3, h: 4 });\n"
         "    let d = game.area(game.Shape.Dot);\n"
         "    return (a * 10.0 + b + d) as i32;",
         3, 142, 0},
        {"let p = game.pair(); return (p[0] * 10 + p[1]) as i32;", 3, 79, 0},
        {"let p = game.load(3) or { return 1; }; let q = game.load(0) or { return 100 + (p.x + p.y) as i32; };\n"
         "    return 0;",
         3, 109, 0},
        {"let p = game.pick(5); let q = game.pick(0);\n"
         "    if (q == null && p!.name == \"picked\") { return (p!.x - p!.y) as i32; } return 0;",
         3, 10, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        char script[1024];
        snprintf(script, sizeof script, "import game from host;\nfn main() -> i32 { %s }\n", cases[i].body);
        int64_t r = run_main(in, script);
        CHECK(r == cases[i].run, "host call %zu: run %lld", i, (long long)r);
        if (r == 3) CHECK(__veskvm_exit_code(in) == cases[i].exit, "host call %zu: exit %lld", i, (long long)__veskvm_exit_code(in));
        if (cases[i].error) {
            error_text(in, err, sizeof err);
            CHECK(strcmp(err, cases[i].error) == 0, "host call %zu: %s", i, err);
        }
    }
    /* Only the second row calls game.say, so its arguments are still there after the loop. */
    CHECK(strcmp(said, "hi there") == 0 && said_n == 5, "a string argument is two words: %s %lld", said, (long long)said_n);
    /* The 64th parameter a string: its two words are the block's last. */
    char wide[1024] = "import game from host;\nfn main() -> i32 { return game.wide(";
    /* The 63 strings take turns, starting with "a": 32 of length 1 and 31 of length 2, together
       94. With the 1000 for "last" the exit code is 1094. */
    for (int i = 0; i < 63; i++) strcat(wide, i % 2 ? "\"ab\", " : "\"a\", ");
    strcat(wide, "\"last\") as i32; }\n");
    CHECK(run_main(in, wide) == 3 && __veskvm_exit_code(in) == 1000 + 32 + 31 * 2,
          "64 string parameters: %lld", (long long)__veskvm_exit_code(in));
    /* g_reenter has no argument that could carry the instance, so it is left in a static before
       the run. */
    reentered = in;
    /* The entry gives 1 if the load, start and run were refused, and the script adds 1. The exit
       code 2 also shows that neither the reset nor the destruction stopped the run. */
    CHECK(run_main(in, "import game from host;\nfn main() -> i32 { return game.reenter() as i32 + 1; }\n") == 3 &&
              __veskvm_exit_code(in) == 2,
          "a busy instance refuses its own load, start, run, reset and destruction");
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);

    /* Outside host code there is no caller, no park and no host call. */
    uint64_t has = 5;
    CHECK(__veskvm_caller(&has) == 0 && has == 0, "no caller outside a host call");
    CHECK(__veskvm_caller(NULL) == 0, "no caller, no out pointer");
    CHECK(__veskvm_park() == 0, "no park outside a host call");
    CHECK(__veskvm_in_host_call() == 0, "not in a host call");
    /* There is no call this string could belong to, and the test only expects to get back from it. */
    __veskvm_return_string("lost", 4);
}

/* ------------------------------------------------------------------------------------------ */
/* The sandbox: host memory, files, native code */

static void test_sandbox(void) {
    /* The module `io` and the library directory are given, but the native flag 0x1000 is not. So
       the scripts below load, and what they reach for is refused while they run. */
    VmContext *c = game_context(ALL_FLAGS & ~0x1000, NULL, NULL, 1);
    VmInstance *in = __veskvm_instance_create(c, 1, NULL, 0);
    char err[512];
    CHECK(run_main(in, "import game from host;\nfn main() -> i32 { let p = game.where() as *u8; return *p as i32; }\n") == 4,
          "reading host memory fails");
    error_text(in, err, sizeof err);
    CHECK(strcmp(err, "1 main.vesk:2:56 read outside the script's memory (1)") == 0, "host memory: %s", err);
    /* The same for a write, through a number turned into a pointer. The instance is used again
       after the trap, since a load replaces the program. */
    CHECK(run_main(in, "fn main() -> i32 { let p = 305419896 as *i64; *p = 1; return 0; }\n") == 4, "writing anywhere fails");
    error_text(in, err, sizeof err);
    CHECK(strcmp(err, "1 main.vesk:1:47 write outside the script's memory (1)") == 0, "wild write: %s", err);
    /* The import is allowed. The run ends with 4 at the open, so the script does not even reach
       its own `or` branch, which would finish with exit code 2. */
    CHECK(run_main(in, "import io from \"io\";\nfn main() -> i32 { let t = io.read_file(\"/etc/passwd\") or { return 2; }; return 1; }\n") == 4,
          "a file through io traps");
    error_text(in, err, sizeof err);
    /* Only the part that names the refused call is looked for. */
    CHECK(strstr(err, "__veskrt_open is not available in this context") != NULL, "io's open: %s", err);
    CHECK(run_main(in, "import io from \"io\";\nfn main() -> i32 { io.println(\"out\"); return 0; }\n") == 4, "printing traps");
    error_text(in, err, sizeof err);
    CHECK(strstr(err, "__veskrt_write is not available in this context") != NULL, "io's write: %s", err);
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

/* Native code where the context allows it (0x1000): a C library's function, and a C library
 * calling back into the script, where the time budget cannot suspend the script and traps it;
 * the raw wrapper calls a script can then declare itself are held to the seal's plan. */
static void test_native(void) {
#if defined(_WIN32)
    const char *pid_script = "@profile(t0);\n@link(\"kernel32.dll\")\nextern fn GetCurrentProcessId() -> u32;\n"
                             "fn main() -> i32 { return GetCurrentProcessId() as i32; }\n";
    const char *lib = "msvcrt.dll";
    int64_t pid = (int64_t)_getpid();
#else
    const char *pid_script = "@profile(t0);\n@link(\"libc.so.6\")\nextern fn getpid() -> i32;\nfn main() -> i32 { return getpid(); }\n";
    const char *lib = "libc.so.6";
    int64_t pid = (int64_t)getpid();
#endif
    VmContext *c = game_context(ALL_FLAGS, NULL, NULL, 0);
    VmInstance *in = __veskvm_instance_create(c, 1, NULL, 0);
    /* The exit code has to be this process's own number, which shows that the C function was
       really called, and in this process. */
    CHECK(run_main(in, pid_script) == 3 && __veskvm_exit_code(in) == pid, "a C function: %lld", (long long)__veskvm_exit_code(in));
    char script[1024], diags[1024], err[512];
    snprintf(script, sizeof script,
             "@profile(t0);\n@link(\"%s\")\n"
             "extern fn qsort(base: *i64, n: u64, size: u64, cmp: extern fn(*const i64, *const i64) -> i32);\n"
             "fn slow(a: *const i64, b: *const i64) -> i32 { var i: i64 = 0; while (i < 2000000000) { i = i + 1; } return 0; }\n"
             "fn main() -> i32 { var xs: [4]i64 = [4, 3, 2, 1]; qsort(&xs[0], 4, 8, slow); return 0; }\n",
             lib);
    /* run_main is no use here, as it runs without a budget and this test needs one. */
    CHECK(load(in, script, diags, sizeof diags) == 0, "qsort loads: %s", diags);
    CHECK(__veskvm_instance_start(in, "main", 4) == 0, "qsort starts");
    /* `slow` counts to 2000000000, so the budget ends while qsort, a C function, is between the
       script's frames. Such a stack cannot be left and entered again later, so the answer is 4 and
       not the 1 of a suspended loop. */
    CHECK(__veskvm_instance_run(in, 2000) == 4, "a budget that ends inside a callback traps");
    error_text(in, err, sizeof err);
    CHECK(strcmp(err, "8 main.vesk:4:71 time budget exceeded (3)") == 0, "the callback's trap: %s", err);
    /* The real wrapper of game.move hands over 2 slots and 1 string, and takes back 2 slots and 1
       string. The first row claims 3 slots. The next three have the right counts, but one pointer
       each that is not the script's: the slots, the strings and the result's string. In the last
       two rows the script declares `add` with one parameter instead of two, and calls `move`
       without its wrapper. */
    struct {
        const char *call;
        const char *error;
    } raw[] = {
        {"__hx_raw_move(&a[0] as *const i64, 3, &z[0] as *const string, 1, &b[0], 2, &z[0], 1);",
         "1 main.vesk:5:0 a host function's wrapper is malformed (1)"},
        {"__hx_raw_move(305419896 as *const i64, 2, &z[0] as *const string, 1, &b[0], 2, &z[0], 1);",
         "1 main.vesk:5:0 a host function's wrapper is malformed (1)"},
        {"__hx_raw_move(&a[0] as *const i64, 2, 305419896 as *const string, 1, &b[0], 2, &z[0], 1);",
         "1 main.vesk:5:0 a host function's wrapper is malformed (1)"},
        {"__hx_raw_move(&a[0] as *const i64, 2, &z[0] as *const string, 1, &b[0], 2, 4096 as *string, 1);",
         "1 main.vesk:5:0 a host function's wrapper is malformed (1)"},
        {"add(3);", "1 main.vesk:5:0 a host function's call does not match its declaration (1)"},
        {"move(3);", "1 main.vesk:5:0 a host function's wrapper is malformed (1)"},
    };
    for (size_t i = 0; i < sizeof raw / sizeof raw[0]; i++) {
        snprintf(script, sizeof script,
                 "@profile(t0);\n@link(\"__host__game\")\n"
                 "extern fn __hx_raw_move(s: *const i64, ns: i64, ss: *const string, nz: i64, r: *i64, nr: i64, rs: *string, nrz: i64); "
                 "extern fn add(a: i64) -> i64; extern fn move(a: i64) -> i64;\n"
                 "fn main() -> i32 {\n    var a: [2]i64 = [1, 2]; var b: [2]i64 = [0, 0]; var z: [1]string; %s\n    return 0;\n}\n",
                 raw[i].call);
        CHECK(run_main(in, script) == 4, "raw call %zu fails", i);
        error_text(in, err, sizeof err);
        CHECK(strcmp(err, raw[i].error) == 0, "raw call %zu: %s", i, err);
    }
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

/* ------------------------------------------------------------------------------------------ */
/* Imports through the reader and the search directories */

static int reader_version = 1;
static int reader_asked;

/* Answers 1 after handing over the module's text, and 0 for a name it does not have. "twice" gets
   a 0 and is then found in the search directory. */
static int64_t reader(uint64_t reader_user, uint64_t instance_user, const char *name, uint32_t len) {
    reader_asked++;
    CHECK(reader_user == 99, "the reader's user");
    uint64_t has = 0;
    /* The reader runs as a host call of the instance that loads, so the caller is that instance's
       user: 1 or 2 in test_imports. */
    CHECK(__veskvm_caller(&has) == instance_user && has == 1, "the reader runs for its instance");
    if (len == 4 && memcmp(name, "util", 4) == 0) {
        /* The text depends on reader_version, so the test can change the module between two loads. */
        const char *text = reader_version == 1 ? "pub fn value() -> i64 { return 1; }\n" : "pub fn value() -> i64 { return 2; }\n";
        __veskvm_return_string(text, len_of(text));
        return 1;
    }
    if (len == 5 && memcmp(name, "viewy", 5) == 0) {
        __veskvm_return_string("pub fn v() -> i64 { return 1; }\n#view\nBox {}\n", 43);
        return 1;
    }
    return 0;
}

/* Written in binary mode, so the line ends are the same on every system. The result of fclose
   counts, because a failed write may show only there. */
static int write_file(const char *path, const char *text) {
    FILE *f = fopen(path, "wb");
    if (!f) return 0;
    fputs(text, f);
    return fclose(f) == 0;
}

static void test_imports(void) {
    char mods[1024], path[1200], outside[1200];
    snprintf(mods, sizeof mods, "%s/mods", scratch_dir);
    make_dir(mods);
    snprintf(path, sizeof path, "%s/twice.vesk", mods);
    CHECK(write_file(path, "pub fn twice(x: i64) -> i64 { return x * 2; }\n"), "twice.vesk is written");
    /* This file lies one level above the search directory. It is reached only through the link
       made below, and its factor of 3 differs from the 2 of twice.vesk. */
    snprintf(outside, sizeof outside, "%s/outside.vesk", scratch_dir);
    CHECK(write_file(outside, "pub fn twice(x: i64) -> i64 { return x * 3; }\n"), "outside.vesk is written");
#if !defined(_WIN32)
    snprintf(path, sizeof path, "%s/linked.vesk", mods);
    /* A link left by an earlier run would make symlink fail, so it is removed first. If there is
       none, the failure does not matter. */
    unlink(path);
    CHECK(symlink(outside, path) == 0, "the link is made");
#endif
    VmContext *c = game_context(PLAIN_FLAGS, NULL, mods, 0);
    VmInstance *a = __veskvm_instance_create(c, 1, reader, 99);
    VmInstance *b = __veskvm_instance_create(c, 2, reader, 99);
    CHECK(__veskvm_context_live(c) == 2, "two live instances");
    const char *script = "import u from \"util\";\nimport t from \"twice\";\nfn main() -> i32 { return (u.value() + t.twice(20)) as i32; }\n";
    /* util gives 1 and twice(20) gives 40, together 41. */
    CHECK(run_main(a, script) == 3 && __veskvm_exit_code(a) == 41, "a reader module and a search-directory module");
    CHECK(run_main(b, script) == 3 && __veskvm_exit_code(b) == 41, "the same from the cache");
    CHECK(__veskvm_debug_program(a) == __veskvm_debug_program(b) && __veskvm_debug_program(a), "one program for both");
    reader_version = 2;
    /* The script's own text is unchanged, so the load has to ask the reader again to notice the
       new module. The result is now 2 + 40 = 42. */
    CHECK(run_main(b, script) == 3 && __veskvm_exit_code(b) == 42, "a changed reader text makes the program stale");
    /* `a` has not loaded again and still holds the earlier program. */
    CHECK(__veskvm_debug_program(a) != __veskvm_debug_program(b), "b compiled again");
    snprintf(path, sizeof path, "%s/twice.vesk", mods);
    CHECK(write_file(path, "pub fn twice(x: i64) -> i64 { return x * 4; }\n"), "twice.vesk is changed");
    /* Now 2 from the reader and 20 * 4 from the changed file, so 82. */
    CHECK(run_main(a, script) == 3 && __veskvm_exit_code(a) == 82, "a changed search file makes the program stale (%lld)",
          (long long)__veskvm_exit_code(a));
    char diags[2048];
#if !defined(_WIN32)
    /* The link itself lies in the search directory, but its target does not, and the target is
       what counts. The answer is the same as for a module that does not exist. */
    CHECK(load(a, "import t from \"linked\";\nfn main() -> i32 { return 0; }\n", diags, sizeof diags) == 1, "a link out is refused");
    CHECK(strcmp(diags, "4 main.vesk:1:8 module \"linked\" is not available in this context\n") == 0, "link: %s", diags);
#endif
    CHECK(load(a, "import v from \"viewy\";\nfn main() -> i32 { return 0; }\n", diags, sizeof diags) == 1, "a reader text's region");
    /* A module's text from the reader is held to the context's flags like the root script, and the
       diagnostic names the module's own file. */
    CHECK(strcmp(diags, "3 viewy.vesk:2:1 regions (#view) are not available in this context\n") == 0, "reader region: %s", diags);
    /* The failed load kept the program before it. */
    CHECK(__veskvm_instance_start(a, "main", 4) == 0, "the previous program stays");
    __veskvm_instance_destroy(a);
    __veskvm_instance_destroy(b);
    /* Both instances have to be destroyed before this count can be 0. */
    CHECK(__veskvm_context_live(c) == 0, "no live instance");
    __veskvm_context_destroy(c);

    /* With relative imports on, "./" names a module of the search directories too. */
    c = __veskvm_context_create("relative", 8, PLAIN_FLAGS, NULL);
    __veskvm_context_add_search(c, mods, len_of(mods));
    /* There is no library directory here. Only the last argument matters: it turns relative
       imports on, which test_refusals shows refused without it. */
    __veskvm_context_set_stdlib(c, NULL, 0, 1);
    CHECK(__veskvm_context_seal(c, NULL) == 0, "a context of relative imports seals");
    a = __veskvm_instance_create(c, 1, NULL, 0);
    /* twice.vesk now multiplies by 4, so the sum is 4 + 8 = 12. */
    CHECK(run_main(a, "import t from \"./twice\";\nimport u from \"./././twice.vesk\";\nfn main() -> i32 { return (t.twice(1) + u.twice(2)) as i32; }\n") == 3 &&
              __veskvm_exit_code(a) == 12,
          "./twice and ./././twice.vesk are one module of the search directory (%lld)", (long long)__veskvm_exit_code(a));
    __veskvm_instance_destroy(a);
    __veskvm_context_destroy(c);
}

/* ------------------------------------------------------------------------------------------ */
/* Bad input: nulls, negative lengths, destroyed objects */

static void test_bad_input(void) {
    /* Filled with 9, so a check for 0 proves that the call wrote it. */
    int64_t out[5] = {9, 9, 9, 9, 9};
    uint64_t n = 9;
    CHECK(__veskvm_context_add_host(NULL, "g", 1, "", 0) == -1, "no context: add_host");
    __veskvm_context_add_entry(NULL, 0, "a", 1, g_add);
    __veskvm_context_add_module(NULL, "io", 2);
    __veskvm_context_add_search(NULL, "x", 1);
    __veskvm_context_set_stdlib(NULL, "x", 1, 1);
    /* The answers for a null object differ from function to function: 6 for this seal, -1 for a
       load, 1 for a start and 0 for a run. A host may rely on them, so they are fixed here one by
       one. */
    CHECK(__veskvm_context_seal(NULL, NULL) == 6, "no context: seal");
    CHECK(__veskvm_context_fault(NULL, &n) == NULL && n == 0, "no context: fault");
    CHECK(__veskvm_context_live(NULL) == 0, "no context: live");
    __veskvm_context_destroy(NULL);
    CHECK(__veskvm_instance_create(NULL, 0, NULL, 0) == NULL, "no context: instance");
    CHECK(__veskvm_instance_load(NULL, "x", 1, "x", 1) == -1, "no instance: load");
    CHECK(__veskvm_diag_count(NULL) == 0, "no instance: diag count");
    CHECK(__veskvm_diag(NULL, 0, 0, out) == NULL, "no instance: diag");
    CHECK(__veskvm_instance_start(NULL, "main", 4) == 1, "no instance: start");
    CHECK(__veskvm_instance_run(NULL, 0) == 0, "no instance: run");
    CHECK(__veskvm_exit_code(NULL) == 0, "no instance: exit code");
    CHECK(__veskvm_error(NULL, 0, out) == NULL && out[0] == 0, "no instance: error");
    CHECK(__veskvm_frame(NULL, 0, 0, out) == NULL, "no instance: frame");
    __veskvm_instance_reset(NULL);
    __veskvm_instance_allocator(NULL, NULL, 0, NULL, 0, 0);
    CHECK(__veskvm_instance_user(NULL) == 0, "no instance: user");
    CHECK(__veskvm_debug_program(NULL) == NULL, "no instance: program");
    __veskvm_instance_destroy(NULL);
    CHECK(__veskvm_spawn(NULL, "C", 1) == -1, "no instance: spawn");
    CHECK(__veskvm_dispatch(NULL, 1ull << 32, "h", 1, "i", 1, out) == 1, "no instance: dispatch");
    CHECK(__veskvm_save(NULL, 1ull << 32, 0, NULL) == 1 && __veskvm_restore(NULL, 0, NULL) == -1, "no instance: save and restore");

    VmContext *c = game_context(PLAIN_FLAGS, NULL, NULL, 0);
    VmInstance *in = __veskvm_instance_create(c, 3, NULL, 0);
    /* A context is no instance, nor the other way round. */
    CHECK(__veskvm_instance_load((VmInstance *)c, "x", 1, "x", 1) == -1, "a context as an instance");
    /* Both objects are live, and only of the wrong kind, so a test for null would not be enough to
       refuse them. */
    CHECK(__veskvm_context_live((VmContext *)in) == 0, "an instance as a context");
    /* Negative lengths and null texts are the empty text. */
    char diags[1024];
    /* An empty script is a valid one: it loads without a diagnostic and just has no entry to
       start. */
    CHECK(__veskvm_instance_load(in, NULL, 10, NULL, 3) == 0, "an empty script under an empty name loads");
    CHECK(__veskvm_instance_start(in, "main", 4) == 2, "it has no main");
    /* The negative length turns a whole script into the empty text. The null name in the next line
       is looked up as an empty name and not found. */
    CHECK(__veskvm_instance_load(in, "fn main() -> i32 { return 5; }", -4, "x", -1) == 0, "a negative text length");
    CHECK(__veskvm_instance_start(in, NULL, 4) == 2, "a null entry name");
    CHECK(load(in, "fn main() -> i32 { return 5; }", diags, sizeof diags) == 0, "loads");
    CHECK(__veskvm_diag(in, 0, 0, out) == NULL && __veskvm_diag(in, -1, 0, out) == NULL, "no diagnostic outside the count");
    /* A null out pointer is never written. */
    CHECK(__veskvm_instance_start(in, "main", 4) == 0 && __veskvm_instance_run(in, 0) == 3, "a run");
    /* A null `out` drops only the lengths or words. A text asked for is still returned. */
    CHECK(__veskvm_error(in, 2, NULL) == NULL && __veskvm_error(in, 0, NULL) != NULL, "the error without an out pointer");
    CHECK(__veskvm_frame(in, 0, 2, NULL) == NULL && __veskvm_diag(in, 0, 2, NULL) == NULL, "a frame and a diagnostic without one");
    CHECK(__veskvm_type_of(in, 1ull << 32, NULL) == NULL && __veskvm_dispatch_string(in, NULL) == NULL, "no object");
    /* A program without components has no objects; views answer their failure code, and say why. */
    CHECK(__veskvm_dispatch(in, 1ull << 32, "h", 1, "i", 1, out) == 1, "no object to dispatch to");
    CHECK(__veskvm_spawn(in, "C", 1) == -1, "no component to spawn");
    CHECK(__veskvm_save(in, 1ull << 32, 0, NULL) == 1 && __veskvm_restore(in, 0, NULL) == -3, "nothing to save or restore");
    int64_t mn;
    const char *message;
    /* A failure that leaves a record too, so the host can learn the reason the same way as after a
       failed run. */
    CHECK(__veskvm_view_build(in, 1ull << 32, "game", 4, "Box", 3) == 3, "a view build fails");
    message = __veskvm_error(in, 0, &mn);
    CHECK(same_text(message, mn, "views is not available in this build"), "views: %.*s", (int)mn, message);
    CHECK(__veskvm_view_node(in, 0, out) == NULL && out[0] == 0 && out[4] == 0, "no view node");

    /* A destroyed instance and a destroyed context are refused. */
    __veskvm_instance_destroy(in);
    /* From here on the destroyed objects have to be answered like null ones, -1 for a load and 0
       for a run, and a second destruction has to do nothing. */
    CHECK(__veskvm_instance_load(in, "x", 1, "x", 1) == -1, "a destroyed instance: load");
    CHECK(__veskvm_instance_run(in, 0) == 0, "a destroyed instance: run");
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
    CHECK(__veskvm_context_add_host(c, "g", 1, "", 0) == -1, "a destroyed context: add_host");
    CHECK(__veskvm_instance_create(c, 0, NULL, 0) == NULL, "a destroyed context: instance");
    __veskvm_context_destroy(c);

    /* A context destroyed while an instance lives is closed at once and freed after it. */
    c = game_context(PLAIN_FLAGS, NULL, NULL, 0);
    in = __veskvm_instance_create(c, 3, NULL, 0);
    __veskvm_context_destroy(c);
    /* For the host the context is gone at once, and the count is 0 although one instance is still
       there. */
    CHECK(__veskvm_context_live(c) == 0, "a closed context is gone for the host");
    CHECK(run_main(in, "import game from host;\nfn main() -> i32 { return game.add(2, 3) as i32; }\n") == 3 &&
              __veskvm_exit_code(in) == 5,
          "its instance still runs");
    /* The context was already destroyed above, so this test ends with the instance and does not
       destroy the context again. */
    __veskvm_instance_destroy(in);
}

/* A host's allocator serves every block of the machine. */
static int64_t allocated, freed;
static void *host_alloc(uint64_t user, uint64_t shared, uint64_t size, uint64_t alignment) {
    /* The words 1, 2 and 3 are those given to __veskvm_instance_allocator: one for the allocation,
       one for the free and one for both. As they differ, a mix-up would fail here or in host_free. */
    CHECK(user == 1 && shared == 3 && alignment == 16, "the allocator's words");
    allocated++;
    return malloc(size);
}
static void host_free(uint64_t user, uint64_t shared, void *block, uint64_t size) {
    (void)size;
    /* The block came from malloc, so free needs no size. */
    CHECK(user == 2 && shared == 3, "the free's words");
    freed++;
    free(block);
}

static void test_allocator(void) {
    VmContext *c = game_context(ALL_FLAGS, NULL, NULL, 0);
    VmInstance *in = __veskvm_instance_create(c, 3, NULL, 0);
    /* Set before the load and the run, so that no block can be taken from one allocator and given
       back to the other. */
    __veskvm_instance_allocator(in, host_alloc, 1, host_free, 2, 3);
    CHECK(run_main(in, "fn main() -> i32 { var s: string = \"ab\"; s = s + s; return s.len as i32; }\n") == 3 &&
              __veskvm_exit_code(in) == 4,
          "a run on the host's allocator");
    /* Checked while the instance still lives: the blocks are given back when the run ends, not
       first at the destruction. The first half rules out that the counts match because the
       allocator was never called. */
    CHECK(allocated > 0 && allocated == freed, "every block given back: %lld of %lld", (long long)freed, (long long)allocated);
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

int main(int argc, char **argv) {
    /* The call has to end the process itself. The return of 0 is reached only if it comes back,
       which tells the caller of this program that the trap did nothing. */
    if (argc == 2 && strcmp(argv[1], "trap-outside") == 0) {
        __veskvm_host_trap("trap outside a host call\n", 25);
        return 0;
    }
    /* Wrong arguments exit with 2, apart from the 1 of failed checks. */
    if (argc != 3) {
        fprintf(stderr, "usage: host <stdlib directory> <scratch directory>\n");
        return 2;
    }
    stdlib_dir = argv[1];
    scratch_dir = argv[2];
    /* The directory has to exist before test_refusals, which seals contexts with it as a search
       directory, and before test_imports, which makes `mods` in it. */
    make_dir(scratch_dir);
    test_seal();
    test_refusals();
    test_runs();
    test_slices();
    test_limits();
    test_host_calls();
    test_sandbox();
    test_native();
    test_imports();
    test_bad_input();
    test_allocator();
    /* The list of failures has been printed by then, and this adds only the totals. */
    if (failures) {
        fprintf(stderr, "embed host: %d of %d checks failed\n", failures, checks);
        return 1;
    }
    printf("embed host: %d checks passed\n", checks);
    return 0;
}
