/*
 * Walks the linked declaration lists of a module and gives each one an arena array of pointers to
 * its records, in list order. The arrays grow on the heap during the walk and are copied to the
 * arena at their exact size once the lists have ended. Running out of memory is not reported as an
 * error: that list comes back with its head alone.
 */
#include "check/decl_list.h"

#include <cstdlib>
#include <cstring>

namespace {

// One list being gathered: where its walk is, and the heap array growing behind it.
template <typename T>
struct Gather {
    T *at;
    T **items = nullptr;
    u32 count = 0;
    u32 cap = 0;
    // Once false it stays false: the walk goes on, but nothing more is recorded.
    bool ok = true;

    explicit Gather(T *head) : at(head) {}
    Gather(const Gather &) = delete;
    Gather &operator=(const Gather &) = delete;
    ~Gather() { std::free(items); }

    // Takes the record the walk is at; false once the list is done.
    bool step() {
        if (!at) return false;
        if (ok && count == cap) {
            // Capacity runs 256, 512, 1024; doubling 2^31 would wrap to 0, which the next line
            // treats as a failed allocation.
            u32 grown = cap ? cap * 2 : 256;
            void *p = grown > cap ? std::realloc(items, sizeof(T *) * u64(grown)) : nullptr;
            if (p) {
                items = static_cast<T **>(p);
                cap = grown;
            } else {
                // A failed realloc leaves the old block in place, so items still owns it for the
                // destructor to free.
                ok = false;
            }
        }
        if (ok) items[count++] = at;
        at = at->next;
        return true;
    }

    // The array, copied into the arena; the list alone when it could not be had.
    DeclList<T> keep(Arena *arena, T *head) {
        // The head is passed in because at has moved to null by now. Null items with a non-null
        // head means the caller must walk the list.
        DeclList<T> out{nullptr, 0, head};
        T **kept = ok && count ? static_cast<T **>(vesk_arena_alloc(arena, sizeof(T *) * u64(count), alignof(T *))) : nullptr;
        if (kept) {
            std::memcpy(kept, items, sizeof(T *) * u64(count));
            out.items = kept;
            out.count = count;
        }
        return out;
    }
};

}  // namespace

void gather_module_decls(Arena *arena, const AstModule *m, ModuleDecls *out) {
    Gather<AstFn> fns(m->functions);
    Gather<AstStruct> structs(m->structs);
    Gather<AstEnum> enums(m->enums);
    Gather<AstTagged> taggeds(m->taggeds);
    Gather<AstUnion> unions(m->unions);
    Gather<AstAlias> aliases(m->aliases);
    Gather<AstConst> consts(m->consts);
    Gather<AstConst> globals(m->globals);
    for (bool more = true; more;) {
        more = fns.step();
        // Unlike ||, |= does not short-circuit, so every list advances each round until the
        // longest is done.
        more |= structs.step();
        more |= enums.step();
        more |= taggeds.step();
        more |= unions.step();
        more |= aliases.step();
        more |= consts.step();
        more |= globals.step();
    }
    out->fns = fns.keep(arena, m->functions);
    out->structs = structs.keep(arena, m->structs);
    out->enums = enums.keep(arena, m->enums);
    out->taggeds = taggeds.keep(arena, m->taggeds);
    out->unions = unions.keep(arena, m->unions);
    out->aliases = aliases.keep(arena, m->aliases);
    out->consts = consts.keep(arena, m->consts);
    out->globals = globals.keep(arena, m->globals);
}
