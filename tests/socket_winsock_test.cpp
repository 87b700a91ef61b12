// SPDX-License-Identifier: Apache-2.0
// The WinSock rules the socket component relies on, as the platform layer
// keeps them: notifications posted once and re-enabled by the right call,
// the peer's close, connect results, name lookups that answer late, and the
// message queue's handles and timers.
#include "platform/Messages.h"
#include "platform/WinSock.h"
#include "support/LoopbackPort.h"
#include "support/ScriptedPeer.h"
#include "support/SocketTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using socktest::pumpFor;
using socktest::pumpUntil;
using socktest::Resolver;

namespace
{

constexpr unsigned NoteMsg = platform::WM_USER + 101;
constexpr unsigned LookupMsg = platform::WM_USER + 102;

// One delivered message with its lParam already split. For LookupMsg the event field holds a
// buffer length instead of an event.
struct Note {
    unsigned msg;
    platform::WPARAM wParam;
    long event;
    int error;
};

// A notification handle that records what reaches it.
class Recorder
{
public:
    Recorder()
    {
        // Start-up comes before any handle or socket call; each recorder pairs it with one
        // cleanup, so two may live at once, as in the lookup test.
        ws::WSAStartup(0x0101, &FData);
        wnd = platform::AllocateHWnd([this](unsigned msg, platform::WPARAM w, platform::LPARAM l) {
            // WinSock packs the event into the low 16 bits of lParam and the error into the high
            // 16. Masking after the shift keeps an error at or above 0x8000 from turning negative;
            // an error of 0 means success.
            notes.push_back({msg, w, static_cast<long>(l & 0xFFFF), static_cast<int>((l >> 16) & 0xFFFF)});
            return platform::LRESULT(0);
        });
    }
    ~Recorder()
    {
        platform::DeallocateHWnd(wnd);
        ws::WSACleanup();
    }
    // A copy would give up the same handle a second time, and its messages would still go to the
    // original.
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Null when no such event has come. The pointer leads into notes, so a later message may leave
    // it dangling.
    const Note *first(long event) const
    {
        for (const auto &note : notes)
            if (note.msg == NoteMsg && note.event == event)
                return &note;
        return nullptr;
    }

    int count(long event) const
    {
        int n = 0;
        for (const auto &note : notes)
            n += note.msg == NoteMsg && note.event == event;
        return n;
    }

    platform::HWND wnd = nullptr;
    std::vector<Note> notes;

private:
    ws::WSAData FData{};
};

ws::SOCKET registeredSocket(Recorder &r)
{
    const ws::SOCKET s = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    EXPECT_NE(s, ws::INVALID_SOCKET);
    // In WinSock's numbering 0x3D is 0x20 + 0x10 + 0x08 + 0x04 + 0x01: close, connect, accept,
    // out-of-band and read, but not write (0x02), so a successful connect brings no write note
    // with it. The call also makes the socket non-blocking.
    EXPECT_EQ(ws::WSAAsyncSelect(s, r.wnd, NoteMsg, 0x3D), 0);
    return s;
}

ws::sockaddr_in_rec loopback(uint16_t port)
{
    ws::sockaddr_in_rec addr{};
    addr.sin_family = ws::WS_AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Returns once the result is in, whether success or refusal; the caller reads the error from the
// FD_CONNECT note.
void connectTo(Recorder &r, ws::SOCKET s, uint16_t port)
{
    const auto addr = loopback(port);
    EXPECT_EQ(ws::connect(s, &addr, sizeof addr), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
    EXPECT_TRUE(pumpUntil([&] { return r.count(ws::FD_CONNECT) == 1; }));
}

} // namespace

TEST(WinSockNotes, ReadIsPostedOnceUntilTheNextRecv)
{
    ScriptedPeer peer({{PeerStep::send("abc"), PeerStep::pause(50), PeerStep::send("def"),
                        PeerStep::pause(50), PeerStep::close()}});
    Recorder r;
    const ws::SOCKET s = registeredSocket(r);
    connectTo(r, s, peer.port());
    EXPECT_EQ(r.first(ws::FD_CONNECT)->error, 0);
    EXPECT_EQ(r.first(ws::FD_CONNECT)->wParam, s);

    ASSERT_TRUE(pumpUntil([&] { return r.count(ws::FD_READ) == 1; }));
    // The wait outlasts both pauses of the script, so a second note would have had time to come.
    pumpFor(1000); // more data and the close arrive meanwhile, unseen until a recv
    EXPECT_EQ(r.count(ws::FD_READ), 1);
    EXPECT_EQ(r.count(ws::FD_CLOSE), 0);

    // A recv that leaves data behind posts the next read at once, and the
    // close that has come meanwhile with it, while the data still waits.
    char buf[16];
    // Taking two of the six bytes leaves four, which the next recv collects in one piece.
    EXPECT_EQ(ws::recv(s, buf, 2, 0), 2);
    ASSERT_TRUE(pumpUntil([&] { return r.count(ws::FD_READ) == 2; }));
    EXPECT_EQ(r.count(ws::FD_CLOSE), 1);
    EXPECT_EQ(r.first(ws::FD_CLOSE)->error, 0);
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 4);
    // Zero marks the peer's orderly close. Reaching it must not post the close a second time.
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 0);
    pumpFor(100);
    EXPECT_EQ(r.count(ws::FD_CLOSE), 1);
    EXPECT_EQ(r.count(ws::FD_READ), 2);
    EXPECT_EQ(ws::closesocket(s), 0);
}

