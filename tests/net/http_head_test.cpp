/*
 * Checks the functions that turn raw request bytes into a head, a body length and decoded text,
 * without opening a socket. scan_request_head reports partial, complete or refused for the bytes
 * at hand, and a complete scan gives the parsed head and the offset where the body starts.
 * body_framing reads a header list and decides whether the body is absent, sized or chunked;
 * ChunkedReader decodes the chunked kind, keeping its place between feeds. The first three tests
 * walk tables in which status 0 means the input was not refused.
 */
#include "net/http_head.hpp"

#include <gtest/gtest.h>

using namespace vantrel::net;

TEST(HttpHead, CompletePartialAndRefusedHeads) {
    // 64 bytes of request line, 128 bytes of headers and 4 header lines: small enough for short
    // inputs to cross each limit. Four headers pass, while a fifth is refused with 431 as soon as
    // its "e:" has come. The 70 bare line feeds show that skipping leading blank lines is bounded
    // too.
    const HeadLimits small{64, 128, 4};
    struct Case {
        std::string bytes;
        HeadState state;
        // Stays 0 for partial and complete heads; a refused one carries the HTTP status to answer
        // with.
        int status = 0;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadState::complete},
        {"GET / HTTP/1.0\n\n", HeadState::complete},  // bare line feeds
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadState::complete},
        {"GET / HTTP/1.1\r\nHost: a\r\n", HeadState::partial},
        {"GET / HTTP/1.1\r", HeadState::partial},
        {"", HeadState::partial},
        // The request line and the headers over their limits, whether or not they ended.
        {"GET /" + std::string(64, 'a') + " HTTP/1.1\r\n\r\n", HeadState::refused, 414},
        {"GET /" + std::string(64, 'a'), HeadState::refused, 414},
        {"GET / HTTP/1.1\r\nX: " + std::string(130, 'a') + "\r\n\r\n", HeadState::refused, 431},
        {"GET / HTTP/1.1\r\nX: " + std::string(130, 'a'), HeadState::refused, 431},
        {"GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\ne: 5\r\n\r\n", HeadState::refused, 431},
        {"GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\ne:", HeadState::refused, 431},
        {"GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n\r\n", HeadState::complete},
        {std::string(70, '\n'), HeadState::refused, 400},
        // Malformed: no version, a version this server does not speak, white space or a
        // fold in a header, control bytes, a lone CR.
        {"GET /\r\n\r\n", HeadState::refused, 400},
        {"GET / HTTP/2.0\r\n\r\n", HeadState::refused, 400},
        {"GET  / HTTP/1.1\r\n\r\n", HeadState::refused, 400},
        {"G(T / HTTP/1.1\r\n\r\n", HeadState::refused, 400},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadState::refused, 400},
        {"GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", HeadState::refused, 400},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", HeadState::refused, 400},
        {"GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n", HeadState::refused, 400},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", HeadState::refused, 400},
        {"GET /\x7f HTTP/1.1\r\n\r\n", HeadState::refused, 400},
        // Two Host lines, in any case and with anything between them.
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: evil\r\n\r\n", HeadState::refused, 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\nHOST: a\r\n\r\n", HeadState::refused, 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-Host: b\r\n\r\n", HeadState::complete},
    };
    for (const auto& c : cases) {
        auto scan = scan_request_head(c.bytes, small);
        EXPECT_EQ(scan.state, c.state) << c.bytes;
        EXPECT_EQ(scan.status, c.status) << c.bytes;
    }

    // Leading blank line, HTTP/1.0, padding around a value, an empty value and bytes above 0x7f,
    // all of which must be accepted in one head.
    const std::string bytes =
        "\r\nPOST /a%20b?x=1 HTTP/1.0\r\nHost:  h \r\nX-Empty:\r\nX-Utf: \xc3\xa9\r\n\r\nBODY";
    auto scan = scan_request_head(bytes);
    ASSERT_EQ(scan.state, HeadState::complete);
    // The size counts the skipped leading CRLF and the closing empty line, 62 bytes here, so the
    // body starts exactly at that offset.
    EXPECT_EQ(scan.size, bytes.find("BODY"));
    EXPECT_EQ(scan.head.method, "POST");
    // The scan leaves percent escapes alone; decoding is a separate step, done by decode_path and
    // parse_query.
    EXPECT_EQ(scan.head.target, "/a%20b?x=1");
    EXPECT_EQ(scan.head.minor_version, 0);
    // Names keep their case and order, values lose the white space around them, and a header with
    // an empty value is kept.
    EXPECT_EQ(scan.head.headers,
              (HeaderList{{"Host", "h"}, {"X-Empty", ""}, {"X-Utf", "\xc3\xa9"}}));
}

