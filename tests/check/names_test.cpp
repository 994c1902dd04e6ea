/*
 * Checks the index that maps a type name to its position for each kind of type, by running the
 * same additions through a plain `std::map` and comparing the answers. A lookup returns one hit
 * for the name, from which the position of a kind is read, or -1 where the name has none. The
 * cases press on repeated kinds, names shared by several kinds, crowded probes and lookups limited
 * to some kinds. The index takes its room from an arena, so it must be initialised before use and
 * not used once the arena is destroyed.
 */
#include "check/names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// One addition to replay; the order of a list of these matters, since the first position for a
// name and kind is the one kept.
struct Add {
    u32 kind;
    const char *name;
    u32 position;
};

// The index against the rule it keeps: per name and kind, the first position added wins.
void expect_model(const std::vector<Add> &adds, u32 expected, const char *what) {
    Arena *arena = vesk_arena_create(1 << 20);
    TypeNameIndex index;
    ASSERT_TRUE(type_name_index_init(&index, arena, expected));
    std::map<std::pair<std::string, u32>, u32> model;
    for (const Add &a : adds) {
        type_name_index_add(&index, a.kind, a.name, u32(std::strlen(a.name)), a.position);
        // `emplace` leaves an existing entry alone, which is exactly the first-wins rule: `S`
        // added as a struct at 0 and again at 5 stays at 0.
        model.emplace(std::make_pair(std::string(a.name), a.kind), a.position);
    }
    for (const Add &a : adds) {
        TypeNameHit hit = type_name_index_find(&index, a.name, u32(std::strlen(a.name)), kTypeNameAnyKind);
        // Asks for kinds the name was never given too, so a position leaking from one kind to
        // another shows up.
        for (u32 k = 0; k < TN_KINDS; k++) {
            auto it = model.find({a.name, k});
            EXPECT_EQ(type_name_at(hit, k), it == model.end() ? -1 : i32(it->second)) << what << ": " << a.name << " kind " << k;
        }
    }
    TypeNameHit none = type_name_index_find(&index, "Absent", 6, kTypeNameAnyKind);
    for (u32 k = 0; k < TN_KINDS; k++) EXPECT_EQ(type_name_at(none, k), -1) << what;
    vesk_arena_destroy(arena);
}

TEST(TypeNames, EachKindOfANameKeepsItsFirstPosition) {
    struct Case {
        const char *what;
        std::vector<Add> adds;
    } cases[] = {
        {"one kind each", {{TN_STRUCT, "Point", 0}, {TN_ENUM, "Color", 0}, {TN_ALIAS, "Id", 3}}},
        {"a name of every kind, in reverse order",
         {{TN_ALIAS, "T", 4}, {TN_COMPONENT, "T", 3}, {TN_TAGGED, "T", 2}, {TN_ENUM, "T", 1}, {TN_STRUCT, "T", 0}}},
        {"a kind added twice keeps the first",
         {{TN_STRUCT, "S", 0}, {TN_ALIAS, "S", 7}, {TN_STRUCT, "S", 5}, {TN_ALIAS, "S", 9}}},
        {"names of several kinds among others on the same probes",
         {{TN_STRUCT, "A", 0}, {TN_STRUCT, "B", 1}, {TN_ENUM, "A", 0}, {TN_STRUCT, "C", 2}, {TN_TAGGED, "B", 0},
          {TN_ALIAS, "A", 0}, {TN_STRUCT, "D", 3}, {TN_ENUM, "D", 1}, {TN_ALIAS, "C", 1}}},
    };
    // The expected count is 1 although the last case makes nine additions, so the index has to
    // cope with more than it was told.
    for (const Case &c : cases) expect_model(c.adds, 1, c.what);
}

TEST(TypeNames, AFullSmallIndexStillFindsEveryNameItHolds) {
    // Twelve slots in use of sixteen: the probes run into one another and wrap around the end.
    std::vector<std::string> names;
    // All the names are in place before a pointer into one is taken; growing the vector later
    // could move the strings and leave those pointers dangling.
    for (int i = 0; i < 6; i++) names.push_back("N" + std::to_string(i));
    std::vector<Add> adds;
    for (u32 i = 0; i < names.size(); i++) {
        adds.push_back({TN_STRUCT, names[i].c_str(), i});
        // A second kind for each name, at a position ten higher: `N3` is a struct at 3 and an
        // alias at 13.
        adds.push_back({i % 2 ? TN_ALIAS : TN_COMPONENT, names[i].c_str(), 10 + i});
    }
    expect_model(adds, 12, "twelve slots");
}

TEST(TypeNames, KindsNoNameHasAreNotLookedFor) {
    Arena *arena = vesk_arena_create(1 << 16);
    TypeNameIndex index;
    ASSERT_TRUE(type_name_index_init(&index, arena, 4));
    type_name_index_add(&index, TN_STRUCT, "S", 1, 0);
    type_name_index_add(&index, TN_ALIAS, "S", 1, 2);
    // A lookup for enums finds nothing, not even the struct and alias of the name.
    TypeNameHit enums = type_name_index_find(&index, "S", 1, 1u << TN_ENUM);
    for (u32 k = 0; k < TN_KINDS; k++) EXPECT_EQ(type_name_at(enums, k), -1);
    // The mask decides whether the name is found, not what the hit carries: asking for aliases
    // finds `S`, and its struct position comes along.
    TypeNameHit aliases = type_name_index_find(&index, "S", 1, 1u << TN_ALIAS);
    EXPECT_EQ(type_name_at(aliases, TN_ALIAS), 2);
    EXPECT_EQ(type_name_at(aliases, TN_STRUCT), 0);
    // An index that was never given room finds nothing.
    TypeNameIndex empty{};
    type_name_index_add(&empty, TN_STRUCT, "S", 1, 0);
    EXPECT_EQ(type_name_at(type_name_index_find(&empty, "S", 1, kTypeNameAnyKind), TN_STRUCT), -1);
    vesk_arena_destroy(arena);
}

}  // namespace
