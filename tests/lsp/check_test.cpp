// The parts of a document's check: the diagnostics list and its notification, file URIs made
// from paths, the recording of what a check reads, the workspace and its import graph, and
// check_document over documents whose files lie in a scratch directory.
#include "lsp/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/json.h"
#include "front/read_file.h"
#include "lsp/diagnostics.h"
#include "lsp/documents.h"
#include "lsp/files.h"
#include "lsp/paths.h"
#include "lsp/server.h"
#include "lsp/workspace.h"
#include "scratch.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Binary mode keeps "\n" one byte on every platform, which the byte lengths compared below rely
// on. A failed open ends only this helper: the failure is recorded and the calling test runs on.
void write(const std::string &path, const std::string &text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A server writing to a scratch file, its documents served to the core's overlay.
struct Checked {
    // Declared before the server, so the file exists when the constructor takes out.f and outlasts
    // the destructor's lsp_server_free.
    ScratchFile out;
    LspServer s{};
    // Saved by the member initializer, before the constructor body replaces g_srv, so the
    // destructor can put it back and no later test sees a pointer to a dead server.
    LspServer *before = g_srv;
    Checked() {
        s.out = out.f;
        s.log_tried = 1;
        std::snprintf(s.stdlib, sizeof s.stdlib, "%s", VESK_STDLIB_DIR);
        g_srv = &s;
    }
    ~Checked() {
        lsp_server_free(&s);
        g_srv = before;
    }
    LspDoc *open(const std::string &path, const std::string &text) {
        std::string uri = "file://" + path;
        LspDoc *d = lsp_doc_store_set(&s.documents, uri.c_str(), text.data(), text.size());
        // Filled in only when the store left the path null, so a path it already set is neither
        // lost nor replaced.
        if (d && !d->path) d->path = strdup(path.c_str());
        return d;
    }
    // The params of every publishDiagnostics written, as JSON texts.
    std::vector<std::string> published() {
        // Each entry returned is the whole JSON-RPC message, envelope included, which is why
        // callers look up "params" themselves. Calling this again rereads the output from its
        // beginning, so counts add up over a test.
        std::string all = out.contents();
        std::vector<std::string> got;
        // Walks the framed messages. With "Content-Length: 52" at offset 0, the blank line is
        // found at 18, the digits are the 2 bytes from 16, and the body is the 52 bytes from 22.
        // Stepping over 4 + n bytes keeps the search from looking inside a body.
        for (size_t at = 0; (at = all.find("\r\n\r\n", at)) != std::string::npos;) {
            size_t head = all.rfind("Content-Length: ", at);
            size_t n = std::stoul(all.substr(head + 16, at - head - 16));
            std::string body = all.substr(at + 4, n);
            if (body.find("\"textDocument/publishDiagnostics\"") != std::string::npos) got.push_back(body);
            at += 4 + n;
        }
        return got;
    }
};

Diag diag_at(u32 line, u32 col, i32 severity, const char *message) {
    Diag d{};
    d.pos.line = line;
    d.pos.col = col;
    d.severity = severity;
    d.message = message;
    return d;
}

// Three diagnostics cover the forms of an entry: a hint joined to the message by "; ", one without
// a position, and one with an end column and a related place. The comparison is exact, so a change
// in key order or spacing fails it too.
TEST(Diagnostics, ThePublishedTextByteForByte) {
    Checked c;
    LspDiagList *list = lsp_diag_list_new();
    ASSERT_NE(list, nullptr);
    Diag warned = diag_at(3, 5, DIAG_WARNING, "unused");
    warned.hint = "drop it";
    diag_collect(&warned, list);
    Diag nowhere = diag_at(0, 0, DIAG_NOTE, "a \"note\"");
    diag_collect(&nowhere, list);
    Diag moved = diag_at(2, 1, DIAG_ERROR, "in u.vesk:7: bad");
    lsp_diag_add(list, &moved, nullptr);
    // The side arrays run parallel to the diagnostics, so index 2 is the third one added. The end
    // column is published as it stands: characters 0 to 12 here. The first two have none set and
    // get a range one character wide.
    list->end_cols[2] = 12;
    list->related_uris[2] = strdup("file:///w/u.vesk");
    list->related_messages[2] = strdup("bad");
    list->related_lines[2] = 6;
    list->related_starts[2] = 4;
    list->related_ends[2] = 4;
    lsp_send_diagnostics(&c.s, "file:///w/a.vesk", 7, list);
    // A version of -1 leaves the "version" key out, and a null list publishes an empty array,
    // which clears what the editor shows for that file.
    lsp_send_diagnostics(&c.s, "file:///w/a.vesk", -1, nullptr);
    lsp_diag_list_free(list);
    std::vector<std::string> got = c.published();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0],
              "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":\"file:///w/a.vesk\","
              "\"version\":7,\"diagnostics\":["
              "{\"range\":{\"start\":{\"line\":2,\"character\":4},\"end\":{\"line\":2,\"character\":5}},\"severity\":2,"
              "\"source\":\"vesk\",\"message\":\"unused; drop it\"},"
              "{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,\"character\":1}},\"severity\":3,"
              "\"source\":\"vesk\",\"message\":\"a \\\"note\\\"\"},"
              "{\"range\":{\"start\":{\"line\":1,\"character\":0},\"end\":{\"line\":1,\"character\":12}},\"severity\":1,"
              "\"source\":\"vesk\",\"message\":\"in u.vesk:7: bad\",\"relatedInformation\":[{\"location\":{\"uri\":"
              "\"file:///w/u.vesk\",\"range\":{\"start\":{\"line\":6,\"character\":4},\"end\":{\"line\":6,\"character\":5}}},"
              "\"message\":\"bad\"}]}]}}");
    EXPECT_EQ(got[1], "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":"
                      "\"file:///w/a.vesk\",\"diagnostics\":[]}}");
}

