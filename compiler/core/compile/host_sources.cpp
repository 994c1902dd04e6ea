// Host module sources: each host module's interface text (the module API line format) becomes
// the source of a module "host:<name>" whose functions are externs of the library
// "__host__<name>"; declarations qualified with a module that is not a host module gather in
// modules "host-types:<name>".
#include "host_sources.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "front/arena.h"
#include "front/ast.h"
#include "front/read_file.h"
#include "comptime/host_exchange.h"
#include "front/token.h"

namespace {

// One host module on its way through the generator. read_interface turns iface into decls and
// fnlines, generate renders first_text from them and parses it into first, and final_source reads
// the types in first to write source and wrappers. At the end of generate, first and first_text
// are cleared, because the parse lives in an arena that ends there.
struct HostModuleText {
    std::string name;
    std::string iface;
    std::string decls;    // the declarations, rendered
    std::string fnlines;  // the function lines without keyword and qualifier, one per line
    std::string source;
    std::string first_text;      // the first pass's source, which its parse points into
    AstModule *first = nullptr;  // the first-pass parse
    std::vector<HostWrapper> wrappers;  // the functions behind a wrapper, in order
};

// Such a module has no function lines, so one pass is enough: source is both the text parsed for
// type lookups and the text handed out.
struct HostTypesText {
    std::string name;
    std::string decls;
    std::string source;
    AstModule *first = nullptr;
};

// The first error of a generated source's parse.
struct FirstError {
    bool taken = false;
    u32 line = 0;
    u32 col = 0;
    char message[512] = {};
};

// The diagnostic callback of vesk_host_source_parse, with a FirstError as its user pointer. Later
// errors are dropped, and warnings do not count as a failure.
void first_error(const Diag *d, void *user) {
    auto *e = static_cast<FirstError *>(user);
    if (e->taken || d->severity != DIAG_ERROR) return;
    e->taken = true;
    e->line = d->pos.line;
    e->col = d->pos.col;
    // The text is copied, cut to 511 bytes, so it does not depend on how long the diagnostic
    // lives.
    std::snprintf(e->message, sizeof e->message, "%s", d->message ? d->message : "a parse error");
}

// Covers ASCII letters, digits and '_' without regard to locale, and does not ask whether a name
// may begin with the character.
bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Strips spaces and nothing else, so tabs stay. The result is a view into the same text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Splits at `sep` outside quotes and brackets.
std::vector<std::string_view> split_outside(std::string_view s, char sep) {
    // Splitting "a: i32, f: fn(i32, i32)" at ',' gives "a: i32" and " f: fn(i32, i32)": the comma
    // inside the brackets does not split, and spaces around a part are left to the caller. Empty
    // input gives one empty part, and a separator at the end gives an empty last part.
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (quoted) {
            // Steps over the escaped character, so that \" does not end the string.
            if (c == '\\') i++;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(' || c == '[' || c == '{') {
            // The three kinds of bracket share one depth; which kind closes which is not checked.
            depth++;
        } else if (c == ')' || c == ']' || c == '}') {
            depth--;
        } else if (c == sep && depth == 0) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

// The state shared by one generation. The names of all host modules are in place before the first
// interface is read, whereas types grows during the reading. The parsed trees are looked up
// through both lists, so neither may change size once parsing has begun.
struct Generator {
    std::vector<HostModuleText> modules;
    std::vector<HostTypesText> types;
    std::string fault;

    // A module may refer to one that stands later in the list, since make_sources adds them all
    // before generate starts.
    bool is_host_module(std::string_view name) const {
        for (const HostModuleText &m : modules)
            if (m.name == name) return true;
        return false;
    }

    // Keeps the first fault and ignores later ones. The module's name and the reason are parted by
    // a line break, which build_host_program relies on to join them. The format attribute counts
    // the implicit this as argument 1, hence 3 and 4.
    void fail(const std::string &module, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        if (!fault.empty()) return;
        char text[1024];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        fault = module + "\n" + text;
    }
};

// A closing brace as the declarations are written: spaces before it dropped, a ';' before it
// unless the text already ends a member.
void close_brace(std::string &out) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // So "S { x: i32 " ends as "S { x: i32; }", while "S { " becomes "S { }" without a stray ';'.
    if (!out.empty() && out.back() != ';' && out.back() != '{' && out.back() != '}') out += ';';
    out += " }";
}

// "pub <keyword> <body>\n", the body's braces closed as declarations are written.
std::string render(std::string_view keyword, std::string_view body) {
    std::string out = "pub ";
    out.append(keyword);
    out += ' ';
    // The last brace closes the declaration: it is written by close_brace below, and text after it
    // is dropped. A body without a brace is copied as it stands.
    size_t last = body.rfind('}');
    if (last == std::string_view::npos) {
        out.append(body);
        out += '\n';
        return out;
    }
    // Inner braces are rewritten for tagged declarations alone; in a struct or an enum they are
    // copied unchanged.
    bool tagged = keyword == "tagged";
    for (size_t i = 0; i < last; i++) {
        char c = body[i];
        if (!(tagged && c == '}')) {
            out += c;
            continue;
        }
        close_brace(out);
        // A ';' after an inner brace is left out. The body "T { A { x: i32 }; B }" therefore comes
        // out as "pub tagged T { A { x: i32; } B; }".
        size_t j = i + 1;
        while (j < last && body[j] == ' ') j++;
        if (j < last && body[j] == ';') {
            out.append(body.substr(i + 1, j - i - 1));
            i = j;
        }
    }
    close_brace(out);
    out += '\n';
    return out;
}

// "import <name> from host;" for every other host module and host-types module whose name,
// followed by '.', appears in the text at its start or after a character no name holds.
std::string import_lines(const Generator &g, std::string_view text, std::string_view own) {
    // For the name "gfx", the text "gfx.Color" counts, while "mygfx.Color" and "a.gfx.Color" do
    // not, because of the character before it. This is a plain text search, so a match inside a
    // string counts too; a match that fails the test moves the search on by one character.
    auto named = [&](const std::string &name) {
        if (name == own) return false;
        for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
            bool starts = at == 0 || !(ident_char(text[at - 1]) || text[at - 1] == '.');
            if (starts && at + name.size() < text.size() && text[at + name.size()] == '.') return true;
        }
        return false;
    };
    std::string out;
    for (const HostModuleText &m : g.modules)
        if (named(m.name)) out += "import " + m.name + " from host;\n";
    // Host-types modules are also imported "from host", which is why vesk_host_sources_find can be
    // asked to look among them.
    for (const HostTypesText &t : g.types)
        if (named(t.name)) out += "import " + t.name + " from host;\n";
    return out;
}

// The parameter list of a function line: the text between its first '(' and the matching ')'.
bool param_range(std::string_view line, size_t *open, size_t *close) {
    // Nested parentheses are counted, so in "f(cb: fn(i32) -> i32, n: i32) -> void" the range ends
    // before " -> void". When nothing matches, the outputs are left unset and must not be read.
    size_t o = line.find('(');
    if (o == std::string_view::npos) return false;
    int depth = 0;
    for (size_t i = o; i < line.size(); i++) {
        if (line[i] == '(') depth++;
        else if (line[i] == ')' && --depth == 0) {
            *open = o;
            *close = i;
            return true;
        }
    }
    return false;
}

// The space before '=' is part of the test: "n: i32 = 3" has a default, while "n: i32=3" is not
// seen as one.
bool has_default(std::string_view param) { return param.find(" =") != std::string_view::npos; }

// A function line declared directly: an extern of the module's library, or, when a parameter
// has a default, an extern without the defaults behind a function that keeps them.
std::string direct_declaration(std::string_view line) {
    size_t open, close;
    std::vector<std::string_view> params;
    // The outputs are read only after param_range succeeded; an empty "()" leaves the list empty
    // instead of holding one empty parameter.
    if (param_range(line, &open, &close) && close > open + 1)
        params = split_outside(line.substr(open + 1, close - open - 1), ',');
    bool defaults = false;
    for (std::string_view p : params) defaults = defaults || has_default(p);
    if (!defaults) return "pub extern fn " + std::string(line) + ";\n";
    // The line "f(a: i32 = 1) -> i32" becomes "extern fn __hx_def_f(a: i32) -> i32;" followed by a
    // public f that keeps "a: i32 = 1" and returns __hx_def_f(a). Either form writes one extern
    // for the line, and final_source counts on that when it pairs lines with parsed functions.
    std::string out = "extern fn __hx_def_";
    out.append(line.substr(0, open + 1));
    for (size_t i = 0; i < params.size(); i++) {
        std::string_view p = params[i];
        size_t eq = p.find(" =");
        if (eq != std::string_view::npos) p = p.substr(0, eq);
        while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
        if (i) out += ", ";
        out.append(p);
    }
    out.append(line.substr(close));
    out += ";\n";
    std::string_view name = trim(line.substr(0, open));
    std::string_view tail = trim(line);
    // The result is judged by the last seven characters of the trimmed line, and a void function
    // forwards the call without a return.
    bool void_result = tail.size() >= 7 && tail.substr(tail.size() - 7) == "-> void";
    out += "pub fn ";
    out.append(line);
    out += void_result ? " {\n    " : " {\n    return ";
    out += "__hx_def_";
    out.append(name);
    out += '(';
    // A flag and not the index decides about the comma, because parameters without a colon are
    // skipped.
    bool first = true;
    for (std::string_view p : params) {
        size_t colon = p.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view n = trim(p.substr(0, colon));
        // The call needs the bare name, so the seven characters of "@keeps " in front of it are
        // cut off.
        if (n.substr(0, 7) == "@keeps ") n = trim(n.substr(7));
        if (!first) out += ", ";
        out.append(n);
        first = false;
    }
    out += ");\n}\n";
    return out;
}

// The leading name of a line's declaration and whether a '.' qualifies it.
void qualifier_of(std::string_view rest, std::string_view *qualifier, std::string_view *body) {
    // "gfx.Color { r: u8 }" gives "gfx" and "Color { r: u8 }". In "Color { c: gfx.X }" the scan
    // stops at the space, so the later dot does not count and the whole text is the body.
    size_t n = 0;
    while (n < rest.size() && ident_char(rest[n])) n++;
    if (n < rest.size() && rest[n] == '.') {
        *qualifier = rest.substr(0, n);
        *body = rest.substr(n + 1);
    } else {
        *qualifier = {};
        *body = rest;
    }
}

// Puts a backslash before quotes, backslashes and both braces, so that the reason stays one string
// literal: a "b" {c} is written as a \"b\" \{c\}.
void escape_reason(std::string &out, std::string_view reason) {
    for (char c : reason) {
        if (c == '\\' || c == '"' || c == '{' || c == '}') out += '\\';
        out += c;
    }
}

// A component line: the component itself, and a function giving each prop default.
void component_lines(std::string &decls, std::string_view body) {
    // The component is written as it came. For "Box { prop w: i32 = 4; }" the code below adds "pub
    // fn __vd_Box_w() -> i32 { return 4; }". A body without matched braces yields the component
    // line and no such functions.
    decls += "pub component ";
    decls.append(body);
    decls += '\n';
    size_t open = body.find('{');
    if (open == std::string_view::npos) return;
    std::string_view type = body.substr(0, open);
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    int depth = 0;
    size_t close = std::string_view::npos;
    for (size_t i = open; i < body.size() && close == std::string_view::npos; i++) {
        if (body[i] == '{') depth++;
        else if (body[i] == '}' && --depth == 0) close = i;
    }
    if (close == std::string_view::npos) return;
    // Splitting outside quotes and brackets keeps a default such as "a;b" in one piece.
    for (std::string_view member : split_outside(body.substr(open + 1, close - open - 1), ';')) {
        while (!member.empty() && member.front() == ' ') member.remove_prefix(1);
        if (member.substr(0, 5) != "prop ") continue;
        size_t colon = member.find(':');
        size_t eq = member.find(" =");
        // Members that have no default, or no type before it, get no function.
        if (colon == std::string_view::npos || eq == std::string_view::npos || eq < colon) continue;
        std::string_view prop = member.substr(5, colon - 5);
        std::string_view prop_type = trim(member.substr(colon + 1, eq - colon - 1));
        std::string_view value = trim(member.substr(eq + 2));
        decls += "pub fn __vd_";
        decls.append(type);
        decls += '_';
        decls.append(prop);
        decls += "() -> ";
        decls.append(prop_type);
        decls += " { return ";
        decls.append(value);
        decls += "; }\n";
    }
}

// Reads one host module's interface into its declarations and function lines.
bool read_interface(Generator &g, HostModuleText &m) {
    // Walks the interface line by line: the first word is the keyword, the rest its body. Lines
    // without a space and unknown keywords are passed over without a fault, so a wrong generator
    // size is the one thing that makes this return false.
    std::string_view text = m.iface;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end < text.size() ? end + 1 : end;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        std::string_view keyword = line.substr(0, space);
        std::string_view rest = line.substr(space + 1);
        std::string_view qualifier, body;
        qualifier_of(rest, &qualifier, &body);
        // A declaration belongs to this module when it has no qualifier or names the module
        // itself.
        bool own = qualifier.empty() || qualifier == m.name;
        if (keyword == "fn") {
            // The line break goes between lines and not after the last, because lines_of would
            // turn a closing one into an extra empty line.
            if (!m.fnlines.empty()) m.fnlines += '\n';
            m.fnlines.append(body);
        } else if (keyword == "gen") {
            // A line "gen list 120" is followed by 120 raw bytes of source. They are taken by
            // count, since they may hold line breaks and words that would otherwise be read as
            // keywords.
            size_t last_space = rest.rfind(' ');
            std::string_view name = last_space == std::string_view::npos ? rest : rest.substr(0, last_space);
            std::string_view count = last_space == std::string_view::npos ? std::string_view{} : rest.substr(last_space + 1);
            size_t n = 0;
            bool number = !count.empty();
            for (char c : count) {
                // The limit is tested before multiplying, so n stays near 10 * 2^40 at most and a
                // long run of digits cannot wrap a 64-bit size.
                if (c < '0' || c > '9' || n > (size_t(1) << 40)) number = false;
                else n = n * 10 + size_t(c - '0');
            }
            size_t left = text.size() - at;
            // Checked against the rest of the text before the bytes are taken. A count that is
            // absent or not a number is reported as 0 bytes.
            if (!number || n > left) {
                g.fail(m.name, "the generator `%.*s` is %llu bytes, but %llu are left of the interface text",
                       int(name.size()), name.data(), (unsigned long long)(number ? n : 0), (unsigned long long)left);
                return false;
            }
            m.decls += "pub @vesk ";
            m.decls.append(text.substr(at, n));
            m.decls += '\n';
            at += n;
            // The line break after the raw bytes is optional and is not part of the count.
            if (at < text.size() && text[at] == '\n') at++;
        } else if (keyword == "struct" || keyword == "enum" || keyword == "tagged") {
            if (own) {
                m.decls += render(keyword, body);
            } else if (!g.is_host_module(qualifier)) {
                HostTypesText *t = nullptr;
                for (HostTypesText &e : g.types)
                    if (e.name == qualifier) t = &e;
                if (!t) {
                    g.types.push_back(HostTypesText{});
                    // The address is taken after push_back, which may have moved the elements.
                    t = &g.types.back();
                    t->name = std::string(qualifier);
                }
                std::string decl = render(keyword, body);
                // Several interfaces may carry the same type, so an identical declaration is added
                // once. The match has to begin at a line start, and the rendered text ends in a
                // line break, so part of another declaration does not count.
                bool known = false;
                for (size_t p = t->decls.find(decl); p != std::string::npos && !known; p = t->decls.find(decl, p + 1))
                    known = p == 0 || t->decls[p - 1] == '\n';
                if (!known) t->decls += decl;
            }
        } else if (keyword == "nocomp" && own) {
            size_t sp = body.find(' ');
            std::string_view type = sp == std::string_view::npos ? body : body.substr(0, sp);
            std::string_view reason = sp == std::string_view::npos ? std::string_view{} : body.substr(sp + 1);
            // "nocomp Foo holds a pointer" becomes a constant __noscript_Foo with the text "holds
            // a pointer"; without a reason the string is empty.
            m.decls += "pub const __noscript_";
            m.decls.append(type);
            m.decls += ": string = \"";
            escape_reason(m.decls, reason);
            m.decls += "\";\n";
        } else if (keyword == "component" && own) {
            component_lines(m.decls, body);
        }
    }
    return true;
}

// The part that both passes share: the link line, the imports, then the declarations. Imports are
// looked for in the function lines as well, since the functions written after this text use the
// same names.
std::string head(const Generator &g, const HostModuleText &m) {
    std::string out = "@link(\"__host__" + m.name + "\");\n";
    out += import_lines(g, m.decls + m.fnlines, m.name);
    out += m.decls;
    return out;
}

// Empty text has no lines, but text that ends in a line break has an empty last line. The views
// point into the text given.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    size_t at = 0;
    while (true) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return lines;
}

// The tree points into text, so the caller has to keep that string unchanged for as long as the
// tree is used. On failure the reason is recorded under the module's name.
AstModule *parse_generated(Generator &g, Arena *arena, const std::string &module, const std::string &text,
                           const char *path) {
    char message[1024];
    AstModule *tree = vesk_host_source_parse(arena, text.c_str(), text.size(), path, message, sizeof message);
    if (!tree) g.fail(module, "%s", message);
    return tree;
}

// The module of that name among the host and host-types modules (the last one wins).
const AstModule *module_named(const Generator &g, std::string_view name) {
    // Gives null for an unknown name, and also for a module whose first pass has not been parsed
    // yet.
    const AstModule *found = nullptr;
    for (const HostModuleText &m : g.modules)
        if (m.name == name) found = m.first;
    for (const HostTypesText &t : g.types)
        if (t.name == name) found = t.first;
    return found;
}

// The lookup of the plans: a qualified name in the module it names, a bare one where it is
// written; spelled bare in the module being generated, else qualified.
struct PlanLookup {
    // Handed to vesk_hx_plan as its user pointer. generated is the module whose source is being
    // written, and it decides how a type's name is spelled.
    const Generator *g;
    const AstModule *generated;
};

bool plan_lookup(void *user, const AstModule *module, const char *name, u32 len, const AstStruct **out_struct,
                 const AstEnum **out_enum, const AstTagged **out_tagged, const AstModule **out_module, char *text,
                 u32 text_cap, char *message, u32 message_cap) {
    // The struct, enum and tagged outputs must be null on entry, because the searches below stop
    // at the first one that is set. Structs are tried first, then enums, then tagged types, so a
    // successful lookup sets one of the three.
    const PlanLookup *l = static_cast<const PlanLookup *>(user);
    std::string_view written(name, len), bare = written, qualifier;
    const AstModule *in = module;
    // "gfx.Color" is looked for as "Color" in the module gfx. An unknown qualifier leaves in null,
    // and the lookup ends below as not declared.
    if (size_t dot = written.find('.'); dot != std::string_view::npos) {
        qualifier = written.substr(0, dot);
        bare = written.substr(dot + 1);
        in = module_named(*l->g, qualifier);
    }
    // The owner's name is found by comparing tree addresses, as a bare name does not say which
    // module it was written in.
    std::string_view owner;
    if (in) {
        for (const HostModuleText &m : l->g->modules)
            if (m.first == in) owner = m.name;
        for (const HostTypesText &t : l->g->types)
            if (t.first == in) owner = t.name;
    }
    for (const AstStruct *s = in ? in->structs : nullptr; s && !*out_struct; s = s->next)
        if (bare == std::string_view(s->name, s->name_len)) *out_struct = s;
    for (const AstEnum *e = in && !*out_struct ? in->enums : nullptr; e && !*out_enum; e = e->next)
        if (bare == std::string_view(e->name, e->name_len)) *out_enum = e;
    for (const AstTagged *t = in && !*out_struct && !*out_enum ? in->taggeds : nullptr; t && !*out_tagged; t = t->next)
        if (bare == std::string_view(t->name, t->name_len)) *out_tagged = t;
    if (!*out_struct && !*out_enum && !*out_tagged) {
        std::snprintf(message, message_cap, "'%.*s' is not declared", int(len), name);
        return false;
    }
    *out_module = in;
    // A type Color of gfx is written "Color" in the source of gfx and "gfx.Color" in that of other
    // modules.
    int n = in == l->generated ? std::snprintf(text, text_cap, "%.*s", int(bare.size()), bare.data())
                               : std::snprintf(text, text_cap, "%.*s.%.*s", int(owner.size()), owner.data(),
                                               int(bare.size()), bare.data());
    // snprintf returns the length without the closing zero, so a result equal to the capacity
    // already means that the name was cut.
    if (n < 0 || u32(n) >= text_cap) {
        std::snprintf(message, message_cap, "'%.*s' is too long a name", int(len), name);
        return false;
    }
    return true;
}

// The plans of a function's parameters and result in the arena; false with the first
// failure's message.
bool fn_plans(const Generator &g, const HostModuleText &m, Arena *arena, const AstFn *f, HxPlan **params, HxPlan **result,
              char *why, u32 why_size) {
    // params must have room for param_count entries; final_source sees to that by refusing more
    // than 64 parameters first.
    PlanLookup l{&g, m.first};
    for (u32 i = 0; i < f->param_count; i++) {
        params[i] = vesk_hx_plan(arena, plan_lookup, &l, m.first, f->params[i].type, why, why_size);
        if (!params[i]) return false;
    }
    *result = vesk_hx_plan(arena, plan_lookup, &l, m.first, f->ret, why, why_size);
    return *result != nullptr;
}

// The wrapper of a function whose values cross as slot arrays: readers and writers of its
// types, the raw extern the host answers, the packing of its arguments and the unpacking of its
// result around the call.
void write_wrapper(HxBuffer *b, std::string_view line, std::string_view name, const AstFn *f, HxPlan **params,
                   HxPlan *result, HostWrapper *counts) {
    // For a function add, the helpers begin with "__hx_add_", which keeps those of different
    // functions in one module apart.
    char prefix[300];
    std::snprintf(prefix, sizeof prefix, "__hx_%.*s_", int(name.size()), name.data());
    // Passed by address to each vesk_hx_emit call below, so the numbering can run on across the
    // types of one function.
    u32 counter = 1;
    for (u32 i = 0; i < f->param_count; i++) vesk_hx_emit(b, params[i], HX_MODE_ARRAYS, prefix, "__hx_", &counter);
    vesk_hx_emit(b, result, HX_MODE_ARRAYS, prefix, "__hx_", &counter);
    int n = int(name.size());
    // The raw extern has the same parameter list for any function: integer slots and strings in,
    // integer slots and strings out, each with its count.
    vesk_hx_printf(b,
                   "extern fn __hx_raw_%.*s(s: *const i64, ns: i64, ss: *const string, nz: i64, r: *i64, nr: i64, rs: *string, "
                   "nrz: i64);\n",
                   n, name.data());
    vesk_hx_printf(b, "fn %spack(", prefix);
    for (u32 i = 0; i < f->param_count; i++) vesk_hx_printf(b, "p%u: %s, ", i, params[i]->text);
    vesk_hx_printf(b, "s: *i64, ss: *string) {\n");
    // Running offsets that end up as totals. If the first parameter takes 2 slots and 1 string,
    // the second is written from slot 2 and string 1. The totals size the arrays below and go to
    // the host with the call.
    u32 ns = 0, nz = 0;
    for (u32 i = 0; i < f->param_count; i++) {
        char value[16], x[16], y[16];
        std::snprintf(value, sizeof value, "p%u", i);
        std::snprintf(x, sizeof x, "%u", ns);
        std::snprintf(y, sizeof y, "%u", nz);
        vesk_hx_printf(b, "    ");
        vesk_hx_write(b, params[i], HX_MODE_ARRAYS, prefix, "__hx_", value, x, y);
        vesk_hx_printf(b, "\n");
        ns += params[i]->slots;
        nz += params[i]->strings;
    }
    vesk_hx_printf(b, "}\n");
    bool returns = result->kind != HX_VOID;
    if (returns) {
        vesk_hx_printf(b, "fn %sunpack(r: *const i64, rs: *const string) -> %s {\n    return ", prefix, result->text);
        // The result has arrays of its own, so its reading starts at offset 0 in both.
        vesk_hx_read(b, result, HX_MODE_ARRAYS, prefix, "__hx_", "0", "0");
        vesk_hx_printf(b, ";\n}\n");
    }
    // The line is used as it came, so callers see the original parameter names, defaults and
    // result.
    vesk_hx_printf(b, "pub fn %.*s {\n", int(line.size()), line.data());
    // The address of element 0 is taken for each array, so each needs at least one element; the
    // counts passed to the raw extern can still be 0.
    auto at_least_1 = [](u32 v) { return v ? v : 1u; };
    vesk_hx_printf(b, "    var __hx_s: [%u]i64;\n    var __hx_ss: [%u]string;\n    var __hx_r: [%u]i64;\n    var __hx_rs: [%u]string;\n",
                   at_least_1(ns), at_least_1(nz), at_least_1(result->slots), at_least_1(result->strings));
    vesk_hx_printf(b, "    %spack(", prefix);
    for (u32 i = 0; i < f->param_count; i++) vesk_hx_printf(b, "%.*s, ", int(f->params[i].name_len), f->params[i].name);
    vesk_hx_printf(b, "&__hx_s[0], &__hx_ss[0]);\n");
    vesk_hx_printf(b,
                   "    __hx_raw_%.*s(&__hx_s[0] as *const i64, %u, &__hx_ss[0] as *const string, %u, &__hx_r[0], %u, "
                   "&__hx_rs[0], %u);\n",
                   n, name.data(), ns, nz, result->slots, result->strings);
    if (returns) vesk_hx_printf(b, "    return %sunpack(&__hx_r[0] as *const i64, &__hx_rs[0] as *const string);\n", prefix);
    vesk_hx_printf(b, "}\n");
    *counts = HostWrapper{std::string(name), ns, nz, result->slots, result->strings};
}

// The final source of one host module: each function line declared directly when its values
// cross as single words, else behind a wrapper over the slot arrays.
bool final_source(Generator &g, HostModuleText &m, Arena *arena) {
    // The failures below break out of the loop instead of returning, so that the buffer is freed
    // at the end on every path.
    HxBuffer b{};
    std::string h = head(g, m);
    vesk_hx_printf(&b, "%s", h.c_str());
    std::vector<std::string_view> lines = lines_of(m.fnlines);
    // Lines and parsed functions are walked side by side. The first pass wrote one extern for each
    // function line in order, so skipping functions that are not extern keeps the two in step.
    const AstFn *f = m.first ? m.first->functions : nullptr;
    bool wrapped = false, ok = true;
    for (std::string_view line : lines) {
        while (f && !f->extern_) f = f->next;
        if (!f) break;
        std::string_view name(f->name, f->name_len);
        // Functions with defaults were parsed under "__hx_def_", nine characters that are removed
        // to get back the name from the interface.
        if (name.substr(0, 9) == "__hx_def_") name.remove_prefix(9);
        if (f->param_count > 64) {
            g.fail(m.name, "%.*s: %u parameters; a host function has at most 64", int(name.size()), name.data(), f->param_count);
            ok = false;
            break;
        }
        HxPlan *params[64], *result = nullptr;
        char why[512];
        // The trial plans made here serve the choice between the two forms and are released right
        // after it. The tree was made before the mark, so it survives.
        ArenaMark mark = vesk_arena_mark(arena);
        // A type that does not cross counts as a plain word here; the wrapper's plans say why.
        PlanLookup l{&g, m.first};
        HxPlan *r = vesk_hx_plan(arena, plan_lookup, &l, m.first, f->ret, nullptr, 0);
        // True as soon as the result or one parameter is reported flat, and that sends the
        // function to the wrapper; otherwise it is declared directly. A plan that cannot be made
        // leaves it false.
        bool flat = r && vesk_hx_result_flat(r);
        for (u32 i = 0; i < f->param_count && !flat; i++) {
            HxPlan *p = vesk_hx_plan(arena, plan_lookup, &l, m.first, f->params[i].type, nullptr, 0);
            flat = p && vesk_hx_param_flat(p);
        }
        vesk_arena_release(arena, mark);
        if (!flat) {
            vesk_hx_printf(&b, "%s", direct_declaration(line).c_str());
            f = f->next;
            continue;
        }
        // Planned again, now for all types and with a message, since the wrapper needs each plan
        // and a type that cannot cross is an error here.
        if (!fn_plans(g, m, arena, f, params, &result, why, sizeof why)) {
            g.fail(m.name, "%.*s: %s", int(name.size()), name.data(), why);
            ok = false;
            break;
        }
        m.wrappers.emplace_back();
        write_wrapper(&b, line, name, f, params, result, &m.wrappers.back());
        // The wrapper's text is already in the buffer, so the plans can go.
        vesk_arena_release(arena, mark);
        wrapped = true;
        f = f->next;
    }
    // The helpers are shared by the wrappers of a module, so they are written once and left out
    // when there is no wrapper.
    if (ok && wrapped) vesk_hx_float_helpers(&b, "__hx_");
    // The buffer notes a failed allocation and carries on, so it is tested once after all writing;
    // source is set only when nothing failed.
    if (ok && b.oom) g.fail(m.name, "out of memory");
    if (ok && !b.oom) m.source.assign(b.text ? b.text : "", u64(b.len));
    ok = ok && !b.oom;
    vesk_hx_buffer_free(&b);
    return ok;
}

bool generate(Generator &g) {
    // All interfaces are read before any text is parsed, because each may add to the host-types
    // modules that the import lines look for. A module with an empty interface still gets a
    // source, holding just its link line.
    for (HostModuleText &m : g.modules)
        if (!m.iface.empty() && !read_interface(g, m)) return false;
    for (HostTypesText &t : g.types) t.source = t.decls.empty() ? std::string() : import_lines(g, t.decls, t.name) + t.decls;
    Arena *arena = vesk_arena_create(256u << 10);
    if (!arena) return false;
    bool ok = true;
    for (HostModuleText &m : g.modules) {
        if (!ok) break;
        m.first_text = head(g, m);
        // The first pass declares all functions directly: which of them need a wrapper can be told
        // only once their types are parsed.
        for (std::string_view line : lines_of(m.fnlines)) m.first_text += direct_declaration(line);
        m.first = parse_generated(g, arena, m.name, m.first_text, "host");
        ok = m.first != nullptr;
    }
    for (HostTypesText &t : g.types) {
        if (!ok) break;
        t.first = parse_generated(g, arena, t.name, t.source, "host-types");
        ok = t.first != nullptr;
    }
    // Has to wait until all modules and host-types modules are parsed, as a plan may follow a type
    // from one into another.
    for (HostModuleText &m : g.modules) {
        if (!ok) break;
        ok = final_source(g, m, arena);
    }
    // Done on failure too: the trees end with the arena, and no pointer to them should stay
    // behind.
    for (HostModuleText &m : g.modules) {
        m.first = nullptr;
        m.first_text.clear();
    }
    for (HostTypesText &t : g.types) t.first = nullptr;
    vesk_arena_destroy(arena);
    return ok;
}

}  // namespace

