/*
 * Feeds short component sources to the parser and checks the tree it builds, along with the exact
 * text and position of its reports. Valid sources go through `component`, which hands back the
 * module's first component; broken ones go to `check_errors` as a source paired with the "line:col
 * message" strings it must give. Some tests drive the parser state `p` by hand after `start`, and
 * there the current token decides which parse function can be called next. The second fixture
 * merges #view regions into a module that is already parsed, so later merges in a test see what
 * earlier ones left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/parser.h"
#include "module_fixture.h"

namespace {

// Returned nodes belong to the parsed module, so tests read them and free nothing.
struct Components : ModuleTextFixture {
    // The only component of a module that parses.
    const AstComponent *component(const std::string &src) {
        // A failed parse gives null here instead of a dereference, which is why callers put
        // ASSERT_NE on the result before they read any field.
        AstModule *m = parse_ok(src);
        return m ? m->components : nullptr;
    }
};

// "1:col message" for a one-line source, the column where needle first stands.
std::string at(const std::string &src, const std::string &needle, const std::string &message, size_t from = 0) {
    // `find` counts from 0 and columns from 1, hence the + 1: in "component C ;" the ';' has index
    // 12 and the result starts with "1:13". A needle that is absent gives npos, which wraps to
    // column 0, so a mistyped needle fails the comparison. The first match wins, so a needle must
    // be long enough not to occur earlier in the source.
    return "1:" + std::to_string(src.find(needle, from) + 1) + " " + message;
}

// Builds a case that expects exactly one report. The source is used twice, as parser input and to
// work out the column, so the two can't drift apart when a source is edited.
ErrorCase one(const std::string &src, const std::string &needle, const std::string &message) {
    return {src, {at(src, needle, message)}};
}

TEST_F(Components, MembersFillEveryList) {
    // Holds one member of each plain kind, so a member stored in the wrong list shows up as a
    // wrong count. The view has a prop, a slot fill and a node inside that fill.
    const AstComponent *c = component(
        "component C { prop a: i32 = 1; var n = 0; state open: bool; event changed(v: i32); slot header; "
        "view { Row { label: title; slot header { Text { } }; } } }");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(text_of(c->name, c->name_len), "C");
    ASSERT_EQ(c->prop_count, 1u);
    EXPECT_NE(c->props[0].default_, nullptr);
    ASSERT_EQ(c->var_count, 1u);
    // `n` is declared without a type, so a non-null type here must have been filled in by the
    // parser. The ASSERT guards the read of `prim` below.
    ASSERT_NE(c->vars[0].type, nullptr);
    EXPECT_EQ(c->vars[0].type->prim.prim, u32(TOK_KW_I64));  // from the literal
    EXPECT_EQ(c->state_count, 1u);
    ASSERT_EQ(c->event_count, 1u);
    EXPECT_EQ(c->events[0].param_count, 1u);
    EXPECT_EQ(c->slot_count, 1u);
    ASSERT_NE(c->view, nullptr);
    const AstViewNode *row = c->view;
    EXPECT_EQ(row->kind, u32(VIEW_INSTANCE));
    EXPECT_EQ(row->instance.prop_count, 1u);
    // `slot header { ... }` inside an instance is a fill, whereas `slot header;` in the component
    // body is a declaration. Both use the same name here and must be counted separately.
    ASSERT_EQ(row->instance.fill_count, 1u);
    EXPECT_EQ(text_of(row->instance.fills[0].name, row->instance.fills[0].name_len), "header");
    EXPECT_NE(row->instance.fills[0].children, nullptr);
    // The Text node hangs under the fill. If it were also linked as a child of Row, it would
    // appear in the tree twice.
    EXPECT_EQ(row->instance.children, nullptr);
    // Member kinds that the source doesn't use leave a null pointer, not an empty table.
    EXPECT_EQ(c->dispatches, nullptr);
    EXPECT_EQ(c->methods, nullptr);
}

TEST_F(Components, VarsMethodsAndDispatches) {
    // The source is spread over lines so that positions can be checked too: the first @dispatch
    // stands on the seventh line behind two spaces.
    const AstComponent *c = component(
        "component C {\n"
        "  var v: i32;\n"
        "  @serial.name(\"x\") @serial.skip var s: bool = true;\n"
        "  var plain: u8;\n"
        "  co fn tick() { }\n"
        "  fn draw() { }\n"
        "  @dispatch(required) fn on(a: i32, b: i32 = 2) -> bool;\n"
        "  @dispatch fn off();\n"
        "  @vesk { }\n"
        "  @vesk { }\n"
        "  view { A { } }\n"
        "  view { B { } }\n"
        "}");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->var_count, 3u);
    EXPECT_EQ(c->vars[0].init, nullptr);
    // `@serial.name` and `@serial.skip` are two separate uses, and both wait for the next var.
    // They must be dropped once that var has taken them, or `plain` would inherit them.
    EXPECT_EQ(c->vars[1].attr_count, 2u);
    EXPECT_EQ(c->vars[2].attr_count, 0u);  // the uses went to the var right after them
    ASSERT_NE(c->methods, nullptr);
    // Methods form a linked list in source order, so `co fn tick` comes first with the flag set
    // and `fn draw` follows with it clear.
    EXPECT_EQ(c->methods->co, 1);
    ASSERT_NE(c->methods->next, nullptr);
    EXPECT_EQ(c->methods->next->co, 0);
    ASSERT_EQ(c->dispatch_count, 2u);
    // `required` comes from the parenthesised word. The second declaration has neither parentheses
    // nor a result, so it checks that the flag and the result type don't carry over from the
    // first.
    EXPECT_EQ(c->dispatches[0].required, 1);
    EXPECT_EQ(c->dispatches[0].param_count, 2u);
    EXPECT_NE(c->dispatches[0].params[1].default_, nullptr);
    EXPECT_NE(c->dispatches[0].ret, nullptr);
    EXPECT_EQ(c->dispatches[0].pos.line, 7u);
    EXPECT_EQ(c->dispatches[0].pos.col, 3u);  // the '@'
    EXPECT_EQ(c->dispatches[1].required, 0);
    EXPECT_EQ(c->dispatches[1].ret, nullptr);
    // Repeated @vesk blocks are chained and both stay, in contrast to the repeated `view`, where
    // one replaces the other.
    ASSERT_NE(c->vesk_blocks, nullptr);
    EXPECT_NE(c->vesk_blocks->next, nullptr);
    ASSERT_NE(c->view, nullptr);
    EXPECT_EQ(text_of(c->view->instance.type, c->view->instance.type_len), "B");  // the later view
}

TEST_F(Components, Limits) {
    // Builds a component with n members of one kind, named m0 to m(n-1). With n one above a limit,
    // the number in the last name equals the limit: seventeen slots end with m16, the first that
    // doesn't fit. A kind that matches none of the comparisons becomes a @dispatch declaration.
    auto members = [](const char *kind, int n) {
        return "component C { " + joined(n, " ", [&](int i) {
                   std::string name = "m" + std::to_string(i);
                   if (!std::strcmp(kind, "slot")) return "slot " + name + ";";
                   if (!std::strcmp(kind, "prop")) return "prop " + name + ": i32;";
                   if (!std::strcmp(kind, "state")) return "state " + name + ": bool;";
                   if (!std::strcmp(kind, "event")) return "event " + name + "();";
                   return "@dispatch fn " + name + "();";
               }) + " }";
    };
    // `needle` marks the start of the first member over the limit. Each one begins at the keyword,
    // or at the '@' for a dispatch, so the report is expected there and not at the member's name.
    struct Limit {
        const char *kind;
        int max;
        const char *needle;
        const char *message;
    } limits[] = {
        {"slot", 16, "slot m16", "too many slots (max 16)"},
        {"prop", 64, "prop m64", "too many props (max 64): group some into a struct prop"},
        {"state", 16, "state m16", "too many state fields (max 16)"},
        {"event", 16, "event m16", "too many events (max 16)"},
        {"dispatch", 32, "@dispatch fn m32", "too many @dispatch declarations (max 32)"},
    };
    for (const Limit &l : limits) {
        // Both sides of the limit are tried: `max` members must parse, and one more must give a
        // single report. Either check alone would miss a limit that is off by one in the other
        // direction.
        EXPECT_NE(parse(members(l.kind, l.max)), nullptr) << l.kind;
        std::string over = members(l.kind, l.max + 1);
        check_errors({one(over, l.needle, l.message)});
    }
    // Sixteen dispatch parameters fit; a seventeenth meets the ')' the list expects.
    auto dispatch = [](int n) {
        // Parameters are named p0 to p(n-1), so with 17 of them the seventeenth is p16, the needle
        // used below.
        return "component C { @dispatch fn d(" + joined(n, ", ", [](int i) { return "p" + std::to_string(i) + ": i32"; }) +
               "); }";
    };
    EXPECT_NE(parse(dispatch(16)), nullptr);
    check_errors({one(dispatch(17), "p16", "expected ')'")});
    // A ninth event parameter is soft: the first eight stay.
    std::string nine = "component C { event e(" +
                       joined(9, ", ", [](int i) { return "p" + std::to_string(i) + ": i32"; }) + "); }";
    // The body parser is called directly, because the test needs the component itself next to the
    // report about it. It expects the component's name as the current token, so `component` has to
    // be consumed first.
    start(nine);
    advance(&p);  // component
    AstComponent *c = parse_component_body_in(&p, false, p.tok.pos);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->event_count, 1u);
    EXPECT_EQ(c->events[0].param_count, 8u);
    // The report points at the event's name, column 21, and not at the ninth parameter.
    EXPECT_EQ(diags, std::vector<std::string>{at(nine, "e(", "an event takes at most 8 parameters: pass a struct for more")});
    // Reaching the end of the text shows that the ninth parameter and the rest of the body were
    // consumed, so a caller could go on with whatever follows the component.
    EXPECT_EQ(p.tok.type, u32(TOK_EOF));
}

TEST_F(Components, Messages) {
    // Needles show two ways of placing a report. A missing ':' or '(' is reported at the token
    // found in its place, but a missing ';' just after the previous token: in "component C { var
    // v: i32 }" the needle " }" gives column 25, right behind `i32`. An unclosed '{' is reported
    // at the brace itself, since the end of the file would say little. With a keyword as name, the
    // stray 5 in the body adds no second report. The needle "co x" is used because "co" alone
    // would match inside "component".
    check_errors({
        one("component C ;", ";", "expected '{'"),
        one("component match { }", "match", "`match` is a keyword: it can't name a component"),
        one("component match { 5 }", "match", "`match` is a keyword: it can't name a component"),
        one("component 5 { }", "5", "expected component name"),
        one("component C { var v; }", ";", "expected ':'"),
        one("component C { var v: i32 }", " }", "expected ';'"),
        one("component C { prop p i32; }", "i32", "expected ':'"),
        one("component C { event e a: i32); }", "a:", "expected '('"),
        one("component C { event e(a i32); }", "i32", "expected ':'"),
        one("component C { event e(a: i32 b: i32); }", "b:", "expected ','"),
        one("component C { state s bool; }", "bool", "expected ':'"),
        one("component C { state s: i32; }", "i32", "state fields must be bool"),
        one("component C { slot s }", " }", "expected ';'"),
        one("component C { @dispatch(x) fn d(); }", "x)", "expected 'required' in @dispatch(...)"),
        one("component C { @dispatch(required fn d(); }", "fn", "expected ')'"),
        one("component C { @dispatch d(); }", "d(", "expected 'fn' after @dispatch"),
        one("component C { @dispatch fn (); }", "()", "expected dispatch method name"),
        one("component C { @dispatch fn d; }", ";", "expected '('"),
        one("component C { @dispatch fn d(a i32); }", "i32", "expected ':'"),
        one("component C { @dispatch fn d(5: i32); }", "5", "expected parameter name"),
        one("component C { @dispatch fn d(a: i32 b: i32); }", "b:", "expected ','"),
        one("component C { @dispatch fn d() }", " }", "expected ';'"),
        one("component C { @serial.x prop p: i32; }", "prop", "an @serial attribute in a component goes before a var"),
        one("component C { @serial prop p: i32; }", "@", "unexpected attribute in component body"),
        one("component C { @other }", "@", "unexpected attribute in component body"),
        one("component C { co x }", "co x", "unexpected token in component body"),
        one("component C { 5 }", "5", "unexpected token in component body"),
        one("component C { view Row { } }", "Row", "expected '{'"),
        one("component C { fn f() { }", "{ fn", "'{' is never closed: expected '}' before the end of the file"),
    });
}

// The var-type and duplicate-method reports are soft: each is delivered while no blocking error
// was, parsing goes on, and the parse yields no module.
TEST_F(Components, SoftReports) {
    check_errors({
        {"component C {\n  var v = f();\n  var w: i32;\n  var u = g();\n}",
         {"2:9 a component var needs a type unless its initializer is a literal: `var name: T = ...;`",
          "4:9 a component var needs a type unless its initializer is a literal: `var name: T = ...;`"}},
        {"component C {\n  fn draw() { }\n  fn draw() { }\n}", {"3:3 duplicate method 'draw' in component 'C'"}},
        {"component C {\n  fn a() { }\n  fn b() { }\n  fn a() { }\n  fn a() { }\n  fn b() { }\n}",
         {"4:3 duplicate method 'a' in component 'C'", "6:3 duplicate method 'b' in component 'C'",
          "5:3 duplicate method 'a' in component 'C'"}},
        // After a blocking error nothing soft is delivered.
        {"component C {\n  fn draw() { }\n  fn draw() { }\n  state s: u8;\n}", {"4:12 state fields must be bool"}},
        {"component C {\n  var v = f(;\n}", {"2:13 expected expression"}},
        // A later blocking error is still delivered after soft ones.
        {"component C {\n  var v = f();\n  5\n}",
         {"2:9 a component var needs a type unless its initializer is a literal: `var name: T = ...;`",
          "3:3 unexpected token in component body"}},
    });
}

TEST_F(Components, ManyMethodsAreCheckedQuickly) {
    // Twenty thousand methods, every name twice: the duplicate check does not compare each pair,
    // and still reports in the order of the methods the repeats follow.
    std::string src = "component C {\n" + joined(20000, "\n", [](int i) { return "fn m" + std::to_string(i % 10000) + "() { }"; }) + "\n}";
    EXPECT_EQ(parse(src), nullptr);
    // Has to be an ASSERT, since the index 9999 below would run past a shorter list.
    ASSERT_EQ(diags.size(), 10000u);
    EXPECT_EQ(diags[0], "10002:1 duplicate method 'm0' in component 'C'");
    EXPECT_EQ(diags[9999], "20001:1 duplicate method 'm9999' in component 'C'");
}

TEST_F(Components, ModuleLevelKeepsEarlierFailure) {
    start("component C { } component D { 5 }");
    // Simulates a failure from earlier in the module. The call must still judge component C on its
    // own and return it, then put the flag back so the earlier failure isn't lost.
    p.failed = 1;
    AstComponent *c = parse_component_of_module(&p, true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pub, 1);
    EXPECT_EQ(p.failed, 1);  // restored
    // The depth has to return to zero, or the parser would still count itself as inside a
    // component at module level.
    EXPECT_EQ(p.component_depth, 0u);
    // Cleared so that the flag seen after the next call can only come from component D. That call
    // needs no new `start`, because the first one stopped with D's `component` as the current
    // token.
    p.failed = 0;
    EXPECT_EQ(parse_component_of_module(&p, false), nullptr);
    EXPECT_EQ(p.failed, 1);
}

TEST_F(Components, OneComponentLeavesTheRestToTheCaller) {
    // The text starts at the name: this entry point expects its caller to have consumed
    // `component` already. It takes a scanner instead of a parser state, and the caller keeps
    // using that scanner afterwards.
    Scanner *s = scanner("Widget { prop a: i32; } fn after() { }");
    AstComponent *c = vesk_parse_one_component(arena, s, true, module_collect, &diags);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(text_of(c->name, c->name_len), "Widget");
    EXPECT_EQ(c->pub, 1);
    EXPECT_EQ(c->pos.col, 1u);
    // The scanner must stand directly behind the component's '}'. If the parser kept a token it
    // had read ahead, `fn` would be missing here and the caller would lose the start of the next
    // declaration.
    Token next = vesk_scanner_next(s);
    EXPECT_EQ(next.type, u32(TOK_KW_FN));
    EXPECT_EQ(vesk_parse_one_component(arena, scanner("Widget { 5 }"), false, module_collect, &diags), nullptr);
}

TEST_F(Components, ShaderStageWords) {
    // A stage word counts only together with the token after it. `vertex` and `pixel` need `fn`,
    // `task` and `mesh` need '(', and `compute` takes either. That leaves the same words usable as
    // ordinary names elsewhere, as in `fn vertex`.
    struct Case {
        const char *src;
        u8 stage;
    } cases[] = {
        {"vertex fn", SHADER_VERTEX}, {"pixel fn", SHADER_PIXEL},   {"compute(64)", SHADER_COMPUTE},
        {"compute fn", SHADER_COMPUTE}, {"task(8)", SHADER_TASK},  {"mesh(8)", SHADER_MESH},
        {"task fn", SHADER_NONE},     {"mesh fn", SHADER_NONE},     {"pixel", SHADER_NONE},
        {"vertex(", SHADER_NONE},     {"helper fn", SHADER_NONE},   {"fn vertex", SHADER_NONE},
    };
    for (const Case &c : cases) {
        start(c.src);
        EXPECT_EQ(shader_stage_word(&p), c.stage) << c.src;
        EXPECT_EQ(p.tok.pos.col, 1u) << c.src;  // nothing consumed
    }
}

// ---------------------------------------------------------------------------------------------
// Views

std::string in_view(const std::string &nodes) { return "component C { view { " + nodes + " } }"; }

TEST_F(Components, ViewMessages) {
    // Both generators number from 0, so 17 fills end with s16 and 65 props with p64, each one past
    // its limit.
    auto fills = [](int n) { return joined(n, " ", [](int i) { return "slot s" + std::to_string(i) + " { };"; }); };
    auto props = [](int n) { return joined(n, " ", [](int i) { return "p" + std::to_string(i) + ": 1;"; }); };
    std::string many_fills = in_view("X { " + fills(17) + " }");
    std::string many_props = in_view("X { " + props(65) + " }");
    // The wrapper puts 21 characters before the nodes. In `for (x in xs { }` the nodes fill
    // columns 22 to 37, so the view's own '}' stands at 39, where the missing ')' is noticed. The
    // limits are noticed at different points: the seventeenth fill is reported at the instance's
    // closing brace, after the fill has been read, and the sixty-fifth prop at its value.
    check_errors({
        one(in_view("for x in xs) { }"), "x in", "expected '('"),
        one(in_view("for (5 in xs) { }"), "5", "expected loop variable"),
        one(in_view("for (x on xs) { }"), "on xs", "expected 'in'"),
        // `xs { }` reads as a struct literal, so the ')' is missed at the view's brace.
        {in_view("for (x in xs { }"), {"1:39 expected ')'"}},
        one(in_view("for (x in xs) Row { }"), "Row", "expected '{'"),
        one(in_view("if x) { }"), "x)", "expected '('"),
        {in_view("if (x { }"), {"1:32 expected ')'"}},
        one(in_view("if (x) Row { }"), "Row", "expected '{'"),
        one(in_view("if (x) { } else Row { }"), "Row", "expected '{'"),
        one(in_view("5"), "5", "expected component or control flow in view tree"),
        one(in_view("Row 5"), "5", "expected '{' after component name"),
        one(in_view("a.5 { }"), "5", "expected a name after '.' in view tree"),
        one(in_view("X { slot s Row { } }"), "Row", "expected '{' after slot name"),
        one(in_view("X { slot s { } Y; }"), " Y;", "expected ';'"),  // just after the brace
        {many_fills, {at(many_fills, "} }", "too many slot fills (max 16)", many_fills.find("s16"))}},
        one(many_props, "1; }", "too many view props (max 64)"),
        one(in_view("X { a b }"), "b", "unexpected token in view tree"),
        one(in_view("X { a.b; }"), ";", "expected '{'"),  // a dotted child is an instance
        one(in_view("X { 7 }"), "7", "unexpected token in component body"),
        one(in_view("X { a: 1 }"), " } }", "expected ';'"),  // just after the value
    });
    // Fills and props are filled to their limits in one instance, which shows that they are
    // counted apart and don't share one table.
    EXPECT_NE(parse(in_view("X { " + fills(16) + " " + props(64) + " }")), nullptr);
}

TEST_F(Components, ViewNodes) {
    // Four sibling nodes, walked through `next` below. The `else if` must not count as a fifth
    // sibling, as it belongs to the first `if`.
    std::string src = in_view("Foo; a.b.Button { } if (x) { A { } } else if (y) { B { } } for (item in items) { Row { } }");
    const AstComponent *c = component(src);
    ASSERT_NE(c, nullptr);
    const AstViewNode *n = c->view;
    ASSERT_NE(n, nullptr);
    // A bare name followed by ';' refers to a slot, while the same name with braces would be an
    // instance.
    EXPECT_EQ(n->kind, u32(VIEW_SLOT_REF));
    EXPECT_EQ(text_of(n->slot_ref.name, n->slot_ref.name_len), "Foo");
    n = n->next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, u32(VIEW_INSTANCE));
    // The dots stay in the name: the path is kept as one piece of text, not split into parts.
    EXPECT_EQ(text_of(n->instance.type, n->instance.type_len), "a.b.Button");
    n = n->next;
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->kind, u32(VIEW_IF));
    ASSERT_NE(n->view_if.else_, nullptr);
    EXPECT_EQ(n->view_if.else_->kind, u32(VIEW_IF));  // else if nests a view_if
    EXPECT_EQ(n->view_if.else_->next, nullptr);
    EXPECT_EQ(n->view_if.else_->view_if.else_, nullptr);
    n = n->next;
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->kind, u32(VIEW_FOR));
    EXPECT_EQ(text_of(n->view_for.var, n->view_for.var_len), "item");
    // The loop variable has a position of its own, apart from the node's. `item` first occurs in
    // the source as the variable, ahead of `items`, so the search finds the right column.
    EXPECT_EQ(n->view_for.var_at.col, src.find("item") + 1);
    EXPECT_EQ(n->next, nullptr);
}

TEST_F(Components, DeepViewsStopAtTheNestingLimit) {
    const int n = 100000;
    // Each shape nests a different construct, so every recursive path needs its own depth check.
    // Without one, a hundred thousand levels could exhaust the stack instead of giving a report.
    for (const std::string &nodes : {repeat("A { ", n) + repeat("} ", n), repeat("if (x) { ", n) + repeat("} ", n),
                                     repeat("for (x in y) { ", n) + repeat("} ", n),
                                     repeat("X { slot s { ", n) + repeat("}; } ", n)}) {
        EXPECT_EQ(parse(in_view(nodes)), nullptr);
        // One report for the whole input: the enclosing levels must not add their own complaints
        // while the parser backs out.
        ASSERT_EQ(diags.size(), 1u);
        EXPECT_NE(diags[0].find("nesting too deep"), std::string::npos) << diags[0];
    }
    // An else-if chain is read in a loop: its length costs no depth.
    std::string chain = "if (a) { }" + repeat(" else if (a) { }", n) + " else { }";
    const AstComponent *c = component(in_view(chain));
    ASSERT_NE(c, nullptr);
    u32 links = 0;
    // Counts the first `if` plus n `else if` links, 100001 in all. The test on `kind` ends the
    // walk at the final plain `else`, whatever `else_` holds there.
    for (const AstViewNode *v = c->view; v && v->kind == VIEW_IF; v = v->view_if.else_) links++;
    EXPECT_EQ(links, u32(n + 1));
}

// ---------------------------------------------------------------------------------------------
// #view regions

struct ViewRegions : ModuleTextFixture {
    AstModule *code(const std::string &src) { return parse_ok(src); }
    bool merge(AstModule *m, const std::string &region) {
        // Clears reports from an earlier merge, so that a test compares only those of this one.
        // The region gets its own scanner, so its positions start again at 1:1.
        diags.clear();
        return vesk_merge_view_region(arena, m, scanner(region), module_collect, &diags);
    }
    // Compares the local name, not the path. Tests use the count to show that an injected import
    // is added once, however many regions are merged.
    static u32 count_imports(const AstModule *m, const char *local) {
        u32 n = 0;
        for (const AstImport *i = m->imports; i; i = i->next)
            if (text_of(i->local, i->local_len) == local) n++;
        return n;
    }
};

TEST_F(ViewRegions, CommentsOnlyMergeNothing) {
    AstModule *m = code("fn main() { }");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(merge(m, "// nothing\n/* here */\n"));
    EXPECT_EQ(m->components, nullptr);
    // Without a component in the region, even the import that comes with merged components must
    // stay out.
    EXPECT_EQ(m->imports, nullptr);
}

