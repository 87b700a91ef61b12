#include "socket/Psock.h"

#include <algorithm>
#include <cstring>
#include <new>

int32_t TPowersock::WinsockUsers = 0;

namespace
{

struct WinsockError {
    int32_t Code;
    const char *Text;
};

const WinsockError WinsockErrors[50] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Wrong protocol type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Incompatible version of WINSOCK.DLL"},
    {10093, "Successful WSAStartup not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested type"},
};

constexpr int LookupBufferSize = 1024;

// The time limit of a transfer is stopped however the transfer ends.
class TimerGuard
{
public:
    explicit TimerGuard(TPowersock &sock) : m_sock(sock) {}
    ~TimerGuard()
    {
        try {
            m_sock.TimerOff();
        } catch (...) {
            // Stopping a timer raises nothing; an exception already on its
            // way out must not be replaced.
        }
    }
    TimerGuard(const TimerGuard &) = delete;
    TimerGuard &operator=(const TimerGuard &) = delete;

private:
    TPowersock &m_sock;
};

std::string versionText(uint16_t version)
{
    return std::to_string(version & 0xFF) + "." + std::to_string(version >> 8);
}

// The counters are 32-bit and wrap like the counters they stand for.
void addCount(int32_t &counter, int n)
{
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(n));
}

// Appends a received chunk. The capacity grows fourfold: a large capture then
// copies a third of its bytes once more and faults in a third more memory
// than it keeps, where doubling would copy all of them and fault in twice as
// much. Reserved capacity is not touched until it is filled; where the system
// refuses the larger reservation, doubling still serves.
void appendChunk(std::string &text, const char *data, size_t n)
{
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

// Raises the last WinSock error unless it is "would block", which only means
// that the socket is not ready yet.
void raiseUnlessWouldBlock(TPowersock &sock)
{
    std::string text;
    sock.CheckSocketError(ws::WSAEWOULDBLOCK, text);
}

// Registers a new socket with the component's window. When that fails the
// socket is closed, and the last error is still the registration's.
bool registerSocket(TPowersock &sock, ws::SOCKET handle)
{
    if (ws::WSAAsyncSelect(handle, sock.WindowHandle, TPowersock::WM_SOCKET, TPowersock::SelectMask) !=
        ws::SOCKET_ERROR)
        return true;
    const int code = ws::WSAGetLastError();
    ws::closesocket(handle);
    ws::WSASetLastError(code);
    return false;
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
            ws::WaitForSocket(sock.SocketHandle, true);
        } else {
            remaining -= static_cast<size_t>(n);
            sent(n);
        }
    } while (remaining != 0 && !sock.Canceled);
}

// The receive loop of CaptureString and CaptureFile: blocks of up to
// BufferSize bytes into Buffer, each handed to `keep`, until the peer closes,
// the socket is no longer connected (the component replaced it after the
// peer's close), `more` says enough, or a cancel.
template <typename More, typename Keep> void receiveBlocks(TPowersock &sock, More more, Keep keep)
{
    while (!sock.Canceled && more()) {
        const int n = ws::recv(sock.SocketHandle, sock.Buffer, TPowersock::BufferSize, 0);
        if (n == 0)
            break;
        if (n > 0) {
            keep(static_cast<size_t>(n));
            addCount(sock.BytesRecvd, n);
            if (sock.OnPacketRecvd)
                sock.OnPacketRecvd(&sock);
            // Clears TimedOut; a running limit goes on counting from the start.
            sock.TimerOn();
            platform::ProcessMessages();
        } else {
            sock.LastErrorNo = ws::WSAGetLastError();
            if (sock.LastErrorNo == ws::WSAENOTCONN)
                break;
            raiseUnlessWouldBlock(sock);
            ws::WaitForSocket(sock.SocketHandle, false);
        }
    }
    if (sock.Canceled) {
        sock.Canceled = false;
        throw EAbortError("Socket capture aborted");
    }
}

} // namespace

// ================================================================ TThreadTimer

TThreadTimer::TThreadTimer(TComponent *AOwner) : TComponent(AOwner)
{
    WindowHandle =
        platform::AllocateHWnd([this](unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam) {
            return WndProc(Msg, wParam, lParam);
        });
}

TThreadTimer::~TThreadTimer()
{
    FEnabled = false;
    try {
        UpdateTimer();
    } catch (...) {
        // Killing a timer raises nothing.
    }
    platform::DeallocateHWnd(WindowHandle);
}

void TThreadTimer::SetEnabled(bool value)
{
    if (value != FEnabled) {
        FEnabled = value;
        UpdateTimer();
    }
}

void TThreadTimer::SetInterval(uint32_t value)
{
    if (value != FInterval) {
        FInterval = value;
        UpdateTimer();
    }
}

