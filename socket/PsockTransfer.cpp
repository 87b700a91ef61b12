// SPDX-License-Identifier: Apache-2.0
// The socket component's transfers: lines, blocks and files, sent and
// received, each waiting in the message loop where the time limit and
// Cancel can end it.
#include "socket/Psock.h"

#include "socket/PsockShared.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace
{

// Ends a transfer that a cancel or the time limit stopped; the flag is
// cleared so the next operation starts afresh.
void raiseIfCanceled(TPowersock &sock, const char *text)
{
    if (sock.Canceled) {
        sock.Canceled = false;
        throw EAbortError(text);
    }
}

// The counters are 32-bit and wrap like the counters they stand for.
void addCount(int32_t &counter, int n)
{
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(n));
}

// Offers length bytes until all are taken, a send takes none, or a cancel;
// `sent` hears of every send that took bytes. Where there is no room yet the
// wait is in the message loop, where the time limit and Cancel can end it.
template <typename Sent> void sendBlock(TPowersock &sock, const char *data, size_t length, Sent sent)
{
    size_t remaining = length;
    do {
        const int n =
            ws::send(sock.SocketHandle, data + (length - remaining), static_cast<int>(remaining), 0);
        if (n == 0)
            break;
        if (n < 0) {
            raiseUnlessWouldBlock(sock);
            ws::waitForSocket(sock.SocketHandle, true);
        } else {
            remaining -= static_cast<size_t>(n);
            sent(n);
        }
    } while (remaining != 0 && !sock.Canceled);
}

// After a recv that failed: true when the data has ended (the socket is no
// longer connected: the component replaced it after the peer's close). A real
// error is raised; "would block" waits in the message loop for data.
bool dataEndedOrWaited(TPowersock &sock)
{
    sock.LastErrorNo = ws::WSAGetLastError();
    if (sock.LastErrorNo == ws::WSAENOTCONN)
        return true;
    raiseUnlessWouldBlock(sock);
    ws::waitForSocket(sock.SocketHandle, false);
    return false;
}

enum class TLineSearch { Found, PeerClosed, Ended };

// The passes of ReadLn: peeks at what waits, so that nothing after the line
// end leaves the socket, and takes the bytes of a line still without its LF
// into Line. On Found, lineEnd is the LF's index from the start of the line.
// Ended: the socket is no longer connected, or a cancel.
TLineSearch findLineEnd(TPowersock &sock, std::string &Line, size_t &lineEnd)
{
    size_t taken = 0;
    do {
        const size_t room = TPowersock::BufferSize - taken;
        if (room == 0)
            throw ELineTooLong();
        char *const peeked = sock.Buffer + taken;
        const int n = ws::recv(sock.SocketHandle, peeked, static_cast<int>(room), ws::WS_MSG_PEEK);
        if (n == 0)
            return TLineSearch::PeerClosed;
        if (n > 0) {
            const auto *lf = static_cast<const char *>(std::memchr(peeked, '\n', static_cast<size_t>(n)));
            if (lf) {
                lineEnd = static_cast<size_t>(lf - sock.Buffer);
                return TLineSearch::Found;
            }
            Line.resize(taken + static_cast<size_t>(n));
            const int got = ws::recv(sock.SocketHandle, Line.data() + taken, n, 0);
            if (got < 0)
                raiseUnlessWouldBlock(sock);
            taken += static_cast<size_t>(std::max(got, 0));
            Line.resize(taken);
            platform::ProcessMessages();
        } else if (dataEndedOrWaited(sock)) {
            return TLineSearch::Ended;
        }
    } while (!sock.Canceled);
    return TLineSearch::Ended;
}

// Takes the rest of the line, up to and including its LF, after the bytes
// the passes already took into Line.
void takeLine(TPowersock &sock, std::string &Line, size_t lineEnd)
{
    size_t taken = Line.size();
    Line.resize(lineEnd + 1);
    while (taken < lineEnd + 1) {
        const int got =
            ws::recv(sock.SocketHandle, Line.data() + taken, static_cast<int>(lineEnd + 1 - taken), 0);
        if (got <= 0) {
            // The peeked bytes were there a moment ago; only a failing
            // socket loses them.
            raiseUnlessWouldBlock(sock);
            Line.clear();
            return;
        }
        taken += static_cast<size_t>(got);
    }
}

} // namespace

// ================================================================ line and block transfer

void TPowersock::SendBuffer(const char *Data, uint16_t Length)
{
    ReportStatus(StatusAction, "Sending Buffer");
    TimerOn();
    TTimerGuard guard(*this);
    if (!Canceled) {
        size_t length = Length;
        if (length == 0) {
            length = strnlen(Data, BufferSize);
            if (length > UINT16_MAX)
                throw ERangeError();
        }
        sendBlock(*this, Data, length, [](int) {});
    }
    raiseIfCanceled(*this, "Socket send aborted");
}

void TPowersock::Write(const std::string &Text)
{
    ReportStatus(StatusDetail, "Write");
    const size_t length = std::min(Text.size(), static_cast<size_t>(BufferSize));
    std::memcpy(Buffer, Text.data(), length);
    Buffer[length] = '\0';
    SendBuffer(Buffer, 0);
}

void TPowersock::Writeln(const std::string &Text)
{
    ReportStatus(StatusDetail, "Writeln");
    Write(Text + "\r\n");
}

