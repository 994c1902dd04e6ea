/* A C host of veskvm100's component objects: it spawns a script's components, dispatches to
 * their handlers, saves and restores them through a serial callback that logs every operation,
 * and checks every code and text the library answers, byte for byte.
 *
 * Usage: host_objects
 * Prints "objects host: N checks passed" and exits 0, or lists the failures and exits 1. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veskvm100.h"

static int checks, failures;

/* The condition is evaluated once, and the message arguments only after it has failed, so they may
   read what the condition has just set. The do/while makes it one statement, usable after an if
   without braces. */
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

/* Null counts as length 0, so a table entry may leave out its text. */
static int64_t len_of(const char *s) { return s ? (int64_t)strlen(s) : 0; }

/* ------------------------------------------------------------------------------------------ */
/* The host module "game": a generator that declares the dispatches, and three functions */

static const char kHandlers[] =
    "fn handlers() {\n"
    "    @emit @dispatch fn hit(n: i64) -> i64;\n"
    "    @emit @dispatch fn greet(a: i64, b: bool, s: string) -> string;\n"
    "    @emit @dispatch fn move(p: Pos, by: i64) -> Pos;\n"
    "    @emit @dispatch fn total(p: Pos) -> i64;\n"
    "    @emit @dispatch fn keep(p: Pos) -> Pos;\n"
    "}\n";

/* The instance g_reenter calls back into. test_dispatch must set it before it dispatches
   "reenter". */
static VmInstance *target;
/* Holds the code of the inner dispatch, which g_reenter's own result does not include. */
static int64_t reentered_code;

/* Parks the caller. In an entry run this ends the run with code 2, as test_spawn expects; in a
   dispatch handler it is an error of class 1. */
static void g_wait(const int64_t *a, int64_t *r) {
    (void)a;
    (void)r;
    __veskvm_park();
}
/* Tries all four operations on an instance that is already running a handler. a[0] is the handle
   the script passed through. The result is 1 only if spawn, save and restore are each refused. */
static void g_reenter(const int64_t *a, int64_t *r) {
    int64_t v[1] = {1};
    (void)a;
    reentered_code = __veskvm_dispatch(target, (VmHandle)a[0], "hit", 3, "ii", 2, v);
    /* The null callbacks do not blur the outcome: on an idle instance test_save expects 0 from
       such a save and -3 from such a restore, while a busy one must give 2 and -5. */
    r[0] = __veskvm_spawn(target, "Player", 6) == -4 && __veskvm_save(target, (VmHandle)a[0], 0, NULL) == 2 &&
           __veskvm_restore(target, 0, NULL) == -5;
}
static void g_boom(const int64_t *a, int64_t *r) {
    (void)a;
    r[6] = 1;
    /* A string literal lives as long as the program, so this message needs no buffer of its own. */
    r[7] = (int64_t)(intptr_t) "boom";
}

/* A context allowing pointers, for the hand-written save and load methods of the script. */
static VmContext *game_context(const VmLimits *limits) {
    static char iface[2048];
    /* The generator's source follows its header line directly, and the number in the header is its
       length in bytes. Both come from kHandlers, so editing that text keeps them in step. */
    snprintf(iface, sizeof iface,
             "gen game.handlers %zu\n%s"
             "fn game.wait() -> void\nfn game.reenter(h: i64) -> i64\nfn game.boom() -> void\n",
             strlen(kHandlers), kHandlers);
    VmContext *c = __veskvm_context_create("objects", 7, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x80 | 0x200, limits);
    int64_t m = __veskvm_context_add_host(c, "game", 4, iface, len_of(iface));
    /* Only the three fn declarations get an entry; handlers is a generator whose source is already
       in the interface text. */
    __veskvm_context_add_entry(c, m, "wait", 4, g_wait);
    __veskvm_context_add_entry(c, m, "reenter", 7, g_reenter);
    __veskvm_context_add_entry(c, m, "boom", 4, g_boom);
    int64_t sealed = __veskvm_context_seal(c, NULL);
    uint64_t n = 0;
    /* The fault text is fetched whether or not the seal worked, and printed only if the check
       below fails. */
    const char *fault = __veskvm_context_fault(c, &n);
    CHECK(sealed == 0, "the context seals (%lld): %.*s", (long long)sealed, (int)n, fault ? fault : "");
    return c;
}

/* The script: Player has every handler the tests dispatch to; Plain and Local are no
 * scriptable components; Mounting's on_mount traps; Greedy's construction runs out of memory. */