TEST(WinSock, PortsInNetworkByteOrder)
{
    // The parentheses keep a macro of the same name from expanding, so the platform layer's
    // function is called.
    const uint16_t net = (ws::htons)(0x1234);
    unsigned char bytes[2];
    std::memcpy(bytes, &net, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ((ws::ntohs)(net), 0x1234);
}

// An orderly close carries error 0; a reset uses the same event, told apart by the error alone.
TEST(WinSockNotes, ResetIsACloseWithItsCode)
{
    ScriptedPeer peer({{PeerStep::pause(100), PeerStep::reset()}});
    Recorder r;
    const ws::SOCKET s = registeredSocket(r);
    connectTo(r, s, peer.port());
    ASSERT_TRUE(pumpUntil([&] { return r.count(ws::FD_CLOSE) == 1; }));
    EXPECT_EQ(r.first(ws::FD_CLOSE)->error, ws::WSAECONNRESET);
    ws::closesocket(s);
}

// Linux reports a hang-up when a TCP socket that was never connected is polled; that must not come
// through as FD_CLOSE.
TEST(WinSockNotes, NeverConnectedSocketIsNotClosed)
{
    Recorder r;
    const ws::SOCKET s = registeredSocket(r);
    pumpFor(150);
    EXPECT_TRUE(r.notes.empty());
    char c;
    EXPECT_EQ(ws::recv(s, &c, 1, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTCONN);
    EXPECT_EQ(ws::send(s, "x", 1, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTCONN);
    pumpFor(50);
    EXPECT_TRUE(r.notes.empty());
    ws::closesocket(s);
}

TEST(WinSockNotes, RefusedConnectArrivesAsANotification)
{
    Recorder r;
    const ws::SOCKET s = registeredSocket(r);
    connectTo(r, s, unusedLoopbackPort());
    EXPECT_EQ(r.first(ws::FD_CONNECT)->error, ws::WSAECONNREFUSED);
    pumpFor(100);
    // The refusal is the whole story: no read or close note follows it.
    EXPECT_EQ(r.notes.size(), 1u);
    ws::closesocket(s);
}

TEST(WinSockNotes, NotificationsOfAClosedSocketAreDropped)
{
    ScriptedPeer peer({{PeerStep::send("abc"), PeerStep::hold(1000)}});
    Recorder r;
    const ws::SOCKET s = registeredSocket(r);
    connectTo(r, s, peer.port());
    char c;
    // Posted, not yet dispatched: a peek leaves the data and posts the read.
    ASSERT_TRUE(pumpUntil([&] { return ws::recv(s, &c, 1, ws::WS_MSG_PEEK) == 1; }));
    // Only dispatched notes are counted here, so any growth after closesocket would be one that
    // was still queued.
    const size_t before = r.notes.size();
    ws::closesocket(s);
    pumpFor(100);
    EXPECT_EQ(r.notes.size(), before);
}

// Four scenes share buf, each with its own resolver guard, and notes is cleared before r is used
// again.
TEST(WinSockLookup, AnswerErrorCancelAndGoneWindow)
{
    Recorder r;
    char buf[1024];

    {
        Resolver::Guard resolver(Resolver::Answer, htonl(0x7F000005));
        const ws::HANDLE h = ws::WSAAsyncGetHostByName(r.wnd, LookupMsg, "five.test", buf, sizeof buf);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(pumpUntil([&] { return !r.notes.empty(); }));
        EXPECT_EQ(r.notes[0].msg, LookupMsg);
        EXPECT_EQ(r.notes[0].wParam, h);
        EXPECT_EQ(r.notes[0].error, 0);
        ws::hostent_rec entry;
        // A char buffer need not be aligned for the record, so it is copied out. Its pointers
        // still lead into buf, which must stay unchanged while they are read.
        std::memcpy(&entry, buf, sizeof entry);
        EXPECT_STREQ(entry.h_name, "five.test");
        EXPECT_EQ(entry.h_addrtype, ws::WS_AF_INET);
        EXPECT_EQ(entry.h_length, 4);
        ASSERT_NE(entry.h_addr_list[0], nullptr);
        uint32_t address;
        std::memcpy(&address, entry.h_addr_list[0], 4);
        EXPECT_EQ(address, htonl(0x7F000005));
        EXPECT_EQ(entry.h_addr_list[1], nullptr);
        EXPECT_EQ(entry.h_aliases[0], nullptr);
        EXPECT_EQ(ws::WSACancelAsyncRequest(h), ws::SOCKET_ERROR); // already done
    }
    {
        Resolver::Guard resolver(Resolver::NotFound);
        r.notes.clear();
        ws::WSAAsyncGetHostByName(r.wnd, LookupMsg, "none.test", buf, sizeof buf);
        ASSERT_TRUE(pumpUntil([&] { return !r.notes.empty(); }));
        EXPECT_EQ(r.notes[0].error, ws::WSAHOST_NOT_FOUND);
    }
    {
        // Cancelled while the lookup is out: its late answer writes nothing.
        Resolver::Guard resolver(Resolver::Hold);
        r.notes.clear();
        // Filled with a known byte, so a write anywhere in the 1024 bytes shows in the comparison
        // below.
        std::memset(buf, 'u', sizeof buf);
        const ws::HANDLE h = ws::WSAAsyncGetHostByName(r.wnd, LookupMsg, "held.test", buf, sizeof buf);
        // Waits until the lookup has reached the resolver; cancelled sooner, it would not be out
        // at all.
        ASSERT_TRUE(pumpUntil([] { return Resolver::instance().names().size() == 1; }));
        EXPECT_EQ(ws::WSACancelAsyncRequest(h), 0);
        Resolver::instance().release();
        ASSERT_TRUE(pumpUntil([] { return Resolver::instance().answered() == 1; }));
        pumpFor(100);
        EXPECT_TRUE(r.notes.empty());
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'u'));
    }
    {
        // Its window destroyed while the lookup is out: the same.
        Resolver::Guard resolver(Resolver::Hold);
        Recorder gone;
        std::memset(buf, 'u', sizeof buf);
        ws::WSAAsyncGetHostByName(gone.wnd, LookupMsg, "held.test", buf, sizeof buf);
        ASSERT_TRUE(pumpUntil([] { return Resolver::instance().names().size() == 1; }));
        platform::DeallocateHWnd(gone.wnd);
        // Cleared so that the destructor of gone does not hand over the destroyed handle again.
        gone.wnd = nullptr;
        Resolver::instance().release();
        ASSERT_TRUE(pumpUntil([] { return Resolver::instance().answered() == 1; }));
        pumpFor(100);
        EXPECT_TRUE(gone.notes.empty());
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'u'));
    }
}

