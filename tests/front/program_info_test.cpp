/*
 * Exercises the handling of @program_info: parsing version numbers and language codes, mapping
 * field names to indices, and collecting and judging the fields of a module. The first three tests
 * call the helpers on plain text. The fixture tests read a source, let vesk_module_program_info
 * fill a ProgramInfo and look at single fields by index. The struct has to be filled before
 * vesk_program_info_problem is asked about it.
 */
#include "front/program_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "read_fixture.h"

namespace {

// Numbers fill the version from the left and the missing ones become 0, so "1" gives {1, 0, 0, 0}.
// Leading zeros are accepted, each number must fit in 16 bits, and an empty part, a fifth number
// or a letter makes the whole text fail.
TEST(ProgramInfo, Versions) {
    struct Case {
        const char *text;
        bool ok;
        u16 want[4];
    };
    const Case cases[] = {
        {"1", true, {1, 0, 0, 0}},
        {"1.4.0", true, {1, 4, 0, 0}},
        {"65535.0.0.65535", true, {65535, 0, 0, 65535}},
        {"007.1", true, {7, 1, 0, 0}},
        {"65536", false, {}},
        {"1..2", false, {}},
        {"1.4.", false, {}},
        {".1", false, {}},
        {"1.2.3.4.5", false, {}},
        {"v1.0", false, {}},
        {"1.0-beta", false, {}},
        {"", false, {}},
        {"1.99999999999", false, {}},
    };
    for (const Case &c : cases) {
        // Starting from 9s, a part the parser leaves unwritten shows up as 9 where the case wants
        // 0.
        u16 got[4] = {9, 9, 9, 9};
        EXPECT_EQ(vesk_program_info_version(c.text, u32(std::strlen(c.text)), got), c.ok) << c.text;
        // After a failure the array is not compared, so the test sets no rule for what it then
        // holds.
        if (c.ok) {
            EXPECT_EQ(std::memcmp(got, c.want, sizeof got), 0) << c.text;
        }
    }
}

// Letter case is ignored, but the code must otherwise match whole: a language without a region, an
// underscore for the hyphen or a trailing space gives -1.
TEST(ProgramInfo, Languages) {
    struct Case {
        const char *code;
        i32 lcid;
    };
    const Case cases[] = {
        {"en-US", 0x0409}, {"EN-us", 0x0409}, {"eN-Us", 0x0409}, {"sr-latn-rs", 0x241A}, {"ar-SA", 0x0401},
        {"zh-TW", 0x0404}, {"en-IN", 0x4009}, {"en", -1},         {"en_US", -1},         {"en-US ", -1},
        {"", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_program_info_lcid(c.code, u32(std::strlen(c.code))), c.lcid) << c.code;
}

// The two lookups are inverses over indices 0 to 5. Outside them, an index past the end gives an
// empty string rather than null, and a name that differs in case or is cut short gives -1.
TEST(ProgramInfo, FieldNames) {
    const char *names[] = {"description", "product", "version", "company", "copyright", "language"};
    for (u32 i = 0; i < 6; i++) {
        EXPECT_STREQ(vesk_program_info_field_name(i), names[i]);
        EXPECT_EQ(vesk_program_info_field_of(names[i], u32(std::strlen(names[i]))), i32(i));
    }
    EXPECT_STREQ(vesk_program_info_field_name(6), "");
    EXPECT_EQ(vesk_program_info_field_of("Version", 7), -1);
    EXPECT_EQ(vesk_program_info_field_of("versio", 6), -1);
}

// What the type checker reports for each field, read from a #resource region.
struct ProgramInfoFixture : ReadFixture {
    // Reads a block with a single field and returns the complaint about it, or "(fine)" if there
    // is none. The value is pasted in as source, so a case brings its own quotes, and a "\\n" in a
    // C++ literal reaches the script as the escape \n.
    std::string problem(const std::string &field, const std::string &value) {
        AstModule *m = read("#resource\n@program_info { " + field + ": " + value + "; }\n");
        if (!m) return "(no module) " + first_diag();
        ProgramInfo info;
        EXPECT_TRUE(vesk_module_program_info(m, &info));
        // The field must be one of the known names: another would give -1, which cannot index the
        // arrays below.
        i32 index = vesk_program_info_field_of(field.data(), u32(field.size()));
        EXPECT_TRUE(info.present[index]);
        EXPECT_EQ(info.pos[index].line, 2u);
        char buf[400];
        // The message may lie in buf, so it is returned as a std::string, copied before buf goes
        // out of scope.
        const char *msg = vesk_program_info_problem(&info, u32(index), buf, sizeof buf);
        return msg ? msg : "(fine)";
    }
};

TEST_F(ProgramInfoFixture, Problems) {
    struct Case {
        const char *field, *value, *want;
    };
    // The two lengths sit on either side of the 1024 byte limit. The quotes are source syntax and
    // do not count.
    const std::string long_text = "\"" + std::string(1025, 'a') + "\"";
    const std::string max_text = "\"" + std::string(1024, 'a') + "\"";
    const Case cases[] = {
        {"description", "\"A tool\"", "(fine)"},
        {"copyright", "\"\xC2\xA9 2026 Someone\"", "(fine)"},
        {"description", "\"tab\\there\"", "@program_info's description is not text: valid UTF-8 with no control "
                                           "characters (no line breaks or tabs)"},
        {"description", "\"two\\nlines\"", "@program_info's description is not text: valid UTF-8 with no control "
                                            "characters (no line breaks or tabs)"},
        {"product", "\"\xED\xA0\x80\"", "@program_info's product is not text: valid UTF-8 with no control characters "
                                        "(no line breaks or tabs)"},
        {"product", "\"\xE0\x80\xAF\"", "@program_info's product is not text: valid UTF-8 with no control characters "
                                        "(no line breaks or tabs)"},
        {"product", "\"\xC2\x85\"", "(fine)"},
        {"company", "\"\"", "@program_info's company is empty: give it text, or leave the field out"},
        {"version", "3", "@program_info's version takes a compile-time string: a literal, a []const u8 const or "
                         "@setting, or @program"},
        {"version", "\"1.4.0\"", "(fine)"},
        {"version", "\"1.0-beta\"", "@program_info's version '1.0-beta' is not a version: one to four numbers from 0 "
                                    "to 65535 separated by dots, like \"1.4.0\""},
        {"language", "\"EN-us\"", "(fine)"},
        {"language", "\"en_US\"", "@program_info's language 'en_US' is not one vesk knows: write a language and its "
                                  "region, such as en-US, fi-FI or de-DE (the list is at "
                                  "https://vesk.example/docs/regions/resource)"},
    };
    for (const Case &c : cases) EXPECT_EQ(problem(c.field, c.value), c.want) << c.field << ": " << c.value;
    EXPECT_EQ(problem("description", max_text), "(fine)");
    EXPECT_EQ(problem("description", long_text),
              "@program_info's description is 1025 bytes long: a field holds at most 1024");
}

TEST_F(ProgramInfoFixture, ModuleWithoutProgramInfo) {
    AstModule *m = read("fn main() { }\n");
    ASSERT_NE(m, nullptr);
    ProgramInfo info;
    // Junk in every byte shows that the function clears the struct itself, even when it finds
    // nothing and returns false.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_FALSE(vesk_module_program_info(m, &info));
    // An absent field is no problem, so a caller may ask about every index without testing present
    // first.
    for (u32 i = 0; i < kProgramInfoFieldCount; i++) {
        EXPECT_EQ(info.present[i], 0);
        EXPECT_EQ(info.text[i], nullptr);
        char buf[400];
        EXPECT_EQ(vesk_program_info_problem(&info, i, buf, sizeof buf), nullptr);
    }
    EXPECT_FALSE(vesk_module_program_info(nullptr, &info));
}

// A value is stored under its field's index whatever its place in the block: version is written
// before product here, although product has the lower index.
TEST_F(ProgramInfoFixture, CollectsInFieldOrderOfTheBlock) {
    AstModule *m = read("#resource\n@program_info {\n    version: \"1.4.0\";\n    product: \"Demo\";\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    ProgramInfo info;
    ASSERT_TRUE(vesk_module_program_info(m, &info));
    EXPECT_EQ(std::string(info.text[PROGRAM_INFO_VERSION], info.len[PROGRAM_INFO_VERSION]), "1.4.0");
    EXPECT_EQ(std::string(info.text[PROGRAM_INFO_PRODUCT], info.len[PROGRAM_INFO_PRODUCT]), "Demo");
    EXPECT_EQ(info.pos[PROGRAM_INFO_PRODUCT].line, 4u);
    EXPECT_FALSE(info.present[PROGRAM_INFO_LANGUAGE]);
}

}  // namespace
