/*
 * Runs the type checker on short source texts and compares its result and its reports, kept as
 * "line:column message", with the expected ones. Most tests check a whole module, where 1 means it
 * passed and 0 that it did not; others take a context and resolve, name or write back single
 * types. Where a test reads the module itself, it empties the list of reports before the check, so
 * that only the check's own are judged. Completion and settings are state kept per thread, which
 * the last test exercises with two checks at once.
 */
#include "check/typecheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check/check_fixture.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/settings.h"
#include "front/gen_source.h"
#include "front/parser.h"
#include "front/src_paths.h"

namespace {

using Typecheck = CheckFixture;

// Completion has to be given a receiver for its candidates; these tests look only at the reports,
// so it drops them.
void no_candidates(const SymFact *, void *) {}

TEST_F(Typecheck, AnEmptyModuleChecks) {
    EXPECT_EQ(check(""), 1);
    EXPECT_EQ(all_diags(), "(none)");
}

TEST_F(Typecheck, ADuplicateStopsTheCheckUnlessCompletionWaits) {
    // The unknown type in B can be reported only by a check that goes on past the duplicate A,
    // which tells the two modes apart.
    const std::string src = "struct A { }\nstruct A { }\nstruct B { x: Nope; }\n";
    EXPECT_EQ(check(src), 0);
    EXPECT_EQ(all_diags(), "2:8 `A` is already defined at t.vesk:1");

    AstModule *m = read(src);
    // Has to come before the check, which then carries on after the duplicate. The 5 is the length
    // of "__cmp".
    vesk_typecheck_complete(m, "__cmp", 5, no_candidates, nullptr);
    diags.clear();
    EXPECT_EQ(vesk_typecheck(arena, m, collect_read_diag, &diags), 0);
    EXPECT_EQ(all_diags(), "2:8 `A` is already defined at t.vesk:1\n3:15 unknown type 'Nope'");
    // No candidate was seen. Ending a second time gives 0 again, and the name looked for is reset,
    // so nothing carries over into a later check.
    EXPECT_EQ(vesk_typecheck_complete_end(), 0u);
    EXPECT_EQ(vesk_typecheck_complete_end(), 0u);
    EXPECT_EQ(g_cmp_fn, nullptr);
}

TEST_F(Typecheck, ABadTypeIsReportedOncePerPosition) {
    // The alias's type is met through the field and again when the aliases are resolved.
    EXPECT_EQ(check("type A = Nope;\nstruct S { a: A; b: Nope; }\n"), 0);
    EXPECT_EQ(all_diags(), "1:10 unknown type 'Nope'\n2:21 unknown type 'Nope'");
}

TEST_F(Typecheck, PositionsBeyondTheSixtyFourthAreReportedEachTime) {
    std::string fields;
    // The 64 unknown types fill the list of positions already reported. Z's position then finds no
    // room in it and is reported for g, for h and for the alias itself, three times in all.
    for (int i = 0; i < 64; i++) fields += "f" + std::to_string(i) + ": U" + std::to_string(i) + "; ";
    EXPECT_EQ(check("type A = Z;\nstruct S { " + fields + "g: A; h: A; }\n"), 0);
    EXPECT_EQ(count_of("unknown type 'Z'"), 3u) << all_diags();
}

TEST_F(Typecheck, MessagesAreCutAt511Bytes) {
    std::string name(600, 'q');
    EXPECT_EQ(check("struct S { a: " + name + "; }\n"), 0);
    ASSERT_EQ(diags.size(), 1u);
    // Takes off the position in front, which is not part of the message. Of the 511 bytes, 14 are
    // the opening words, so 497 of the 600 letters remain.
    std::string message = diags[0].substr(diags[0].find(' ') + 1);
    EXPECT_EQ(message.size(), 511u);
    EXPECT_EQ(message.substr(0, 14), "unknown type '");
}

TEST_F(Typecheck, ThreadsWaitingForCompileTimeCodeEndTheCheck) {
    // Both threads have a @vesk block, but the check ends at the first one, so a single report is
    // expected.
    AstModule *m = read("thread T { @vesk { } fn run() { } }\nthread U { @vesk { } fn run() { } }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    diags.clear();
    EXPECT_EQ(vesk_typecheck(arena, m, collect_read_diag, &diags), 0);
    ASSERT_EQ(diags.size(), 1u) << all_diags();
    EXPECT_EQ(diags[0],
              "1:8 thread 'T' has @vesk blocks, which run at compile time before it is checked: compile it with its "
              "module (vesk check / build / run)");
}

// What the command cannot reach on its own (a module with these constructs also needs an
// import or compile-time evaluation first), checked here straight away.
TEST_F(Typecheck, RulesBehindImportsAndCompileTimeCode) {
    // The shift goes past 64 bits, so it yields no integer, and the report is the general one
    // about what the attribute takes.
    EXPECT_EQ(check("@stack_size(1 << 70);\n"), 0);
    EXPECT_EQ(all_diags(),
              "1:2 @stack_size takes a compile-time integer, the stack's size in bytes: @stack_size(64 * 1024 * 1024);");

    const char *src = "struct Out { pos: f32; }\npixel fn ps(v: Out) { }\n";
    Scanner *s = vesk_scanner_create(arena, src, std::strlen(src), "t.vesk");
    AstModule *m = parse_module(arena, s, collect_read_diag, &diags, true, PROFILE_T2, false);
    ASSERT_NE(m, nullptr) << all_diags();
    diags.clear();
    // The stage rules hold; the description tree is not stored in this build.
    EXPECT_EQ(vesk_typecheck(arena, m, collect_read_diag, &diags), 1);
    EXPECT_EQ(all_diags(), "(none)");
}

// The two lists run in parallel: fns[i] is the function that came with lines[i].
struct UnitReports {
    std::vector<std::string> lines;
    std::vector<const AstFn *> fns;
};

// The checker hands back the pointer stored in the unit, here the UnitReports. Lines get the same
// form as the fixture's reports.
void unit_report(void *user, AstFn *fn, const Diag *d) {
    auto *r = static_cast<UnitReports *>(user);
    r->lines.push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
    r->fns.push_back(fn);
}

TEST_F(Typecheck, AUnitCheckReportsThroughTheUnit) {
    // The stack size is the program's business, not the unit's; the bad parameter type is
    // reported with the function whose entry was being built.
    AstModule *m = read("@stack_size(12);\nfn f(x: Nope) { }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    UnitReports r;
    // Holds a plain pointer to r, which must outlive the check.
    CompileUnitCheck unit{unit_report, &r, 0};
    EXPECT_EQ(vesk_typecheck_unit(arena, m, &unit), 0);
    // Stops the test if nothing was reported, since the lines below read the first entry.
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "2:9 unknown type 'Nope'");
    // The module's list starts with f, its only function.
    EXPECT_EQ(r.fns[0], m->functions);
    // Further reports are allowed, but none of them may be about the stack size.
    for (const std::string &line : r.lines) EXPECT_EQ(line.find("@stack_size"), std::string::npos) << line;
}

TEST_F(Typecheck, TypeNames) {
    TcContext *c = context(
        "enum E { a; }\nstruct Node { x: i32; }\ncomponent C { }\n"
        "type F = fn() -> i32 or E;\ntype P = *!const volatile u8;\ntype Q = ?*Node;\ntype K = ?*component;\n"
        "type V = event(i64);\ntype G = fn(i32, []const u8) -> bool;\ntype X = extern fn(*u8);\n"
        "type A = [4]f32;\ntype O = ?i32;\ntype W = u16x8;\ntype I = C;\ntype S = []T;\n");
    struct Want {
        const char *alias;
        const char *name;
    } cases[] = {
        {"F", "fn() -> i32 or E"}, {"P", "*!const volatile u8"}, {"Q", "?*Node"}, {"K", "?*component"},
        {"V", "event(i64)"}, {"G", "fn(i32, []const u8) -> bool"}, {"X", "extern fn(*u8)"}, {"A", "[4]f32"},
        {"O", "?i32"}, {"W", "u16x8"}, {"I", "C"}, {"S", "[]<error>"},
    };
    // Resolves the type behind each alias and prints it. The unknown T in S resolves to the error
    // type, which is shown as "<error>" inside the slice instead of spoiling the whole name.
    for (const Want &w : cases)
        EXPECT_STREQ(rtype_name(c, resolve_type_ref(c, alias(w.alias)->type)), w.name) << w.alias;
    // An array with a count but no element type is an untyped literal and is described in words,
    // with the singular for a count of 1.
    RType lit = rtype_of(RT_ARRAY);
    lit.count = 3;
    EXPECT_STREQ(rtype_name(c, lit), "a literal of 3 elements");
    lit.count = 1;
    EXPECT_STREQ(rtype_name(c, lit), "a literal of 1 element");
    // Internal names are turned into what the user wrote: the "__ct_" prefix goes, and a name from
    // another file is shown as the file's name, without directory and extension, followed by the
    // declared name.
    EXPECT_STREQ(shown_type_name(c, "__ct_Info", 9, nullptr, "x", 1), "Info");
    EXPECT_STREQ(shown_type_name(c, "sh~Corner", 9, "lib/shapes.vesk", "Corner", 6), "shapes.Corner");
    EXPECT_STREQ(shown_type_name(c, "m.Point", 7, "m.vesk", "Point", 5), "m.Point");
}

TEST_F(Typecheck, TypesWrittenBack) {
    TcContext *c = context(
        "enum E { a; }\ntype A = ?*const u8;\ntype B = [3]i32;\ntype D = fn(i32) -> i64 or E;\n"
        "type F = event(i32);\ntype G = []E;\ntype H = i32x4;\n");
    struct Want {
        const char *alias;
        const char *text;
    } cases[] = {
        {"A", "?*const u8"}, {"B", "[3]i32"}, {"D", "fn(i32) -> i64 or E"}, {"F", "event(i32)"},
        {"G", "[]E"}, {"H", "i32x4"},
    };
    for (const Want &w : cases) {
        // Goes round from source to resolved type, back to a type reference and then to text,
        // which must equal the original. The empty position serves because only the text is
        // compared.
        TypeRef *t = type_ref_of(c, resolve_type_ref(c, alias(w.alias)->type), SrcPos{});
        ASSERT_NE(t, nullptr) << w.alias;
        const char *text = vesk_type_ref_source(arena, t);
        EXPECT_STREQ(text ? text : "(none)", w.text) << w.alias;
    }
    // A literal without an element type and the error type have no spelling in the source, so no
    // reference is made for them.
    RType lit = rtype_of(RT_ARRAY);
    EXPECT_EQ(type_ref_of(c, lit, SrcPos{}), nullptr);
    EXPECT_EQ(type_ref_of(c, rtype_poison(), SrcPos{}), nullptr);
}

TEST_F(Typecheck, EnumsThroughAliases) {
    // A reaches E in two steps. Self names itself, and the search must still end, with -1. P is a
    // pointer to an enum and not an enum, and Q is not declared at all.
    TcContext *c = context("enum E { a; }\ntype A = B;\ntype B = E;\ntype Self = Self;\ntype P = *E;\n");
    EXPECT_EQ(find_enum_at(c, "E", 1), 0);
    EXPECT_EQ(find_enum_at(c, "A", 1), 0);
    EXPECT_EQ(find_enum_at(c, "Self", 4), -1);
    EXPECT_EQ(find_enum_at(c, "P", 1), -1);
    EXPECT_EQ(find_enum_at(c, "Q", 1), -1);
}

TEST_F(Typecheck, NotesFollowAndChangeNothing) {
    TcContext *c = context("");
    tc_note(c, vesk_src_pos(c->arena, "t.vesk", 3, 4), "'%s' calls '%s'", "f", "g");
    EXPECT_EQ(all_diags(), "3:4 'f' calls 'g'");
    // The note went to the same receiver as an error would, but a check that produced only notes
    // must still count as passed.
    EXPECT_EQ(c->had_error, 0);
    EXPECT_EQ(c->error_count, 0u);
}

TEST_F(Typecheck, ASilentResolutionHidesNoLaterReport) {
    TcContext *c = context("type A = Nope;\n");
    TypeRef *t = alias("A")->type;
    // With no receiver the type still resolves to an error, but its position must not be
    // remembered as reported. Otherwise the second call would take the report for a repeat and
    // drop it.
    c->diag = nullptr;
    EXPECT_EQ(resolve_type_ref(c, t).kind, u32(RT_ERROR));
    EXPECT_TRUE(diags.empty());
    c->diag = collect_read_diag;
    EXPECT_EQ(resolve_type_ref(c, t).kind, u32(RT_ERROR));
    EXPECT_EQ(all_diags(), "1:10 unknown type 'Nope'");
}

// Two checks at once on two threads, each with the completion and settings state of its own
// thread: the one that armed completion goes past its duplicate, the other stops there.
TEST(TypecheckThreads, TwoChecksAtOnceKeepTheirOwnState) {
    const char *src = "struct A { }\nstruct A { }\nstruct B { x: Nope; }\n";
    std::atomic<int> bad{0};
    auto run = [&](bool complete) {
        // Repeated so that the two threads are likely to overlap, with an arena, a module and a
        // list of reports of their own in each round.
        for (int round = 0; round < 50; round++) {
            Arena *arena = vesk_arena_create(0);
            SourceText source{"t.vesk", src, std::strlen(src)};
            std::vector<std::string> diags;
            AstModule *m = vesk_read_module(arena, &source, nullptr, collect_read_diag, &diags);
            char msg[512];
            vesk_settings_clear();
            // Only one thread arms completion and records a setting; either of them turning up in
            // the other thread would change the numbers tested below.
            if (complete) {
                vesk_typecheck_complete(m, "__cmp", 5, no_candidates, nullptr);
                vesk_settings_add("X=1", msg, sizeof msg);
            }
            diags.clear();
            int result = vesk_typecheck(arena, m, collect_read_diag, &diags);
            u32 seen = vesk_typecheck_complete_end();
            // Both checks fail, but the completing one has two reports, the duplicate and the
            // unknown type, and the other has just the duplicate. The settings left are one and
            // none.
            if (result != 0 || seen != 0 || diags.size() != (complete ? 2u : 1u) ||
                vesk_settings_count() != (complete ? 1u : 0u))
                bad++;
            vesk_settings_clear();
            vesk_arena_destroy(arena);
        }
    };
    std::thread a(run, true), b(run, false);
    // Both threads write to bad through a reference, so they have to end before it is read and
    // goes out of scope.
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
