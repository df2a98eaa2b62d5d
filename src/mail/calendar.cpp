/*
 * Asks each connected account's provider for its events in one shared time window and gathers the
 * answers into a JSON array. account_entry does the work for one account: token, query, request,
 * then summarize_event for each event, which gives both providers' events the same members. Its
 * failures become "error" entries, so one account does not spoil the others; only a stop or having
 * no account at all fails the whole call.
 */
#include "mail/calendar.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

#include "mail/mail_tools.hpp"
#include "mail/tokens.hpp"
#include "net/http_client.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;

// Keeps just the UTC date of its argument and writes the time as fixed text.
std::string rfc3339_midnight(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT00:00:00+00:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

const json* at(const json& v, const char* pointer) {
    json::json_pointer p(pointer);
    // json::at throws on a missing path, so it is tested first and absence becomes a null pointer.
    if (!v.contains(p)) return nullptr;
    return &v.at(p);
}

// Graph's times in UTC, marked with exactly one "Z".
json graph_time(const json& event, const char* pointer) {
    const json* v = at(event, pointer);
    if (!v) return nullptr;
    std::string s = v->is_string() ? v->get<std::string>() : "";
    while (!s.empty() && s.back() == 'Z') s.pop_back();
    return s + "Z";
}

// Timed events carry dateTime and all-day events carry date; with neither, the result is JSON
// null.
json google_time(const json& event, const char* date_time, const char* date) {
    if (const json* v = at(event, date_time)) return *v;
    if (const json* v = at(event, date)) return *v;
    return nullptr;
}

std::size_t attendee_count(const json& event) {
    auto it = event.find("attendees");
    return it != event.end() && it->is_array() ? it->size() : 0;
}

json account_entry(const MailAccount& account, const std::string& start, const std::string& end,
                   const std::optional<rt::CancelToken>& cancel) {
    auto token = mail_access_token(account, TokenPurpose::calendar, cancel);
    if (!token) return {{"account", account.email}, {"error", token.error()}};
    const bool microsoft = account.provider == MailProvider::microsoft;
    // Both queries ask for at most 50 events in order of start. singleEvents makes Google expand
    // recurring events into instances, which its startTime order requires.
    FormFields query =
        microsoft
            ? FormFields{{"startDateTime", start},
                         {"endDateTime", end},
                         {"$top", "50"},
                         {"$orderby", "start/dateTime"},
                         {"$select", "subject,start,end,location,isAllDay,onlineMeeting,attendees"}}
            : FormFields{{"timeMin", start},
                         {"timeMax", end},
                         {"singleEvents", "true"},
                         {"orderBy", "startTime"},
                         {"maxResults", "50"}};
    net::HttpClientRequest req;
    req.url = provider_endpoints(account.provider).calendar_url + "?" + net::form_urlencode(query);
    req.header("Authorization", "Bearer " + *token);
    // Makes Graph answer in UTC; graph_time depends on it when it adds the "Z".
    req.header("Prefer", "outlook.timezone=\"UTC\"");
    req.cancel = cancel;
    auto client = mail_http_client();
    auto res = client->send(std::move(req));
    if (!res) return {{"account", account.email}, {"error", res.error().message}};
    if (res->status() < 200 || res->status() > 299)
        return {{"account", account.email},
                {"error", "Calendar request failed (" + std::to_string(res->status()) + ")"}};
    json body;
    try {
        body = json::parse(res->body);
    } catch (const json::exception& e) {
        return {{"account", account.email}, {"error", e.what()}};
    }
    json events = json::array();
    const char* list = microsoft ? "value" : "items";
    // A successful answer without the expected array gives an empty "events" list, not an error.
    if (body.is_object() && body.contains(list) && body[list].is_array())
        for (const auto& e : body[list]) events.push_back(summarize_event(account.provider, e));
    return {{"account", account.email}, {"events", std::move(events)}};
}

}  // namespace

std::pair<std::string, std::string> calendar_window(std::int64_t now, std::int64_t days) {
    // The double remainder rounds down for times before 1970 too. 100000 leaves 13600, so midnight
    // is 86400 (1970-01-02); -1 leaves 86399, so midnight is -86400 (1969-12-31).
    std::int64_t midnight = now - ((now % 86'400) + 86'400) % 86'400;
    return {rfc3339_midnight(midnight), rfc3339_midnight(midnight + days * 86'400)};
}

json summarize_event(MailProvider provider, const json& e) {
    json out = json::object();
    // Anything but an object is summarised as an empty one, so the entry keeps its shape: "(no
    // title)", null times, no attendees. The second call gets an object, so this recurses once.
    if (!e.is_object()) return summarize_event(provider, json::object());
    if (provider == MailProvider::microsoft) {
        out["title"] =
            e.contains("subject") && e["subject"].is_string() ? e["subject"] : json("(no title)");
        out["start"] = graph_time(e, "/start/dateTime");
        out["end"] = graph_time(e, "/end/dateTime");
        out["allDay"] =
            e.contains("isAllDay") && e["isAllDay"].is_boolean() ? e["isAllDay"] : json(false);
        const json* name = at(e, "/location/displayName");
        // Graph can send an empty display name; the online meeting's link then takes its place,
        // and null follows when there is neither.
        if (name && name->is_string() && !name->get<std::string>().empty())
            out["location"] = *name;
        else if (const json* join = at(e, "/onlineMeeting/joinUrl"))
            out["location"] = *join;
        else
            out["location"] = nullptr;
    } else {
        out["title"] =
            e.contains("summary") && e["summary"].is_string() ? e["summary"] : json("(no title)");
        out["start"] = google_time(e, "/start/dateTime", "/start/date");
        out["end"] = google_time(e, "/end/dateTime", "/end/date");
        // Read from the start's form: a plain date means an all-day event.
        out["allDay"] = at(e, "/start/date") != nullptr;
        if (e.contains("location"))
            out["location"] = e["location"];
        else if (e.contains("hangoutLink"))
            out["location"] = e["hangoutLink"];
        else
            out["location"] = nullptr;
    }
    out["attendees"] = attendee_count(e);
    return out;
}

MailResult<std::string> calendar_events(const std::vector<MailAccount>& accounts, const json& args,
                                        const std::optional<rt::CancelToken>& cancel) {
    std::int64_t days = clamped_int_arg(args, "days", 1, 1, 14);
    // Worked out once, so that all accounts cover the same days even if midnight passes during the
    // requests.
    auto [start, end] = calendar_window(std::time(nullptr), days);
    auto selected = resolve_mail_account(accounts, std::nullopt);
    if (!selected) return std::unexpected(selected.error());
    json entries = json::array();
    for (const auto& account : *selected) {
        // Looked at before each account; a stop drops the entries gathered so far.
        if (cancel && cancel->cancelled()) return std::unexpected(std::string(kMailStopped));
        entries.push_back(account_entry(account, start, end, cancel));
    }
    // A provider's error text is outside data: bytes that are not UTF-8 are written as U+FFFD
    // rather than failing the whole answer.
    return entries.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace vantrel::mail
