// SPDX-License-Identifier: Apache-2.0
// The socket component's life cycle, errors, status reports, host lookup,
// connect and disconnect, and the peer's close.
#include "socket/Psock.h"
#include "support/LoopbackPort.h"
#include "support/ScriptedPeer.h"
#include "support/SocketTestUtil.h"
#include "support/TempFiles.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>

using socktest::Connected;
using socktest::pumpFor;
using socktest::pumpUntil;
using socktest::Resolver;

namespace
{

// Turns the outcome of Connect into a string that a test can compare: the message of an
// ESockError, or "connected" when Connect returns. ETimedOut ends up here too, since it is caught
// as an ESockError; exceptions outside that family pass through to the test.
std::string connectError(TPowersock &sock)
{
    try {
        sock.Connect();
    } catch (const ESockError &e) {
        return e.Message;
    }
    return "connected";
}

// Whether sock, as it is, gets a connection to a fresh peer.
std::string connectToAPeer(TPowersock &sock)
{
    // The peer is local, so it is gone once the answer is returned. The component may still count
    // as connected then, but there is no one left to talk to, so callers look at the returned
    // text.
    ScriptedPeer peer({{PeerStep::hold(100)}});
    // Host and Port of the caller's component are overwritten here and stay so afterwards; Proxy,
    // TimeOut and the flags are used as the caller left them.
    sock.Host = "127.0.0.1";
    sock.Port = peer.port();
    return connectError(sock);
}

// The component is a local, destroyed before "constructed" is returned. The owner is passed in so
// that the caller can check afterwards that a constructor which threw left no entry in the owner's
// list.
std::string constructionError(TComponent *owner)
{
    try {
        TPowersock sock(owner);
    } catch (const ESockError &e) {
        return e.Message;
    }
    return "constructed";
}

// Takes every free descriptor below `below` and lowers the limit to it, so
// that no new descriptor can be opened; all is given back at the end.
class DescriptorsTaken
{
public:
    // Relies on POSIX giving out the lowest free descriptor: once open returns a number at or
    // above `below`, everything under it is in use. With below = 7 and 0 to 4 in use, 5 and 6 are
    // kept as fillers, the next one (7 or higher) is closed again, and the limit becomes 7, which
    // allows the numbers 0 to 6, all taken.
    explicit DescriptorsTaken(int below)
    {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            if (fd >= below) {
                ::close(fd);
                break;
            }
            FFillers.push_back(fd);
        }
        ::getrlimit(RLIMIT_NOFILE, &FSaved);
        // Copied from the saved limits so that the hard limit stays as it was. Lowering that too
        // would keep an unprivileged process from raising the soft limit again in the destructor.
        rlimit lowered = FSaved;
        lowered.rlim_cur = static_cast<rlim_t>(below);
        FLowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // Runs at the end of the enclosing block, so whatever needs a descriptor of its own, such as a
    // ScriptedPeer, has to come after that block.
    ~DescriptorsTaken()
    {
        ::setrlimit(RLIMIT_NOFILE, &FSaved);
        for (int fd : FFillers)
            ::close(fd);
    }
    // A copy would close the same fillers a second time and set the limit back twice.
    DescriptorsTaken(const DescriptorsTaken &) = delete;
    DescriptorsTaken &operator=(const DescriptorsTaken &) = delete;
    // Tests assert this first: with the limit unchanged, an open could still get a number above
    // the fillers, and the failure they wait for would not come.
    bool lowered() const { return FLowered; }

    // The descriptor the next open would get.
    static int lowestFree()
    {
        // Opens and closes at once, so the number holds only until something else in the process
        // opens or closes a descriptor. Use it right before it is needed.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(fd);
        return fd;
    }

private:
    // Owned by this object from the open until the destructor closes them.
    std::vector<int> FFillers;
    rlimit FSaved{};
    bool FLowered = false;
};

} // namespace

// ---------------------------------------------------------------- life cycle

