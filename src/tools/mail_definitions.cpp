/*
 * Builds the fixed JSON descriptions of the mail and calendar tools, each an object with a name, a
 * description and an input schema. One helper makes the schema of a single argument, a second
 * wraps a set of such arguments into a whole definition, and the public function strings the
 * results into a list. No state is kept between calls.
 */
#include "tools/mail_definitions.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::tools {
namespace {

using nlohmann::json;

// A null description leaves the key out altogether, so typed("string") gives {"type":"string"}.
json typed(const char* type, const char* description = nullptr) {
    json p = {{"type", type}};
    if (description) p["description"] = description;
    return p;
}

json definition(const char* name, const char* description, json properties,
                std::vector<std::string> required) {
    json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    // With no mandatory argument the key is omitted rather than written as an empty array.
    if (!required.empty()) schema["required"] = std::move(required);
    return {{"name", name}, {"description", description}, {"input_schema", std::move(schema)}};
}

}  // namespace

std::vector<store::JsonValue> mail_tool_definitions() {
    std::vector<store::JsonValue> out;
    // The ranges and defaults stand only in the description text. The schema has no minimum or
    // maximum, so a limit of 100 still satisfies it.
    out.emplace_back(definition(
        "mail_search",
        "List recent emails in the inbox of the user's connected Google or Microsoft mail "
        "accounts (Settings > Mail and calendar). Returns account, uid, from, subject and date. "
        "Use mail_read for the body. Never sends or deletes mail.",
        {{"account", typed("string", "Email address of a connected account. Omit to search all.")},
         {"days", typed("integer", "How many days back (1-30, default 2).")},
         {"unread_only", typed("boolean")},
         {"query", typed("string", "Words that must appear in the sender or subject.")},
         {"limit", typed("integer", "Max results (default 15, max 25).")}},
        {}));
    out.emplace_back(
        definition("mail_read", "Read one email found with mail_search (does not mark it as read).",
                   {{"account", typed("string")}, {"uid", typed("integer")}}, {"account", "uid"}));
    // Only reply_to_uid is optional: a new email has no message to answer.
    out.emplace_back(definition(
        "mail_draft",
        "Save a reply or new email as a draft in the account's Drafts folder for the user to "
        "review and send. It is never sent automatically.",
        {{"account", typed("string")},
         {"to", typed("string")},
         {"subject", typed("string")},
         {"body", typed("string")},
         {"reply_to_uid", typed("integer", "uid of the email being answered, to keep the thread")}},
        {"account", "to", "subject", "body"}));
    out.emplace_back(definition(
        "calendar_events",
        "Events from the user's connected Google or Microsoft calendars, from today for the "
        "given number of days (1-14, default 1). Times are UTC.",
        {{"days", typed("integer")}}, {}));
    return out;
}

}  // namespace vantrel::tools
