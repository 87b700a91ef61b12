// SPDX-License-Identifier: Apache-2.0
// The client's hook for a cookie store: asked before each pass with where
// that pass goes, its answer first in the Cookie line, each reply's
// Set-Cookie values kept for it, and no redirect cookie taken over.
#include "http/NMHttp.h"
#include "support/HttpReplies.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string cookieLine(const std::string &request)
{
    const size_t at = request.find("\r\nCookie: ");
    return at == std::string::npos ? std::string()
                                   : request.substr(at + 10, request.find("\r\n", at + 10) - at - 10);
}

TEST(HttpCookieHook, AskedForEachPassAndGivenEachReplysCookies)
{
    const std::string moved = "HTTP/1.0 302 Found\r\nLocation: /next?q=1\r\nSet-Cookie: a=1; Path=/\r\n"
                              "Set-Cookie: b=2\r\nSet-Cookie:c=3 \r\nContent-Length: 0\r\n\r\n";
    ScriptedPeer peer(ScriptedPeer::httpReplies({moved, Ok}));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.HeaderInfo()->Cookie = "mine=1";
    std::vector<std::string> asked;
    std::vector<std::vector<std::string>> seen;
    http.OnCookies = [&](const std::string &scheme, const std::string &host, int32_t port,
                         const std::string &path) {
        asked.push_back(scheme + " " + host + " " + std::to_string(port) + " " + path);
        seen.push_back(http.SetCookies);
        return asked.size() == 1 ? std::string() : "stored=1";
    };
    http.Get(base(peer) + "/first");
    ASSERT_TRUE(peer.waitFinished(2));
    const std::string port = std::to_string(peer.port());
    EXPECT_EQ(asked, (std::vector<std::string>{"http 127.0.0.1 " + port + " /first",
                                               "http 127.0.0.1 " + port + " /next?q=1"}));
    // The second pass is composed once the redirect's values are there.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (std::vector<std::string>{"a=1; Path=/", "b=2", "c=3"}));
    EXPECT_TRUE(http.SetCookies.empty());
    EXPECT_EQ(cookieLine(peer.received(0)), "mine=1");
    // The store's cookies first; the redirect's own cookie is the store's to keep.
    EXPECT_EQ(cookieLine(peer.received(1)), "stored=1; mine=1");
}

TEST(HttpCookieHook, UnassignedTheRedirectCookieIsTakenOverAsBefore)
{
    const std::string moved =
        "HTTP/1.0 302 Found\r\nLocation: /next\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 0\r\n\r\n";
    ScriptedPeer peer(ScriptedPeer::httpReplies({moved, Ok}));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.Get(base(peer) + "/first");
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(cookieLine(peer.received(1)), "a=1");
}

} // namespace