TEST(SocketLifeCycle, NewComponentState)
{
    TComponent owner(nullptr);
    auto *sock = new TPowersock(&owner); // owned by owner
    EXPECT_EQ(sock->ReportLevel, 0);
    EXPECT_EQ(sock->TimeOut, 0);
    // The flags are joined into one check, so a failure here says that one of them was set but not
    // which.
    EXPECT_FALSE(sock->Connected || sock->Canceled || sock->TimedOut || sock->LookupDone || sock->Succeeded ||
                 sock->Destroying);
    EXPECT_TRUE(sock->Host.empty() && sock->Proxy.empty());
    EXPECT_EQ(sock->Port, 0);
    EXPECT_EQ(sock->RemoteAddress.sin_addr.s_addr, 0u);
    // With SocketOnFirstConnect off, the constructor itself opens the socket; the next test covers
    // the other setting.
    EXPECT_NE(sock->SocketHandle, ws::INVALID_SOCKET);
    ASSERT_NE(sock->TimeOutTimer, nullptr);
    EXPECT_FALSE(sock->TimeOutTimer->Enabled());
    EXPECT_NE(sock->HostEntBuffer, nullptr);
    EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST(SocketLifeCycle, SocketOnFirstConnectOpensNoneBefore)
{
    // Made with the switch on, a component holds no socket until it
    // connects, and then connects, sends and closes as any other.
    TPowersock::SocketOnFirstConnect = true;
    // An optional, so that the construction can be placed between the two settings of the switch
    // and the component can be destroyed before the last check.
    std::optional<TPowersock> sock;
    sock.emplace(nullptr);
    // The switch is static and would act on components made later, also in other tests, so it is
    // turned off right after the construction it is meant for. The Connect below then opens the
    // socket although the switch is off by that time.
    TPowersock::SocketOnFirstConnect = false;
    EXPECT_EQ(sock->SocketHandle, ws::INVALID_SOCKET);
    ScriptedPeer peer({{PeerStep::send("hi"), PeerStep::close()}});
    sock->Host = "127.0.0.1";
    sock->Port = peer.port();
    sock->TimeOut = 5000;
    sock->Connect();
    EXPECT_TRUE(sock->Connected);
    EXPECT_NE(sock->SocketHandle, ws::INVALID_SOCKET);
    std::string reply;
    // A count of -1 reads until the data ends, which here is the peer's close after "hi".
    sock->CaptureString(reply, -1);
    EXPECT_EQ(reply, "hi");
    sock->Disconnect();
    sock.reset();
    // A component made after the switch is off opens its socket at once.
    TPowersock plain(nullptr);
    EXPECT_NE(plain.SocketHandle, ws::INVALID_SOCKET);
}

TEST(SocketLifeCycle, TwoComponentsShareTheStartUp)
{
    // A component still alive from elsewhere would already have made the start-up, and `first`
    // would then not be the one that fills in its WinsockInfo below.
    ASSERT_EQ(TPowersock::WinsockUsers, 0);
    auto first = std::make_unique<TPowersock>(nullptr);
    auto second = std::make_unique<TPowersock>(nullptr);
    EXPECT_EQ(TPowersock::WinsockUsers, 2);
    ASSERT_EQ(first->WinsockInfo->Count(), 6);
    EXPECT_EQ((*first->WinsockInfo)[0], "Version= 1.1");
    EXPECT_EQ((*first->WinsockInfo)[1], "High Version= 1.1");
    EXPECT_EQ((*first->WinsockInfo)[2].rfind("Description= ", 0), 0u);
    EXPECT_EQ((*first->WinsockInfo)[3], "System= Running");
    EXPECT_EQ((*first->WinsockInfo)[4], "Max Sockets= 65534");
    EXPECT_EQ((*first->WinsockInfo)[5], "Max Udp pack size= 65507");
    // The start-up's details go to the component that caused it. The second one just raises the
    // user count: its list stays empty and its WSAData stays zero.
    EXPECT_EQ(second->WinsockInfo->Count(), 0);
    EXPECT_EQ(second->WSAData.wVersion, 0);

    // The start-up lasts until the last component goes.
    first.reset();
    EXPECT_EQ(TPowersock::WinsockUsers, 1);
    // A bare ws::socket call works only while the start-up is in force, so it serves as a probe:
    // it succeeds here with one user left, and the same call fails further down once the count is
    // 0.
    const ws::SOCKET probe = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    EXPECT_NE(probe, ws::INVALID_SOCKET);
    ws::closesocket(probe);
    second.reset();
    EXPECT_EQ(TPowersock::WinsockUsers, 0);
    EXPECT_EQ(ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
}

TEST(SocketLifeCycle, FailedConstructionGivesItsShareBack)
{
    ASSERT_EQ(TPowersock::WinsockUsers, 0);
    TComponent owner(nullptr);
    {
        // The lowest free number is used as the limit. If it is 5, the first open in
        // DescriptorsTaken returns 5 and is closed again, no filler is kept, and the limit of 5
        // allows 0 to 4, which are in use. The component's constructor then cannot open its
        // socket.
        DescriptorsTaken taken(DescriptorsTaken::lowestFree());
        ASSERT_TRUE(taken.lowered());
        EXPECT_EQ(constructionError(&owner), "Initializaton of windows sockets failed");
    }
    // A constructor that throws gets no destructor call, so it has to lower the user count and
    // leave the owner's list by itself before the exception goes out.
    EXPECT_EQ(TPowersock::WinsockUsers, 0);
    EXPECT_EQ(owner.ComponentCount(), 0);
    // The start-up that the failed component made was undone.
    EXPECT_EQ(ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);

    // A second component that fails leaves the first one's share alone.
    TPowersock first(nullptr);
    {
        DescriptorsTaken taken(DescriptorsTaken::lowestFree());
        ASSERT_TRUE(taken.lowered());
        EXPECT_EQ(constructionError(&owner), "Initializaton of windows sockets failed");
    }
    EXPECT_EQ(TPowersock::WinsockUsers, 1);
    // Six lines mean that `first` made a start-up of its own, which it could do only because the
    // failed component before it had given its share back.
    EXPECT_EQ(first.WinsockInfo->Count(), 6);
    // The connection shows that the start-up is still in force after the second failure. It is
    // made outside the block because the peer and the socket need free descriptors.
    EXPECT_EQ(connectToAPeer(first), "connected");
}

TEST(SocketLifeCycle, DestroyingFiresNeitherDisconnectNorStatus)
{
    // Declared outside the block because the handlers refer to them and are still set while the
    // fixture is being destroyed, which is the moment under test.
    int disconnects = 0, statuses = 0;
    {
        Connected c({PeerStep::hold(200)});
        // The level at which the tests below see the most texts, so that a report made during
        // destruction would not be held back by the filter.
        c.sock.ReportLevel = 8;
        c.sock.OnDisconnect = [&](TObject *) { ++disconnects; };
        c.sock.OnStatus = [&](TComponent *, const std::string &) { ++statuses; };
    }
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(statuses, 0);
}

// ---------------------------------------------------------------- errors and status

TEST(SocketErrors, ErrorMessageTexts)
{
    TPowersock sock(nullptr);
    // Three forms are covered: a known code gives number, colon and text, an unknown one gives the
    // "Unknown Error No." form, and 0 gives an empty string.
    const std::pair<uint16_t, std::string> cases[] = {
        {10061, "10061:Connection refused"},
        {10004, "10004:Interrupted system call"},
        {10065, "10065:No route to Host"},
        {11003, "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
        {11004, "11004:Valid name, no data record of requested type"},
        {10100, "Unknown Error No. 10100"},
        {0, ""},
    };
    for (const auto &[code, text] : cases) {
        // Starts out non-empty to show that the old content is replaced and not added to, also for
        // code 0, where the result is empty.
        std::string message = "stale";
        sock.ErrorMessage(code, message);
        EXPECT_EQ(message, text) << code;
    }
}

TEST(SocketErrors, CheckSocketErrorRaisesAllButTheExpectedCode)
{
    TPowersock sock(nullptr);
    std::vector<std::pair<uint16_t, std::string>> fired;
    sock.OnSocketError = [&](TObject *, uint16_t code, const std::string &text) {
        fired.emplace_back(code, text);
    };
    // Filled beforehand so that the check below can see it emptied when the expected code is
    // found.
    std::string text = "x";

    // The last error equals the expected code: it is recorded in LastErrorNo, but nothing is
    // raised and no event is fired.
    ws::WSASetLastError(10035);
    EXPECT_NO_THROW(sock.CheckSocketError(10035, text));
    EXPECT_EQ(sock.LastErrorNo, 10035);
    EXPECT_TRUE(text.empty());
    // 9999 differs from the expected 10035 and still neither raises nor fires the event, so not
    // every other code counts as an error.
    ws::WSASetLastError(9999);
    EXPECT_NO_THROW(sock.CheckSocketError(10035, text));
    EXPECT_TRUE(fired.empty());

    ws::WSASetLastError(10061);
    // Written out instead of EXPECT_THROW because the message is compared as well; FAIL catches
    // the case where nothing is thrown.
    try {
        sock.CheckSocketError(10035, text);
        FAIL() << "no exception";
    } catch (const ESockError &e) {
        EXPECT_EQ(e.Message, "10061:Connection refused");
    }
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].first, 10061);
    EXPECT_EQ(fired[0].second, "10061:Connection refused");

    // The event comes before the raise: what its handler throws leaves in
    // place of the ESockError.
    sock.OnSocketError = [](TObject *, uint16_t, const std::string &) {
        throw std::runtime_error("handler");
    };
    ws::WSASetLastError(10054);
    EXPECT_THROW(sock.CheckSocketError(10035, text), std::runtime_error);
    // The code is on record although the handler threw, so LastErrorNo can be relied on after
    // either exception.
    EXPECT_EQ(sock.LastErrorNo, 10054);
}

TEST(SocketStatus, LevelsFilterTheReports)
{
    ScriptedPeer peer({{PeerStep::readBytes(2), PeerStep::close()}});
    TPowersock sock(nullptr);
    std::vector<std::string> seen;
    sock.OnStatus = [&](TComponent *sender, const std::string &status) {
        EXPECT_EQ(sender, &sock);
        seen.push_back(status);
    };
    sock.Host = "127.0.0.1";
    sock.Port = peer.port();
    sock.Connect();
    // ReportLevel is still 0 here, so a whole Connect neither calls OnStatus nor changes
    // StatusText.
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(sock.StatusText.empty());

    sock.ReportLevel = 4;
    sock.Writeln("");
    sock.Disconnect();
    // At level 4 the two operations give one text apiece. At level 8, Writeln also reports
    // "Writeln", "Write" and the timer texts, and Disconnect also reports "Disconnecting"; the
    // table in EachOperationReportsItsLevel8Texts has those.
    EXPECT_EQ(seen, (std::vector<std::string>{"Sending Buffer", "Request Close Socket"}));
    EXPECT_EQ(sock.StatusText, "Request Close Socket");
}

TEST(SocketStatus, ConnectReportsInOrderAndAThrowingHandlerIsHarmless)
{
    ScriptedPeer peer({{PeerStep::hold(100)}});
    TPowersock sock(nullptr);
    std::vector<std::string> seen;
    sock.OnStatus = [&](TComponent *, const std::string &status) {
        seen.push_back(status);
        // Thrown on each of the four reports. That all four are in the list shows that a throwing
        // handler is neither dropped after its first fault nor able to cut the connect short.
        throw std::runtime_error("handler fault");
    };
    sock.ReportLevel = 8;
    sock.Host = "127.0.0.1";
    sock.Port = peer.port();
    EXPECT_NO_THROW(sock.Connect());
    EXPECT_TRUE(sock.Connected);
    // The timer texts appear although TimeOut is 0 here, so they do not prove that a time limit
    // was running.
    EXPECT_EQ(seen, (std::vector<std::string>{"Connecting", "Resolve Host", "Timer On", "Timer Off"}));
}

TEST(SocketStatus, EachOperationReportsItsLevel8Texts)
{
    using Texts = std::vector<std::string>;
    TempDir dir("vellumo-socket");
    const std::string file = dir.file("one", "x");
    // `connect` tells whether the fixture connects before recording starts; the cases that test
    // Connect itself leave it false and do so in `run`. `texts` is the exact list, in order, so a
    // report added to or moved within the component has to be changed here too.
    struct Case {
        const char *operation;
        PeerScript script;
        bool connect;
        std::function<void(TPowersock &)> run;
        Texts texts;
    };
    // Swallows the error that some cases end in on purpose, since just the reports count there.
    // Exceptions that do not derive from Exception still get out and fail the test.
    const auto quietly = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const Exception &) {
        }
    };
    const Case cases[] = {
        {"Connect to an address",
         {PeerStep::hold(500)},
         false,
         [](TPowersock &s) { s.Connect(); },
         {"Connecting", "Resolve Host", "Timer On", "Timer Off"}},
        {"Connect by name",
         {PeerStep::hold(500)},
         false,
         [](TPowersock &s) {
             Resolver::Guard resolver(Resolver::Answer);
             // A name costs one more wait than an address: there are two pairs of Timer On and
             // Timer Off, where the address case above has one.
             s.Host = "peer.test";
             s.Connect();
         },
         {"Connecting", "Resolve Host", "Timer On", "Timer Off", "Timer On", "Timer Off"}},
        {"lookup time limit",
         {PeerStep::hold(500)},
         false,
         [&](TPowersock &s) {
             Resolver::Guard resolver(Resolver::Never);
             s.Host = "silent.test";
             s.TimeOut = 50;
             // A time limit ends the wait by way of Abort, which in turn cancels: the "Abort" and
             // "Canceling" after "Timer Triggered" are the same two texts that the Abort case
             // gives by itself.
             quietly([&] { s.Connect(); });
         },
         {"Connecting", "Resolve Host", "Timer On", "Timer Triggered", "Timer Off", "Abort", "Canceling",
          "Timer Off"}},
        {"Disconnect",
         {PeerStep::hold(500)},
         true,
         [](TPowersock &s) { s.Disconnect(); },
         {"Disconnecting", "Request Close Socket"}},
        {"DataAvailable",
         {PeerStep::hold(500)},
         true,
         [](TPowersock &s) { s.DataAvailable(); },
         {"Data Available"}},
        {"Write",
         {PeerStep::hold(500)},
         true,
         [](TPowersock &s) { s.Write("x"); },
         {"Write", "Sending Buffer", "Timer On", "Timer Off"}},
        {"Writeln",
         {PeerStep::hold(500)},
         true,
         [](TPowersock &s) { s.Writeln("x"); },
         {"Writeln", "Write", "Sending Buffer", "Timer On", "Timer Off"}},
        {"ReadLn",
         {PeerStep::send("line\n"), PeerStep::hold(500)},
         true,
         [](TPowersock &s) {
             std::string line;
             s.ReadLn(line);
         },
         {"ReadLn", "Timer On", "Timer Off"}},
        {"ReadLn time limit",
         {PeerStep::hold(2000)},
         true,
         [&](TPowersock &s) {
             std::string line;
             s.TimeOut = 50;
             quietly([&] { s.ReadLn(line); });
         },
         {"ReadLn", "Timer On", "Timer Triggered", "Timer Off", "Abort", "Canceling", "Timer Off"}},
        {"CaptureString",
         {PeerStep::send("abc"), PeerStep::hold(500)},
         true,
         [](TPowersock &s) {
             std::string text;
             // The peer sends three bytes and keeps the connection open, so the count of 3 is what
             // ends the read.
             s.CaptureString(text, 3);
         },
         {"Capture String", "Timer On", "Timer On", "Timer Off"}},
        {"CaptureFile cancelled by its packet event",
         {PeerStep::send("abc"), PeerStep::hold(500)},
         true,
         [&](TPowersock &s) {
             // Cancels from inside the capture, while its first data is being handled. Texts still
             // follow "Canceling", so the capture does not stop on the spot.
             s.OnPacketRecvd = [&](TObject *) { s.Cancel(); };
             quietly([&] { s.CaptureFile(dir.path("out")); });
         },
         {"CaptureFile", "Timer On", "Canceling", "Timer On", "Timer Off"}},
        {"SendFile", {PeerStep::hold(500)}, true, [&](TPowersock &s) { s.SendFile(file); }, {"SendFile"}},
        {"Transaction",
         {PeerStep::send("220 ok\r\n"), PeerStep::hold(500)},
         true,
         [](TPowersock &s) {
             std::string reply;
             // The list is that of Writeln followed by that of ReadLn, and then the reply itself
             // as a status text, line end included.
             s.Transaction("NOOP", reply);
         },
         {"Transaction", "Writeln", "Write", "Sending Buffer", "Timer On", "Timer Off", "ReadLn", "Timer On",
          "Timer Off", "220 ok\r\n"}},
        {"Cancel", {PeerStep::hold(500)}, true, [](TPowersock &s) { s.Cancel(); }, {"Canceling"}},
        {"Abort", {PeerStep::hold(500)}, true, [](TPowersock &s) { s.Abort(); }, {"Abort", "Canceling"}},
        {"an error's text",
         {PeerStep::hold(500)},
         true,
         [&](TPowersock &s) {
             std::string text;
             ws::WSASetLastError(10054);
             // 10054 is not the expected 10035, so the check looks up the message, which is
             // reported, and raises.
             quietly([&] { s.CheckSocketError(10035, text); });
         },
         {"Looking Up Error Message"}},
    };
    for (const auto &c : cases) {
        Connected fixture(c.script, c.connect);
        // Whatever the peer sends is there before the operation starts.
        if (!c.script.empty() && c.script[0].kind == PeerStep::Send) {
            // With the data already there, the number of waits, and with it the number of timer
            // texts, does not depend on timing. The polling happens before ReportLevel is raised,
            // otherwise its own "Data Available" reports would land in the list.
            ASSERT_TRUE(pumpUntil([&] { return fixture.sock.DataAvailable(); })) << c.operation;
        }
        Texts seen;
        fixture.sock.ReportLevel = 8;
        fixture.sock.OnStatus = [&](TComponent *, const std::string &status) { seen.push_back(status); };
        c.run(fixture.sock);
        // `seen` is declared after the fixture and so destroyed before it; a report made while the
        // fixture goes away would write into a dead vector.
        fixture.sock.OnStatus = nullptr;
        EXPECT_EQ(seen, c.texts) << c.operation;
    }
}

