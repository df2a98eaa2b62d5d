/*
 * Turns a map of window labels to positions and sizes into one JSON object on disk and back.
 * Loading answers with fewer entries instead of an error, so a caller cannot tell a missing file
 * from an empty one. Saving writes the whole map anew, so a label absent from it is gone from the
 * file afterwards.
 */
#include "shell/window_state.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace vantrel::shell {

WindowStates load_window_states(const std::filesystem::path& file) {
    WindowStates out;
    std::ifstream in(file);
    if (!in) return out;
    std::stringstream s;
    s << in.rdbuf();
    auto j = nlohmann::json::parse(s.str(), nullptr, false);
    if (!j.is_object()) return out;
    for (const auto& [label, v] : j.items()) {
        if (!v.is_object()) continue;
        try {
            SavedWindow w;
            w.x = v.at("x").get<std::int64_t>();
            w.y = v.at("y").get<std::int64_t>();
            w.width = v.at("width").get<std::uint32_t>();
            w.height = v.at("height").get<std::uint32_t>();
            // Only this key may be absent: at() throws for the four above, and the catch then
            // drops this one window.
            w.maximized = v.value("maximized", false);
            if (w.width == 0 || w.height == 0) continue;
            out[label] = w;
        } catch (const nlohmann::json::exception&) {
        }
    }
    return out;
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [label, w] : states)
        j[label] = {{"x", w.x},
                    {"y", w.y},
                    {"width", w.width},
                    {"height", w.height},
                    {"maximized", w.maximized}};
    std::error_code ec;
    // The result is not looked at, because opening the temporary file below shows whether the
    // folder is there.
    std::filesystem::create_directories(file.parent_path(), ec);
    auto tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        out << j.dump(2);
        if (!out) return false;
    }
    std::filesystem::rename(tmp, file, ec);
    return !ec;
}

}  // namespace vantrel::shell
