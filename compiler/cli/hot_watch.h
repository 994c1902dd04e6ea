// The hot-reload driver of `vesk run --hot`: it watches the program's source files, builds the
// program again when one changed (or, in its test mode, at one chosen poll), and tells the VM
// whether a type's layout changed; the builds the VM took live until the run ends.
#pragma once

#include "front/ast.h"
#include "vm/vm.h"

struct Arena;

// One watched file, compared by nanosecond modification time and size.
struct HotWatched {
    char *path;   // heap copy
    i64 mtime;    // nanoseconds, 0 when it cannot be read
    u64 size;
};

// The layout hash of one type of the program.
struct TypeHash {
    u64 key;         // module path, kind word and name
    u64 hash;        // its layout
    char label[96];  // "struct Point", cut to 95 bytes
};

struct TypeHashList {
    TypeHash *entries;
    u32 count;
    u32 capacity;  // 64, then doubling
    u8 failed;     // an entry could not be added
};

// A build the driver made: what it lives in.
struct HotBuild {
    Arena *arena;
    char *text;
    TacModule *module;
    HotBuild *next;  // the builds the VM took, newest first
};

struct HotWatch {
    const char *root;        // the file given to run
    HotWatched *files;
    u32 count;
    u32 capacity;            // 8, then doubling
    u32 polls;               // calls of the rebuild, the first is 1
    TypeHashList old_types;  // the types of the program the VM runs
    TypeHashList new_types;  // those of the last build
    char changed[96];        // the changed type's label
    HotDriver driver;        // handed to the VM
    HotBuild *pending;       // the last build handed out, not taken (yet)
    HotBuild *taken;         // the builds the VM merged
};

// Watches the root's files and hashes its types; the driver is then ready to hand to the VM.
// False (with a line) when memory ran out.
bool hot_setup(HotWatch *w, const char *root_path, AstModule *root);
// Frees the watch and every build it made; after the Vm is gone.
void hot_finish(HotWatch *w);

// The rebuild and applied callbacks of the driver.
TacModule *hot_rebuild(void *user);
void hot_applied(void *user);

// The watch list and the type hashes, as the callbacks use them.
void hot_watch(HotWatch *w, const char *path);
void hot_watch_module(HotWatch *w, const AstModule *m, u32 depth);
void hot_types_of(TypeHashList *list, const AstModule *m, u32 depth, u32 *visited);