// ---------------------------------------------------------------- resolve and connect

TEST(SocketConnect, DottedAddressNeedsNoLookup)
{
    ScriptedPeer peer({{PeerStep::hold(100)}});
    // The scripted resolver records the names it is asked for, so the empty list below proves that
    // no lookup took place, which the missing OnHostResolved event alone would not.
    Resolver::Guard resolver(Resolver::Answer);
    TPowersock sock(nullptr);
    int resolved = 0, connects = 0;
    sock.OnHostResolved = [&](TComponent *) { ++resolved; };
    sock.OnConnect = [&](TObject *) { ++connects; };
    sock.Host = "127.0.0.1";
    // For peer port 5000 this sets 70536, whose low 16 bits are 5000 again; the sin_port check
    // below sees just that part.
    sock.Port = 0x10000 + peer.port(); // only the low 16 bits count
    sock.Connect();
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(resolved, 0);
    EXPECT_TRUE(Resolver::instance().names().empty());
    EXPECT_EQ(sock.RemoteAddress.sin_family, ws::WS_AF_INET);
    // The parentheses around the name keep a macro called ntohs, which some system headers define,
    // from being expanded here.
    EXPECT_EQ((ws::ntohs)(sock.RemoteAddress.sin_port), peer.port());
}

TEST(SocketConnect, LocalhostIsLookedUp)
{
    ScriptedPeer peer({{PeerStep::hold(100)}});
    TPowersock sock(nullptr);
    int resolved = 0;
    sock.OnHostResolved = [&](TComponent *) { ++resolved; };
    sock.Host = "localhost";
    sock.Port = peer.port();
    sock.Connect();
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(resolved, 1);
    // s_addr is in network byte order, hence htonl on the expected value.
    EXPECT_EQ(sock.RemoteAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(SocketConnect, AllOnesAddressAndProxyNameAreLookedUp)
{
    ScriptedPeer peer({{PeerStep::hold(100)}});
    Resolver::Guard resolver(Resolver::Answer);
    TPowersock sock(nullptr);
    // As a number this address equals INADDR_NONE, the value inet_addr returns for text that is no
    // address, so it cannot be told from a name that way and goes to the resolver like one.
    sock.Host = "255.255.255.255";
    sock.Port = 1;
    sock.Proxy = "proxy.test";
    sock.ProxyPort = peer.port();
    sock.Connect();
    EXPECT_TRUE(sock.Connected);
    // With a proxy set, the proxy's name is the one looked up and ProxyPort the port used. Host
    // does not reach the resolver until Proxy is cleared below.
    EXPECT_EQ(Resolver::instance().names(), std::vector<std::string>{"proxy.test"});

    sock.Disconnect();
    sock.Proxy.clear();
    sock.Port = unusedLoopbackPort();
    EXPECT_EQ(connectError(sock), "Connection Failed");
    EXPECT_EQ(Resolver::instance().names(), (std::vector<std::string>{"proxy.test", "255.255.255.255"}));
}

TEST(SocketConnect, UnresolvableNameAndTheInvalidHostHandler)
{
    Resolver::Guard resolver(Resolver::NotFound);
    TPowersock sock(nullptr);
    sock.Host = "no.such.host";
    sock.Port = 80;
    EXPECT_EQ(connectError(sock), "Null Remote Address");
    EXPECT_EQ(Resolver::instance().names().size(), 1u);

    // Handled without a change: looked up once more, never asked again.
    int asked = 0;
    sock.OnInvalidHost = [&](bool &Handled) {
        ++asked;
        Handled = true;
    };
    EXPECT_EQ(connectError(sock), "Null Remote Address");
    EXPECT_EQ(asked, 1);
    // One lookup from the first Connect plus two from this one, before and after the handler,
    // gives 3. The unhandled round below adds a single lookup and gives 4.
    EXPECT_EQ(Resolver::instance().names().size(), 3u);

    // Not handled: no second lookup.
    sock.OnInvalidHost = [&](bool &) { ++asked; };
    EXPECT_EQ(connectError(sock), "Null Remote Address");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Resolver::instance().names().size(), 4u);

    // A handler that gives a usable host gets the connection.
    ScriptedPeer peer({{PeerStep::hold(100)}});
    sock.OnInvalidHost = [&](bool &Handled) {
        // Host and Port are both read again after the handler returns. The new host is a dotted
        // address, so the second attempt needs no lookup.
        sock.Host = "127.0.0.1";
        sock.Port = peer.port();
        Handled = true;
    };
    EXPECT_EQ(connectError(sock), "connected");
}

TEST(SocketConnect, RefusedConnectionFailsAfterTheEvent)
{
    TPowersock sock(nullptr);
    // The handler and the catch block write into the same list, which makes the order of event and
    // exception visible.
    std::vector<std::string> order;
    sock.OnConnectionFailed = [&](TObject *) { order.push_back("event"); };
    sock.Host = "127.0.0.1";
    sock.Port = unusedLoopbackPort();
    try {
        sock.Connect();
    } catch (const ESockError &e) {
        order.push_back(e.Message);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"event", "Connection Failed"}));
    EXPECT_FALSE(sock.Connected);

    // The socket of a failed connect is replaced by Disconnect; then it works.
    sock.Disconnect();
    EXPECT_EQ(connectToAPeer(sock), "connected");
}

