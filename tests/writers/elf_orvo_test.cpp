// The orvo writers' refusals: a reference they cannot resolve fails the executable and the
// library with the writers' common text (never a file with a field left unpatched), and the
// library's own texts for exports that cannot be told apart and for a library with none. The
// files themselves are judged by tests/orvo/orvo_build.py.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "writers/elf.h"
#include "writers/image.h"

namespace {

// Six bytes, mov eax, 7 and ret, with no field to patch: a function with this body adds no
// reference of its own, so a refusal comes from what the case sets up.
const std::vector<u8> kRet7 = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};

// The returned EmitOutput is a copy of im.out, so its bytes still belong to the Image: they are
// freed by the next emit on that image or by its destructor.
EmitOutput emit_exe(Image &im) { return im.emit([](Arena *a, NativeImage *img) { return elf64_emit_orvo(a, img); }); }
EmitOutput emit_svo(Image &im) {
    return im.emit([](Arena *a, NativeImage *img) { return elf64_emit_svo(a, img, "t_exports_v1"); });
}

TEST(ElfOrvo, UnresolvedReferencesFailBothWriters) {
    static const u8 eight[] = "12345678";
    struct Case {
        const char *what;
        void (*setup)(Image &);
        const char *error;
    } cases[] = {
        {"a string that is not there",
         [](Image &im) {
             // A lea of rax from a rip-relative address: three opcode bytes, then the four-byte
             // field, hence code_offset + 3. The image has no strings, so index 4 finds nothing.
             u32 m = im.exported("main", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3});
             im.relocs.push_back(NativeReloc{NREL_STRING, im.fns[m].code_offset + 3, 4});
         },
         "unresolved reference in 'main' to string #4\n"},
        {"a global that is not there",
         [](Image &im) {
             u32 m = im.exported("main", {0x8B, 0x05, 0, 0, 0, 0, 0xC3});
             im.relocs.push_back(NativeReloc{NREL_GLOBAL, im.fns[m].code_offset + 2, 0});
         },
         "unresolved reference in 'main' to global #0\n"},
        {"a global index past the table",
         [](Image &im) {
             // The table holds one global, so 0 is the last valid index and the reference to 1 is
             // the first that must fail.
             u32 m = im.exported("main", {0x8B, 0x05, 0, 0, 0, 0, 0xC3});
             im.globals = {NativeGlobal{1, 8, 0, 0, 8}};
             im.relocs.push_back(NativeReloc{NREL_GLOBAL, im.fns[m].code_offset + 2, 1});
         },
         "unresolved reference in 'main' to global #1\n"},
        {"an import slot, which orvo code never has",
         [](Image &im) {
             // An import relocation names its target by function index: main is 0, os_call is 1.
             // os_call exists as a function without code, which is why this text can give a name
             // where the string and global cases give a number.
             u32 m = im.exported("main", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
             im.fn("os_call", {});
             im.relocs.push_back(NativeReloc{NREL_IMPORT, im.fns[m].code_offset + 2, 1});
         },
         "unresolved reference in 'main' to import 'os_call'\n"},
        {"a site past the code",
         [](Image &im) {
             // String #0 exists, so only the site is at fault: a four-byte field at offset 4 would
             // end at 8, and the code is 6 bytes long.
             im.exported("main", kRet7);
             im.strings = {{eight, 8, 1}};
             im.relocs.push_back(NativeReloc{NREL_STRING, 4, 0});
         },
         "unresolved reference in 'main' to string #0\n"},
        {"a string's pointer to a function without code",
         [](Image &im) {
             // The record reads as holder string, offset in it, target index and kind. The holder
             // is good and function 1 is in the table, but it has no bytes and so no address to
             // store.
             im.exported("main", kRet7);
             im.fn("gone", {});
             im.strings = {{eight, 8, 8}};
             im.str_relocs.push_back(TacStrReloc{0, 0, 1, TAC_RELOC_FN});
         },
         "unresolved reference in string #0 to function 'gone'\n"},
        {"a string's pointer to a function index past the table",
         [](Image &im) {
             // Only function 0 exists. Index 9 has no entry to take a name from, so the text falls
             // back to the number.
             im.exported("main", kRet7);
             im.strings = {{eight, 8, 8}};
             im.str_relocs.push_back(TacStrReloc{0, 0, 9, TAC_RELOC_FN});
         },
         "unresolved reference in string #0 to function #9\n"},
        {"a string's pointer to a string that is not there",
         [](Image &im) {
             im.exported("main", kRet7);
             im.strings = {{eight, 8, 8}};
             im.str_relocs.push_back(TacStrReloc{0, 0, 3, TAC_RELOC_STR});
         },
         "unresolved reference in string #0 to string #3\n"},
        {"a pointer past its string's bytes",
         [](Image &im) {
             // The target, string 0, is there, but an eight-byte pointer at offset 4 would end at
             // 12 in a string of 8 bytes. The text names holder and target, which here are the
             // same string.
             im.exported("main", kRet7);
             im.strings = {{eight, 8, 8}};
             im.str_relocs.push_back(TacStrReloc{0, 4, 0, TAC_RELOC_STR});
         },
         "unresolved reference in string #0 to string #0\n"},
    };
    for (const Case &c : cases) {
        for (int svo = 0; svo < 2; svo++) {
            // Each writer gets an image built afresh, so nothing the first run did to the tables
            // or the code can affect the second, and both must give the same text.
            Image im(TARGET_ORVO);
            c.setup(im);
            EmitOutput out = svo ? emit_svo(im) : emit_exe(im);
            EXPECT_EQ(out.bytes, nullptr) << c.what;
            EXPECT_STREQ(out.error, c.error) << c.what << (svo ? " (.svo)" : " (executable)");
        }
    }
}

