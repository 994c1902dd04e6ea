// The lossless syntax-tree dump "ast-full 1": every field of every record by name, with
// positions and with numbers for records reached more than once or referenced.
//
// The walk runs twice with the same code: a counting pass (null stream) that fills the entity
// and file tables, then the printing pass. It is iterative: children are pushed on an explicit
// task stack, so the depth of a tree costs heap, never the machine stack.
#include "front/ast_dump_full.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "front/tr_catalog.h"
#include "front/numtext.h"
#include "front/out_buf.h"
#include "front/scanner.h"
#include "front/src_paths.h"

// ---------------------------------------------------------------------------------------------
// The line writer

namespace {

// Writes a module as an indented listing in which a record reached twice or referred to carries a
// number. vesk_ast_dump_full calls walk twice over one Dump: the first time w.out is null, so the
// writer stays silent while files and entities are collected; number_entities then assigns the
// numbers, and the second walk prints. walk pops tasks; open_node lets node_body write a record's
// line and name its children in a Kids, then pushes them in reverse. Both walks must take the same
// path, since numbers and file list depend on what the first one met.
void put(AstFullWriter *w, const char *s, size_t n) {
    if (w->out) ob_put(w->out, s, n);
}

void puts_(AstFullWriter *w, const char *s) { put(w, s, strlen(s)); }

void indent(AstFullWriter *w) {
    if (w->out && w->depth > 0) ob_spaces(w->out, u64(w->depth) * 2);
}

void put_text(AstFullWriter *w, const char *text, u32 len) {
    OutBuf *out = w->out;
    if (!out) return;
    // Null and empty text stay distinct: null prints a bare dash, a non-null text of length 0
    // prints a pair of quotes.
    if (!text) {
        ob_putc(out, '-');
        return;
    }
    static const char hex[] = "0123456789abcdef";
    ob_putc(out, '"');
    u32 plain = 0;  // start of the bytes that go out as they are
    for (u32 i = 0; i < len; i++) {
        // Made unsigned first: a plain char may be signed, and a byte such as 0xC3 would then be
        // negative and index hex out of range.
        u8 c = u8(text[i]);
        if (c != '\\' && c != '"' && c >= 0x20 && c <= 0x7E) continue;
        // Sends the ordinary bytes since the last escape in one call. For a, newline, b that is a
        // here and b after the loop.
        ob_put(out, text + plain, i - plain);
        plain = i + 1;
        // Quote and backslash get a backslash in front; the other special bytes become \x and two
        // hex digits. For 0x0A, c >> 4 is 0 and c & 15 is 10, which gives \x0a, so a text stays on
        // one line and in ASCII.
        if (c == '\\' || c == '"') {
            char esc[2] = {'\\', char(c)};
            ob_put(out, esc, 2);
        } else {
            char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            ob_put(out, esc, 4);
        }
    }
    ob_put(out, text + plain, len - plain);
    ob_putc(out, '"');
}

// A null text has no length to measure and is passed on as null, so it prints as a dash.
void put_cstr_text(AstFullWriter *w, const char *text) {
    put_text(w, text, text ? u32(strlen(text)) : 0);
}

// Index (1-based) of path in the file table, adding it; 0 when the table cannot grow.
u32 file_index(AstFullWriter *w, const char *path) {
    // A linear search in the order of first use. Comparing pointers first saves the strcmp for
    // positions that share one path string.
    for (u32 i = 0; i < w->file_count; i++)
        if (w->files[i] == path || strcmp(w->files[i], path) == 0) return i + 1;
    if (w->file_count == w->file_capacity) {
        u32 cap = w->file_capacity ? w->file_capacity * 2 : 8;
        void *p = realloc(w->files, cap * sizeof(const char *));
        if (!p) {
            w->out_of_memory = 1;
            return 0;
        }
        w->files = static_cast<const char **>(p);
        w->file_capacity = cap;
    }
    // The table keeps the pointer, not a copy, so the path strings must live until the dump ends.
    // Indexes start at 1 because put_pos uses 0 for a position that needs none.
    w->files[w->file_count++] = path;
    return w->file_count;
}

// Writes a position: "@-:line:col" without a path, "@line:col" in the module's own file, else
// "@index:line:col"; its file enters the table in either pass.
void put_pos(AstFullWriter *w, SrcPos pos) {
    u32 index = 0;
    const char *path = vesk_src_path(w->paths, pos.path_id);
    if (path) {
        bool own = path == w->path || (w->path && strcmp(path, w->path) == 0);
        index = own ? 0 : file_index(w, path);
    }
    OutBuf *out = w->out;
    // This return has to come after file_index: the counting pass prints nothing but must record
    // the path, since the file list is written before the second walk starts.
    if (!out) return;
    ob_putc(out, '@');
    if (!path) {
        ob_puts(out, "-:");
    } else if (index) {
        ob_u64(out, index);
        ob_putc(out, ':');
    }
    ob_u64(out, pos.line);
    ob_putc(out, ':');
    ob_u64(out, pos.col);
}

// " name=" before a value.
void put_name(AstFullWriter *w, const char *name) {
    // Uses w->out without a test, so callers have to check it first.
    ob_putc(w->out, ' ');
    ob_puts(w->out, name);
    ob_putc(w->out, '=');
}

}  // namespace

// Starts a line and leaves it open: the caller adds fields and ends it with one of the eol
// functions. Label left and name binary give the line left binary; a null label, as list items
// have, leaves just the name.
void vesk_ast_full_line(AstFullWriter *w, const char *label, const char *name) {
    if (!w->out) return;
    indent(w);
    if (label) {
        puts_(w, label);
        put(w, " ", 1);
    }
    puts_(w, name);
}

// Unlike vesk_ast_full_line this writes a complete line, for example args 2. Raising the depth for
// the items is left to the caller.
void vesk_ast_full_list(AstFullWriter *w, const char *name, u32 count) {
    if (!w->out) return;
    indent(w);
    ob_puts(w->out, name);
    ob_putc(w->out, ' ');
    ob_u64(w->out, count);
    ob_putc(w->out, '\n');
}

void vesk_ast_full_str(AstFullWriter *w, const char *name, const char *text, u32 len) {
    if (!w->out) return;
    put_name(w, name);
    put_text(w, text, len);
}

void vesk_ast_full_int(AstFullWriter *w, const char *name, i64 value) {
    if (!w->out) return;
    put_name(w, name);
    ob_i64(w->out, value);
}

void vesk_ast_full_u64(AstFullWriter *w, const char *name, u64 value) {
    if (!w->out) return;
    put_name(w, name);
    ob_u64(w->out, value);
}

// The word goes out bare, so name=- for a missing value differs from a text that is a single dash,
// which vesk_ast_full_str puts in quotes.
void vesk_ast_full_word(AstFullWriter *w, const char *name, const char *word) {
    if (!w->out) return;
    put_name(w, name);
    ob_puts(w->out, word);
}

void vesk_ast_full_eol(AstFullWriter *w) {
    if (w->out) ob_putc(w->out, '\n');
}

void vesk_ast_full_eol_at(AstFullWriter *w, SrcPos pos) {
    if (w->out) ob_putc(w->out, ' ');
    // Called even when out is null, because the counting pass relies on it to enter the position's
    // file in the table.
    put_pos(w, pos);
    if (w->out) ob_putc(w->out, '\n');
}

// Needs a matching vesk_ast_full_up, or all later lines keep the wrong indentation. For nodes and
// lists the walk the up is queued as a T_UP task under the children.
void vesk_ast_full_down(AstFullWriter *w) { w->depth++; }

void vesk_ast_full_up(AstFullWriter *w) { w->depth--; }

// ---------------------------------------------------------------------------------------------
// Entities, tasks and the walk

