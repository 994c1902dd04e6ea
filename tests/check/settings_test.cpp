/*
 * Checks how NAME=VALUE arguments are recorded in a table and then bound to the @setting constants
 * of a parsed module. The first tests work on the table alone; the binding tests go through
 * bind(), which clears the table, records the arguments, arms it, reads the source and applies the
 * settings, in that order. The table outlives a single case, so the cases clear it before they
 * record anything. Another test classifies the types a setting may have, through chains of
 * aliases, and the last runs two threads that must not see each other's arguments.
 */
#include "check/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "front/read_file.h"

// Each case starts from an empty table and records its arguments in order; the last one is
// judged.
TEST(BuildSettings, Recording) {
    struct Case {
        // Arguments that have to be accepted first; a refusal among them ends the test, as the
        // last argument would then be judged against the wrong table.
        std::vector<const char *> before;
        const char *arg;
        const char *message;  // null when the argument is recorded
    } cases[] = {
        {{}, "DEBUG=1", nullptr},
        {{}, "net.PORT=80", nullptr},
        {{}, "_x=", nullptr},
        {{}, "name=a=b", nullptr},
        {{}, "DEBUG", "--set takes NAME=VALUE (or module.NAME=VALUE), not 'DEBUG'"},
        {{}, "=1", "--set =1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, "1x=1", "--set 1x=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, ".x=1", "--set .x=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, "m.=1", "--set m.=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, "a.b.c=1", "--set a.b.c=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, "a-b=1", "--set a-b=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{"X=1"}, "X=2", "--set X is given twice (1 and 2): one value per setting"},
        {{"m.X=1"}, "m.X=", "--set m.X is given twice (1 and ): one value per setting"},
        {{"X=1"}, "m.X=2", nullptr},
        {{"m.X=1"}, "n.X=2", nullptr},
        {{"m.X=1"}, "X=2", nullptr},
    };
    // The whole dotted name is the key. X=1 then X=2 is refused with both values in the message,
    // while m.X=1 then X=2 or n.X=2 gives two entries.
    for (const Case &c : cases) {
        vesk_settings_clear();
        char msg[512] = "";
        for (const char *b : c.before) ASSERT_TRUE(vesk_settings_add(b, msg, sizeof msg)) << b;
        // The count before the call is also the index the new argument gets, and the count a
        // refused argument must leave unchanged.
        u32 before = vesk_settings_count();
        bool ok = vesk_settings_add(c.arg, msg, sizeof msg);
        if (!c.message) {
            EXPECT_TRUE(ok) << c.arg << ": " << msg;
            EXPECT_EQ(vesk_settings_count(), before + 1) << c.arg;
            // Compares addresses, not text: the table is expected to give back the very pointer it
            // was handed, so an argument's characters have to live as long as its entry.
            EXPECT_EQ(vesk_settings_arg(before), c.arg);
        } else {
            EXPECT_FALSE(ok) << c.arg;
            EXPECT_STREQ(msg, c.message) << c.arg;
            EXPECT_EQ(vesk_settings_count(), before) << c.arg;
        }
    }
    vesk_settings_clear();
}

TEST(BuildSettings, TableHoldsAtMost128AndCutsLongMessages) {
    vesk_settings_clear();
    // Static, and one buffer per argument, because the entries point at these characters. The
    // extra row is for the argument that no longer fits.
    static char args[kMaxSettings + 1][16];
    char msg[512];
    for (u32 i = 0; i < kMaxSettings; i++) {
        // Every name differs (S0, S1, up to S127), so no argument is refused as a duplicate before
        // the table is full.
        snprintf(args[i], sizeof args[i], "S%u=1", i);
        ASSERT_TRUE(vesk_settings_add(args[i], msg, sizeof msg)) << msg;
    }
    // T is a new name, so only the full table can be the reason for the refusal.
    snprintf(args[kMaxSettings], sizeof args[kMaxSettings], "T=1");
    EXPECT_FALSE(vesk_settings_add(args[kMaxSettings], msg, sizeof msg));
    EXPECT_STREQ(msg, "--set: at most 128 settings per build");
    EXPECT_EQ(vesk_settings_count(), kMaxSettings);
    // The index one past the last entry gives null.
    EXPECT_EQ(vesk_settings_arg(kMaxSettings), nullptr);

    // Seven characters and the terminator fit, so the message about NAME=VALUE is cut to "--set
    // t". The table is still full here, which shows that the form of an argument is judged before
    // the room left.
    char small[8];
    EXPECT_FALSE(vesk_settings_add("nothing", small, sizeof small));
    EXPECT_STREQ(small, "--set t");
    vesk_settings_clear();
    EXPECT_EQ(vesk_settings_count(), 0u);
}