// The name with its terminator takes 24 of the 32 bytes, and the record and its lists need room
// too.
TEST(WinSockLookup, AnswerThatDoesNotFitTheBuffer)
{
    Resolver::Guard resolver(Resolver::Answer);
    Recorder r;
    char buf[32];
    ws::WSAAsyncGetHostByName(r.wnd, LookupMsg, "a-rather-long-name.test", buf, sizeof buf);
    ASSERT_TRUE(pumpUntil([&] { return !r.notes.empty(); }));
    EXPECT_EQ(r.notes[0].error, ws::WSAENOBUFS);
    EXPECT_GT(r.notes[0].event, static_cast<long>(sizeof buf)); // the length needed
}

TEST(Messages, PostedMessagesTimersAndDestroyedHandles)
{
    std::vector<std::pair<unsigned, platform::WPARAM>> seen;
    platform::HWND wnd = platform::AllocateHWnd([&](unsigned msg, platform::WPARAM w, platform::LPARAM) {
        seen.emplace_back(msg, w);
        return platform::LRESULT(0);
    });
    EXPECT_TRUE(platform::PostMessage(wnd, 2000, 1, 0));
    EXPECT_TRUE(platform::PostMessage(wnd, 2000, 2, 0));
    platform::ProcessMessages();
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, platform::WPARAM>>{{2000, 1}, {2000, 2}}));

    seen.clear();
    EXPECT_EQ(platform::SetTimer(wnd, 7, 20), 7u);
    // Two ticks show that the timer repeats until it is killed.
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[0], (std::pair<unsigned, platform::WPARAM>{platform::WM_TIMER, 7}));
    EXPECT_TRUE(platform::KillTimer(wnd, 7));
    seen.clear();
    pumpFor(100);
    EXPECT_TRUE(seen.empty());

    // Messages still queued for a destroyed handle are dropped.
    platform::PostMessage(wnd, 2000, 3, 0);
    platform::DeallocateHWnd(wnd);
    EXPECT_FALSE(platform::IsWindow(wnd));
    EXPECT_FALSE(platform::PostMessage(wnd, 2000, 4, 0));
    pumpFor(50);
    EXPECT_TRUE(seen.empty());
}

