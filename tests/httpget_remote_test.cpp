// SPDX-License-Identifier: Apache-2.0
// -w's %{remote_ip} and %{remote_port} name the address httpget connected
// to, of either family, as curl's do.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Whether this machine can listen on the IPv6 loopback address.
bool hasIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

} // namespace

TEST(HttpgetRemote, RemoteIpAndPortOfEitherFamilyAsCurl)
{
    const std::string page = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        // The IPv4 case has run by then.
        if (host == "::1" && !hasIpv6Loopback())
            GTEST_SKIP() << "no ::1 on this machine";
        ScriptedPeer peer(ScriptedPeer::httpReplies({page, page}), host);
        const std::vector<std::string> args = {
            "-s", "-o", "/dev/null", "-w", "%{remote_ip} %{remote_port}", url(peer)};
        std::vector<std::string> curl = {"/usr/bin/curl"};
        curl.insert(curl.end(), args.begin(), args.end());
        const Outcome expected = run(curl);
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(expected.out, host + " " + std::to_string(peer.port()));
        const Outcome got = httpget(args);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, expected.out);
    }
}