void TThreadTimer::SetOnTimer(TNotifyEvent value)
{
    FOnTimer = std::move(value);
    UpdateTimer();
}

void TThreadTimer::Timer()
{
    if (FOnTimer)
        FOnTimer(this);
}

void TThreadTimer::UpdateTimer()
{
    platform::KillTimer(WindowHandle, 1);
    if (FInterval != 0 && FEnabled && FOnTimer)
        if (platform::SetTimer(WindowHandle, 1, FInterval) == 0)
            throw Exception("No Timer");
}

platform::LRESULT TThreadTimer::WndProc(unsigned Msg, platform::WPARAM, platform::LPARAM)
{
    if (Msg == platform::WM_TIMER) {
        try {
            Timer();
        } catch (const std::exception &e) {
            platform::HandleApplicationException(e);
        }
    }
    return 0;
}

// ================================================================ TPowersock: life cycle

TPowersock::TPowersock(TComponent *AOwner) : TComponent(AOwner)
{
    ReportStatus(8, "Create");
    WindowHandle =
        platform::AllocateHWnd([this](unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam) {
            return WndProc(Msg, wParam, lParam);
        });
    HostEntBuffer = std::make_unique<char[]>(LookupBufferSize);
    TimeOutTimer = new TThreadTimer(this); // owned: freed by the destructor or with this component
    TimeOutTimer->SetEnabled(false);
    TimeOutTimer->SetOnTimer([this](TObject *Sender) { TimerTriggered(Sender); });
    WinsockInfo = new TStringList;
    try {
        InitializeWinsock();
    } catch (...) {
        // No destructor runs for a component that failed to construct.
        delete WinsockInfo;
        WinsockInfo = nullptr;
        platform::DeallocateHWnd(WindowHandle);
        WindowHandle = nullptr;
        throw;
    }
}

TPowersock::~TPowersock()
{
    FBeingDestroyed = true;
    try {
        ReportStatus(8, "Destroy");
        Abort();
        Cancel();
    } catch (...) {
    }
    // A lookup still in flight must never write into the buffer freed below.
    for (const auto &lookup : FLookups)
        ws::WSACancelAsyncRequest(lookup.first);
    FLookups.clear();
    delete WinsockInfo;
    WinsockInfo = nullptr;
    delete TimeOutTimer;
    TimeOutTimer = nullptr;
    HostEntBuffer.reset();
    platform::DeallocateHWnd(WindowHandle);
    WindowHandle = nullptr;
    Destroying = true;
    try {
        RequestCloseSocket();
    } catch (...) {
    }
    if (FHoldsWinsockShare) {
        FHoldsWinsockShare = false;
        if (--WinsockUsers == 0)
            ws::WSACleanup();
    }
}

