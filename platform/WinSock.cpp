// WinSock 1.1 over POSIX sockets. A registered socket watches its descriptor
// with QSocketNotifiers and posts the WinSock notifications by WinSock's
// rules: each kind once, until the call that re-enables it (recv for read and
// close, accept for accept, a send that would block for write). Name lookups
// run on a worker thread; their answer is written into the caller's buffer
// on the UI thread, and only while the request and its window still exist.
#include "platform/WinSock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace ws
{

namespace
{

thread_local int lastError = 0;
int startups = 0;

int fail(int code)
{
    lastError = code;
    return SOCKET_ERROR;
}

// errno -> WinSock. EPIPE means the connection is gone (this layer never
// shuts a socket down for sending), so it reads as a reset.
int mapErrno(int e)
{
    switch (e) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETOOMANYREFS:
        return WSAETOOMANYREFS;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENOTEMPTY:
        return WSAENOTEMPTY;
    case EUSERS:
        return WSAEUSERS;
    case EDQUOT:
        return WSAEDQUOT;
    case ESTALE:
        return WSAESTALE;
    case EREMOTE:
        return WSAEREMOTE;
    default:
        return WSAEINVAL;
    }
}

int failErrno()
{
    return fail(mapErrno(errno));
}

SOCKET failSocket(int code)
{
    lastError = code;
    return INVALID_SOCKET;
}

// ---------------------------------------------------------------- socket table

struct SockState {
    int fd = -1;
    uint64_t gen = 0; // tells a socket from a later one with the same handle
    platform::HWND wnd = nullptr;
    uint64_t wndSerial = 0;
    unsigned msg = 0;
    long mask = 0;
    bool listening = false;
    bool connecting = false;
    bool connected = false;
    // May the notification be posted? Each is cleared when it is posted and
    // set again by the call that re-enables it.
    bool readArmed = true;
    bool acceptArmed = true;
    bool writeArmed = true;
    bool closePosted = false;
    int readWaiters = 0;
    int writeWaiters = 0;
    QPointer<QSocketNotifier> readNote;
    QPointer<QSocketNotifier> writeNote;
};

std::unordered_map<SOCKET, std::unique_ptr<SockState>> sockets;
uint64_t nextGen = 1;

SockState *find(SOCKET s)
{
    const auto it = sockets.find(s);
    return it == sockets.end() ? nullptr : it->second.get();
}

SockState *find(SOCKET s, uint64_t gen)
{
    SockState *st = find(s);
    return st && st->gen == gen ? st : nullptr;
}

// Gives a new descriptor its handle. A descriptor beyond the 16-bit handles
// is closed and refused.
SockState *adopt(int fd)
{
    if (fd >= INVALID_SOCKET) {
        ::close(fd);
        lastError = WSAEMFILE;
        return nullptr;
    }
    auto st = std::make_unique<SockState>();
    st->fd = fd;
    st->gen = nextGen++;
    SockState *created = st.get();
    sockets[static_cast<SOCKET>(fd)] = std::move(st);
    return created;
}

// ---------------------------------------------------------------- lookups

struct LookupRequest {
    platform::HWND wnd = nullptr;
    uint64_t wndSerial = 0;
    unsigned msg = 0;
    char *buf = nullptr;
    int buflen = 0;
};

struct LookupAnswer {
    HANDLE handle = 0;
    int error = 0;
    std::string name;
    std::vector<uint32_t> addresses; // network order
};

std::unordered_map<HANDLE, LookupRequest> lookups;
HANDLE nextLookup = 1;
std::atomic<TResolverHook> resolverHook{nullptr};

class Dispatcher;

// Where worker threads hand their answers; cleared when the dispatcher goes
// with the application, so a late answer finds nobody and is dropped.
struct AnswerSink {
    std::mutex mutex;
    Dispatcher *target = nullptr;
};

std::shared_ptr<AnswerSink> &answerSink()
{
    static auto sink = std::make_shared<AnswerSink>();
    return sink;
}

// ---------------------------------------------------------------- dispatcher

const QEvent::Type AnswerEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class AnswerEvent : public QEvent
{
public:
    explicit AnswerEvent(LookupAnswer answer) : QEvent(AnswerEventType), answer(std::move(answer)) {}
    LookupAnswer answer;
};

void deliverAnswer(LookupAnswer &answer);

// Lives on the UI thread, owned by the application: the parent of the socket
// notifiers and the receiver of lookup answers from the worker threads.
class Dispatcher : public QObject
{
public:
    explicit Dispatcher(QObject *parent) : QObject(parent)
    {
        std::lock_guard lock(answerSink()->mutex);
        answerSink()->target = this;
    }
    ~Dispatcher() override
    {
        std::lock_guard lock(answerSink()->mutex);
        answerSink()->target = nullptr;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == AnswerEventType) {
            deliverAnswer(static_cast<AnswerEvent *>(e)->answer);
            return true;
        }
        return QObject::event(e);
    }
};

