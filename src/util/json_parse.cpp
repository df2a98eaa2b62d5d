#include "util/json_parse.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::util {

namespace {

using json = nlohmann::json;

// Builds the value from the parser's events (the parser itself is iterative) and stops the
// parse at the first opening bracket past the depth limit. A handler of our own rather than
// the library's filtering callback: that one costs more than half a plain parse again.
class DepthLimitedBuilder {
  public:
    DepthLimitedBuilder(json& root, std::size_t max_depth, JsonRepeats* repeats)
        : root_(root), max_depth_(max_depth), repeats_(repeats) {}

    bool too_deep = false;
    std::optional<std::size_t> error_byte;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        auto& members = stack_.back()->get_ref<json::object_t&>();
        auto [at, added] = members.try_emplace(std::move(k));
        // A key given twice: the later value is written over the earlier one.
        if (!added && repeats_) repeats_->note(&members, at->first);
        member_ = &at->second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const json::exception&) {
        error_byte = position;
        return false;
    }

  private:
    template <typename V>
    json* place(V&& v) {
        if (stack_.empty()) {
            root_ = json(std::forward<V>(v));
            return &root_;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.emplace_back(std::forward<V>(v));
            return &top.back();
        }
        *member_ = json(std::forward<V>(v));
        return member_;
    }
    template <typename V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }
    bool open(json::value_t t) {
        if (stack_.size() >= max_depth_) {
            too_deep = true;
            return false;
        }
        stack_.push_back(place(t));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    std::size_t max_depth_;
    JsonRepeats* repeats_;
    std::vector<json*> stack_;
    json* member_ = nullptr;
};

}  // namespace

std::string json_depth_message(std::size_t max_depth) {
    return "JSON nested deeper than " + std::to_string(max_depth) + " levels";
}

namespace {

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_json_space(t[i])) ++i;
    return i;
}

// `i` at an opening quotation mark; the position after the closing one.
std::size_t skip_string(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') {
            ++i;
        } else if (t[i] == '"') {
            return i + 1;
        }
    }
    return t.size();
}

// `i` at the first byte of a value of valid JSON text; the position after its last byte.
std::size_t skip_value_text(std::string_view t, std::size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return skip_string(t, i);
    if (t[i] != '{' && t[i] != '[') {
        while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_json_space(t[i]))
            ++i;
        return i;
    }
    std::size_t depth = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"') {
            i = skip_string(t, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return i;
}

}  // namespace

std::optional<MemberTexts> object_member_texts(std::string_view t) {
    std::size_t i = skip_space(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    MemberTexts out;
    i = skip_space(t, i + 1);
    while (i < t.size() && t[i] != '}') {
        const std::size_t key_end = skip_string(t, i);
        // The name with its escapes decoded: an escaped spelling names the same member.
        std::string name = json::parse(t.substr(i, key_end - i)).get<std::string>();
        i = skip_space(t, key_end);
        i = skip_space(t, i + 1);  // past ':'
        const std::size_t value_end = skip_value_text(t, i);
        out.emplace_back(std::move(name), t.substr(i, value_end - i));
        i = skip_space(t, value_end);
        if (i < t.size() && t[i] == ',') i = skip_space(t, i + 1);
    }
    return out;
}

std::string duplicate_field_message(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

std::optional<std::string_view> JsonRepeats::in(const nlohmann::json& object) const {
    if (marks_.empty() || !object.is_object()) return std::nullopt;
    auto it = marks_.find(&object.get_ref<const json::object_t&>());
    if (it == marks_.end() || it->second.empty()) return std::nullopt;
    return std::string_view(it->second.front());
}

bool JsonRepeats::repeated(const nlohmann::json& object, std::string_view key) const {
    if (marks_.empty() || !object.is_object()) return false;
    auto it = marks_.find(&object.get_ref<const json::object_t&>());
    if (it == marks_.end()) return false;
    return std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

void JsonRepeats::note(const void* members, std::string key) {
    auto& keys = marks_[members];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

void JsonRepeats::forget(const nlohmann::json& object) {
    if (object.is_object()) marks_.erase(&object.get_ref<const json::object_t&>());
}

struct JsonDocument::Parts {
    json value;
    JsonRepeats repeats;
};

JsonDocument::JsonDocument() : parts_(std::make_shared<Parts>()) {}

JsonDocument::JsonDocument(nlohmann::json value) : parts_(std::make_shared<Parts>()) {
    parts_->value = std::move(value);
}

json& JsonDocument::value() {
    return parts_->value;
}

const json& JsonDocument::value() const {
    return parts_->value;
}

const JsonRepeats& JsonDocument::repeats() const {
    return parts_->repeats;
}

JsonDocument JsonDocument::take_member(std::string_view key) {
    JsonDocument out;
    json& whole = parts_->value;
    if (!whole.is_object()) return out;
    auto it = whole.find(key);
    if (it == whole.end()) return out;
    // Moved, not copied: the members of the objects in it stay where they are, so what the
    // repeats know of them still holds.
    out.parts_->value = std::move(*it);
    out.parts_->repeats = parts_->repeats;
    out.parts_->repeats.forget(whole);
    return out;
}

namespace {

Result<json> parse_with(std::string_view text, std::size_t max_depth, JsonRepeats* repeats) {
    json root;
    DepthLimitedBuilder builder(root, max_depth, repeats);
    bool ok = json::sax_parse(text.begin(), text.end(), &builder);
    if (builder.too_deep) return fail(AppError::validation(json_depth_message(max_depth)));
    if (!ok || builder.error_byte) {
        return fail(AppError::validation("Invalid JSON at byte " +
                                         std::to_string(builder.error_byte.value_or(0))));
    }
    // The underlying parser takes a NUL byte for the end of the text, so a value followed by
    // one parsed whatever came after it as nothing. JSON has no NUL outside strings.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail(AppError::validation("Invalid JSON at byte " + std::to_string(nul + 1)));
    return root;
}

}  // namespace

Result<json> parse_json(std::string_view text, std::size_t max_depth) {
    return parse_with(text, max_depth, nullptr);
}

Result<json> parse_json_noting_repeats(std::string_view text, JsonRepeats& repeats,
                                       std::size_t max_depth) {
    repeats.clear();
    auto parsed = parse_with(text, max_depth, &repeats);
    if (!parsed) repeats.clear();
    return parsed;
}

Result<JsonDocument> JsonDocument::read(std::string_view text, std::size_t max_depth) {
    JsonDocument doc;
    auto parsed = parse_with(text, max_depth, &doc.parts_->repeats);
    if (!parsed) return fail(parsed.error());
    // Moved into place: the repeats know the objects by where their members are.
    doc.parts_->value = std::move(*parsed);
    return doc;
}

}  // namespace vantrel::util
