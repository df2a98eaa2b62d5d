// A JSON reader for the hot path of CLI output: one line at a time, into a flat document of
// nodes that point into the line (strings with escapes are decoded into the document's own
// storage). It accepts exactly what a strict RFC 8259 parser accepts; a CLI prints
// megabytes of such lines, and building a general JSON tree per line costs ten times more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

class LineJson;

// A view of one value of a parsed line; valid while its LineJson lives and is not reused.
// A default-made view is "missing": every test on it is false and every read empty.
class JsonNode {
  public:
    enum class Kind : std::uint8_t {
        missing,
        null,
        boolean,
        integer,
        unsigned_integer,
        real,
        string,
        array,
        object
    };

    JsonNode() = default;
    Kind kind() const;
    bool missing() const { return kind() == Kind::missing; }
    bool is_null() const { return kind() == Kind::null; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_object() const { return kind() == Kind::object; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_true() const;
    // Any number; integers also when written without fraction and exponent.
    bool is_number() const;
    bool is_integer() const { return kind() == Kind::integer || kind() == Kind::unsigned_integer; }

    std::string_view str() const;      // the string's text, empty for anything else
    std::string_view key() const;      // the member name of a value inside an object
    std::int64_t int_value() const;    // integer (fits signed 64 bits)
    std::uint64_t uint_value() const;  // unsigned_integer (non-negative)
    double number() const;             // any number as a double

    // The member (the last one, when a key repeats), or missing.
    JsonNode operator[](std::string_view key) const;
    // Elements of an array, or values of an object, in order.
    class Iterator {
      public:
        JsonNode operator*() const;
        Iterator& operator++();
        bool operator!=(const Iterator& o) const { return at_ != o.at_; }

      private:
        friend class JsonNode;
        Iterator(const LineJson* doc, std::uint32_t at) : doc_(doc), at_(at) {}
        const LineJson* doc_;
        std::uint32_t at_;
    };
    Iterator begin() const;
    Iterator end() const;

  private:
    friend class LineJson;
    JsonNode(const LineJson* doc, std::uint32_t at) : doc_(doc), at_(at) {}
    const LineJson* doc_ = nullptr;
    std::uint32_t at_ = 0;
};

class LineJson {
  public:
    // False when the text is not exactly one JSON value (white space around it allowed).
    // Reuses the storage of an earlier parse. The text must outlive every read of the result.
    bool parse(std::string_view text);
    JsonNode root() const { return JsonNode(this, 0); }

  private:
    friend class JsonNode;
    struct Node {
        JsonNode::Kind kind;
        std::uint32_t end;      // index after the last node of this value's subtree
        std::string_view key;   // the member name when the value sits in an object
        std::string_view text;  // strings
        union {
            std::int64_t i;
            std::uint64_t u;
            double d;
            bool b;
        };
    };
    struct Parser;
    std::vector<Node> nodes_;
    std::string decoded_;  // strings with escapes; reserved at the first, so views stay valid
    std::size_t text_size_ = 0;
};

}  // namespace vantrel::cli
