// Embedding contexts: the sandbox a host describes (features, limits, host modules bound to its
// C functions, importable standard modules, search directories), checked and turned into the
// host modules' sources by the seal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "compile/host_sources.h"
#include "embed/live.h"
#include "front/ast.h"
#include "front/platform.h"
#include "front/token.h"

namespace {

bool same(const EvText &a, const EvText &b) { return a.len == b.len && std::memcmp(a.text, b.text, a.len) == 0; }

// The fault borrows a text the context already holds. fault_owned stays as it is, so clear_fault
// does not free that text.
void set_fault(VmContext *c, const EvText &text) {
    c->fault = text.text;
    c->fault_len = text.len;
}

void clear_fault(VmContext *c) {
    std::free(c->fault_owned);
    c->fault_owned = nullptr;
    c->fault = nullptr;
    c->fault_len = 0;
}

// A fault of the seal's own composing; the first one stays.
void compose_fault(VmContext *c, const char *text) {
    // Keeping the first lets seal offer its general out-of-memory text after any failed bind
    // without covering a more exact message, such as a parse error.
    if (c->fault) return;
    u64 n = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy) return;
    std::memcpy(copy, text, n + 1);
    c->fault_owned = copy;
    c->fault = copy;
    c->fault_len = u32(n);
}

// The sources a previous seal generated.
void free_generated(VmContext *c) {
    // The host records outlive a failed seal, so their source pointers are nulled here, while the
    // types array goes altogether and its count returns to 0 for the next attempt.
    for (u32 i = 0; i < c->host_count; i++) {
        std::free(c->hosts[i].source);
        c->hosts[i].source = nullptr;
        c->hosts[i].source_len = 0;
    }
    for (u32 i = 0; i < c->type_count; i++) {
        ev_text_free(&c->types[i].name);
        std::free(c->types[i].source);
    }
    std::free(c->types);
    c->types = nullptr;
    c->type_count = 0;
}