void TPowersock::ReadLn(std::string &Line)
{
    ReportStatus(StatusDetail, "ReadLn");
    TimerOn();
    TTimerGuard guard(*this);
    Line.clear();
    size_t lineEnd = 0;
    const TLineSearch search = findLineEnd(*this, Line, lineEnd);
    if (search == TLineSearch::PeerClosed) {
        Line.clear();
        return;
    }
    raiseIfCanceled(*this, "Socket readln aborted");
    if (search == TLineSearch::Found)
        takeLine(*this, Line, lineEnd);
    else
        Line.clear();
}

void TPowersock::TakeArrivedLines(std::string &Text)
{
    Text.clear();
    const int n = ws::recv(SocketHandle, Buffer, BufferSize, ws::WS_MSG_PEEK);
    const std::string_view peeked(Buffer, n > 0 ? static_cast<size_t>(n) : 0);
    // The peek starts at a line's start: an empty line there is the end.
    size_t end = std::string_view::npos;
    if (peeked.starts_with("\r\n") || peeked.starts_with("\n")) {
        end = peeked[0] == '\n' ? 1 : 2;
    } else {
        const size_t crlf = peeked.find("\n\r\n");
        const size_t lf = peeked.find("\n\n");
        end = std::min(crlf == std::string_view::npos ? crlf : crlf + 3,
                       lf == std::string_view::npos ? lf : lf + 2);
    }
    if (end == std::string_view::npos) {
        const size_t last = peeked.rfind('\n');
        end = last == std::string_view::npos ? 0 : last + 1;
    }
    Text.assign(peeked.substr(0, end));
    size_t taken = 0;
    while (taken < end) {
        const int got = ws::recv(SocketHandle, Buffer, static_cast<int>(end - taken), 0);
        if (got <= 0)
            break;
        taken += static_cast<size_t>(got);
    }
    Text.resize(taken);
}

void TPowersock::CaptureString(std::string &Text, int32_t Size)
{
    ReportStatus(StatusDetail, "Capture String");
    Text.clear();
    BytesRecvd = 0;
    TimerOn();
    TTimerGuard guard(*this);
    if (ReceiveBlocks(
            [&](const char *data, size_t n) {
                AppendReceived(Text, data, n);
                return true;
            },
            [&] { return Size == -1 || static_cast<int64_t>(Text.size()) < Size; }) == TReceiveEnd::Failed)
        RaiseLastError();
}

TPowersock::TReceiveEnd
TPowersock::ReceiveBlocks(const std::function<bool(const char *data, size_t length)> &keep,
                          const std::function<bool()> &more)
{
    TReceiveEnd end = TReceiveEnd::Stopped;
    while (!Canceled && (!more || more())) {
        const int n = ws::recv(SocketHandle, Buffer, BufferSize, 0);
        if (n > 0) {
            addCount(BytesRecvd, n);
            const bool keepGoing = keep(Buffer, static_cast<size_t>(n));
            if (OnPacketRecvd)
                OnPacketRecvd(this);
            if (!keepGoing)
                break;
            // Clears TimedOut; a running limit goes on counting from the start.
            TimerOn();
            platform::ProcessMessages();
            continue;
        }
        if (n == 0) {
            end = TReceiveEnd::PeerClosed;
            break;
        }
        LastErrorNo = ws::WSAGetLastError();
        if (LastErrorNo == ws::WSAENOTCONN) {
            end = TReceiveEnd::NotConnected;
            break;
        }
        if (LastErrorNo != ws::WSAEWOULDBLOCK)
            return TReceiveEnd::Failed;
        ws::waitForSocket(SocketHandle, false);
    }
    raiseIfCanceled(*this, "Socket capture aborted");
    return end;
}

void TPowersock::AppendReceived(std::string &text, const char *data, size_t n)
{
    // The capacity grows fourfold: a large capture then copies a third of its
    // bytes once more and faults in a third more memory than it keeps, where
    // doubling would copy all of them and fault in twice as much. Reserved
    // capacity is not touched until it is filled; where the system refuses
    // the larger reservation, doubling still serves.
    if (text.capacity() - text.size() < n) {
        const size_t need = text.size() + n;
        try {
            text.reserve(std::max(need, text.capacity() * 4));
        } catch (const std::bad_alloc &) {
            text.reserve(std::max(need, text.capacity() * 2));
        }
    }
    text.append(data, n);
}

void TPowersock::SendFile(const std::string &FileName)
{
    ReportStatus(StatusDetail, "SendFile");
    {
        TFileStream file(FileName, fmOpenRead | fmShareExclusive);
        const int64_t size = file.Size();
        bool atEnd = false;
        do {
            if (!Canceled) {
                const int64_t block = file.Read(Buffer, BufferSize);
                if (block < 0)
                    throw EReadError("Stream read error");
                sendBlock(*this, Buffer, static_cast<size_t>(block), [&](int n) {
                    addCount(BytesSent, n);
                    if (OnPacketSent)
                        OnPacketSent(this);
                    platform::ProcessMessages();
                });
                // A file that shrank under us ends at its real end.
                atEnd = block == 0;
            }
        } while (!(atEnd || file.Position() == size || Canceled));
    }
    raiseIfCanceled(*this, "Socket send aborted");
}

void TPowersock::CaptureFile(const std::string &FileName)
{
    ReportStatus(StatusDetail, "CaptureFile");
    BytesRecvd = 0;
    TimerOn();
    TTimerGuard guard(*this);
    TFileStream file(FileName, fmCreate);
    if (ReceiveBlocks([&](const char *data, size_t n) {
            file.WriteBuffer(data, static_cast<int64_t>(n));
            return true;
        }) == TReceiveEnd::Failed)
        RaiseLastError();
}
