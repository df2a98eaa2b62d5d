#include <gtest/gtest.h>

#include "mail/message.hpp"

namespace vantrel::mail {
namespace {

TEST(Message, SenderAddressAndName) {
    struct Case {
        const char* from;
        const char* address;
        const char* name;
    } cases[] = {
        {"\"Doe, Jane\" <Jane.Doe@Example.TEST>", "jane.doe@example.test", "Doe, Jane"},
        {"bare@example.test", "bare@example.test", ""},
        {"<only@example.test>", "only@example.test", ""},
        {"=?UTF-8?B?SsO8cmdlbg==?= <j@example.test>", "j@example.test", "Jürgen"},
        // The address comes from the From as written: an encoded word cannot supply one.
        {"mallory@evil.test =?UTF-8?B?PG93bmVyQGV4YW1wbGUudGVzdD4=?=", "mallory@evil.test", ""},
        {"=?utf-8?Q?<owner@x.test>?= <mallory@evil.test>", "mallory@evil.test", "<owner@x.test>"},
        // A quoted string is text of the display name, also after the address: it can hold
        // no address of its own. An angle address in the name stays name.
        {"\"x\" <evil@x.test> \"<boss@corp.test>\"", "evil@x.test", "x"},
        {"evil@x.test \"<boss@corp.test>\"", "evil@x.test", ""},
        {"evil@x.test\"<boss@corp.test>\"", "evil@x.test", ""},
        {"\"Boss <boss@corp.test>\" <evil@x.test>", "evil@x.test", "Boss <boss@corp.test>"},
        {"x <evil@x.test> <boss@corp.test>", "evil@x.test", "x"},
        {"a@[192.0.2.1] \"<boss@corp.test>\"", "a@[192.0.2.1]", ""},
        {"=?UTF-8?B?PG93bmVyQGV4YW1wbGUudGVzdD4=?= <mallory@evil.test>", "mallory@evil.test",
         "<owner@example.test>"},
        {"a@example.test, b@example.test", "a@example.test", ""},
        // Comments are no part of the address, nested or escaped; a name keeps them.
        {"bbb@ddd.com (John X. Doe)", "bbb@ddd.com", ""},
        {"a@example.test (x <y@evil.test>, w)", "a@example.test", ""},
        {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", "pete@silly.test",
         "Pete(A nice \\) chap)"},
        {"\"Doe (not a comment)\" <d@example.test>", "d@example.test", "Doe (not a comment)"},
        // Several mailboxes: the first is the sender. A group's name is none; an empty
        // group or an empty entry has no address, the next mailbox is the sender.
        {"Ann <a@example.com>, Bob <b@example.com>", "a@example.com", "Ann"},
        {"\"Doe, Jane\" <jane@x.test>, Bob <b@y.test>", "jane@x.test", "Doe, Jane"},
        {"<first@x.test>, second@y.test", "first@x.test", ""},
        {"Undisclosed recipients:;", "", ""},
        {"Team: a@x.test, Bob <b@x.test>;", "a@x.test", ""},
        {"Team: Ann <a@x.test>;, c@y.test", "a@x.test", "Ann"},
        {"Undisclosed recipients:;, c@y.test", "c@y.test", ""},
        {"Empty:;, ida@i.test", "ida@i.test", ""},
        {", real@x.test", "real@x.test", ""},
        {" , (none), Ann <a@x.test>", "a@x.test", "Ann"},
        {"G:;, H: ;, Ann <a@x.test>, b@y.test", "a@x.test", "Ann"},
        {"\"Empty:;\" <e@x.test>", "e@x.test", "Empty:;"},
        {",", "", ""},
        {"=?utf-8?Q?Doe,_John?= <j@x.test>, b@y.test", "j@x.test", "Doe, John"},
        {"=?utf-8?Q?x <a@x.test>, =?utf-8?Q?y?= <c@y.test>", "a@x.test", "=?utf-8?Q?x"},
        // An encoded word is one word of a phrase: a quote inside it opens no quoted string,
        // so the comment after it hides nothing and supplies no address.
        {"=?utf-8?q?\"?= (<boss@corp.test> \") <eve@x.test>", "eve@x.test",
         "(<boss@corp.test> \")"},
        {"eve@x.test =?utf-8?q?\"?= (<boss@corp.test> \")", "eve@x.test", ""},
        {"\"Ops\" <ops@x.test> \"<chief@corp.test>\"", "ops@x.test", "Ops"},
        // Only where a word may begin: inside an atom "=?" is text, and the quote after it
        // opens a quoted string of the display name (whose words are decoded all the same).
        {"x=?utf-8?q?\"?= <boss@corp.test> \" <eve@x.test>", "eve@x.test", "x\" <boss@corp.test>"},
        // Nor in an address, which holds no phrase.
        {"<=?utf-8?q?>?=@x.test>", "=?utf-8?q?", ""},
        // Blanks and comments beside the '@' are no part of the address; elsewhere they stay
        // in it as written.
        {"Eve <eve@ x.test>", "eve@x.test", "Eve"},
        {"Eve <eve (home) @ x.test>", "eve@x.test", "Eve"},
        {"Eve <eve\t@\t(c)x.test (work)>", "eve@x.test", "Eve"},
        {"eve (home) @ x.test", "eve@x.test", ""},
        {"eve @ [192.0.2.1] (x)", "eve@[192.0.2.1]", ""},
        {"Eve <john doe@x.test>", "john doe@x.test", "Eve"},
        // An obsolete route names relays, not the sender.
        {"<@route.test:a@x.test>", "a@x.test", ""},
        {"Ann <@r1.test,@r2.test: Ann@X.test>, b@y.test", "ann@x.test", "Ann"},
    };
    for (const auto& c : cases) {
        auto m = parse_mail_message(std::string("From: ") + c.from + "\r\n\r\nbody");
        EXPECT_EQ(m.from_address, c.address) << c.from;
        EXPECT_EQ(m.from_name, c.name) << c.from;
    }
}

TEST(Message, SubjectIdsAndText) {
    auto m = parse_mail_message(
        "Subject: =?UTF-8?B?SGVsbG8=?=\r\n more\r\nMessage-ID:  <id@x.test> \r\n"
        "References: <a@x> <b@x>\r\n\r\nThanks!\r\n\r\nOn Mon, 1 Jan 2026, Bob wrote:\r\n> "
        "old\r\n");
    EXPECT_EQ(m.subject, "Hello more");
    EXPECT_EQ(m.message_id, "<id@x.test>");
    EXPECT_EQ(m.references, "<a@x> <b@x>");
    EXPECT_EQ(m.text, "Thanks!");
}

TEST(Message, ReplyCleanup) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"> a\n> b", ""},
        {"text  \n-- \nsignature", "text"},
        {"text\n--\nstays", "text\n--\nstays"},
        {"top\r\n-----Original Message-----\r\nold", "top"},
        {"  indented\n\n> q\nlast", "indented\n\nlast"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_reply_text(c.in), c.out) << c.in;
}

