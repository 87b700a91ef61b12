// SPDX-License-Identifier: Apache-2.0
// httpget as a program while a reply arrives: the body streamed in constant
// memory, the private header file under $TMPDIR, the meter on a terminal.
#include "support/HttpgetServers.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace
{

std::vector<std::string> tmpEntries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().string());
    return names;
}

TEST_F(HttpgetNginx, ConstantMemoryForALargeBody)
{
    const std::string large = server->url(server->largeFile(uint64_t(300) << 20));
    const Outcome r = httpget({large, "-w", "%{size_download}"}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    // The body went to the output file of run(); only the count is compared here.
    EXPECT_TRUE(r.out.ends_with(std::to_string(uint64_t(300) << 20)));
    EXPECT_LT(r.maxRssKb, 64 * 1024) << "peak memory in KB";
}

// The first bytes of a reply reach a reader while the server still holds the rest back.
TEST(Httpget, StreamsTheBodyAsItArrives)
{
    PipedChild child; // waited for after the peer has gone, on every path
    auto peer = std::make_unique<ScriptedPeer>(std::vector<PeerScript>{
        {PeerStep::readRequest(), PeerStep::send("HTTP/1.0 200 OK\r\n\r\nfirst part\n"),
         PeerStep::pause(60000), PeerStep::send("rest\n")}});
    ASSERT_TRUE(startPiped(child, {url(*peer)}));
    std::string got;
    ASSERT_TRUE(child.readUntil(got, "first part\n")) << got;
    EXPECT_TRUE(child.Running()) << "the reply had ended already";
    peer.reset(); // ends the pause and the connection
}

// The private header file of a request with data from a file lies under
// $TMPDIR while the reply arrives, and is gone afterwards, whether the
// fetch succeeds or fails.
TEST(Httpget, HeaderFileLivesInTmpdirAndIsRemoved)
{
    TempDir dir;
    const std::string data = dir.file("data.bin", "payload");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        TempDir tmp;
        // A body shorter than announced fails once the peer closes.
        const std::string reply = std::string("HTTP/1.0 200 OK\r\n") +
                                  (fails ? "Content-Length: 100\r\n" : "") + "X-Reply: 1\r\n\r\n";
        PeerScript script = {PeerStep::readRequest(), PeerStep::send(reply + "body"), PeerStep::pause(60000)};
        PipedChild child; // waited for after the peer has gone, on every path
        auto peer = std::make_unique<ScriptedPeer>(std::vector<PeerScript>{script});
        RunOptions o = RunOptions::in(dir.path());
        o.env = {"TMPDIR=" + tmp.path()};
        ASSERT_TRUE(startPiped(child, {"-i", "--data-binary", "@" + data, url(*peer)}, o));
        std::string got;
        ASSERT_TRUE(child.readUntil(got, reply + "body"));
        const auto during = tmpEntries(tmp.path());
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(std::filesystem::path(during[0]).filename().string().starts_with("httpget-header-"));
        EXPECT_EQ(readFile(during[0]), reply);
        peer.reset();
        EXPECT_EQ(child.Wait(), fails ? 18 : 0);
        EXPECT_TRUE(tmpEntries(tmp.path()).empty());
        EXPECT_EQ(tmpEntries(dir.path()).size(), 1u);
    }
}

// `script` gives httpget a terminal: the meter shows there, and only there.
TEST_F(HttpgetNginx, ProgressMeterOnlyOnATerminal)
{
    TempDir dir;
    const std::string pageUrl = server->url("/page.html");
    struct Case {
        std::string options;
        bool meter;
    };
    for (const Case &c : {Case{"", true}, Case{"-s", false}, Case{"-#", false}}) {
        SCOPED_TRACE(c.options);
        const std::string command =
            std::string(Httpget) + " " + c.options + " -o " + dir.path("page") + " " + pageUrl;
        const Outcome r = run({"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"});
        EXPECT_EQ(r.status, 0) << r.out;
        const bool shown = r.out.find("1.0 KiB of 1.0 KiB  100%") != std::string::npos &&
                           r.out.find("/s  0:00:0") != std::string::npos &&
                           r.out.find("left 0:00:00") != std::string::npos;
        EXPECT_EQ(shown, c.meter) << r.out;
        EXPECT_EQ(r.out.find(std::string(72, '#') + " 100.0%") != std::string::npos, c.options == "-#")
            << r.out;
    }
    const Outcome plain = httpget({"-o", dir.path("page"), pageUrl});
    EXPECT_EQ(plain.err, "");
}

} // namespace
