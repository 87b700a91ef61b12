// SPDX-License-Identifier: Apache-2.0
// The address parser that the client under today's rules and httpget share:
// RFC 3986 splitting, what a request line cannot carry, IPv6 literals,
// international names, and the resolution of a redirect's Location.
#include "http/Address.h"
#include "socket/HostName.h"

#include <gtest/gtest.h>

namespace
{

struct ParseCase {
    std::string text;
    std::string url;    // the address as it is requested
    std::string host;   // as the socket looks it up
    int32_t port;       //
    std::string target; // on the request line
};

TEST(HttpAddress, SplitsAsRfc3986)
{
    const std::string longPath = "/" + std::string(600, 'p');
    const std::vector<ParseCase> cases = {
        {"http://example.org", "http://example.org/", "example.org", 80, "/"},
        {"HTTP://Example.org:8080/a?b=1", "http://Example.org:8080/a?b=1", "Example.org", 8080, "/a?b=1"},
        {"https://example.org:443/", "https://example.org/", "example.org", 443, "/"},
        // The user information ends at the authority: "?" starts the query.
        {"http://a?@b/", "http://a/?@b/", "a", 80, "/?@b/"},
        {"http://a/p#@b/frag", "http://a/p", "a", 80, "/p"},
        {"http://u:p@a:81/x", "http://a:81/x", "a", 81, "/x"},
        // No scheme: an http address, also with a port and a query but no path.
        {"example.org:8080?q=1", "http://example.org:8080/?q=1", "example.org", 8080, "/?q=1"},
        {"example.org/x", "http://example.org/x", "example.org", 80, "/x"},
        {"//example.org/x", "http://example.org/x", "example.org", 80, "/x"},
        {"[::1]:8080/x", "http://[::1]:8080/x", "::1", 8080, "/x"},
        {"b\xc3\xbc"
         "cher.example/\xc3\xbc",
         "http://xn--bcher-kva.example/%c3%bc", "xn--bcher-kva.example", 80, "/%c3%bc"},
        {"http://a/b/./c/../d/..", "http://a/b/", "a", 80, "/b/"},
        {"http://a/.", "http://a/", "a", 80, "/"},
        {"http://a/x?", "http://a/x?", "a", 80, "/x?"},
        {"http://a:/x", "http://a/x", "a", 80, "/x"},
        // Encoded where curl encodes; characters RFC 3986 leaves out too.
        {"http://a/\xc3\xbc?\xc3\xbc", "http://a/%c3%bc?%c3%bc", "a", 80, "/%c3%bc?%c3%bc"},
        {"http://a/%zz%41", "http://a/%25zz%41", "a", 80, "/%25zz%41"},
        {"http://a/\"<>\\^`{|}[]", "http://a/%22%3c%3e%5c%5e%60%7b%7c%7d%5b%5d", "a", 80,
         "/%22%3c%3e%5c%5e%60%7b%7c%7d%5b%5d"},
        {"http://a" + longPath, "http://a" + longPath, "a", 80, longPath},
        // IPv6 literals: bare for the socket, bracketed in the address.
        {"http://[::1]:8080/x", "http://[::1]:8080/x", "::1", 8080, "/x"},
        {"http://[2001:DB8:0:0::1]/", "http://[2001:db8::1]/", "2001:db8::1", 80, "/"},
        // International names in their ASCII form, written or percent-encoded.
        {"http://b\xc3\xbc"
         "cher.example/",
         "http://xn--bcher-kva.example/", "xn--bcher-kva.example", 80, "/"},
        {"http://B%C3%9Ccher.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example", 80, "/"},
        {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/", "xn--fa-hia.de", 80, "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const TAddress a = parseAddress(c.text);
        EXPECT_EQ(a.Url, c.url);
        EXPECT_EQ(a.Host, c.host);
        EXPECT_EQ(a.Port, c.port);
        EXPECT_EQ(a.Target, c.target);
    }
    // Refused: nothing to send, or nothing a request line may carry.
    const std::vector<std::string> refused = {
        "",
        "http:///path",
        "http://a:x/",
        "http://a:0/",
        "http://a:65536/",
        "http://a/b c",
        "http://a/b\r\nX: y",
        "http://a b/",
        "http://a%20b/",
        "http://[::1/",
        "http://-\xc3\xbc.example/",
        "http://\xff.example/",
    };
    for (const auto &text : refused) {
        SCOPED_TRACE(text);
        try {
            parseAddress(text);
            ADD_FAILURE() << "accepted";
        } catch (const EMalformedAddress &e) {
            EXPECT_EQ(e.Message.find('\n'), std::string::npos);
        } catch (const EInvalidHostName &) {
        }
    }
}

TEST(HttpAddress, CredentialsAndMessages)
{
    struct Case {
        std::string text;
        bool has;
        std::string user;
        std::string password;
    };
    for (const auto &c : std::vector<Case>{{"http://u:p%3Aw@a/", true, "u", "p:w"},
                                           {"http://:pw@a/", true, "", "pw"},
                                           {"http://user@a/", true, "user", ""},
                                           {"http://@a/", true, "", ""},
                                           {"http://a/@b", false, "", ""}}) {
        SCOPED_TRACE(c.text);
        const TAddress a = parseAddress(c.text);
        EXPECT_EQ(a.HasUserInfo, c.has);
        EXPECT_EQ(a.User, c.user);
        EXPECT_EQ(a.Password, c.password);
        EXPECT_EQ(a.Url, c.has ? "http://a/" : "http://a/@b");
    }
    const auto message = [](const std::string &text) {
        try {
            parseAddress(text);
        } catch (const Exception &e) {
            return e.Message;
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message(""), "empty address");
    EXPECT_EQ(message("http://a:x/"), "bad port 'x' in address 'http://a:x/'");
    EXPECT_EQ(message("http:///p"), "no host in address 'http:///p'");
    EXPECT_EQ(message("http://a/\r"), "a control character in address 'http://a/\\x0D'");
    EXPECT_EQ(message("http://a/b c"), "a blank in address 'http://a/b c'");
}

TEST(HttpAddress, ResolvesALocation)
{
    const std::string base = "http://h:8080/app/sub/page?x=1";
    struct Case {
        std::string location;
        std::string next; // the next address as requested, or empty when refused
    };
    const std::vector<Case> cases = {
        {"login", "http://h:8080/app/sub/login"},
        {"/b", "http://h:8080/b"},
        {"../x?y=1#frag", "http://h:8080/app/x?y=1"},
        {"?q=2", "http://h:8080/app/sub/page?q=2"},
        {"#only", "http://h:8080/app/sub/page?x=1"},
        {".", "http://h:8080/app/sub/"},
        {"..", "http://h:8080/app/"},
        {"a/.", "http://h:8080/app/sub/a/"},
        {"a/..", "http://h:8080/app/sub/"},
        {"/x/y/.", "http://h:8080/x/y/"},
        {"/x/y/..", "http://h:8080/x/"},
        {"..?q", "http://h:8080/app/?q"},
        {"../../../../top", "http://h:8080/top"},
        {"//other/p", "http://other/p"},
        {"https://other:8443/p", "https://other:8443/p"},
        {"HTTP://Other/p", "http://Other/p"},
        // Blanks around it go; a blank inside and bytes outside ASCII are encoded.
        {"  \t/a b/../c\xc3\xbc?d e#x  ", "http://h:8080/c%c3%bc?d+e"},
        {"//[::1]:9/z", "http://[::1]:9/z"},
        {"http://[0:0::1]/", "http://[::1]/"},
        {"http://b\xc3\xbc"
         "cher.example/p",
         "http://xn--bcher-kva.example/p"},
        {"/" + std::string(1000, 'x'), "http://h:8080/" + std::string(1000, 'x')},
        {"mailto:someone@example.org", ""},
        {"/a\x01"
         "b",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location);
        if (c.next.empty()) {
            EXPECT_THROW(parseAddress(resolveAddress(base, c.location)), Exception);
            continue;
        }
        EXPECT_EQ(parseAddress(resolveAddress(base, c.location)).Url, c.next);
    }
    // Credentials in a Location stay with it; the base's never reach another host.
    const TAddress withCredentials = parseAddress(resolveAddress(base, "http://u:p@other/x"));
    EXPECT_TRUE(withCredentials.HasUserInfo);
    EXPECT_EQ(withCredentials.Password, "p");
    EXPECT_FALSE(parseAddress(resolveAddress("http://u:p@h/a", "//other/x")).HasUserInfo);
}

} // namespace