namespace {

// The record types as the dump sees them; an entity is its address and its class.
enum Cls : u8 {
    // Means no class. emit_decl_cls returns it and the C_CTX case of node_body starts from it, and
    // both results are tested as true or false, so it has to stay 0.
    C_NONE,
    C_TYPE,
    C_LIST_FOR,
    C_EXPR,
    C_STMT,
    C_FIELD_INIT,
    C_ASYNC_BINDING,
    C_MATCH_ARM,
    C_PATTERN,
    C_BINDING,
    C_CT_ARM,
    C_SPLICE,
    C_CTX,
    C_PARAM,
    C_INSTR,
    C_OPERAND,
    C_FN,
    C_FIELD,
    C_SWIZZLE,
    C_STRUCT,
    C_ENUM_VARIANT,
    C_TAGGED_VARIANT,
    C_TAGGED,
    C_UNION,
    C_ENUM,
    C_IMPORT,
    C_IMPORT_SYMBOL,
    C_CONST,
    C_GLOBAL,
    C_ALIAS,
    C_PROP,
    C_COMP_VAR,
    C_STATE,
    C_EVENT_PARAM,
    C_EVENT,
    C_SLOT,
    C_DISPATCH,
    C_VIEW_NODE,
    C_VIEW_PROP,
    C_VIEW_FILL,
    C_COMPONENT,
    C_THREAD_VAR,
    C_THREAD_EVENT,
    C_THREAD,
    C_ATTR_PARAM,
    C_ATTR_DECL,
    C_ATTR_USE,
    C_VESK_BLOCK,
    C_LINK,
    C_REFACTOR,
    C_TR_TEXT,
    C_TR_USE,
    C_KEY_FORM,
    C_KEY_TEXT,
    C_KEY_ENTRY,
    C_TR_IMPORT,
    C_TRANSLATION,
    C_TR_ENTRY,
    C_LANG,
    C_STYLE_PROP,
    C_STYLE_RULE,
};

// Element size of the record arrays the dump walks.
size_t stride_of(u8 cls) {
    // A class handed to k_array needs a case here. With the default 0 the cursor would stay on the
    // first element, and each later item would show up as a repeat of it.
    switch (cls) {
    case C_FIELD_INIT: return sizeof(AstFieldInit);
    case C_ASYNC_BINDING: return sizeof(AstAsyncBinding);
    case C_MATCH_ARM: return sizeof(AstMatchArm);
    case C_PATTERN: return sizeof(AstPattern);
    case C_BINDING: return sizeof(AstBinding);
    case C_CT_ARM: return sizeof(AstCtMatchArm);
    case C_SPLICE: return sizeof(AstEmitSplice);
    case C_CTX: return sizeof(AstEmitCtx);
    case C_PARAM: return sizeof(AstParam);
    case C_INSTR: return sizeof(AstAsmInstr);
    case C_OPERAND: return sizeof(AstAsmOperand);
    case C_FIELD: return sizeof(AstField);
    case C_SWIZZLE: return sizeof(AstSwizzle);
    case C_ENUM_VARIANT: return sizeof(AstEnumVariant);
    case C_TAGGED_VARIANT: return sizeof(AstTaggedVariant);
    case C_IMPORT_SYMBOL: return sizeof(AstImportSymbol);
    case C_PROP: return sizeof(AstProp);
    case C_COMP_VAR: return sizeof(AstCompVar);
    case C_STATE: return sizeof(AstState);
    case C_EVENT_PARAM: return sizeof(AstEventParam);
    case C_EVENT: return sizeof(AstEvent);
    case C_SLOT: return sizeof(AstSlot);
    case C_DISPATCH: return sizeof(AstDispatch);
    case C_VIEW_PROP: return sizeof(AstViewProp);
    case C_VIEW_FILL: return sizeof(AstViewFill);
    case C_THREAD_VAR: return sizeof(AstThreadVar);
    case C_THREAD_EVENT: return sizeof(AstThreadEvent);
    case C_ATTR_PARAM: return sizeof(AstAttrParam);
    case C_ATTR_USE: return sizeof(AstAttrUse);
    default: return 0;
    }
}

// The next item of a linked list.
const void *next_of(u8 cls, const void *p) {
    // A class handed to k_linked needs a case here; through the default its list would end after
    // the first item. C_CONST and C_GLOBAL are both AstConst records, so one cast serves them.
    switch (cls) {
    case C_STMT: return static_cast<const AstStmt *>(p)->next;
    case C_FN: return static_cast<const AstFn *>(p)->next;
    case C_STRUCT: return static_cast<const AstStruct *>(p)->next;
    case C_TAGGED: return static_cast<const AstTagged *>(p)->next;
    case C_UNION: return static_cast<const AstUnion *>(p)->next;
    case C_ENUM: return static_cast<const AstEnum *>(p)->next;
    case C_IMPORT: return static_cast<const AstImport *>(p)->next;
    case C_CONST:
    case C_GLOBAL: return static_cast<const AstConst *>(p)->next;
    case C_ALIAS: return static_cast<const AstAlias *>(p)->next;
    case C_VIEW_NODE: return static_cast<const AstViewNode *>(p)->next;
    case C_COMPONENT: return static_cast<const AstComponent *>(p)->next;
    case C_THREAD: return static_cast<const AstThread *>(p)->next;
    case C_ATTR_DECL: return static_cast<const AstAttrDecl *>(p)->next;
    case C_VESK_BLOCK: return static_cast<const AstVeskBlock *>(p)->next;
    case C_LINK: return static_cast<const AstLink *>(p)->next;
    case C_REFACTOR: return static_cast<const AstRefactor *>(p)->next;
    case C_TR_USE: return static_cast<const AstTrUse *>(p)->next;
    case C_KEY_FORM: return static_cast<const AstTrPluralForm *>(p)->next;
    case C_KEY_TEXT: return static_cast<const AstTrKeyText *>(p)->next;
    case C_KEY_ENTRY: return static_cast<const AstTrKeyEntry *>(p)->next;
    case C_TR_IMPORT: return static_cast<const AstTrImport *>(p)->next;
    case C_TRANSLATION: return static_cast<const AstTranslation *>(p)->next;
    case C_TR_ENTRY: return static_cast<const AstTrEntry *>(p)->next;
    case C_LANG: return static_cast<const AstTrLang *>(p)->next;
    case C_STYLE_PROP: return static_cast<const AstStyleProp *>(p)->next;
    case C_STYLE_RULE: return static_cast<const AstStyleRule *>(p)->next;
    default: return nullptr;
    }
}

// Plain lines that are not nodes, printed whole when their turn comes.
enum Lines : u8 {
    L_ARG_NAMES,   // a call's argument names
    L_SEGS,        // a translatable text's pieces
    L_NAMES,       // a translatable text's placeholder names
    L_CT_TYPES,    // a compile-time match arm's type names
    L_TR_FILES,    // the module's translation files
    L_ASM_BODIES,  // a function's machine-code body bits
    L_CATALOG,     // the module's localization catalog
};

// A list takes two steps: its T_LIST task prints the header and is replaced by a T_UP and one
// T_NEXT cursor, which returns to the stack until its last item. So a list holds two slots of its
// own, not one per item.
enum Op : u8 {
    T_NODE,         // open a record as a node
    T_UP,           // back one level after a node's children
    T_LIST_LINKED,  // a list header, then the items of a linked list
    T_LIST_ARRAY,   // a list header, then the items of a record array
    T_LIST_PTRS,    // a list header, then the items of a pointer array
    T_NEXT_LINKED,  // cursor over a linked list
    T_NEXT_ARRAY,   // cursor over a record array
    T_NEXT_PTRS,    // cursor over a pointer array
    T_LINES,        // plain lines
};

// A small value copied on and off the stack. Which fields count depends on op: index and count
// serve arrays, lines serves T_LINES, label serves nodes and list headers, and T_UP uses none of
// them.
struct Task {
    u8 op;
    u8 cls;
    u8 lines;         // Lines, for T_LINES
    u8 dash_if_null;  // a null array prints "name -" instead of a header
    u32 index;        // cursor position
    u32 count;        // array length
    const void *ptr;  // the record, first item or array base
    const char *label;  // node label or list name
};

// The state shared by both walks. top is the number of waiting tasks and the index of the next
// free slot; the stack that the first walk allocated is used again by the second. printing selects
// between recording entities and writing their numbers.
struct Dump {
    AstFullWriter w;
    const AstModule *module;
    Task *stack;
    u32 top;
    u32 cap;
    bool printing;
};

// Room for n more tasks; false (and the flag set) when the heap refuses.
bool reserve(Dump *d, u32 n) {
    // top never exceeds cap, so the subtraction cannot wrap.
    if (d->cap - d->top >= n) return true;
    // Doubles until n more tasks fit: with cap 256, top 250 and n 10 only 6 slots are free, so cap
    // becomes 512. The sum is kept in 64 bits, and a capacity that does not fit in 32 is refused
    // like a failed realloc; the old stack stays in place either way.
    u64 cap = d->cap ? d->cap : 256;
    while (cap - d->top < n) cap *= 2;
    void *p = cap <= 0xFFFFFFFFu ? realloc(d->stack, cap * sizeof(Task)) : nullptr;
    if (!p) {
        d->w.out_of_memory = 1;
        return false;
    }
    d->stack = static_cast<Task *>(p);
    d->cap = u32(cap);
    return true;
}

// cap must be a power of two for the mask to work. Aligned records agree in their low address
// bits, so the key is multiplied first and the upper 32 bits of the product are used. The class is
// not part of the hash: two records at one address start probing at the same slot.
u32 slot_of(u64 key, u32 cap) {
    return u32((key * 0x9E3779B97F4A7C15ull) >> 32) & (cap - 1);
}

AstFullEntity *entity_find(AstFullWriter *w, const void *p, u8 cls) {
    // Before the first insertion there is no array to probe and no valid mask.
    if (!w->entity_capacity) return nullptr;
    u64 key = u64(uintptr_t(p));
    // Linear probing with wrap-around. The loop ends only at the wanted pair or at an empty slot,
    // so the table must always have an empty one; the load limit in entity_get sees to that.
    for (u32 i = slot_of(key, w->entity_capacity);; i = (i + 1) & (w->entity_capacity - 1)) {
        AstFullEntity *e = &w->entities[i];
        // Key 0 marks an empty slot, which is why a null pointer must not reach the table;
        // open_node and f_ref both sort it out first.
        if (!e->key) return nullptr;
        // The address alone is not enough: a struct and its first member share one, so without the
        // class an embedded record could be taken for its owner.
        if (e->key == key && e->cls == cls) return e;
    }
}

bool entity_grow(AstFullWriter *w) {
    // 1024 slots first, then doubled each time, which keeps the capacity a power of two for
    // slot_of.
    u32 cap = w->entity_capacity ? w->entity_capacity * 2 : 1024;
    // Doubling 0x80000000 wraps to 0, which is smaller than the old capacity, so the growth is
    // refused.
    if (cap < w->entity_capacity) return false;
    AstFullEntity *fresh = static_cast<AstFullEntity *>(calloc(cap, sizeof(AstFullEntity)));
    if (!fresh) return false;
    for (u32 j = 0; j < w->entity_capacity; j++) {
        const AstFullEntity &e = w->entities[j];
        if (!e.key) continue;
        // Every entry is placed anew, because its slot depends on the capacity. The pairs are
        // known to be distinct, so the first empty slot will do. Entries move here: a pointer
        // obtained from entity_get is stale once the table has grown.
        u32 i = slot_of(e.key, cap);
        while (fresh[i].key) i = (i + 1) & (cap - 1);
        fresh[i] = e;
    }
    free(w->entities);
    w->entities = fresh;
    w->entity_capacity = cap;
    return true;
}

// The slot of (p, cls), created on demand; null when the table cannot grow.
AstFullEntity *entity_get(AstFullWriter *w, const void *p, u8 cls) {
    if (AstFullEntity *e = entity_find(w, p, cls)) return e;
    // Keeps the table at most half full. At capacity 1024 the 512th entry still fits, since 2 *
    // 511 + 2 is 1024; the request after it compares with 1026 and grows the table first. Capacity
    // 0 takes the same way on the first record.
    if (u64(w->entity_capacity) < 2 * u64(w->entity_used) + 2 && !entity_grow(w)) {
        w->out_of_memory = 1;
        return nullptr;
    }
    u64 key = u64(uintptr_t(p));
    // Computed only now, since the table may just have been replaced by a larger one.
    u32 i = slot_of(key, w->entity_capacity);
    while (w->entities[i].key) i = (i + 1) & (w->entity_capacity - 1);
    AstFullEntity *e = &w->entities[i];
    e->key = key;
    e->cls = cls;
    // Slots come zeroed and 0 is a real number, so having no number is stored as -1.
    e->number = -1;
    w->entity_used++;
    return e;
}

// Numbers the records visited and (seen again or referenced) in first-visit order.
void number_entities(AstFullWriter *w) {
    u32 n = 0;
    for (u32 i = 0; i < w->entity_capacity; i++) {
        const AstFullEntity &e = w->entities[i];
        // A record met once and never referred to stays at -1 and prints without a number. One
        // that is referred to but was not reached by the walk gets none either.
        if (e.key && e.visited && (e.seen_again || e.referenced)) n++;
    }
    if (!n) return;
    AstFullEntity **order = static_cast<AstFullEntity **>(malloc(n * sizeof(AstFullEntity *)));
    if (!order) {
        w->out_of_memory = 1;
        return;
    }
    u32 k = 0;
    for (u32 i = 0; i < w->entity_capacity; i++) {
        AstFullEntity &e = w->entities[i];
        if (e.key && e.visited && (e.seen_again || e.referenced)) order[k++] = &e;
    }
    // The table is ordered by hashed addresses, which can differ from run to run. Sorting by the
    // order that open_node handed out makes the numbers follow the tree: the earliest marked
    // record becomes #0.
    std::sort(order, order + n,
              [](const AstFullEntity *a, const AstFullEntity *b) { return a->order < b->order; });
    for (u32 i = 0; i < n; i++) order[i]->number = i32(i);
    free(order);
}

// ---------------------------------------------------------------------------------------------
// Field values

template <size_t N>
const char *name_of(const char *const (&names)[N], u32 v) {
    // A value outside the table prints as a question mark instead of reading past the end.
    return v < N ? names[v] : "?";
}

const char *const kProfileNames[] = {"t0", "t1", "t2"};
const char *const kOriginNames[] = {"source", "injected", "generated"};
const char *const kStageNames[] = {"none", "helper", "vertex", "pixel", "compute", "task", "mesh"};
const char *const kModNames[] = {"plain", "uniform", "instance", "payload", "vertices", "primitives"};
const char *const kViewNames[] = {"instance", "view_if", "view_for", "slot_ref"};
const char *const kOperandNames[] = {"name", "imm", "mem", "shift"};
const char *const kExprNames[] = {
    "int",       "float",    "string",   "color",   "bool",      "null",      "ident",
    "binary",    "unary",    "call",     "index",   "field",     "cast",      "is",
    "struct_lit", "unwrap",  "pipe",     "or_return", "or_block", "builtin",  "interp",
    "array_lit", "dispatch", "if_expr",  "type_expr", "async_call", "error"};
const char *const kStmtNames[] = {
    "expr",  "let",   "var",      "const",    "return", "if",     "while",
    "for",   "match", "ct_match", "block",    "break",  "continue", "defer",
    "errdefer", "assign", "emit", "vesk_block", "yield"};
const char *const kTypeNames[] = {"prim",     "ptr",   "slice", "array", "optional",
                                  "fallible", "fnptr", "named", "component_type", "event_type"};
const char *const kEmitNames[] = {
    "struct", "fn",    "const",    "field",  "dispatch", "var",  "let",   "prop",
    "thread", "enum",  "dispatch_entries", "view_entries", "tagged", "union", "type",
    "event",  "slot",  "state",    "component", "test", "attr",  "link"};
const char *const kCtxNames[] = {"if", "for", "match", "list_for", "struct_for", "enum_for"};

// These compare lengths only. They cannot see the order, so a kind inserted in the middle of an
// enumeration needs its name at the same place in the table.
static_assert(sizeof(kExprNames) / sizeof(kExprNames[0]) == kAstExprKindCount);
static_assert(sizeof(kStmtNames) / sizeof(kStmtNames[0]) == kAstStmtKindCount);
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == kTypeRefKindCount);
static_assert(sizeof(kEmitNames) / sizeof(kEmitNames[0]) == kAstEmitKindCount);
static_assert(sizeof(kCtxNames) / sizeof(kCtxNames[0]) == kEmitCtxKindCount);