void TPowersock::InitializeWinsock()
{
    try {
        ReportStatus(8, "Initializing Winsock");
        ++WinsockUsers;
        FHoldsWinsockShare = true;
        if (WinsockUsers == 1) {
            ws::WSAStartup(0x0101, &WSAData);
            WinsockInfo->Add("Version= " + versionText(WSAData.wVersion));
            WinsockInfo->Add("High Version= " + versionText(WSAData.wHighVersion));
            WinsockInfo->Add("Description= " +
                             std::string(WSAData.szDescription, strnlen(WSAData.szDescription, 257)));
            WinsockInfo->Add("System= " +
                             std::string(WSAData.szSystemStatus, strnlen(WSAData.szSystemStatus, 129)));
            WinsockInfo->Add("Max Sockets= " + std::to_string(WSAData.iMaxSockets));
            WinsockInfo->Add("Max Udp pack size= " + std::to_string(WSAData.iMaxUdpDg));
        }
        SocketHandle = ws::socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, ws::WS_IPPROTO_TCP);
        // Closing this first socket resets the connection instead of a
        // graceful shutdown.
        const ws::linger_rec linger{1, 0};
        ws::setsockopt(SocketHandle, ws::WS_SOL_SOCKET, ws::WS_SO_LINGER,
                       reinterpret_cast<const char *>(&linger), sizeof linger);
        if (SocketHandle == ws::INVALID_SOCKET) {
            raiseUnlessWouldBlock(*this);
            throw ESockError("Initializaton of windows sockets failed");
        }
        if (!registerSocket(*this, SocketHandle)) {
            SocketHandle = ws::INVALID_SOCKET;
            throw ESockError("Initializaton of windows sockets failed");
        }
    } catch (...) {
        if (FHoldsWinsockShare) {
            FHoldsWinsockShare = false;
            if (--WinsockUsers == 0)
                ws::WSACleanup();
        }
        throw ESockError("Initializaton of windows sockets failed");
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
                if (Succeeded) {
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
    if (LastErrorNo != Expected && LastErrorNo > 10000)
        RaiseLastError();
    Text.clear();
}

void TPowersock::ErrorMessage(uint16_t Code, std::string &Text)
{
    ReportStatus(8, "Looking Up Error Message" + Text);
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
    ReportStatus(8, "Timer On");
    TimedOut = false;
    if (TimeOut < 0)
        throw ERangeError();
    // The setters act only on a change, so a running limit is not restarted.
    TimeOutTimer->SetInterval(static_cast<uint32_t>(TimeOut));
    TimeOutTimer->SetEnabled(true);
}

void TPowersock::TimerOff()
{
    ReportStatus(8, "Timer Off");
    if (TimeOutTimer)
        TimeOutTimer->SetEnabled(false);
}

void TPowersock::TimerTriggered(TObject *)
{
    ReportStatus(8, "Timer Triggered");
    TimerOff();
    TimedOut = true;
    LookupDone = true;
    Abort();
}

void TPowersock::Cancel()
{
    ReportStatus(8, "Canceling");
    Canceled = true;
}

void TPowersock::Abort()
{
    ReportStatus(8, "Abort");
    Cancel();
}

// ================================================================ resolve, connect, close

void TPowersock::ResolveHost()
{
    ReportStatus(8, "Resolve Host");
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
    const ws::HANDLE lookup =
        ws::WSAAsyncGetHostByName(WindowHandle, WM_LOOKUP, Buffer, HostEntBuffer.get(), LookupBufferSize);
    LookupAnswer answer;
    if (lookup == 0) {
        // A lookup that cannot even start has failed; waiting for its answer
        // would wait for ever.
        answer.Done = true;
        answer.Failed = true;
        LookupDone = true;
    } else {
        FLookups[lookup] = LookupAnswer{};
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
        throw ESockError("Host Lookup Timed Out");
    if (Canceled)
        throw ESockError("Host Lookup Canceled");
    if (answer.Failed) {
        Succeeded = false;
        throw ESockError("Host Lookup Failed");
    }
    RemoteAddress.sin_addr.s_addr = answer.Address;
    if (OnHostResolved)
        OnHostResolved(this);
}

void TPowersock::Connect()
{
    ReportStatus(8, "Connecting");
    Canceled = false;
    if (Connected)
        throw ESockError("Already connected");
    for (int attempt = 1;; ++attempt) {
        try {
            ResolveHost();
        } catch (const ESockError &e) {
            if (e.Message == "Host Lookup Timed Out" || e.Message == "Host Lookup Canceled")
                throw;
            // A failed lookup leaves the address at 0, handled below.
        }
        if (RemoteAddress.sin_addr.s_addr != 0)
            break;
        if (attempt >= 2 || !OnInvalidHost)
            throw ESockError("Null Remote Address");
        bool Handled = false;
        OnInvalidHost(Handled);
        if (!Handled)
            throw ESockError("Null Remote Address");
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
    if (!TimedOut && !Canceled && Succeeded)
        return;
    if (OnConnectionFailed)
        OnConnectionFailed(this);
    if (TimedOut)
        throw ESockError("Connection Timed out");
    if (Canceled)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

void TPowersock::Disconnect()
{
    ReportStatus(8, "Disconnecting");
    RequestCloseSocket();
}

bool TPowersock::DataAvailable()
{
    ReportStatus(8, "Data Available");
    char scratch;
    return ws::recv(SocketHandle, &scratch, 1, ws::WS_MSG_PEEK) > 0;
}

void TPowersock::RequestCloseSocket()
{
    ReportStatus(4, "Request Close Socket");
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

// ================================================================ line and block transfer

void TPowersock::SendBuffer(const char *Data, uint16_t Length)
{
    ReportStatus(4, "Sending Buffer");
    TimerOn();
    TimerGuard guard(*this);
    if (!Canceled) {
        size_t length = Length;
        if (length == 0) {
            length = strnlen(Data, BufferSize);
            if (length > 65535)
                throw ERangeError();
        }
        sendBlock(*this, Data, length, [](int) {});
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

void TPowersock::Write(const std::string &Text)
{
    ReportStatus(8, "Write");
    const size_t length = std::min(Text.size(), static_cast<size_t>(BufferSize));
    std::memcpy(Buffer, Text.data(), length);
    Buffer[length] = '\0';
    SendBuffer(Buffer, 0);
}

void TPowersock::Writeln(const std::string &Text)
{
    ReportStatus(8, "Writeln");
    Write(Text + "\r\n");
}

void TPowersock::ReadLn(std::string &Line)
{
    ReportStatus(8, "ReadLn");
    size_t taken = 0;
    TimerOn();
    TimerGuard guard(*this);
    Line.clear();
    bool found = false;
    size_t lineEnd = 0; // index of the LF, counted from the start of the line
    do {
        const size_t room = BufferSize - taken;
        if (room == 0)
            throw ESockError("Line too long");
        // Peek, so that nothing after the line end leaves the socket.
        const int n = ws::recv(SocketHandle, Buffer + taken, static_cast<int>(room), ws::WS_MSG_PEEK);
        if (n == 0) {
            Line.clear();
            return;
        }
        if (n > 0) {
            const auto *lf =
                static_cast<const char *>(std::memchr(Buffer + taken, '\n', static_cast<size_t>(n)));
            if (lf) {
                lineEnd = static_cast<size_t>(lf - Buffer);
                found = true;
                break;
            }
            Line.resize(taken + static_cast<size_t>(n));
            const int got = ws::recv(SocketHandle, Line.data() + taken, n, 0);
            if (got < 0)
                raiseUnlessWouldBlock(*this);
            taken += static_cast<size_t>(std::max(got, 0));
            Line.resize(taken);
            platform::ProcessMessages();
        } else {
            LastErrorNo = ws::WSAGetLastError();
            if (LastErrorNo == ws::WSAENOTCONN)
                break;
            raiseUnlessWouldBlock(*this);
            ws::WaitForSocket(SocketHandle, false);
        }
    } while (!Canceled);
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket readln aborted");
    }
    if (!found) {
        Line.clear();
        return;
    }
    Line.resize(lineEnd + 1);
    while (taken < lineEnd + 1) {
        const int got = ws::recv(SocketHandle, Line.data() + taken, static_cast<int>(lineEnd + 1 - taken), 0);
        if (got <= 0) {
            // The peeked bytes were there a moment ago; only a failing
            // socket loses them.
            raiseUnlessWouldBlock(*this);
            Line.clear();
            return;
        }
        taken += static_cast<size_t>(got);
    }
}

void TPowersock::CaptureString(std::string &Text, int32_t Size)
{
    ReportStatus(8, "Capture String");
    Text.clear();
    BytesRecvd = 0;
    TimerOn();
    TimerGuard guard(*this);
    receiveBlocks(
        *this, [&] { return Size == -1 || static_cast<int64_t>(Text.size()) < Size; },
        [&](size_t n) { appendChunk(Text, Buffer, n); });
}

// ================================================================ files, transactions, accept

void TPowersock::SendFile(const std::string &FileName)
{
    ReportStatus(8, "SendFile");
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
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

void TPowersock::CaptureFile(const std::string &FileName)
{
    ReportStatus(8, "CaptureFile");
    BytesRecvd = 0;
    TimerOn();
    TimerGuard guard(*this);
    TFileStream file(FileName, fmCreate);
    receiveBlocks(
        *this, [] { return true; }, [&](size_t n) { file.WriteBuffer(Buffer, static_cast<int64_t>(n)); });
}

void TPowersock::StartTls(const std::string &ServerName)
{
    ReportStatus(4, "Starting TLS");
    TimerOn();
    TimerGuard guard(*this);
    std::string failure;
    ws::TlsResult result = ws::TlsStart(SocketHandle, {ServerName, TlsVerify, TlsCAFile}, failure);
    while (result == ws::TlsResult::WouldBlock && !Canceled) {
        ws::WaitForSocket(SocketHandle, false);
        if (!Canceled)
            result = ws::TlsContinue(SocketHandle, failure);
    }
    // As with Connect, an ended wait leaves Canceled set.
    if (result == ws::TlsResult::WouldBlock)
        throw ESockError(TimedOut ? "TLS Handshake Timed out" : "TLS Handshake Canceled");
    if (result == ws::TlsResult::CertificateFailed)
        throw ECertificateError(failure);
    if (result == ws::TlsResult::Failed)
        throw ETlsError(failure);
}

void TPowersock::Transaction(const std::string &Command, std::string &Reply)
{
    ReportStatus(8, "Transaction");
    ReplyNumber = 0;
    Writeln(Command);
    ReadLn(ReplyText);
    if (!ReplyText.empty()) {
        ReportStatus(1, ReplyText);
        int64_t value = 0;
        size_t digits = 0;
        while (digits < ReplyText.size() && digits < 10 && ReplyText[digits] >= '0' &&
               ReplyText[digits] <= '9') {
            value = value * 10 + (ReplyText[digits] - '0');
            ++digits;
        }
        // A number that ReplyNumber cannot hold counts as no number, like
        // one beyond 32 bits, rather than wrapping to a different one.
        if (digits > 0)
            ReplyNumber = value <= INT16_MAX ? static_cast<int16_t>(value) : 0;
    }
    Reply = ReplyText;
}

ws::SOCKET TPowersock::Accept()
{
    ReportStatus(4, "Accepting");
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
