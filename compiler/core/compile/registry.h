// The module registry of one compile: the modules of a program, found by following imports
// from the root, loaded depth first and left in dependency order.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"
#include "front/platform.h"
#include "tac/tac.h"

struct CtDepTac;
struct HostProgram;

inline constexpr u32 MAX_MODULES = 4096;

// A test double: imports of the module `module` load the file at `path` in its place.
struct ModuleSubstitute {
    const char *module;  // an import path or local name
    u32 module_len;
    const char *path;
};

// What an embedding host answers for an import of a script's program. A file is answered as
// its text, which the host read through the descriptor whose final path it judged (2 would be
// a path for the loader to read, which no host answers).
enum ResolveKind : u32 {
    RESOLVE_NONE = 0,        // no answer: the import is loaded as in any other compile
    RESOLVE_TEXT = 1,        // the module's source text, under the name in path
    RESOLVE_UNRESOLVED = 3,  // nothing: an optional import is dropped, any other fails
    RESOLVE_CANCEL = 4,      // refused (the host reported why): the compile stops
};

// The record resolve fills; zeroed before each call.
struct ResolveAnswer {
    u32 kind;          // ResolveKind
    const char *text;  // RESOLVE_TEXT: the text, kept alive by the host for the compile
    u64 text_len;
    const char *path;  // the module's name (RESOLVE_TEXT)
    u32 id;            // the resolve id of the new module
};

// The callbacks through which an embedding host decides the imports of a script and where
// their text comes from.
struct ResolveOps {
    // Answers import `import` of the module with resolve id importer_id at importer_path.
    void (*resolve)(void *user, u32 importer_id, const char *importer_path, const AstImport *import, ResolveAnswer *answer);
    // Told every parsed module with its resolve id; false cancels the compile. May be null.
    bool (*parsed)(void *user, u32 id, AstModule *module);
    void *user;
    // The directory `@embed` of the module at that path may read in, or null for none. May
    // be null: then no module of the compile reads any file.
    const char *(*embed_dir)(void *user, const char *module_path);
    // The host's standard library directory, where the compile's own programs (the shader
    // emitter) find their modules; null when the host gave none.
    const char *stdlib;
};

// Handed both lowerings of a module when a compile lowers every module a second time.
typedef void (*RelowerFn)(void *user, const char *module_path, TacModule *first, TacModule *second);

struct ModuleRecord {
    const char *path;         // file path (NUL-terminated), or the name of a module given as text
    u32 path_len;
    const char *import_name;  // the local name it was first imported by; "main" for the root
    u32 import_name_len;
    char *source;             // the file's text (heap, NUL-terminated); null when not read or copied
    AstModule *ast;           // null until parsed
    AstImport *first_importer;  // the import that made the record; where a read failure is reported
    u8 parsed;                // the syntax tree is present
    u8 done;                  // it and its imports are loaded; it has its place in the order
    u8 visiting;              // being loaded (the cycle test)
    u8 in_memory;             // the text was handed in, not read from a file
    u8 optional_only;         // every import that reached it so far was optional
    u8 substitute_checked;    // as a substitute, it was compared with the module it replaces
    TacModule *tac;           // its lowering, once lowered
    u32 fn_base;              // where its functions, strings and globals start in the merged program
    u32 fn_count;
    u32 str_base;
    u32 global_base;
    const AstFn **fn_decls;   // its tree's functions in list order, built on first use by the merge
    u32 fn_decl_count;
    u8 fn_decls_built;
    AstImport *last_stubbed;  // the last import whose stubs were made before compile-time code ran
    u8 comptime_running;      // its compile-time code is running (imports it adds get stubs at once)
    CtDepTac *ct_dep;         // its compile-time program for its importers' compile-time code
    u8 host_warned;           // a warning about its @host program was given
    HostProgram *host_program;  // a host module's: the program whose host modules it imports
    u8 purity;                // 0 not judged, 1 pure or being judged, 2 impure
    const char *impure_reason;  // why it is impure (arena)
    u32 resolve_id;           // the id the resolve operations gave it (0 for the root)
};

// A function declaration and its index in the merged program.
struct DeclSlot {
    const AstFn *decl;  // null marks a free slot
    i32 index;
};

// The hidden name one origin declaration has in every importer of the compile.
struct HiddenName {
    const void *origin;  // null marks a free slot
    const char *name;
    u32 len;
};

struct ImportEdge {
    AstImport *import;  // an import that resolved to a module
    u32 module;         // the registry index of that module
};

// A loaded file by its device and file number: a module reached under two names is one module.
struct FileIdSlot {
    u64 device;
    u64 file;
    u32 module;  // record index + 1; 0 marks a free slot
};

struct IncludeCacheEntry {
    const char *name;      // a bare module name looked up in the include directories
    u32 len;
    const char *resolved;  // the file found, or null
};