TEST_F(ViewRegions, ComponentsJoinAfterTheModulesOwn) {
    AstModule *m = code("import io from \"io\";\ncomponent A { }");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(merge(m, "pub component X { }\ncomponent Y { }\n"));
    EXPECT_TRUE(diags.empty());
    std::vector<std::string> names;
    // A '+' marks public components, so one comparison covers order, names and visibility.
    for (const AstComponent *c = m->components; c; c = c->next) names.push_back(text_of(c->name, c->name_len) + (c->pub ? "+" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "X+", "Y"}));
    ASSERT_EQ(count_imports(m, "vesk-conv"), 1u);
    // The source's own import of `io` comes first, so the injected one is its successor in the
    // list.
    const AstImport *conv = m->imports->next;
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->origin, u32(IMPORT_INJECTED));
    EXPECT_EQ(conv->optional, 1);
    EXPECT_EQ(text_of(conv->path, conv->path_len), "conv");
    EXPECT_EQ(conv->pos.line, 1u);  // the first merged component's
    EXPECT_EQ(conv->pos.col, 15u);
    // A second merge finds the optional import and adds none.
    ASSERT_TRUE(merge(m, "component Z { }"));
    EXPECT_EQ(count_imports(m, "vesk-conv"), 1u);
}

TEST_F(ViewRegions, TranslatableTextBringsTheLocaleImport) {
    AstModule *m = code("fn main() { }");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(merge(m, "component X { view { Text { text: @t(\"Hello\"); } Text { text: @t(\"Bye\"); } } }"));
    // `diags[0]` is evaluated only when the check fails, and then the list has an entry, so the
    // index is valid.
    EXPECT_TRUE(diags.empty()) << diags[0];
    u32 uses = 0;
    for (const AstTrUse *u = m->tr_uses; u; u = u->next) uses++;
    EXPECT_EQ(uses, 2u);
    // Two uses of @t bring a single import. The later merge must notice that it is already there,
    // even though it comes from another region.
    EXPECT_EQ(count_imports(m, "vesk-locale"), 1u);
    ASSERT_TRUE(merge(m, "component Y { view { Text { text: @t(\"Again\"); } } }"));
    EXPECT_EQ(count_imports(m, "vesk-locale"), 1u);
}

