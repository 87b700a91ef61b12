// SPDX-License-Identifier: Apache-2.0
// Line, block and file transfer, transactions and accepting a connection.
#include "platform/WinSockTesting.h"
#include "socket/Psock.h"
#include "support/ScriptedPeer.h"
#include "support/SocketTestUtil.h"
#include "support/TempFiles.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

using socktest::Connected;
using socktest::pumpFor;
using socktest::pumpUntil;

namespace
{

// The letters run from a to w and repeat every 23 bytes. As 65536 % 23 is 9, losing or doubling a
// 65536-byte block shifts the letters by nine, so a comparison of contents notices it. A shorter
// pattern is always a prefix of a longer one, which the tests of partial transfers rely on.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

} // namespace

// ---------------------------------------------------------------- ReadLn

TEST(SocketReadLn, TakesOnlyTheLineAndLeavesTheRest)
{
    // All the lines and the body go out in one send, so ReadLn has to stop at each line feed and
    // leave the rest for the next call.
    Connected c({PeerStep::send("HTTP/1.0 200 OK\r\nA: 1\r\nB: 2\r\n\r\nbody"), PeerStep::close()});
    std::string line = "old content";
    const char *expected[] = {"HTTP/1.0 200 OK\r\n", "A: 1\r\n", "B: 2\r\n", "\r\n"};
    for (const char *e : expected) {
        c.sock.ReadLn(line);
        EXPECT_EQ(line, e);
    }
    std::string body;
    c.sock.CaptureString(body, -1);
    EXPECT_EQ(body, "body");
}

TEST(SocketReadLn, LinesAcrossSegmentsAndLfOnly)
{
    // The pause splits the first line over two sends, so ReadLn must keep waiting until the line
    // feed comes. The second send then holds two more complete lines, the last of them empty.
    Connected c({PeerStep::send("first half "), PeerStep::pause(150), PeerStep::send("second half\nnext\n\n"),
                 PeerStep::pause(150), PeerStep::send("cut off"), PeerStep::close()});
    std::string line;
    c.sock.ReadLn(line);
    EXPECT_EQ(line, "first half second half\n");
    c.sock.ReadLn(line);
    EXPECT_EQ(line, "next\n");
    c.sock.ReadLn(line);
    EXPECT_EQ(line, "\n");
    // The peer closes in mid-line: the partial line is lost.
    c.sock.ReadLn(line);
    EXPECT_EQ(line, "");
    // A further call at the end gives an empty string again instead of throwing. A blank line
    // still carries its "\n", so an empty result cannot be mistaken for one.
    c.sock.ReadLn(line);
    EXPECT_EQ(line, "");
}

TEST(SocketReadLn, LineLongerThanTheBufferIsAnError)
{
    // Ten bytes more than the buffer holds: the failed call uses up BufferSize of them, and the
    // next ReadLn returns the remaining ten with their line feed.
    const std::string longLine(TPowersock::BufferSize + 10, 'x');
    Connected c({PeerStep::send(longLine + "\nshort\n"), PeerStep::hold(3000)});
    std::string line;
    EXPECT_EQ(errorOf([&] { c.sock.ReadLn(line); }), "Line too long");
    // The terminator sits at index BufferSize, so the array needs one element more than BufferSize
    // even when it is completely full.
    EXPECT_EQ(c.sock.Buffer[TPowersock::BufferSize], '\0');
    // The time limit's timer must be stopped on the way out through an exception too, or it could
    // fire during a later operation.
    EXPECT_FALSE(c.sock.TimeOutTimer->Enabled());
    // The connection stays usable; what was not taken is still there.
    c.sock.ReadLn(line);
    EXPECT_EQ(line, std::string(10, 'x') + "\n");
    c.sock.ReadLn(line);
    EXPECT_EQ(line, "short\n");
}