void f_str(Dump *d, const char *name, const char *text, u32 len) {
    vesk_ast_full_str(&d->w, name, text, len);
}
void f_u(Dump *d, const char *name, u64 v) { vesk_ast_full_u64(&d->w, name, v); }
void f_i(Dump *d, const char *name, i64 v) { vesk_ast_full_int(&d->w, name, v); }
void f_word(Dump *d, const char *name, const char *word) { vesk_ast_full_word(&d->w, name, word); }
void f_tok(Dump *d, const char *name, u32 type) {
    const char *s = vesk_token_type_name(type);
    f_word(d, name, s ? s : "???");
}
void f_pos(Dump *d, const char *name, SrcPos pos) {
    // put_name needs an output, but put_pos has to run in both passes so that the file is
    // registered.
    if (d->w.out) put_name(&d->w, name);
    put_pos(&d->w, pos);
}
void f_float(Dump *d, const char *name, f64 v) {
    char buf[40];
    // 17 significant digits are enough to read back the same double; the short dump keeps six.
    vesk_fmt_g(buf, sizeof buf, v, 17);
    f_word(d, name, buf);
}

// A reference: counted in the first pass, printed as the target's number in the second.
void f_ref(Dump *d, const char *name, u8 cls, const void *p) {
    // A reference adds no child, so the target is not walked from here. It may come later in the
    // listing than this line, which is why all numbers have to be settled before printing starts.
    if (!p) {
        f_word(d, name, "-");
        return;
    }
    if (!d->printing) {
        // This may create the entity before the walk reaches the record; open_node then finds it
        // with visited still 0 and treats it as a first visit.
        if (AstFullEntity *e = entity_get(&d->w, p, cls)) e->referenced = 1;
        return;
    }
    const AstFullEntity *e = entity_find(&d->w, p, cls);
    // The target has no number, for instance because the walk did not reach a record of this class
    // at this address.
    if (!e || e->number < 0) {
        f_word(d, name, "#?");
        return;
    }
    char buf[16];
    snprintf(buf, sizeof buf, "#%d", e->number);
    f_word(d, name, buf);
}

void eol(Dump *d) { vesk_ast_full_eol(&d->w); }
void eol_at(Dump *d, SrcPos pos) { vesk_ast_full_eol_at(&d->w, pos); }

// ---------------------------------------------------------------------------------------------
// Children, collected in document order and pushed reversed

struct Kids {
    // Fixed room, so a node needs no allocation for its children. kid takes at most 16 and ignores
    // further ones, so a node that gains children has to stay within that; n_component, for
    // example, names nine.
    Task items[16];
    u32 n;
};

void kid(Kids *k, Task t) {
    if (k->n < sizeof k->items / sizeof k->items[0]) k->items[k->n++] = t;
}

// Opens the one record p and does not follow its next link; k_linked is for whole lists. A null p
// still prints, as the label and a dash.
void k_node(Kids *k, u8 cls, const void *p, const char *label) {
    kid(k, Task{T_NODE, cls, 0, 0, 0, 0, p, label});
}
void k_linked(Kids *k, u8 cls, const void *first, const char *name) {
    kid(k, Task{T_LIST_LINKED, cls, 0, 0, 0, 0, first, name});
}
// A null base counts as empty whatever count says. With dash set, a null array prints as a dash,
// which keeps it apart from an array of length 0.
void k_array(Kids *k, u8 cls, const void *base, u32 count, const char *name, bool dash = false) {
    kid(k, Task{T_LIST_ARRAY, cls, 0, u8(dash), 0, base ? count : 0, base, name});
}
void k_ptrs(Kids *k, u8 cls, const void *base, u32 count, const char *name, bool dash = false) {
    kid(k, Task{T_LIST_PTRS, cls, 0, u8(dash), 0, base ? count : 0, base, name});
}
void k_lines(Kids *k, u8 lines, const void *p) { kid(k, Task{T_LINES, 0, lines, 0, 0, 0, p, nullptr}); }

// ---------------------------------------------------------------------------------------------
// Node lines: each writes its fields and position and names its children

void n_type(Dump *d, const TypeRef *t, Kids *k) {
    // The work is split into two switches because of the line format: the first writes scalar
    // fields on the node's own line, eol_at ends that line, and the second only names children,
    // which are printed after this function has returned. A field written after eol_at would land
    // on a line of its own.
    switch (t->kind) {
    case TYPE_PRIM: f_tok(d, "prim", t->prim.prim); break;
    case TYPE_PTR:
        f_u(d, "const", t->ptr.const_);
        f_u(d, "non_null", t->ptr.non_null);
        f_u(d, "volatile", t->ptr.volatile_);
        break;
    case TYPE_SLICE: f_u(d, "const", t->slice.const_); break;
    case TYPE_FNPTR: f_u(d, "extern", t->fnptr.extern_); break;
    case TYPE_NAMED: f_str(d, "name", t->named.name, t->named.name_len); break;
    default: break;
    }
    f_u(d, "t0_string", t->t0_string);
    eol_at(d, t->pos);
    switch (t->kind) {
    case TYPE_PTR: k_node(k, C_TYPE, t->ptr.inner, "inner"); break;
    case TYPE_OPTIONAL: k_node(k, C_TYPE, t->optional.inner, "inner"); break;
    case TYPE_SLICE: k_node(k, C_TYPE, t->slice.elem, "elem"); break;
    case TYPE_ARRAY:
        k_node(k, C_TYPE, t->array.elem, "elem");
        k_node(k, C_EXPR, t->array.size, "size");
        break;
    case TYPE_FALLIBLE:
        k_node(k, C_TYPE, t->fallible.ok, "ok");
        k_node(k, C_TYPE, t->fallible.err, "err");
        break;
    case TYPE_FNPTR:
        k_ptrs(k, C_TYPE, t->fnptr.params, t->fnptr.param_count, "params");
        k_node(k, C_TYPE, t->fnptr.ret, "ret");
        break;
    case TYPE_COMPONENT_TYPE:
        k_array(k, C_DISPATCH, t->component_type->dispatches, t->component_type->dispatch_count,
                "dispatches");
        k_array(k, C_COMP_VAR, t->component_type->vars, t->component_type->var_count, "vars");
        k_array(k, C_PROP, t->component_type->props, t->component_type->prop_count, "props");
        k_linked(k, C_STMT, t->component_type->vesk_blocks, "vesk_blocks");
        break;
    case TYPE_EVENT_TYPE:
        k_ptrs(k, C_TYPE, t->event_type.params, t->event_type.param_count, "params");
        break;
    default: break;
    }
    // Named for each type whatever its kind, so a type without such a record shows ct_for and a
    // dash.
    k_node(k, C_LIST_FOR, t->list_for, "ct_for");
}

void n_list_for(Dump *d, const AstListFor *l, Kids *k) {
    f_str(d, "var", l->var, l->var_len);
    f_str(d, "idx", l->idx, l->idx_len);
    f_u(d, "count", l->count);
    eol(d);
    k_node(k, C_EXPR, l->iterable, "iterable");
    // params and types share the length count. The dash flag lets a null one print as a dash, so
    // the listing shows which of the two arrays is there.
    k_array(k, C_PARAM, l->params, l->count, "params", true);
    k_ptrs(k, C_TYPE, l->types, l->count, "types", true);
}