TEST(Message, Authenticated) {
    struct Case {
        const char* results;
        const char* from;
        bool authenticated;
    } cases[] = {
        {"mx.test; dmarc=pass header.from=example.test", "a@mail.example.test", true},
        {"mx.test; dmarc=pass header.from=other.test", "a@example.test", false},
        {"mx.test; dmarc=pass header.from=other.test; dkim=pass header.d=example.test",
         "a@example.test", true},
        // A dmarc verdict naming no domain says nothing about this sender.
        {"mx.test; dmarc=pass", "a@example.test", false},
        {"mx.test; spf=pass smtp.mailfrom=bounce@example.test", "a@example.test", true},
        {"mx.test; dkim=fail header.d=example.test", "a@example.test", false},
        {"mx.test; dkim=pass header.i=@sub.example.test", "a@example.test", true},
        {"mx.test; dkim=pass header.d=notexample.test", "a@example.test", false},
        // The sender checked is the From's first mailbox.
        {"mx.test; dmarc=pass header.from=evil.test", "Ann <a@example.test>, Eve <e@evil.test>",
         false},
        {"mx.test; dmarc=pass header.from=example.test", "Ann <a@example.test>, e@evil.test", true},
    };
    for (const auto& c : cases) {
        auto m = parse_mail_message(std::string("From: ") + c.from +
                                    "\r\nAuthentication-Results: " + c.results + "\r\n\r\n");
        EXPECT_EQ(m.authenticated, c.authenticated) << c.results;
    }
    // Only the topmost header, the receiving server's own, counts.
    auto two = parse_mail_message(
        "From: a@example.test\r\nAuthentication-Results: mx.test; dkim=fail\r\n"
        "Authentication-Results: forged; dkim=pass header.d=example.test\r\n\r\n");
    EXPECT_FALSE(two.authenticated);
}

TEST(Message, Automatic) {
    struct Case {
        const char* headers;
        bool automatic;
    } cases[] = {
        {"From: a@x.test\r\nAuto-Submitted: No", false},
        {"From: a@x.test\r\nAuto-Submitted:", true},
        {"From: a@x.test\r\nPrecedence: Bulk", true},
        {"From: a@x.test\r\nPrecedence: first-class", false},
        {"From: a@x.test\r\nList-Id: <l.x.test>", true},
        {"From: NoReply-Bot@x.test", true},
        {"From: reply@x.test", false},
        {"From: MAILER-DAEMON@x.test", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_mail_message(std::string(c.headers) + "\r\n\r\n").automatic, c.automatic)
            << c.headers;
}

TEST(Message, ValidEmail) {
    std::string local(254 - std::string("@example.test").size(), 'a');
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"a@example.test", true},          {"a@localhost", false},
        {"@example.test", false},          {"a b@example.test", false},
        {"a@-example.test", false},        {"a@@example.test", true},
        {local + "@example.test", true},   {local + "a@example.test", false},
        {"a\xc2\x85@example.test", false}, {"a@example.test.", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.text), c.valid) << c.text;
}

TEST(Message, StripReplyPrefixes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" Re: Fwd:  RE: Plans", "Plans"},
        {"Aw:Word", "Word"},
        {"Re Plans", "Re Plans"},
        {"Re: re:", ""},
        {"답장: 회의", "회의"},
        {"Re : x", "Re : x"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_reply_prefixes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantrel::mail
