// Name lookups of the WinSock layer. Each lookup runs getaddrinfo (IPv4) on a
// worker thread of its own; the answer comes back to the UI thread as a
// queued event and is written into the caller's buffer there, and only while
// the request and its window still exist.
#include "platform/WinSock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <unordered_map>

namespace ws
{

namespace
{

struct LookupRequest {
    platform::HWND wnd = nullptr;
    uint64_t wndSerial = 0;
    unsigned msg = 0;
    char *buf = nullptr;
    int buflen = 0;
    std::string name; // as asked: the host entry names it
};

// The component reads only the first address, so that is all an answer keeps.
struct LookupAnswer {
    HANDLE handle = 0;
    int error = 0;
    uint32_t address = 0; // network order
};

// Requests still waiting for their answer; UI thread only.
std::unordered_map<HANDLE, LookupRequest> lookups;
HANDLE nextLookup = 1;
std::atomic<TResolverHook> resolverHook{nullptr};

class AnswerReceiver;

// Where worker threads hand their answers; cleared when the receiver goes
// with the application, so a late answer finds nobody and is dropped.
struct AnswerSink {
    std::mutex mutex;
    AnswerReceiver *target = nullptr;
};

std::shared_ptr<AnswerSink> &answerSink()
{
    static auto sink = std::make_shared<AnswerSink>();
    return sink;
}

const QEvent::Type AnswerEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class AnswerEvent : public QEvent
{
public:
    explicit AnswerEvent(LookupAnswer answer) : QEvent(AnswerEventType), answer(answer) {}
    LookupAnswer answer;
};

void deliverAnswer(const LookupAnswer &answer);

// Lives on the UI thread, owned by the application.
class AnswerReceiver : public QObject
{
public:
    explicit AnswerReceiver(QObject *parent) : QObject(parent)
    {
        std::lock_guard lock(answerSink()->mutex);
        answerSink()->target = this;
    }
    ~AnswerReceiver() override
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

AnswerReceiver *receiver()
{
    static QPointer<AnswerReceiver> r;
    if (!r && QCoreApplication::instance())
        r = new AnswerReceiver(QCoreApplication::instance());
    return r;
}

int lookupError(int rc)
{
    switch (rc) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WSANO_DATA;
    case EAI_MEMORY:
        return WSAENOBUFS;
    default:
        return WSANO_RECOVERY;
    }
}

// Runs on the worker thread. False when the test seam says never to answer.
bool resolve(const std::string &name, TResolverHook hook, LookupAnswer &answer)
{
    if (hook) {
        const int rc = hook(name.c_str(), &answer.address);
        if (rc == -1)
            return false;
        answer.error = rc;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        answer.error = lookupError(rc);
        return true;
    }
    const addrinfo *a = list;
    while (a && a->ai_family != AF_INET)
        a = a->ai_next;
    if (a)
        answer.address = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
    else
        answer.error = WSANO_DATA;
    ::freeaddrinfo(list);
    return true;
}

size_t align8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Lays the host entry out in buf: the record, its alias list (empty), its
// address list of one, the address and the name asked for, every pointer into
// buf itself. Returns the length used, or the length needed when it does not
// fit.
size_t writeHostEnt(const std::string &name, uint32_t address, char *buf, size_t buflen, bool &fits)
{
    const size_t aliasesAt = align8(sizeof(hostent_rec));
    const size_t listAt = aliasesAt + sizeof(char *);
    const size_t addressAt = listAt + 2 * sizeof(char *);
    const size_t nameAt = addressAt + 4;
    const size_t need = nameAt + name.size() + 1;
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
    char *const none = nullptr;
    char *const list[2] = {buf + addressAt, nullptr};
    std::memcpy(buf + aliasesAt, &none, sizeof none);
    std::memcpy(buf + listAt, list, sizeof list);
    std::memcpy(buf + addressAt, &address, 4);
    std::memcpy(buf + nameAt, name.c_str(), name.size() + 1);
    return need;
}

void deliverAnswer(const LookupAnswer &answer)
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
        length = writeHostEnt(request.name, answer.address, request.buf,
                              static_cast<size_t>(std::max(request.buflen, 0)), fits);
        if (!fits)
            error = WSAENOBUFS;
    }
    const auto lParam = static_cast<platform::LPARAM>((length & 0xFFFF) | (static_cast<size_t>(error) << 16));
    platform::SendMessage(request.wnd, request.msg, answer.handle, lParam);
}

} // namespace

HANDLE WSAAsyncGetHostByName(platform::HWND wnd, unsigned msg, const char *name, char *buf, int buflen)
{
    if (!platform::IsWindow(wnd) || !name || !buf) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    if (!receiver()) {
        WSASetLastError(WSASYSNOTREADY);
        return 0;
    }
    const HANDLE handle = nextLookup++;
    lookups[handle] = LookupRequest{wnd, platform::WindowSerial(wnd), msg, buf, buflen, name};
    try {
        std::thread([handle, name = std::string(name), hook = resolverHook.load(), sink = answerSink()] {
            LookupAnswer answer;
            answer.handle = handle;
            if (!resolve(name, hook, answer))
                return;
            std::lock_guard lock(sink->mutex);
            if (sink->target)
                QCoreApplication::postEvent(sink->target, new AnswerEvent(answer));
        }).detach();
    } catch (const std::exception &) {
        lookups.erase(handle);
        WSASetLastError(WSAENOBUFS);
        return 0;
    }
    return handle;
}

int WSACancelAsyncRequest(HANDLE request)
{
    if (lookups.erase(request) == 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return 0;
}

void SetResolverHook(TResolverHook hook)
{
    resolverHook.store(hook);
}

} // namespace ws
