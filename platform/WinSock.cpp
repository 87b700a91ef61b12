// SPDX-License-Identifier: Apache-2.0
// WinSock 1.1 over POSIX sockets, on the UI thread (name lookups are in
// WinSockLookup.cpp). A registered socket watches its descriptor with
// QSocketNotifiers and posts the WinSock notifications by WinSock's rules:
// each kind once, until the call that re-enables it (recv for read, accept
// for accept); the close once for good.
#include "platform/WinSock.h"
#include "platform/Tls.h"
#include "platform/WinSockShared.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace ws
{

namespace
{

thread_local int lastError = 0;
int startups = 0;

// errno -> WinSock, searched in order (the common "would block" first).
// EPIPE means the connection is gone (this layer never shuts a socket down
// for sending), so it reads as a reset.
struct TErrnoCode {
    int Err;
    int Code;
};

const TErrnoCode ErrnoCodes[] = {
    {EAGAIN, WSAEWOULDBLOCK},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

int mapErrno(int e)
{
    if (e == 0)
        return 0;
    for (const auto &entry : ErrnoCodes)
        if (entry.Err == e)
            return entry.Code;
    return WSAEINVAL;
}

SOCKET failSocket(int code)
{
    lastError = code;
    return INVALID_SOCKET;
}

// ---------------------------------------------------------------- socket table

struct TSockState {
    int Fd = -1;
    uint64_t Gen = 0; // tells a socket from a later one with the same handle
    platform::HWND Wnd = nullptr;
    uint64_t WndSerial = 0;
    unsigned Msg = 0;
    long Mask = 0;
    bool Listening = false;
    bool Connecting = false;
    bool Connected = false;
    // May the notification be posted? Each is cleared when it is posted and
    // set again by the call that re-enables it.
    bool ReadArmed = true;
    bool AcceptArmed = true;
    bool ClosePosted = false;
    int WriteWaiters = 0;
    QPointer<QSocketNotifier> ReadNote;
    QPointer<QSocketNotifier> WriteNote;
    std::unique_ptr<TTlsSession> Tls; // once TLS is started
};

std::unordered_map<SOCKET, std::unique_ptr<TSockState>> sockets;
uint64_t nextGen = 1;

TSockState *find(SOCKET s)
{
    const auto it = sockets.find(s);
    return it == sockets.end() ? nullptr : it->second.get();
}

TSockState *find(SOCKET s, uint64_t gen)
{
    TSockState *st = find(s);
    return st && st->Gen == gen ? st : nullptr;
}

// Gives a new descriptor its handle. A descriptor beyond the 16-bit handles
// is closed and refused.
TSockState *adopt(int fd)
{
    if (fd >= INVALID_SOCKET) {
        ::close(fd);
        lastError = WSAEMFILE;
        return nullptr;
    }
    auto st = std::make_unique<TSockState>();
    st->Fd = fd;
    st->Gen = nextGen++;
    TSockState *created = st.get();
    sockets[static_cast<SOCKET>(fd)] = std::move(st);
    return created;
}

// ---------------------------------------------------------------- dispatcher

// The parent of the socket notifiers: lives on the UI thread, owned by the
// application, so the notifiers go with it.
QObject *dispatcher()
{
    static QPointer<QObject> d;
    if (!d && QCoreApplication::instance())
        d = new QObject(QCoreApplication::instance());
    return d;
}

// ---------------------------------------------------------------- notifications

void post(TSockState &st, SOCKET s, long event, int error)
{
    if (!st.Wnd || !(st.Mask & event))
        return;
    const uint64_t gen = st.Gen;
    const platform::HWND wnd = st.Wnd;
    const uint64_t serial = st.WndSerial;
    const unsigned msg = st.Msg;
    const auto lParam = static_cast<platform::LPARAM>(event | (static_cast<long>(error) << 16));
    platform::postCallback([s, gen, wnd, serial, msg, lParam] {
        // A notification of a socket closed since it was posted, or for a
        // window that is gone, is dropped.
        if (find(s, gen) && platform::windowSerial(wnd) == serial)
            platform::SendMessage(wnd, msg, s, lParam);
    });
}

void onReadable(SOCKET s, uint64_t gen);
void onWritable(SOCKET s, uint64_t gen);

void setNotifier(QPointer<QSocketNotifier> &note, TSockState &st, SOCKET s, QSocketNotifier::Type type,
                 bool want)
{
    if (!note) {
        QObject *d = dispatcher();
        if (!want || !d)
            return;
        note = new QSocketNotifier(st.Fd, type, d);
        const uint64_t gen = st.Gen;
        if (type == QSocketNotifier::Read)
            QObject::connect(note.data(), &QSocketNotifier::activated, d, [s, gen] { onReadable(s, gen); });
        else
            QObject::connect(note.data(), &QSocketNotifier::activated, d, [s, gen] { onWritable(s, gen); });
    }
    note->setEnabled(want);
}

// A never-connected socket is not watched for reading: Linux reports HUP for
// it, which is no close. A registered connected socket whose read would block
// is always watched (every recv re-arms it), so a reader waits on that watch.
// Under TLS the session says which way to watch: a handshake is taken on by
// the notifiers themselves, and a session that must write before it can read
// on (a rare key update) has its read notification wait for writability.
void update(TSockState &st, SOCKET s)
{
    const bool registered = st.Wnd != nullptr;
    const bool handshaking = st.Tls && st.Tls->Handshaking();
    const bool notifyRead =
        registered && ((st.Listening && st.AcceptArmed && (st.Mask & FD_ACCEPT)) ||
                       (st.Connected && st.ReadArmed && !st.ClosePosted && (st.Mask & (FD_READ | FD_CLOSE)) &&
                        !(st.Tls && !st.Tls->Established())));
    const bool tlsWrites = st.Tls && st.Tls->WantsWrite();
    const bool wantRead = (notifyRead && !tlsWrites) || (handshaking && !tlsWrites);
    const bool wantWrite = st.WriteWaiters > 0 || st.Connecting || ((notifyRead || handshaking) && tlsWrites);
    setNotifier(st.ReadNote, st, s, QSocketNotifier::Read, wantRead);
    setNotifier(st.WriteNote, st, s, QSocketNotifier::Write, wantWrite);
}

// The session, not the descriptor, knows whether data waits or the peer has
// ended: it may hold decrypted data with nothing left in the descriptor, or
// take in bytes that were only a handshake message.
void notifyTls(TSockState &st, SOCKET s)
{
    switch (st.Tls->Probe()) {
    case TTlsSession::TStatus::Done:
        st.ReadArmed = false;
        post(st, s, FD_READ, 0);
        break;
    case TTlsSession::TStatus::Closed:
        st.ClosePosted = true;
        post(st, s, FD_CLOSE, 0);
        break;
    case TTlsSession::TStatus::Failed:
        st.ClosePosted = true;
        post(st, s, FD_CLOSE, st.Tls->SysError() ? mapErrno(st.Tls->SysError()) : WSAECONNABORTED);
        break;
    default:
        break;
    }
}

void rearmRead(TSockState &st, SOCKET s);

// The handshake goes on as its bytes come, whoever waits for it; its outcome
// stays in the session for tlsContinue.
void advanceTls(TSockState &st, SOCKET s)
{
    if (st.Tls->Handshake() == TTlsSession::TStatus::Done)
        rearmRead(st, s);
}

// Data waits to be read: the read notification, and the peer's close if it
// has come too. WinSock posts the close when it arrives, unread data or not
// (the component then finds the data and leaves the connection to its
// reader). A reset's own error stays pending for the reader's recv, which
// meets it once the data is read; the close carries the code it will be.
void postDataWaiting(TSockState &st, SOCKET s)
{
    st.ReadArmed = false;
    post(st, s, FD_READ, 0);
    if (st.ClosePosted)
        return;
    pollfd p{st.Fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP))) {
        st.ClosePosted = true;
        post(st, s, FD_CLOSE, (p.revents & POLLERR) ? WSAECONNRESET : 0);
    }
}

void onReadable(SOCKET s, uint64_t gen)
{
    TSockState *st = find(s, gen);
    if (!st)
        return;
    if (st->Wnd && st->Listening && st->AcceptArmed) {
        st->AcceptArmed = false;
        post(*st, s, FD_ACCEPT, 0);
    } else if (st->Tls) {
        if (st->Tls->Handshaking())
            advanceTls(*st, s);
        else if (st->Wnd && st->Connected && st->ReadArmed && !st->ClosePosted && st->Tls->Established())
            notifyTls(*st, s);
    } else if (st->Wnd && st->Connected && st->ReadArmed && !st->ClosePosted) {
        // Peek to tell data from the peer's close; the close is posted once.
        char c;
        const ssize_t n = ::recv(st->Fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            postDataWaiting(*st, s);
        } else if (n == 0) {
            st->ClosePosted = true;
            post(*st, s, FD_CLOSE, 0);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            st->ClosePosted = true;
            post(*st, s, FD_CLOSE, mapErrno(errno));
        }
    }
    update(*st, s);
}

void onWritable(SOCKET s, uint64_t gen)
{
    TSockState *st = find(s, gen);
    if (!st)
        return;
    if (st->Connecting) {
        st->Connecting = false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(st->Fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err == 0) {
            st->Connected = true;
            st->ReadArmed = true;
            post(*st, s, FD_CONNECT, 0);
        } else {
            post(*st, s, FD_CONNECT, mapErrno(err));
        }
    } else if (st->Tls && st->Tls->WantsWrite()) {
        if (st->Tls->Handshaking())
            advanceTls(*st, s);
        else if (st->Wnd && st->Connected && st->ReadArmed && !st->ClosePosted && st->Tls->Established())
            notifyTls(*st, s);
    }
    update(*st, s);
}

// The read notification is enabled again. When data is still waiting it is
// posted at once, so a reader that keeps up with a fast sender never has the
// descriptor watched at all.
void rearmRead(TSockState &st, SOCKET s)
{
    st.ReadArmed = true;
    if (st.Tls) {
        if (st.Wnd && st.Connected && !st.ClosePosted && st.Tls->Established())
            notifyTls(st, s);
    } else if (st.Wnd && st.Connected && (st.Mask & FD_READ)) {
        int waiting = 0;
        if (::ioctl(st.Fd, FIONREAD, &waiting) == 0 && waiting > 0)
            postDataWaiting(st, s);
    }
    update(st, s);
}

void dropNotifiers(TSockState &st)
{
    delete st.ReadNote.data();
    delete st.WriteNote.data();
}

} // namespace