// Built like n_type: fields, end of line, children. A kind without a case, such as the null
// literal, prints just its name and position.
void n_expr(Dump *d, const AstExpr *e, Kids *k) {
    switch (e->kind) {
    case EXPR_INT: f_i(d, "value", e->int_lit.value); break;
    case EXPR_COLOR: f_i(d, "value", e->color_lit.value); break;
    case EXPR_FLOAT:
        // The text is printed beside the value because it keeps the spelling that the number no
        // longer has.
        f_str(d, "text", e->float_lit.text, e->float_lit.text_len);
        f_float(d, "value", e->float_lit.value);
        break;
    case EXPR_STRING:
        f_str(d, "text", e->string_lit.text, e->string_lit.text_len);
        f_i(d, "builtin", e->string_lit.builtin);
        break;
    case EXPR_BOOL: f_u(d, "value", e->bool_lit.value); break;
    case EXPR_IDENT: f_str(d, "name", e->ident.name, e->ident.name_len); break;
    case EXPR_BINARY: f_tok(d, "op", e->binary.op); break;
    case EXPR_UNARY: f_tok(d, "op", e->unary.op); break;
    case EXPR_FIELD: f_str(d, "name", e->field.name, e->field.name_len); break;
    case EXPR_STRUCT_LIT:
        f_str(d, "type", e->struct_lit.type, e->struct_lit.type_len);
        f_u(d, "rest_zero", e->struct_lit.rest_zero);
        break;
    case EXPR_PIPE: f_u(d, "fan", e->pipe.fan); break;
    case EXPR_OR_BLOCK: f_u(d, "has_tail", e->or_block.has_tail); break;
    case EXPR_BUILTIN:
        f_str(d, "name", e->builtin.name, e->builtin.name_len);
        f_u(d, "has_notice", e->builtin.has_notice);
        break;
    case EXPR_DISPATCH: f_str(d, "method", e->dispatch.method, e->dispatch.method_len); break;
    default: break;
    }
    eol_at(d, e->pos);
    switch (e->kind) {
    case EXPR_BINARY:
        k_node(k, C_EXPR, e->binary.left, "left");
        k_node(k, C_EXPR, e->binary.right, "right");
        break;
    case EXPR_UNARY: k_node(k, C_EXPR, e->unary.operand, "operand"); break;
    case EXPR_CALL:
        k_node(k, C_EXPR, e->call.callee, "callee");
        k_ptrs(k, C_EXPR, e->call.args, e->call.arg_count, "args");
        // Queued behind args, so the names form a list of their own after the arguments and are
        // matched to them by position.
        k_lines(k, L_ARG_NAMES, e);
        break;
    case EXPR_INDEX:
        k_node(k, C_EXPR, e->index.object, "object");
        k_node(k, C_EXPR, e->index.index, "index");
        break;
    case EXPR_FIELD: k_node(k, C_EXPR, e->field.object, "object"); break;
    // An is expression is stored in the same member as a cast, so one case serves both; the node
    // name tells them apart.
    case EXPR_CAST:
    case EXPR_IS:
        k_node(k, C_EXPR, e->cast.expr, "expr");
        k_node(k, C_TYPE, e->cast.type, "type");
        break;
    case EXPR_STRUCT_LIT:
        k_array(k, C_FIELD_INIT, e->struct_lit.fields, e->struct_lit.field_count, "fields");
        break;
    case EXPR_UNWRAP: k_node(k, C_EXPR, e->unwrap.operand, "operand"); break;
    case EXPR_PIPE:
        k_node(k, C_EXPR, e->pipe.left, "left");
        k_node(k, C_EXPR, e->pipe.right, "right");
        break;
    case EXPR_OR_RETURN:
        k_node(k, C_EXPR, e->or_return.expr, "expr");
        k_node(k, C_EXPR, e->or_return.return_val, "return_val");
        break;
    case EXPR_OR_BLOCK:
        k_node(k, C_EXPR, e->or_block.expr, "expr");
        k_node(k, C_STMT, e->or_block.block, "block");
        break;
    case EXPR_BUILTIN:
        k_ptrs(k, C_EXPR, e->builtin.args, e->builtin.arg_count, "args");
        k_node(k, C_TYPE, e->builtin.type_arg, "type_arg");
        break;
    case EXPR_INTERP: k_ptrs(k, C_EXPR, e->interp.parts, e->interp.part_count, "parts"); break;
    case EXPR_ARRAY_LIT: k_ptrs(k, C_EXPR, e->array_lit.elems, e->array_lit.elem_count, "elems"); break;
    case EXPR_DISPATCH:
        k_node(k, C_EXPR, e->dispatch.object, "object");
        k_ptrs(k, C_EXPR, e->dispatch.args, e->dispatch.arg_count, "args");
        break;
    case EXPR_IF_EXPR:
        k_node(k, C_EXPR, e->if_expr.cond, "cond");
        k_node(k, C_EXPR, e->if_expr.then, "then");
        k_node(k, C_EXPR, e->if_expr.else_, "else");
        break;
    case EXPR_TYPE_EXPR: k_node(k, C_TYPE, e->type_expr.type, "type"); break;
    case EXPR_ASYNC_CALL:
        k_node(k, C_EXPR, e->async_call.call, "call");
        k_array(k, C_ASYNC_BINDING, e->async_call.bindings, e->async_call.binding_count,
                "bindings");
        break;
    default: break;
    }
}

// The record class an @emit statement's declaration has, by emit kind.
u8 emit_decl_cls(u32 kind) {
    // The class decides which type node_body casts decl to, so a wrong entry would read one record
    // as another. Kinds that fall to C_NONE, such as EMIT_LINK, get no decl child.
    switch (kind) {
    case EMIT_STRUCT: return C_STRUCT;
    case EMIT_FN:
    case EMIT_TEST: return C_FN;
    case EMIT_CONST: return C_CONST;
    case EMIT_FIELD: return C_FIELD;
    case EMIT_DISPATCH: return C_DISPATCH;
    case EMIT_VAR:
    case EMIT_LET: return C_COMP_VAR;
    case EMIT_PROP: return C_PROP;
    case EMIT_THREAD: return C_THREAD;
    case EMIT_ENUM: return C_ENUM;
    case EMIT_TAGGED: return C_TAGGED;
    case EMIT_UNION: return C_UNION;
    case EMIT_TYPE: return C_ALIAS;
    case EMIT_EVENT: return C_EVENT;
    case EMIT_SLOT: return C_SLOT;
    case EMIT_STATE: return C_STATE;
    case EMIT_COMPONENT: return C_COMPONENT;
    case EMIT_ATTR: return C_ATTR_DECL;
    default: return C_NONE;
    }
}

void n_stmt(Dump *d, const AstStmt *s, Kids *k) {
    switch (s->kind) {
    case STMT_LET:
    // const is read through the let member, and so are the type and init of all three declarations
    // below. This relies on let, var and const_ sharing storage and layout.
    case STMT_CONST: f_str(d, "name", s->let.name, s->let.name_len); break;
    case STMT_VAR:
        f_str(d, "name", s->var.name, s->var.name_len);
        f_u(d, "uninitialized", s->var.uninitialized);
        f_u(d, "shared", s->var.shared);
        break;
    case STMT_IF: f_u(d, "comptime", s->if_.comptime); break;
    case STMT_FOR:
        f_str(d, "var", s->for_.var, s->for_.var_len);
        f_str(d, "idx", s->for_.idx, s->for_.idx_len);
        f_u(d, "comptime", s->for_.comptime);
        break;
    case STMT_ASSIGN: f_tok(d, "op", s->assign.op); break;
    case STMT_EMIT:
        f_word(d, "kind", name_of(kEmitNames, s->emit->kind));
        f_u(d, "pub", s->emit->pub);
        f_u(d, "pub_splice", s->emit->pub_splice);
        // A link has no declaration record to show as a child, so its library name goes on this
        // line.
        if (s->emit->kind == EMIT_LINK) f_str(d, "lib", s->emit->lib, s->emit->lib_len);
        break;
    case STMT_YIELD: f_str(d, "label", s->yield.label, s->yield.label_len); break;
    default: break;
    }
    eol_at(d, s->pos);
    switch (s->kind) {
    case STMT_EXPR: k_node(k, C_EXPR, s->expr.expr, "expr"); break;
    case STMT_LET:
    case STMT_CONST:
    case STMT_VAR:
        k_node(k, C_TYPE, s->let.type, "type");
        k_node(k, C_EXPR, s->let.init, "init");
        break;
    case STMT_RETURN: k_node(k, C_EXPR, s->return_.value, "value"); break;
    case STMT_IF:
        k_node(k, C_EXPR, s->if_.cond, "cond");
        k_node(k, C_STMT, s->if_.then, "then");
        k_node(k, C_STMT, s->if_.else_, "else");
        break;
    case STMT_WHILE:
        k_node(k, C_EXPR, s->while_.cond, "cond");
        k_node(k, C_STMT, s->while_.body, "body");
        break;
    case STMT_FOR:
        k_node(k, C_EXPR, s->for_.iterable, "iterable");
        k_node(k, C_STMT, s->for_.body, "body");
        break;
    case STMT_MATCH:
        k_node(k, C_EXPR, s->match.value, "value");
        k_array(k, C_MATCH_ARM, s->match.arms, s->match.arm_count, "arms");
        break;
    case STMT_CT_MATCH:
        k_node(k, C_EXPR, s->ct_match.value, "value");
        k_array(k, C_CT_ARM, s->ct_match.arms, s->ct_match.arm_count, "arms");
        break;
    case STMT_BLOCK:
    case STMT_VESK_BLOCK: k_linked(k, C_STMT, s->block.stmts, "stmts"); break;
    case STMT_DEFER:
    case STMT_ERRDEFER: k_node(k, C_STMT, s->defer.stmt, "stmt"); break;
    case STMT_ASSIGN:
        k_node(k, C_EXPR, s->assign.target, "target");
        k_node(k, C_EXPR, s->assign.value, "value");
        break;
    case STMT_EMIT:
        k_node(k, C_EXPR, s->emit->test_name, "test_name");
        k_array(k, C_SPLICE, s->emit->splices, s->emit->splice_count, "splices");
        k_array(k, C_CTX, s->emit->ctxs, s->emit->ctx_count, "ctxs");
        // The two entry kinds carry an expression in of; for the others the declaration follows,
        // with its class taken from the kind. C_NONE is 0, so a kind without a declaration names
        // no child here.
        if (s->emit->kind == EMIT_DISPATCH_ENTRIES || s->emit->kind == EMIT_VIEW_ENTRIES)
            k_node(k, C_EXPR, s->emit->of, "of");
        else if (u8 cls = emit_decl_cls(s->emit->kind))
            k_node(k, cls, s->emit->decl, "decl");
        break;
    case STMT_YIELD: k_node(k, C_EXPR, s->yield.from, "from"); break;
    default: break;
    }
}

// A match arm's or pattern's type and name: empty prints "-", and so does the name of "_".
void f_arm_names(Dump *d, const char *type, u32 type_len, const char *name, u32 name_len) {
    // A type of _ with the name x prints type="_" name=-. An empty but non-null text also prints a
    // dash here, where f_str alone would print a pair of quotes.
    bool wildcard = type && type_len == 1 && type[0] == '_';
    if (type && type_len) f_str(d, "type", type, type_len); else f_word(d, "type", "-");
    if (name && name_len && !wildcard) f_str(d, "name", name, name_len); else f_word(d, "name", "-");
}

void n_fn(Dump *d, const AstFn *f, Kids *k) {
    f_str(d, "name", f->name, f->name_len);
    f_str(d, "receiver", f->receiver, f->receiver_len);
    f_u(d, "receiver_ptr", f->receiver_ptr);
    f_u(d, "receiver_const", f->receiver_const);
    f_str(d, "link_lib", f->link_lib, f->link_lib_len);
    f_str(d, "symbol", f->symbol, f->symbol_len);
    f_u(d, "pub", f->pub);
    f_u(d, "extern", f->extern_);
    f_u(d, "variadic", f->variadic);
    f_u(d, "export", f->export_);
    f_u(d, "inline", f->inline_);
    f_u(d, "constant_time", f->constant_time);
    f_u(d, "comptime", f->comptime);
    f_u(d, "test_intrinsic", f->test_intrinsic);
    f_u(d, "synthesized", f->synthesized);
    f_u(d, "thread_safe", f->thread_safe);
    f_u(d, "any_thread", f->any_thread);
    f_u(d, "co", f->co);
    // co_of and co_comp are links to other records, so they print as numbers such as #4 and add no
    // children to this function.
    f_ref(d, "co_of", C_FN, f->co_of);
    f_ref(d, "co_comp", C_COMPONENT, f->co_comp);
    f_word(d, "shader_stage", name_of(kStageNames, f->shader_stage));
    f_u(d, "early_depth", f->early_depth);
    char wg[40];
    // The longest result is three numbers of ten digits, two commas and the terminator, 33 bytes
    // in all, so 40 are enough.
    snprintf(wg, sizeof wg, "%u,%u,%u", f->workgroup[0], f->workgroup[1], f->workgroup[2]);
    f_word(d, "workgroup", wg);
    f_str(d, "shader_name", f->shader_name, f->shader_name_len);
    f_u(d, "asm", f->asm_);
    f_i(d, "asm_bits", f->asm_bits);
    f_u(d, "asm_has_org", f->asm_has_org);
    f_i(d, "asm_org", f->asm_org);
    f_str(d, "src", f->src, f->src_len);
    eol_at(d, f->pos);
    k_array(k, C_PARAM, f->params, f->param_count, "params");
    k_node(k, C_TYPE, f->ret, "ret");
    k_array(k, C_ATTR_USE, f->attrs, f->attr_count, "attrs");
    k_node(k, C_STMT, f->body, "body");
    k_array(k, C_INSTR, f->asm_instrs, f->asm_instr_count, "asm_instrs");
    // The bits line and the second instruction list appear only for a function that has this body;
    // for the others nothing is printed in their place.
    if (f->asm_bodies & kAsmBodyA64) {
        k_lines(k, L_ASM_BODIES, f);
        k_array(k, C_INSTR, f->a64_instrs, f->a64_instr_count, "a64_instrs");
    }
}