TEST_F(ViewRegions, FailuresReturnFalse) {
    AstModule *m = code("fn main() { }");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(merge(m, "component X { 5 }"));
    EXPECT_EQ(diags, std::vector<std::string>{"1:15 unexpected token in component body"});
    // The failed region leaves no partly built component in the module.
    EXPECT_EQ(m->components, nullptr);
    EXPECT_FALSE(merge(m, "fn f() { }"));
    EXPECT_EQ(diags, std::vector<std::string>{"1:1 expected 'component' declaration in #view region"});
}

TEST_F(ViewRegions, TheModulesProfileHolds) {
    AstModule *m = code("@profile(t0);\nfn main() { }");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(merge(m, "component X { prop s: string; }"));
    ASSERT_NE(m->components, nullptr);
    // The region's text names no profile, so the flag on the `string` type can only come from the
    // module being merged into.
    EXPECT_EQ(m->components->props[0].type->t0_string, 1);
}

TEST_F(ViewRegions, StandAloneViews) {
    AstComponent *list = vesk_parse_view(arena, scanner("component A { } pub component B { view { X { } } }"), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->pub, 1);
    EXPECT_NE(list->next->view, nullptr);
    // Null stands for an empty list as well as for a failed parse, as the next check shows. With
    // no report function passed, the result alone can't tell the two apart.
    EXPECT_EQ(vesk_parse_view(arena, scanner(""), nullptr, nullptr), nullptr);
    EXPECT_EQ(vesk_parse_view(arena, scanner("component A { 5 }"), nullptr, nullptr), nullptr);
}

}  // namespace