TEST(ElfOrvo, ExportsThatCannotBeToldApart) {
    Image im(TARGET_ORVO);
    im.exported("x", kRet7);
    // y is made public, not @export, and its symbol replaces its name in the export table. The
    // text therefore shows 'x' twice and never 'y'.
    im.fn("y", kRet7);
    im.fns.back().pub = 1;
    im.fns.back().symbol = "x";
    im.fns.back().symbol_len = 1;
    EmitOutput out = emit_svo(im);
    EXPECT_EQ(out.bytes, nullptr);
    EXPECT_STREQ(out.error, "exports 'x' and 'x' have the same name hash: rename one\n");

    // Two names of one length whose FNV-1a hashes are equal cannot be told apart either; two
    // of different lengths with one hash can, and both are exported.
    Image twins(TARGET_ORVO);
    // Both names are 17 characters long, so neither hash nor length separates them. In the next
    // image the names have 17 and 18 characters, and the length decides.
    twins.exported("a97cbd32b49965d45", kRet7);
    twins.exported("ab839c0f8d6db3c85", kRet7);
    out = emit_svo(twins);
    EXPECT_EQ(out.bytes, nullptr);
    EXPECT_STREQ(out.error, "exports 'a97cbd32b49965d45' and 'ab839c0f8d6db3c85' have the same name hash: rename one\n");
    Image lengths(TARGET_ORVO);
    lengths.exported("a2a1d74dcad930791", kRet7);
    lengths.exported("bb0f3daec96026ab8a", kRet7);
    out = emit_svo(lengths);
    ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
    std::string f = lengths.bytes();
    // Reads eight bytes as a little-endian word. The cast to u8 matters: a plain char may be
    // signed, and a byte of 0x80 or more would then spread ones over the higher bytes.
    auto word = [&](u64 at) {
        u64 v = 0;
        for (u32 i = 0; i < 8; i++) v |= u64(u8(f[at + i])) << (8 * i);
        return v;
    };
    // 64 is the size of the ELF header and 56 that of one program header, so this is the file
    // offset field of the second segment. The export data starts there: the count at B + 8, then
    // from B + 40 entries of 24 bytes, each with the hash first and the length 8 bytes in.
    u64 B = word(64 + 56 + 8);
    EXPECT_EQ(word(B + 8), 2u);
    EXPECT_EQ(word(B + 40), word(B + 64));
    EXPECT_EQ(word(B + 40), 0x2999d49b868bee84ull);
    EXPECT_EQ(word(B + 48), 17u);
    EXPECT_EQ(word(B + 72), 18u);

    // A name too long for the text is cut, the line feed kept.
    std::string longer(400, 'n');
    Image cut(TARGET_ORVO);
    cut.exported(longer.c_str(), kRet7);
    cut.exported(longer.c_str(), kRet7);
    out = emit_svo(cut);
    ASSERT_NE(out.error, nullptr);
    // The whole text would pass 800 characters. It is held to 299 with the line feed included, so
    // the cut has to fall before the line feed.
    EXPECT_EQ(std::string(out.error).size(), 299u);
    EXPECT_EQ(std::string(out.error).back(), '\n');
}

