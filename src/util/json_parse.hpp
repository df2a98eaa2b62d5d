// The one reader for JSON text of outside origin (the command channel, stored settings rows,
// stream event data, tool and server bodies). It refuses text nested deeper than
// kMaxJsonDepth while parsing, so no later recursive walk (dump, compare, copy) of the value
// can exhaust the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/app_error.hpp"

namespace vantrel::util {

inline constexpr std::size_t kMaxJsonDepth = 256;

// VALIDATION_ERROR (400) on failure, with one of two stable messages:
//   "JSON nested deeper than 256 levels"
//   "Invalid JSON at byte N"   (N: 1-based offset where the text stops being JSON)
// Strings in the value are valid UTF-8 (text with ill-formed UTF-8 is refused as invalid).
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The message of a refusal for depth, for callers that match on it.
std::string json_depth_message(std::size_t max_depth = kMaxJsonDepth);

// The objects of one parsed value in which a key was given twice (the later value is the one
// kept), each with the first key that repeated. An object is known by the address of its
// members, which moving the value keeps and copying it does not: ask only about objects of
// the value that was parsed, while it lives, and not about copies of them.
class JsonRepeats {
  public:
    // The key given twice in this object, or none (also for anything that is not an object):
    // of several, the first one found given again.
    std::optional<std::string_view> in(const nlohmann::json& object) const;
    // Whether `key` was given twice in this object.
    bool repeated(const nlohmann::json& object, std::string_view key) const;
    bool empty() const { return marks_.empty(); }
    void clear() { marks_.clear(); }
    void note(const void* members, std::string key);
    // This object is no more (its members were moved out of it): nothing is said of it.
    void forget(const nlohmann::json& object);

  private:
    // The keys given twice in each object, in the order they were found given again.
    std::unordered_map<const void*, std::vector<std::string>> marks_;
};

// As above; every key given twice is noted in `repeats` (emptied first) instead of being lost.
Result<nlohmann::json> parse_json_noting_repeats(std::string_view text, JsonRepeats& repeats,
                                                 std::size_t max_depth = kMaxJsonDepth);

// A value read once from outside text, with the objects in it that named a key twice, handed
// on as it is from where the text came in to what reads it. Copies share one value (a change
// through one is seen through all), so that the repeats keep knowing its objects and a large
// value is never copied on the way.
class JsonDocument {
  public:
    JsonDocument();  // JSON null
    explicit JsonDocument(nlohmann::json value);
    // The text read with the depth limit, noting the keys given twice (as
    // parse_json_noting_repeats).
    static Result<JsonDocument> read(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

    nlohmann::json& value();
    const nlohmann::json& value() const;
    const JsonRepeats& repeats() const;
    // The member `key` of this object moved out into a document of its own (JSON null when it
    // has none), with what is known of the keys given twice in it; this one keeps the rest.
    JsonDocument take_member(std::string_view key);

  private:
    struct Parts;
    std::shared_ptr<Parts> parts_;
};

// The members of a JSON object text in their order, each name with the text of its value
// exactly as it stands in `text` (the white space around it left out), so that a value can
// be handed on without being parsed and written again. None when `text` is not an object.
// Only for text that parse_json accepted: it is not checked again here.
using MemberTexts = std::vector<std::pair<std::string, std::string_view>>;
std::optional<MemberTexts> object_member_texts(std::string_view text);

// "duplicate field `<key>`": the refusal of a record that names a key twice.
std::string duplicate_field_message(std::string_view key);

}  // namespace vantrel::util