void n_struct(Dump *d, const AstStruct *s, Kids *k) {
    f_str(d, "name", s->name, s->name_len);
    f_u(d, "pub", s->pub);
    f_u(d, "packed", s->packed);
    f_u(d, "opaque", s->opaque);
    f_u(d, "align", s->align);
    f_u(d, "synthesized", s->synthesized);
    f_str(d, "ct_for_var", s->ct_for_var, s->ct_for_var_len);
    f_str(d, "ct_for_idx", s->ct_for_idx, s->ct_for_idx_len);
    // Writes to the buffer directly, so it needs its own test for the silent pass. The numbers
    // form one word joined by commas, for example vesk_positions=0,3, or a dash when there are
    // none.
    if (OutBuf *out = d->w.out) {
        if (!s->vesk_positions || !s->vesk_position_count) {
            ob_puts(out, " vesk_positions=-");
        } else {
            ob_puts(out, " vesk_positions=");
            for (u32 i = 0; i < s->vesk_position_count; i++) {
                if (i) ob_putc(out, ',');
                ob_u64(out, s->vesk_positions[i]);
            }
        }
    }
    eol_at(d, s->pos);
    k_array(k, C_FIELD, s->fields, s->field_count, "fields");
    k_array(k, C_ATTR_USE, s->attrs, s->attr_count, "attrs");
    k_array(k, C_SWIZZLE, s->swizzles, s->swizzle_count, "swizzles");
    k_linked(k, C_STMT, s->vesk_blocks, "vesk_blocks");
    k_node(k, C_EXPR, s->ct_for_iterable, "ct_for_iterable");
    k_array(k, C_FIELD, s->ct_for_fields, s->ct_for_field_count, "ct_for_fields");
}

void n_enum(Dump *d, const AstEnum *e, Kids *k) {
    f_str(d, "name", e->name, e->name_len);
    f_u(d, "pub", e->pub);
    f_str(d, "ct_for_var", e->ct_for_var, e->ct_for_var_len);
    f_str(d, "ct_for_idx", e->ct_for_idx, e->ct_for_idx_len);
    f_i(d, "ct_for_next", e->ct_for_next);
    eol_at(d, e->pos);
    k_node(k, C_TYPE, e->backing, "backing");
    k_array(k, C_ENUM_VARIANT, e->variants, e->variant_count, "variants");
    k_node(k, C_EXPR, e->ct_for_iterable, "ct_for_iterable");
    k_array(k, C_ENUM_VARIANT, e->ct_for_variants, e->ct_for_variant_count, "ct_for_variants");
}

void n_view(Dump *d, const AstViewNode *v, Kids *k) {
    switch (v->kind) {
    case VIEW_INSTANCE: f_str(d, "type", v->instance.type, v->instance.type_len); break;
    case VIEW_FOR:
        f_str(d, "var", v->view_for.var, v->view_for.var_len);
        // A second position inside the line: this one is the variable's, while the node's own
        // still ends the line.
        f_pos(d, "var_at", v->view_for.var_at);
        break;
    case VIEW_SLOT_REF: f_str(d, "name", v->slot_ref.name, v->slot_ref.name_len); break;
    default: break;
    }
    eol_at(d, v->pos);
    switch (v->kind) {
    case VIEW_INSTANCE:
        k_array(k, C_VIEW_PROP, v->instance.props, v->instance.prop_count, "props");
        k_linked(k, C_VIEW_NODE, v->instance.children, "children");
        k_array(k, C_VIEW_FILL, v->instance.fills, v->instance.fill_count, "fills");
        break;
    case VIEW_IF:
        k_node(k, C_EXPR, v->view_if.cond, "cond");
        k_linked(k, C_VIEW_NODE, v->view_if.then, "then");
        k_linked(k, C_VIEW_NODE, v->view_if.else_, "else");
        break;
    case VIEW_FOR:
        k_node(k, C_EXPR, v->view_for.iterable, "iterable");
        k_linked(k, C_VIEW_NODE, v->view_for.body, "body");
        break;
    default: break;
    }
}

void n_component(Dump *d, const AstComponent *c, Kids *k) {
    f_str(d, "name", c->name, c->name_len);
    f_u(d, "pub", c->pub);
    eol_at(d, c->pos);
    // An empty list still prints its name and 0, so the nine sections appear for every component
    // and in this order.
    k_array(k, C_PROP, c->props, c->prop_count, "props");
    k_array(k, C_COMP_VAR, c->vars, c->var_count, "vars");
    k_array(k, C_STATE, c->states, c->state_count, "states");
    k_array(k, C_EVENT, c->events, c->event_count, "events");
    k_array(k, C_SLOT, c->slots, c->slot_count, "slots");
    k_array(k, C_DISPATCH, c->dispatches, c->dispatch_count, "dispatches");
    k_linked(k, C_FN, c->methods, "methods");
    k_linked(k, C_VIEW_NODE, c->view, "view");
    k_linked(k, C_STMT, c->vesk_blocks, "vesk_blocks");
}

void n_thread(Dump *d, const AstThread *t, Kids *k) {
    f_str(d, "name", t->name, t->name_len);
    f_u(d, "pub", t->pub);
    f_u(d, "pool_min", t->pool_min);
    f_u(d, "pool_max", t->pool_max);
    f_u(d, "desugared", t->desugared);
    eol_at(d, t->pos);
    k_array(k, C_THREAD_VAR, t->vars, t->var_count, "vars");
    k_array(k, C_THREAD_EVENT, t->events, t->event_count, "events");
    k_linked(k, C_STMT, t->vesk_blocks, "vesk_blocks");
    // A desugared thread keeps its methods in an array of pointers, any other in a linked list.
    // Label and class are the same, so the listing looks alike and the desugared field tells which
    // was read.
    if (t->desugared)
        k_ptrs(k, C_FN, t->method_fns, t->method_count, "methods");
    else
        k_linked(k, C_FN, t->methods, "methods");
    k_linked(k, C_THREAD, t->nested, "nested");
}

void n_refactor(Dump *d, const AstRefactor *r) {
    f_str(d, "path", r->path, r->path_len);
    f_str(d, "body", r->body, r->body_len);
    // The block is a stretch of text given by two pointers. An end at or before the start gives
    // length 0, because a negative difference would turn into a huge u32.
    if (!r->block_start)
        f_word(d, "block", "-");
    else
        f_str(d, "block", r->block_start,
              r->block_end > r->block_start ? u32(r->block_end - r->block_start) : 0);
    // One row per group of declarations: the two field names, the record class and the data. The
    // loop below then prints all seven groups alike.
    struct Run {
        const char *name;
        const char *count_name;
        u8 cls;
        const void *first;
        u32 count;
    } runs[] = {
        {"fns", "fn_count", C_FN, r->fns, r->fn_count},
        {"structs", "struct_count", C_STRUCT, r->structs, r->struct_count},
        {"enums", "enum_count", C_ENUM, r->enums, r->enum_count},
        {"taggeds", "tagged_count", C_TAGGED, r->taggeds, r->tagged_count},
        {"consts", "const_count", C_CONST, r->consts, r->const_count},
        {"globals", "global_count", C_GLOBAL, r->globals, r->global_count},
        {"components", "component_count", C_COMPONENT, r->components, r->component_count},
    };
    for (const Run &run : runs) {
        // Only the first record of a group is named and the count says how many belong to it, as
        // in fns=#4 fn_count=2. A count of 0 prints a dash even if the pointer is set.
        f_ref(d, run.name, run.cls, run.count ? run.first : nullptr);
        f_u(d, run.count_name, run.count);
    }
    eol_at(d, r->pos);
}

// The node name of a record.
const char *node_name(u8 cls, const void *p) {
    // p is read only for the four classes whose name depends on a kind: types, expressions,
    // statements and view nodes. Some classes share a name, such as the three that print param;
    // the enclosing list tells them apart.
    switch (cls) {
    case C_TYPE: return name_of(kTypeNames, static_cast<const TypeRef *>(p)->kind);
    case C_LIST_FOR: return "list_for";
    case C_EXPR: return name_of(kExprNames, static_cast<const AstExpr *>(p)->kind);
    case C_STMT: return name_of(kStmtNames, static_cast<const AstStmt *>(p)->kind);
    case C_FIELD_INIT: return "init";
    case C_ASYNC_BINDING: return "binding";
    case C_MATCH_ARM: return "arm";
    case C_PATTERN: return "pat";
    case C_BINDING: return "bind";
    case C_CT_ARM: return "ct_arm";
    case C_SPLICE: return "splice";
    case C_CTX: return "ctx";
    case C_PARAM:
    case C_EVENT_PARAM:
    case C_ATTR_PARAM: return "param";
    case C_INSTR: return "instr";
    case C_OPERAND: return "op";
    case C_FN: return "fn";
    case C_FIELD: return "field";
    case C_SWIZZLE: return "swizzle";
    case C_STRUCT: return "struct";
    case C_ENUM_VARIANT:
    case C_TAGGED_VARIANT: return "variant";
    case C_TAGGED: return "tagged";
    case C_UNION: return "union";
    case C_ENUM: return "enum";
    case C_IMPORT: return "import";
    case C_IMPORT_SYMBOL: return "symbol";
    case C_CONST: return "const";
    case C_GLOBAL: return "global";
    case C_ALIAS: return "alias";
    case C_PROP:
    case C_VIEW_PROP:
    case C_STYLE_PROP: return "prop";
    case C_COMP_VAR: return "var";
    case C_STATE: return "state";
    case C_EVENT: return "event";
    case C_SLOT: return "slot";
    case C_DISPATCH: return "dispatch";
    case C_VIEW_NODE: return name_of(kViewNames, static_cast<const AstViewNode *>(p)->kind);
    case C_VIEW_FILL: return "fill";
    case C_COMPONENT: return "component";
    case C_THREAD_VAR: return "tvar";
    case C_THREAD_EVENT: return "tevent";
    case C_THREAD: return "thread";
    case C_ATTR_DECL: return "attr";
    case C_ATTR_USE: return "use";
    case C_VESK_BLOCK: return "vesk";
    case C_LINK: return "link";
    case C_REFACTOR: return "refactor";
    case C_TR_TEXT: return "text";
    case C_TR_USE: return "tr_use";
    case C_KEY_FORM: return "kform";
    case C_KEY_TEXT: return "ktext";
    case C_KEY_ENTRY: return "kentry";
    case C_TR_IMPORT: return "tr_import";
    case C_TRANSLATION: return "translation";
    case C_TR_ENTRY: return "tr_entry";
    case C_LANG: return "lang";
    case C_STYLE_RULE: return "rule";
    default: return "?";
    }
}