TEST(SocketReadLn, TimeLimitAndCancelEndTheWait)
{
    Connected c({PeerStep::hold(5000)});
    std::string line;

    c.sock.TimeOut = 200;
    // A time limit and a Cancel raise the same message. TimedOut is what tells them apart
    // afterwards, and Canceled is already cleared when the exception arrives.
    EXPECT_EQ(errorOf([&] { c.sock.ReadLn(line); }), "Socket readln aborted");
    EXPECT_TRUE(c.sock.TimedOut);
    EXPECT_FALSE(c.sock.Canceled);
    EXPECT_FALSE(c.sock.TimeOutTimer->Enabled());

    // Without a time limit a Cancel from a handler ends it; catching
    // ESockError catches the abort too.
    c.sock.TimeOut = 0;
    // The Cancel comes 50 ms into the wait on this same thread, so it can only run if ReadLn keeps
    // dispatching events while it waits.
    const auto cancel = socktest::later(50, [&] { c.sock.Cancel(); });
    bool caught = false;
    try {
        c.sock.ReadLn(line);
    } catch (const ESockError &e) {
        // The pointer form of the cast yields null for any other ESockError, so caught becomes
        // true only for an abort.
        caught = dynamic_cast<const EAbortError *>(&e) != nullptr;
    }
    EXPECT_TRUE(caught);
    EXPECT_FALSE(c.sock.Canceled);
    EXPECT_TRUE(c.sock.Connected);
}

TEST(SocketReadLn, AnEarlierCancelStillMakesOnePass)
{
    Connected c({PeerStep::send("ready\r\n"), PeerStep::hold(2000)});
    // The whole line has to be there before the Cancel. Otherwise the abort could be put down to
    // missing data, and the test would say nothing about a line that was ready.
    ASSERT_TRUE(pumpUntil([&] { return c.sock.DataAvailable(); }));
    c.sock.Cancel();
    std::string line;
    EXPECT_EQ(errorOf([&] { c.sock.ReadLn(line); }), "Socket readln aborted");
    EXPECT_FALSE(c.sock.Canceled);
    // A complete line is not taken by that pass.
    c.sock.ReadLn(line);
    EXPECT_EQ(line, "ready\r\n");
}

// ---------------------------------------------------------------- CaptureString

