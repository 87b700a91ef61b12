#include "socket/Psock.h"

#include "socket/PsockShared.h"
#include "text/Decimal.h"

#include <algorithm>
#include <cstring>

int32_t TPowersock::WinsockUsers = 0;
bool TPowersock::SocketOnFirstConnect = false;

namespace
{

struct TWinsockError {
    int32_t Code;
    const char *Text;
};

const TWinsockError WinsockErrors[] = {
    {ws::WSAEINTR, "Interrupted system call"},
    {ws::WSAEBADF, "Bad file number"},
    {ws::WSAEACCES, "Permission denied"},
    {ws::WSAEFAULT, "Bad address"},
    {ws::WSAEINVAL, "Invalid argument"},
    {ws::WSAEMFILE, "Too many open files"},
    {ws::WSAEWOULDBLOCK, "Operation would block"},
    {ws::WSAEINPROGRESS, "Operation now in progress"},
    {ws::WSAEALREADY, "Operation already in progress"},
    {ws::WSAENOTSOCK, "Socket operation on non-socket"},
    {ws::WSAEDESTADDRREQ, "Destination address required"},
    {ws::WSAEMSGSIZE, "Message too long"},
    {ws::WSAEPROTOTYPE, "Wrong protocol type for socket"},
    {ws::WSAENOPROTOOPT, "Bad protocol option"},
    {ws::WSAEPROTONOSUPPORT, "Protocol not supported"},
    {ws::WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {ws::WSAEOPNOTSUPP, "Operation not supported on socket"},
    {ws::WSAEPFNOSUPPORT, "Protocol family not supported"},
    {ws::WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
    {ws::WSAEADDRINUSE, "Address already in use"},
    {ws::WSAEADDRNOTAVAIL, "Can't assign requested address"},
    {ws::WSAENETDOWN, "Network is down"},
    {ws::WSAENETUNREACH, "Network is unreachable"},
    {ws::WSAENETRESET, "Network dropped connection or reset"},
    {ws::WSAECONNABORTED, "Software caused connection abort"},
    {ws::WSAECONNRESET, "Connection reset by peer"},
    {ws::WSAENOBUFS, "No buffer space available"},
    {ws::WSAEISCONN, "Socket is already connected"},
    {ws::WSAENOTCONN, "Socket is not connected"},
    {ws::WSAESHUTDOWN, "Can't send after socket shutdown"},
    {ws::WSAETOOMANYREFS, "Too many references, can't splice"},
    {ws::WSAETIMEDOUT, "Connection timed out"},
    {ws::WSAECONNREFUSED, "Connection refused"},
    {ws::WSAELOOP, "Too many levels of symbolic links"},
    {ws::WSAENAMETOOLONG, "File name too long"},
    {ws::WSAEHOSTDOWN, "Host is down"},
    {ws::WSAEHOSTUNREACH, "No route to Host"},
    {ws::WSAENOTEMPTY, "Directory not empty"},
    {ws::WSAEPROCLIM, "Too many processes"},
    {ws::WSAEUSERS, "Too many users"},
    {ws::WSAEDQUOT, "Disc quota exceeded"},
    {ws::WSAESTALE, "Stale NFS file handle"},
    {ws::WSAEREMOTE, "Too many levels of remote in path"},
    {ws::WSASYSNOTREADY, "Network subsystem is unavailable"},
    {ws::WSAVERNOTSUPPORTED, "Incompatible version of WINSOCK.DLL"},
    {ws::WSANOTINITIALISED, "Successful WSAStartup not yet performed"},
    {ws::WSAHOST_NOT_FOUND, "Host not found"},
    {ws::WSATRY_AGAIN, "Non-Authoritative Host not found"},
    {ws::WSANO_RECOVERY, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
    {ws::WSANO_DATA, "Valid name, no data record of requested type"},
};

// WinSock's own error codes lie above this; smaller ones are not its errors.
constexpr int32_t WinsockErrorBase = 10000;
// The WinSock version asked for at start-up: 1.1.
constexpr uint16_t WinsockVersion = 0x0101;
// A reply's number is read from its first digits at most.
constexpr size_t MaxReplyDigits = 10;
static_assert(sizeof(ws::address_list_rec) <= TPowersock::LookupBufferSize);

constexpr char WinsockStartupFailed[] = "Initializaton of windows sockets failed";

std::string versionText(uint16_t version)
{
    return std::to_string(version & 0xFF) + "." + std::to_string(version >> 8);
}

// Registers a new socket with the component's window. When that fails the
// socket is closed, and the last error is still the registration's.
bool registerSocket(TPowersock &sock, ws::SOCKET handle)
{
    if (ws::WSAAsyncSelect(handle, sock.WindowHandle.Get(), TPowersock::WM_SOCKET, TPowersock::SelectMask) !=
        ws::SOCKET_ERROR)
        return true;
    const int code = ws::WSAGetLastError();
    ws::closesocket(handle);
    ws::WSASetLastError(code);
    return false;
}

} // namespace

// Raises the last WinSock error unless it is "would block", which only means
// that the socket is not ready yet.
void raiseUnlessWouldBlock(TPowersock &sock)
{
    std::string text;
    sock.CheckSocketError(ws::WSAEWOULDBLOCK, text);
}

// ================================================================ TPowersock: life cycle

TPowersock::TPowersock(TComponent *AOwner) : TComponent(AOwner)
{
    Buffer[BufferSize] = '\0';
    ReportStatus(StatusDetail, "Create");
    WindowHandle =
        platform::TNotifyHandle([this](unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam) {
            return WndProc(Msg, wParam, lParam);
        });
    HostEntBuffer = std::make_unique<char[]>(LookupBufferSize);
    TimeOutTimer = std::make_unique<TThreadTimer>(nullptr);
    TimeOutTimer->SetEnabled(false);
    TimeOutTimer->SetOnTimer([this](TObject *Sender) { TimerTriggered(Sender); });
    WinsockInfo = std::make_unique<TStringList>();
    // What is made above goes with the members when this fails.
    InitializeWinsock();
}

TPowersock::~TPowersock()
{
    FBeingDestroyed = true;
    try {
        ReportStatus(StatusDetail, "Destroy");
        Abort();
        Cancel();
    } catch (...) {
    }
    // A lookup still in flight must never write into the buffer, which goes
    // with the members.
    for (const auto &lookup : FLookups)
        ws::WSACancelAsyncRequest(lookup.first);
    FLookups.clear();
    for (const TAttempt &a : FAttempts)
        ws::closesocket(a.Socket);
    FAttempts.clear();
    Destroying = true;
    try {
        RequestCloseSocket();
    } catch (...) {
    }
}

TPowersock::TWinsockShare::~TWinsockShare()
{
    if (--WinsockUsers == 0)
        ws::WSACleanup();
}

TPowersock::TTimerGuard::~TTimerGuard()
{
    try {
        FSock.TimerOff();
    } catch (...) {
        // Stopping a timer raises nothing; an exception already on its way
        // out must not be replaced.
    }
}

void TPowersock::InitializeWinsock()
{
    try {
        ReportStatus(StatusDetail, "Initializing Winsock");
        FWinsockShare.emplace();
        if (WinsockUsers == 1) {
            ws::WSAStartup(WinsockVersion, &WSAData);
            WinsockInfo->Add("Version= " + versionText(WSAData.wVersion));
            WinsockInfo->Add("High Version= " + versionText(WSAData.wHighVersion));
            WinsockInfo->Add("Description= " +
                             std::string(WSAData.szDescription,
                                         strnlen(WSAData.szDescription, sizeof WSAData.szDescription)));
            WinsockInfo->Add("System= " +
                             std::string(WSAData.szSystemStatus,
                                         strnlen(WSAData.szSystemStatus, sizeof WSAData.szSystemStatus)));
            WinsockInfo->Add("Max Sockets= " + std::to_string(WSAData.iMaxSockets));
            WinsockInfo->Add("Max Udp pack size= " + std::to_string(WSAData.iMaxUdpDg));
        }
        // Left without one, the component gets its socket where a failed
        // replacement's would: on its first connect.
        if (SocketOnFirstConnect)
            return;
        SocketHandle = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, ws::WS_IPPROTO_TCP);
        // Closing this first socket resets the connection instead of a
        // graceful shutdown.
        const ws::linger_rec linger{1, 0};
        ws::setsockopt(SocketHandle, ws::WS_SOL_SOCKET, ws::WS_SO_LINGER,
                       reinterpret_cast<const char *>(&linger), sizeof linger);
        if (SocketHandle == ws::INVALID_SOCKET) {
            raiseUnlessWouldBlock(*this);
            throw ESockError(WinsockStartupFailed);
        }
        if (!registerSocket(*this, SocketHandle)) {
            SocketHandle = ws::INVALID_SOCKET;
            throw ESockError(WinsockStartupFailed);
        }
    } catch (...) {
        // The share goes with the members of the component that was not made.
        throw ESockError(WinsockStartupFailed);
    }
}

// ================================================================ notifications

platform::LRESULT TPowersock::WndProc(unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam)
{
    if (Msg >= WM_SOCKET)
        HandleSocketMessage(Msg, wParam, lParam);
    return 0;
}

void TPowersock::HandleSocketMessage(unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam)
{
    // Which socket or lookup a message concerns is not looked at: every
    // socket registered with this window speaks for the component.
    try {
        const auto bits = static_cast<uint32_t>(lParam);
        Succeeded = (bits >> 16) == 0;
        if (Msg == WM_SOCKET) {
            switch (bits & 0xFFFF) {
            case ws::FD_READ:
                try {
                    if (OnDataArrived)
                        OnDataArrived(this);
                } catch (...) {
                }
                break;
            case ws::FD_ACCEPT:
                Connected = true;
                if (OnConnectionRequest)
                    OnConnectionRequest(this);
                break;
            case ws::FD_CONNECT:
                // A connect of a race tells only its own attempt.
                if (const auto attempt = std::find_if(FAttempts.begin(), FAttempts.end(),
                                                      [&](const TAttempt &a) { return a.Socket == wParam; });
                    attempt != FAttempts.end()) {
                    attempt->Done = true;
                    attempt->Failed = !Succeeded;
                    break;
                }
                if (Succeeded) {
                    Connected = true;
                    if (OnConnect)
                        OnConnect(this);
                }
                break;
            case ws::FD_CLOSE:
                CloseErrorNo = static_cast<int32_t>(bits >> 16);
                // Unread data keeps the connection open until its owner
                // has read it and disconnects.
                if (!DataAvailable())
                    RequestCloseSocket();
                break;
            default:
                break;
            }
        } else if (Msg == WM_LOOKUP) {
            LookupDone = true;
            // The answer is taken out of the buffer at once: another lookup's
            // answer may land there before this one's wait looks.
            const auto it = FLookups.find(static_cast<ws::HANDLE>(wParam));
            if (it != FLookups.end()) {
                it->second.Done = true;
                it->second.Failed = !Succeeded;
                if (it->second.List) {
                    ws::address_list_rec list;
                    std::memcpy(&list, HostEntBuffer.get(), sizeof list);
                    list.reason[sizeof list.reason - 1] = '\0';
                    it->second.Reason = list.reason;
                    if (Succeeded)
                        it->second.Addresses.assign(list.addresses,
                                                    list.addresses +
                                                        std::min<int>(list.count, ws::MaxLookupAddresses));
                } else if (Succeeded) {
                    ws::hostent_rec entry;
                    std::memcpy(&entry, HostEntBuffer.get(), sizeof entry);
                    if (entry.h_addr_list && entry.h_addr_list[0])
                        std::memcpy(&it->second.Address, entry.h_addr_list[0], sizeof it->second.Address);
                }
            }
        }
    } catch (...) {
        // Errors while a notification is handled reach only OnSocketError.
    }
}

// ================================================================ errors and status

void TPowersock::CheckSocketError(uint16_t Expected, std::string &Text)
{
    LastErrorNo = ws::WSAGetLastError();
    if (LastErrorNo != Expected && LastErrorNo > WinsockErrorBase)
        RaiseLastError();
    Text.clear();
}

void TPowersock::ErrorMessage(uint16_t Code, std::string &Text)
{
    ReportStatus(StatusDetail, "Looking Up Error Message" + Text);
    Text.clear();
    if (Code == 0)
        return;
    for (const auto &entry : WinsockErrors) {
        if (entry.Code == Code) {
            Text = std::to_string(Code) + ":" + entry.Text;
            return;
        }
    }
    Text = "Unknown Error No. " + std::to_string(Code);
}

void TPowersock::ReportStatus(uint8_t Level, const std::string &Text)
{
    if (static_cast<int32_t>(Level) > ReportLevel)
        return;
    try {
        StatusText = Text;
        if (!FBeingDestroyed && OnStatus) {
            const std::string status = StatusText;
            OnStatus(this, status);
        }
    } catch (...) {
        // A faulty status handler never breaks an operation.
    }
}

// ================================================================ time limit and cancel

void TPowersock::TimerOn()
{
    ReportStatus(StatusDetail, "Timer On");
    TimedOut = false;
    if (TimeOut < 0)
        throw ERangeError();
    // The setters act only on a change, so a running limit is not restarted.
    TimeOutTimer->SetInterval(static_cast<uint32_t>(TimeOut));
    TimeOutTimer->SetEnabled(true);
}

void TPowersock::TimerOff()
{
    ReportStatus(StatusDetail, "Timer Off");
    if (TimeOutTimer)
        TimeOutTimer->SetEnabled(false);
}

void TPowersock::TimerTriggered(TObject *)
{
    ReportStatus(StatusDetail, "Timer Triggered");
    TimerOff();
    TimedOut = true;
    LookupDone = true;
    Abort();
}

void TPowersock::Cancel()
{
    ReportStatus(StatusDetail, "Canceling");
    Canceled = true;
}

void TPowersock::Abort()
{
    ReportStatus(StatusDetail, "Abort");
    Cancel();
}

// ================================================================ resolve, connect, close

void TPowersock::ResolveHost()
{
    ReportStatus(StatusDetail, "Resolve Host");
    const std::string &name = Proxy.empty() ? Host : Proxy;
    const size_t length = std::min(name.size(), static_cast<size_t>(BufferSize));
    std::memcpy(Buffer, name.data(), length);
    Buffer[length] = '\0';
    const uint32_t address = ws::inet_addr(Buffer);
    if (address != ws::WS_INADDR_NONE) {
        RemoteAddress.sin_addr.s_addr = address;
        return;
    }
    RemoteAddress.sin_addr.s_addr = 0;
    TimerOn();
    LookupDone = false;
    const ws::HANDLE lookup = ws::WSAAsyncGetHostByName(WindowHandle.Get(), WM_LOOKUP, Buffer,
                                                        HostEntBuffer.get(), LookupBufferSize);
    TLookupAnswer answer;
    if (lookup == 0) {
        // A lookup that cannot even start has failed; waiting for its answer
        // would wait for ever.
        answer.Done = true;
        answer.Failed = true;
        LookupDone = true;
    } else {
        FLookups[lookup] = TLookupAnswer{};
        // Only this lookup's answer ends this wait; a lookup started by a
        // handler meanwhile has its own.
        while (!FLookups[lookup].Done && !TimedOut && !Canceled)
            platform::WaitMessage();
        answer = FLookups[lookup];
        FLookups.erase(lookup);
        // An answer that comes after the wait gave up must not land later.
        if (!answer.Done)
            ws::WSACancelAsyncRequest(lookup);
        else
            Succeeded = !answer.Failed;
    }
    TimerOff();
    if (TimedOut)
        throw ELookupTimedOut();
    if (Canceled)
        throw ELookupCanceled();
    if (answer.Failed) {
        Succeeded = false;
        throw ELookupError("Host Lookup Failed");
    }
    RemoteAddress.sin_addr.s_addr = answer.Address;
    if (OnHostResolved)
        OnHostResolved(this);
}

void TPowersock::Connect()
{
    ReportStatus(StatusDetail, "Connecting");
    Canceled = false;
    if (Connected)
        throw ESockError("Already connected");
    PeerAddress.clear();
    LocalAddress.clear();
    LocalPort = 0;
    TlsPeer = {};
    TlsLookedPast = false;
    if (AllowIPv6) {
        ConnectAnyFamily();
        return;
    }
    for (int attempt = 1;; ++attempt) {
        try {
            ResolveHost();
        } catch (const ELookupError &) {
            // A failed lookup leaves the address at 0, handled below; its
            // time limit and a cancel go on to the caller.
        }
        if (RemoteAddress.sin_addr.s_addr != 0)
            break;
        if (attempt >= 2 || !OnInvalidHost)
            throw ELookupError("Null Remote Address");
        bool Handled = false;
        OnInvalidHost(Handled);
        if (!Handled)
            throw ELookupError("Null Remote Address");
    }
    RemoteAddress.sin_family = ws::WS_AF_INET;
    RemoteAddress.sin_port = ws::htons(static_cast<uint16_t>(Proxy.empty() ? Port : ProxyPort));
    LookupDone = false;
    Succeeded = true;
    // A component left without a socket by a failed replacement gets one now.
    if (SocketHandle == ws::INVALID_SOCKET)
        OpenSocket();
    if (ws::connect(SocketHandle, &RemoteAddress, sizeof RemoteAddress) == ws::SOCKET_ERROR)
        raiseUnlessWouldBlock(*this);
    TimerOn();
    while (!Connected && !TimedOut && !Canceled && Succeeded)
        platform::WaitMessage();
    TimerOff();
    if (!TimedOut && !Canceled && Succeeded) {
        PeerAddress = ws::inet_ntop(ws::WS_AF_INET, &RemoteAddress.sin_addr.s_addr);
        NoteLocalEnd();
        return;
    }
    RaiseConnectFailed();
}

void TPowersock::NoteLocalEnd()
{
    int port = 0;
    if (ws::localEnd(SocketHandle, LocalAddress, port))
        LocalPort = port;
    else
        LocalAddress.clear();
}

void TPowersock::RaiseConnectFailed()
{
    if (OnConnectionFailed)
        OnConnectionFailed(this);
    if (TimedOut)
        throw ETimedOut("Connection Timed out");
    if (Canceled)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

void TPowersock::Disconnect()
{
    ReportStatus(StatusDetail, "Disconnecting");
    RequestCloseSocket();
}

bool TPowersock::DataAvailable()
{
    ReportStatus(StatusDetail, "Data Available");
    char scratch;
    return ws::recv(SocketHandle, &scratch, 1, ws::WS_MSG_PEEK) > 0;
}

void TPowersock::RequestCloseSocket()
{
    ReportStatus(StatusAction, "Request Close Socket");
    Connected = false;
    if (SocketHandle == ws::INVALID_SOCKET)
        return;
    if (ws::closesocket(SocketHandle) == ws::SOCKET_ERROR) {
        // The handle is no longer ours: keeping it could later name another
        // socket that received the same number.
        SocketHandle = ws::INVALID_SOCKET;
        raiseUnlessWouldBlock(*this);
        return;
    }
    SocketHandle = ws::INVALID_SOCKET;
    if (!FBeingDestroyed && OnDisconnect)
        OnDisconnect(this);
    if (!Destroying)
        OpenSocket();
}

void TPowersock::TakeConnection(TPowersock &from)
{
    ReportStatus(StatusDetail, "Take Connection");
    if (Connected)
        throw ESockError("Already connected");
    if (&from == this || !from.Connected || from.SocketHandle == ws::INVALID_SOCKET)
        return;
    // The idle replacement socket gives way.
    if (SocketHandle != ws::INVALID_SOCKET)
        ws::closesocket(SocketHandle);
    SocketHandle = from.SocketHandle;
    Connected = true;
    CloseErrorNo = from.CloseErrorNo;
    RemoteAddress = from.RemoteAddress;
    PeerAddress = from.PeerAddress;
    LocalAddress = from.LocalAddress;
    LocalPort = from.LocalPort;
    TlsPeer = from.TlsPeer;
    TlsLookedPast = from.TlsLookedPast;
    // from gets a fresh socket when it next connects, as after a failed
    // replacement: most components that give a connection away end there.
    from.SocketHandle = ws::INVALID_SOCKET;
    from.Connected = false;
    if (!registerSocket(*this, SocketHandle)) {
        SocketHandle = ws::INVALID_SOCKET;
        Connected = false;
        RaiseLastError();
    }
}

void TPowersock::OpenSocket()
{
    // Replacement sockets get no linger option.
    const ws::SOCKET handle = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, 0);
    if (handle == ws::INVALID_SOCKET) {
        raiseUnlessWouldBlock(*this);
        return;
    }
    if (!registerSocket(*this, handle)) {
        raiseUnlessWouldBlock(*this);
        return;
    }
    SocketHandle = handle;
}

// ================================================================ TLS, transactions, accept

void TPowersock::StartTls(const std::string &serverName)
{
    ReportStatus(StatusAction, "Starting TLS");
    TimerOn();
    TTimerGuard guard(*this);
    std::string failure;
    ws::TTlsResult result =
        ws::tlsStart(SocketHandle, {serverName, TlsVerify, TlsCAFile, TlsAccepted}, failure);
    while (result == ws::TTlsResult::WouldBlock && !Canceled) {
        ws::waitForSocket(SocketHandle, false);
        if (!Canceled)
            result = ws::tlsContinue(SocketHandle, failure);
    }
    TlsPeer = ws::tlsPeerCertificate(SocketHandle);
    TlsLookedPast = ws::tlsLookedPast(SocketHandle);
    // As with Connect, an ended wait leaves Canceled set.
    if (result == ws::TTlsResult::WouldBlock) {
        if (TimedOut)
            throw ETimedOut("TLS Handshake Timed out");
        throw ESockError("TLS Handshake Canceled");
    }
    if (result == ws::TTlsResult::CertificateFailed)
        throw ECertificateError(failure);
    if (result == ws::TTlsResult::Failed)
        throw ETlsError(failure);
}

void TPowersock::Transaction(const std::string &Command, std::string &Reply)
{
    ReportStatus(StatusDetail, "Transaction");
    ReplyNumber = 0;
    Writeln(Command);
    ReadLn(ReplyText);
    if (!ReplyText.empty()) {
        ReportStatus(StatusReply, ReplyText);
        // A number that ReplyNumber cannot hold counts as no number, like
        // one beyond 32 bits, rather than wrapping to a different one.
        ReplyNumber = static_cast<int16_t>(
            parseDecimal(std::string_view(ReplyText).substr(0, MaxReplyDigits), INT16_MAX).value_or(0));
    }
    Reply = ReplyText;
}

ws::SOCKET TPowersock::Accept()
{
    ReportStatus(StatusAction, "Accepting");
    while (!LookupDone && !Canceled)
        platform::WaitMessage();
    if (Canceled)
        throw ESockError("Accepting Canceled");
    if (!Succeeded)
        throw ESockError("Error creating Data Connection");
    ws::sockaddr_in_rec peer{};
    int length = sizeof peer;
    const ws::SOCKET handle = ws::accept(SocketHandle, &peer, &length);
    // Even "would block" is an error here: nothing was accepted.
    if (handle == ws::INVALID_SOCKET)
        RaiseLastError();
    if (!registerSocket(*this, handle))
        RaiseLastError();
    RemoteAddress = peer;
    return handle;
}

void TPowersock::RaiseSocketError(int32_t code)
{
    ws::WSASetLastError(code);
    RaiseLastError();
}

void TPowersock::RaiseLastError()
{
    const int code = ws::WSAGetLastError();
    LastErrorNo = code;
    std::string message;
    ErrorMessage(static_cast<uint16_t>(code), message);
    if (OnSocketError)
        OnSocketError(this, static_cast<uint16_t>(code), message);
    throw ESockError(message);
}