char *copy_of(const std::string &s) {
    // Allocated with malloc, and not new, because free_generated releases it with free.
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Generates every host module's source (and the host-types modules) into the context; false
// with the fault composed.
bool generate(VmContext *c, HostSources **out) {
    // One element more than needed, because calloc of zero elements may return null, which the
    // check below would take for a lack of memory in a context without host modules.
    const char **names = static_cast<const char **>(std::calloc(c->host_count + 1, sizeof(char *)));
    u32 *name_lens = static_cast<u32 *>(std::calloc(c->host_count + 1, sizeof(u32)));
    const char **ifaces = static_cast<const char **>(std::calloc(c->host_count + 1, sizeof(char *)));
    u64 *iface_lens = static_cast<u64 *>(std::calloc(c->host_count + 1, sizeof(u64)));
    HostSources *s = nullptr;
    char fault[2048] = "";
    if (names && name_lens && ifaces && iface_lens) {
        for (u32 i = 0; i < c->host_count; i++) {
            names[i] = c->hosts[i].name.text;
            name_lens[i] = c->hosts[i].name.len;
            ifaces[i] = c->hosts[i].iface.text;
            iface_lens[i] = c->hosts[i].iface.len;
        }
        s = vesk_host_sources_make(names, name_lens, ifaces, iface_lens, c->host_count, fault, sizeof fault);
    }
    std::free(names);
    std::free(name_lens);
    std::free(ifaces);
    std::free(iface_lens);
    bool ok = s != nullptr;
    for (u32 i = 0; ok && i < c->host_count; i++) {
        const char *text, *path;
        u64 len;
        ok = vesk_host_sources_find(s, c->hosts[i].name.text, c->hosts[i].name.len, false, &text, &len, &path);
        // The context needs its own copy, since seal frees the HostSources once the entries are
        // bound. The copy takes len + 1 bytes, so that the terminator comes along.
        c->hosts[i].source = ok ? static_cast<char *>(std::malloc(len + 1)) : nullptr;
        ok = c->hosts[i].source != nullptr;
        if (ok) {
            std::memcpy(c->hosts[i].source, text, len + 1);
            c->hosts[i].source_len = i64(len);
        }
    }
    u32 types = vesk_host_sources_types(s);
    if (ok && types) {
        c->types = static_cast<HostTypesModule *>(std::calloc(types, sizeof(HostTypesModule)));
        ok = c->types != nullptr;
    }
    for (u32 i = 0; ok && i < types; i++) {
        const std::string *name, *source;
        vesk_host_sources_type(s, i, &name, &source);
        // The count rises before the record is filled, and the array came zeroed from calloc, so a
        // record left half made by a failure is still released by free_generated.
        HostTypesModule &t = c->types[c->type_count++];
        t.source = copy_of(*source);
        t.source_len = i64(source->size());
        ok = ev_text_copy(&t.name, name->c_str(), i64(name->size())) && t.source;
    }
    if (!ok) {
        // A composed fault is a module name, a newline and a message, as in bind. Here no single
        // module is to blame, so the text begins with the newline.
        compose_fault(c, fault[0] ? fault : "\nout of memory making the host modules' sources");
        vesk_host_sources_free(s);
        return false;
    }
    *out = s;
    return true;
}

// Binds the entries of host module i to the functions its source declares.
bool bind(VmContext *c, u32 i, const HostSources *s) {
    HostModule &m = c->hosts[i];
    Arena *arena = vesk_arena_create(64u << 10);
    // No fault is composed on this path: seal adds the general one when bind returns false without
    // any.
    if (!arena) return false;
    char message[1024];
    // Reads the source that generate stored, not the host's interface text, so generate must have
    // succeeded first. The tree lives in the arena, and only counts and masks are carried over
    // into the entries.
    AstModule *tree = vesk_host_source_parse(arena, m.source, u64(m.source_len), "host", message, sizeof message);
    if (!tree) {
        std::string fault = std::string(m.name.text, m.name.len) + "\n" + message;
        compose_fault(c, fault.c_str());
        vesk_arena_destroy(arena);
        return false;
    }
    for (const AstFn *f = tree->functions; f; f = f->next) {
        for (u32 e = 0; e < m.entry_count; e++) {
            HostEntry &entry = m.entries[e];
            // An entry already bound is passed over, so the first declaration of a name wins. An
            // entry that no declaration matches keeps bound at 0.
            if (entry.bound || entry.name.len != f->name_len || std::memcmp(entry.name.text, f->name, f->name_len) != 0) continue;
            entry.param_count = entry.words = f->param_count;
            // A string adds a second word and sets its bit. For parameters (i32, string, string)
            // param_count is 3, string_mask is binary 110, which is 6, and words is 5. The bound
            // of 64 keeps the shift within the mask's width.
            for (u32 p = 0; p < f->param_count && p < 64; p++) {
                const TypeRef *t = f->params[p].type;
                if (!t || t->kind != TYPE_PRIM || t->prim.prim != TOK_KW_STRING) continue;
                entry.string_mask |= u64(1) << p;
                entry.words++;
            }
            // Without a wrapper the slot and string counts stay at the zeros the entry was created
            // with.
            if (const HostWrapper *w = vesk_host_sources_wrapper(s, i, entry.name.text, entry.name.len)) {
                entry.wrapper = 1;
                entry.slots = w->slots;
                entry.strings = w->strings;
                entry.result_slots = w->result_slots;
                entry.result_strings = w->result_strings;
            }
            entry.bound = 1;
        }
    }
    vesk_arena_destroy(arena);
    return true;
}

// Whether the context asks for no more than the permit allows.
bool within(const VmContext *c, const VmPermit *permit) {
    if (c->flags & ~permit->flags) return false;
    // Reads VmLimits as five i64 values in a row beginning with memory, so a limit added, moved or
    // retyped there has to be matched here.
    const i64 *asked = &c->limits.memory, *allowed = &permit->limits.memory;
    for (u32 k = 0; k < 5; k++)
        if (allowed[k] && (!asked[k] || asked[k] > allowed[k])) return false;
    return true;
}

i64 seal(VmContext *c, const VmPermit *permit) {
    // The checks come before anything is generated, and each failure leaves the context open, so
    // the host can add to it and seal again. Threads, a missing standard library and the permit
    // are told by the code alone, with no fault text.
    if (c->flags & VESKVM_THREADS) return VESKVM_SEAL_THREADS;
    // Sources are looked up by module name, so two host modules of one name could not be told
    // apart.
    for (u32 i = 1; i < c->host_count; i++)
        for (u32 j = 0; j < i; j++)
            if (same(c->hosts[i].name, c->hosts[j].name)) {
                set_fault(c, c->hosts[i].name);
                return VESKVM_SEAL_DUPLICATE;
            }
    // A standard library directory is required once a standard module is listed, and one that was
    // set is checked even when no module is.
    if (c->module_count || c->stdlib.text) {
        if (!c->stdlib.text) return VESKVM_SEAL_NO_STDLIB;
        if (!vesk_is_dir(c->stdlib.text)) {
            set_fault(c, c->stdlib);
            return VESKVM_SEAL_NOT_A_DIR;
        }
    }
    for (u32 i = 0; i < c->search_count; i++)
        if (!vesk_is_dir(c->search[i].text)) {
            set_fault(c, c->search[i]);
            return VESKVM_SEAL_NOT_A_DIR;
        }
    // A null permit sets no ceiling.
    if (permit && !within(c, permit)) return VESKVM_SEAL_PERMIT;
    // Must come before generate, which overwrites the source pointers and counts types up from
    // type_count; the results of an earlier failed attempt would otherwise leak or be mixed in.
    free_generated(c);
    HostSources *sources = nullptr;
    if (!generate(c, &sources)) return VESKVM_SEAL_SOURCES;
    bool ok = true;
    // The HostSources has to live through this loop, because bind asks it for the wrappers.
    for (u32 i = 0; ok && i < c->host_count; i++) ok = bind(c, i, sources);
    vesk_host_sources_free(sources);
    if (!ok) {
        compose_fault(c, "\nout of memory making the host modules' sources");
        return VESKVM_SEAL_SOURCES;
    }
    // Set last, after each step has succeeded, since from here on open_context turns additions
    // away.
    c->sealed = 1;
    return VESKVM_SEALED;
}

// The context as the additions see it: alive and not sealed yet (a sealed context takes none).
VmContext *open_context(VmContext *context) {
    VmContext *c = ev_live_context(context);
    return c && !c->sealed ? c : nullptr;
}

bool append_text(EvText **array, u32 *count, u32 *cap, const char *text, i64 len) {
    EvText t;
    // Room is made before the text is copied, so a failed copy costs only spare capacity and the
    // count still covers complete texts alone.
    if (!ev_grow(reinterpret_cast<void **>(array), cap, *count + 1, 4, sizeof(EvText)) || !ev_text_copy(&t, text, len))
        return false;
    (*array)[(*count)++] = t;
    return true;
}

}  // namespace