struct ModuleRegistry {
    ModuleRecord *modules;  // MAX_MODULES records; slot 0 is the root
    u32 count;              // records in use
    u32 *order;             // module indexes, each after the modules it imports; the root last
    u32 order_count;
    AstModule **order_trees;  // the trees of the order, made when the first module is prepared
    Arena *arena;           // everything the registry allocates, every tree it parses
    DiagFn diag;            // may be null: no diagnostics then
    void *diag_user;
    DiagSink *sink;         // the standard renderer's, when it receives the diagnostics: each
                            //   file read joins its source manager, so that lines can be shown
    const char *message;    // names the last failure without a position; null while none
    const char *const *include_paths;  // directories searched for bare module names
    u32 include_count;
    const ModuleSubstitute *substitutes;  // test doubles, first match wins
    u32 substitute_count;
    RelowerFn relower;       // when set, every module is lowered twice and both go here
    void *relower_user;
    const ResolveOps *ops;   // an embedded compile's: the host decides every import; else null
    ImportEdge *edges;      // every resolved import, in the order resolved
    u32 edge_count;
    u32 edge_cap;
    IncludeCacheEntry *include_cache;
    u32 include_cache_count;
    u32 include_cache_cap;
    ImportEdge *import_map;  // open addressing by import pointer; null import marks a free slot
    u32 import_map_cap;
    FileIdSlot *file_ids;    // the records whose path names a file, by the file's identity
    u32 file_id_cap;
    u32 file_id_count;
    u32 *unfiled;            // the records whose path names no file (texts handed in), compared by name
    u32 unfiled_count;
    u32 unfiled_cap;
    u32 identities_noted;    // records below this index are in one of the two tables
    u8 *merged;              // per record: 1 while it is part of the merge in progress
    const u32 *merge_order;  // the records of that merge, in order of their function bases
    u32 merge_count;
    DeclSlot *decl_index;    // open addressing by declaration; built on first use after a merge began
    u32 *import_marks;       // per record: the number of the last marking that found it an import target
    u32 import_marks_of;     // the importer (index + 1) of the current marking, 0 for none
    u32 import_mark_gen;     // the number of the current marking
    u32 decl_index_cap;
    u8 decl_index_built;
    HiddenName *hidden;      // open addressing by origin
    HiddenName *hidden_by_name;  // the same entries by name (a name is taken once), same capacity
    u32 hidden_cap;
    u32 hidden_count;
    u8 keep_going;           // load and check past errors (an editor's checks); a module that
                             //   checks still emits its shaders
    u8 stub_failed;          // a stub could not be built
    u8 host_unknown;         // a host import of a checked script could not be resolved
    u8 sources_in_arena;     // each file's text is copied into the arena and its heap copy freed
    u8 cancelled;            // the host refused an import or a module: the compile stops
};

// The whole file with a NUL after it (heap), or null; an installed overlay answers first. A file
// is read as vesk_read_source reads it; why says what failed.
char *read_module_file(const char *path, u64 *out_len, VeskFileRead *why = nullptr);
// What tells a change of the module file at path: the overlay's stamp when it answers for the
// path, else one made of the file's modification time and size, or -1 for a file that cannot
// be examined.
i64 module_stamp(const char *path);
// The file a bare name names in the include directories (arena), or null; answers are cached.
const char *reg_include_path(ModuleRegistry *reg, const char *name, u32 len);
// The file an import path names relative to its importer (arena), or null.
const char *resolve_import_path(Arena *arena, const char *importer, const char *path, u32 len);
// The file an import of the module at `importer` names: a bare name through the include
// directories first, then beside the importer; null when there is none.
const char *import_file(ModuleRegistry *reg, const char *importer, const AstImport *imp);
// Loads module i and, depth first, everything it imports; false after reporting a failure.
bool parse_and_resolve(ModuleRegistry *reg, u32 i);
// A NUL-terminated copy of a text in the arena, or null.
const char *arena_text(Arena *arena, const char *s, u64 len);
// Reports an error through the registry's callback (nothing without one).
void reg_report(const ModuleRegistry *reg, SrcPos pos, const char *message);
// The hash of a pointer the registry's tables are keyed by.
u32 reg_ptr_hash(const void *p);
// Enters an import in the import map.
void imp_hash_put(ModuleRegistry *reg, AstImport *import, u32 module);
// The registry index of the module an import names, or -1.
i32 find_module_for_import(const ModuleRegistry *reg, const AstImport *import);
// The file stem of a path: after the last separator, without a final ".vesk" when more is left.
void import_stem(const char *path, u32 len, const char **out, u32 *out_len);

// Check mode: host imports of a checked script stand for the modules of its @host program
// instead of failing. The front ends set it before compiling.
void vesk_set_checking(int on);
bool vesk_checking();

// Replaces the files of the paths it answers for (an editor's unsaved texts); the text is copied.
typedef const char *(*OverlayFn)(void *user, const char *path, u64 *out_len, i64 *out_stamp);
void vesk_module_set_overlay(OverlayFn fn, void *user);
