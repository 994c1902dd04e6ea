// Test tool: plays the part of the runtime that drives component views, for the fixtures of
// e2e/view_run. It compiles a root file as vesk run does, on a counting host allocator, but
// keeps every function: it calls the root's "$release" by name, which the program itself calls
// only when a conditional or list of the root's view rebuilds. Then it
//   1. calls the program's `make` (no arguments), whose result is the root instance, and runs
//      the updates;
//   2. dumps the view tree ("-- make");
//   3. for k = 1, 2, ... while a function `step_k` exists: calls it with the root, runs the
//      updates, dumps the tree ("-- step_k");
//   4. releases the root through its "$release" and checks that no allocation is left.
// Updates, top down from the root: an instance whose dirty word is not 0 gets the functions
// its "$deps" table names for its dirty vars (and for bit 63 the bindings that read props or
// states) called with the instance; then each conditional it owns is evaluated again and,
// when the value differs from the built branch, rebuilt through its "$build_cond"; then each
// list it owns is evaluated again. The dump shows each instance's dirty word as the updates
// left it; the words are cleared after the dump.
// Dump lines: "<Component> dirty=<hex> <member>=<value> ..." (props, vars, states in
// declaration order), "if built=<0|1>", "for items=<n>", an item's key before its component,
// "slot" for a slot reference with the nodes of its fill; children indented by two spaces; an
// instance whose parent word is not the instance it is shown under names its parent
// ("parent=<Component>"). Module globals of an integer kind follow each dump as
// "globals: name=value ...".
// Exit status: 0; 101 after a trap (its line on standard error); 1 when the file does not
// compile or lacks `make`; 3 when allocations are left.
//   vesk_view_run <file>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check/typecheck.h"
#include "cli/cli.h"
#include "cli/cmd_run.h"
#include "cli/host.h"
#include "cli/load.h"
#include "comptime/comptime.h"
#include "comptime/settings.h"
#include "front/read_file.h"
#include "lower/components.h"
#include "lower/driver.h"
#include "vm/vm.h"

namespace {

struct Counting {
    u64 live = 0;
    u64 bytes = 0;
};

void *count_alloc(void *user, u64 size) {
    auto *c = static_cast<Counting *>(user);
    void *p = std::malloc(size ? size : 1);
    if (p) {
        c->live++;
        c->bytes += size;
    }
    return p;
}

void count_free(void *user, void *block, u64 size) {
    auto *c = static_cast<Counting *>(user);
    c->live--;
    c->bytes -= size;
    std::free(block);
}

u64 word(u64 addr, u64 offset) {
    u64 v;
    std::memcpy(&v, reinterpret_cast<const void *>(addr + offset), 8);
    return v;
}

void set_word(u64 addr, u64 offset, u64 v) { std::memcpy(reinterpret_cast<void *>(addr + offset), &v, 8); }

struct Runner {
    Vm *vm;
    TacModule *m;
    const LowerCtx *layouts;
    std::vector<u64> tables;  // "$vt" address per layout, 0 when none
    bool failed = false;

    i32 fn(const char *name) const {
        u32 n = u32(std::strlen(name));
        for (u32 i = 0; i < m->fns_count; i++)
            if (m->fns[i].name_len == n && m->fns[i].block_count && std::memcmp(m->fns[i].name, name, n) == 0) return i32(i);
        return -1;
    }

    // Calls a function value (its index + 1) or an index; false after a trap or error.
    u64 call(u32 index, std::initializer_list<u64> args) {
        if (failed) return 0;
        std::vector<u64> a(args);
        u64 r = vesk_vm_call(vm, index, a.data(), u32(a.size()));
        if (vm->error) {
            failed = true;
            if (vm->trapped) vm_report_trap(vm, vm->error);
            else std::fprintf(stderr, "vm error: %s\n", vm->error);
        }
        return r;
    }

    const CompLayout *layout_of(u64 inst) const {
        u64 vt = word(inst, 0);
        for (u32 i = 0; i < tables.size(); i++)
            if (tables[i] && tables[i] == vt) return &layouts->comps[i];
        return nullptr;
    }

