// SPDX-License-Identifier: Apache-2.0
// The HTTP client against a real server: Debian's nginx on a loopback port.
#include "http/NMHttp.h"
#include "support/NginxServer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace
{

class HttpNginx : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = std::make_unique<NginxServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        http.OnSuccess = [this](CmdType) { events.push_back("success"); };
        http.OnFailure = [this](CmdType) { events.push_back("failure"); };
        http.OnRedirect = [this](bool &) { events.push_back("redirect"); };
        http.OnAuthenticationNeeded = [this](TObject *) { events.push_back("authentication"); };
    }

    static std::unique_ptr<NginxServer> server;
    TNMHTTP http{nullptr};
    std::vector<std::string> events;
};

std::unique_ptr<NginxServer> HttpNginx::server;

TEST_F(HttpNginx, Page)
{
    http.Get(server->url("/index.html"));
    const std::string page = readFile(server->docroot() + "/index.html");
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.Body, page);
    EXPECT_EQ(http.ContentLength, static_cast<int32_t>(page.size()));
    EXPECT_TRUE(http.Header.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(http.Header.ends_with("\r\n\r\n"));
    EXPECT_EQ(events, std::vector<std::string>{"success"});
}

TEST_F(HttpNginx, NotFound)
{
    http.Get(server->url("/no-such-page.html"));
    EXPECT_EQ(http.ReplyNumber, 404);
    EXPECT_NE(http.Body.find("404 Not Found"), std::string::npos);
    EXPECT_EQ(events, std::vector<std::string>{"failure"});
}

TEST_F(HttpNginx, PermanentRedirectWithCookie)
{
    http.Get(server->url("/moved"));
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.RequestURL, server->url("/index.html"));
    EXPECT_EQ(http.Body, readFile(server->docroot() + "/index.html"));
    EXPECT_EQ(http.HeaderInfo()->Cookie, "moved=yes; path=/");
    EXPECT_EQ(events, (std::vector<std::string>{"redirect", "success"}));
}

TEST_F(HttpNginx, FoundRedirectToAPathFromTheRoot)
{
    http.Get(server->url("/found"));
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.RequestPath, "/page.html");
    EXPECT_EQ(http.Body.size(), 1024u);
    EXPECT_EQ(http.HeaderInfo()->Cookie, "session=abc123; path=/");
}

TEST_F(HttpNginx, BasicAuthentication)
{
    http.Get(server->url("/private/secret.html"));
    EXPECT_EQ(http.ReplyNumber, 401);
    EXPECT_NE(http.Header.find("WWW-Authenticate: Basic realm=\"Vellumo private\""), std::string::npos);
    EXPECT_EQ(events, (std::vector<std::string>{"failure", "authentication"}));

    events.clear();
    http.HeaderInfo()->UserId = NginxServer::User;
    http.HeaderInfo()->Password = NginxServer::Password;
    http.Get(server->url("/private/secret.html"));
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.Body, readFile(server->docroot() + "/private/secret.html"));
    EXPECT_EQ(events, std::vector<std::string>{"success"});

    http.HeaderInfo()->Password = "wrong";
    http.Get(server->url("/private/secret.html"));
    EXPECT_EQ(http.ReplyNumber, 401);
}

TEST_F(HttpNginx, LargeFileIntoMemoryAndIntoAFile)
{
    const uint64_t size = 8 * 1024 * 1024 + 17;
    const std::string path = server->largeFile(size);
    const std::string content = readFile(server->docroot() + path);
    ASSERT_EQ(content.size(), size);

    http.Get(server->url(path));
    EXPECT_EQ(http.ContentLength, static_cast<int32_t>(size));
    EXPECT_TRUE(http.Body == content);

    const std::string target = server->docroot() + "/../received.bin";
    http.InputFileMode = true;
    http.Body = target;
    http.Get(server->url(path));
    EXPECT_TRUE(readFile(target) == content);
    std::filesystem::remove(target);
}

TEST_F(HttpNginx, HeadHasNoBody)
{
    http.Head(server->url("/page.html"));
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.ContentLength, 1024);
    EXPECT_EQ(http.Body, "");
}

} // namespace