static const char kScriptFormat[] =
    "import game from host;\n"
    "struct Pos { x: i64; y: i64; tag: string; }\n"
    "component Player {\n"
    "    var hp: i64 = 10;\n"
    "    var who: string = \"ada\";\n"
    "    @vesk { game.handlers(); }\n"
    "    fn hit(n: i64) -> i64 { hp = hp - n; return hp; }\n"
    "    fn move(p: Pos, by: i64) -> Pos { return Pos { x: p.x + by, y: p.y - by, tag: \"{p.tag}!\" }; }\n"
    "    fn total(p: Pos) -> i64 { return p.x + p.y + (p.tag.len as i64); }\n"
    "    fn keep(p: Pos) -> Pos { who = p.tag; return p; }\n"
    "    fn whom() -> string { return who; }\n"
    "    fn greet(a: i64, b: bool, s: string) -> string { if (b) { return \"{s}:{a}\"; } return s; }\n"
    "    fn scale(f: f64, g: f32, k: i8) -> f64 { return f * (g as f64) + (k as f64); }\n"
    "    fn flag(b: bool) -> bool { return !b; }\n"
    "    fn spin() -> void { var i: i64 = 0; while (true) { i = i + 1; } }\n"
    "    fn grow() -> void { var s: string = \"x\"; while (true) { s = s + s; } }\n"
    "    fn wait() -> void { game.wait(); }\n"
    "    fn reenter(h: i64) -> i64 { return game.reenter(h); }\n"
    "    fn boom() -> void { game.boom(); }\n"
    "    fn on_reload() -> void { if (hp == 666) { game.boom(); } }\n"
    "    fn %s() -> i64 { return 99; }\n"
    "}\n"
    "component Plain { var x: i64 = 0; }\n"
    "component Local { var x: i64 = 0; @vesk { @emit @dispatch fn poke() -> void; } fn poke() -> void {} }\n"
    "component Mounting {\n"
    "    var x: i64 = 0;\n"
    "    @vesk { game.handlers(); }\n"
    "    fn on_mount() -> void { game.boom(); }\n"
    "}\n"
    "component Greedy {\n"
    "    var x: string = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\";\n"
    "    @vesk { game.handlers(); }\n"
    "    fn on_mount() -> void { var s: string = x; while (true) { s = s + s; } }\n"
    "}\n";

/* The extra 300 bytes make room for the 291-byte handler name that replaces the two characters of
   "%s". */
static char kScript[sizeof kScriptFormat + 300];

/* Must run before any test loads kScript, which is empty until then. The name is 291 times 'h',
   the length test_dispatch asks for. */
static void make_script(void) {
    char name[292];
    memset(name, 'h', 291);
    name[291] = 0;
    snprintf(kScript, sizeof kScript, kScriptFormat, name);
}

/* Returns the instance even when the script does not load. The failure is counted here, and the
   caller goes on to use and destroy the instance as usual. */
static VmInstance *loaded(VmContext *c, const char *text) {
    VmInstance *in = __veskvm_instance_create(c, 1, NULL, 0);
    int64_t r = __veskvm_instance_load(in, text, len_of(text), "main.vesk", 9);
    if (r) {
        int64_t n = 0;
        const char *m = __veskvm_diag(in, 0, 0, &n);
        CHECK(0, "the script loads (%lld): %.*s", (long long)r, (int)n, m ? m : "");
    }
    return in;
}

/* The error record as "class message". */
static const char *error_text(VmInstance *in) {
    /* One static buffer serves every call, so a result is good only until the next call. Two
       results cannot be held side by side. */
    static char out[1024];
    int64_t w[4] = {0}, mn = 0;
    const char *message = __veskvm_error(in, 0, &mn);
    /* Of the words filled here only the first, the error class, goes into the text; the position
       is left out. */
    __veskvm_error(in, 2, w);
    snprintf(out, sizeof out, "%lld %.*s", (long long)w[0], (int)mn, message ? message : "");
    return out;
}

/* ------------------------------------------------------------------------------------------ */
/* Spawning */