namespace {

// Binds the arguments to the module of the text as the root of a build named "app", with
// every other module named after its index; gives the initialiser of every setting as
// "NAME=value text" and the reports.
struct Binding {
    bool ok;
    std::vector<std::string> inits;
    // Reports from reading the source and from applying the settings land in the same list, in the
    // order they were made.
    std::vector<std::string> reports;
};

// Copies the message into a string, so that the report can still be read after bind() has
// destroyed its arena.
void collect_report(const Diag *d, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(d->message); }

std::string expr_text(const AstExpr *e) {
    switch (e->kind) {
    case EXPR_INT: return std::to_string(e->int_lit.value);
    case EXPR_BOOL: return e->bool_lit.value ? "true" : "false";
    case EXPR_STRING: return "\"" + std::string(e->string_lit.text, e->string_lit.text_len) + "\"";
    case EXPR_IDENT: return std::string(e->ident.name, e->ident.name_len);
    case EXPR_FIELD: return expr_text(e->field.object) + "." + std::string(e->field.name, e->field.name_len);
    default: return "?";
    }
}

Binding bind(const std::string &src, std::vector<const char *> args, bool arm = true) {
    Binding b{};
    vesk_settings_clear();
    char msg[512];
    for (const char *a : args) EXPECT_TRUE(vesk_settings_add(a, msg, sizeof msg)) << msg;
    // Without this step the arguments are recorded, but the apply below does not report those that
    // no module took.
    if (arm) vesk_settings_arm();
    Arena *arena = vesk_arena_create(0);
    SourceText source{"app.vesk", src.data(), src.size()};
    AstModule *m = vesk_read_module(arena, &source, nullptr, collect_report, &b.reports);
    EXPECT_NE(m, nullptr) << src;
    const char *names[1] = {"app"};
    u32 lens[1] = {3};
    // Takes an array of modules with parallel arrays of names and lengths; here each holds one
    // element.
    b.ok = vesk_settings_apply(arena, &m, names, lens, 1, collect_report, &b.reports);
    // Read after the apply, which changes the initialisers, and before the arena that holds the
    // module goes away.
    for (const AstConst *c = m->consts; c; c = c->next)
        if (c->setting) b.inits.push_back(std::string(c->name, c->name_len) + "=" + expr_text(c->init));
    vesk_arena_destroy(arena);
    return b;
}

}  // namespace

TEST(BuildSettings, ValuesBindByTheDeclaredType) {
    // One setting for each kind of value. A case sets one of them, and the others keep their
    // declared initialisers.
    const std::string src =
        "enum Level { low; high; }\n@setting const U: u8 = 1;\n@setting const S: i8 = 0;\n"
        "@setting const W: i64 = 0;\n@setting const X: u64 = 0;\n@setting const B: bool = false;\n"
        "@setting const T: []const u8 = \"x\";\n@setting const L: Level = Level.low;\n";
    struct Case {
        // The edges of each range are tried from both sides. U=255 binds, and U=256 is reported
        // and leaves U=1. The largest u64 binds too, and shows as X=-1 because the literal's
        // 64-bit value prints as signed.
        const char *arg;
        const char *init;    // the setting's initialiser afterwards
        const char *report;  // the one report, or null
    } cases[] = {
        {"U=255", "U=255", nullptr},
        {"U=-0", "U=0", nullptr},
        {"U=256", "U=1", "--set U=256: U is a u8: a decimal integer from 0 to 255"},
        {"U=-1", "U=1", "--set U=-1: U is a u8: a decimal integer from 0 to 255"},
        {"U=+1", "U=1", "--set U=+1: U is a u8: a decimal integer from 0 to 255"},
        {"U=0x10", "U=1", "--set U=0x10: U is a u8: a decimal integer from 0 to 255"},
        {"U=", "U=1", "--set U=: U is a u8: a decimal integer from 0 to 255"},
        {"U=-", "U=1", "--set U=-: U is a u8: a decimal integer from 0 to 255"},
        {"S=-128", "S=-128", nullptr},
        {"S=127", "S=127", nullptr},
        {"S=-129", "S=0", "--set S=-129: S is an i8: a decimal integer from -128 to 127"},
        {"W=-9223372036854775808", "W=-9223372036854775808", nullptr},
        {"X=18446744073709551615", "X=-1", nullptr},
        {"X=18446744073709551616", "X=0", "--set X=18446744073709551616: X is a u64: a decimal integer from 0 to 18446744073709551615"},
        {"B=true", "B=true", nullptr},
        {"B=True", "B=false", "--set B=True: B is a bool: true or false"},
        {"B=1", "B=false", "--set B=1: B is a bool: true or false"},
        {"T=", "T=\"\"", nullptr},
        {"T=a b", "T=\"a b\"", nullptr},
        {"L=high", "L=Level.high", nullptr},
        {"L=mid", "L=Level.low", "--set L=mid: Level has no variant 'mid'; its variants are low, high"},
    };
    for (const Case &c : cases) {
        Binding b = bind(src, {c.arg});
        EXPECT_EQ(b.ok, c.report == nullptr) << c.arg;
        // The initialisers of all seven settings are listed, so the expected one is searched for
        // instead of compared by position.
        bool found = false;
        for (const std::string &i : b.inits) found = found || i == c.init;
        EXPECT_TRUE(found) << c.arg << " gives no " << c.init;
        if (c.report) {
            // Stops the test unless there is exactly one report, so the index below is valid.
            ASSERT_EQ(b.reports.size(), 1u) << c.arg;
            EXPECT_EQ(b.reports[0], c.report);
        } else {
            // The streamed report is evaluated only when the expectation fails, so an empty list
            // is never indexed.
            EXPECT_TRUE(b.reports.empty()) << c.arg << ": " << b.reports[0];
        }
    }
    vesk_settings_clear();
}

