/*
 * Checks that open documents are kept by URI, looked up by path and served in place of files, and
 * that file URIs turn into paths. The store tests start from a zeroed store, fill it through the
 * set call and end by freeing it. Paths are put on a document by the test after the set call, and
 * the overlay test reaches its store through the global server pointer.
 */
#include "lsp/documents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lsp/paths.h"

TEST(DocStore, StoringKeepsLengthAndMakesLoneCarriageReturnsLineFeeds) {
    LspDocStore store{};
    const char text[] = "a\rb\r\nc\r";
    LspDoc *d = lsp_doc_store_set(&store, "file:///a.vesk", text, 7);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->length, 7u);
    // Eight bytes are compared for a length of 7, so the closing zero byte is checked too. The
    // carriage return in the \r\n pair stays; the two lone ones change, and the length does not.
    EXPECT_EQ(std::string(d->text, 8), std::string("a\nb\r\nc\n\0", 8));
    EXPECT_EQ(d->version, -1);
    d->path = strdup("/a.vesk");
    d->version = 4;
    u64 stamp = d->stamp;
    // Setting a known URI replaces the text in the same entry: path and version survive, while the
    // stamp must grow so that anything cached for the old text goes stale.
    d = lsp_doc_store_set(&store, "file:///a.vesk", "new", 3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(store.count, 1u);
    EXPECT_STREQ(d->text, "new");
    EXPECT_STREQ(d->path, "/a.vesk");
    EXPECT_EQ(d->version, 4);
    EXPECT_GT(d->stamp, stamp);
    // URIs are keys byte for byte.
    EXPECT_EQ(lsp_doc_store_get(&store, "file:///A.vesk"), nullptr);
    lsp_doc_store_free(&store);
    EXPECT_EQ(store.entries, nullptr);
    EXPECT_EQ(store.count, 0u);
}

TEST(DocStore, GrowsByDoublingAndRemovingMovesTheLastIntoPlace) {
    LspDocStore store{};
    for (int i = 0; i < 65; i++) {
        std::string uri = "file:///d" + std::to_string(i);
        ASSERT_NE(lsp_doc_store_set(&store, uri.c_str(), "x", 1), nullptr);
        EXPECT_EQ(store.capacity, i < 64 ? 64u : 128u);
    }
    lsp_doc_store_remove(&store, "file:///d0");
    EXPECT_EQ(store.count, 64u);
    // The entry from the end now fills slot 0, so an index or entry pointer held across a removal
    // may name another document.
    EXPECT_STREQ(store.entries[0].uri, "file:///d64");
    lsp_doc_store_remove(&store, "file:///missing");
    EXPECT_EQ(store.count, 64u);
    lsp_doc_store_free(&store);
}

TEST(DocStore, SamePathIgnoresCaseAndSlashKinds) {
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"C:\\Src\\a.vesk", "c:/src/A.vesk", true}, {"c:/src/", "c:/src", false}, {"/a/b", "/a/b", true},
        {"/a/b", "/a/bc", false},                   {"", "", true},               {"/\xC3\xA9", "/\xC3\x89", false},
    };
    // Case folding covers ASCII letters but not the two-byte é and É, and a trailing slash counts
    // as a difference.
    for (const Case &c : cases) EXPECT_EQ(lsp_same_path(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_FALSE(lsp_same_path(nullptr, ""));
    EXPECT_FALSE(lsp_same_path("", nullptr));
}

TEST(DocStore, TheOverlayServesOpenDocumentsByPath) {
    LspServer server{};
    LspServer *before = g_srv;
    g_srv = &server;
    LspDoc *d = lsp_doc_store_set(&server.documents, "file:///w/m.vesk", "fn main() {}\n", 13);
    ASSERT_NE(d, nullptr);
    d->path = strdup("/w/m.vesk");
    u64 len = 0;
    i64 stamp = 0;
    const char *text = overlay_text(nullptr, "/W\\m.vesk", &len, &stamp);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(len, 13u);
    EXPECT_EQ(stamp, i64(d->stamp));
    EXPECT_EQ(overlay_text(nullptr, "/w/other.vesk", &len, &stamp), nullptr);
    lsp_doc_store_free(&server.documents);
    g_srv = before;
}

TEST(Uris, FileUrisToPaths) {
    struct Case {
        const char *uri;
        const char *path;  // null: no path
    } cases[] = {
        {"file:///c%3A/Src/a%20b.vesk", "c:/Src/a b.vesk"},
        {"file:///C:/Src/a.vesk", "C:/Src/a.vesk"},
        {"file:///home/x", "/home/x"},
        {"file:///home/%e2%82%ac%", "/home/\xE2\x82\xAC%"},
        {"file:///home/%zz", "/home/%zz"},
        {"file:///", "/"},
        {"file:///a%00b", nullptr},
        {"untitled:Untitled-1", nullptr},
        {"file://host/share/a.vesk", nullptr},
        {"/plain/path", nullptr},
    };
    for (const Case &c : cases) {
        // The junk shows that a refused URI still leaves an empty string in the buffer.
        char out[1024] = "junk";
        bool ok = uri_to_path(c.uri, out);
        EXPECT_EQ(ok, c.path != nullptr) << c.uri;
        EXPECT_STREQ(out, c.path ? c.path : "") << c.uri;
    }
    std::string fits = "file://" + std::string(1023, 'a'), over = "file://" + std::string(1024, 'a');
    fits[7] = over[7] = '/';
    char out[1024];
    EXPECT_TRUE(uri_to_path(fits.c_str(), out));
    EXPECT_EQ(std::strlen(out), 1023u);
    EXPECT_FALSE(uri_to_path(over.c_str(), out));
}