    void value(const VKind &k, u64 addr, std::string &out) const {
        char buf[64];
        u64 w = word(addr, 0);
        switch (k.kind) {
        case RT_BOOL: out += (w & 0xff) ? "true" : "false"; return;
        case RT_I8: std::snprintf(buf, sizeof buf, "%d", int(i8(w))); break;
        case RT_I16: std::snprintf(buf, sizeof buf, "%d", int(i16(w))); break;
        case RT_I32: std::snprintf(buf, sizeof buf, "%d", int(i32(w))); break;
        case RT_I64: std::snprintf(buf, sizeof buf, "%" PRId64, i64(w)); break;
        case RT_U8: std::snprintf(buf, sizeof buf, "%u", unsigned(u8(w))); break;
        case RT_U16: std::snprintf(buf, sizeof buf, "%u", unsigned(u16(w))); break;
        case RT_U32: std::snprintf(buf, sizeof buf, "%u", u32(w)); break;
        case RT_U64: std::snprintf(buf, sizeof buf, "%" PRIu64, w); break;
        case RT_STRING:
            out += '"';
            out.append(reinterpret_cast<const char *>(w), w ? size_t(word(addr, 8)) : 0);
            out += '"';
            return;
        case RT_SLICE: std::snprintf(buf, sizeof buf, "[%" PRIu64 "]", word(addr, 8)); break;
        case RT_PTR: out += w ? "ptr" : "null"; return;
        default: out += "?"; return;
        }
        out += buf;
    }

    void members(const CompLayout *l, u64 inst, std::string &out) const {
        const AstComponent *c = l->decl;
        u32 V = c->var_count, P = c->prop_count;
        auto one = [&](const char *name, u32 len, u32 index) {
            out += ' ';
            out.append(name, len);
            out += '=';
            value(l->kinds[index], inst + u64(l->offsets[index]), out);
        };
        for (u32 i = 0; i < P; i++) one(c->props[i].name, c->props[i].name_len, V + i);
        for (u32 i = 0; i < V; i++) one(c->vars[i].name, c->vars[i].name_len, i);
        for (u32 i = 0; i < c->state_count; i++) one(c->states[i].name, c->states[i].name_len, V + P + i);
    }

    // `parent` is the instance that should be the entry's parent; a node whose parent word
    // says otherwise shows the one it names.
    void dump_entry(u64 e, u32 depth, const char *prefix, u64 parent) const {
        std::string line(depth * 2, ' ');
        line += prefix;
        u64 node = e & ~u64(3);
        if (!e) {
            std::printf("%s(none)\n", line.c_str());
            return;
        }
        switch (e & 3) {
        case 0: {
            const CompLayout *l = layout_of(node);
            char buf[64];
            std::snprintf(buf, sizeof buf, " dirty=0x%" PRIx64, word(node, 8));
            line.append(l ? l->name : "?", l ? l->name_len : 1);
            line += buf;
            if (word(node, 32) != parent) {
                const CompLayout *pl = word(node, 32) ? layout_of(word(node, 32)) : nullptr;
                line += " parent=";
                line += pl ? std::string(pl->name, pl->name_len) : word(node, 32) ? "?" : "null";
            }
            if (l) members(l, node, line);
            std::printf("%s\n", line.c_str());
            dump_array(word(node, 16), word(node, 24), depth + 1, node);
            return;
        }
        case 1:
            std::printf("%sif built=%" PRIu64 "\n", line.c_str(), word(node, 24));
            dump_array(word(node, 16), word(node, 32), depth + 1, word(node, 48));
            return;
        case 2: {
            u64 items = word(node, 8), n = word(node, 16), keys = word(node, 40);
            bool strings = word(node, 48) != 0;
            std::printf("%sfor items=%" PRIu64 "\n", line.c_str(), n);
            for (u64 i = 0; i < n; i++) {
                u64 k = word(keys, i * 8);
                std::string key = "key=";
                if (strings) {
                    key += '"';
                    key.append(reinterpret_cast<const char *>(word(k, 0)), size_t(word(k, 8)));
                    key += "\" ";
                } else {
                    key += std::to_string(i64(k)) + " ";
                }
                dump_entry(word(items, i * 8), depth + 1, key.c_str(), word(node, 32));
            }
            return;
        }
        default: {
            u64 fill = word(node, 0);
            std::printf("%sslot%s\n", line.c_str(), fill ? "" : " (empty)");
            if (fill) dump_array(fill + 8, word(fill, 0), depth + 1, parent);
            return;
        }
        }
    }

    void dump_array(u64 a, u64 n, u32 depth, u64 parent) const {
        for (u64 i = 0; a && i < n; i++) dump_entry(word(a, i * 8), depth, "", parent);
    }