TEST(BuildSettings, SettingsNoModuleTakes) {
    // Three ways to miss: a name the root does not declare, the root's own setting written with
    // its module name, and a module not in the build. The reports follow the order of the
    // arguments.
    Binding b = bind("@setting const A: bool = false;\n@setting const B: u8 = 1;\n", {"Q=1", "app.A=true", "net.P=2"});
    EXPECT_FALSE(b.ok);
    std::vector<std::string> want = {
        "--set Q=1: the root file's module (app) declares no @setting Q; its settings are A, B",
        "--set app.A=true: app is the root file's module, whose settings are set by name alone: --set A=true",
        "--set net.P=2: no module net in this build (a module is named as its file is, the way `import` names it)",
    };
    EXPECT_EQ(b.reports, want);
    // With no settings to list, the report ends with the hint about other modules instead.
    b = bind("const A = 1;\n", {"Q=1"});
    ASSERT_EQ(b.reports.size(), 1u);
    EXPECT_EQ(b.reports[0],
              "--set Q=1: the root file's module (app) declares no @setting Q; another module's setting is module.NAME");
    // Only the first apply after arming reports what no module took.
    b = bind("const A = 1;\n", {"Q=1"}, false);
    EXPECT_TRUE(b.reports.empty());
    vesk_settings_clear();
}

TEST(BuildSettings, SettingTypes) {
    Arena *arena = vesk_arena_create(0);
    std::string src = "enum E { a; }\ntype Flag = bool;\ntype Deep = Flag;\ntype Text = []const u8;\n";
    // Builds a chain R0 = R1 and so on, up to R40 = bool. R10 reaches R40 in 30 steps and counts
    // as a bool; R0 needs 40 and is given up as no setting type, so the limit on the walk lies
    // between the two.
    for (int i = 0; i < 40; i++) src += "type R" + std::to_string(i) + " = R" + std::to_string(i + 1) + ";\n";
    src += "type R40 = bool;\n";
    SourceText source{"t.vesk", src.data(), src.size()};
    AstModule *m = vesk_read_module(arena, &source, nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    struct Case {
        const char *name;
        u32 kind;
    } cases[] = {{"E", SETTING_ENUM}, {"Flag", SETTING_BOOL}, {"Deep", SETTING_BOOL}, {"Text", SETTING_TEXT},
                 {"R10", SETTING_BOOL}, {"R0", SETTING_NONE}, {"string", SETTING_NONE}};
    for (const Case &c : cases) {
        // Built by hand, as the parser would give a type that is just a name, so each alias is
        // looked up from its start.
        TypeRef t{};
        t.kind = TYPE_NAMED;
        t.named.name = c.name;
        t.named.name_len = u32(strlen(c.name));
        EXPECT_EQ(classify(m, &t).kind, c.kind) << c.name;
        // The yes or no answer has to agree with the classification for every name.
        EXPECT_EQ(vesk_setting_type_ok(m, &t), c.kind != SETTING_NONE) << c.name;
    }
    vesk_arena_destroy(arena);
}

// Each thread records and arms its own table.
TEST(BuildSettings, EachThreadHasItsOwnTable) {
    // The threads only count failures; the verdict is given on the main thread after both joins.
    std::atomic<int> bad{0};
    auto run = [&](const char *arg) {
        // Many rounds give the two threads the chance to overlap. With a shared table, a count
        // other than 1 or the other thread's argument would show up.
        for (int i = 0; i < 200; i++) {
            char msg[512];
            vesk_settings_clear();
            if (!vesk_settings_add(arg, msg, sizeof msg) || vesk_settings_count() != 1 ||
                std::strcmp(vesk_settings_arg(0), arg) != 0)
                bad++;
        }
        vesk_settings_clear();
    };
    std::thread a(run, "A=1"), b(run, "B=2");
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}
