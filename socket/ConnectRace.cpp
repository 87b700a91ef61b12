// SPDX-License-Identifier: Apache-2.0
// Connect with AllowIPv6: the addresses of both families from one lookup,
// raced as RFC 8305 says, within the component's one time limit.
#include "socket/Psock.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

// Tries the cheapest source first: fixed addresses, then a literal address, then an asynchronous
// lookup. Only the lookup runs the timer, waits for messages and calls OnHostResolved. A lookup
// that fails throws ELookupError, which ConnectAnyFamily may answer with a second try; a timeout
// or cancel throws its own type and ends the connect.
std::vector<ws::address_rec> TPowersock::ResolveAddresses()
{
    ReportStatus(StatusDetail, "Resolve Host");
    std::string name = FTargetName;
    // "[::1]" becomes "::1", the form inet_pton takes; "[]" is too short and stays as it is.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (!FixedAddresses.empty()) {
        std::string key = name;
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string port(1, ':');
        port += std::to_string(FTargetPort);
        // For "Example.com" and port 443 the exact key "example.com:443" is tried first, then
        // "*:443" for any host. Keys must hold the host in lower case to be found, and an entry
        // with no addresses falls through to the steps below.
        auto fixed = FixedAddresses.find(key + port);
        if (fixed == FixedAddresses.end())
            fixed = FixedAddresses.find(port.insert(0, 1, '*'));
        if (fixed != FixedAddresses.end() && !fixed->second.empty()) {
            ReportStatus(StatusDetail, "Hostname " + name + " was found in the fixed addresses");
            return fixed->second;
        }
    }
    ws::address_rec literal{};
    const uint32_t dotted = ws::inet_addr(name.c_str());
    if (dotted != ws::WS_INADDR_NONE) {
        literal.family = ws::WS_AF_INET;
        // inet_addr's result is already in network order, so its bytes are copied without
        // swapping.
        std::memcpy(literal.bytes, &dotted, sizeof dotted);
        return {literal};
    }
    if (ws::inet_pton(ws::WS_AF_INET6, name.c_str(), literal.bytes) == 1) {
        literal.family = ws::WS_AF_INET6;
        return {literal};
    }
    TimerOn();
    // Stops the time limit on every way out from here, including the throws below.
    TTimerGuard guard(*this);
    LookupDone = false;
    const ws::HANDLE lookup = ws::WSAAsyncGetAddrInfo(WindowHandle.Get(), WM_LOOKUP, name.c_str(),
                                                      HostEntBuffer.get(), LookupBufferSize);
    if (lookup == 0) {
        std::string text;
        ErrorMessage(static_cast<uint16_t>(ws::WSAGetLastError()), text);
        throw ELookupError(text);
    }
    FLookups[lookup] = TLookupAnswer{};
    // Tells HandleSocketMessage to read the buffer as an address list instead of a host entry, so
    // it must be set before the first wait lets the answer in.
    FLookups[lookup].List = true;
    // Only this lookup's answer ends this wait, as in ResolveHost.
    while (!FLookups[lookup].Done && !TimedOut && !Canceled)
        platform::WaitMessage();
    // Copied out because the entry is erased next. An unanswered lookup is then cancelled, so that
    // it cannot write into the shared buffer during a later one.
    const TLookupAnswer answer = FLookups[lookup];
    FLookups.erase(lookup);
    if (!answer.Done)
        ws::WSACancelAsyncRequest(lookup);
    if (TimedOut)
        throw ELookupTimedOut();
    if (Canceled)
        throw ELookupCanceled();
    Succeeded = !answer.Failed;
    // A lookup that succeeds but brings no addresses counts as failed too, so the caller gets at
    // least one.
    if (answer.Failed || answer.Addresses.empty())
        throw ELookupError(answer.Reason.empty() ? "Host Lookup Failed" : answer.Reason);
    if (OnHostResolved)
        OnHostResolved(this);
    return answer.Addresses;
}

