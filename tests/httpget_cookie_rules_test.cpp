// SPDX-License-Identifier: Apache-2.0
// The cookie jar's own rules, without a server: which Set-Cookie values it
// keeps, where each is sent, in which order, how long, and its file form.
#include "httpget/CookieJar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <string>
#include <vector>

namespace
{

// Every time in these tests is passed in as a number built on this one, so results don't depend on
// the real clock. The date 00:02:00 on the same day, for instance, is Now + 120.
constexpr int64_t Now = 1798761600; // 2027-01-01 00:00:00 UTC

// Left to its defaults this is a plain http request for "/", so a row names a path or the secure
// flag just where the rule under test turns on it.
TCookieTarget at(const std::string &host, const std::string &path = "/", bool secure = false)
{
    return {host, path, secure};
}

// Each case: the values a reply to `from` set, and the Cookie line a request to `to` gets.
TEST(HttpgetCookieRules, WhereEachCookieGoes)
{
    // A row is read as: store the values of set as if from had sent them, then ask for the Cookie
    // line for to. An empty line means that nothing may be sent, whether a value was refused,
    // deleted or doesn't match.
    struct Case {
        const char *what;
        std::vector<std::string> set;
        TCookieTarget from;
        TCookieTarget to;
        std::string line;
    };
    // Two rows traced: "/d/e/f?q=/x" loses its query before the last slash is sought, so the
    // default path is /d/e and not one cut inside the query. In the last row c leads by its longer
    // path, then come the cookies of w.h.test before that of h.test: aa by its longer name, e
    // before b as the newer, and d at the end.
    const std::vector<Case> cases = {
        {"host-only stays with its host", {"a=1"}, at("www.ex.test"), at("sub.www.ex.test"), ""},
        {"host-only, the host in another case", {"a=1"}, at("www.ex.test"), at("WWW.ex.test"), "a=1"},
        {"Domain reaches its subdomains",
         {"a=1; Domain=ex.test"},
         at("www.ex.test"),
         at("x.y.ex.test"),
         "a=1"},
        {"a leading dot is ignored", {"a=1; Domain=.ex.test"}, at("www.ex.test"), at("ex.test"), "a=1"},
        {"a Domain the host does not match",
         {"a=1; Domain=other.test"},
         at("www.ex.test"),
         at("other.test"),
         ""},
        {"a Domain only ending alike", {"a=1; Domain=x.test"}, at("www.ex.test"), at("www.ex.test"), ""},
        {"public suffix co.uk", {"a=1; Domain=co.uk"}, at("x.co.uk"), at("y.co.uk"), ""},
        {"public suffix com", {"a=1; Domain=COM"}, at("ex.com"), at("ex.com"), ""},
        {"a registrable domain under co.uk", {"a=1; Domain=x.co.uk"}, at("w.x.co.uk"), at("x.co.uk"), "a=1"},
        {"an address is host-only", {"a=1; Domain=10.0.0.1"}, at("10.0.0.1"), at("10.0.0.1"), "a=1"},
        {"no domain of an address", {"a=1; Domain=0.0.1"}, at("10.0.0.1"), at("10.0.0.1"), ""},
        {"default path: the request's folder", {"a=1"}, at("h", "/d/e/f?q=/x"), at("h", "/d/e"), "a=1"},
        {"default path not a sibling", {"a=1"}, at("h", "/d/e/f"), at("h", "/d/ef"), ""},
        {"default path of a root file", {"a=1"}, at("h", "/f"), at("h", "/g"), "a=1"},
        {"Path covers what is under it", {"a=1; Path=/p"}, at("h", "/x"), at("h", "/p/q"), "a=1"},
        {"Path not its prefix as a word", {"a=1; Path=/p"}, at("h", "/x"), at("h", "/pq"), ""},
        {"Path not in other case", {"a=1; Path=/p"}, at("h", "/x"), at("h", "/P"), ""},
        {"a Path not starting with / is the default", {"a=1; Path=p"}, at("h", "/d/f"), at("h", "/x"), ""},
        {"a Path in quotes, as curl reads it", {"a=1; Path=\"/q/\""}, at("h", "/x"), at("h", "/q/r"), "a=1"},
        {"a tab in Path refuses it", {"a=1; Path=/a\tb"}, at("h"), at("h", "/a\tb"), ""},
        {"__Secure- needs Secure",
         {"__Secure-a=1", "__Secure-b=1; Secure"},
         at("h", "/", true),
         at("h", "/", true),
         "__Secure-b=1"},
        {"__Host- (any case) needs Secure, Path=/ and no Domain",
         {"__Host-a=1; Secure", "__Host-b=1; Secure; Path=/; Domain=h", "__Host-c=1; Secure; Path=/",
          "__host-d=1"},
         at("h", "/d/x", true),
         at("h", "/d/x", true),
         "__Host-c=1"},
        {"Secure set over http is refused", {"a=1; Secure"}, at("h"), at("h", "/", true), ""},
        {"Secure goes over https only", {"a=1; Secure"}, at("h", "/", true), at("h"), ""},
        {"Secure over https", {"a=1; secure"}, at("h", "/", true), at("h", "/", true), "a=1"},
        {"localhost counts as secure", {"a=1; Secure"}, at("localhost"), at("localhost"), "a=1"},
        {"Max-Age wins over an earlier Expires",
         {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:01 GMT"},
         at("h"),
         at("h"),
         "a=1"},
        {"Max-Age 0 deletes", {"a=1", "a=2; Max-Age=0"}, at("h"), at("h"), ""},
        {"negative Max-Age deletes", {"a=1", "a=2; Max-Age=-1"}, at("h"), at("h"), ""},
        {"a Max-Age that is no number is ignored", {"a=1; Max-Age=1x"}, at("h"), at("h"), "a=1"},
        {"an Expires past deletes",
         {"a=1", "a=; Expires=Sat, 01 Jan 2000 00:00:00 GMT"},
         at("h"),
         at("h"),
         ""},
        {"deleting needs the same path", {"a=1", "a=2; Path=/x; Max-Age=0"}, at("h"), at("h"), "a=1"},
        {"replaced by name, domain and path", {"a=1", "a=2"}, at("h"), at("h"), "a=2"},
        {"replaced by a name in another case, as curl", {"ab=1", "AB=2"}, at("h"), at("h"), "AB=2"},
        {"\"/p/\" and \"/p\" are one path, as curl",
         {"a=1; Path=/p/", "a=2; Path=/p"},
         at("h"),
         at("h", "/p/q"),
         "a=2"},
        {"the same name on another path is another cookie",
         {"a=1; Path=/", "a=2; Path=/x"},
         at("h"),
         at("h", "/x"),
         "a=2; a=1"},
        {"no '=': not a cookie", {"novalue"}, at("h"), at("h"), ""},
        {"an empty name: not a cookie", {"=1"}, at("h"), at("h"), ""},
        {"blanks trimmed, empty value kept", {"  a  =  1 ; Path = / ", "b="}, at("h"), at("h"), "b=; a=1"},
        {"a control character refuses it", {std::string("a=1\x01"), "b=x\ty"}, at("h"), at("h"), ""},
        {"name and value past 4096 bytes", {"a=" + std::string(4096, 'v')}, at("h"), at("h"), ""},
        {"longest path, domain, name, then newest first",
         {"b=1; Path=/", "aa=1; Path=/", "c=1; Path=/x", "d=1; Path=/; Domain=h.test", "e=1; Path=/"},
         at("w.h.test", "/x"),
         at("w.h.test", "/x/y"),
         "c=1; aa=1; e=1; b=1; d=1"},
    };
    // Rows share nothing, as the jar is made anew in the loop; within a row the values go in one
    // after the other, which is what the replacing and deleting rows rest on.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TCookieJar jar;
        // The result is dropped on purpose, since many rows hold values the jar refuses. What
        // counts is the line that comes out afterwards.
        for (const std::string &value : c.set)
            (void)jar.TakeSetCookie(value, c.from, Now);
        EXPECT_EQ(jar.CookieLine(c.to, Now), c.line);
    }
}

// A cookie is sent while the time is below its Expires and is gone at that very second, which the
// lookups at 59, 60 and 120 seconds pin down.
TEST(HttpgetCookieRules, ExpiresAndLeavesOnTime)
{
    TCookieJar jar;
    EXPECT_TRUE(jar.TakeSetCookie("a=1; Max-Age=60", at("h"), Now));
    EXPECT_TRUE(jar.TakeSetCookie("b=1; Expires=Fri, 01 Jan 2027 00:02:00 GMT", at("h"), Now));
    // Has to stop the test on failure, because the next checks index the first two cookies.
    ASSERT_EQ(jar.Cookies().size(), 2u);
    // Max-Age counts from the time given to TakeSetCookie, while Expires names a moment of its
    // own; both end up as absolute seconds in the same field.
    EXPECT_EQ(jar.Cookies()[0].Expires, Now + 60);
    EXPECT_EQ(jar.Cookies()[1].Expires, Now + 120);
    // Path, host and name length are equal here, so the newer b comes before a.
    EXPECT_EQ(jar.CookieLine(at("h"), Now + 59), "b=1; a=1");
    EXPECT_EQ(jar.CookieLine(at("h"), Now + 60), "b=1");
    EXPECT_EQ(jar.CookieLine(at("h"), Now + 120), "");
}

TEST(HttpgetCookieRules, CookieDates)
{
    // The optional keeps a valid zero, the first second of 1970, apart from text that is no date.
    // The first four rows are one moment in four spellings: the day name may be absent, the month
    // may be in full and the year 94 means 1994. Refused are a day the month lacks (29 Feb 2027),
    // hour 24, a year as early as 1600 and a date with no time.
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"6 november 1994 8:49:37", 784111777},
        {"Thu, 01-Jan-70 00:00:00 GMT", 0},
        {"Wed, 01 Jan 2069 00:00:00 GMT", 3124224000},
        {"Tue, 29 Feb 2028 12:00:00 GMT", 1835438400},
        {"Thu, 29 Feb 2027 12:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1600 08:49:37 GMT", std::nullopt},
        {"06 Nov 1994", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const auto &[text, seconds] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cookieDate(text), seconds);
    }
}