// 300 diagnostics against a limit of 256 leave 44 that are only counted. The ten errors come last,
// at i = 290 to 299, so all of them fall among the dropped ones and the kept ones are all
// warnings.
TEST(Diagnostics, BeyondTheLimitTheRestAreCountedAndSaid) {
    Checked c;
    LspDiagList *list = lsp_diag_list_new();
    ASSERT_NE(list, nullptr);
    std::string long_message(5000, 'm');
    for (u32 i = 0; i < 300; i++) {
        Diag d = diag_at(i + 1, 1, i < 290 ? DIAG_WARNING : DIAG_ERROR, i ? "w" : long_message.c_str());
        diag_collect(&d, list);
    }
    EXPECT_EQ(list->count, 256u);
    EXPECT_EQ(list->dropped, 44u);
    EXPECT_EQ(std::strlen(list->texts[0]), 5000u);  // whole, never cut
    lsp_send_diagnostics(&c.s, "file:///w/a.vesk", 1, list);
    lsp_diag_list_free(list);
    std::vector<std::string> got = c.published();
    ASSERT_EQ(got.size(), 1u);
    JsonValue *v = json_parse(got[0].data(), got[0].size());
    ASSERT_NE(v, nullptr);
    const JsonValue *diags = json_get(json_get(v, "params"), "diagnostics");
    // The 256 kept diagnostics and one closing entry that tells how many are missing.
    ASSERT_EQ(diags->count, 257u);
    const JsonValue *last = &diags->items[256];
    EXPECT_STREQ(json_get_string(last, "message", nullptr, nullptr), "44 more diagnostics are not shown");
    // The closing entry is an error although no kept entry is one: without it the file would look
    // as if it had warnings only.
    EXPECT_EQ(json_get(last, "severity")->number, 1);
    json_delete(v);
}

TEST(Uris, PathsToFileUris) {
    // The working directory is the base the relative path below is resolved against; its
    // separators are made "/" because the path that comes back from the URI uses them.
    char cwd[1024];
    ASSERT_TRUE(vesk_getcwd(cwd, sizeof cwd));
    std::string here = cwd;
    for (char &ch : here)
        if (ch == '\\') ch = '/';
    // The cases cover separators, dot segments and escaping. A drive's colon stays while a colon
    // elsewhere becomes %3A; "#" and "?" are escaped since they would begin a fragment or a query;
    // a two-byte UTF-8 letter gives two escapes.
    struct Case {
        const char *path, *uri;
    } cases[] = {
        {"C:\\Src\\a b.vesk", "file:///C:/Src/a%20b.vesk"},
        {"/home/x", "file:///home/x"},
        {"/a/./b/../c.vesk", "file:///a/c.vesk"},
        {"/w/\xC3\xA9#1?.vesk", "file:///w/%C3%A9%231%3F.vesk"},
        {"/a:b/c", "file:///a%3Ab/c"},
        {"/keep/-._~!$&'()*+,;=@", "file:///keep/-._~!$&'()*+,;=@"},
    };
    for (const Case &c : cases) {
        strbuf b{};
        ASSERT_TRUE(path_to_uri(c.path, &b)) << c.path;
        EXPECT_STREQ(b.text, c.uri) << c.path;
        strbuf_free(&b);
    }
    // A relative path is taken from the working directory, and a long one is never cut.
    strbuf b{};
    ASSERT_TRUE(path_to_uri("sub/x.vesk", &b));
    char back[1024];
    ASSERT_TRUE(uri_to_path(b.text, back));
    std::string want = here + "/sub/x.vesk";
    char normal[1024];
    // The expected path goes through the same normalization as the tested one, so a working
    // directory spelled in an unusual way does not fail the comparison.
    std::snprintf(normal, sizeof normal, "%s", want.c_str());
    ASSERT_TRUE(vesk_path_normalize(normal, sizeof normal));
    EXPECT_STREQ(back, normal);
    strbuf_free(&b);
    // Longer than the 1024-byte path buffers above, so only the growing strbuf can hold it. That
    // is also why this URI is not turned back into a path. The three-byte character at the end
    // shows that the tail is still there and still escaped.
    std::string deep = "/" + std::string(4000, 'd') + "/\xE2\x82\xAC.vesk";
    ASSERT_TRUE(path_to_uri(deep.c_str(), &b));
    EXPECT_EQ(std::string(b.text), "file:///" + std::string(4000, 'd') + "/%E2%82%AC.vesk");
    strbuf_free(&b);
}