static void test_spawn(void) {
    VmLimits limits = {1 << 20, 0, 0, 0, 0};
    VmContext *c = game_context(&limits);
    VmInstance *in = loaded(c, kScript);
    /* The order matters, since all cases share one instance: Player must still spawn after
       Mounting has failed in the same instance. */
    const struct {
        const char *name;
        int64_t code;
        const char *error; /* the error record after it, or null for none */
    } cases[] = {
        {"Nobody", -1, NULL},
        {"Plain", -2, NULL},
        {"Local", -2, NULL}, /* dispatches of its own, no host generator */
        {"Mounting", -5, "7 host function game.boom trapped: boom"},
        {"Player", 1, NULL},
        {"Greedy", -3, "4 memory limit exceeded"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        int64_t h = __veskvm_spawn(in, cases[i].name, (uint32_t)len_of(cases[i].name));
        /* A positive code in the table stands for any valid handle. A handle holds the slot in its
           low 32 bits and a generation above them, so a generation of at least 1 makes it 1 << 32
           or more. */
        if (cases[i].code > 0) {
            CHECK(h >= (1ll << 32), "%s spawns: %lld", cases[i].name, (long long)h);
            continue;
        }
        CHECK(h == cases[i].code, "spawning %s gives %lld, not %lld", cases[i].name, (long long)h, (long long)cases[i].code);
        /* Only failures that come from running script code have a text here; for the others
           neither the error record nor the crashed byte is looked at. */
        if (cases[i].error)
            CHECK(strcmp(error_text(in), cases[i].error) == 0 && __veskvm_dispatch_crashed(in) == 1, "%s: %s", cases[i].name,
                  error_text(in));
    }
    /* Nothing of a failed construction is left in the table: the next object takes slot 1... */
    VmInstance *fresh = loaded(c, kScript);
    /* Mounting fails first on purpose. If its slot were not given back, the Player spawned here
       would not be in slot 0 and the next one not in slot 1. */
    CHECK(__veskvm_spawn(fresh, "Mounting", 8) == -5 && __veskvm_spawn(fresh, "Player", 6) > 0, "Player after Mounting");
    int64_t a = __veskvm_spawn(fresh, "Player", 6);
    CHECK((a & 0xffffffff) == 1, "the second Player is in slot 1: %llx", (unsigned long long)a);
    uint64_t n = 0;
    const char *type = __veskvm_type_of(fresh, (VmHandle)a, &n);
    /* The name comes with a length, so the bytes are compared by count and no terminator is relied
       on. */
    CHECK(type && n == 6 && memcmp(type, "Player", 6) == 0, "type_of names the component");
    /* ...and a despawned slot is taken again under a new generation. */
    __veskvm_despawn(fresh, (VmHandle)a);
    int64_t b = __veskvm_spawn(fresh, "Player", 6);
    /* The slot number repeats, so only the upper half tells the new object from the old one. That
       difference is what lets the stale handle a be refused below. */
    CHECK((b & 0xffffffff) == 1 && (b >> 32) != (a >> 32), "slot 1 again, another generation: %llx %llx",
          (unsigned long long)a, (unsigned long long)b);
    int64_t v[1] = {1};
    CHECK(__veskvm_dispatch(fresh, (VmHandle)a, "hit", 3, "ii", 2, v) == 1, "the old handle stays invalid");
    /* n still holds 6 from the call before, so a zero here shows that the failing call writes it
       too. */
    CHECK(__veskvm_type_of(fresh, (VmHandle)a, &n) == NULL && n == 0, "type_of of the old handle");
    __veskvm_instance_destroy(fresh);

    /* A started entry run keeps the instance busy. */
    VmInstance *run = loaded(c, "import game from host;\nfn main() -> i32 { game.wait(); return 0; }\ncomponent P { var x: i64 = 0; @vesk { game.handlers(); } }\n");
    /* Run code 2 means parked, not finished, so the run still counts as started and the spawn
       after it gets -4. */
    CHECK(__veskvm_instance_start(run, "main", 4) == 0 && __veskvm_instance_run(run, 0) == 2, "main parks");
    CHECK(__veskvm_spawn(run, "P", 1) == -4, "a spawn while the run is started");
    /* The reset gives up the parked run but keeps the loaded script, so the spawn works without a
       new load. */
    __veskvm_instance_reset(run);
    CHECK(__veskvm_spawn(run, "P", 1) >= (1ll << 32), "after the reset it spawns");
    __veskvm_instance_destroy(run);

    /* A module initialiser that traps fails the first spawn and every later one. */
    VmInstance *init = loaded(c, "import game from host;\nvar g: i64 = boom();\nfn boom() -> i64 { game.boom(); return 1; }\n"
                                 "component P { var x: i64 = 0; @vesk { game.handlers(); } }\n");
    /* Loading succeeded, so the initialiser of g runs only with the first spawn. Its trap gives
       the same -5 as a trap in on_mount. */
    CHECK(__veskvm_spawn(init, "P", 1) == -5, "the initialiser traps");
    CHECK(strcmp(error_text(init), "7 host function game.boom trapped: boom") == 0, "its error: %s", error_text(init));
    CHECK(__veskvm_spawn(init, "P", 1) == -5, "and the next spawn fails too");
    __veskvm_instance_destroy(init);
    /* Each instance is destroyed before the context it was created from. */
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

/* ------------------------------------------------------------------------------------------ */
/* Dispatching */

static void test_dispatch(void) {
    VmLimits limits = {1 << 20, 0, 0, 0, 0};
    VmContext *c = game_context(&limits);
    VmInstance *in = loaded(c, kScript);
    VmInstance *other = loaded(c, kScript);
    int64_t h = __veskvm_spawn(in, "Player", 6);
    int64_t h2 = __veskvm_spawn(in, "Player", 6);
    /* Like h, this is the first object of its instance. It is used further down as a handle that
       the instance in must refuse. */
    int64_t foreign = __veskvm_spawn(other, "Player", 6);
    CHECK(h > 0 && h2 > 0 && foreign > 0, "three objects");

    int64_t v[1] = {3};
    /* The kinds hold one letter per argument and the result's letter last, so "ii" with count 2 is
       one integer in and one out. hp goes from 10 to 10 - 3 = 7. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "hit", 3, "ii", 2, v) == 0 && __veskvm_dispatch_result(in) == 7, "hit: %lld",
          (long long)__veskvm_dispatch_result(in));
    /* The same argument again gives 7 - 3 = 4, which shows that hp lives on between dispatches. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "hit", 3, "ii", 2, v) == 0 && __veskvm_dispatch_result(in) == 4,
          "the object keeps its state");
    CHECK(__veskvm_dispatch(in, (VmHandle)h2, "hit", 3, "ii", 2, v) == 0 && __veskvm_dispatch_result(in) == 7,
          "another object has its own");
    /* "v" alone means no arguments and no result, so no argument words are needed. A missing
       handler is not an error. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "nothing", 7, "v", 1, NULL) == 0 && __veskvm_dispatch_result(in) == 0,
          "a handler the component lacks: done, result 0");

    /* Strings in and out: the host's text is copied in, the result copied out. */
    char text[] = "a \"quoted\" {brace} \xc3\xa9\0nul";
    /* A string takes two words, so three arguments fill four. The length counts the NUL inside the
       text but not the terminator at its end. */
    int64_t g[4] = {42, 1, (int64_t)(intptr_t)text, (int64_t)sizeof text - 1};
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "greet", 5, "iiss", 4, g) == 0, "greet");
    uint64_t n = 0;
    const char *s = __veskvm_dispatch_string(in, &n);
    char want[64];
    memcpy(want, text, sizeof text - 1);
    memcpy(want + sizeof text - 1, ":42", 3);
    /* The text is 25 bytes long and ":42" adds 3, so n is 28, which is sizeof text (26) + 2. The
       braces in the host's text come back as they were, not filled in. */
    CHECK(s && n == sizeof text + 2 && memcmp(s, want, n) == 0, "the string result, NUL and all (%llu)", (unsigned long long)n);
    CHECK(__veskvm_dispatch_result(in) == 0, "a string result leaves the result 0");
    g[3] = -5;
    /* With b false the handler returns s itself, so the result shows directly what the length -5
       was taken for. */
    g[1] = 0;
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "greet", 5, "iiss", 4, g) == 0 && __veskvm_dispatch_string(in, &n) && n == 0,
          "a negative length is the empty text");

    /* One-word values as the handler's types hold them. */
    double f = 1.5;
    float fl = 4.0f;
    int64_t words[3];
    /* Copies the bits of the double into the word; a cast would turn 1.5 into the integer 1. */
    memcpy(&words[0], &f, 8);
    /* The f32 fills only the first four bytes of its word, so the rest is cleared beforehand. */
    words[1] = 0;
    memcpy(&words[1], &fl, 4);
    /* Only the low byte, 0xff, belongs to the i8. The bit above it is there to show that it is
       ignored. */
    words[2] = 0x1ff; /* an i8 of -1 */
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "scale", 5, "dfid", 4, words) == 0, "scale");
    int64_t r = __veskvm_dispatch_result(in);
    double got;
    memcpy(&got, &r, 8);
    /* All the values have exact binary forms, so comparing with == is fine: 1.5 * 4 + (-1) = 5. */
    CHECK(got == 5.0, "1.5 * 4 - 1 is %g", got);
    /* flag returns !b, so the result 0 means that 2 was read as true. Bools go under the letter
       'i', both in and out. */
    int64_t b[1] = {2};
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "flag", 4, "ii", 2, b) == 0 && __veskvm_dispatch_result(in) == 0,
          "a bool of 2 is true");

    /* Failures: a code, the error record, and the crashed byte. */
    const struct {
        const char *handler;
        const char *kinds;
        /* Counts the letters of kinds with the result's included, so "iii" with 3 gives two
           arguments, and "i" with 1 gives none. A count of 0 lacks even the result and is
           malformed. */
        uint64_t count;
        int64_t code;
        const char *error;
    } fails[] = {
        {"hit", "ii", 0, 3, "1 a dispatch's kinds are malformed"},
        {"hit", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", 66, 3, "1 a dispatch's kinds are malformed"},
        {"hit", NULL, 2, 3, "1 a dispatch's kinds are malformed"},
        {"hit", "iii", 3, 3, "1 the handler of dispatch 'hit' takes 1 argument(s), the dispatch gives 2"},
        {"greet", "i", 1, 3, "1 the handler of dispatch 'greet' takes 3 argument(s), the dispatch gives 0"},
        {"hit", "si", 2, 3, "1 argument 1 of dispatch 'hit' is i64, the dispatch gives 's'"},
        {"hit", "fi", 2, 3, "1 argument 1 of dispatch 'hit' is i64, the dispatch gives 'f'"},
        {"scale", "ddid", 4, 3, "1 argument 2 of dispatch 'scale' is f32, the dispatch gives 'd'"},
        {"hit", "is", 2, 3, "1 the handler of dispatch 'hit' returns i64, the dispatch asks 's'"},
        {"hit", "iv", 2, 3, "1 the handler of dispatch 'hit' returns i64, the dispatch asks 'v'"},
        {"greet", "iiii", 4, 3, "1 argument 3 of dispatch 'greet' is string, the dispatch gives 'i'"},
        {"boom", "v", 1, 3, "7 host function game.boom trapped: boom"},
        {"wait", "v", 1, 3, "1 vm.park() in a dispatch handler: a handler runs to completion"},
    };
    for (size_t i = 0; i < sizeof fails / sizeof fails[0]; i++) {
        /* Filler words: the expected texts speak of kinds, counts and traps, not of these values. */
        int64_t w[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        int64_t code = __veskvm_dispatch(in, (VmHandle)h, fails[i].handler, (uint32_t)len_of(fails[i].handler), fails[i].kinds,
                                         fails[i].count, w);
        CHECK(code == fails[i].code && strcmp(error_text(in), fails[i].error) == 0 && __veskvm_dispatch_crashed(in) == 1,
              "%s/%llu: %lld %s", fails[i].handler, (unsigned long long)fails[i].count, (long long)code, error_text(in));
    }
    /* A handler looping past its budget ends with class 8; the next object still works. */
    __veskvm_set_dispatch_budget(in, 1000);
    /* Running out of budget has its own code, 4, where the other failures of a handler give 3. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "spin", 4, "v", 1, NULL) == 4 && __veskvm_dispatch_crashed(in) == 1, "spin: 4");
    /* Compares just the first 22 characters, the class and the start of the message, and leaves
       open what follows. */
    CHECK(strncmp(error_text(in), "8 time budget exceeded", 22) == 0, "spin: %s", error_text(in));
    /* h2 was hit once before and stood at 7, so this gives 4. The failed dispatches on h have not
       touched it, and a dispatch that succeeds clears the crashed byte. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h2, "hit", 3, "ii", 2, v) == 0 && __veskvm_dispatch_result(in) == 4 &&
              __veskvm_dispatch_crashed(in) == 0,
          "the next object works and the crashed byte is cleared");
    /* Takes the small budget away again, so that the dispatches below are not held to 1000. */
    __veskvm_set_dispatch_budget(in, 0);

    /* A dispatch from inside a host call finds the instance busy. */
    target = in;
    /* The handler is given its own object's handle, which it passes on to g_reenter as a[0]. */
    int64_t self[2] = {h};
    /* The outer dispatch must still succeed: the inner calls are refused with codes, and do not
       trap the handler that is running. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "reenter", 7, "ii", 2, self) == 0 && __veskvm_dispatch_result(in) == 1,
          "spawn, save and restore refused inside");
    CHECK(reentered_code == 2, "a dispatch inside a host call: %lld", (long long)reentered_code);

    /* Handles that name no object of this instance. */
    int64_t slot_past = (h & ~0xffffffffll) | 0x7fffffff;
    /* The first three have a generation of zero. The fourth has the right slot but one generation
       bit flipped, the fifth a good generation with a slot far past the table, and the last is a
       live handle of the other instance. */
    const int64_t bad[] = {0, 1, 0xffffffff, (h ^ (1ll << 32)), slot_past, foreign};
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++)
        CHECK(__veskvm_dispatch(in, (VmHandle)bad[i], "hit", 3, "ii", 2, v) == 1, "handle %llx is invalid",
              (unsigned long long)bad[i]);
    __veskvm_despawn(in, (VmHandle)foreign); /* ignored: not this instance's */
    CHECK(__veskvm_dispatch(other, (VmHandle)foreign, "hit", 3, "ii", 2, v) == 0, "the other instance's object lives");
    /* A name is never cut: one that begins with a handler's whole name finds nothing (the
     * handler's function name is 299 bytes, what a cut at 300 would leave). */
    char longer[400];
    /* The buffer has no terminator, so the length given with each call alone decides where the
       name ends. */
    memset(longer, 'h', sizeof longer);
    /* At 291 bytes this is exactly the name make_script put into the script, whose handler returns
       99. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h, longer, 291, "i", 1, NULL) == 0 && __veskvm_dispatch_result(in) == 99,
          "the long handler");
    /* The 400-byte name starts with the whole handler name, so a lookup that cut it short would
       find that handler and return 99, not 0. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h, longer, 400, "i", 1, NULL) == 0 && __veskvm_dispatch_result(in) == 0,
          "a longer name finds nothing");
    CHECK(__veskvm_dispatch(in, (VmHandle)h, NULL, 5, "ii", 2, v) == 0, "a null name finds no handler");
    /* A handler that allocates without end meets the memory limit. */
    CHECK(__veskvm_dispatch(other, (VmHandle)foreign, "grow", 4, "v", 1, NULL) == 3 &&
              strcmp(error_text(other), "4 memory limit exceeded") == 0,
          "grow: %s", error_text(other));
    /* A reset tears every object down; its handles are invalid after it. */
    __veskvm_instance_reset(in);
    /* h2 was valid until the reset, so the code 1 comes from the reset alone. */
    CHECK(__veskvm_dispatch(in, (VmHandle)h2, "hit", 3, "ii", 2, v) == 1, "a handle from before a reset");
    /* A new object in the table must not bring the old handle back to life. */
    int64_t again = __veskvm_spawn(in, "Player", 6);
    CHECK(again > 0 && __veskvm_dispatch(in, (VmHandle)h2, "hit", 3, "ii", 2, v) == 1, "still after a new spawn");
    __veskvm_instance_destroy(other);
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

/* Flat dispatch: compound values in slot arrays, held to the counts the wrapper was made with. */
static void test_flat(void) {
    VmContext *c = game_context(NULL);
    VmInstance *in = loaded(c, kScript);
    int64_t h = __veskvm_spawn(in, "Player", 6);
    /* The slots are p.x, p.y and by; the string p.tag is not among them but is queued separately.
       The 9s in out would show any word the call failed to write. */
    int64_t slots[3] = {10, 20, 5}, out[4] = {9, 9, 9, 9};
    /* Queues the string for the next flat dispatch, so it must come first. The length 3 takes in
       the NUL in the middle. */
    __veskvm_dispatch_arg("a\0b", 3);
    CHECK(__veskvm_dispatch_flat(in, (VmHandle)h, "move", 4, slots, 3, 1, out, 2, 1) == 0, "move: %s", error_text(in));
    /* x is 10 + 5 and y is 20 - 5, both 15. The string comes after the plain slots as pointer and
       length, and the "!" added by the handler makes its length 4. */
    CHECK(out[0] == 15 && out[1] == 15 && out[3] == 4 && memcmp((const char *)(intptr_t)out[2], "a\0b!", 4) == 0,
          "the moved Pos: %lld %lld %lld", (long long)out[0], (long long)out[1], (long long)out[3]);
    int64_t one[1] = {0};
    /* The call says one string but none has been queued. The sum 10 + 20 + 0 = 30 shows that the
       tag was read as empty, not that the dispatch was refused. */
    CHECK(__veskvm_dispatch_flat(in, (VmHandle)h, "total", 5, slots, 2, 1, one, 1, 0) == 0 && one[0] == 30,
          "a missing queued string is the empty text: %lld", (long long)one[0]);
    /* one still holds 30 from the call before, so the zero shows that the output was cleared
       though no handler ran. */
    CHECK(__veskvm_dispatch_flat(in, (VmHandle)h, "hit", 3, slots, 1, 0, one, 1, 0) == 0 && one[0] == 0,
          "a handler of single slots has no flat wrapper: done, outputs zero");
    const struct {
        /* move takes 3 slots and 1 string and gives back 2 and 1. Each row gets just one of these
           four counts wrong. */
        int64_t slots, strings, out_slots, out_strings;
    } wrong[] = {{2, 1, 2, 1}, {3, 0, 2, 1}, {3, 1, 1, 1}, {3, 1, 2, 0}, {3, 1, 3, 1}, {-1, 1, 2, 1}};
    for (size_t i = 0; i < sizeof wrong / sizeof wrong[0]; i++) {
        /* Queues a string for each refused call; the check for an empty queue further down relies
           on all of these having been used up. */
        __veskvm_dispatch_arg("x", 1);
        CHECK(__veskvm_dispatch_flat(in, (VmHandle)h, "move", 4, slots, wrong[i].slots, wrong[i].strings, out, wrong[i].out_slots,
                                     wrong[i].out_strings) == 3 &&
                  __veskvm_dispatch_crashed(in) == 1,
              "counts %zu are refused", i);
    }
    /* The error record is that of the last row, the one with -1 slots. */
    CHECK(strcmp(error_text(in), "1 the flat dispatch 'move' gives -1 slot(s) and 1 string(s) and asks 2 and 1 back, its "
                                 "handler takes 3 and 1 and gives 2 and 1") == 0,
          "%s", error_text(in));
    /* A string argument the handler keeps, and one it hands back, outlive the dispatch. */
    __veskvm_dispatch_arg("kept text", 9);
    CHECK(__veskvm_dispatch_flat(in, (VmHandle)h, "keep", 4, slots, 2, 1, out, 2, 1) == 0 && out[3] == 9 &&
              memcmp((const char *)(intptr_t)out[2], "kept text", 9) == 0,
          "keep hands the Pos back");
    uint64_t n = 0;
    /* Reads the string back through an ordinary dispatch, made after the flat one that brought it
       has ended. On failure kept is null, and the check below fails without reading it. */
    const char *kept = __veskvm_dispatch(in, (VmHandle)h, "whom", 4, "s", 1, NULL) == 0 ? __veskvm_dispatch_string(in, &n) : NULL;
    CHECK(kept && n == 9 && memcmp(kept, "kept text", 9) == 0, "the object kept the string");
    /* The refused dispatches consumed their queued strings: the next one starts empty. */
    CHECK(__veskvm_dispatch_flat(in, (VmHandle)h, "move", 4, slots, 3, 1, out, 2, 1) == 0 && out[3] == 1, "an empty queue");
    /* 5 has nothing in its upper 32 bits, so its generation is zero and it names no object. */
    CHECK(__veskvm_dispatch_flat(in, 5, "move", 4, slots, 3, 1, out, 2, 1) == 1, "an invalid handle");
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

/* ------------------------------------------------------------------------------------------ */
/* Save and restore */

/* A stream as the host keeps it: one record per op. */
struct Field {
    /* The operation number as written. The reader is asked for the same field under this number
       plus 10. */
    int64_t op;
    char name[32];
    /* The plain value. For a string it is the pointer the library passed, so the reader answers
       from text instead. */
    int64_t a;
    char text[64];
    int64_t text_len;
};
/* Shared by writer and reader: a save fills it, and later restores read it until stream_reset.
   Tests change single records in between to play a damaged or older stream. */
static struct Field stream[64];
static int stream_count;
/* Holds each operation as "number name;" in the order of the calls, so one string comparison
   checks the whole sequence. */
static char op_log[2048];
static int op_log_len;
/* Ops the reading side answers as absent. */
static uint64_t absent_ops;

/* An empty name prints as nothing and its pointer is not read, which is why closing a group shows
   as "1 ;". */
static void log_op(int64_t op, const SerialRecord *r) {
    int n = snprintf(op_log + op_log_len, sizeof op_log - (size_t)op_log_len, "%lld %.*s;", (long long)op, (int)r->name_len,
                     r->name_len ? r->name : "");
    /* Moves on only when the entry fitted. One that was cut short is not counted, so the log
       cannot run past its buffer. */
    if (n > 0 && n < (int)sizeof op_log - op_log_len) op_log_len += n;
}

static int64_t writer(uint64_t user, int64_t op, const SerialRecord *r) {
    (void)user;
    log_op(op, r);
    /* Once 63 records are in, the index stays at the last element, so further calls stay inside
       the array. */
    struct Field *f = &stream[stream_count < 63 ? stream_count++ : 63];
    memset(f, 0, sizeof *f);
    f->op = op;
    snprintf(f->name, sizeof f->name, "%.*s", (int)r->name_len, r->name_len ? r->name : "");
    f->a = r->a;
    /* For a string a is the pointer and b the length. The bytes are copied, at most 64 of them, so
       that the stream does not depend on the library's memory. */
    if (op == 6) {
        f->text_len = r->b < 64 ? r->b : 64;
        memcpy(f->text, (const char *)(intptr_t)r->a, (size_t)f->text_len);
    }
    return 0;
}

/* Answers 1 when the field is found and 0 when it is absent. The operation number is part of the
   match, so a field saved as one type is not found when read as another. */
static int64_t reader(uint64_t user, int64_t op, const SerialRecord *r) {
    (void)user;
    log_op(op, r);
    /* Bit n of the mask hides read operation n: 1 << 16 makes every string absent, the type among
       them. The bound on op keeps the shift within 64 bits. */
    if (op < 64 && (absent_ops >> op & 1)) return 0;
    if (op == 11) return 0;
    /* A read has the number of its write plus 10, so 12 looks for a record written with 2, and 16
       for one written with 6. */
    int64_t want = op == 10 ? 0 : op - 10;
    for (int i = 0; i < stream_count; i++) {
        struct Field *f = &stream[i];
        /* The lengths are compared before the bytes, so "hp" does not match a longer name that
           starts the same way. */
        if (f->op != want || strlen(f->name) != (size_t)r->name_len || memcmp(f->name, r->name, (size_t)r->name_len) != 0) continue;
        /* A string is answered through the library's return call, anything else in the record's
           out field. The cast is needed because the record arrives as const. */
        if (op == 16) __veskvm_return_string(f->text, f->text_len);
        else ((SerialRecord *)r)->out = f->a;
        return 1;
    }
    return 0;
}

/* Empties stream, log and mask together. A test that wants to keep the stream for a restore sets
   only op_log_len back to 0. */
static void stream_reset(void) {
    stream_count = 0;
    op_log_len = 0;
    op_log[0] = 0;
    absent_ops = 0;
}

static void test_save(void) {
    VmContext *c = game_context(NULL);
    VmInstance *in = loaded(c, kScript);
    int64_t h = __veskvm_spawn(in, "Player", 6);
    /* A negative hit raises hp to 10 + 20 = 30, so a restored 30 cannot be mistaken for the
       initializer 10. */
    int64_t v[1] = {-20};
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "hit", 3, "ii", 2, v) == 0 && __veskvm_dispatch_result(in) == 30, "hp 30");
    stream_reset();
    CHECK(__veskvm_save(in, (VmHandle)h, 0, writer) == 0, "save");
    /* This order fixes the indexes used below: record 0 is the type, 1 the layout, 3 is hp and 4
       is who. */
    CHECK(strcmp(op_log, "6 type;3 layout;0 vars;2 hp;6 who;1 ;") == 0, "the stream: %s", op_log);
    CHECK(stream[0].text_len == 6 && memcmp(stream[0].text, "Player", 6) == 0, "the type is the component's name");
    CHECK(stream[3].a == 30 && stream[4].text_len == 3 && memcmp(stream[4].text, "ada", 3) == 0, "the fields' values");
    CHECK(__veskvm_save(in, (VmHandle)h, 0, NULL) == 0, "a save without a callback still runs __save");
    CHECK(__veskvm_save(in, 1, 0, writer) == 1, "an invalid handle");

    /* Restored into a fresh instance: the same values come back. */
    VmInstance *fresh = loaded(c, kScript);
    /* Starts the log afresh but leaves the saved stream in place for the reader. */
    op_log_len = 0;
    int64_t r = __veskvm_restore(fresh, 0, reader);
    CHECK(r >= (1ll << 32), "restore: %lld %s", (long long)r, error_text(fresh));
    /* The same steps as in the save, in the same order, each number 10 higher. */
    CHECK(strcmp(op_log, "16 type;13 layout;10 vars;12 hp;16 who;11 ;") == 0, "the reads: %s", op_log);
    /* A hit of 0 returns hp without changing it, so it serves as a plain read here and in the
       checks below. */
    v[0] = 0;
    CHECK(__veskvm_dispatch(fresh, (VmHandle)r, "hit", 3, "ii", 2, v) == 0 && __veskvm_dispatch_result(fresh) == 30, "hp is 30");

    /* Every restore code. */
    const struct {
        /* A mask for absent_ops: bit n hides read operation n. */
        uint64_t absent;
        const char *type;   /* replaces the stored type, or null */
        int64_t hp;         /* replaces the stored hp, or 0 */
        /* The codes are restore's own and differ from spawn's: running out of memory is -4 here
           and -3 there, a trap in on_mount -6 here and -5 there. */
        int64_t code;
    } cases[] = {
        {1ull << 16, NULL, 0, -3},    /* no type */
        {1ull << 13, NULL, 0, -3},    /* no layout */
        {1ull << 10, NULL, 0, -3},    /* no vars */
        {0, "Nobody", 0, -1},
        {0, "Plain", 0, -2},
        {0, "Greedy", 0, -4},
        {0, "Mounting", 0, -6},
        {1ull << 12, NULL, 0, -3},    /* hp is missing from a stream of the same layout */
        {0, NULL, 666, -6},           /* on_reload traps */
    };
    /* The context c was made without limits of its own. Greedy's case needs this one, where its
       string that keeps doubling meets the memory limit. */
    VmLimits limits = {1 << 20, 0, 0, 0, 0};
    VmContext *small = game_context(&limits);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        VmInstance *t = loaded(small, kScript);
        /* Copies of the two records a case may change, put back at the end of the round so that
           each case starts from the stream as it was saved. */
        struct Field kept0 = stream[0], kept3 = stream[3];
        if (cases[i].type) {
            stream[0].text_len = len_of(cases[i].type);
            memcpy(stream[0].text, cases[i].type, (size_t)stream[0].text_len);
        }
        if (cases[i].hp) stream[3].a = cases[i].hp;
        absent_ops = cases[i].absent;
        int64_t got = __veskvm_restore(t, 0, reader);
        CHECK(got == cases[i].code, "restore case %zu: %lld, not %lld (%s)", i, (long long)got, (long long)cases[i].code,
              error_text(t));
        /* A failed restore leaves no object behind. */
        int64_t next = __veskvm_spawn(t, "Player", 6);
        /* The first object of an instance takes slot 0, so any other slot would mean that the
           failed restore left something behind. A spawn that fails itself is let through. */
        CHECK(next < 0 || (next & 0xffffffff) == 0, "case %zu leaves slot 0 free", i);
        stream[0] = kept0;
        stream[3] = kept3;
        absent_ops = 0;
        __veskvm_instance_destroy(t);
    }
    CHECK(__veskvm_restore(fresh, 0, NULL) == -3, "a restore without a callback");

    /* A stream saved before the component's vars changed: __load is told so, and a var read
     * back as another type keeps its initializer, with a warning. */
    struct Field kept = stream[3], layout = stream[1];
    /* The reader now finds no hp under the integer operation, because it matches the operation as
       well as the name. */
    stream[3].op = 4; /* hp saved as a real */
    /* Flipping one bit makes the stored layout differ from the component's. With an equal layout a
       missing hp fails the restore with -3, as the table above shows; with a different one it is
       only a warning. */
    stream[1].a ^= 1;
    int64_t changed = __veskvm_restore(fresh, 0, reader);
    /* Puts only hp back. The layout stays changed, since the next restore needs the mismatch too. */
    stream[3] = kept;
    CHECK(changed > 0, "restore of a retyped var");
    CHECK(__veskvm_diag_count(fresh) == 1, "one warning: %u", __veskvm_diag_count(fresh));
    int64_t w[5] = {0}, mn = 0;
    const char *m = __veskvm_diag(fresh, 0, 0, &mn);
    __veskvm_diag(fresh, 0, 2, w);
    const char *want = "var 'hp' of 'Player' was saved as another type: it keeps its initializer";
    CHECK(m && mn == len_of(want) && memcmp(m, want, (size_t)mn) == 0 && w[0] == 2 && w[4] == 1, "the warning: %.*s",
          (int)mn, m ? m : "");
    /* v[0] is still 0, so the result is hp itself: 10 from the initializer, not the saved 30. */
    __veskvm_dispatch(fresh, (VmHandle)changed, "hit", 3, "ii", 2, v);
    CHECK(__veskvm_dispatch_result(fresh) == 10, "hp keeps its initializer");

    /* The "has" probe asks enter, then the typed reads but unsigned. */
    op_log_len = 0;
    /* Stores hp as an unsigned value, which would be read with 13. The probe leaves that one out,
       so hp counts as not saved at all and no warning is given. */
    stream[3].op = 3;
    __veskvm_restore(fresh, 0, reader);
    stream[3] = kept;
    stream[1] = layout;
    /* The first 12 is the load's own read of hp, and the five after it are the probe. The search
       is for a part of the log because reads of other fields stand around it. */
    CHECK(strstr(op_log, "12 hp;10 hp;12 hp;14 hp;15 hp;16 hp;") != NULL, "the probe: %s", op_log);
    CHECK(__veskvm_diag_count(fresh) == 0, "an unsigned-only field is not found by has");

    /* By now the loop has destroyed every instance of small, and these two are the last ones of c,
       so both contexts can go. */
    __veskvm_instance_destroy(fresh);
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(small);
    __veskvm_context_destroy(c);
}