int fail(int code)
{
    lastError = code;
    return SOCKET_ERROR;
}

int failErrno()
{
    return fail(mapErrno(errno));
}

// ---------------------------------------------------------------- start-up

int WSAStartup(uint16_t versionRequested, WSAData *data)
{
    // Only 1.1 is offered: a request below it is refused.
    const unsigned major = versionRequested & 0xFF;
    const unsigned minor = versionRequested >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    if (data) {
        *data = WSAData{};
        data->wVersion = 0x0101;
        data->wHighVersion = 0x0101;
        std::strncpy(data->szDescription, "Vellumo WinSock 1.1 over POSIX sockets",
                     sizeof data->szDescription - 1);
        std::strncpy(data->szSystemStatus, "Running", sizeof data->szSystemStatus - 1);
        data->iMaxSockets = 65534;
        data->iMaxUdpDg = 65507;
    }
    ++startups;
    return 0;
}

int WSACleanup()
{
    if (startups == 0)
        return fail(WSANOTINITIALISED);
    --startups;
    return 0;
}

int WSAGetLastError()
{
    return lastError;
}

void WSASetLastError(int code)
{
    lastError = code;
}

// ---------------------------------------------------------------- registration

int WSAAsyncSelect(SOCKET s, platform::HWND wnd, unsigned msg, long mask)
{
    TSockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (mask != 0 && !platform::IsWindow(wnd))
        return fail(WSAEINVAL);
    if (mask != 0 && !dispatcher())
        return fail(WSASYSNOTREADY);
    const int flags = ::fcntl(st->Fd, F_GETFL);
    if (flags < 0 || ::fcntl(st->Fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return failErrno();
    st->Wnd = mask != 0 ? wnd : nullptr;
    st->WndSerial = mask != 0 ? platform::windowSerial(wnd) : 0;
    st->Msg = msg;
    st->Mask = mask;
    // A new registration starts every notification afresh.
    st->ReadArmed = st->AcceptArmed = true;
    update(*st, s);
    return 0;
}

// ---------------------------------------------------------------- sockets

SOCKET socket(int af, int type, int protocol)
{
    if (startups == 0)
        return failSocket(WSANOTINITIALISED);
    if (af != WS_AF_INET && af != WS_AF_INET6)
        return failSocket(WSAEAFNOSUPPORT);
    if (type != WS_SOCK_STREAM)
        return failSocket(WSAESOCKTNOSUPPORT);
    if (protocol != 0 && protocol != WS_IPPROTO_TCP)
        return failSocket(WSAEPROTONOSUPPORT);
    const int fd = ::socket(af == WS_AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failSocket(mapErrno(errno));
    return adopt(fd) ? static_cast<SOCKET>(fd) : INVALID_SOCKET;
}

int setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    TSockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (level != WS_SOL_SOCKET || optname != WS_SO_LINGER)
        return fail(WSAENOPROTOOPT);
    if (!optval || optlen < static_cast<int>(sizeof(linger_rec)))
        return fail(WSAEFAULT);
    linger_rec rec;
    std::memcpy(&rec, optval, sizeof rec);
    const linger l{rec.l_onoff ? 1 : 0, rec.l_linger};
    if (::setsockopt(st->Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        return failErrno();
    return 0;
}

uint32_t inet_addr(const char *cp)
{
    return cp ? ::inet_addr(cp) : WS_INADDR_NONE;
}

// Parenthesised: the C library may define these as macros.
uint16_t(htons)(uint16_t hostshort)
{
    return ::htons(hostshort);
}

uint16_t(ntohs)(uint16_t netshort)
{
    return ::ntohs(netshort);
}

bool toPosix(const sockaddr_in_rec *name, int namelen, sockaddr_in &addr)
{
    if (!name || namelen < static_cast<int>(sizeof(sockaddr_in_rec))) {
        lastError = WSAEFAULT;
        return false;
    }
    if (name->sin_family != WS_AF_INET) {
        lastError = WSAEAFNOSUPPORT;
        return false;
    }
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_port = name->sin_port;
    addr.sin_addr.s_addr = name->sin_addr.s_addr;
    return true;
}

void fromPosix(const sockaddr_in &addr, sockaddr_in_rec *name)
{
    *name = sockaddr_in_rec{};
    name->sin_family = WS_AF_INET;
    name->sin_port = addr.sin_port;
    name->sin_addr.s_addr = addr.sin_addr.s_addr;
}

namespace
{

bool isNonBlocking(const TSockState &st)
{
    const int flags = ::fcntl(st.Fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

} // namespace

bool localEnd(SOCKET s, std::string &address, int &port)
{
    const int fd = descriptorOf(s);
    if (fd == SOCKET_ERROR)
        return false;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        failErrno();
        return false;
    }
    if (addr.ss_family == AF_INET6) {
        const auto &six = reinterpret_cast<const sockaddr_in6 &>(addr);
        address = inet_ntop(WS_AF_INET6, &six.sin6_addr);
        port = (ntohs)(six.sin6_port);
    } else if (addr.ss_family == AF_INET) {
        const auto &four = reinterpret_cast<const sockaddr_in &>(addr);
        address = inet_ntop(WS_AF_INET, &four.sin_addr);
        port = (ntohs)(four.sin_port);
    } else {
        fail(WSAEAFNOSUPPORT);
        return false;
    }
    return true;
}

namespace
{

int connectTo(SOCKET s, const sockaddr *addr, socklen_t length);

} // namespace

int connect(SOCKET s, const sockaddr_in_rec *name, int namelen)
{
    sockaddr_in addr;
    if (!find(s))
        return fail(WSAENOTSOCK);
    if (!toPosix(name, namelen, addr))
        return SOCKET_ERROR;
    return connectTo(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
}

int connect(SOCKET s, const sockaddr_in6_rec *name, int namelen)
{
    if (!find(s))
        return fail(WSAENOTSOCK);
    if (!name || namelen < static_cast<int>(sizeof(sockaddr_in6_rec)))
        return fail(WSAEFAULT);
    if (name->sin6_family != WS_AF_INET6)
        return fail(WSAEAFNOSUPPORT);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = name->sin6_port;
    addr.sin6_flowinfo = name->sin6_flowinfo;
    std::memcpy(&addr.sin6_addr, name->sin6_addr, sizeof name->sin6_addr);
    addr.sin6_scope_id = name->sin6_scope_id;
    return connectTo(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
}

int inet_pton(int af, const char *src, void *dst)
{
    if (!src || !dst || (af != WS_AF_INET && af != WS_AF_INET6))
        return 0;
    return ::inet_pton(af == WS_AF_INET6 ? AF_INET6 : AF_INET, src, dst) == 1 ? 1 : 0;
}

std::string inet_ntop(int af, const void *src)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!src || (af != WS_AF_INET && af != WS_AF_INET6) ||
        !::inet_ntop(af == WS_AF_INET6 ? AF_INET6 : AF_INET, src, text, sizeof text))
        return {};
    return text;
}

namespace
{

int connectTo(SOCKET s, const sockaddr *addr, socklen_t length)
{
    TSockState *st = find(s);
    if (::connect(st->Fd, addr, length) == 0) {
        st->Connected = true;
        st->ReadArmed = true;
        post(*st, s, FD_CONNECT, 0);
        update(*st, s);
        return 0;
    }
    const int e = errno;
    if (e == EINPROGRESS) {
        st->Connecting = true;
        update(*st, s);
        return fail(WSAEWOULDBLOCK);
    }
    // A registered socket learns the outcome of its connect from the connect
    // notification, as WinSock does, even when the kernel knew it at once.
    if (st->Wnd &&
        (e == ECONNREFUSED || e == ETIMEDOUT || e == ENETUNREACH || e == EHOSTUNREACH || e == ECONNRESET)) {
        post(*st, s, FD_CONNECT, mapErrno(e));
        return fail(WSAEWOULDBLOCK);
    }
    return fail(mapErrno(e));
}

} // namespace

namespace
{

// A TLS result in WinSock's terms.
int tlsResult(const TTlsSession::TIo &io, bool writing)
{
    switch (io.Status) {
    case TTlsSession::TStatus::Done:
        return io.Bytes;
    case TTlsSession::TStatus::WantRead:
    case TTlsSession::TStatus::WantWrite:
        return fail(WSAEWOULDBLOCK);
    case TTlsSession::TStatus::Closed:
        // After the peer's end a read sees the end of the data; a write has
        // nobody to take it.
        return writing ? fail(WSAECONNRESET) : 0;
    case TTlsSession::TStatus::Failed:
        break;
    }
    return fail(io.SysError ? mapErrno(io.SysError) : WSAECONNABORTED);
}

} // namespace

int send(SOCKET s, const char *buf, int len, int flags)
{
    (void)flags;
    TSockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (len < 0)
        return fail(WSAEINVAL);
    if (st->Tls) {
        const TTlsSession::TIo io = st->Tls->Write(buf, len);
        update(*st, s);
        return tlsResult(io, true);
    }
    const ssize_t n = ::send(st->Fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0) {
        const int e = errno;
        // Linux answers EPIPE for a socket that never connected, too.
        if (e == EPIPE && !st->Connected && !st->Connecting)
            return fail(WSAENOTCONN);
        return fail(mapErrno(e));
    }
    return static_cast<int>(n);
}

int recv(SOCKET s, char *buf, int len, int flags)
{
    TSockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (len < 0)
        return fail(WSAEINVAL);
    if (st->Tls) {
        const TTlsSession::TIo io = st->Tls->Read(buf, len, (flags & WS_MSG_PEEK) != 0);
        // Decrypted data left in the session is announced at once: nothing
        // in the descriptor would tell of it.
        rearmRead(*st, s);
        return tlsResult(io, false);
    }
    const ssize_t n = ::recv(st->Fd, buf, static_cast<size_t>(len), (flags & WS_MSG_PEEK) ? MSG_PEEK : 0);
    const int e = errno;
    // Every recv re-enables the read notification.
    if (!st->ReadArmed)
        rearmRead(*st, s);
    if (n < 0)
        return fail(mapErrno(e));
    return static_cast<int>(n);
}

int closesocket(SOCKET s)
{
    const auto it = sockets.find(s);
    if (it == sockets.end())
        return fail(WSAENOTSOCK);
    std::unique_ptr<TSockState> st = std::move(it->second);
    sockets.erase(it);
    // The notifiers go before the descriptor: a watched closed descriptor
    // would make the loop spin.
    dropNotifiers(*st);
    if (st->Tls)
        st->Tls->Shutdown();
    if (::close(st->Fd) != 0 && errno != EINTR)
        return failErrno();
    return 0;
}

SOCKET accept(SOCKET s, sockaddr_in_rec *addr, int *addrlen)
{
    TSockState *st = find(s);
    if (!st)
        return failSocket(WSAENOTSOCK);
    if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(sockaddr_in_rec))))
        return failSocket(WSAEFAULT);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const bool nonBlocking = isNonBlocking(*st);
    const int fd = ::accept4(st->Fd, reinterpret_cast<sockaddr *>(&peer), &len,
                             SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
    const int e = errno;
    if (!st->AcceptArmed) {
        st->AcceptArmed = true;
        update(*st, s);
    }
    if (fd < 0)
        return failSocket(mapErrno(e));
    TSockState *ns = adopt(fd);
    if (!ns)
        return INVALID_SOCKET;
    // The accepted socket takes over the listening socket's registration.
    ns->Wnd = st->Wnd;
    ns->WndSerial = st->WndSerial;
    ns->Msg = st->Msg;
    ns->Mask = st->Mask;
    ns->Connected = true;
    const auto nsHandle = static_cast<SOCKET>(fd);
    update(*ns, nsHandle);
    if (addr) {
        fromPosix(peer, addr);
        *addrlen = sizeof(sockaddr_in_rec);
    }
    return nsHandle;
}

// ---------------------------------------------------------------- for the test-only calls

int descriptorOf(SOCKET s)
{
    const TSockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    return st->Fd;
}

void watchAccepts(SOCKET s)
{
    TSockState *st = find(s);
    if (!st)
        return;
    st->Listening = true;
    update(*st, s);
}

void waitForSocket(SOCKET s, bool forWrite)
{
    TSockState *st = find(s);
    if (!st)
        return;
    // Under TLS the wait is for what the session last asked for.
    if (st->Tls)
        forWrite = st->Tls->WantsWrite();
    if (!forWrite) {
        platform::WaitMessage();
        return;
    }
    const uint64_t gen = st->Gen;
    ++st->WriteWaiters;
    update(*st, s);
    platform::WaitMessage();
    // The socket may have been closed (and its handle reused) meanwhile.
    if ((st = find(s, gen)) != nullptr) {
        --st->WriteWaiters;
        update(*st, s);
    }
}

// ---------------------------------------------------------------- TLS

TTlsResult tlsContinue(SOCKET s, std::string &failure)
{
    TSockState *st = find(s);
    if (!st || !st->Tls) {
        failure = "TLS has not been started on this socket";
        return TTlsResult::Failed;
    }
    const bool wasHandshaking = st->Tls->Handshaking();
    const TTlsSession::TStatus status = st->Tls->Handshake();
    update(*st, s);
    switch (status) {
    case TTlsSession::TStatus::Done:
        // Data that came with the end of the handshake is announced like any
        // other.
        if (wasHandshaking)
            rearmRead(*st, s);
        return TTlsResult::Done;
    case TTlsSession::TStatus::WantRead:
    case TTlsSession::TStatus::WantWrite:
        return TTlsResult::WouldBlock;
    default:
        failure = st->Tls->Failure();
        return st->Tls->CertificateFailure() ? TTlsResult::CertificateFailed : TTlsResult::Failed;
    }
}

TTlsCertificate tlsPeerCertificate(SOCKET s)
{
    const TSockState *st = find(s);
    return st && st->Tls ? st->Tls->PeerCertificate() : TTlsCertificate{};
}

bool tlsLookedPast(SOCKET s)
{
    const TSockState *st = find(s);
    return st && st->Tls && st->Tls->LookedPast();
}

TTlsResult tlsStart(SOCKET s, const TTlsSettings &settings, std::string &failure)
{
    TSockState *st = find(s);
    if (!st || !st->Connected) {
        failure = "TLS needs a connected socket";
        return TTlsResult::Failed;
    }
    if (st->Tls) {
        failure = "TLS has already been started on this connection";
        return TTlsResult::Failed;
    }
    st->Tls = TTlsSession::Create(st->Fd, settings, failure);
    if (!st->Tls)
        return TTlsResult::Failed;
    // TLS writes small records (the handshake's last flight, then a request
    // that may take two records): Nagle's algorithm would hold each one back
    // until the server's delayed acknowledgement of the one before.
    const int one = 1;
    ::setsockopt(st->Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return tlsContinue(s, failure);
}

} // namespace ws