TEST(SocketConnect, AlreadyConnectedLeavesTheConnectionAlone)
{
    ScriptedPeer peer({{PeerStep::readBytes(4), PeerStep::close()}});
    TPowersock sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = peer.port();
    sock.Connect();
    EXPECT_EQ(connectError(sock), "Already connected");
    EXPECT_TRUE(sock.Connected);
    // The peer getting these bytes proves that the refused second Connect left the first socket
    // open and in use.
    sock.Write("ping");
    EXPECT_TRUE(pumpUntil([&] { return peer.received() == "ping"; }));
}

TEST(SocketConnect, TimeLimitsOfLookupAndConnect)
{
    {
        Resolver::Guard resolver(Resolver::Never);
        TPowersock sock(nullptr);
        bool failedEvent = false;
        sock.OnConnectionFailed = [&](TObject *) { failedEvent = true; };
        sock.Host = "silent.test";
        sock.TimeOut = 200;
        EXPECT_EQ(connectError(sock), "Host Lookup Timed Out");
        // A limit that runs out during the lookup does not fire OnConnectionFailed, while one that
        // runs out during the connect does, as the second block shows.
        EXPECT_FALSE(failedEvent);
        EXPECT_TRUE(sock.TimedOut && sock.Canceled);
        EXPECT_FALSE(sock.TimeOutTimer->Enabled());
    }
    {
        socktest::HangingListener listener;
        // The listener must have no room left, or the connect would complete and the time limit
        // would not be reached.
        ASSERT_TRUE(listener.full());
        TPowersock sock(nullptr);
        bool failedEvent = false;
        sock.OnConnectionFailed = [&](TObject *) { failedEvent = true; };
        sock.Host = "127.0.0.1";
        sock.Port = listener.port();
        sock.TimeOut = 200;
        EXPECT_EQ(connectError(sock), "Connection Timed out");
        EXPECT_TRUE(failedEvent);
        // Both flags are set, since the limit works through a cancel; Canceled alone does not tell
        // a time limit from a call to Cancel.
        EXPECT_TRUE(sock.TimedOut && sock.Canceled);
        EXPECT_FALSE(sock.Connected);
    }
}

