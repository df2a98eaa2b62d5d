/*
 * Checks three things: turning stored message rows into role-and-blocks history, deciding whether
 * a path is the app's own media, and stepping through tool definitions without the computer ones.
 * The history cases are data: each case gets the temporary workspace folder in place of "$WS", has
 * its listed files created and its rows built into messages, and then its result is compared as
 * JSON text. The link test builds real files and symlinks in the same temporary tree, which is
 * removed after each test. The tool test needs no files.
 */
#include "store/history.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "store/store_fixture.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vantrel::store;

namespace {

// Replaces "$WS" in every string of the value with the workspace folder.
void place_workspace(json& v, const std::string& ws) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        // The search resumes after the inserted folder, so a folder name that itself held "$WS"
        // would not loop forever. With ws "/t/w", "$WS/a" becomes "/t/w/a" and the next search
        // starts at index 4.
        for (auto pos = s.find("$WS"); pos != std::string::npos;
             pos = s.find("$WS", pos + ws.size())) {
            s.replace(pos, 3, ws);
        }
        v = s;
    } else if (v.is_structured()) {
        for (auto& e : v) place_workspace(e, ws);
    }
}

json history_json(const std::vector<HistoryMessage>& h) {
    json out = json::array();
    for (const auto& m : h) {
        json blocks = json::array();
        for (const auto& b : m.blocks) blocks.push_back(write_block(b));
        out.push_back(
            {{"role", m.role == HistoryRole::UserTurn ? "user" : "assistant"}, {"blocks", blocks}});
    }
    return out;
}

Message row(const json& r) {
    Message m;
    m.id = r.at("id");
    m.session_id = "s";
    m.role = r.at("role");
    m.content = r.at("content");
    if (r.contains("payload")) m.payload = JsonValue(r.at("payload"));
    // Raw payload text goes through parse_payload, so a case can hold text that is not valid JSON.
    // It runs after the "payload" key and wins if a case has both.
    if (r.contains("payload_text"))
        m.payload = parse_payload(r.at("payload_text").get<std::string>());
    if (r.contains("agent_id")) m.agent_id = r.at("agent_id").get<std::string>();
    return m;
}

class History : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = vantrel::store::testing::make_temp_dir("history");
        // The workspace is only named here. Its folders come into being with the first touch, so a
        // case without files may run against a folder that does not exist.
        ws_ = root_ / "workspace";
    }
    void TearDown() override { fs::remove_all(root_); }
    void touch(const fs::path& rel) {
        fs::create_directories((ws_ / rel).parent_path());
        std::ofstream(ws_ / rel) << "x";
    }
    fs::path root_, ws_;
};

}  // namespace

TEST_F(History, FixtureCases) {
    std::ifstream in(std::string(VANTREL_FIXTURES) + "/store/history/cases.json");
    json cases = json::parse(in);
    ASSERT_FALSE(cases.empty());
    // Each case is copied because place_workspace edits it in place. The cases share one
    // workspace, so files made for an earlier case are still there for later ones.
    for (json c : cases) {
        place_workspace(c, ws_.string());
        for (const auto& f : c.value("files", json::array())) touch(f.get<std::string>());
        std::vector<Message> rows;
        for (const auto& r : c.at("rows")) rows.push_back(row(r));
        // Both sides are dumped by the same library, which sorts object keys, so key order in the
        // fixture does not matter.
        EXPECT_EQ(history_json(load_history(rows, ws_)).dump(1), c.at("expect").dump(1))
            << c.at("name");
    }
}

TEST_F(History, LinksOutOfTheAttachmentsFolderAreRefused) {
    touch("attachments/a/real.png");
    fs::create_directories(root_ / "elsewhere");
    std::ofstream(root_ / "elsewhere" / "secret.png") << "s";
    fs::create_symlink(root_ / "elsewhere" / "secret.png", ws_ / "attachments" / "a" / "link.png");
    fs::create_symlink(ws_ / "attachments" / "a" / "real.png", root_ / "elsewhere" / "in.png");

    EXPECT_TRUE(is_app_media_path(ws_, (ws_ / "attachments/a/real.png").string()));
    // The link sits inside attachments but its target does not, and the target decides.
    EXPECT_FALSE(is_app_media_path(ws_, (ws_ / "attachments/a/link.png").string()));
    // A link from outside that lands inside is judged by where it lands.
    EXPECT_TRUE(is_app_media_path(ws_, (root_ / "elsewhere/in.png").string()));
    // The attachments folder itself, a relative path and a file that does not exist are each
    // refused, even though all three name something under attachments.
    EXPECT_FALSE(is_app_media_path(ws_, (ws_ / "attachments").string()));
    EXPECT_FALSE(is_app_media_path(ws_, "attachments/a/real.png"));
    EXPECT_FALSE(is_app_media_path(ws_, (ws_ / "attachments/a/missing.png").string()));
}

TEST(NonComputerTools, SkipsOnlyComputerPrefixedNames) {
    std::vector<json> defs = {json{{"name", "computer_screenshot"}},
                              json{{"name", "computer"}},
                              json{{"name", 5}},
                              json("odd"),
                              json{{"name", "computer_click"}},
                              json{{"name", "read_file"}}};
    std::vector<json> kept;
    // pos is the only state kept between calls. It has to move past each returned entry, or this
    // loop would not end.
    std::size_t pos = 0;
    while (auto d = next_non_computer_tool(defs, pos)) kept.push_back(*d);
    // Entries with a numeric name or no object at all are kept, and so is plain "computer", which
    // lacks the underscore.
    EXPECT_EQ(json(kept).dump(), R"([{"name":"computer"},{"name":5},"odd",{"name":"read_file"}])");
}