// A target in absolute form stands for its path and query, and its authority for the Host
// header, whatever Host line came (RFC 9112 3.2.2); one that is no http address of a host is
// refused, and any other target stays as sent.
TEST(HttpHead, AbsoluteFormTargets) {
    struct Case {
        std::string line;
        std::string host;  // the head's Host lines, "" for none
        std::string target;
        HeaderList headers;
        // When set, the head must be refused with this status, and the target and headers of the
        // case are not compared.
        int status = 0;
    } cases[] = {
        {"POST http://127.0.0.1:5/mcp", "127.0.0.1:5", "/mcp", {{"Host", "127.0.0.1:5"}}},
        {"POST http://127.0.0.1:5/mcp", "evil.example", "/mcp", {{"Host", "127.0.0.1:5"}}},
        {"POST http://127.0.0.1:5/mcp", "", "/mcp", {{"Host", "127.0.0.1:5"}}},
        {"GET HTTP://LOCALHOST:7?a=%20b", "x", "/?a=%20b", {{"Host", "LOCALHOST:7"}}},
        {"GET http://127.0.0.1/a%2Fb/c", "", "/a%2Fb/c", {{"Host", "127.0.0.1"}}},
        {"GET http://[::1]:9/", "", "/", {{"Host", "[::1]:9"}}},
        {"GET http://user@127.0.0.1:5/", "127.0.0.1:5", "", {}, 400},
        {"GET https://127.0.0.1:5/", "127.0.0.1:5", "", {}, 400},
        {"GET ftp://127.0.0.1:5/", "127.0.0.1:5", "", {}, 400},
        {"GET http:///mcp", "127.0.0.1:5", "", {}, 400},
        {"GET http://127.0.0.1:5/#top", "127.0.0.1:5", "", {}, 400},
        {"GET http://127.0.0.1:5/a b", "127.0.0.1:5", "", {}, 400},
        {"GET http://127.0.0.1:6http://1", "127.0.0.1:6", "", {}, 400},
        {"GET http://127.0.0.1:5?x", "", "/?x", {{"Host", "127.0.0.1:5"}}},
        // Not absolute: the origin form, the asterisk and an authority stay as they are.
        {"GET /a?http://b", "h", "/a?http://b", {{"Host", "h"}}},
        {"OPTIONS *", "h", "*", {{"Host", "h"}}},
        {"CONNECT 127.0.0.1:5", "h", "127.0.0.1:5", {{"Host", "h"}}},
    };
    for (const auto& c : cases) {
        // X-A comes before any Host line, so the expected list below is X-A followed by the one
        // Host.
        std::string bytes = c.line + " HTTP/1.1\r\nX-A: 1\r\n";
        if (!c.host.empty()) bytes += "Host: " + c.host + "\r\n";
        auto scan = scan_request_head(bytes + "\r\n");
        if (c.status) {
            EXPECT_EQ(scan.state, HeadState::refused) << c.line;
            EXPECT_EQ(scan.status, c.status) << c.line;
            continue;
        }
        ASSERT_EQ(scan.state, HeadState::complete) << c.line;
        EXPECT_EQ(scan.head.target, c.target) << c.line;
        HeaderList want{{"X-A", "1"}};
        want.insert(want.end(), c.headers.begin(), c.headers.end());
        EXPECT_EQ(scan.head.headers, want) << c.line;
    }
    // The Host a target stands for counts as a header: at the limit without one, 431.
    const HeadLimits two{8 * 1024, 32 * 1024, 2};
    // A and B already fill the two places, so the Host made from "h:1" would be a third.
    EXPECT_EQ(scan_request_head("GET http://h:1/ HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n", two).status,
              431);
    // Here the sent Host is replaced, not added to, so the count stays at two.
    EXPECT_EQ(scan_request_head("GET http://h:1/ HTTP/1.1\r\nA: 1\r\nHost: x\r\n\r\n", two).state,
              HeadState::complete);
}