// Returns true once a connect is under way and listed in FAttempts; its outcome comes later, when
// HandleSocketMessage finds the socket there and sets Done and Failed. On false nothing is listed
// and any socket opened here is closed, so the caller can go straight to the next address.
bool TPowersock::StartAttempt(const ws::address_rec &address)
{
    const bool six = address.family == ws::WS_AF_INET6;
    const ws::SOCKET handle = ws::socket(six ? ws::WS_AF_INET6 : ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    if (handle == ws::INVALID_SOCKET)
        return false;
    // Only the connect is heard of until the race is won: the winner's
    // reads and close are the component's from then on.
    if (ws::WSAAsyncSelect(handle, WindowHandle.Get(), WM_SOCKET, ws::FD_CONNECT) == ws::SOCKET_ERROR) {
        ws::closesocket(handle);
        return false;
    }
    const auto port = ws::htons(static_cast<uint16_t>(FTargetPort));
    int rc;
    if (six) {
        ws::sockaddr_in6_rec to{};
        to.sin6_family = ws::WS_AF_INET6;
        to.sin6_port = port;
        std::memcpy(to.sin6_addr, address.bytes, sizeof to.sin6_addr);
        rc = ws::connect(handle, &to, sizeof to);
    } else {
        ws::sockaddr_in_rec to{};
        to.sin_family = ws::WS_AF_INET;
        to.sin_port = port;
        std::memcpy(&to.sin_addr.s_addr, address.bytes, 4);
        rc = ws::connect(handle, &to, sizeof to);
    }
    // "Would block" is the usual answer of a connect still in progress; any other error means that
    // no notification is worth waiting for.
    if (rc == ws::SOCKET_ERROR && ws::WSAGetLastError() != ws::WSAEWOULDBLOCK) {
        ws::closesocket(handle);
        return false;
    }
    FAttempts.push_back({handle, address, false, false});
    return true;
}

// The first matching entry in list order wins, so narrow rules must stand before broad ones. An
// empty FromHost or a FromPort of 0 matches anything, and a proxy switches the rules off. The
// pointer leads into ConnectTo and holds only while that list is unchanged.
const TConnectTo *TPowersock::MatchingConnectTo() const
{
    if (!Proxy.empty())
        return nullptr;
    const auto sameHost = [](const std::string &a, const std::string &b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const TConnectTo &to : ConnectTo)
        if ((to.FromHost.empty() || sameHost(to.FromHost, Host)) && (to.FromPort == 0 || to.FromPort == Port))
            return &to;
    return nullptr;
}

// Sets the name and port that the lookup and the attempts use, leaving Host and Port alone. Each
// half of a rule applies by itself: for example.com on port 443, a rule with an empty ToHost and
// ToPort 8443 still looks up example.com but connects to port 8443.
void TPowersock::ChooseTarget()
{
    FTargetName = Proxy.empty() ? Host : Proxy;
    FTargetPort = Proxy.empty() ? Port : ProxyPort;
    if (const TConnectTo *to = MatchingConnectTo()) {
        if (!to->ToHost.empty()) {
            FTargetName = to->ToHost;
            ReportStatus(StatusDetail, "Connecting to hostname: " + FTargetName);
        }
        if (to->ToPort != 0) {
            FTargetPort = to->ToPort;
            std::string text = "Connecting to port: ";
            text += std::to_string(FTargetPort);
            ReportStatus(StatusDetail, text);
        }
    }
}

// RFC 8305: the first address at once; the next one when the one before
// fails or has not connected within the delay; the first connection wins and
// the others are closed. All of it within the one time limit.
void TPowersock::ConnectAnyFamily()
{
    std::vector<ws::address_rec> addresses;
    for (int attempt = 1;; ++attempt) {
        try {
            // OnInvalidHost may have named another host.
            ChooseTarget();
            addresses = ResolveAddresses();
            break;
        } catch (const ELookupError &) {
            if (attempt >= 2 || !OnInvalidHost)
                throw;
            bool Handled = false;
            OnInvalidHost(Handled);
            if (!Handled)
                throw;
        }
    }
    constexpr uint32_t AttemptDelay = 200; // ms, as curl
    // Made once and kept for later connects. It fires once per start: the handler switches it off
    // and only sets a flag, leaving the new attempt to the loop below.
    if (!FAttemptTimer) {
        FAttemptTimer = std::make_unique<TThreadTimer>(nullptr);
        FAttemptTimer->SetEnabled(false);
        FAttemptTimer->SetInterval(AttemptDelay);
        FAttemptTimer->SetOnTimer([this](TObject *) {
            FAttemptTimer->SetEnabled(false);
            FAttemptDue = true;
        });
    }
    size_t next = 0;
    // Starts one attempt, passing over addresses that fail at once, and leaves next just after the
    // one started. With three addresses of which the first fails at once, the second is started,
    // next becomes 2 and the timer is set for the third. After the last address the timer stays
    // off.
    const auto startNext = [&] {
        FAttemptTimer->SetEnabled(false);
        FAttemptDue = false;
        while (next < addresses.size() && !StartAttempt(addresses[next]))
            ++next;
        if (next < addresses.size())
            ++next;
        if (next < addresses.size())
            FAttemptTimer->SetEnabled(true);
    };
    Succeeded = true;
    LookupDone = false;
    std::optional<TAttempt> winner;
    TimerOn();
    try {
        startNext();
        for (;;) {
            bool failed = false;
            for (auto a = FAttempts.begin(); a != FAttempts.end();) {
                // The winner leaves FAttempts so that the clean-up of the losers does not close
                // it. A second connection found in the same pass stays in the list and is closed
                // with them.
                if (a->Done && !a->Failed && !winner) {
                    winner = *a;
                    a = FAttempts.erase(a);
                } else if (a->Done && a->Failed) {
                    ws::closesocket(a->Socket);
                    a = FAttempts.erase(a);
                    failed = true;
                } else {
                    ++a;
                }
            }
            // Checked before startNext, so no further attempt begins once the race is decided or
            // given up.
            if (winner || TimedOut || Canceled)
                break;
            // A failure starts the next address at once instead of waiting out the delay.
            if (failed || FAttemptDue)
                startNext();
            if (FAttempts.empty() && next >= addresses.size())
                break;
            platform::WaitMessage();
        }
    } catch (...) {
        // The list is cleared after closing, or the destructor would close the same handles again.
        // The winner is no longer in it and needs its own close.
        for (const TAttempt &a : FAttempts)
            ws::closesocket(a.Socket);
        FAttempts.clear();
        if (winner)
            ws::closesocket(winner->Socket);
        FAttemptTimer->SetEnabled(false);
        TimerOff();
        throw;
    }
    for (const TAttempt &a : FAttempts)
        ws::closesocket(a.Socket);
    FAttempts.clear();
    FAttemptTimer->SetEnabled(false);
    TimerOff();
    // A winner found together with a timeout or cancel is not used. Registering with SelectMask
    // widens the notifications from the connect alone to those of an ordinary connection; if that
    // fails, the connect fails as a whole.
    if (winner && !TimedOut && !Canceled &&
        ws::WSAAsyncSelect(winner->Socket, WindowHandle.Get(), WM_SOCKET, SelectMask) != ws::SOCKET_ERROR) {
        // The winner takes the place of the idle socket.
        if (SocketHandle != ws::INVALID_SOCKET)
            ws::closesocket(SocketHandle);
        SocketHandle = winner->Socket;
        const bool six = winner->Address.family == ws::WS_AF_INET6;
        // RemoteAddress has room for IPv4 only: after an IPv6 connect it holds the family and port
        // with a zero address, and PeerAddress carries the real one as text.
        RemoteAddress = {};
        RemoteAddress.sin_family = static_cast<uint16_t>(six ? ws::WS_AF_INET6 : ws::WS_AF_INET);
        RemoteAddress.sin_port = ws::htons(static_cast<uint16_t>(FTargetPort));
        if (!six)
            std::memcpy(&RemoteAddress.sin_addr.s_addr, winner->Address.bytes, 4);
        PeerAddress = ws::inet_ntop(six ? ws::WS_AF_INET6 : ws::WS_AF_INET, winner->Address.bytes);
        // Reads the local end from SocketHandle, so it must follow the switch to the winner's
        // socket.
        NoteLocalEnd();
        Succeeded = true;
        Connected = true;
        if (OnConnect)
            OnConnect(this);
        return;
    }
    if (winner)
        ws::closesocket(winner->Socket);
    Succeeded = false;
    RaiseConnectFailed();
}