/* A script's serial calls: only while a save or restore runs (a constructor of the restored
 * object runs in it), and only into its own memory. */
static void test_serial_calls(void) {
    VmContext *c = game_context(NULL);
    /* outside returns 5 only if the read finds nothing and leaves t alone. on_mount reads into a
       made-up address, which matters only while a reader is at work. */
    VmInstance *in = loaded(c,
                            "import game from host;\n"
                            "component S {\n"
                            "    var x: i64 = 0;\n"
                            "    @vesk { game.handlers(); }\n"
                            "    fn outside() -> i64 { var r: __serial.Reader = __serial.reader(); var t: i64 = 5;\n"
                            "        if (r.integer(r.ctx, \"x\", &t)) { return 1; } return t; }\n"
                            "    fn on_mount() -> void {\n"
                            "        var r: __serial.Reader = __serial.reader();\n"
                            "        r.integer(r.ctx, \"x\", 305419896 as *i64);\n"
                            "    }\n"
                            "}\n");
    /* on_mount runs in this spawn too, but no restore is under way, so its read has no effect and
       the object is made. */
    int64_t h = __veskvm_spawn(in, "S", 1);
    CHECK(__veskvm_dispatch(in, (VmHandle)h, "outside", 7, "i", 1, NULL) == 0 && __veskvm_dispatch_result(in) == 5,
          "a serial call outside a save reaches no host");
    stream_reset();
    /* Fills the stream with the type, the layout and x, which the restore below needs to get as
       far as the constructor. */
    CHECK(__veskvm_save(in, (VmHandle)h, 0, writer) == 0, "save S");
    /* The same on_mount now runs inside a restore, so its read is carried out for real. It is
       refused because of the address, and the constructor fails with the code of a trap. */
    CHECK(__veskvm_restore(in, 0, reader) == -6, "a read into memory not the script's fails the constructor");
    /* The class is 1, where a host function's trap has 7, so the text also shows which of the two
       failed the restore. */
    CHECK(strcmp(error_text(in), "1 a serial call's destination is not the script's") == 0, "%s", error_text(in));
    __veskvm_instance_destroy(in);
    __veskvm_context_destroy(c);
}

int main(void) {
    /* Comes first because the tests below load the script it fills in. */
    make_script();
    test_spawn();
    test_dispatch();
    test_flat();
    test_save();
    test_serial_calls();
    /* The tests do not stop at a failed check, so this one place decides the exit code for them
       all. */
    if (failures) {
        fprintf(stderr, "objects host: %d of %d checks failed\n", failures, checks);
        return 1;
    }
    printf("objects host: %d checks passed\n", checks);
    return 0;
}