TEST(HttpHead, BodyFraming) {
    struct Case {
        HeaderList headers;
        BodyFraming::Kind kind;
        std::size_t length;
        // 0 when the framing is accepted, with length set only for the sized kind. A refusal pairs
        // 400 with kind none, so a caller must look at status before taking none to mean no body.
        int status;
    } cases[] = {
        {{}, BodyFraming::none, 0, 0},
        {{{"Content-Length", "0"}}, BodyFraming::none, 0, 0},
        {{{"content-length", " 12 "}}, BodyFraming::sized, 12, 0},
        {{{"Content-Length", "5"}, {"Content-Length", "5"}}, BodyFraming::sized, 5, 0},
        {{{"Transfer-Encoding", "Chunked"}}, BodyFraming::chunked, 0, 0},
        // Readings a client and this server could disagree on are refused.
        {{{"Content-Length", "5"}, {"Content-Length", "6"}}, BodyFraming::none, 0, 400},
        {{{"Content-Length", "5, 5"}}, BodyFraming::none, 0, 400},
        {{{"Content-Length", "+5"}}, BodyFraming::none, 0, 400},
        {{{"Content-Length", "0x10"}}, BodyFraming::none, 0, 400},
        {{{"Content-Length", "99999999999999999999999"}}, BodyFraming::none, 0, 400},
        {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}, BodyFraming::none, 0, 400},
        {{{"Transfer-Encoding", "gzip, chunked"}}, BodyFraming::none, 0, 400},
        {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         BodyFraming::none,
         0,
         400},
    };
    for (const auto& c : cases) {
        auto f = body_framing(c.headers);
        // The first header's value labels a failure; the empty list has no element 0 to read, so
        // it gets a fixed label.
        std::string what = c.headers.empty() ? "none" : c.headers[0].second;
        EXPECT_EQ(f.kind, c.kind) << what;
        EXPECT_EQ(f.length, c.length) << what;
        EXPECT_EQ(f.status, c.status) << what;
    }
}

TEST(HttpHead, ChunkedBodyInAnyPieces) {
    // Sizes are hexadecimal: E is 14, the length of " in\r\n\r\nchunks.", whose line breaks are
    // data and not framing. The extension after "4;" and the trailer "T: 1" must not reach the
    // body.
    const std::string wire =
        "4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: 1\r\n\r\nNEXT";
    // Fed whole, and one byte at a time: the same body, and the rest left.
    for (std::size_t piece : {wire.size(), std::size_t{1}, std::size_t{3}}) {
        // A new reader for each piece size, since it carries its position in the framing from one
        // feed to the next.
        ChunkedReader reader;
        std::string body;
        std::size_t at = 0;
        while (at < wire.size() && !reader.done()) {
            std::string_view part = std::string_view(wire).substr(at, piece);
            // Advance by what feed took, not by the piece length, because a piece can run past the
            // end of the body. The framing is 55 bytes: if pieces of 3 are taken whole up to 54,
            // the last is "\nNE" and only its first byte belongs to this body.
            at += reader.feed(part, body);
            // The loop watches only done(), so a failure has to leave the test here.
            ASSERT_FALSE(reader.failed());
        }
        EXPECT_TRUE(reader.done()) << piece;
        EXPECT_EQ(body, "Wikipedia in\r\n\r\nchunks.") << piece;
        EXPECT_EQ(wire.substr(at), "NEXT") << piece;
    }
    // In order: a size that is not hexadecimal, a fifth byte where the CRLF after 4 bytes belongs,
    // a size line that does not end, and a trailer that does not end. The last two must fail
    // without waiting for a line end, or a sender could go on forever.
    for (std::string bad : {std::string("zz\r\n"), std::string("4\r\nWikiX\r\n"),
                            std::string(5000, '1'), "0\r\n" + std::string(40 * 1024, 'a')}) {
        ChunkedReader reader;
        std::string body;
        reader.feed(bad, body);
        EXPECT_TRUE(reader.failed()) << bad.substr(0, 20);
    }
}

TEST(HttpHead, QueryAndPathDecoding) {
    // In a path "+" is an ordinary character, and an escape that is malformed or cut short stays
    // as written.
    EXPECT_EQ(decode_path("/a%20b+c%2F%zz%4"), "/a b+c/%zz%4");
    // In a query "+" is a space and "%2B" a plus. The empty piece between "&&" is dropped, a name
    // without "=" gets an empty value, and only the first "=" splits, so y keeps "1=2".
    EXPECT_EQ(parse_query("launch=a%2Bb+c&&x&y=1=2"),
              (HeaderList{{"launch", "a+b c"}, {"x", ""}, {"y", "1=2"}}));
    // Tokens are compared whole and without regard to case, so "closed" does not count as "close".
    EXPECT_TRUE(has_token("keep-alive, Close", "close"));
    EXPECT_FALSE(has_token("closed", "close"));
}
