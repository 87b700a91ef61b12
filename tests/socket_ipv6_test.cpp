// SPDX-License-Identifier: Apache-2.0
// The socket component with AllowIPv6: literals and names of either family,
// the race between families (RFC 8305), the resolver's own words for a name
// that does not exist, and IPv4 alone with the switch off.
#include "socket/Psock.h"
#include "support/ScriptedPeer.h"
#include "support/SocketTestUtil.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>

using socktest::AddressList;
using socktest::HangingListener;

namespace
{

const PeerScript Greeting = {PeerStep::readBytes(5), PeerStep::send("hi"), PeerStep::close()};

// Lets sock speak either family, with this time limit, to host.
void aimAt(TPowersock &sock, const std::string &host, int32_t timeOut)
{
    sock.AllowIPv6 = true;
    sock.TimeOut = timeOut;
    sock.Host = host;
}

// Connects sock, says hello, and checks that this peer took it.
void exchange(TPowersock &sock, ScriptedPeer &peer)
{
    sock.Port = peer.port();
    sock.Connect();
    ASSERT_TRUE(sock.Connected);
    sock.Write("hello");
    std::string reply;
    sock.CaptureString(reply, -1);
    EXPECT_EQ(reply, "hi");
    EXPECT_EQ(peer.received(), "hello");
    sock.Disconnect();
}

// The process's open descriptors.
size_t openDescriptors()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

} // namespace

TEST(Ipv6, LiteralsAndNamesOfEitherFamilyConnect)
{
    struct Case {
        const char *host;
        std::optional<std::string> answer; // the lookup seam's, when set
        const char *listen;
        const char *peerAddress;
    };
    const Case cases[] = {
        {"::1", {}, "::1", "::1"},
        {"[::1]", {}, "::1", "::1"},
        {"127.0.0.1", {}, "127.0.0.1", "127.0.0.1"},
        {"only-six.test", "::1", "::1", "::1"},
        // Nothing listens on ::1: refused there, the next address is tried at once.
        {"both.test", "::1 127.0.0.1", "127.0.0.1", "127.0.0.1"},
        // Whatever the system's tables say of localhost, ::1 is among its addresses.
        {"localhost", {}, "::1", "::1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        std::optional<AddressList> seam;
        if (c.answer)
            seam.emplace(*c.answer);
        ScriptedPeer peer({Greeting}, c.listen);
        TPowersock sock(nullptr);
        aimAt(sock, c.host, 10000);
        exchange(sock, peer);
        EXPECT_EQ(sock.PeerAddress, c.peerAddress);
    }
}

TEST(Ipv6, TheOtherFamilyWinsWhenTheFirstNeverAnswers)
{
    // The first family's address takes the connect and never completes it;
    // the second family's is tried after the delay and wins.
    for (const bool sixHangs : {true, false}) {
        SCOPED_TRACE(sixHangs ? "IPv6 hangs" : "IPv4 hangs");
        HangingListener hanging(sixHangs);
        ASSERT_TRUE(hanging.full());
        ScriptedPeer peer({Greeting}, sixHangs ? "127.0.0.1" : "::1", hanging.port());
        AddressList seam(sixHangs ? "::1 127.0.0.1" : "127.0.0.1 ::1");
        const size_t descriptors = openDescriptors();
        {
            TPowersock sock(nullptr);
            // A limit far past the attempt delay, which the race must win
            // well within: waiting for the first attempt instead runs into
            // the limit however long it is, so a loaded machine gains room
            // and the test loses nothing.
            aimAt(sock, "race.test", 6000);
            int connects = 0;
            sock.OnConnect = [&](TObject *) { ++connects; };
            exchange(sock, peer);
            EXPECT_EQ(sock.PeerAddress, sixHangs ? "127.0.0.1" : "::1");
            EXPECT_EQ(connects, 1);
        }
        // The losing attempt is closed, not left behind.
        ASSERT_TRUE(peer.waitFinished(1));
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

TEST(Ipv6, OneConnectionWinsWhenBothFamiliesAnswer)
{
    // Whichever wins, it alone carries the data, and the other is closed.
    ScriptedPeer four({Greeting});
    ScriptedPeer six({Greeting}, "::1", four.port());
    AddressList seam("::1 127.0.0.1");
    TPowersock sock(nullptr);
    aimAt(sock, "both.test", 20000);
    sock.Port = four.port();
    sock.Connect();
    sock.Write("hello");
    std::string reply;
    sock.CaptureString(reply, -1);
    EXPECT_EQ(reply, "hi");
    sock.Disconnect();
    ScriptedPeer &winner = sock.PeerAddress == "::1" ? six : four;
    ScriptedPeer &loser = sock.PeerAddress == "::1" ? four : six;
    EXPECT_EQ(winner.received(), "hello");
    EXPECT_EQ(loser.received(), "");
    EXPECT_TRUE(loser.accepted() == 0 || loser.waitFinished(1));
}

TEST(Ipv6, TheTimeLimitBoundsTheWholeRace)
{
    HangingListener six(true);
    ASSERT_TRUE(six.full());
    AddressList seam("::1");
    TPowersock sock(nullptr);
    aimAt(sock, "silent.test", 300);
    sock.Port = six.port();
    int failures = 0;
    sock.OnConnectionFailed = [&](TObject *) { ++failures; };
    EXPECT_EQ(errorOf<ESockError>([&] { sock.Connect(); }), "Connection Timed out");
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(sock.Connected);
    EXPECT_TRUE(sock.PeerAddress.empty());
}

TEST(Ipv6, AFailedLookupSaysWhatTheResolverSays)
{
    AddressList seam("");
    TPowersock sock(nullptr);
    sock.AllowIPv6 = true;
    sock.Host = "nosuch.test";
    sock.Port = 80;
    EXPECT_EQ(errorOf<ELookupError>([&] { sock.Connect(); }), "Name or service not known");

    // OnInvalidHost may still name another host, once.
    ScriptedPeer peer({Greeting}, "::1");
    int asked = 0;
    sock.OnInvalidHost = [&](bool &handled) {
        ++asked;
        sock.Host = "::1";
        handled = true;
    };
    exchange(sock, peer);
    EXPECT_EQ(asked, 1);
}

TEST(Ipv6, WithTheSwitchOffOnlyIpv4IsSpoken)
{
    TPowersock sock(nullptr);
    sock.Host = "::1";
    sock.Port = 80;
    EXPECT_EQ(errorOf<ESockError>([&] { sock.Connect(); }), "Null Remote Address");

    ScriptedPeer peer({Greeting});
    sock.Host = "127.0.0.1";
    exchange(sock, peer);
    EXPECT_EQ(sock.RemoteAddress.sin_family, ws::WS_AF_INET);
    EXPECT_EQ(sock.RemoteAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(sock.PeerAddress, "127.0.0.1");
}