QPointer<Dispatcher> &dispatcherRef()
{
    static QPointer<Dispatcher> dispatcher;
    return dispatcher;
}

Dispatcher *dispatcher()
{
    auto &d = dispatcherRef();
    if (!d && QCoreApplication::instance())
        d = new Dispatcher(QCoreApplication::instance());
    return d;
}

// ---------------------------------------------------------------- notifications

void post(SockState &st, SOCKET s, long event, int error)
{
    if (!st.wnd || !(st.mask & event))
        return;
    const uint64_t gen = st.gen;
    const platform::HWND wnd = st.wnd;
    const uint64_t serial = st.wndSerial;
    const unsigned msg = st.msg;
    const auto lParam = static_cast<platform::LPARAM>(event | (static_cast<long>(error) << 16));
    platform::PostCallback([s, gen, wnd, serial, msg, lParam] {
        // A notification of a socket closed since it was posted, or for a
        // window that is gone, is dropped.
        if (find(s, gen) && platform::WindowSerial(wnd) == serial)
            platform::SendMessage(wnd, msg, s, lParam);
    });
}

void onReadable(SOCKET s, uint64_t gen);
void onWritable(SOCKET s, uint64_t gen);

void setNotifier(QPointer<QSocketNotifier> &note, SockState &st, SOCKET s, QSocketNotifier::Type type,
                 bool want)
{
    if (!note) {
        Dispatcher *d = dispatcher();
        if (!want || !d)
            return;
        note = new QSocketNotifier(st.fd, type, d);
        const uint64_t gen = st.gen;
        if (type == QSocketNotifier::Read)
            QObject::connect(note.data(), &QSocketNotifier::activated, d, [s, gen] { onReadable(s, gen); });
        else
            QObject::connect(note.data(), &QSocketNotifier::activated, d, [s, gen] { onWritable(s, gen); });
    }
    note->setEnabled(want);
}

// A never-connected socket is not watched for reading: Linux reports HUP for
// it, which is no close.
void update(SockState &st, SOCKET s)
{
    const bool registered = st.wnd != nullptr;
    const bool wantRead =
        st.readWaiters > 0 ||
        (registered &&
         ((st.listening && st.acceptArmed && (st.mask & FD_ACCEPT)) ||
          (st.connected && st.readArmed && !st.closePosted && (st.mask & (FD_READ | FD_CLOSE)))));
    const bool wantWrite = st.writeWaiters > 0 || st.connecting ||
                           (registered && st.connected && st.writeArmed && (st.mask & FD_WRITE));
    setNotifier(st.readNote, st, s, QSocketNotifier::Read, wantRead);
    setNotifier(st.writeNote, st, s, QSocketNotifier::Write, wantWrite);
}

void onReadable(SOCKET s, uint64_t gen)
{
    SockState *st = find(s, gen);
    if (!st)
        return;
    if (st->wnd && st->listening && st->acceptArmed) {
        st->acceptArmed = false;
        post(*st, s, FD_ACCEPT, 0);
    } else if (st->wnd && st->connected && st->readArmed && !st->closePosted) {
        // Peek to tell data from the peer's close: a close is posted only
        // when nothing is left to read, and only once.
        char c;
        const ssize_t n = ::recv(st->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            st->readArmed = false;
            post(*st, s, FD_READ, 0);
        } else if (n == 0) {
            st->closePosted = true;
            post(*st, s, FD_CLOSE, 0);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            st->closePosted = true;
            post(*st, s, FD_CLOSE, mapErrno(errno));
        }
    }
    update(*st, s);
}