AstModule *vesk_host_source_parse(Arena *arena, const char *text, u64 len, const char *path, char *message, u32 cap) {
    FirstError e;
    SourceText source{path, text, len};
    AstModule *tree = vesk_read_module(arena, &source, nullptr, first_error, &e);
    // A tree alone is not enough, since the reader may report an error and still return one. On
    // success the tree points into text, which must outlive it.
    if (tree && !e.taken) return tree;
    if (!e.taken) {
        std::snprintf(message, cap, "its interface did not parse");
        return nullptr;
    }
    std::vector<std::string_view> lines = lines_of(std::string_view(text, len));
    // Line numbers start at 1, and a position outside the text gives an empty quote. A message
    // reads like "3:7: a parse error, in `pub fn f(`", with the quoted line cut to 200 bytes.
    std::string_view bad = e.line >= 1 && e.line <= lines.size() ? lines[e.line - 1] : std::string_view{};
    if (bad.size() > 200) bad = bad.substr(0, 200);
    std::snprintf(message, cap, "%u:%u: %s, in `%.*s`", e.line, e.col, e.message, int(bad.size()), bad.data());
    return nullptr;
}

// Not changed after make_sources returns, so the text and path pointers given out by the functions
// below hold until the sources are freed.
struct HostSources {
    std::vector<HostModuleText> modules;
    std::vector<HostTypesText> types;
    std::vector<std::string> paths;  // "host:<name>" per host module, then "host-types:<name>"
};

