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

const std::vector<u8> kRet7 = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};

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
             u32 m = im.exported("main", {0x8B, 0x05, 0, 0, 0, 0, 0xC3});
             im.globals = {NativeGlobal{1, 8, 0, 0, 8}};
             im.relocs.push_back(NativeReloc{NREL_GLOBAL, im.fns[m].code_offset + 2, 1});
         },
         "unresolved reference in 'main' to global #1\n"},
        {"an import slot, which orvo code never has",
         [](Image &im) {
             u32 m = im.exported("main", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
             im.fn("os_call", {});
             im.relocs.push_back(NativeReloc{NREL_IMPORT, im.fns[m].code_offset + 2, 1});
         },
         "unresolved reference in 'main' to import 'os_call'\n"},
        {"a site past the code",
         [](Image &im) {
             im.exported("main", kRet7);
             im.strings = {{eight, 8, 1}};
             im.relocs.push_back(NativeReloc{NREL_STRING, 4, 0});
         },
         "unresolved reference in 'main' to string #0\n"},
        {"a string's pointer to a function without code",
         [](Image &im) {
             im.exported("main", kRet7);
             im.fn("gone", {});
             im.strings = {{eight, 8, 8}};
             im.str_relocs.push_back(TacStrReloc{0, 0, 1, TAC_RELOC_FN});
         },
         "unresolved reference in string #0 to function 'gone'\n"},
        {"a string's pointer to a function index past the table",
         [](Image &im) {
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
             im.exported("main", kRet7);
             im.strings = {{eight, 8, 8}};
             im.str_relocs.push_back(TacStrReloc{0, 4, 0, TAC_RELOC_STR});
         },
         "unresolved reference in string #0 to string #0\n"},
    };
    for (const Case &c : cases) {
        for (int svo = 0; svo < 2; svo++) {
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
    im.fn("y", kRet7);
    im.fns.back().pub = 1;
    im.fns.back().symbol = "x";
    im.fns.back().symbol_len = 1;
    EmitOutput out = emit_svo(im);
    EXPECT_EQ(out.bytes, nullptr);
    EXPECT_STREQ(out.error, "exports 'x' and 'x' have the same name hash: rename one\n");

    // A name too long for the text is cut, the line feed kept.
    std::string longer(400, 'n');
    Image cut(TARGET_ORVO);
    cut.exported(longer.c_str(), kRet7);
    cut.exported(longer.c_str(), kRet7);
    out = emit_svo(cut);
    ASSERT_NE(out.error, nullptr);
    EXPECT_EQ(std::string(out.error).size(), 299u);
    EXPECT_EQ(std::string(out.error).back(), '\n');
}

TEST(ElfOrvo, ALibraryWithoutExports) {
    const char *none = "a library exports its root module's pub functions and the @export functions of its modules, "
                       "and this one has none\n";
    Image empty(TARGET_ORVO);
    EXPECT_STREQ(emit_svo(empty).error, none);
    Image hidden(TARGET_ORVO);
    hidden.fn("helper", kRet7);
    EXPECT_STREQ(emit_svo(hidden).error, none);
    // A named library exports its library functions only.
    Image named(TARGET_ORVO);
    named.exported("c", kRet7);
    named.fns.back().pub = 1;
    NativeImage *img = named.finish();
    img->named_library = 1;
    EXPECT_STREQ(elf64_emit_svo(named.arena, img, "t_exports_v1").error, none);
}

// The collision text is each thread's own: one thread's failure leaves another's text whole.
TEST(ElfOrvo, TheCollisionTextIsPerThread) {
    auto collide = [](const char *name, std::string *text) {
        Image im(TARGET_ORVO);
        im.exported(name, kRet7);
        im.exported(name, kRet7);
        EmitOutput out = emit_svo(im);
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