// Writes a node's fields, position and end of line, and names its children.
void node_body(Dump *d, u8 cls, const void *p, Kids *k) {
    // Each case has to end the line exactly once, with eol_at or eol, after its last field. p must
    // really be a record of class cls, since the casts are not checked. Both passes come through
    // here: the counting pass needs the references, positions and children, though no text
    // appears.
    switch (cls) {
    case C_TYPE: n_type(d, static_cast<const TypeRef *>(p), k); break;
    case C_LIST_FOR: n_list_for(d, static_cast<const AstListFor *>(p), k); break;
    case C_EXPR: n_expr(d, static_cast<const AstExpr *>(p), k); break;
    case C_STMT: n_stmt(d, static_cast<const AstStmt *>(p), k); break;
    case C_FIELD_INIT: {
        auto *f = static_cast<const AstFieldInit *>(p);
        f_str(d, "name", f->name, f->name_len);
        eol(d);
        k_node(k, C_EXPR, f->value, "value");
        break;
    }
    case C_ASYNC_BINDING: {
        auto *b = static_cast<const AstAsyncBinding *>(p);
        f_str(d, "name", b->name, b->name_len);
        eol_at(d, b->pos);
        k_node(k, C_EXPR, b->value, "value");
        break;
    }
    case C_MATCH_ARM: {
        auto *a = static_cast<const AstMatchArm *>(p);
        f_arm_names(d, a->type, a->type_len, a->name, a->name_len);
        f_u(d, "ignore_rest", a->ignore_rest);
        eol(d);
        k_array(k, C_PATTERN, a->pats, a->pat_count, "pats");
        k_array(k, C_BINDING, a->bindings, a->binding_count, "bindings");
        k_node(k, C_STMT, a->body, "body");
        break;
    }
    case C_PATTERN: {
        auto *pt = static_cast<const AstPattern *>(p);
        f_arm_names(d, pt->type, pt->type_len, pt->name, pt->name_len);
        f_u(d, "braces", pt->braces);
        eol_at(d, pt->pos);
        k_node(k, C_EXPR, pt->value, "value");
        break;
    }
    case C_BINDING: {
        auto *b = static_cast<const AstBinding *>(p);
        f_str(d, "field", b->field, b->field_len);
        f_str(d, "as", b->as, b->as_len);
        eol(d);
        break;
    }
    case C_CT_ARM: {
        auto *a = static_cast<const AstCtMatchArm *>(p);
        eol(d);
        k_lines(k, L_CT_TYPES, a);
        k_node(k, C_STMT, a->body, "body");
        break;
    }
    case C_SPLICE: {
        auto *s = static_cast<const AstEmitSplice *>(p);
        f_str(d, "text", s->text, s->text_len);
        f_i(d, "ctx", s->ctx);
        f_u(d, "branch", s->branch);
        f_u(d, "in_string", s->in_string);
        eol_at(d, s->pos);
        k_node(k, C_EXPR, s->expr, "expr");
        break;
    }
    case C_CTX: {
        auto *c = static_cast<const AstEmitCtx *>(p);
        f_word(d, "kind", name_of(kCtxNames, c->kind));
        f_i(d, "parent", c->parent);
        f_u(d, "branch", c->branch);
        u8 target = C_NONE;
        // The kind tells what node points at: a statement for the first three, otherwise the
        // record that carries the loop.
        switch (c->kind) {
        case EMIT_CTX_IF:
        case EMIT_CTX_FOR:
        case EMIT_CTX_MATCH: target = C_STMT; break;
        case EMIT_CTX_LIST_FOR: target = C_LIST_FOR; break;
        case EMIT_CTX_STRUCT_FOR: target = C_STRUCT; break;
        case EMIT_CTX_ENUM_FOR: target = C_ENUM; break;
        default: break;
        }
        // With an unknown kind target stays C_NONE, and a non-null node prints #? because there is
        // no class to look it up by. A null node goes to f_ref in any case and prints a dash.
        if (target || !c->node)
            f_ref(d, "node", target, c->node);
        else
            f_word(d, "node", "#?");
        eol(d);
        break;
    }
    case C_PARAM: {
        auto *pm = static_cast<const AstParam *>(p);
        f_str(d, "name", pm->name, pm->name_len);
        f_u(d, "list_splice", pm->list_splice);
        f_u(d, "readonly", pm->readonly);
        f_u(d, "public", pm->public_);
        f_u(d, "keeps", pm->keeps);
        f_word(d, "shader_mod", name_of(kModNames, pm->shader_mod));
        eol(d);
        k_node(k, C_TYPE, pm->type, "type");
        k_node(k, C_EXPR, pm->default_, "default");
        k_node(k, C_EXPR, pm->keeps_cond, "keeps_cond");
        k_node(k, C_LIST_FOR, pm->list_for, "ct_for");
        break;
    }
    case C_INSTR: {
        auto *in = static_cast<const AstAsmInstr *>(p);
        f_str(d, "mnemonic", in->mnemonic, in->mnemonic_len);
        eol_at(d, in->pos);
        // Limits the list to kAsmMaxOperands items whatever op_count says.
        k_array(k, C_OPERAND, in->ops, in->op_count < kAsmMaxOperands ? in->op_count : kAsmMaxOperands,
                "ops");
        break;
    }
    case C_OPERAND: {
        auto *o = static_cast<const AstAsmOperand *>(p);
        f_word(d, "kind", name_of(kOperandNames, o->kind));
        f_str(d, "name", o->name, o->name_len);
        f_i(d, "imm", o->imm);
        // These four fields are printed only when the operand has them, so a field missing from
        // the line means absent, not zero.
        if (o->index) f_str(d, "index", o->index, o->index_len);
        if (o->ext) f_str(d, "ext", o->ext, o->ext_len);
        if (o->has_amount) f_i(d, "amount", o->amount);
        if (o->writeback) f_word(d, "writeback", "1");
        eol_at(d, o->pos);
        break;
    }
    case C_FN: n_fn(d, static_cast<const AstFn *>(p), k); break;
    case C_FIELD: {
        auto *f = static_cast<const AstField *>(p);
        f_str(d, "name", f->name, f->name_len);
        eol(d);
        k_node(k, C_TYPE, f->type, "type");
        k_node(k, C_EXPR, f->default_, "default");
        k_array(k, C_ATTR_USE, f->attrs, f->attr_count, "attrs");
        break;
    }
    case C_SWIZZLE: {
        auto *s = static_cast<const AstSwizzle *>(p);
        f_str(d, "pattern", s->pattern, s->pattern_len);
        f_str(d, "result", s->result, s->result_len);
        eol_at(d, s->pos);
        break;
    }
    case C_STRUCT: n_struct(d, static_cast<const AstStruct *>(p), k); break;
    case C_ENUM_VARIANT: {
        auto *v = static_cast<const AstEnumVariant *>(p);
        f_str(d, "name", v->name, v->name_len);
        f_i(d, "value", v->value);
        f_str(d, "desc", v->desc, v->desc_len);
        eol(d);
        k_node(k, C_EXPR, v->desc_expr, "desc_expr");
        k_array(k, C_ATTR_USE, v->attrs, v->attr_count, "attrs");
        break;
    }
    case C_TAGGED_VARIANT: {
        auto *v = static_cast<const AstTaggedVariant *>(p);
        f_str(d, "name", v->name, v->name_len);
        eol(d);
        k_array(k, C_FIELD, v->fields, v->field_count, "fields");
        k_array(k, C_ATTR_USE, v->attrs, v->attr_count, "attrs");
        break;
    }
    case C_TAGGED: {
        auto *t = static_cast<const AstTagged *>(p);
        f_str(d, "name", t->name, t->name_len);
        f_u(d, "pub", t->pub);
        eol_at(d, t->pos);
        k_array(k, C_TAGGED_VARIANT, t->variants, t->variant_count, "variants");
        break;
    }
    case C_UNION: {
        auto *u = static_cast<const AstUnion *>(p);
        f_str(d, "name", u->name, u->name_len);
        f_u(d, "pub", u->pub);
        eol_at(d, u->pos);
        k_array(k, C_FIELD, u->fields, u->field_count, "fields");
        break;
    }
    case C_ENUM: n_enum(d, static_cast<const AstEnum *>(p), k); break;
    case C_IMPORT: {
        auto *im = static_cast<const AstImport *>(p);
        f_word(d, "origin", name_of(kOriginNames, im->origin));
        f_str(d, "local", im->local, im->local_len);
        f_str(d, "path", im->path, im->path_len);
        f_u(d, "optional", im->optional);
        f_u(d, "style", im->style);
        f_u(d, "host", im->host);
        eol_at(d, im->pos);
        k_array(k, C_IMPORT_SYMBOL, im->symbols, im->symbol_count, "symbols");
        break;
    }
    case C_IMPORT_SYMBOL: {
        auto *s = static_cast<const AstImportSymbol *>(p);
        f_str(d, "name", s->name, s->name_len);
        eol(d);
        break;
    }
    case C_CONST: {
        auto *c = static_cast<const AstConst *>(p);
        f_str(d, "name", c->name, c->name_len);
        f_u(d, "pub", c->pub);
        f_u(d, "in_style", c->in_style);
        f_u(d, "comptime", c->comptime);
        f_u(d, "setting", c->setting);
        f_ref(d, "shader_of", C_FN, c->shader_of);
        eol_at(d, c->pos);
        k_node(k, C_TYPE, c->type, "type");
        k_node(k, C_EXPR, c->init, "init");
        break;
    }
    // The same record type as C_CONST under a class of its own: the line adds mutable and leaves
    // out in_style, comptime, setting and shader_of.
    case C_GLOBAL: {
        auto *c = static_cast<const AstConst *>(p);
        f_str(d, "name", c->name, c->name_len);
        f_u(d, "pub", c->pub);
        f_u(d, "mutable", c->mutable_);
        eol_at(d, c->pos);
        k_node(k, C_TYPE, c->type, "type");
        k_node(k, C_EXPR, c->init, "init");
        break;
    }
    case C_ALIAS: {
        auto *a = static_cast<const AstAlias *>(p);
        f_str(d, "name", a->name, a->name_len);
        f_u(d, "pub", a->pub);
        eol_at(d, a->pos);
        k_node(k, C_TYPE, a->type, "type");
        break;
    }
    case C_PROP: {
        auto *pr = static_cast<const AstProp *>(p);
        f_str(d, "name", pr->name, pr->name_len);
        eol_at(d, pr->pos);
        k_node(k, C_TYPE, pr->type, "type");
        k_node(k, C_EXPR, pr->default_, "default");
        break;
    }
    case C_COMP_VAR: {
        auto *v = static_cast<const AstCompVar *>(p);
        f_str(d, "name", v->name, v->name_len);
        eol_at(d, v->pos);
        k_node(k, C_TYPE, v->type, "type");
        k_node(k, C_EXPR, v->init, "init");
        k_array(k, C_ATTR_USE, v->attrs, v->attr_count, "attrs");
        break;
    }
    case C_STATE: {
        auto *s = static_cast<const AstState *>(p);
        f_str(d, "name", s->name, s->name_len);
        eol_at(d, s->pos);
        k_node(k, C_EXPR, s->init, "init");
        break;
    }
    case C_EVENT_PARAM: {
        auto *pm = static_cast<const AstEventParam *>(p);
        f_str(d, "name", pm->name, pm->name_len);
        eol(d);
        k_node(k, C_TYPE, pm->type, "type");
        break;
    }
    case C_EVENT: {
        auto *ev = static_cast<const AstEvent *>(p);
        f_str(d, "name", ev->name, ev->name_len);
        eol_at(d, ev->pos);
        k_array(k, C_EVENT_PARAM, ev->params, ev->param_count, "params");
        break;
    }
    case C_SLOT: {
        auto *s = static_cast<const AstSlot *>(p);
        f_str(d, "name", s->name, s->name_len);
        eol_at(d, s->pos);
        break;
    }
    case C_DISPATCH: {
        auto *ds = static_cast<const AstDispatch *>(p);
        f_str(d, "name", ds->name, ds->name_len);
        f_u(d, "required", ds->required);
        eol_at(d, ds->pos);
        k_array(k, C_PARAM, ds->params, ds->param_count, "params");
        k_node(k, C_TYPE, ds->ret, "ret");
        break;
    }
    case C_VIEW_NODE: n_view(d, static_cast<const AstViewNode *>(p), k); break;
    case C_VIEW_PROP: {
        auto *vp = static_cast<const AstViewProp *>(p);
        f_str(d, "name", vp->name, vp->name_len);
        eol(d);
        k_node(k, C_EXPR, vp->value, "value");
        break;
    }
    case C_VIEW_FILL: {
        auto *vf = static_cast<const AstViewFill *>(p);
        f_str(d, "name", vf->name, vf->name_len);
        eol_at(d, vf->pos);
        k_linked(k, C_VIEW_NODE, vf->children, "children");
        break;
    }
    case C_COMPONENT: n_component(d, static_cast<const AstComponent *>(p), k); break;
    case C_THREAD_VAR: {
        auto *v = static_cast<const AstThreadVar *>(p);
        f_str(d, "name", v->name, v->name_len);
        f_u(d, "mutable", v->mutable_);
        eol_at(d, v->pos);
        k_node(k, C_TYPE, v->type, "type");
        k_node(k, C_EXPR, v->init, "init");
        break;
    }
    case C_THREAD_EVENT: {
        auto *ev = static_cast<const AstThreadEvent *>(p);
        f_str(d, "name", ev->name, ev->name_len);
        eol_at(d, ev->pos);
        k_array(k, C_PARAM, ev->params, ev->param_count, "params");
        break;
    }
    case C_THREAD: n_thread(d, static_cast<const AstThread *>(p), k); break;
    case C_ATTR_PARAM: {
        auto *pm = static_cast<const AstAttrParam *>(p);
        f_str(d, "name", pm->name, pm->name_len);
        eol(d);
        k_node(k, C_TYPE, pm->type, "type");
        break;
    }
    case C_ATTR_DECL: {
        auto *a = static_cast<const AstAttrDecl *>(p);
        f_str(d, "name", a->name, a->name_len);
        f_u(d, "pub", a->pub);
        eol_at(d, a->pos);
        k_array(k, C_ATTR_PARAM, a->params, a->param_count, "params");
        break;
    }
    case C_ATTR_USE: {
        auto *u = static_cast<const AstAttrUse *>(p);
        f_str(d, "module", u->module, u->module_len);
        f_str(d, "name", u->name, u->name_len);
        eol_at(d, u->pos);
        k_ptrs(k, C_EXPR, u->args, u->arg_count, "args");
        break;
    }
    case C_VESK_BLOCK: {
        auto *v = static_cast<const AstVeskBlock *>(p);
        eol_at(d, v->pos);
        k_node(k, C_STMT, v->body, "body");
        break;
    }
    case C_LINK: {
        auto *l = static_cast<const AstLink *>(p);
        f_str(d, "lib", l->lib, l->lib_len);
        eol_at(d, l->pos);
        break;
    }
    case C_REFACTOR: n_refactor(d, static_cast<const AstRefactor *>(p)); break;
    case C_TR_TEXT: {
        auto *t = static_cast<const AstTrText *>(p);
        eol_at(d, t->pos);
        k_lines(k, L_SEGS, t);
        k_lines(k, L_NAMES, t);
        break;
    }
    case C_TR_USE: {
        auto *u = static_cast<const AstTrUse *>(p);
        f_str(d, "key", u->key, u->key_len);
        // Only the number of the call expression is given; the expression itself is printed where
        // the walk meets it.
        f_ref(d, "call", C_EXPR, u->call);
        eol(d);
        // The text is embedded in the record, not pointed to, so this child is never null and its
        // address lies inside u. Such records are why an entity is an address together with a
        // class.
        k_node(k, C_TR_TEXT, &u->text, "text");
        k_ptrs(k, C_EXPR, u->args, u->arg_count, "args");
        break;
    }
    case C_KEY_FORM: {
        auto *f = static_cast<const AstTrPluralForm *>(p);
        f_str(d, "cat", f->cat, f->cat_len);
        eol_at(d, f->pos);
        k_node(k, C_EXPR, f->text, "text");
        break;
    }
    case C_KEY_TEXT: {
        auto *t = static_cast<const AstTrKeyText *>(p);
        f_str(d, "lang", t->lang, t->lang_len);
        eol_at(d, t->pos);
        k_node(k, C_EXPR, t->text, "text");
        k_linked(k, C_KEY_FORM, t->forms, "forms");
        break;
    }
    case C_KEY_ENTRY: {
        auto *e = static_cast<const AstTrKeyEntry *>(p);
        f_str(d, "key", e->key, e->key_len);
        f_u(d, "plural", e->plural);
        eol_at(d, e->pos);
        k_linked(k, C_KEY_TEXT, e->texts, "texts");
        break;
    }
    case C_TR_IMPORT: {
        auto *im = static_cast<const AstTrImport *>(p);
        f_str(d, "path", im->path, im->path_len);
        f_u(d, "plurals", im->plurals);
        eol_at(d, im->pos);
        break;
    }
    case C_TRANSLATION: {
        auto *t = static_cast<const AstTranslation *>(p);
        f_str(d, "lang", t->lang, t->lang_len);
        eol(d);
        k_node(k, C_TR_TEXT, &t->text, "text");
        break;
    }
    case C_TR_ENTRY: {
        auto *e = static_cast<const AstTrEntry *>(p);
        eol(d);
        k_node(k, C_TR_TEXT, &e->source, "source");
        k_linked(k, C_TRANSLATION, e->translations, "translations");
        break;
    }
    case C_LANG: {
        auto *l = static_cast<const AstTrLang *>(p);
        f_str(d, "code", l->code, l->code_len);
        eol_at(d, l->pos);
        break;
    }
    case C_STYLE_PROP: {
        auto *sp = static_cast<const AstStyleProp *>(p);
        f_str(d, "name", sp->name, sp->name_len);
        f_str(d, "state", sp->state, sp->state_len);
        eol_at(d, sp->pos);
        k_node(k, C_EXPR, sp->value, "value");
        break;
    }
    case C_STYLE_RULE: {
        auto *r = static_cast<const AstStyleRule *>(p);
        f_str(d, "name", r->name, r->name_len);
        // The rules form one flat list. A rule's parent is given by number and does not affect the
        // nesting of the listing.
        f_ref(d, "parent", C_STYLE_RULE, r->parent);
        eol_at(d, r->pos);
        k_linked(k, C_STYLE_PROP, r->props, "props");
        break;
    }
    default: eol(d); break;
    }
}

