/*
 * Builds a plain-text mail message as one string, headers first and then the body with CRLF line
 * ends, and formats the dates such a message needs. compose_draft takes its date and message id
 * from the caller and reads no clock; rfc2822_now supplies the current local time through
 * rfc2822_date.
 */
#include "mail/draft.hpp"

#include <ctime>

#include "mail/stream.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace vantrel::mail {
namespace {

bool is_ascii(std::string_view s) {
    // char may be signed, so without the cast bytes from 0x80 up could compare as negative.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string compose_draft(std::string_view from, std::string_view to, std::string_view subject,
                          std::string_view body, const std::optional<DraftReply>& reply,
                          std::string_view date, std::string_view message_id) {
    // Inserted values go out unescaped and unfolded: a line break in one would start a
    // header of its own, so every control character is dropped.
    std::string clean_subject = strip_control_chars(subject);
    std::string out;
    out.reserve(body.size() + 512);
    out += "From: <" + strip_control_chars(from) + ">\r\n";
    out += "To: <" + strip_control_chars(to) + ">\r\n";
    out += "Subject: ";
    // Other subjects become one encoded word: "Café" gives "=?UTF-8?B?Q2Fmw6k=?=".
    if (is_ascii(clean_subject))
        out += clean_subject;
    else
        out += "=?UTF-8?B?" + util::base64_encode(clean_subject) + "?=";
    out += "\r\n";
    out += "Date: " + strip_control_chars(date) + "\r\n";
    out += "Message-ID: " + strip_control_chars(message_id) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    if (reply) {
        std::string parent = strip_control_chars(reply->parent_message_id);
        std::string refs = strip_control_chars(reply->parent_references);
        out += "In-Reply-To: " + parent + "\r\n";
        // The parent goes last in the thread's chain. Trimming removes the leading space left when
        // there are no earlier references.
        out += "References: " + std::string(util::trim(refs + " " + parent)) + "\r\n";
    }
    out += "\r\n";
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        // The CR of a CRLF pair is skipped and the LF writes both, so "a\r\nb\nc" becomes
        // "a\r\nb\r\nc" with nothing doubled.
        if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        if (c == '\n') {
            out += "\r\n";
            continue;
        }
        out.push_back(c);
    }
    out += "\r\n";
    return out;
}

std::string rfc2822_date(std::int64_t unix_seconds, int utc_offset_seconds) {
    // Fixed English names, because strftime would follow the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Shifting first lets gmtime_r yield local wall time. Time 0 with offset 19800 gives "Thu, 1
    // Jan 1970 05:30:00 +0530".
    std::time_t local = static_cast<std::time_t>(unix_seconds + utc_offset_seconds);
    std::tm tm{};
    gmtime_r(&local, &tm);
    int off = utc_offset_seconds / 60;
    char sign = off < 0 ? '-' : '+';
    // The sign is printed separately, so the hours and minutes must be split from a positive
    // number: -12600 s gives "-0330".
    if (off < 0) off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, sign, off / 60, off % 60);
    return buf;
}

std::string rfc2822_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_gmtoff is the offset in force at `now`, daylight saving included.
    return rfc2822_date(static_cast<std::int64_t>(now), static_cast<int>(tm.tm_gmtoff));
}

}  // namespace vantrel::mail
