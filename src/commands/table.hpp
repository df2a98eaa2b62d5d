// The fixed table of the commands the front end can call: name, kind, arguments in decode
// order and the answer. Exact, case-sensitive name lookup.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::commands {

// sync: runs on the calling (main) thread, in arrival order. async: handed whole to a task,
// which reads the arguments and answers. file: a synchronous command whose body does file
// work of unbounded size (whole files read, copied or deleted): its arguments are read on
// the calling thread as a sync command's are, then its body runs on the few workers of the
// file pool, so that no other command waits behind the files.
enum class Kind { sync, async, file };

// The object a command works on, named by one of its arguments ("session" by "id"): the
// commands on one object run in the order they arrived, a file command's work included, so
// that a delete never runs under a rewind, a copy or a send of the same object. Without an
// argument, the object is a lane that all calls of the command share, one at a time.
struct OrderKey {
    std::string_view object;  // empty: the command keeps no order with others
    std::string_view arg;     // the text argument that names it; empty for a lane
};

enum class ArgType {
    core,             // the shared state, never read from the payload
    text,             // JSON string
    number,           // signed 64-bit integer
    unsigned_number,  // 64-bit integer that must not be negative
    boolean,
    texts,   // array of strings
    record,  // a JSON value read by the record's reader (see register_record_reader)
};

struct ArgSpec {
    std::string_view key;  // camelCase payload key ("core" for the shared state)
    ArgType type;
    bool optional = false;    // absent or null gives none
    std::string_view record;  // record name for ArgType::record ("AppConfig", ...)
};

struct CommandSpec {
    std::string_view name;
    Kind kind;
    std::string_view signature;  // "core id?:text input:SessionInput", parsed into args
    std::string_view answer;     // what a successful call answers
    std::vector<ArgSpec> args;
    OrderKey order;
};

// All commands in table order.
std::span<const CommandSpec> command_table();
// Index into command_table(), or -1. Allocates nothing.
int find_command(std::string_view name);

}  // namespace vantrel::commands