// ---------------------------------------------------------------------------------------------
// Plain lines

void line_list_of_texts(Dump *d, const char *list, const char *item, const char *field,
                        const char *const *texts, const u32 *lens, u32 count) {
    // The whole list is printed within this call, so it raises and lowers the depth itself and
    // needs no T_UP task.
    AstFullWriter *w = &d->w;
    // Without the array the count has nothing behind it, so the list prints as empty.
    if (!texts) count = 0;
    vesk_ast_full_list(w, list, count);
    vesk_ast_full_down(w);
    for (u32 i = 0; i < count; i++) {
        vesk_ast_full_line(w, nullptr, item);
        vesk_ast_full_str(w, field, texts[i], lens ? lens[i] : 0);
        vesk_ast_full_eol(w);
    }
    vesk_ast_full_up(w);
}

void run_lines(Dump *d, const Task &t) {
    AstFullWriter *w = &d->w;
    switch (t.lines) {
    case L_ARG_NAMES: {
        auto *e = static_cast<const AstExpr *>(t.ptr);
        // No array prints arg_names and a dash. With an array, an argument whose entry is null
        // still gets its line, showing name=-, so that the lines stay aligned with args.
        if (!e->call.arg_names) {
            vesk_ast_full_line(w, "arg_names", "-");
            vesk_ast_full_eol(w);
            break;
        }
        // The count follows args as well: a null args gives 0, the same rule k_ptrs applies to the
        // list of arguments, so the two lists agree in length.
        line_list_of_texts(d, "arg_names", "name", "name", e->call.arg_names, e->call.arg_name_lens,
                           e->call.args ? e->call.arg_count : 0);
        break;
    }
    case L_SEGS: {
        auto *x = static_cast<const AstTrText *>(t.ptr);
        // A text with count placeholders has one piece more: 2 placeholders stand between 3
        // pieces. The comparison keeps count + 1 from wrapping to 0 at the largest u32.
        line_list_of_texts(d, "segs", "seg", "text", x->segs, x->seg_lens,
                           x->count < 0xFFFFFFFFu ? x->count + 1 : x->count);
        break;
    }
    case L_NAMES: {
        auto *x = static_cast<const AstTrText *>(t.ptr);
        line_list_of_texts(d, "names", "name", "name", x->names, x->name_lens, x->count);
        break;
    }
    case L_CT_TYPES: {
        auto *a = static_cast<const AstCtMatchArm *>(t.ptr);
        line_list_of_texts(d, "types", "name", "name", a->types, a->type_lens, a->type_count);
        break;
    }
    case L_TR_FILES: {
        auto *m = static_cast<const AstModule *>(t.ptr);
        u32 count = m->tr_files ? m->tr_file_count : 0;
        vesk_ast_full_list(w, "tr_files", count);
        vesk_ast_full_down(w);
        for (u32 i = 0; i < count; i++) {
            vesk_ast_full_line(w, nullptr, "file");
            // The paths are measured as nul-terminated strings by put_cstr_text; there is no
            // length to pass to vesk_ast_full_str.
            if (w->out) {
                ob_puts(w->out, " path=");
                put_cstr_text(w, m->tr_files[i]);
            }
            vesk_ast_full_eol(w);
        }
        vesk_ast_full_up(w);
        break;
    }
    case L_ASM_BODIES: {
        char buf[24];
        // Eleven characters of text, up to ten digits and the terminator make 22, so 24 bytes are
        // enough.
        snprintf(buf, sizeof buf, "asm_bodies %u", static_cast<const AstFn *>(t.ptr)->asm_bodies);
        vesk_ast_full_line(w, nullptr, buf);
        vesk_ast_full_eol(w);
        break;
    }
    case L_CATALOG: {
        auto *m = static_cast<const AstModule *>(t.ptr);
        if (m->tr_catalog) {
            // The catalog is handed the same writer in both passes, so it is also called while
            // w->out is null.
            vesk_tr_catalog_dump_full(m->tr_catalog, w);
        } else {
            vesk_ast_full_line(w, "tr_catalog", "-");
            vesk_ast_full_eol(w);
        }
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// The walk

void push(Dump *d, const Task &t) { d->stack[d->top++] = t; }

// Opens a record as a node: its line, then its children one level deeper.
void open_node(Dump *d, const Task &t) {
    AstFullWriter *w = &d->w;
    // An absent child still gets a line, its label and a dash. Returning here also keeps null,
    // whose key would mean an empty slot, out of the entity table.
    if (!t.ptr) {
        vesk_ast_full_line(w, t.label, "-");
        vesk_ast_full_eol(w);
        return;
    }
    // In the printing pass this finds the entity that the counting pass made, with its number. The
    // pointer may be used only up to node_body, which can add entities and so move the table.
    AstFullEntity *e = entity_get(w, t.ptr, t.cls);
    if (!e) return;  // out of memory: the record is left out of this pass
    if (!d->printing) {
        // A second arrival is only noted. Not descending again keeps a shared subtree from being
        // walked twice and ends any cycle among children.
        if (e->visited) {
            e->seen_again = 1;
            return;
        }
        e->visited = 1;
        e->order = w->next_order++;
    } else {
        // printed is needed beside visited, because visited is already set for whatever the first
        // walk reached. A repeat prints as, for example, left ref #3 and has no children.
        if (e->printed) {
            char buf[24];
            snprintf(buf, sizeof buf, "ref #%d", e->number);
            vesk_ast_full_line(w, t.label, buf);
            vesk_ast_full_eol(w);
            return;
        }
        e->printed = 1;
    }
    vesk_ast_full_line(w, t.label, node_name(t.cls, t.ptr));
    // The line is still open, so the number stands between the node name and the fields, as in
    // left binary #3.
    if (e->number >= 0 && w->out) {
        ob_puts(w->out, " #");
        ob_i64(w->out, e->number);
    }
    Kids kids;
    kids.n = 0;
    node_body(d, t.cls, t.ptr, &kids);
    // A node without children touches neither the depth nor the stack.
    if (!kids.n) return;
    // Tested before the depth changes: on failure the children are dropped together and no T_UP is
    // missing. The extra slot is for that T_UP.
    if (!reserve(d, kids.n + 1)) return;
    vesk_ast_full_down(w);
    // Pushed first, so it lies under the children and is popped when all of them, with everything
    // they pushed in turn, are done.
    push(d, Task{T_UP, 0, 0, 0, 0, 0, nullptr, nullptr});
    // Goes backwards so that the first child named ends up on top and prints first.
    for (u32 i = kids.n; i-- > 0;) push(d, kids.items[i]);
}

// A list header, then its items one level deeper through a cursor task.
void open_list(Dump *d, const Task &t) {
    AstFullWriter *w = &d->w;
    u32 count = t.count;
    if (t.op == T_LIST_LINKED) {
        // The header with the count comes before the items, so a linked list is run through once
        // just to be counted.
        count = 0;
        for (const void *p = t.ptr; p; p = next_of(t.cls, p)) count++;
    } else if (!t.ptr && t.dash_if_null) {
        // Only arrays get here: an empty linked list has no dash form and prints its name and 0.
        vesk_ast_full_line(w, t.label, "-");
        vesk_ast_full_eol(w);
        return;
    }
    vesk_ast_full_list(w, t.label, count);
    // An empty list ends with its header. Otherwise two slots do for any length, one for the T_UP
    // and one for the cursor.
    if (!count || !reserve(d, 2)) return;
    vesk_ast_full_down(w);
    push(d, Task{T_UP, 0, 0, 0, 0, 0, nullptr, nullptr});
    u8 op = t.op == T_LIST_LINKED ? T_NEXT_LINKED : t.op == T_LIST_ARRAY ? T_NEXT_ARRAY : T_NEXT_PTRS;
    // Starts at index 0 and keeps the class, which step_cursor needs for the element size or the
    // next link. The label stays behind with the header.
    push(d, Task{op, t.cls, 0, 0, 0, count, t.ptr, nullptr});
}

// Advances a cursor (back into the slot it was popped from) and opens its current item.
void step_cursor(Dump *d, Task t) {
    const void *item;
    if (t.op == T_NEXT_LINKED) {
        item = t.ptr;
        t.ptr = next_of(t.cls, item);
        // The cursor goes back before the item is opened, so the item's children land above it and
        // are finished before the next item starts. No reserve is needed: walk has just popped the
        // cursor, so one slot is free.
        if (t.ptr) push(d, t);
    } else {
        if (t.op == T_NEXT_ARRAY)
            item = static_cast<const u8 *>(t.ptr) + size_t(t.index) * stride_of(t.cls);
        else
            item = static_cast<const void *const *>(t.ptr)[t.index];
        t.index++;
        // After the last item nothing is pushed back, and the T_UP that was under the cursor comes
        // next.
        if (t.index < t.count) push(d, t);
    }
    // An entry of a pointer array can be null; open_node prints a dash for it, so it still takes
    // its place in the list.
    open_node(d, Task{T_NODE, t.cls, 0, 0, 0, 0, item, nullptr});
}

// The module is not an entity: its line is written here by hand and it gets no number. Its
// sections stand at depth 0, level with the module line, and their items one level deeper.
void walk(Dump *d) {
    const AstModule *m = d->module;
    AstFullWriter *w = &d->w;
    w->depth = 0;

    vesk_ast_full_line(w, nullptr, "module");
    f_word(d, "profile", name_of(kProfileNames, m->profile));
    f_u(d, "host_module", m->host_module);
    f_u(d, "no_raw", m->no_raw);
    f_u(d, "runtime", m->runtime);
    f_pos(d, "runtime_at", m->runtime_at);
    f_u(d, "windowed", m->windowed);
    f_pos(d, "windowed_at", m->windowed_at);
    f_u(d, "program_info", m->program_info);
    f_pos(d, "program_info_at", m->program_info_at);
    f_u(d, "stack_size", m->stack_size);
    f_pos(d, "stack_size_at", m->stack_size_at);
    f_str(d, "host", m->host, m->host_len);
    f_pos(d, "host_at", m->host_at);
    f_str(d, "library", m->library, m->library_len);
    f_pos(d, "library_at", m->library_at);
    f_u(d, "emits_link", m->emits_link);
    f_u(d, "has_style", m->has_style);
    f_u(d, "tr_done", m->tr_done);
    f_u(d, "with_tests", m->with_tests);
    if (w->out) {
        ob_puts(w->out, " test_file=");
        put_cstr_text(w, m->test_file);
    }
    f_u(d, "test_first_line", m->test_first_line);
    f_u(d, "test_last_line", m->test_last_line);
    eol(d);

    // The 26 sections do not fit into one Kids of 16, so they are spread over three, with 13, 9
    // and 4.
    Kids top;
    top.n = 0;
    k_linked(&top, C_IMPORT, m->imports, "imports");
    k_linked(&top, C_LINK, m->links, "links");
    k_linked(&top, C_ATTR_DECL, m->attrs, "attrs");
    k_linked(&top, C_ALIAS, m->aliases, "aliases");
    k_linked(&top, C_CONST, m->consts, "consts");
    k_linked(&top, C_GLOBAL, m->globals, "globals");
    k_linked(&top, C_STRUCT, m->structs, "structs");
    k_linked(&top, C_ENUM, m->enums, "enums");
    k_linked(&top, C_TAGGED, m->taggeds, "taggeds");
    k_linked(&top, C_UNION, m->unions, "unions");
    k_linked(&top, C_FN, m->functions, "functions");
    k_linked(&top, C_COMPONENT, m->components, "components");
    k_linked(&top, C_THREAD, m->threads, "threads");
    Kids rest;
    rest.n = 0;
    k_array(&rest, C_THREAD_VAR, m->tl_vars, m->tl_var_count, "tl_vars");
    k_linked(&rest, C_VESK_BLOCK, m->vesk_blocks, "vesk_blocks");
    k_linked(&rest, C_REFACTOR, m->refactors, "refactors");
    k_linked(&rest, C_TR_USE, m->tr_uses, "tr_uses");
    k_linked(&rest, C_TR_ENTRY, m->tr_entries, "tr_entries");
    k_linked(&rest, C_LANG, m->tr_langs, "tr_langs");
    k_node(&rest, C_LANG, m->tr_source, "tr_source");
    k_linked(&rest, C_LANG, m->tr_languages, "tr_languages");
    k_linked(&rest, C_TR_IMPORT, m->tr_imports, "tr_imports");
    Kids tail;
    tail.n = 0;
    k_linked(&tail, C_KEY_ENTRY, m->tr_kentries, "tr_kentries");
    k_lines(&tail, L_CATALOG, m);
    k_lines(&tail, L_TR_FILES, m);
    k_linked(&tail, C_STYLE_RULE, m->style_rules, "style_rules");

    // One reservation covers all sections, since push does not check for room. If it fails,
    // nothing has been pushed and the pass ends after the module line.
    if (!reserve(d, top.n + rest.n + tail.n)) return;
    // The last group goes down first and each group is pushed backwards, so imports is popped
    // first and style_rules last.
    for (u32 i = tail.n; i-- > 0;) push(d, tail.items[i]);
    for (u32 i = rest.n; i-- > 0;) push(d, rest.items[i]);
    for (u32 i = top.n; i-- > 0;) push(d, top.items[i]);

    // New tasks land above the waiting ones, so a subtree is finished before its next sibling
    // starts. The loop leaves the stack empty, which is the state the second walk starts from.
    while (d->top) {
        Task t = d->stack[--d->top];
        switch (t.op) {
        case T_NODE: open_node(d, t); break;
        case T_UP: vesk_ast_full_up(w); break;
        case T_LIST_LINKED:
        case T_LIST_ARRAY:
        case T_LIST_PTRS: open_list(d, t); break;
        case T_NEXT_LINKED:
        case T_NEXT_ARRAY:
        case T_NEXT_PTRS: step_cursor(d, t); break;
        case T_LINES: run_lines(d, t); break;
        default: break;
        }
    }
}

}  // namespace

void vesk_ast_dump_full(const AstModule *module, FILE *out) {
    // With either argument null nothing is written, not even the header.
    if (!module || !out) return;
    Dump d;
    // Zero is the starting state for the counting walk: no output, an empty stack, empty tables
    // and the visit order at 0.
    memset(&d, 0, sizeof d);
    d.module = module;
    d.w.path = module->path;
    d.w.paths = module->arena ? module->arena->paths : nullptr;

    d.printing = false;
    walk(&d);
    // Has to stand between the walks: it needs all visits and references recorded, and open_node
    // and f_ref read its numbers in the second walk.
    number_entities(&d.w);

    OutBuf ob;
    ob_open(&ob, out);
    AstFullWriter *w = &d.w;
    // From here on the writer is no longer silent; the put_cstr_text calls for the header already
    // depend on it.
    w->out = &ob;
    ob_puts(&ob, "ast-full 1\nfile ");
    put_cstr_text(w, module->path);
    ob_puts(&ob, "\nfiles ");
    // The count is final, because the first walk has already met the positions that the second
    // will print. Without that walk the list could not come before the tree.
    ob_u64(&ob, w->file_count);
    ob_putc(&ob, '\n');
    for (u32 i = 0; i < w->file_count; i++) {
        ob_puts(&ob, "  file ");
        // i + 1 matches what file_index returns, so a position starting with @2: belongs to the
        // line file 2.
        ob_u64(&ob, i + 1);
        ob_putc(&ob, ' ');
        put_cstr_text(w, w->files[i]);
        ob_putc(&ob, '\n');
    }

    // open_node and f_ref now use the recorded entities instead of recording them. The stack and
    // both tables are carried over from the first walk.
    d.printing = true;
    walk(&d);
    ob_puts(&ob, "end\n");
    // Comes after the end line and covers both walks and the numbering, since the flag is not
    // cleared in between. It tells a reader that records or numbers may be missing above.
    if (w->out_of_memory) ob_puts(&ob, "error out of memory\n");
    ob_flush(&ob);

    // These three were allocated during the dump. The path strings in files and the tree itself
    // are borrowed and stay untouched.
    free(d.stack);
    free(w->files);
    free(w->entities);
}
