// SPDX-License-Identifier: Apache-2.0
// The pure rules of the HTTP client, without a socket: line ends, the
// status line, Transfer-Encoding lists, and the table of request kinds
// against the operations that send them.
#include "http/HttpRules.h"
#include "http/NMHttp.h"
#include "http/RequestKinds.h"

#include <gtest/gtest.h>

#include <set>

TEST(HttpRules, TwoWaysOfTakingALineEnd)
{
    // withoutLineEnd keeps what is the server's: a CR of its own, a second
    // LF; withoutTrailingBreaks drops every break at the end.
    struct Case {
        std::string line;
        std::string readLine;
        std::string shown;
    };
    const Case cases[] = {
        {"a\r\n", "a", "a"},     {"a\n", "a", "a"},     {"a\r", "a\r", "a"},
        {"a\r\r\n", "a\r", "a"}, {"a\n\n", "a\n", "a"}, {"a\r\nb", "a\r\nb", "a\r\nb"},
        {"\r\n", "", ""},        {"", "", ""},          {"a\rb\n", "a\rb", "a\rb"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(withoutLineEnd(c.line), c.readLine) << testing::PrintToString(c.line);
        EXPECT_EQ(withoutTrailingBreaks(c.line), c.shown) << testing::PrintToString(c.line);
    }
}

TEST(HttpRules, StatusLine)
{
    struct Case {
        std::string line;
        std::string message; // empty: a good status line
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", ""},
        {"HTTP/1.0 404", ""},
        {"http/1.1 301 Moved", ""},
        {"HTTP/2 200", ""},
        {"HTTP/3 204 No Content", ""},
        {"HTTP/1.1   100", ""},
        {"", "The reply is not HTTP: it has no status line"},
        {"HTTP", "The reply is not HTTP: it has no status line"},
        {"ICY 200 OK", "The reply is not HTTP: it has no status line"},
        {"HTTP/1.2 200 OK", "Unsupported HTTP version 1.2 in the reply"},
        {"HTTP/0.9 200 OK", "Unsupported HTTP version 0.9 in the reply"},
        {"HTTP/4 200", "Unsupported HTTP version in the reply"},
        {"HTTP/22 200", "Unsupported HTTP version in the reply"},
        {"HTTP/1.1200 OK", "Unsupported HTTP version in the reply"},
        {"HTTP/1.1", "Unsupported HTTP version in the reply"},
        {"HTTP/1.1 20 OK", "Unsupported status code in the reply"},
        {"HTTP/1.1 2000 OK", "Unsupported status code in the reply"},
        {"HTTP/1.1 099 OK", "Unsupported status code in the reply"},
        {"HTTP/1.1 OK", "Unsupported status code in the reply"},
        {"HTTP/1.1 ", "Unsupported status code in the reply"},
    };
    for (const Case &c : cases) {
        const std::optional<TStatusFault> fault = statusLineFault(c.line);
        EXPECT_EQ(fault ? fault->Message : "", c.message) << c.line;
        if (fault) {
            EXPECT_STREQ(fault->Reason, c.message.find("status code") != std::string::npos
                                            ? "a status code that is not three digits"
                                            : "a status line that is not HTTP/1.x")
                << c.line;
        }
    }
}

TEST(HttpRules, TransferEncodingLists)
{
    struct Case {
        std::vector<std::string> values; // one per header line
        bool chunked;
        std::string bad;
    };
    const Case cases[] = {
        {{"chunked"}, true, ""},
        {{"Chunked"}, true, ""},
        {{" chunked ;q=1"}, true, ""},
        {{"identity"}, false, ""},
        {{"identity, chunked"}, true, ""},
        {{"chunked, chunked"}, true, ""},
        {{", , chunked"}, true, ""},
        {{"gzip, chunked"}, true, "gzip"},
        {{"br"}, false, "br"},
        {{"gzip, br"}, false, "br"},
        {{"chunked, gzip"}, true, "chunked, gzip"},
        {{"chunked", "gzip"}, true, "chunked, gzip"},
        {{"gzip", "chunked"}, true, "gzip"},
        {{"chunked", "identity"}, true, "chunked, identity"},
    };
    for (const Case &c : cases) {
        bool chunked = false;
        std::string bad;
        for (const std::string &value : c.values)
            takeCodings(value, chunked, bad);
        EXPECT_EQ(chunked, c.chunked) << testing::PrintToString(c.values);
        EXPECT_EQ(bad, c.bad) << testing::PrintToString(c.values);
    }
}

TEST(RequestKinds, EachRowSendsItsOwnKind)
{
    // Each row's operation composes a request of that row's kind, with a
    // body and a target exactly where the row says.
    struct Stop {
    };
    std::set<std::string> names;
    for (const TRequestKind &kind : requestKinds()) {
        SCOPED_TRACE(kind.Name);
        EXPECT_TRUE(names.insert(kind.Name).second);
        EXPECT_EQ(&requestKind(kind.Cmd), &kind);
        TNMHTTP http(nullptr);
        http.ModernRules = true;
        http.EncodePostData = false;
        std::string request;
        http.OnAboutToSend = [&](TObject *) {
            request = http.RequestLines->Text();
            throw Stop{};
        };
        EXPECT_THROW(kind.Call(http, "http://192.0.2.7/p", "data"), Stop);
        EXPECT_EQ(http.Command, kind.Cmd);
        const std::string first = request.substr(0, request.find("\r\n"));
        EXPECT_EQ(first, *kind.Method ? std::string(kind.Method) + " /p HTTP/1.0" : "Host: 192.0.2.7");
        EXPECT_EQ(request.find("\r\nContent-Length: 4\r\n") != std::string::npos, kind.CarriesBody)
            << request;
        if (kind.TargetField) {
            EXPECT_NE(request.find(std::string("\r\n") + kind.TargetField + ": data\r\n"), std::string::npos)
                << request;
        }
        EXPECT_EQ(kind.TakesData, kind.CarriesBody || kind.TargetField);
    }
    EXPECT_EQ(names.size(), size_t{cmdBare} + 1);
}
