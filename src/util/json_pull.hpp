// A pull reader over JSON text that reads values straight into records and reports the
// first problem with its line and column ("missing field `x` at line 1 column 12").
//
// Every call answers false once an error is recorded, so a caller may chain calls and
// check at the end of a record. Nesting is counted for every array and object entered,
// skipped ones included; entering a level beyond the limit is "recursion limit exceeded".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::util {

class JsonPull {
public:
    explicit JsonPull(std::string_view text, std::size_t max_depth = 127);

    // The next byte after white space, or 0 at the end of the text (a NUL byte in the text
    // reads as 0 too: `at_end` tells the two apart).
    char peek();
    bool at_end();
    bool failed() const { return !error_.empty(); }
    // The recorded text followed by " at line L column C".
    std::string message() const;
    // Records `text` at the current position (the first error wins); answers false.
    bool fail(std::string_view text);

    // Consumes a null when one stands next; `is_null` tells which.
    bool take_null(bool& is_null);

    // Objects: `begin_object` opens one (a type error naming `expected` otherwise);
    // `next_key` gives the next member name, or has=false at the closing brace.
    bool begin_object(std::string_view expected);
    bool next_key(bool& has, std::string& key);
    // Arrays, the same way.
    bool begin_array(std::string_view expected);
    bool next_element(bool& has);
    // For records that take either form: is_array tells which was opened.
    bool begin_record(std::string_view expected, bool& is_array);

    bool read_string(std::string& out, std::string_view expected = "a string");
    bool read_bool(bool& out);
    bool read_i64(std::int64_t& out);
    bool read_u32(std::uint32_t& out);
    // Any value as a tree (a repeated key: the later value wins).
    bool read_value(nlohmann::json& out);
    bool skip_value();
    // Only white space may follow.
    bool finish();

    // "invalid type: <found>, expected <expected>" for the value standing next (consumed).
    bool type_error(std::string_view expected);
    // "invalid length N, expected <expected>".
    bool length_error(std::size_t n, std::string_view expected);

private:
    enum class NumKind { unsigned_int, signed_int, floating };
    struct Number {
        NumKind kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };
    void skip_ws();
    bool enter();
    bool parse_string(std::string& out);
    bool parse_number(Number& n);
    bool parse_ident(std::string_view word);
    bool describe_next(std::string& found);
    bool next_in(bool& has, char close, const char* sep_error);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;
    std::vector<bool> first_;  // one per open container: no element read yet
    std::string error_;
    std::size_t error_pos_ = 0;
};

}  // namespace vantrel::util
