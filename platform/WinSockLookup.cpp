// SPDX-License-Identifier: Apache-2.0
// Name lookups of the WinSock layer. Each lookup runs getaddrinfo on a
// worker thread of its own (IPv4 for WSAAsyncGetHostByName, both families
// for WSAAsyncGetAddrInfo); the answer comes back to the UI thread as a
// queued event and is written into the caller's buffer there, and only while
// the request and its window still exist.
#include "platform/WinSock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ws
{

namespace
{

struct TLookupRequest {
    platform::HWND Wnd = nullptr;
    uint64_t WndSerial = 0;
    unsigned Msg = 0;
    char *Buf = nullptr;
    int Buflen = 0;
    std::string Name;  // as asked: the host entry names it
    bool List = false; // WSAAsyncGetAddrInfo: the answer is an address_rec list
};

// WSAAsyncGetHostByName's caller reads only the first address, so that is
// all its answer keeps.
struct TLookupAnswer {
    HANDLE Handle = 0;
    int Error = 0;
    uint32_t Address = 0;               // network order
    std::vector<address_rec> Addresses; // a list lookup's answer
    std::string Reason;                 // a list lookup's failure, in the resolver's words
};

// Requests still waiting for their answer; UI thread only.
std::unordered_map<HANDLE, TLookupRequest> lookups;
HANDLE nextLookup = 1;
std::atomic<TResolverHook> resolverHook{nullptr};
std::atomic<TAddressListHook> addressListHook{nullptr};

class TAnswerReceiver;

// Where worker threads hand their answers; cleared when the receiver goes
// with the application, so a late answer finds nobody and is dropped.
struct TAnswerSink {
    std::mutex Mutex;
    TAnswerReceiver *Target = nullptr;
};

std::shared_ptr<TAnswerSink> &answerSink()
{
    static auto sink = std::make_shared<TAnswerSink>();
    return sink;
}

const QEvent::Type AnswerEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TAnswerEvent : public QEvent
{
public:
    explicit TAnswerEvent(TLookupAnswer answer) : QEvent(AnswerEventType), Answer(answer) {}
    TLookupAnswer Answer;
};

void deliverAnswer(const TLookupAnswer &answer);

// Lives on the UI thread, owned by the application.
class TAnswerReceiver : public QObject
{
public:
    explicit TAnswerReceiver(QObject *parent) : QObject(parent)
    {
        std::lock_guard lock(answerSink()->Mutex);
        answerSink()->Target = this;
    }
    ~TAnswerReceiver() override
    {
        std::lock_guard lock(answerSink()->Mutex);
        answerSink()->Target = nullptr;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == AnswerEventType) {
            deliverAnswer(static_cast<TAnswerEvent *>(e)->Answer);
            return true;
        }
        return QObject::event(e);
    }
};

TAnswerReceiver *receiver()
{
    static QPointer<TAnswerReceiver> r;
    if (!r && QCoreApplication::instance())
        r = new TAnswerReceiver(QCoreApplication::instance());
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
bool resolve(const std::string &name, TResolverHook hook, TLookupAnswer &answer)
{
    if (hook) {
        const int rc = hook(name.c_str(), &answer.Address);
        if (rc == -1)
            return false;
        answer.Error = rc;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        answer.Error = lookupError(rc);
        return true;
    }
    const addrinfo *a = list;
    while (a && a->ai_family != AF_INET)
        a = a->ai_next;
    if (a)
        answer.Address = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
    else
        answer.Error = WSANO_DATA;
    ::freeaddrinfo(list);
    return true;
}

// A WinSock lookup error in the resolver's words, for the test seams.
std::string reasonOf(int error)
{
    switch (error) {
    case WSAHOST_NOT_FOUND:
        return ::gai_strerror(EAI_NONAME);
    case WSATRY_AGAIN:
        return ::gai_strerror(EAI_AGAIN);
    case WSANO_DATA:
        return ::gai_strerror(EAI_NODATA);
    default:
        return ::gai_strerror(EAI_FAIL);
    }
}

void addAddress(std::vector<address_rec> &list, int family, const void *bytes)
{
    address_rec a{};
    a.family = static_cast<uint16_t>(family == AF_INET6 ? WS_AF_INET6 : WS_AF_INET);
    std::memcpy(a.bytes, bytes, family == AF_INET6 ? 16 : 4);
    for (const address_rec &b : list)
        if (std::memcmp(&a, &b, sizeof a) == 0)
            return;
    list.push_back(a);
}

// The families take turns (RFC 8305), starting with the one the resolver
// put first; within a family the resolver's order stays.
std::vector<address_rec> interleaved(const std::vector<address_rec> &list)
{
    std::vector<address_rec> first, second;
    for (const address_rec &a : list)
        (a.family == list.front().family ? first : second).push_back(a);
    std::vector<address_rec> out;
    for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size())
            out.push_back(first[i]);
        if (i < second.size())
            out.push_back(second[i]);
    }
    return out;
}

// "localhost" and the names under it are this machine's loopback (RFC 6761):
// answered here, so that a server on ::1 alone is reached even where the
// system's tables know only 127.0.0.1 or hide IPv6 for want of a configured
// address.
bool isLocalhost(std::string name)
{
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    const std::string suffix = ".localhost";
    return ::strcasecmp(name.c_str(), "localhost") == 0 ||
           (name.size() > suffix.size() &&
            ::strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0);
}

int getAddresses(const std::string &name, int flags, std::vector<address_rec> &list)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return rc;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            addAddress(list, AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr);
        else if (a->ai_family == AF_INET6)
            addAddress(list, AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(a->ai_addr)->sin6_addr);
    }
    ::freeaddrinfo(found);
    return list.empty() ? EAI_NODATA : 0;
}