    void dump_globals() const {
        std::string line = "globals:";
        bool any = false;
        for (u32 i = 0; i < m->global_count; i++) {
            const TacGlobal &g = m->globals[i];
            if (g.data_size || g.extern_ || !g.name_len || g.name[0] == '_' || std::memchr(g.name, '$', g.name_len)) continue;
            if (g.type < RT_I8 || g.type > RT_U64) continue;
            line += ' ';
            line.append(g.name, g.name_len);
            line += '=' + std::to_string(i64(*vesk_vm_global_slot(vm, i)));
            any = true;
        }
        if (any) std::printf("%s\n", line.c_str());
    }

    // The conditionals and lists an instance's own view holds, not those of its children.
    void owned_nodes(u64 a, u64 n, u64 owner, std::vector<u64> &out) const {
        for (u64 i = 0; a && i < n; i++) {
            u64 e = word(a, i * 8), node = e & ~u64(3);
            if (!node) continue;
            if ((e & 3) == 1 && word(node, 40) == owner) {
                out.push_back(e);
                owned_nodes(word(node, 16), word(node, 32), owner, out);
            } else if ((e & 3) == 2 && word(node, 24) == owner) {
                out.push_back(e);
            }
        }
    }

    void update_instance(u64 inst) {
        u64 dirty = word(inst, 8);
        if (!dirty) return;
        u64 vt = word(inst, 0), deps = vt ? word(vt, 256) : 0;
        if (deps) {
            u64 at = 0, vars = word(deps, at);
            at += 8;
            for (u64 v = 0; v < vars; v++) {
                u64 n = word(deps, at);
                at += 8;
                for (u64 k = 0; k < n; k++, at += 8) {
                    u64 f = word(deps, at);
                    if (f && v < 63 && (dirty >> v & 1)) call(u32(f - 1), {inst});
                }
            }
            u64 a = word(deps, at);
            at += 8;
            for (u64 k = 0; k < a; k++, at += 8) {
                u64 f = word(deps, at);
                if (f && (dirty >> 63 & 1)) call(u32(f - 1), {inst});
            }
        }
        std::vector<u64> nodes;
        owned_nodes(word(inst, 16), word(inst, 24), inst, nodes);
        for (u64 e : nodes) {
            u64 node = e & ~u64(3);
            if ((e & 3) == 1) {
                u64 eval = word(node, 0), build = word(node, 8);
                if (!eval) continue;
                u64 v = call(u32(eval - 1), {inst});
                if (failed || v == word(node, 24) || !build) continue;
                call(u32(build - 1), {inst, node, v});
                set_word(node, 24, v);
            } else if (u64 eval = word(node, 0)) {
                call(u32(eval - 1), {inst, node});
            }
            if (failed) return;
        }
    }

    void update_entry(u64 e) {
        u64 node = e & ~u64(3);
        if (!node || failed) return;
        switch (e & 3) {
        case 0:
            update_instance(node);
            update_array(word(node, 16), word(node, 24));
            return;
        case 1: update_array(word(node, 16), word(node, 32)); return;
        case 2: update_array(word(node, 8), word(node, 16)); return;
        default:
            if (u64 fill = word(node, 0)) update_array(fill + 8, word(fill, 0));
            return;
        }
    }

    void update_array(u64 a, u64 n) {
        for (u64 i = 0; a && i < n && !failed; i++) update_entry(word(a, i * 8));
    }

    void clear_entry(u64 e) {
        u64 node = e & ~u64(3);
        if (!node) return;
        switch (e & 3) {
        case 0:
            set_word(node, 8, 0);
            clear_array(word(node, 16), word(node, 24));
            return;
        case 1: clear_array(word(node, 16), word(node, 32)); return;
        case 2: clear_array(word(node, 8), word(node, 16)); return;
        default:
            if (u64 fill = word(node, 0)) clear_array(fill + 8, word(fill, 0));
            return;
        }
    }

    void clear_array(u64 a, u64 n) {
        for (u64 i = 0; a && i < n; i++) clear_entry(word(a, i * 8));
    }
};

int g_errors = 0;

void drop_output(void *, const char *, u32) {}
void count_diag(const Diag *d, void *) {
    if (d->severity == DIAG_ERROR) g_errors++;
}

}  // namespace