TEST(SocketConnect, EveryTimeLimitIsAnETimedOut)
{
    // Callers tell a time limit from a failure by its type, on either
    // family's path; a plain ESockError would leave this test.
    struct Case {
        const char *what;
        bool allowIPv6;
        bool lookupNeverAnswers;
        const char *message;
    };
    const Case cases[] = {
        {"IPv4 lookup", false, true, "Host Lookup Timed Out"},
        {"IPv4 connect", false, false, "Connection Timed out"},
        {"lookup of both families", true, true, "Host Lookup Timed Out"},
        {"connect race", true, false, "Connection Timed out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An optional, so that the guard lives through the whole round when it is needed and the
        // two connect cases run without it.
        std::optional<Resolver::Guard> resolver;
        if (c.lookupNeverAnswers)
            resolver.emplace(Resolver::Never);
        socktest::HangingListener listener(c.allowIPv6);
        ASSERT_TRUE(listener.full());
        TPowersock sock(nullptr);
        sock.AllowIPv6 = c.allowIPv6;
        // The lookup cases use a name that gets no answer; the connect cases use a literal address
        // of the listener's family, so that no lookup comes before the connect.
        sock.Host = c.lookupNeverAnswers ? "silent.test" : c.allowIPv6 ? "::1" : "127.0.0.1";
        sock.Port = listener.port();
        sock.TimeOut = 200;
        EXPECT_EQ(errorOf<ETimedOut>([&] { sock.Connect(); }), c.message);
        EXPECT_FALSE(sock.Connected);
    }
}

TEST(SocketConnect, CancelAndAbortEndTheWaits)
{
    // A lookup that never answers, with no time limit.
    {
        Resolver::Guard resolver(Resolver::Never);
        TPowersock sock(nullptr);
        sock.Host = "silent.test";
        const auto cancel = socktest::later(50, [&] { sock.Cancel(); });
        EXPECT_EQ(connectError(sock), "Host Lookup Canceled");
        EXPECT_TRUE(sock.Canceled);
        // Cancel sets Canceled alone. This is how a caller can tell it from a time limit, which
        // sets TimedOut as well.
        EXPECT_FALSE(sock.TimedOut);
        // The second round starts with Canceled still set from the first, so it also needs Connect
        // to clear the flag before it waits. Abort gives the same message as Cancel.
        const auto abort = socktest::later(50, [&] { sock.Abort(); });
        EXPECT_EQ(connectError(sock), "Host Lookup Canceled");
    }
    // A connect that neither completes nor fails.
    {
        socktest::HangingListener listener;
        ASSERT_TRUE(listener.full());
        TPowersock sock(nullptr);
        std::vector<std::string> order;
        sock.OnConnectionFailed = [&](TObject *) { order.push_back("event"); };
        sock.Host = "127.0.0.1";
        sock.Port = listener.port();
        const auto cancel = socktest::later(50, [&] { sock.Cancel(); });
        // The argument is evaluated before push_back runs, so the event's entry goes in during
        // Connect and the message follows it.
        order.push_back(connectError(sock));
        EXPECT_EQ(order, (std::vector<std::string>{"event", "Connection Canceled"}));
    }
}

TEST(SocketConnect, ConnectClearsAnEarlierCancel)
{
    TPowersock sock(nullptr);
    sock.Cancel();
    EXPECT_EQ(connectToAPeer(sock), "connected");
    EXPECT_FALSE(sock.Canceled);
}

TEST(SocketConnect, NegativeTimeOutIsARangeError)
{
    ScriptedPeer peer({{PeerStep::hold(100)}});
    TPowersock sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = peer.port();
    sock.TimeOut = -1;
    // The peer would accept the connection, so the exception can come only from the time limit's
    // value.
    EXPECT_THROW(sock.Connect(), ERangeError);
}

// ---------------------------------------------------------------- lookups that answer late

TEST(SocketLookup, ConnectFromAHandlerDuringALookupLeavesThatLookupAlone)
{
    // Both lookups are held until both are out; the one started from the
    // handler connects and disconnects, then the first one's wait must end
    // with its own answer (no time limit would end it otherwise).
    ScriptedPeer peer({{PeerStep::hold(2000)}, {PeerStep::hold(2000)}});
    Resolver::Guard resolver(Resolver::Hold);
    TPowersock sock(nullptr);
    sock.Host = "outer.test";
    sock.Port = peer.port();
    std::string inner = "not run";
    // Declared out here so that the handle outlives the handler that assigns it.
    socktest::Later release;
    const auto innerConnect = socktest::later(50, [&] {
        // Host changes while the outer lookup is out. That lookup already has its name, as the
        // recorded list at the end shows, and Port stays the same, so both connects go to the one
        // peer, which has a script for each.
        sock.Host = "inner.test";
        release = socktest::later(50, [] { Resolver::instance().release(); });
        inner = connectError(sock);
        // The component holds one connection at a time, so the inner one is given up before the
        // outer Connect goes on with its own answer.
        sock.Disconnect();
    });
    bool rescued = false;
    // If the outer wait lost its answer, nothing else would end it. This cancel turns a hang into
    // a failure, and `rescued` tells the two apart.
    const auto rescue = socktest::later(5000, [&] {
        rescued = true;
        sock.Cancel();
    });
    EXPECT_EQ(connectError(sock), "connected");
    EXPECT_FALSE(rescued);
    EXPECT_EQ(inner, "connected");
    EXPECT_EQ(Resolver::instance().names(), (std::vector<std::string>{"outer.test", "inner.test"}));
}

TEST(SocketLookup, LateAnswerAfterCancelOrDestructionIsDropped)
{
    Resolver::Guard resolver(Resolver::Hold);
    auto sock = std::make_unique<TPowersock>(nullptr);
    sock->Host = "slow.test";
    const auto cancel = socktest::later(50, [&] { sock->Cancel(); });
    EXPECT_EQ(connectError(*sock), "Host Lookup Canceled");

    // The answer arrives after the wait gave up: it must not end a later wait
    // (Accept waits for LookupDone) nor reach the component at all.
    sock->LookupDone = false;
    Resolver::instance().release();
    ASSERT_TRUE(pumpUntil([] { return Resolver::instance().answered() == 1; }));
    // The resolver having answered does not mean that the answer was passed on yet; this gives a
    // stray delivery the time to happen before the check.
    pumpFor(100);
    EXPECT_FALSE(sock->LookupDone);

    // The same with the component destroyed while its lookup is out. A
    // component made next most likely gets the freed buffer's memory: the
    // late answer must write nothing there and reach nobody.
    Resolver::Guard again(Resolver::Hold);
    const auto cancelAgain = socktest::later(50, [&] { sock->Cancel(); });
    EXPECT_EQ(connectError(*sock), "Host Lookup Canceled");
    sock.reset();
    TPowersock next(nullptr);
    // A known pattern makes any write by the late answer visible. The comparison below gives the
    // length explicitly, so zero bytes within the buffer count as well.
    std::memset(next.HostEntBuffer.get(), 'u', 1024);
    Resolver::instance().release();
    ASSERT_TRUE(pumpUntil([] { return Resolver::instance().answered() == 1; }));
    pumpFor(100);
    EXPECT_EQ(std::string(next.HostEntBuffer.get(), 1024), std::string(1024, 'u'));
    EXPECT_FALSE(next.LookupDone);
}

// ---------------------------------------------------------------- disconnect and the peer's close

TEST(SocketClose, DisconnectWithoutConnectionStillReplacesTheSocket)
{
    TPowersock sock(nullptr);
    int disconnects = 0;
    sock.OnDisconnect = [&](TObject *) { ++disconnects; };
    sock.Disconnect();
    // The event fires although there was no connection, so a handler cannot take it as proof that
    // one existed.
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(sock.Connected);
    EXPECT_NE(sock.SocketHandle, ws::INVALID_SOCKET);
    // The replacement is registered and usable.
    EXPECT_EQ(connectToAPeer(sock), "connected");
}

TEST(SocketClose, PeerCloseWithNothingUnreadClosesTheComponent)
{
    for (const bool reset : {false, true}) {
        // The pause lets the connect complete before the peer goes.
        Connected c({PeerStep::pause(100), reset ? PeerStep::reset() : PeerStep::close()}, false);
        TPowersock &sock = c.sock;
        int disconnects = 0;
        // Set before Connect, which is why the fixture was told not to connect by itself.
        sock.OnDisconnect = [&](TObject *) { ++disconnects; };
        sock.Connect();
        ASSERT_TRUE(pumpUntil([&] { return disconnects == 1; })) << "reset " << reset;
        EXPECT_FALSE(sock.Connected);
        // This flag is what separates the two kinds of close afterwards: true after an orderly
        // one, false after a reset.
        EXPECT_EQ(sock.Succeeded, !reset);
        // Reads on the fresh socket find the end of the data.
        std::string line = "x";
        sock.ReadLn(line);
        EXPECT_EQ(line, "");
        pumpFor(50);
        // Counted once more after a read and a further wait, because neither may report the same
        // close a second time.
        EXPECT_EQ(disconnects, 1);
    }
}

TEST(SocketClose, PeerCloseWithUnreadDataWaitsForTheReader)
{
    // The pause lets the connect complete first; the data and the close are
    // then both in before the first message is handled, so the close comes
    // with the data and not after it.
    Connected c({PeerStep::pause(100), PeerStep::send("last words"), PeerStep::close()}, false);
    TPowersock &sock = c.sock;
    int disconnects = 0;
    sock.OnDisconnect = [&](TObject *) { ++disconnects; };
    sock.Connect();
    // Waits until the peer is through with its script, so that data and close are both on their
    // way before pumpUntil starts to handle messages.
    ASSERT_TRUE(c.peer.waitFinished(1));
    ASSERT_TRUE(pumpUntil([&] { return sock.DataAvailable(); }));
    pumpFor(200);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(sock.Connected);

    // The close that came with the data is not seen again once the data is
    // read: the connection stays with its owner until it disconnects.
    std::string text;
    sock.CaptureString(text, -1);
    EXPECT_EQ(text, "last words");
    pumpFor(200);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(sock.Connected);
    std::string line = "x";
    sock.ReadLn(line);
    EXPECT_EQ(line, "");
    // Nothing closes the component by itself in this case, so the owner's Disconnect is what fires
    // the one event.
    sock.Disconnect();
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(sock.Connected);
}

TEST(SocketClose, FailedReplacementLeavesNoSocketAndConnectRecovers)
{
    TPowersock sock(nullptr);
    int disconnects = 0;
    sock.OnDisconnect = [&](TObject *) { ++disconnects; };
    std::string message;
    {
        // The socket closed first cannot be opened again.
        DescriptorsTaken taken(sock.SocketHandle);
        ASSERT_TRUE(taken.lowered());
        try {
            sock.Disconnect();
        } catch (const ESockError &e) {
            message = e.Message;
        }
    }

    EXPECT_EQ(message, "10024:Too many open files");
    // The event still fires once, although the replacement failed and Disconnect raised.
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(sock.SocketHandle, ws::INVALID_SOCKET);
    // By now the limit is back, and Connect opens a socket itself when the handle is
    // INVALID_SOCKET.
    EXPECT_EQ(connectToAPeer(sock), "connected");
}

// ---------------------------------------------------------------- the dispatcher

TEST(SocketDispatcher, HandlersAreCalledAndWhatTheyThrowIsDropped)
{
    std::vector<std::string> shown;
    // Collects whatever reaches the application's handler; the list has to stay empty, as the
    // component drops what its events throw.
    platform::setApplicationExceptionHandler([&](const std::exception &e) { shown.push_back(e.what()); });
    Connected c({PeerStep::send("data"), PeerStep::pause(300), PeerStep::close()}, false);
    int connects = 0, arrivals = 0, disconnects = 0;
    c.sock.OnConnect = [&](TObject *sender) {
        EXPECT_EQ(sender, &c.sock);
        ++connects;
        throw Exception("from OnConnect");
    };
    c.sock.OnDataArrived = [&](TObject *sender) {
        EXPECT_EQ(sender, &c.sock);
        ++arrivals;
        throw Exception("from OnDataArrived");
    };
    c.sock.OnDisconnect = [&](TObject *) {
        ++disconnects;
        throw Exception("from OnDisconnect");
    };
    EXPECT_NO_THROW(c.sock.Connect());
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(c.sock.Connected);

    // At least one and not exactly one, as the number of arrival events for the same data is not
    // fixed.
    ASSERT_TRUE(pumpUntil([&] { return arrivals >= 1; }));
    std::string text;
    // Takes exactly the four bytes sent, so that nothing is unread when the peer closes after its
    // pause. With data left over, the component would stay connected and the wait below would
    // fail.
    c.sock.CaptureString(text, 4);
    EXPECT_EQ(text, "data");
    // The peer closes with nothing unread: the close goes on past the handler.
    ASSERT_TRUE(pumpUntil([&] { return disconnects == 1; }));
    EXPECT_FALSE(c.sock.Connected);
    EXPECT_TRUE(shown.empty());
    // The handler refers to the local `shown`, so it must not stay installed after the test
    // returns.
    platform::setApplicationExceptionHandler(nullptr);
}

// ---------------------------------------------------------------- thread timer

// Counts the ticks themselves, so that a tick shows even with no handler.
class CountingTimer : public TThreadTimer
{
public:
    using TThreadTimer::TThreadTimer;
    int ticks = 0;

protected:
    // Counts before calling the base method, which is what runs the OnTimer handler, so a tick
    // whose handler throws is counted too.
    void Timer() override
    {
        ++ticks;
        TThreadTimer::Timer();
    }
};

TEST(SocketTimer, TicksOnlyWithIntervalEnabledAndHandler)
{
    CountingTimer timer(nullptr);
    // A new timer is enabled with a period of 1000, but without a handler it does not tick yet.
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    int handled = 0;
    const TNotifyEvent count = [&](TObject *sender) {
        EXPECT_EQ(sender, &timer);
        ++handled;
    };
    // Each "no tick" check waits twenty of the periods a running timer would have.
    timer.SetInterval(0);
    timer.SetOnTimer(count);
    pumpFor(200);
    EXPECT_EQ(timer.ticks, 0);

    timer.SetInterval(10);
    ASSERT_TRUE(pumpUntil([&] { return timer.ticks >= 2; }));
    // One handler call for each tick; the two counts can be compared because both start at 0.
    EXPECT_EQ(handled, timer.ticks);

    timer.SetEnabled(false);
    timer.ticks = 0;
    pumpFor(200);
    EXPECT_EQ(timer.ticks, 0);

    timer.SetEnabled(true);
    // Without a handler the tick itself stays away, not just the call: `ticks` is counted in Timer
    // and remains 0.
    timer.SetOnTimer(nullptr);
    pumpFor(200);
    EXPECT_EQ(timer.ticks, 0);

    timer.SetOnTimer(count);
    EXPECT_TRUE(pumpUntil([&] { return timer.ticks >= 1; }));
}

TEST(SocketTimer, SettingTheSameValuesAgainDoesNotRestartThePeriod)
{
    TThreadTimer timer(nullptr);
    int ticks = 0;
    timer.SetInterval(150);
    timer.SetOnTimer([&](TObject *) { ++ticks; });
    // Were each of these a restart, the period would never run out.
    QTimer again;
    // Calls both setters every 20, about seven times within the period of 150. `again` is declared
    // after `timer` and so destroyed first, which keeps the lambda from running on a dead timer.
    QObject::connect(&again, &QTimer::timeout, [&] {
        timer.SetEnabled(true);
        timer.SetInterval(150);
    });
    again.start(20);
    EXPECT_TRUE(pumpUntil([&] { return ticks >= 1; }));
}

TEST(SocketTimer, ExceptionFromTheHandlerGoesToTheApplication)
{
    std::vector<std::string> shown;
    platform::setApplicationExceptionHandler([&](const std::exception &e) { shown.push_back(e.what()); });
    TThreadTimer timer(nullptr);
    timer.SetInterval(10);
    // Unlike the socket's own events, whose exceptions are dropped, a timer handler's exception is
    // passed to the application's handler.
    timer.SetOnTimer([](TObject *) { throw Exception("tick failed"); });
    // The timer goes on ticking after the first failure.
    EXPECT_TRUE(pumpUntil([&] { return shown.size() >= 2; }));
    EXPECT_EQ(shown[0], "tick failed");
    // Removed before `shown`, which it refers to, goes out of scope.
    platform::setApplicationExceptionHandler(nullptr);
}