// Runs on the worker thread, for WSAAsyncGetAddrInfo. False when a test seam
// says never to answer.
bool resolveList(const std::string &name, TAddressListHook listHook, TResolverHook hook,
                 TLookupAnswer &answer)
{
    std::vector<address_rec> list;
    if (listHook || hook) {
        std::string text;
        uint32_t address = 0;
        const int rc = listHook ? listHook(name.c_str(), text) : hook(name.c_str(), &address);
        if (rc == -1)
            return false;
        if (rc != 0) {
            answer.Error = rc;
            answer.Reason = reasonOf(rc);
            return true;
        }
        if (!listHook)
            addAddress(list, AF_INET, &address);
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find(' ', at), text.size());
            const std::string one = text.substr(at, end - at);
            unsigned char bytes[16];
            if (::inet_pton(AF_INET6, one.c_str(), bytes) == 1)
                addAddress(list, AF_INET6, bytes);
            else if (::inet_pton(AF_INET, one.c_str(), bytes) == 1)
                addAddress(list, AF_INET, bytes);
            at = end + 1;
        }
    } else if (isLocalhost(name)) {
        const in6_addr loopback6 = IN6ADDR_LOOPBACK_INIT;
        const in_addr loopback4{htonl(INADDR_LOOPBACK)};
        addAddress(list, AF_INET6, &loopback6);
        addAddress(list, AF_INET, &loopback4);
    } else {
        // AI_ADDRCONFIG spares a machine without IPv6 the questions for it,
        // but it also hides a name that the system's tables give as ::1 only
        // when no other IPv6 address is configured: then ask once more
        // without it.
        int rc = getAddresses(name, AI_ADDRCONFIG, list);
        if (rc != 0 && rc != EAI_AGAIN && rc != EAI_MEMORY && rc != EAI_SYSTEM) {
            list.clear();
            rc = getAddresses(name, 0, list);
        }
        if (rc != 0) {
            answer.Error = lookupError(rc);
            answer.Reason = ::gai_strerror(rc);
            return true;
        }
    }
    if (list.empty()) {
        answer.Error = WSANO_DATA;
        answer.Reason = reasonOf(WSANO_DATA);
        return true;
    }
    list = interleaved(list);
    if (list.size() > MaxLookupAddresses)
        list.resize(MaxLookupAddresses);
    answer.Addresses = std::move(list);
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

void deliverAnswer(const TLookupAnswer &answer)
{
    const auto it = lookups.find(answer.Handle);
    if (it == lookups.end())
        return; // cancelled
    const TLookupRequest request = it->second;
    lookups.erase(it);
    if (platform::windowSerial(request.Wnd) != request.WndSerial)
        return; // its window, and with it the buffer's owner, is gone
    int error = answer.Error;
    size_t length = 0;
    if (request.List) {
        if (static_cast<size_t>(std::max(request.Buflen, 0)) < sizeof(address_list_rec)) {
            error = WSAENOBUFS;
        } else {
            address_list_rec rec{};
            rec.count = static_cast<uint16_t>(answer.Addresses.size());
            std::copy(answer.Addresses.begin(), answer.Addresses.end(), rec.addresses);
            std::strncpy(rec.reason, answer.Reason.c_str(), sizeof rec.reason - 1);
            std::memcpy(request.Buf, &rec, sizeof rec);
            length = sizeof rec;
        }
    } else if (error == 0) {
        bool fits = false;
        length = writeHostEnt(request.Name, answer.Address, request.Buf,
                              static_cast<size_t>(std::max(request.Buflen, 0)), fits);
        if (!fits)
            error = WSAENOBUFS;
    }
    const auto lParam = static_cast<platform::LPARAM>((length & 0xFFFF) | (static_cast<size_t>(error) << 16));
    platform::SendMessage(request.Wnd, request.Msg, answer.Handle, lParam);
}

} // namespace

namespace
{

HANDLE startLookup(platform::HWND wnd, unsigned msg, const char *name, char *buf, int buflen, bool list)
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
    lookups[handle] = TLookupRequest{wnd, platform::windowSerial(wnd), msg, buf, buflen, name, list};
    try {
        std::thread([handle, list, name = std::string(name), hook = resolverHook.load(),
                     listHook = addressListHook.load(), sink = answerSink()] {
            TLookupAnswer answer;
            answer.Handle = handle;
            if (!(list ? resolveList(name, listHook, hook, answer) : resolve(name, hook, answer)))
                return;
            std::lock_guard lock(sink->Mutex);
            if (sink->Target)
                QCoreApplication::postEvent(sink->Target, new TAnswerEvent(answer));
        }).detach();
    } catch (const std::exception &) {
        lookups.erase(handle);
        WSASetLastError(WSAENOBUFS);
        return 0;
    }
    return handle;
}

} // namespace

HANDLE WSAAsyncGetHostByName(platform::HWND wnd, unsigned msg, const char *name, char *buf, int buflen)
{
    return startLookup(wnd, msg, name, buf, buflen, false);
}

HANDLE WSAAsyncGetAddrInfo(platform::HWND wnd, unsigned msg, const char *name, char *buf, int buflen)
{
    return startLookup(wnd, msg, name, buf, buflen, true);
}

int WSACancelAsyncRequest(HANDLE request)
{
    if (lookups.erase(request) == 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return 0;
}

void setResolverHook(TResolverHook hook)
{
    resolverHook.store(hook);
}

void setAddressListHook(TAddressListHook hook)
{
    addressListHook.store(hook);
}

} // namespace ws