int main(int argc, char **argv) {
    host_binary_stdio();
    if (argc != 2) {
        std::fputs("usage: vesk_view_run <file>\n", stderr);
        return 2;
    }
    const char *path = argv[1];
    Arena *arena = nullptr;
    char *text = nullptr;
    TacModule *m = compile_for_run(path, &arena, &text, true);
    if (!m) {
        cli_compilation_failed();
        forget_loaded_source();
        vesk_arena_destroy(arena);
        std::free(text);
        return 1;
    }
    // The layouts the dump reads, from the same source checked once more (after its
    // compile-time work, which may generate the components).
    Arena *layout_arena = vesk_arena_create(0);
    SourceText source{path, text, std::strlen(text)};
    AstModule *ast = vesk_read_module(layout_arena, &source, nullptr, count_diag, nullptr);
    // Its output was printed by the first compile already.
    vesk_comptime_set_output(drop_output, nullptr);
    if (ast && vesk_comptime_exec(layout_arena, ast, count_diag, nullptr) != 0) g_errors++;
    vesk_comptime_set_output(nullptr, nullptr);
    if (ast) vesk_typecheck(layout_arena, ast, count_diag, nullptr);
    const LowerCtx *layouts = ast && !g_errors ? lwr_layout_context(layout_arena, ast) : nullptr;
    int status = 1;
    Counting counting;
    VmOptions options{};
    options.alloc_fn = count_alloc;
    options.free_fn = count_free;
    options.alloc_user = &counting;
    Vm *vm = layouts ? vesk_vm_create(m, &options) : nullptr;
    if (!vm) {
        std::fputs("vesk_view_run: the program cannot be run\n", stderr);
    } else {
        Runner r{vm, m, layouts, {}};
        for (u32 i = 0; i < layouts->comp_count; i++) {
            const CompLayout &l = layouts->comps[i];
            std::string name(l.name, l.name_len);
            name += "$vt";
            u64 addr = 0;
            for (u32 g = 0; g < m->global_count; g++)
                if (m->globals[g].name_len == name.size() && std::memcmp(m->globals[g].name, name.data(), name.size()) == 0)
                    addr = *vesk_vm_global_slot(vm, g);
            r.tables.push_back(addr);
        }
        vesk_vm_run_inits(vm);
        i32 make = r.fn("make");
        if (vm->error || make < 0) {
            std::fputs(make < 0 ? "vesk_view_run: the program has no make function\n" : "vesk_view_run: the start-up failed\n", stderr);
        } else {
            u64 root = r.call(u32(make), {});
            r.update_entry(root);
            if (!r.failed) {
                std::printf("-- make\n");
                r.dump_entry(root, 0, "", 0);
                r.dump_globals();
                r.clear_entry(root);
            }
            for (u32 k = 1; !r.failed; k++) {
                char name[32];
                std::snprintf(name, sizeof name, "step_%u", k);
                i32 f = r.fn(name);
                if (f < 0) break;
                r.call(u32(f), {root});
                r.update_entry(root);
                if (r.failed) break;
                std::printf("-- %s\n", name);
                r.dump_entry(root, 0, "", 0);
                r.dump_globals();
                r.clear_entry(root);
            }
            std::fflush(stdout);
            if (r.failed) {
                status = 101;
            } else {
                const CompLayout *l = r.layout_of(root);
                std::string name = l ? std::string(l->name, l->name_len) + "$release" : "";
                i32 rel = l ? r.fn(name.c_str()) : -1;
                if (rel >= 0) r.call(u32(rel), {root});
                std::printf("-- released\n");
                r.dump_globals();
                status = r.failed ? 101 : 0;
                if (!r.failed && vm->live_allocs && *vm->live_allocs) {
                    std::fprintf(stderr, "vesk_view_run: %" PRId64 " allocations still live\n", *vm->live_allocs);
                    status = 3;
                }
                if (!r.failed && vesk_vm_live_blocks(vm)) {
                    std::fprintf(stderr, "vesk_view_run: program blocks still live at the end: %u\n", vesk_vm_live_blocks(vm));
                    status = 3;
                }
            }
        }
        vesk_vm_destroy(vm);
        if (status == 0 && counting.live) {
            std::fprintf(stderr, "vesk_view_run: %" PRIu64 " blocks (%" PRIu64 " bytes) were not given back\n", counting.live,
                         counting.bytes);
            status = 3;
        }
    }
    vesk_arena_destroy(layout_arena);
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return status;
}