TEST(HttpgetCookieRules, FileReadAndWritten)
{
    // Line ends are mixed, CRLF and LF. Of these entries, four tab-separated ones and the
    // Set-Cookie line that names a Domain survive. The expired one, the one with "soon" for a
    // time, and the header without a Domain, which has no host to belong to, are dropped.
    std::string text = "# Netscape HTTP Cookie File\r\n"
                       ".ex.test\tTRUE\t/\tFALSE\t0\tdomain\t1\r\n"
                       "#HttpOnly_ex.test\tFALSE\t/p/\tTRUE\t2000000000\thttponly\t2\n"
                       "ex.test\tFALSE\t/\tFALSE\t1000\texpired\t3\n"
                       "ex.test\tFALSE\t/\tFALSE\tsoon\tbadexpiry\t4\n"
                       "ex.test\tFALSE\t/\tFALSE\t0\tempty\n"
                       "ex.test\tFALSE\t/\tFALSE\t0\t\textra\ttab\n"
                       "Set-Cookie: header=5; Domain=ex.test; Path=/h\n"
                       "Set-Cookie: nodomain=6\n"
                       "# a comment\n";
    // Makes a line of more than 70 KB, which must be dropped whole without its tail being read as
    // an entry of its own.
    text.append(70 * 1024, 'x');
    // The entry after the overlong line has no line end, so this also checks that reading recovers
    // after the long line and that the end of the text closes an entry.
    text += "\tFALSE\t/\tFALSE\t0\ttoolong\t7\nex.test\tFALSE\t/\tFALSE\t0\tlast\t8";
    TCookieJar jar;
    jar.ReadFile(text, false, Now);
    // Entries come out in the reverse of the order they were read. The text is also normalised:
    // line ends become LF, the doubled tab before "extra" counts as one separator, and the entry
    // that had no value field gets an empty one.
    EXPECT_EQ(jar.FileText(Now), "# Netscape HTTP Cookie File\n"
                                 "# https://curl.se/docs/http-cookies.html\n"
                                 "# This file was generated by libcurl! Edit at your own risk.\n\n"
                                 "ex.test\tFALSE\t/\tFALSE\t0\tlast\t8\n"
                                 ".ex.test\tTRUE\t/h\tFALSE\t0\theader\t5\n"
                                 "ex.test\tFALSE\t/\tFALSE\t0\textra\ttab\n"
                                 "ex.test\tFALSE\t/\tFALSE\t0\tempty\t\n"
                                 "#HttpOnly_ex.test\tFALSE\t/p/\tTRUE\t2000000000\thttponly\t2\n"
                                 ".ex.test\tTRUE\t/\tFALSE\t0\tdomain\t1\n");
    // The entries marked FALSE belong to ex.test alone and the header cookie needs /h, so for this
    // subdomain a single cookie is left.
    EXPECT_EQ(jar.CookieLine(at("w.ex.test", "/p/q", true), Now), "domain=1");
    // The path /p/ puts httponly first. The rest share "/" and follow by name length, 6, 5, 5 and
    // 4, with extra before empty because it was read later.
    EXPECT_EQ(jar.CookieLine(at("ex.test", "/p/q", true), Now),
              "httponly=2; domain=1; extra=tab; empty=; last=8");

    TCookieJar junked;
    // With true, entries whose expiry is 0, the session cookies, are left out; httponly has a time
    // in the future and is the one that stays.
    junked.ReadFile(text, true, Now);
    ASSERT_EQ(junked.Cookies().size(), 1u);
    EXPECT_EQ(junked.Cookies()[0].Name, "httponly");
}

