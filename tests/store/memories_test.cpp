/*
 * Checks storing, listing, changing and deleting memories, and rendering them as a text section
 * with a budget of 2200 characters. The storage test runs against the fixture's database, while
 * the rendering tests build Memory values by hand and compare exact text. Entries go in newest
 * first and come out oldest first, so the expected strings run opposite to the input.
 */
#include "store/memories.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/store_fixture.hpp"

using namespace vantrel::store;
using vantrel::store::testing::StoreTest;

namespace {

using Memories = StoreTest;

// An entry whose rendered line "- [id] ...\n" has exactly n characters.
Memory sized(std::int64_t id, std::size_t n) {
    // The fixed part of a line is "- [", "] " and the line break, six characters, plus the digits
    // of the id. For sized(9, 2201) that is 7, leaving 2194 of content. n must not be below the
    // overhead, or the unsigned subtraction wraps.
    std::size_t overhead = 6 + std::to_string(id).size();
    return Memory{id, "memory", std::string(n - overhead, 'x'), 0};
}

const char* kOmitted =
    " older entries are not shown because this section is full. Merge or remove entries with "
    "the memory tool to make room.)\n";

}  // namespace

TEST_F(Memories, AddListUpdateDelete) {
    auto a = add_memory(c(), "user", "likes tea");
    ASSERT_TRUE(a);
    // Both adds may get the same timestamp, so the first is pushed far back to make the
    // newest-first order certain.
    exec("UPDATE memories SET updated_at = 1 WHERE id = " + std::to_string(a->id));
    auto b = add_memory(c(), "memory", "repo at /src");
    ASSERT_TRUE(b);
    auto list = *list_memories(c());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], *b);
    EXPECT_EQ(list[1].id, a->id);
    EXPECT_EQ(write_memory(*b).dump(),
              R"({"id":)" + std::to_string(b->id) +
                  R"(,"target":"memory","content":"repo at /src","updatedAt":)" +
                  std::to_string(b->updated_at) + "}");

    EXPECT_TRUE(*update_memory(c(), a->id, "likes coffee"));
    EXPECT_TRUE(*delete_memory(c(), a->id));
    // An id that is gone gives a successful result holding false, not an error.
    EXPECT_FALSE(*delete_memory(c(), a->id));
    EXPECT_FALSE(*update_memory(c(), a->id, "again"));
    ASSERT_EQ(list_memories(c())->size(), 1u);
    EXPECT_EQ(raw().execAndGet("SELECT target FROM memories").getString(), "memory");
}

TEST(MemorySection, BudgetCases) {
    struct Case {
        const char* name;
        std::vector<Memory> entries;  // newest first
        // Counts the characters of the shown entry lines, line breaks included, but neither the
        // heading nor the note about omitted entries.
        std::size_t used;
        std::vector<std::int64_t> shown_ids;  // in output order
        std::size_t omitted;
    };
    // In the first case 2201 is one over the budget, so even the 10-character entry behind it is
    // left out. In the second, 50 + 1300 = 1350 fits, 1000 more would make 2350, and the scan ends
    // there although the last 20 would fit. In the third, 1100 + 1100 = 2200 still fits.
    const Case cases[] = {
        {"newest alone too long", {sized(9, 2201), sized(3, 10)}, 0, {}, 2},
        {"scan stops at the first misfit",
         {sized(40, 50), sized(30, 1300), sized(20, 1000), sized(10, 20)},
         1350,
         {30, 40},
         2},
        {"exactly the budget", {sized(2, 1100), sized(1, 1100)}, 2200, {1, 2}, 0},
    };
    for (const auto& c : cases) {
        std::string out = render_memory_section("Memory", c.entries);
        std::string want = "## Memory (" + std::to_string(c.used) + "/2200 chars)\n";
        for (auto id : c.shown_ids) {
            for (const auto& e : c.entries) {
                if (e.id == id) want += "- [" + std::to_string(id) + "] " + e.content + "\n";
            }
        }
        if (c.omitted) want += "- (" + std::to_string(c.omitted) + kOmitted;
        want += "\n";
        EXPECT_EQ(out, want) << c.name;
    }
}

TEST(MemorySection, ExampleLineBreaksAndCharacterCounting) {
    EXPECT_EQ(render_memory_section("Memory", {}), "");
    std::vector<Memory> two = {{7, "memory", "0123456789", 0}, {3, "memory", "abcdefghij", 0}};
    // Each line is 6 characters of prefix, 10 of content and a line break: 17, so 34 for both.
    EXPECT_EQ(render_memory_section("Memory", two),
              "## Memory (34/2200 chars)\n- [3] abcdefghij\n- [7] 0123456789\n\n");
    std::vector<Memory> multi = {{1, "user", "a\nb\r\nc", 0}};
    // A line feed becomes a space while a carriage return stays. The content is then 6 characters,
    // and 6 + 7 of overhead gives 13.
    EXPECT_EQ(render_memory_section("About the user", multi),
              "## About the user (13/2200 chars)\n- [1] a b\r c\n\n");
    // Characters, not bytes: "é" counts once.
    std::vector<Memory> accented = {{1, "user", "\xC3\xA9", 0}};
    EXPECT_EQ(render_memory_section("U", accented).substr(0, 19), "## U (8/2200 chars)");
}
