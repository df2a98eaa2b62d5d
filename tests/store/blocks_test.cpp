/*
 * Pins down the stored JSON form of message blocks, in both directions. A vector of blocks goes
 * through serialize_block into an object with a "blocks" array, and read_payload_blocks turns that
 * back into an optional vector; deserialize_block and write_block do the same for a single block.
 * Reading reports bad shapes as an empty optional, so the tests check for a value before
 * dereferencing. The tests share no state and can run in any order.
 */
#include "store/blocks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using nlohmann::json;
using namespace vantrel::store;

TEST(Blocks, WrittenPayloadTextHasSortedKeysAndNoBlanks) {
    // The two tool results cover both forms of the images list: c1 has none and its "images" key
    // is left out of the text, while c2 has two and they are written in order.
    std::vector<Block> blocks = {
        Text{"hi"},
        ToolUse{"c1", "read_file", json{{"path", "/a"}, {"b", 1}}},
        ToolResult{"c1", "out", false, {}},
        ToolResult{"c2", "shot", true, {{"image/png", "/m/1.png"}, {"image/jpeg", "/m/2.jpg"}}},
        Raw{"anthropic", json{{"type", "thinking"}, {"thinking", "x"}}},
        Image{"image/png", "/att/a.png"},
    };
    // The comparison is on exact text, so a renamed key or an added default field fails here. Keys
    // come out sorted whatever the insertion order: the input built as path, b is written as b,
    // path.
    EXPECT_EQ(
        serialize_block(blocks).dump(),
        R"({"blocks":[{"t":"text","text":"hi"},)"
        R"({"id":"c1","input":{"b":1,"path":"/a"},"name":"read_file","t":"tool_use"},)"
        R"({"content":"out","id":"c1","is_error":false,"t":"tool_result"},)"
        R"({"content":"shot","id":"c2","images":[{"media_type":"image/png","path":"/m/1.png"},)"
        R"({"media_type":"image/jpeg","path":"/m/2.jpg"}],"is_error":true,"t":"tool_result"},)"
        R"({"block":{"thinking":"x","type":"thinking"},"provider":"anthropic","t":"raw"},)"
        R"({"media_type":"image/png","path":"/att/a.png","t":"image"}]})");

    auto back = read_payload_blocks(serialize_block(blocks));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, blocks);
}

TEST(Blocks, ReadingTable) {
    struct Case {
        const char* json;
        bool ok;
    };
    // Presence and type are judged separately. A tool_use input may be null but not missing,
    // whereas a tool_result may omit images but not set it to null. An unknown key inside an
    // image, such as "w", does not cause a refusal.
    const Case cases[] = {
        {R"({"t":"text","text":"a"})", true},
        {R"({"type":"text","text":"a"})", false},  // tag under the wrong key
        {R"({"t":"Text","text":"a"})", false},     // tag case differs
        {R"({"t":"toolUse","id":"1","name":"n","input":{}})", false},
        {R"({"t":"text","text":null})", false},
        {R"({"t":"image","media_type":"image/png"})", false},  // no path
        {R"({"t":"tool_use","id":"1","name":"n","input":null})", true},
        {R"({"t":"tool_use","id":"1","name":"n"})", false},  // input required
        {R"({"t":"tool_result","id":"1","content":[{"t":"text","text":"a"}],"is_error":false})",
         false},
        {R"({"t":"tool_result","id":"1","content":"a","is_error":"no"})", false},
        {R"({"t":"tool_result","id":"1","content":"a","is_error":false,"images":[{"path":"/p"}]})",
         false},
        {R"({"t":"tool_result","id":"1","content":"a","is_error":false,"images":null})", false},
        {R"({"t":"tool_result","id":"1","content":"a","is_error":false,)"
         R"("images":[{"media_type":"image/png","path":"/p","w":3}]})",
         true},
        {R"({"t":"raw","provider":"x","block":null})", true},
        {R"("text")", false},
    };
    for (const auto& c : cases) {
        // json::parse throws on malformed text, so a row must be valid JSON for its flag to test
        // the block reader. The row's text is printed on failure because the loop gives no other
        // clue to which one failed.
        EXPECT_EQ(deserialize_block(json::parse(c.json)).has_value(), c.ok) << c.json;
    }
}

TEST(Blocks, UnknownKeysAreDroppedAndRawBlocksSurviveUnchanged) {
    auto b = deserialize_block(json::parse(R"({"t":"text","text":"a","extra":1})"));
    ASSERT_TRUE(b);
    EXPECT_EQ(write_block(*b).dump(), R"({"t":"text","text":"a"})");

    auto tr = deserialize_block(
        json::parse(R"({"t":"tool_result","id":"1","content":"","is_error":true})"));
    ASSERT_TRUE(tr);
    EXPECT_TRUE(std::get<ToolResult>(*tr).images.empty());

    // Compared as JSON values, so nested nulls, empty arrays and mixed element types inside
    // "block" must all come back.
    json raw =
        json::parse(R"({"t":"raw","provider":"anthropic","block":[1,{"z":null,"a":[]},"s"]})");
    auto r = deserialize_block(raw);
    ASSERT_TRUE(r);
    EXPECT_EQ(write_block(*r), raw);
}

TEST(Blocks, PayloadWithAnyUnreadableBlockHasNoBlocks) {
    // The first block is readable, yet the result is empty rather than a list of one: a partial
    // message is never returned.
    EXPECT_FALSE(
        read_payload_blocks(json::parse(R"({"blocks":[{"t":"text","text":"a"},{"t":"x"}]})")));
    EXPECT_FALSE(read_payload_blocks(json::parse(R"({"blocks":{}})")));
    EXPECT_FALSE(read_payload_blocks(json::parse(R"([1])")));
    // An empty array is a successful read of zero blocks, distinct from the failures above.
    auto empty = read_payload_blocks(json::parse(R"({"blocks":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}
