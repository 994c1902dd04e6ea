// The language server vesk-lsp: the records of its state. The whole server is one LspServer on
// the stack of main; the feature parts take it as their first argument.
#pragma once

#include <cstdio>

#include "front/base.h"

// The client's unit of a character within a line, chosen at "initialize".
enum PositionEncoding : u32 {
    POSITION_UTF16 = 0,  // the default
    POSITION_UTF8 = 1,
    POSITION_UTF32 = 2,
};

// One open document.
struct LspDoc {
    char *uri;            // exactly as the editor sent it; the store's key (heap)
    char *path;           // the file-system path of the URI (heap), null when it has none
    char *text;           // lone carriage returns made line feeds, NUL-terminated (heap)
    u64 length;           // bytes of text
    i64 version;          // the editor's version, -1 when it sent none
    u64 stamp;            // fresh for every text stored; caches of a text compare it
    char **import_paths;  // the other files the last check of this document read (heap)
    u32 import_count;
    u32 error_count;      // error diagnostics of the last check
};

// The open documents, unordered; lookups are linear.
struct LspDocStore {
    LspDoc *entries;  // heap, by value
    u32 count;
    u32 capacity;
};

// Reads the editor's bytes: the platform's standard input, or another source (the fuzz target's).
struct LspInputSource {
    // At most cap bytes into buf, waiting for one: the count, 0 at the end of the input, -1 on
    // an error.
    i64 (*read)(void *user, char *buf, u64 cap);
    // Whether bytes (or the end of the input) wait, asking for up to ms milliseconds: 1 they do,
    // 0 none came, -1 the input cannot be asked.
    int (*wait)(void *user, u32 ms);
    void *user;
};

// The bytes read from the input but not yet taken: what followed a message's body, and what a
// read brought beyond what was asked. Every input byte is taken from here first.
struct LspReadAhead {
    char *bytes;  // heap
    u64 pos;      // the next byte to take
    u64 len;      // bytes held
    u64 cap;      // bytes allocated
};

// The whole server's state, zeroed at start.
struct LspServer {
    LspInputSource input;     // standard input
    FILE *out;                // standard output, where every message goes
    FILE *log;                // the log file, null until opened
    u8 log_tried;             // the log file has been looked for
    LspDocStore documents;    // the open documents
    char root[1024];          // workspace root directory; empty until one is found
    char **folders;           // from "workspaceFolders": heap paths of 1024 bytes
    u32 folder_count;
    char stdlib[1024];        // the standard library directory; empty until one is found
    char home[1024];          // from "--home" or "initializationOptions"; empty when not given
    u8 home_given;            // the command line gave the home, which the options then leave alone
    char **include_paths;     // from "includePaths", searched first: heap paths of 1024 bytes
    u32 include_count;
    u32 include_cap;
    u8 shutdown;              // "shutdown" was received
    u8 exit;                  // "exit" was received
    u8 markdown_docs;         // the client takes markdown in completion documentation
    u8 related_info;          // the client takes "relatedInformation" in diagnostics
    u8 watch_registration;    // the client can register watched files dynamically
    u8 initialized;           // "initialize" has been answered
    u8 broken;                // the input broke the protocol past reading on: the session ends, exit code 1
    u8 output_lost;           // a write to the editor failed: the session ends
    char **queue;             // the check queue: heap URIs, oldest first
    u8 *pending_warm;         // per queued URI: 1 the document itself changed, 0 only an import did
    u32 queue_count;
    u32 queue_cap;
    LspReadAhead read_ahead;  // the input's read-ahead
};

// A definition result on one line of a file.
struct FactLocation {
    char path[1024];  // NUL-terminated, longer paths cut
    u32 line;         // 0-based
    u32 start_char;   // client units on that line
    u32 end_char;
};

// The server of the running process, for the core's overlay callback.
extern LspServer *g_srv;
