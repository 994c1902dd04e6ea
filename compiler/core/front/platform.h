// The only place the core meets the operating system's file, text and process calls.
// Every function takes and returns UTF-8; heap results are freed by the caller with free().
// No function keeps state, so all are safe to call from any thread.
//
// Windows takes UTF-16 paths: a path is converted as strict UTF-8 and, when that fails, from
// the ANSI code page; a path that cannot be converted makes the call fail. POSIX takes the
// bytes as they are.
#pragma once

#include <cstdio>

#include "base.h"

// One directory entry; the name is valid only during the call. A reparse point is a
// symbolic link on POSIX (is_dir then tells what it points to).
typedef void (*ListDirFn)(const char *name, bool is_dir, bool is_reparse, void *user);

// 3 when text begins with the UTF-8 byte-order mark (and len is at least 3), else 0.
u64 vesk_bom_len(const char *text, u64 len);

// Says that a large heap block just allocated is about to be filled: where the system has
// huge pages (Linux), its 2 MiB-aligned stretches may be backed by them, so that filling it
// faults once per 2 MiB instead of once per 4 KiB. Does nothing elsewhere, or on failure.
void vesk_advise_large_block(void *block, u64 len);

// Zeroed memory mapped straight from the system for a large block: its pages are cleared as
// they are first touched, never written ahead. Null when the system has none. Given back with
// vesk_pages_free and the same length.
void *vesk_pages_alloc(u64 len);
void vesk_pages_free(void *block, u64 len);

// Conversions to and from the system's wide text, NUL-terminated, in new heap memory: UTF-16
// on Windows (what its wide calls take), UTF-32 on POSIX, where wchar_t is 32 bits wide.
// Null for null input, no memory, or text that cannot be converted: on Windows text that is
// not UTF-8 is read in the ANSI code page instead; on POSIX, whose system code page is UTF-8,
// it fails. Wide text with an unpaired surrogate (or, on POSIX, above U+10FFFF) fails.
wchar_t *vesk_utf8_to_wide(const char *text);
char *vesk_wide_to_utf8(const wchar_t *wide);

FILE *vesk_fopen(const char *path, const char *mode);

// How reading a whole file ended.
enum VeskFileRead : u8 {
    VESK_READ_OK = 0,
    VESK_READ_CANNOT_OPEN = 1,  // missing, or not to be opened
    VESK_READ_NOT_REGULAR = 2,  // a directory, a device, a FIFO, a socket (or, refusing links, a link)
    VESK_READ_TOO_LARGE = 3,    // more bytes than the limit
    VESK_READ_FAILED = 4,       // a read error, or no memory
};
// Reads a regular file whole into new heap memory with a NUL after its bytes. What the path
// names is examined before it is opened and again on the open file, so that a device or a
// FIFO is neither read nor waited on; the reading stops after limit bytes (a file that holds
// more, or grows past it meanwhile, is too large). With no_follow a link in the last place of
// the path is refused. *out is null unless the result is VESK_READ_OK. Given final (final_cap
// bytes), it receives the absolute path of the file that was opened and read, every link
// resolved, as the open file tells it; a read whose file cannot tell it, or whose path does not
// fit, fails (VESK_READ_CANNOT_OPEN).
VeskFileRead vesk_read_regular(const char *path, u64 limit, bool no_follow, char **out, u64 *out_len,
                               char *final = nullptr, u64 final_cap = 0);
// The absolute path with every link resolved, NUL-terminated in buf; false when the path does
// not exist or does not fit.
bool vesk_real_path(const char *path, char *buf, u64 cap);
// The attributes can be read and it is not a directory.
bool vesk_is_file(const char *path);
bool vesk_is_dir(const char *path);
// The device and file number of what the path names (a symlink followed); false when it
// cannot be examined or the host gives no such identity.
bool vesk_file_identity(const char *path, u64 *out_device, u64 *out_file);
bool vesk_path_exists(const char *path);
// The path itself is a symbolic link (on Windows a reparse point), whatever it points at.
bool vesk_is_link(const char *path);
// Modification time in seconds since 1970 and the size; -1 (size untouched) when the file
// cannot be examined. out_size may be null.
i64 vesk_file_stat(const char *path, u64 *out_size);
i64 vesk_file_mtime(const char *path);
// Last-write time in nanoseconds since 1970 (0 for earlier times) and the size; -1 (size
// untouched) when the attributes cannot be read.
i64 vesk_file_stat_ns(const char *path, u64 *out_size);
// Deletes a file (never a directory).
bool vesk_remove(const char *path);
// Puts len bytes in place of the file's contents without ever leaving it half written: they
// go to a new file in the same directory, which then takes the old one's place (keeping its
// permissions, and on POSIX its owner where allowed; a link keeps pointing at it). False,
// with the file as it was and nothing left behind, when any step fails or the file may not
// be written (read-only); a missing file is created.
bool vesk_replace_file(const char *path, const char *bytes, u64 len);
// The same for a file that must be new: false, with nothing written, when the path names a file
// already (or one appears there meanwhile).
bool vesk_create_file(const char *path, const char *bytes, u64 len);
bool vesk_mkdir(const char *path);
// Removes an empty directory.
bool vesk_rmdir(const char *path);
// Calls fn once per entry, in the system's order, without "." and ".."; true when the
// directory could be opened (also when it is empty), false with no call otherwise.
bool vesk_list_dir(const char *dir, ListDirFn fn, void *user);

// Each writes a NUL-terminated UTF-8 text into buf and returns true; false, with buf
// untouched, when the system call fails or the text with its NUL does not fit in cap bytes.
bool vesk_getcwd(char *buf, u64 cap);
// The full path of the running program.
bool vesk_exe_path(char *buf, u64 cap);
// The directory for temporary files, ending in a separator.
bool vesk_temp_dir(char *buf, u64 cap);

// Runs a command line through the shell (cmd.exe on Windows, /bin/sh on POSIX) and returns
// its exit status (on POSIX 128 + the signal when a signal ended it); -1 when the command
// cannot be converted or started; a null command asks whether a shell is available
// (non-zero when it is). The shell reads the whole line: a caller must quote every file
// name and every outside text it puts into it.
int vesk_system(const char *command);
// A write to a pipe whose reader is gone fails with an error instead of ending the process
// (POSIX: SIGPIPE ignored; Windows has no such signal).
void vesk_ignore_broken_pipe();
// The program's arguments from the process's own command line (Windows: GetCommandLineW;
// POSIX: /proc/self/cmdline), each a heap UTF-8 string (one that cannot be converted is
// empty), in a heap vector ended by a null; null when the command line cannot be had or
// memory runs out, and the caller then keeps main's vector. The caller keeps the vector
// for the life of the process, so main needs no wide entry point.
char **vesk_utf8_argv(int *out_argc);
