// Notices of embedded files: where the licence of each embedded file lies, recorded on its
// module, and the notices text built from the recorded directories.
#pragma once

#include "front/ast.h"

struct Arena;

// One recorded directory, or one embedded file already warned about (arena, newest first).
struct NoticeNode {
    char *dir;       // a notice directory, or null
    char *warned;    // the absolute path of a file warned about, or null
    NoticeNode *next;
};

// Embedding modes.
enum NoticeMode : u32 {
    NOTICE_SEARCH = 0,  // no notice given: look for a licence beside or above the file
    NOTICE_NAMED = 1,   // the embed names its notice directory
    NOTICE_NONE = 2,    // notice: null, none needed
};

// Standard-library directories, whose files need no notice (at most 8).
void vesk_notices_add_stdlib_dir(const char *path);
// The root source file of the compile on this thread; the previous one comes back.
const char *vesk_notices_swap_root(const char *path);
void vesk_notices_test_region(AstModule *module, const char *path, u32 first_line, const char *text, u64 len);
bool vesk_notices_in_test(const AstModule *module, SrcPos pos);
// One embedded file: false with *error set fails the embed; true with *warning set warns.
bool vesk_notices_embed(Arena *arena, AstModule *module, SrcPos pos, const char *embed_dir, const char *file, u32 mode,
                        const char *notice_dir, const char *notice_written, const char **warning, const char **error);
// The notices text of the directories, NUL-terminated in the arena ("" when there is none).
const char *vesk_notices_format(Arena *arena, const char *const *dirs, u32 count, u32 *out_len);
const char *vesk_notices_text(Arena *arena, const AstModule *module, u32 *out_len);
// Every registered @notices() literal gets the module's notices text.
void vesk_notices_fill(Arena *arena, AstModule *module);