TEST(Messages, HandleDestroyedByItsOwnProcedure)
{
    int calls = 0;
    // Declared before the handle is made, because the procedure refers to it and reads it only
    // when a message arrives.
    platform::HWND wnd = nullptr;
    wnd = platform::AllocateHWnd([&](unsigned, platform::WPARAM, platform::LPARAM) {
        ++calls;
        platform::DeallocateHWnd(wnd);
        platform::ProcessMessages(); // a nested pump must not deliver the second one
        return platform::LRESULT(0);
    });
    // Both are queued before the pump starts, so the second is waiting when the first destroys the
    // handle.
    platform::PostMessage(wnd, 2000, 0, 0);
    platform::PostMessage(wnd, 2001, 0, 0);
    pumpFor(50);
    EXPECT_EQ(calls, 1);
}

TEST(Messages, ExceptionFromAProcedureGoesToTheHandler)
{
    std::string shown;
    platform::setApplicationExceptionHandler([&](const std::exception &e) { shown = e.what(); });
    // A body that only throws would deduce void, so the return type is spelled out.
    platform::HWND wnd =
        platform::AllocateHWnd([](unsigned, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
            throw std::runtime_error("from a handler");
        });
    platform::PostMessage(wnd, 2000, 0, 0);
    platform::ProcessMessages();
    EXPECT_EQ(shown, "from a handler");
    platform::DeallocateHWnd(wnd);
    // The handler refers to shown, so it has to go before that string does.
    platform::setApplicationExceptionHandler(nullptr);
}