// Takes no lock, so no instance may still be using the context when this is called.
void ev_context_free(VmContext *c) {
    while (CachedProgram *p = c->cache) {
        c->cache = p->next;
        ev_program_free(p);
    }
    // Has to run while c->hosts still exists, because it walks that array to free the sources.
    free_generated(c);
    for (u32 i = 0; i < c->host_count; i++) {
        HostModule &m = c->hosts[i];
        ev_text_free(&m.name);
        ev_text_free(&m.iface);
        for (u32 e = 0; e < m.entry_count; e++) ev_text_free(&m.entries[e].name);
        std::free(m.entries);
    }
    std::free(c->hosts);
    for (u32 i = 0; i < c->module_count; i++) ev_text_free(&c->modules[i]);
    std::free(c->modules);
    for (u32 i = 0; i < c->search_count; i++) ev_text_free(&c->search[i]);
    std::free(c->search);
    ev_text_free(&c->stdlib);
    // A borrowed fault may point at a text freed above, which does no harm here: only fault_owned
    // is freed and the pointer itself is not read through.
    clear_fault(c);
    ev_text_free(&c->name);
    delete c;
}

extern "C" {

VmContext *__veskvm_context_create(const char *name, int64_t name_len, uint32_t flags, const VmLimits *limits) {
    auto *c = new (std::nothrow) VmContext{};
    if (!c) return nullptr;
    c->flags = flags;
    if (limits) c->limits = *limits;
    // Entering the table comes last, so the table does not receive a context without its name. The
    // zeroed context lets the failure path free the name whichever half failed.
    if (!ev_text_copy(&c->name, name, name_len) || !ev_live_add(c, EV_CONTEXT)) {
        ev_text_free(&c->name);
        delete c;
        return nullptr;
    }
    return c;
}

// Returns the module's index, which __veskvm_context_add_entry takes, or -1. An index stays right
// when a later addition moves the array, as a pointer would not.
int64_t __veskvm_context_add_host(VmContext *context, const char *name, int64_t name_len, const char *iface,
                                  int64_t iface_len) {
    VmContext *c = open_context(context);
    if (!c || !ev_grow(reinterpret_cast<void **>(&c->hosts), &c->host_cap, c->host_count + 1, 4, sizeof(HostModule)))
        return -1;
    HostModule m{};
    if (!ev_text_copy(&m.name, name, name_len) || !ev_text_copy(&m.iface, iface, iface_len)) {
        ev_text_free(&m.name);
        return -1;
    }
    c->hosts[c->host_count] = m;
    return c->host_count++;
}

void __veskvm_context_add_entry(VmContext *context, int64_t module, const char *name, int64_t name_len, HostFn fn) {
    VmContext *c = open_context(context);
    // The sign is tested first, because the cast would turn a negative index into a huge one. The
    // entry's name is not compared with the interface until the seal.
    if (!c || module < 0 || u64(module) >= c->host_count) return;
    HostModule &m = c->hosts[module];
    if (!ev_grow(reinterpret_cast<void **>(&m.entries), &m.entry_cap, m.entry_count + 1, 4, sizeof(HostEntry))) return;
    HostEntry e{};
    if (!ev_text_copy(&e.name, name, name_len)) return;
    e.fn = fn;
    m.entries[m.entry_count++] = e;
}

void __veskvm_context_add_module(VmContext *context, const char *name, int64_t name_len) {
    if (VmContext *c = open_context(context)) append_text(&c->modules, &c->module_count, &c->module_cap, name, name_len);
}

void __veskvm_context_add_search(VmContext *context, const char *dir, int64_t dir_len) {
    if (VmContext *c = open_context(context)) append_text(&c->search, &c->search_count, &c->search_cap, dir, dir_len);
}

void __veskvm_context_set_stdlib(VmContext *context, const char *dir, int64_t dir_len, int64_t relative_imports) {
    VmContext *c = open_context(context);
    if (!c) return;
    EvText t{};
    // The copy is made before the old text is freed, so a failed copy leaves the previous setting
    // whole. A length below 1 skips the copy and clears the directory.
    if (dir_len >= 1 && !ev_text_copy(&t, dir, dir_len)) return;
    ev_text_free(&c->stdlib);
    c->stdlib = t;
    c->relative_imports = relative_imports != 0;
}

int64_t __veskvm_context_seal(VmContext *context, const VmPermit *permit) {
    VmContext *c = ev_live_context(context);
    // A pointer that is no live context shares the code of failed generation, but
    // __veskvm_context_fault then returns null.
    if (!c) return VESKVM_SEAL_SOURCES;
    // Once sealed, a context stays as its seal made it.
    if (c->sealed) return VESKVM_SEALED;
    clear_fault(c);
    return seal(c, permit);
}

// The returned text still belongs to the context, and another attempt at sealing clears it, so the
// host should copy what it wants to keep.
const char *__veskvm_context_fault(VmContext *context, uint64_t *len) {
    VmContext *c = ev_live_context(context);
    if (len) *len = c && c->fault ? c->fault_len : 0;
    return c ? c->fault : nullptr;
}

uint64_t __veskvm_context_live(VmContext *context) {
    VmContext *c = ev_live_context(context);
    if (!c) return 0;
    std::unique_lock<std::shared_mutex> hold(c->lock);
    return c->live;
}

void __veskvm_context_destroy(VmContext *context) {
    VmContext *c = ev_live_context(context);
    if (!c) return;
    // Leaving the table first makes later exports refuse the pointer, even while living instances
    // keep the context itself in memory.
    ev_live_remove(c);
    {
        // Instances still alive keep using it: the last one frees it.
        std::unique_lock<std::shared_mutex> hold(c->lock);
        // Tested under the lock because instances on other threads change the count. With two
        // alive, closed is set and the memory stays until the second is gone.
        if (c->live) {
            c->closed = 1;
            return;
        }
    }
    // Outside the block above, so that the lock is released before the context holding the mutex
    // is deleted.
    ev_context_free(c);
}

}  // extern "C"