void onWritable(SOCKET s, uint64_t gen)
{
    SockState *st = find(s, gen);
    if (!st)
        return;
    if (st->connecting) {
        st->connecting = false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(st->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err == 0) {
            st->connected = true;
            st->readArmed = true;
            post(*st, s, FD_CONNECT, 0);
            if (st->writeArmed) {
                st->writeArmed = false;
                post(*st, s, FD_WRITE, 0);
            }
        } else {
            post(*st, s, FD_CONNECT, mapErrno(err));
        }
    } else if (st->wnd && st->connected && st->writeArmed) {
        st->writeArmed = false;
        post(*st, s, FD_WRITE, 0);
    }
    update(*st, s);
}

// The read notification is enabled again. When data is still waiting it is
// posted at once, so a reader that keeps up with a fast sender never has the
// descriptor watched at all.
void rearmRead(SockState &st, SOCKET s)
{
    st.readArmed = true;
    if (st.wnd && st.connected && !st.closePosted && (st.mask & FD_READ)) {
        int waiting = 0;
        if (::ioctl(st.fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            st.readArmed = false;
            post(st, s, FD_READ, 0);
        }
    }
    update(st, s);
}

void dropNotifiers(SockState &st)
{
    delete st.readNote.data();
    delete st.writeNote.data();
}

// ---------------------------------------------------------------- lookups

LookupAnswer resolve(const std::string &name, TResolverHook hook, bool &answers)
{
    LookupAnswer answer;
    answers = true;
    if (hook) {
        uint32_t address = 0;
        const int rc = hook(name.c_str(), &address);
        if (rc == -1) {
            answers = false;
        } else if (rc == 0) {
            answer.name = name;
            answer.addresses.push_back(address);
        } else {
            answer.error = rc;
        }
        return answer;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    switch (rc) {
    case 0:
        break;
    case EAI_NONAME:
        answer.error = WSAHOST_NOT_FOUND;
        return answer;
    case EAI_AGAIN:
        answer.error = WSATRY_AGAIN;
        return answer;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        answer.error = WSANO_DATA;
        return answer;
    case EAI_MEMORY:
        answer.error = WSAENOBUFS;
        return answer;
    default:
        answer.error = WSANO_RECOVERY;
        return answer;
    }
    answer.name = list->ai_canonname ? list->ai_canonname : name;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        for (uint32_t known : answer.addresses)
            seen = seen || known == address;
        if (!seen)
            answer.addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    if (answer.addresses.empty())
        answer.error = WSANO_DATA;
    return answer;
}

size_t align8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Lays the host entry out in buf: the record, its alias list (empty), its
// address list, the addresses and the name, every pointer into buf itself.
// Returns the length used, or the length needed when it does not fit.
size_t writeHostEnt(const LookupAnswer &answer, char *buf, size_t buflen, bool &fits)
{
    const size_t count = answer.addresses.size();
    const size_t aliasesAt = align8(sizeof(hostent_rec));
    const size_t listAt = aliasesAt + sizeof(char *);
    const size_t addressesAt = listAt + (count + 1) * sizeof(char *);
    const size_t nameAt = addressesAt + 4 * count;
    const size_t need = nameAt + answer.name.size() + 1;
    fits = need <= buflen;
    if (!fits)
        return need;
    hostent_rec he{};
    he.h_name = buf + nameAt;
    he.h_aliases = reinterpret_cast<char **>(buf + aliasesAt);
    he.h_addrtype = WS_AF_INET;
    he.h_length = 4;
    he.h_addr_list = reinterpret_cast<char **>(buf + listAt);
    std::memcpy(buf, &he, sizeof he);
    char *none = nullptr;
    std::memcpy(buf + aliasesAt, &none, sizeof none);
    for (size_t i = 0; i < count; ++i) {
        char *entry = buf + addressesAt + 4 * i;
        std::memcpy(entry, &answer.addresses[i], 4);
        std::memcpy(buf + listAt + i * sizeof(char *), &entry, sizeof entry);
    }
    std::memcpy(buf + listAt + count * sizeof(char *), &none, sizeof none);
    std::memcpy(buf + nameAt, answer.name.c_str(), answer.name.size() + 1);
    return need;
}

void deliverAnswer(LookupAnswer &answer)
{
    const auto it = lookups.find(answer.handle);
    if (it == lookups.end())
        return; // cancelled
    const LookupRequest request = it->second;
    lookups.erase(it);
    if (platform::WindowSerial(request.wnd) != request.wndSerial)
        return; // its window, and with it the buffer's owner, is gone
    int error = answer.error;
    size_t length = 0;
    if (error == 0) {
        bool fits = false;
        length = writeHostEnt(answer, request.buf, static_cast<size_t>(std::max(request.buflen, 0)), fits);
        if (!fits)
            error = WSAENOBUFS;
    }
    const auto lParam = static_cast<platform::LPARAM>((length & 0xFFFF) | (static_cast<size_t>(error) << 16));
    platform::SendMessage(request.wnd, request.msg, answer.handle, lParam);
}

} // namespace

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
    SockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (mask != 0 && !platform::IsWindow(wnd))
        return fail(WSAEINVAL);
    if (mask != 0 && !dispatcher())
        return fail(WSASYSNOTREADY);
    const int flags = ::fcntl(st->fd, F_GETFL);
    if (flags < 0 || ::fcntl(st->fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return failErrno();
    st->wnd = mask != 0 ? wnd : nullptr;
    st->wndSerial = mask != 0 ? platform::WindowSerial(wnd) : 0;
    st->msg = msg;
    st->mask = mask;
    // A new registration starts every notification afresh.
    st->readArmed = st->acceptArmed = st->writeArmed = true;
    update(*st, s);
    return 0;
}

HANDLE WSAAsyncGetHostByName(platform::HWND wnd, unsigned msg, const char *name, char *buf, int buflen)
{
    if (!platform::IsWindow(wnd) || !name || !buf) {
        lastError = WSAEINVAL;
        return 0;
    }
    if (!dispatcher()) {
        lastError = WSASYSNOTREADY;
        return 0;
    }
    const HANDLE handle = nextLookup++;
    lookups[handle] = LookupRequest{wnd, platform::WindowSerial(wnd), msg, buf, buflen};
    try {
        std::thread([handle, name = std::string(name), hook = resolverHook.load(), sink = answerSink()] {
            bool answers = true;
            LookupAnswer answer = resolve(name, hook, answers);
            if (!answers)
                return;
            answer.handle = handle;
            std::lock_guard lock(sink->mutex);
            if (sink->target)
                QCoreApplication::postEvent(sink->target, new AnswerEvent(std::move(answer)));
        }).detach();
    } catch (const std::exception &) {
        lookups.erase(handle);
        lastError = WSAENOBUFS;
        return 0;
    }
    return handle;
}

int WSACancelAsyncRequest(HANDLE request)
{
    if (lookups.erase(request) == 0)
        return fail(WSAEINVAL);
    return 0;
}

void SetResolverHook(TResolverHook hook)
{
    resolverHook.store(hook);
}

// ---------------------------------------------------------------- sockets

SOCKET socket(int af, int type, int protocol)
{
    if (startups == 0)
        return failSocket(WSANOTINITIALISED);
    if (af != WS_AF_INET)
        return failSocket(WSAEAFNOSUPPORT);
    if (type != WS_SOCK_STREAM)
        return failSocket(WSAESOCKTNOSUPPORT);
    if (protocol != 0 && protocol != WS_IPPROTO_TCP)
        return failSocket(WSAEPROTONOSUPPORT);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failSocket(mapErrno(errno));
    return adopt(fd) ? static_cast<SOCKET>(fd) : INVALID_SOCKET;
}

int setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    SockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (level != WS_SOL_SOCKET || optname != WS_SO_LINGER)
        return fail(WSAENOPROTOOPT);
    if (!optval || optlen < static_cast<int>(sizeof(linger_rec)))
        return fail(WSAEFAULT);
    linger_rec rec;
    std::memcpy(&rec, optval, sizeof rec);
    const linger l{rec.l_onoff ? 1 : 0, rec.l_linger};
    if (::setsockopt(st->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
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
    return static_cast<uint16_t>((hostshort >> 8) | (hostshort << 8));
}

uint16_t(ntohs)(uint16_t netshort)
{
    return static_cast<uint16_t>((netshort >> 8) | (netshort << 8));
}

namespace
{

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

bool isNonBlocking(const SockState &st)
{
    const int flags = ::fcntl(st.fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

} // namespace

int connect(SOCKET s, const sockaddr_in_rec *name, int namelen)
{
    SockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    sockaddr_in addr;
    if (!toPosix(name, namelen, addr))
        return SOCKET_ERROR;
    if (::connect(st->fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
        st->connected = true;
        st->readArmed = true;
        post(*st, s, FD_CONNECT, 0);
        update(*st, s);
        return 0;
    }
    const int e = errno;
    if (e == EINPROGRESS) {
        st->connecting = true;
        update(*st, s);
        return fail(WSAEWOULDBLOCK);
    }
    // A registered socket learns the outcome of its connect from the connect
    // notification, as WinSock does, even when the kernel knew it at once.
    if (st->wnd &&
        (e == ECONNREFUSED || e == ETIMEDOUT || e == ENETUNREACH || e == EHOSTUNREACH || e == ECONNRESET)) {
        post(*st, s, FD_CONNECT, mapErrno(e));
        return fail(WSAEWOULDBLOCK);
    }
    return fail(mapErrno(e));
}

int send(SOCKET s, const char *buf, int len, int flags)
{
    (void)flags;
    SockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (len < 0)
        return fail(WSAEINVAL);
    const ssize_t n = ::send(st->fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0) {
        const int e = errno;
        // Linux answers EPIPE for a socket that never connected, too.
        if (e == EPIPE && !st->connected && !st->connecting)
            return fail(WSAENOTCONN);
        if ((e == EAGAIN || e == EWOULDBLOCK) && !st->writeArmed) {
            st->writeArmed = true;
            update(*st, s);
        }
        return fail(mapErrno(e));
    }
    return static_cast<int>(n);
}

int recv(SOCKET s, char *buf, int len, int flags)
{
    SockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (len < 0)
        return fail(WSAEINVAL);
    const ssize_t n = ::recv(st->fd, buf, static_cast<size_t>(len), (flags & WS_MSG_PEEK) ? MSG_PEEK : 0);
    const int e = errno;
    // Every recv re-enables the read notification.
    if (!st->readArmed)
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
    std::unique_ptr<SockState> st = std::move(it->second);
    sockets.erase(it);
    // The notifiers go before the descriptor: a watched closed descriptor
    // would make the loop spin.
    dropNotifiers(*st);
    if (::close(st->fd) != 0 && errno != EINTR)
        return failErrno();
    return 0;
}

SOCKET accept(SOCKET s, sockaddr_in_rec *addr, int *addrlen)
{
    SockState *st = find(s);
    if (!st)
        return failSocket(WSAENOTSOCK);
    if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(sockaddr_in_rec))))
        return failSocket(WSAEFAULT);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const bool nonBlocking = isNonBlocking(*st);
    const int fd = ::accept4(st->fd, reinterpret_cast<sockaddr *>(&peer), &len,
                             SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
    const int e = errno;
    if (!st->acceptArmed) {
        st->acceptArmed = true;
        update(*st, s);
    }
    if (fd < 0)
        return failSocket(mapErrno(e));
    SockState *ns = adopt(fd);
    if (!ns)
        return INVALID_SOCKET;
    // The accepted socket takes over the listening socket's registration.
    ns->wnd = st->wnd;
    ns->wndSerial = st->wndSerial;
    ns->msg = st->msg;
    ns->mask = st->mask;
    ns->connected = true;
    const auto ns_handle = static_cast<SOCKET>(fd);
    update(*ns, ns_handle);
    if (addr) {
        fromPosix(peer, addr);
        *addrlen = sizeof(sockaddr_in_rec);
    }
    return ns_handle;
}

int bind(SOCKET s, const sockaddr_in_rec *name, int namelen)
{
    SockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    sockaddr_in addr;
    if (!toPosix(name, namelen, addr))
        return SOCKET_ERROR;
    if (::bind(st->fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        return failErrno();
    return 0;
}

int listen(SOCKET s, int backlog)
{
    SockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (::listen(st->fd, backlog) != 0)
        return failErrno();
    st->listening = true;
    update(*st, s);
    return 0;
}

int getsockname(SOCKET s, sockaddr_in_rec *name, int *namelen)
{
    SockState *st = find(s);
    if (!st)
        return fail(WSAENOTSOCK);
    if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in_rec)))
        return fail(WSAEFAULT);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(st->fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return failErrno();
    fromPosix(addr, name);
    *namelen = sizeof(sockaddr_in_rec);
    return 0;
}

void WaitForSocket(SOCKET s, bool forWrite)
{
    SockState *st = find(s);
    if (!st)
        return;
    const uint64_t gen = st->gen;
    ++(forWrite ? st->writeWaiters : st->readWaiters);
    update(*st, s);
    platform::WaitMessage();
    // The socket may have been closed (and its handle reused) meanwhile.
    if ((st = find(s, gen)) != nullptr) {
        --(forWrite ? st->writeWaiters : st->readWaiters);
        update(*st, s);
    }
}

} // namespace ws