static HostSources *make_sources(const char *const *names, const u32 *name_lens, const char *const *ifaces,
                                 const u64 *iface_lens, u32 count, char *fault, u32 fault_size) {
    Generator g;
    // Names and interfaces are copied, so the caller's buffers may go once this returns.
    for (u32 i = 0; i < count; i++) {
        HostModuleText m;
        m.name.assign(names[i], name_lens[i]);
        m.iface.assign(ifaces[i], iface_lens[i]);
        g.modules.push_back(std::move(m));
    }
    if (!generate(g)) {
        if (fault && fault_size) std::snprintf(fault, fault_size, "%s", g.fault.c_str());
        return nullptr;
    }
    auto *s = new HostSources{std::move(g.modules), std::move(g.types), {}};
    // Holds 199 bytes with the prefix, so a longer path is cut; lookups compare the full name and
    // not the path.
    char path[200];
    for (const HostModuleText &m : s->modules) {
        std::snprintf(path, sizeof path, "%s%.*s", "host:", int(m.name.size()), m.name.data());
        s->paths.push_back(path);
    }
    for (const HostTypesText &t : s->types) {
        std::snprintf(path, sizeof path, "%s%.*s", "host-types:", int(t.name.size()), t.name.data());
        s->paths.push_back(path);
    }
    return s;
}