TEST(SocketCapture, SizesAndTheEnd)
{
    // The pause keeps the tail out of the first chunk, so the sizes and packet counts below are
    // those of separate reads.
    Connected c(
        {PeerStep::send(pattern(150)), PeerStep::pause(200), PeerStep::send("tail"), PeerStep::close()});
    int packets = 0;
    c.sock.OnPacketRecvd = [&](TObject *) { ++packets; };
    std::string text = "old";
    // Size 0 clears the old text and returns without reading, hence no packet event.
    c.sock.CaptureString(text, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(packets, 0);

    // The last chunk is kept whole, past the size asked for.
    c.sock.CaptureString(text, 100);
    EXPECT_EQ(text, pattern(150));
    EXPECT_EQ(c.sock.BytesRecvd, 150);
    EXPECT_EQ(packets, 1);

    c.sock.CaptureString(text, -1);
    EXPECT_EQ(text, "tail");
    // The count starts again with each capture: 4 here, not 150 + 4.
    EXPECT_EQ(c.sock.BytesRecvd, 4);

    // After the peer's close, the replaced socket reads as the end.
    pumpFor(50);
    c.sock.CaptureString(text, -1);
    EXPECT_EQ(text, "");
}

TEST(SocketCapture, LargeTransferArrivesIntact)
{
    // The odd 7 bytes leave a short last piece after the round 5 MiB.
    const std::string data = pattern(5 * 1024 * 1024 + 7);
    Connected c({PeerStep::send(data), PeerStep::close()});
    int packets = 0;
    c.sock.OnPacketRecvd = [&](TObject *) { ++packets; };
    std::string text;
    c.sock.CaptureString(text, -1);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(text == data);
    EXPECT_EQ(c.sock.BytesRecvd, static_cast<int32_t>(data.size()));
    // One packet brings at most BufferSize bytes, so this is the fewest there can be. The network
    // may deliver smaller pieces, so there is no upper bound to check.
    EXPECT_GE(packets, static_cast<int>(data.size() / TPowersock::BufferSize));
}

TEST(SocketCapture, TimeLimitCountsFromTheStartWhileDataFlows)
{
    PeerScript script;
    // Sixty ticks 50 ms apart last about three seconds, ten times the limit set below. No gap
    // comes near 300 ms, so a limit that restarted with each packet would never fire.
    for (int i = 0; i < 60; ++i) {
        script.push_back(PeerStep::send("tick\n"));
        script.push_back(PeerStep::pause(50));
    }
    Connected c(script);
    c.sock.TimeOut = 300;
    std::string text;
    EXPECT_EQ(errorOf([&] { c.sock.CaptureString(text, -1); }), "Socket capture aborted");
    // What arrived before the abort stays in the caller's string, and it must be less than the
    // full 60 * 5 = 300 bytes.
    EXPECT_FALSE(text.empty());
    EXPECT_LT(text.size(), 60u * 5u);
    EXPECT_TRUE(c.sock.TimedOut);
    EXPECT_FALSE(c.sock.Canceled);
}

TEST(SocketCapture, CancelBeforeOrDuring)
{
    Connected c({PeerStep::send("data"), PeerStep::hold(3000)});
    ASSERT_TRUE(pumpUntil([&] { return c.sock.DataAvailable(); }));
    c.sock.Cancel();
    std::string text;
    // Unlike ReadLn, CaptureString looks at the flag before its first read, so a Cancel made
    // beforehand leaves the data untouched for the next capture.
    EXPECT_EQ(errorOf([&] { c.sock.CaptureString(text, -1); }), "Socket capture aborted");
    EXPECT_FALSE(c.sock.Canceled);
    EXPECT_TRUE(c.sock.DataAvailable()); // nothing was read

    // This time the abort comes during the wait for more, after the four bytes were read, so the
    // text keeps them although the call throws.
    const auto abort = socktest::later(100, [&] { c.sock.Abort(); });
    EXPECT_EQ(errorOf([&] { c.sock.CaptureString(text, -1); }), "Socket capture aborted");
    EXPECT_EQ(text, "data");
}

TEST(SocketCapture, NegativeTimeOutIsARangeError)
{
    Connected c({PeerStep::hold(200)});
    c.sock.TimeOut = -5;
    std::string text;
    EXPECT_THROW(c.sock.CaptureString(text, -1), ERangeError);
}

// ---------------------------------------------------------------- sending

TEST(SocketSend, WriteAndWritelnSendTheirBytes)
{
    Connected c({PeerStep::readUntilClosed(3000)});
    c.sock.Write("");
    c.sock.Writeln("");
    // The string is 12 bytes long with a NUL at index 6. Write stops at the NUL, so only "before"
    // goes out.
    c.sock.Write(std::string("before\0after", 12));
    c.sock.Writeln("line");
    // 65535 bytes is the longest text Write accepts; the next test goes one past it.
    const std::string big(65535, 'b');
    c.sock.Write(big);
    // A block with a length sends its NULs too; length 0 ends at the first.
    c.sock.SendBuffer("a\0b", 3);
    c.sock.SendBuffer("cd\0e", 0);
    const std::string expected = "\r\nbeforeline\r\n" + big + std::string("a\0b", 3) + "cd";
    EXPECT_TRUE(c.received(expected.size()) == expected);
}

TEST(SocketSend, TooLongTextIsARangeErrorBeforeSending)
{
    Connected c({PeerStep::readUntilClosed(3000)});
    EXPECT_THROW(c.sock.Write(std::string(65536, 'x')), ERangeError);
    // The line end counts towards the limit: 65534 + 2 = 65536, one too many.
    EXPECT_THROW(c.sock.Writeln(std::string(65534, 'x')), ERangeError);
    EXPECT_FALSE(c.sock.TimeOutTimer->Enabled());
    // These must be the first bytes the peer sees, which shows that the refused texts were not
    // sent even in part.
    c.sock.Write("ok");
    EXPECT_EQ(c.received(2), "ok");
}

TEST(SocketSend, CancelledSendSendsNothing)
{
    Connected c({PeerStep::readUntilClosed(3000)});
    c.sock.Cancel();
    // The aborted call uses up the Cancel, so the next Write goes through without any reset.
    EXPECT_EQ(errorOf([&] { c.sock.Write("never"); }), "Socket send aborted");
    EXPECT_FALSE(c.sock.Canceled);
    c.sock.Write("sent");
    EXPECT_EQ(c.received(4), "sent");
}

TEST(SocketSend, BlockedSendIsBoundedByTheTimeLimit)
{
    // The peer reads nothing: sooner or later the socket buffers are full and
    // the send waits for room, until the time limit ends it.
    Connected c({PeerStep::hold(10000)});
    c.sock.TimeOut = 300;
    const std::string block(65535, 'z');
    std::string error;
    // The loop ends at the first error, as errorOf gives an empty string when nothing is thrown.
    // The cap of 2000 blocks, about 131 MB, keeps the test finite if the send never blocks.
    for (int i = 0; i < 2000 && error.empty(); ++i)
        error = errorOf([&] { c.sock.Write(block); });
    EXPECT_EQ(error, "Socket send aborted");
    EXPECT_TRUE(c.sock.TimedOut);
    EXPECT_FALSE(c.sock.Canceled);
}

TEST(SocketSend, SendOnAClosedConnectionIsNotConnected)
{
    TPowersock sock(nullptr);
    int errors = 0;
    // Adds one only for code 10057, so the check below asks for exactly one such event besides the
    // exception.
    sock.OnSocketError = [&](TObject *, uint16_t code, const std::string &) { errors += code == 10057; };
    EXPECT_EQ(errorOf([&] { sock.Write("x"); }), "10057:Socket is not connected");
    EXPECT_EQ(errors, 1);
}

// ---------------------------------------------------------------- files

TEST(SocketFiles, SendFileBlocksAndCounts)
{
    TempDir dir("vellumo-socket");
    dir.file("empty", "");
    // One file fits a 65536-byte block exactly and the next exceeds it by a byte, which covers
    // both sides of the block boundary.
    dir.file("exact", pattern(65536));
    dir.file("one more", pattern(65537));
    Connected c({PeerStep::readUntilClosed(3000)});
    std::vector<int32_t> sentAt;
    // Records the running total at each event, so the difference between neighbouring entries is
    // the size of one block.
    c.sock.OnPacketSent = [&](TObject *) { sentAt.push_back(c.sock.BytesSent); };

    c.sock.SendFile(dir.path("empty"));
    EXPECT_TRUE(sentAt.empty());
    EXPECT_EQ(c.sock.BytesSent, 0);

    c.sock.SendFile(dir.path("exact"));
    EXPECT_EQ(c.sock.BytesSent, 65536);
    c.sock.SendFile(dir.path("one more"));
    EXPECT_EQ(c.sock.BytesSent, 65536 + 65537); // keeps counting
    ASSERT_GE(sentAt.size(), 3u);
    EXPECT_EQ(sentAt.back(), 65536 + 65537);
    // The second file's last block is its one extra byte.
    EXPECT_EQ(sentAt[sentAt.size() - 1] - sentAt[sentAt.size() - 2], 1);
    const std::string got = c.received(65536 + 65537);
    EXPECT_EQ(got.size(), 65536u + 65537u);
    EXPECT_TRUE(got == pattern(65536) + pattern(65537));
}

TEST(SocketFiles, SendFileErrorsAndCancel)
{
    TempDir dir("vellumo-socket");
    Connected c({PeerStep::readUntilClosed(3000)});
    EXPECT_EQ(errorOf([&] { c.sock.SendFile(dir.path("missing")); }),
              "Cannot open file " + dir.path("missing"));

    dir.file("big", pattern(10 * 65536));
    // Cancels at the first packet event, while most of the ten blocks are still unsent.
    c.sock.OnPacketSent = [&](TObject *) { c.sock.Cancel(); };
    EXPECT_EQ(errorOf([&] { c.sock.SendFile(dir.path("big")); }), "Socket send aborted");
    EXPECT_FALSE(c.sock.Canceled);
    EXPECT_GT(c.sock.BytesSent, 0);
    EXPECT_LT(c.sock.BytesSent, 10 * 65536);
    const int32_t sent = c.sock.BytesSent;
    // BytesSent has to agree with what really went out: the peer holds exactly that prefix of the
    // file.
    EXPECT_TRUE(c.received(static_cast<size_t>(sent)) ==
                pattern(10 * 65536).substr(0, static_cast<size_t>(sent)));
}

TEST(SocketFiles, CaptureFileWritesEverythingAndReplacesTheFile)
{
    TempDir dir("vellumo-socket");
    const std::string name = dir.file("out", "old content that is longer than the new one");
    const std::string data = pattern(200000);
    Connected c({PeerStep::send(data), PeerStep::close()});
    int packets = 0;
    c.sock.OnPacketRecvd = [&](TObject *) { ++packets; };
    c.sock.CaptureFile(name);
    EXPECT_TRUE(readFile(name) == data);
    EXPECT_EQ(c.sock.BytesRecvd, 200000);
    EXPECT_GE(packets, 1);
    EXPECT_FALSE(c.sock.TimeOutTimer->Enabled());
}

TEST(SocketFiles, CaptureFileFromAPeerThatClosesAtOnce)
{
    TempDir dir("vellumo-socket");
    const std::string name = dir.file("out", "old");
    Connected c({PeerStep::close()});
    // A stale count, to show that the capture resets it even when no byte arrives.
    c.sock.BytesRecvd = 99;
    c.sock.CaptureFile(name);
    // The old file is emptied although there was nothing to write.
    EXPECT_EQ(readFile(name), "");
    EXPECT_EQ(c.sock.BytesRecvd, 0);
}

TEST(SocketFiles, CaptureFileErrorsAndCancel)
{
    TempDir dir("vellumo-socket");
    Connected c({PeerStep::send(pattern(300000)), PeerStep::hold(3000)});
    // With a limit set, a timer left running after the failed create would show up in the check
    // below.
    c.sock.TimeOut = 5000;
    const std::string missing = dir.path("no/such/folder/out");
    EXPECT_EQ(errorOf([&] { c.sock.CaptureFile(missing); }), "Cannot create file " + missing);
    EXPECT_FALSE(c.sock.TimeOutTimer->Enabled());

    // Cancelled from the packet event: the current block is written first.
    const std::string name = dir.path("partial");
    c.sock.OnPacketRecvd = [&](TObject *) { c.sock.Cancel(); };
    EXPECT_EQ(errorOf([&] { c.sock.CaptureFile(name); }), "Socket capture aborted");
    EXPECT_FALSE(c.sock.Canceled);
    EXPECT_GT(c.sock.BytesRecvd, 0);
    // The capture starts at the pattern's first byte, so the failed create before it took nothing
    // from the connection. The file's length matches BytesRecvd.
    EXPECT_TRUE(readFile(name) == pattern(300000).substr(0, static_cast<size_t>(c.sock.BytesRecvd)));
}

// ---------------------------------------------------------------- transactions

TEST(SocketTransaction, ReplyNumbers)
{
    // The number must open the reply and fit int16_t: 32767 is the largest, while 32768 and the
    // eleven-digit one give 0. Leading zeros are read as decimal, so "0042" is 42 and not octal
    // 34.
    const std::pair<std::string, int16_t> cases[] = {
        {"220 ready\r\n", 220},   {"ready 220\r\n", 0},   {"32767 max\r\n", 32767},
        {"32768 too big\r\n", 0}, {"12345678901\r\n", 0}, {"0042\n", 42},
    };
    for (const auto &[reply, number] : cases) {
        // "CMD x" and its line end make 7 bytes, so the peer answers only once the whole command
        // is in.
        Connected c({PeerStep::readBytes(7), PeerStep::send(reply), PeerStep::readUntilClosed(3000)});
        std::vector<std::string> reported;
        c.sock.ReportLevel = 1;
        c.sock.OnStatus = [&](TComponent *, const std::string &s) { reported.push_back(s); };
        // A leftover value, so that the cases expecting 0 prove the number is really reset.
        c.sock.ReplyNumber = 7;
        std::string answer;
        c.sock.Transaction("CMD x", answer);
        EXPECT_EQ(answer, reply);
        EXPECT_EQ(c.sock.ReplyText, reply);
        EXPECT_EQ(c.sock.ReplyNumber, number) << reply;
        EXPECT_EQ(reported, std::vector<std::string>{reply});
        EXPECT_EQ(c.received(7), "CMD x\r\n");
    }
}

TEST(SocketTransaction, ClosedPeerGivesAnEmptyReply)
{
    Connected c({PeerStep::readBytes(6), PeerStep::close()});
    c.sock.ReplyNumber = 7;
    std::string answer = "x";
    // A close in place of a reply is no exception here; callers see it as an empty answer with
    // number 0.
    c.sock.Transaction("QUIT", answer);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(c.sock.ReplyNumber, 0);
}

// ---------------------------------------------------------------- accept

namespace
{

// Makes the component's own socket listen on a loopback port.
uint16_t listenOn(TPowersock &sock)
{
    // The zeroed port lets the system choose a free one, which getsockname then reads back in
    // network byte order. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    ws::sockaddr_in_rec addr{};
    addr.sin_family = ws::WS_AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(ws::bind(sock.SocketHandle, &addr, sizeof addr), 0);
    EXPECT_EQ(ws::listen(sock.SocketHandle, 4), 0);
    int len = sizeof addr;
    ws::getsockname(sock.SocketHandle, &addr, &len);
    // The parentheses keep a macro of the same name from being expanded here.
    return (ws::ntohs)(addr.sin_port);
}

} // namespace

TEST(SocketAccept, AcceptsAnIncomingConnection)
{
    TPowersock server(nullptr);
    const uint16_t port = listenOn(server);
    int requests = 0;
    server.OnConnectionRequest = [&](TObject *) {
        ++requests;
        server.LookupDone = true; // what the accept wait looks for
    };
    TPowersock client(nullptr);
    client.Host = "127.0.0.1";
    client.Port = port;
    // Connect can finish before Accept is called, because the system completes the handshake for a
    // listening socket and queues the connection.
    client.Connect();
    client.Write("hello");

    const ws::SOCKET accepted = server.Accept();
    ASSERT_NE(accepted, ws::INVALID_SOCKET);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(server.Connected);
    EXPECT_EQ(server.RemoteAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    char buf[8] = {};
    // Peeking leaves the bytes queued, so the test can wait until all five are there and still
    // read them in one call below.
    ASSERT_TRUE(pumpUntil([&] { return ws::recv(accepted, buf, sizeof buf, ws::WS_MSG_PEEK) == 5; }));
    EXPECT_EQ(ws::recv(accepted, buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // The accepted handle is separate from the server's own socket, and the caller has to close
    // it.
    EXPECT_EQ(ws::closesocket(accepted), 0);
}

TEST(SocketAccept, WaitFlagsAndAFailedAccept)
{
    TPowersock sock(nullptr);
    listenOn(sock);

    sock.Cancel();
    EXPECT_EQ(errorOf([&] { sock.Accept(); }), "Accepting Canceled");
    // Accept leaves the flag set, unlike the reads and sends, so it has to be cleared by hand
    // before the next wait.
    EXPECT_TRUE(sock.Canceled);

    sock.Canceled = false;
    // LookupDone ends the wait at once, and Succeeded then decides whether the accept call is
    // tried at all.
    sock.LookupDone = true;
    sock.Succeeded = false;
    EXPECT_EQ(errorOf([&] { sock.Accept(); }), "Error creating Data Connection");

    // Nothing is waiting to be accepted: the call itself fails.
    sock.Succeeded = true;
    uint16_t reported = 0;
    sock.OnSocketError = [&](TObject *, uint16_t code, const std::string &) { reported = code; };
    EXPECT_EQ(errorOf([&] { sock.Accept(); }), "10035:Operation would block");
    EXPECT_EQ(reported, 10035);
    EXPECT_EQ(sock.LastErrorNo, 10035);

    // Cancel from a handler ends a wait that nothing else would end.
    sock.LookupDone = false;
    const auto cancel = socktest::later(50, [&] { sock.Cancel(); });
    EXPECT_EQ(errorOf([&] { sock.Accept(); }), "Accepting Canceled");
}