// Whatever a server sends, the jar stays within its bounds.
TEST(HttpgetCookieRules, Limits)
{
    TCookieJar jar;
    std::vector<std::string> reply;
    // Ten more than one reply may set, handed over in a single TakeReply call, because the bound
    // is per reply and not per value.
    for (size_t i = 0; i < TCookieJar::MaxPerReply + 10; ++i)
        reply.push_back("r" + std::to_string(i) + "=1");
    jar.TakeReply(reply, at("h"), Now);
    EXPECT_EQ(jar.Cookies().size(), TCookieJar::MaxPerReply);

    // A domain full pushes out its oldest cookie, not another domain's.
    for (size_t i = 0; i < TCookieJar::MaxPerDomain + 5; ++i)
        (void)jar.TakeSetCookie("d" + std::to_string(i) + "=1", at("d.test"), Now);
    // The sum shows that the five surplus cookies of d.test cost h nothing. d0 to d4 are the ones
    // pushed out, so d5 is the oldest left.
    EXPECT_EQ(jar.Cookies().size(), TCookieJar::MaxPerReply + TCookieJar::MaxPerDomain);
    const std::string line = jar.CookieLine(at("d.test"), Now);
    EXPECT_EQ(line.find("d4="), std::string::npos);
    EXPECT_NE(line.find("d5="), std::string::npos);
    // Newest first puts r0, the oldest of the shortest names, at the very end, and "r0=1" is 4
    // characters long. Finding it there also proves that it was not pushed out.
    EXPECT_EQ(jar.CookieLine(at("h"), Now).find("r0=1"), jar.CookieLine(at("h"), Now).size() - 4);

    // A new host for each cookie keeps the bound per domain out of play, so that the bound on the
    // whole jar is what stops the growth.
    for (size_t i = 0; i < TCookieJar::MaxCookies + 10; ++i)
        (void)jar.TakeSetCookie("a=1", at("h" + std::to_string(i) + ".test"), Now);
    EXPECT_EQ(jar.Cookies().size(), TCookieJar::MaxCookies);

    // Two domains that both reach one host hold more than one line carries.
    TCookieJar full;
    for (size_t i = 0; i < TCookieJar::MaxSent; ++i) {
        (void)full.TakeSetCookie("n" + std::to_string(i) + "=1", at("w.h.test"), Now);
        (void)full.TakeSetCookie("m" + std::to_string(i) + "=1; Domain=h.test", at("w.h.test"), Now);
    }
    // Confirms that storing dropped nothing, so the smaller number sent below comes from
    // CookieLine.
    ASSERT_EQ(full.Cookies().size(), 2 * TCookieJar::MaxSent);
    const std::string sent = full.CookieLine(at("w.h.test"), Now);
    // Names and values here hold no '=' of their own, so counting that character counts cookies.
    EXPECT_EQ(static_cast<size_t>(std::count(sent.begin(), sent.end(), '=')), TCookieJar::MaxSent);

    // The line stops at the first cookie past its size, as curl's does.
    TCookieJar large;
    // Names of two digits are equally long, so the newest, c29, leads. A pair takes 1004 bytes:
    // eight of them with their separators make 8046, and a ninth would make 9052.
    for (int i = 10; i < 30; ++i)
        (void)large.TakeSetCookie("c" + std::to_string(i) + "=" + std::string(1000, 'v'), at("h"), Now);
    (void)large.TakeSetCookie("z=small", at("h"), Now);
    const std::string capped = large.CookieLine(at("h"), Now);
    EXPECT_LE(capped.size(), TCookieJar::MaxLineSize);
    EXPECT_TRUE(capped.starts_with("c29=")) << capped.substr(0, 10);
    // The short z sorts last because of its name. A count of 8 shows that the line ended at the
    // first pair that didn't fit, and did not go on to look for a smaller one.
    EXPECT_EQ(std::count(capped.begin(), capped.end(), '='), 8);
}

} // namespace