// Reads between recording_begin and recording_end are noted by path. Four different files are
// asked for, one of them a second time in another spelling, so four paths must come back in the
// order of first use.
TEST(Files, RecordedOnceAndReadWithoutTheMark) {
    Checked c;
    ScratchDir dir;
    std::string empty = dir / "empty.vesk", bom = dir / "bom.vesk";
    write(empty, "");
    write(bom, "\xEF\xBB\xBF" "fn f() {}\n");
    // This file is never written to disk, so the read below can succeed only by taking the open
    // document's text from the server.
    LspDoc *d = c.open(dir / "open.vesk", "\xEF\xBB\xBF" "open\n");
    ASSERT_NE(d, nullptr);
    recording_begin();
    u64 len = 99;
    char *text = read_file_contents(d->path, &len);
    ASSERT_NE(text, nullptr);
    // Built from the length, this shows that the length leaves out the three bytes of the mark;
    // the next text is built without it and so shows that the buffer ends in a zero.
    EXPECT_EQ(std::string(text, len), "open\n");
    std::free(text);
    text = read_file_contents(bom.c_str(), &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "fn f() {}\n");
    std::free(text);
    // An empty file gives null just as a missing one does, but the length is still written: it
    // becomes 0 instead of keeping the value of the read before.
    EXPECT_EQ(read_file_contents(empty.c_str(), &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(read_file_contents((dir / "missing.vesk").c_str(), &len), nullptr);
    // The same file with backslashes must count as already recorded, and a null path must add
    // nothing.
    std::string shouted = bom;
    for (char &ch : shouted)
        if (ch == '/') ch = '\\';
    record_path(shouted.c_str());
    record_path(nullptr);
    u32 count = 0;
    char **paths = recording_end(&count);
    // The open document, the marked file, the empty one and the missing one: failed reads are
    // recorded as well. The caller owns both the array and its strings.
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::string(paths[0]), d->path);
    EXPECT_EQ(std::string(paths[1]), bom);
    for (u32 i = 0; i < count; i++) std::free(paths[i]);
    std::free(paths);
    // Reads outside a check are not recorded.
    record_path(bom.c_str());
    EXPECT_EQ(recording_end(&count), nullptr);
    EXPECT_EQ(count, 0u);
}

#ifndef _WIN32
// Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a reader
// that does not look at the file type first would hang this test.
TEST(Files, AFifoIsNeitherReadNorWaitedOn) {
    ScratchDir dir;
    std::string fifo = dir / "pipe.vesk";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    u64 len = 0;
    EXPECT_EQ(read_file_contents(fifo.c_str(), &len), nullptr);
    EXPECT_TRUE(differs_from_disk(fifo.c_str(), "", 0));
    // The first two bytes of the device equal the text given, yet it must count as different,
    // since it is no regular file and has no end.
    EXPECT_TRUE(differs_from_disk("/dev/zero", "\0\0", 2));
}
#endif

// A path is under a directory only below it, never equal to it, and only at a separator, so
// "C:/project" is not in "C:/proj". Drive paths match whatever their case or slashes, extra
// slashes at the directory's end are ignored, and an empty directory contains nothing.
TEST(Workspace, PathUnder) {
    struct Case {
        const char *path, *dir;
        bool under;
    } cases[] = {
        {"C:/proj/src/x.vesk", "C:/proj", true}, {"C:/project/x.vesk", "C:/proj", false},
        {"C:/proj", "C:/proj", false},           {"c:\\PROJ\\x.vesk", "C:/proj//", true},
        {"/x.vesk", "/", true},                  {"x.vesk", "", false},
    };
    for (const Case &c : cases) EXPECT_EQ(path_under(c.path, c.dir), c.under) << c.path << " in " << c.dir;
}

// The order of choice is: the server's root if the file lies under it, else the nearest directory
// above with a .git, else the file's own directory. The steps below set up one after the other, so
// their order matters.
TEST(Workspace, RootIsTheServersOrTheNearestGitAbove) {
    ScratchDir dir;
    std::string w = dir.path;
    for (char &ch : w)
        if (ch == '\\') ch = '/';
    for (const char *sub : {"/a", "/a/b", "/a/b/c"}) ASSERT_TRUE(vesk_mkdir((w + sub).c_str()));
    LspServer s{};
    char out[1024];
    workspace_root(&s, (w + "/a/b/c/x.vesk").c_str(), out);
    EXPECT_EQ(std::string(out), w + "/a/b/c");  // no .git within eight directories
    // An empty file named .git is enough; it need not be a directory. It lies three levels above
    // the document's directory.
    write(w + "/.git", "");
    workspace_root(&s, (w + "/a/b/c/x.vesk").c_str(), out);
    EXPECT_EQ(std::string(out), w);
    // From here the server has a root, which wins over the .git above it for files inside, while
    // "/ab" falls back to the .git.
    std::snprintf(s.root, sizeof s.root, "%s/a", w.c_str());
    workspace_root(&s, (w + "/a/b/c/x.vesk").c_str(), out);
    EXPECT_EQ(std::string(out), w + "/a");
    workspace_root(&s, (w + "/ab/x.vesk").c_str(), out);  // no separator follows the root's bytes
    EXPECT_EQ(std::string(out), w);
}

TEST(Workspace, ImportsTheTextNames) {
    // The names are found by scanning, without a parse, so unfinished text must do. A bare name
    // counts only with its ";", a quoted path even without one, and what follows "#" in a path is
    // cut off. Comments and raw strings are passed over. Nothing is taken after #view or an
    // unknown section, while #code is read.
    struct Case {
        const char *text;
        std::vector<std::string> names;
    } cases[] = {
        {"import foo;\nimport bar as x;\n", {"foo", "bar"}},
        {"import a, b from \"lib/shapes#style\";\n", {"lib/shapes"}},
        {"import foo\nimport \"./x\";\n", {"./x"}},
        {"import foo", {}},
        {"// import no;\nimport r\"\"\"raw\"\"\";\nfn f() { let import_x = 1; }\n", {}},
        // An interpolated string is no path: the name before ";" is taken.
        {"import s from \"{x}\";\n", {"s"}},
        {"import \"\";\nimport q;\n#view\nimport hidden;\n", {"", "q"}},
        {"import a;\n#view\n", {"a"}},
        {"#code\nimport \"m\"", {"m"}},
        {"#bogus\nimport a;\n", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        // The lambda captures nothing so that it can be passed as a plain function pointer; the
        // vector reaches it through the user pointer.
        scan_imports("/w/t.vesk", c.text, std::strlen(c.text),
                     [](const char *name, u32 len, void *user) {
                         static_cast<std::vector<std::string> *>(user)->push_back(std::string(name, len));
                     },
                     &got);
        EXPECT_EQ(got, c.names) << c.text;
    }
}

TEST(Workspace, TheT0Mark) {
    // The mark must be the first thing after blanks and comments. Its closing parenthesis is
    // required but the semicolon is not, and a comment left open hides whatever might follow.
    struct Case {
        const char *text;
        bool t0;
    } cases[] = {
        {"@profile(t0);\n", true},      {"// a comment\n@profile(t0);\n", true}, {"/* a\n block */ \t\r\n@profile(t0)", true},
        {"fn f() {}\n@profile(t0);", false}, {"@profile(t1);", false},           {"@profile(t0", false},
        {"/* open", false},
    };
    for (const Case &c : cases) EXPECT_EQ(starts_t0(c.text, std::strlen(c.text)), c.t0) << c.text;
}

TEST(Workspace, DiffersFromDisk) {
    ScratchDir dir;
    std::string file = dir / "a.vesk";
    write(file, "fn f() {}\n");
    // Both length and bytes must agree: 9 bytes are a true prefix of the file and 11 go past its
    // end, so comparing only the shared part would wrongly find them equal.
    EXPECT_FALSE(differs_from_disk(file.c_str(), "fn f() {}\n", 10));
    EXPECT_TRUE(differs_from_disk(file.c_str(), "fn f() {}", 9));
    EXPECT_TRUE(differs_from_disk(file.c_str(), "fn f() {}\n\n", 11));
    EXPECT_TRUE(differs_from_disk(file.c_str(), "fn g() {}\n", 10));
    // A missing file differs even from an empty text, so it is not mistaken for an empty file.
    EXPECT_TRUE(differs_from_disk((dir / "missing").c_str(), "", 0));
    write(file, "\xEF\xBB\xBF" "fn f() {}\n");
    EXPECT_TRUE(differs_from_disk(file.c_str(), "fn f() {}\n", 10));  // the mark counts
    write(file, std::string(20000, 'x'));
    EXPECT_FALSE(differs_from_disk(file.c_str(), std::string(20000, 'x').c_str(), 20000));
}

// The files form a cycle, a to b and back, with c hanging off b. A file reaches itself only
// through such a cycle, and lone imports c without being imported by anyone.
TEST(Workspace, FileReaches) {
    Checked c;
    ScratchDir dir;
    write(dir / "a.vesk", "import b from \"./b\";\n");
    write(dir / "b.vesk", "import c from \"./c\";\nimport a from \"./a\";\n");
    write(dir / "c.vesk", "pub fn f() {}\n");
    write(dir / "lone.vesk", "import c from \"./c\";\n");
    Arena *arena = vesk_arena_create(1 << 16);
    // The resolver lives in the arena, so destroying the arena is its whole cleanup.
    Resolver *r = vesk_resolver_create(arena);
    EXPECT_TRUE(file_reaches(r, (dir / "a.vesk").c_str(), (dir / "a.vesk").c_str()));
    EXPECT_TRUE(file_reaches(r, (dir / "a.vesk").c_str(), (dir / "c.vesk").c_str()));
    EXPECT_FALSE(file_reaches(r, (dir / "c.vesk").c_str(), (dir / "a.vesk").c_str()));
    EXPECT_FALSE(file_reaches(r, (dir / "a.vesk").c_str(), (dir / "lone.vesk").c_str()));  // the cycle ends
    // An open document's text is what is followed.
    c.open(dir / "c.vesk", "import lone from \"./lone\";\n");
    // The path is now a, b, c, lone, though c on disk still imports nothing. The resolver is the
    // one used before the document was opened, so the answer must not come from texts remembered
    // earlier.
    EXPECT_TRUE(file_reaches(r, (dir / "a.vesk").c_str(), (dir / "lone.vesk").c_str()));
    vesk_arena_destroy(arena);
}

// With a null module the imports come from scanning the text, otherwise from the parsed module.
// Only the array is freed; its strings are not the caller's.
std::vector<std::string> searched_with(Checked &c, const std::string &doc, const std::string &text, const AstModule *module) {
    const char **dirs = nullptr;
    u32 n = search_paths(&c.s, doc.c_str(), text.data(), text.size(), module, &dirs);
    std::vector<std::string> out(dirs, dirs + n);
    std::free(dirs);
    return out;
}

// The search directories of a document in a scratch workspace, from its scanned text; a text
// that parses finds the same ones from its parsed module's imports.
std::vector<std::string> searched(Checked &c, const std::string &doc, const std::string &text, bool must_parse = false) {
    std::vector<std::string> scanned = searched_with(c, doc, text, nullptr);
    Arena *arena = vesk_arena_create(1 << 16);
    LspDiagList *list = lsp_diag_list_new();
    SourceText source{doc.c_str(), text.data(), text.size()};
    AstModule *module = arena && list ? vesk_read_module(arena, &source, nullptr, diag_collect, list) : nullptr;
    // A module can come back along with errors, and its imports may then be incomplete, so the two
    // ways are compared only when no error was collected.
    bool parses = module && !lsp_diag_has_error(list);
    if (parses) {
        EXPECT_EQ(searched_with(c, doc, text, module), scanned) << text;
    }
    // Without this a text meant to parse could fail to do so and skip the comparison above without
    // notice.
    EXPECT_TRUE(parses || !must_parse) << text;
    lsp_diag_list_free(list);
    // The module lies in this arena, so it must not be used past here; the result holds its own
    // copies.
    vesk_arena_destroy(arena);
    return scanned;
}

// The document sits in a/y, so the m in a/x is nearer than the one in b. Every expected list
// begins with the include directory, which holds no files, so include paths are listed whether or
// not they help.
TEST(Workspace, SearchDirectories) {
    Checked c;
    ScratchDir dir;
    std::string w = dir.path;
    for (char &ch : w)
        if (ch == '\\') ch = '/';
    for (const char *sub : {"/a", "/a/x", "/a/y", "/b", "/lib", "/out", "/node_modules", "/.hidden", "/inc"})
        ASSERT_TRUE(vesk_mkdir((w + sub).c_str()));
    write(w + "/.git", "");
    // Its import of deeper, found in lib, is what brings lib into the first result; the document
    // itself does not name it.
    write(w + "/a/x/m.vesk", "import deeper;\n");
    write(w + "/b/m.vesk", "");
    write(w + "/lib/deeper.vesk", "");
    write(w + "/lib/io.vesk", "@profile(t0);\n");
    // The module gone exists only in out, node_modules and a hidden directory. The scan leaves
    // these out, so importing it adds no directory.
    write(w + "/out/gone.vesk", "");
    write(w + "/node_modules/gone.vesk", "");
    write(w + "/.hidden/gone.vesk", "");
    write(w + "/.vesk", "");
    c.s.include_paths = static_cast<char **>(std::malloc(sizeof(char *)));
    c.s.include_paths[0] = strdup((w + "/inc").c_str());
    c.s.include_count = c.s.include_cap = 1;
    std::string doc = w + "/a/y/doc.vesk";
    // The nearest m is a/x's; the module it imports is found in turn; io is the library's.
    EXPECT_EQ(searched(c, doc, "import m;\nimport io;\nimport gone;\n"),
              (std::vector<std::string>{w + "/inc", c.s.stdlib, w + "/a/x", w + "/lib"}));
    // A t0 file's import of a standard-library module that is not t0 goes to the workspace's
    // module of that name first.
    EXPECT_EQ(searched(c, doc, "// t0\n@profile(t0);\nimport io;\n"),
              (std::vector<std::string>{w + "/inc", w + "/lib", c.s.stdlib}));
    // A name with a separator is never sought in the workspace.
    EXPECT_EQ(searched(c, doc, "import m from \"sub/m\";\n"), (std::vector<std::string>{w + "/inc", c.s.stdlib}));
    // Texts that parse: whole, selective and host imports, one after a declaration.
    const char *const parsed[][2] = {
        {"import m from \"m\";\nimport io from \"io\";\nfn main() -> i32 { return 0; }\n", "m io"},
        {"import { f } from \"m\";\nimport h from host;\n", "m"},
        {"fn f() {}\nimport m from \"m\";\n", "m"},
    };
    for (const auto &[text, what] : parsed) {
        SCOPED_TRACE(what);
        // Only the presence of a/x is checked here, since the further imports differ from text to
        // text; the call itself compares the scanned and the parsed result.
        std::vector<std::string> dirs = searched(c, doc, text, true);
        EXPECT_NE(std::find(dirs.begin(), dirs.end(), w + "/a/x"), dirs.end());
    }
}

// The list is state shared by the whole process and reflects the last scan, so a search must run
// first. It is sorted because tests should not depend on the order in which directories are read.
std::vector<std::string> listed_files() {
    u32 n = 0;
    const char *const *files = workspace_files(&n);
    std::vector<std::string> out(files, files + n);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Workspace, TheScanKeepsToItsBounds) {
    Checked c;
    ScratchDir dir;
    std::string w = dir.path;
    for (char &ch : w)
        if (ch == '\\') ch = '/';
    write(w + "/.git", "");
    // Files down to ten directory levels below the root are found, none deeper.
    std::string deep = w;
    std::vector<std::string> want{w + "/top.vesk"};
    write(w + "/top.vesk", "");
    // Twelve nested directories are made but only the files in the first ten are wanted, so with
    // top.vesk the list holds 11 files.
    for (u32 level = 1; level <= 12; level++) {
        deep += "/d" + std::to_string(level);
        ASSERT_TRUE(vesk_mkdir(deep.c_str()));
        write(deep + "/f.vesk", "");
        if (level <= 10) want.push_back(deep + "/f.vesk");
    }
#ifndef _WIN32
    // A link back to the root is not followed, so the scan ends.
    ASSERT_EQ(symlink(w.c_str(), (w + "/loop").c_str()), 0);
#endif
    std::sort(want.begin(), want.end());
    // Called for its side effect: even a text without imports makes the workspace of this
    // document's root be scanned.
    searched(c, w + "/top.vesk", "");
    EXPECT_EQ(listed_files(), want);
#ifndef _WIN32
    // A workspace of 9000 files lists 8000; a new root is scanned afresh. (Not under wine,
    // where making the files takes twenty seconds: the bound is the same code there.)
    ScratchDir many;
    std::string m = many.path;
    for (char &ch : m)
        if (ch == '\\') ch = '/';
    write(m + "/.git", "");
    for (u32 i = 0; i < 9000; i++) write(m + "/f" + std::to_string(i) + ".vesk", "");
    searched(c, m + "/f0.vesk", "");
    // Only the number is fixed, not which files are kept.
    EXPECT_EQ(listed_files().size(), 8000u);
#endif
    // The scanned list is not part of the server, so it would outlive Checked and be seen by later
    // tests.
    workspace_free();
}

// The URIs in the check queue, which is emptied.
std::vector<std::string> drain_queue(LspServer *s) {
    // The queue owns its strings, so they are copied before being freed. Resetting the count lets
    // each case start from an empty queue; sorting means expected lists must be in order too,
    // broken.vesk before main.vesk.
    std::vector<std::string> out(s->queue, s->queue + s->queue_count);
    for (u32 i = 0; i < s->queue_count; i++) std::free(s->queue[i]);
    s->queue_count = 0;
    std::sort(out.begin(), out.end());
    return out;
}

// The file URI of a path, quoted for JSON.
std::string uri_of(const std::string &path) {
    strbuf b{};
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the text may be null, hence the test on the next line.
    EXPECT_TRUE(path_to_uri(path.c_str(), &b));
    std::string uri = "\"" + std::string(b.text ? b.text : "") + "\"";
    strbuf_free(&b);
    return uri;
}

TEST(Workspace, WatchedFileEvents) {
    Checked c;
    ScratchDir dir;
    std::string w = dir.path;
    for (char &ch : w)
        if (ch == '\\') ch = '/';
    write(w + "/.git", "");
    LspDoc *importer = c.open(w + "/main.vesk", "import lib from \"./lib\";\n");
    // No check has run, so the list of files it would have read is set by hand. The events are
    // matched against this list, not against the imports in the text.
    importer->import_paths = static_cast<char **>(std::malloc(sizeof(char *)));
    importer->import_paths[0] = strdup((w + "/lib.vesk").c_str());
    importer->import_count = 1;
    LspDoc *failing = c.open(w + "/broken.vesk", "import gone;\n");
    // Marks the document as having errors: a file that appears or disappears may change its
    // result, though its import list names nothing.
    failing->error_count = 1;
    c.open(w + "/open.vesk", "");
    // The queue holds the URIs the documents were opened under, in the unescaped form of
    // Checked::open, while the events carry URIs made by path_to_uri. The two are matched by path.
    std::string main_uri = "file://" + w + "/main.vesk", broken_uri = "file://" + w + "/broken.vesk";
    struct Case {
        // Event types follow the protocol: 1 is created, 2 changed, 3 deleted. The last case also
        // puts a plain number among the changes, which must be skipped.
        const char *what;
        std::string changes;
        std::vector<std::string> queued;
    } cases[] = {
        {"a changed import re-checks its importer", "[{\"uri\":" + uri_of(w + "/lib.vesk") + ",\"type\":2}]", {main_uri}},
        {"a change without a type counts as a change", "[{\"uri\":" + uri_of(w + "/lib.vesk") + "}]", {main_uri}},
        {"the editor's text of an open file is what is checked", "[{\"uri\":" + uri_of(w + "/open.vesk") + ",\"type\":2}]", {}},
        {"a changed file nothing read", "[{\"uri\":" + uri_of(w + "/other.vesk") + ",\"type\":2}]", {}},
        {"a deleted file re-checks its importers and every document with errors",
         "[{\"uri\":" + uri_of(w + "/lib.vesk") + ",\"type\":3}]", {broken_uri, main_uri}},
        {"a created file re-checks the documents with errors", "[{\"uri\":" + uri_of(w + "/gone.vesk") + ",\"type\":1}]",
         {broken_uri}},
        {"no uri, a uri naming no file, or no changes", "[{\"type\":1},{\"uri\":\"untitled:x\",\"type\":3},7]", {}},
    };
    for (const Case &k : cases) {
        std::string params = "{\"changes\":" + k.changes + "}";
        JsonValue *v = json_parse(params.data(), params.size());
        ASSERT_NE(v, nullptr) << params;
        handle_did_change_watched_files(&c.s, v);
        json_delete(v);
        EXPECT_EQ(drain_queue(&c.s), k.queued) << k.what;
    }
    handle_did_change_watched_files(&c.s, nullptr);
    EXPECT_EQ(c.s.queue_count, 0u);
    // A created file is found by the next search: the workspace is scanned again.
    searched(c, w + "/broken.vesk", "import gone;\n");
    // Written after the first search, so the scan already made cannot contain it; only the created
    // event can make the second search look again.
    write(w + "/sub.vesk", "");
    std::string event = "{\"changes\":[{\"uri\":" + uri_of(w + "/sub.vesk") + ",\"type\":1}]}";
    JsonValue *v = json_parse(event.data(), event.size());
    handle_did_change_watched_files(&c.s, v);
    json_delete(v);
    drain_queue(&c.s);
    searched(c, w + "/broken.vesk", "import gone;\n");
    std::vector<std::string> files = listed_files();
    EXPECT_NE(std::find(files.begin(), files.end(), w + "/sub.vesk"), files.end());
    workspace_free();
}

TEST(CheckDocument, TheImportListHoldsWhatTheCheckRead) {
    Checked c;
    ScratchDir dir;
    // Fixes the workspace root to the scratch directory, so the search does not go on to
    // directories above it.
    write(dir / ".git", "");
    write(dir / "util.vesk", "pub fn one() -> i32 { return 1; }\n");
    write(dir / "more.vesk", "import util from \"./util\";\npub fn two() -> i32 { return util.one() + 1; }\n");
    LspDoc *d = c.open(dir / "main.vesk",
                       "import more from \"./more\";\nimport util from \"./util\";\nfn main() -> i32 { return more.two(); }\n");
    ASSERT_NE(d, nullptr);
    std::string uri = d->uri;
    check_document(&c.s, uri.c_str(), 1);
    // Fetched again by its URI, so the test does not depend on the pointer having stayed valid
    // through the check.
    d = lsp_doc_store_get(&c.s.documents, uri.c_str());
    std::vector<std::string> imports(d->import_paths, d->import_paths + d->import_count);
    std::sort(imports.begin(), imports.end());
    // util.vesk is read both directly and through more.vesk but is listed once, and the document
    // itself is not in the list.
    EXPECT_EQ(imports, (std::vector<std::string>{dir / "more.vesk", dir / "util.vesk"}));
    EXPECT_EQ(d->error_count, 0u);
    ASSERT_EQ(c.published().size(), 1u);
    EXPECT_EQ(c.published()[0].find("\"version\""), std::string::npos);  // the editor sent none
    // A document no longer open is not checked.
    check_document(&c.s, "file:///nowhere.vesk", 1);
    // Still one message: for an unknown URI not even an empty list is published.
    EXPECT_EQ(c.published().size(), 1u);
}

TEST(CheckDocument, ASyntaxErrorIsTheQuickParsesAlone) {
    Checked c;
    ScratchDir dir;
    // This file has a type error of its own, so checking the whole program would add to the single
    // diagnostic expected below.
    write(dir / "util.vesk", "pub fn one() -> i32 { return \"x\"; }\n");
    LspDoc *d = c.open(dir / "main.vesk", "import util from \"./util\";\nfn main() -> i32 { return 0 }\n");
    check_document(&c.s, d->uri, 0);
    ASSERT_EQ(c.published().size(), 1u);
    JsonValue *v = json_parse(c.published()[0].data(), c.published()[0].size());
    const JsonValue *diags = json_get(json_get(v, "params"), "diagnostics");
    ASSERT_EQ(diags->count, 1u);
    EXPECT_STREQ(json_get_string(&diags->items[0], "message", nullptr, nullptr), "expected ';'");
    json_delete(v);
    EXPECT_EQ(d->error_count, 1u);
    // The whole program was not checked: util.vesk was never read.
    EXPECT_EQ(d->import_count, 0u);
}

TEST(CheckDocument, ATextLargerThanASourceFileGetsOneDiagnostic) {
    Checked c;
    LspDoc *d = c.open("/w/huge.vesk", "");
    ASSERT_NE(d, nullptr);
    // One byte over the limit and one more for the closing zero.
    char *huge = static_cast<char *>(std::malloc(kVeskSourceMax + 2));
    ASSERT_NE(huge, nullptr);
    // Blanks alone are no syntax error, so the one diagnostic can come only from the size.
    std::memset(huge, ' ', kVeskSourceMax + 1);
    huge[kVeskSourceMax + 1] = 0;
    std::free(d->text);
    // The buffer now belongs to the document in place of the text just freed. Pointer and length
    // must be changed together, because the check goes by both.
    d->text = huge;
    d->length = kVeskSourceMax + 1;
    check_document(&c.s, d->uri, 0);
    ASSERT_EQ(c.published().size(), 1u);
    JsonValue *v = json_parse(c.published()[0].data(), c.published()[0].size());
    const JsonValue *diags = json_get(json_get(v, "params"), "diagnostics");
    ASSERT_EQ(diags->count, 1u);
    EXPECT_STREQ(json_get_string(&diags->items[0], "message", nullptr, nullptr),
                 "'/w/huge.vesk' is too large: a source file holds at most 256 MiB");
    json_delete(v);
    EXPECT_EQ(d->error_count, 1u);
}

}  // namespace