TEST(ElfOrvo, ALibraryWithoutExports) {
    const char *none = "a library exports its root module's pub functions and the @export functions of its modules, "
                       "and this one has none\n";
    Image empty(TARGET_ORVO);
    EXPECT_STREQ(emit_svo(empty).error, none);
    Image hidden(TARGET_ORVO);
    // Has code but none of the pub, export_ and lib_export marks, so it differs from the empty
    // image only in having a function to pass over.
    hidden.fn("helper", kRet7);
    EXPECT_STREQ(emit_svo(hidden).error, none);
    // A named library exports its library functions only.
    Image named(TARGET_ORVO);
    named.exported("c", kRet7);
    named.fns.back().pub = 1;
    // finish() clears the NativeImage before filling it, so named_library can only be set after
    // it. The writer is then called directly, since emit() would run finish() again and lose the
    // flag.
    NativeImage *img = named.finish();
    img->named_library = 1;
    EXPECT_STREQ(elf64_emit_svo(named.arena, img, "t_exports_v1").error, none);
}

// Which functions a library exports: the root module's pub functions and every @export one; all
// pub functions when the image names no root range; only the library functions of a named
// library. The export table holds each by the hash and length of its name, in function order.
TEST(ElfOrvo, TheExportsOfALibrary) {
    // root_offset and root_count select a range of function indices, in the order of the add calls
    // below: r 0, q 1, s 2, t 3, lib 4, hidden 5. With 2 and 2 the range is s and t, so r is pub
    // but outside it and drops out, while q stays by its @export mark.
    struct Case {
        const char *what;
        u32 root_offset, root_count;
        bool named;
        std::vector<std::string> exports;
    } cases[] = {
        {"the root module's pub and every @export", 0, 2, false, {"r", "q", "t"}},
        {"no root range", 0, 0, false, {"r", "q", "s", "t"}},
        {"a later root range", 2, 2, false, {"q", "s", "t"}},
        {"a named library", 0, 2, true, {"lib"}},
    };
    for (const Case &c : cases) {
        Image im(TARGET_ORVO);
        auto add = [&](const char *name, u8 pub, u8 exp, u8 lib) {
            im.fn(name, kRet7);
            im.fns.back().pub = pub;
            im.fns.back().export_ = exp;
            im.fns.back().lib_export = lib;
        };
        add("r", 1, 0, 0);
        add("q", 0, 1, 0);
        add("s", 1, 0, 0);
        add("t", 0, 1, 0);
        add("lib", 0, 0, 1);
        add("hidden", 0, 0, 0);
        NativeImage *img = im.finish();
        img->root_fn_offset = c.root_offset;
        img->root_fn_count = c.root_count;
        img->named_library = c.named;
        // Stored in im.out so that bytes() can read the file and the destructor frees it.
        im.out = elf64_emit_svo(im.arena, img, "t_exports_v1");
        ASSERT_NE(im.out.bytes, nullptr) << c.what << ": " << (im.out.error ? im.out.error : "");
        std::string f = im.bytes();
        auto word = [&](u64 at) {
            u64 v = 0;
            for (u32 i = 0; i < 8; i++) v |= u64(u8(f[at + i])) << (8 * i);
            return v;
        };
        u64 B = word(64 + 56 + 8);
        ASSERT_EQ(word(B + 8), c.exports.size()) << c.what;
        EXPECT_EQ(word(B + 32), c.named ? 1u : 0u) << c.what;
        for (u32 i = 0; i < c.exports.size(); i++) {
            // The 64-bit FNV-1a hash worked out here independently of the writer: xor the byte in
            // first, then multiply.
            u64 h = 0xcbf29ce484222325ull;
            for (char ch : c.exports[i]) h = (h ^ u8(ch)) * 0x100000001b3ull;
            // Entry 2, for example, has its hash at B + 88 and its length at B + 96.
            EXPECT_EQ(word(B + 40 + 24 * i), h) << c.what << ": export " << i;
            EXPECT_EQ(word(B + 48 + 24 * i), c.exports[i].size()) << c.what << ": export " << i;
        }
    }
}

// The collision text is each thread's own: one thread's failure leaves another's text whole.
TEST(ElfOrvo, TheCollisionTextIsPerThread) {
    auto collide = [](const char *name, std::string *text) {
        Image im(TARGET_ORVO);
        im.exported(name, kRet7);
        im.exported(name, kRet7);
        EmitOutput out = emit_svo(im);
        // Only the pointer is kept here. The text is copied after the other thread has failed and
        // been joined, so a buffer shared between threads would read 'other' instead of 'mine'.
        const char *first = out.error;
        std::thread other([] {
            Image o(TARGET_ORVO);
            o.exported("other", kRet7);
            o.exported("other", kRet7);
            emit_svo(o);
        });
        other.join();
        *text = first ? first : "";
    };
    std::string text;
    collide("mine", &text);
    EXPECT_EQ(text, "exports 'mine' and 'mine' have the same name hash: rename one\n");
}

}  // namespace