HostSources *vesk_host_sources_make(const char *const *names, const u32 *name_lens, const char *const *ifaces,
                                    const u64 *iface_lens, u32 count, char *fault, u32 fault_size) {
    // Emptied first, so that a null result with an empty fault tells the caller that memory ran
    // out.
    if (fault && fault_size) fault[0] = 0;
    // The generator's texts are strings and vectors: memory that runs out ends the generation
    // without a fault of its own.
    try {
        return make_sources(names, name_lens, ifaces, iface_lens, count, fault, fault_size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Null is allowed. Texts, paths and wrappers obtained from these sources end here.
void vesk_host_sources_free(HostSources *sources) { delete sources; }

// Finds a module's source by its exact name. Null sources count as not found, which lets
// check_host_import ask without testing first, and on false the outputs are left untouched.
bool vesk_host_sources_find(const HostSources *sources, const char *name, u32 len, bool allow_types,
                            const char **out_text, u64 *out_len, const char **out_path) {
    if (!sources) return false;
    std::string_view want(name, len);
    for (size_t i = 0; i < sources->modules.size(); i++)
        if (sources->modules[i].name == want) {
            *out_text = sources->modules[i].source.c_str();
            *out_len = sources->modules[i].source.size();
            *out_path = sources->paths[i].c_str();
            return true;
        }
    // Host-types modules are open to imports of generated modules but not to those of a script.
    if (!allow_types) return false;
    // Their paths follow those of the host modules: with 3 host modules, type module 0 has its
    // path at index 3.
    for (size_t i = 0; i < sources->types.size(); i++)
        if (sources->types[i].name == want) {
            *out_text = sources->types[i].source.c_str();
            *out_len = sources->types[i].source.size();
            *out_path = sources->paths[sources->modules.size() + i].c_str();
            return true;
        }
    return false;
}

u32 vesk_host_sources_types(const HostSources *sources) { return sources ? u32(sources->types.size()) : 0; }

// index must be below vesk_host_sources_types, and sources must not be null; neither is tested.
// The strings stay owned by the sources.
void vesk_host_sources_type(const HostSources *sources, u32 index, const std::string **name, const std::string **source) {
    *name = &sources->types[index].name;
    *source = &sources->types[index].source;
}

// module counts in the order in which the names were given to vesk_host_sources_make. Null also
// means that the function was declared directly and has no slot arrays.
const HostWrapper *vesk_host_sources_wrapper(const HostSources *sources, u32 module, const char *fn, u32 len) {
    if (!sources || module >= sources->modules.size()) return nullptr;
    for (const HostWrapper &w : sources->modules[module].wrappers)
        if (w.name.size() == len && std::memcmp(w.name.data(), fn, len) == 0) return &w;
    return nullptr;
}
