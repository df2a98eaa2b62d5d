/*
 * Compares composed mail drafts, and the dates printed for them, with strings written out by hand.
 * Each test calls plain functions with literal input, so no server or shared state is involved and
 * the order of the tests does not matter. The date reaches compose_draft as finished text, which
 * is why a bare "D" will do.
 */
#include <gtest/gtest.h>

#include "mail/draft.hpp"

namespace vantrel::mail {
namespace {

constexpr const char* kFixedHeaders =
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n";

TEST(Draft, ComposesHeadersAndBody) {
    // The body mixes three endings: a bare LF becomes CRLF, an existing CRLF is not doubled, and
    // the final lone CR stays as data with a CRLF added after it.
    std::string d = compose_draft("me@x.test", "you@y.test", "Plans", "line1\nline2\r\nline3\r",
                                  std::nullopt, "Thu, 17 Dec 2026 05:23:26 +0000", "<id@x.test>");
    EXPECT_EQ(d,
              std::string("From: <me@x.test>\r\nTo: <you@y.test>\r\nSubject: Plans\r\n"
                          "Date: Thu, 17 Dec 2026 05:23:26 +0000\r\nMessage-ID: <id@x.test>\r\n") +
                  kFixedHeaders + "\r\nline1\r\nline2\r\nline3\r\r\n");
    EXPECT_EQ(d.find("In-Reply-To"), std::string::npos);
}

TEST(Draft, SubjectCleanedThenEncoded) {
    auto subject_line = [](std::string_view subject) {
        std::string d =
            compose_draft("a@x.test", "b@x.test", subject, "", std::nullopt, "D", "<i>");
        auto at = d.find("Subject: ");
        return d.substr(at, d.find("\r\n", at) - at);
    };
    // Control characters are dropped, not replaced by spaces, so the letters close up.
    EXPECT_EQ(subject_line("a\tb\r\nc"), "Subject: abc");
    EXPECT_EQ(subject_line("café"), "Subject: =?UTF-8?B?Y2Fmw6k=?=");
}

TEST(Draft, ReplyHeadersAndEndings) {
    std::string d = compose_draft("a@x.test", "b@x.test", "Re: x", "body\n",
                                  DraftReply{"<p@x>", ""}, "D", "<i>");
    // With no earlier references the parent's ID stands alone; otherwise it is added at the end of
    // the list.
    EXPECT_NE(d.find("In-Reply-To: <p@x>\r\nReferences: <p@x>\r\n\r\nbody\r\n\r\n"),
              std::string::npos);
    d = compose_draft("a@x.test", "b@x.test", "s", "b", DraftReply{"<p@x>", "<r1@x> <r2@x>"}, "D",
                      "<i>");
    EXPECT_NE(d.find("References: <r1@x> <r2@x> <p@x>\r\n"), std::string::npos);
}

TEST(Draft, InsertedValuesCannotAddHeaders) {
    std::string d = compose_draft("a@x.test>\r\nBcc: <evil@x.test", "b@x.test\n", "s", "b",
                                  DraftReply{"<p@x>\r\nX-Evil: 1", "r\n"}, "D\r\nX: y", "<i>\n");
    // The searches include the leading CRLF because the inserted text may survive inside a value;
    // it must not begin a line.
    EXPECT_EQ(d.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(d.find("\r\nX-Evil:"), std::string::npos);
    EXPECT_EQ(d.find("\r\nX: y"), std::string::npos);
}

TEST(Draft, Rfc2822DateUsesEnglishNames) {
    EXPECT_EQ(rfc2822_date(1797485006, 3600), "Thu, 17 Dec 2026 06:23:26 +0100");
    // The offset is -19800 seconds, or -05:30, so midnight UTC falls at 18:30 on the day before.
    EXPECT_EQ(rfc2822_date(0, -5 * 3600 - 1800), "Wed, 31 Dec 1969 18:30:00 -0530");
}

}  // namespace
}  // namespace vantrel::mail
