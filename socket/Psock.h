// SPDX-License-Identifier: Apache-2.0
// The socket component: a TCP client over the WinSock layer, synchronous for
// its caller, waiting in the thread's message loop so that notifications,
// the time-limit tick and user input go on being handled.
#pragma once

#include "platform/Classes.h"
#include "platform/Messages.h"
#include "platform/WinSock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// ---------------------------------------------------------------- word helpers

// The N-th field (from 1) of text cut at sep; empty when there is none.
std::string ExtractField(const std::string &text, char sep, int32_t N);
// Position (from 1) of the N-th occurrence of ch; length + 1 when fewer.
int32_t FindOccurrence(const std::string &text, char ch, int32_t N);

// ---------------------------------------------------------------- exceptions

class ESockError : public Exception
{
    using Exception::Exception;
};
class EAbortError : public ESockError
{
    using ESockError::ESockError;
};
// A TLS handshake that failed; ECertificateError when the server's
// certificate did not pass verification. The text names the reason.
class ETlsError : public ESockError
{
    using ESockError::ESockError;
};
class ECertificateError : public ETlsError
{
    using ETlsError::ETlsError;
};
// The name of the host (or proxy) could not be turned into an address; with
// AllowIPv6 the text is the resolver's ("Name or service not known").
class ELookupError : public ESockError
{
    using ESockError::ESockError;
};
// TimeOut ran out during a lookup, a connect (either family's, the race
// included) or a TLS handshake. A transfer that the limit stops raises
// EAbortError, as a cancelled one does: TimedOut tells the two apart.
class ETimedOut : public ESockError
{
    using ESockError::ESockError;
};
// ReadLn found no line end within the receive buffer.
class ELineTooLong : public ESockError
{
public:
    ELineTooLong() : ESockError("Line too long") {}
};

// A lookup that TimeOut or Cancel ended; Connect passes these on unchanged,
// so a caller can tell a stopped lookup from a stopped connect.
class ELookupTimedOut : public ETimedOut
{
public:
    ELookupTimedOut() : ETimedOut("Host Lookup Timed Out") {}
};
class ELookupCanceled : public ESockError
{
public:
    ELookupCanceled() : ESockError("Host Lookup Canceled") {}
};

// Levels of ReportStatus: a report reaches OnStatus when its level is at most
// ReportLevel.
enum TStatusLevel : uint8_t {
    StatusReply = 1,     // a reply line
    StatusCompleted = 2, // a completed transaction
    StatusAction = 4,    // sending, accepting, closing
    StatusDetail = 8,    // every step
};

// ---------------------------------------------------------------- events

using THandlerEvent = std::function<void(bool &Handled)>;
using TOnHostResolved = std::function<void(TComponent *Sender)>;
using TOnStatus = std::function<void(TComponent *Sender, const std::string &Status)>;
using TOnSocketError = std::function<void(TObject *Sender, uint16_t ErrorNo, const std::string &Text)>;

// A connection asked for at one host and port that goes to another: an empty
// FromHost is any host, FromPort 0 any port; an empty ToHost keeps the host,
// ToPort 0 keeps the port.
struct TConnectTo {
    std::string FromHost;
    int32_t FromPort = 0;
    std::string ToHost;
    int32_t ToPort = 0;
};

// ---------------------------------------------------------------- thread timer

class TThreadTimer : public TComponent
{
public:
    explicit TThreadTimer(TComponent *AOwner);
    ~TThreadTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value);
    const TNotifyEvent &OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent value);

protected:
    virtual void Timer();

private:
    void UpdateTimer();
    platform::LRESULT WndProc(unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam);

    uint32_t FInterval = 1000;
    // The hidden window that receives WM_TIMER; the handle destroys it.
    platform::TNotifyHandle WindowHandle;
    TNotifyEvent FOnTimer;
    bool FEnabled = true;
};

// ---------------------------------------------------------------- socket component

class TPowersock : public TComponent
{
public:
    static constexpr unsigned WM_SOCKET = platform::WM_USER + 101; // 1125
    static constexpr unsigned WM_LOOKUP = platform::WM_USER + 102; // 1126
    static constexpr long SelectMask =
        ws::FD_READ | ws::FD_OOB | ws::FD_ACCEPT | ws::FD_CONNECT | ws::FD_CLOSE;
    static constexpr int BufferSize = 65536;
    // The size of HostEntBuffer, which every lookup's answer must fit.
    static constexpr int LookupBufferSize = 1024;

    explicit TPowersock(TComponent *AOwner);
    ~TPowersock() override;

    // The operations a protocol component may replace (TNMHTTP replaces Abort).
    virtual ws::SOCKET Accept();
    virtual void Connect();
    virtual void Disconnect();
    virtual void Transaction(const std::string &Command, std::string &Reply);
    virtual void Abort();

    void ResolveHost();
    void RequestCloseSocket();
    bool DataAvailable();

    void TimerOn();
    void TimerOff();
    void TimerTriggered(TObject *Sender);
    void Cancel();

    void CheckSocketError(uint16_t Expected, std::string &Text);
    void ErrorMessage(uint16_t Code, std::string &Text);
    void ReportStatus(uint8_t Level, const std::string &Text);

    void SendBuffer(const char *Data, uint16_t Length);
    void Write(const std::string &Text);
    void Writeln(const std::string &Text);
    void ReadLn(std::string &Line);
    void CaptureString(std::string &Text, int32_t Size);
    // Takes, without waiting, the whole lines that have arrived up to and
    // including the first empty one (a header's end), or up to the last
    // whole line; nothing after them leaves the socket. Text is empty when
    // no whole line waits.
    void TakeArrivedLines(std::string &Text);
    void SendFile(const std::string &FileName);
    void CaptureFile(const std::string &FileName);
    // TLS on the connected socket, verified against serverName unless
    // TlsVerify is off; a certificate in TlsAccepted passes all the same. Waits like Connect: the time limit,
    // Cancel and Abort end it. From here on every transfer and notification goes through TLS.
    void StartTls(const std::string &serverName);

    // Takes over from's open connection, TLS and all, with its notifications
    // sent to this component from now on; from is left unconnected. This
    // component must not be connected. A connection can so outlive the
    // component that made it.
    void TakeConnection(TPowersock &from);

    // The notification dispatcher (messages 1125 and 1126).
    void HandleSocketMessage(unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam);

    // Process-wide count of components holding a share of the WinSock start-up.
    static int32_t WinsockUsers;
    // Off by default. When set, components made from then on open no socket
    // when created, only when they first connect: a program that hands one
    // kept connection from component to component (httpget) does not open
    // and close a socket per component that never carries anything.
    static bool SocketOnFirstConnect;

    // Fields, in declaration order. Properties read and write them directly.
    // Filled before every read of it; only the guard byte at the end is set
    // up front, as zeroing 64 KB for every component was a tenth of the work
    // of a run of many small kept-connection transfers.
    char Buffer[BufferSize + 1];
    TNotifyEvent OnDataArrived;
    TNotifyEvent OnConnectionRequest;
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    TOnSocketError OnSocketError;
    THandlerEvent OnInvalidHost;
    TOnHostResolved OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;
    std::unique_ptr<TStringList> WinsockInfo;
    int32_t BytesSent = 0;
    bool Canceled = false;
    bool Destroying = false;
    int32_t LastErrorNo = 0;
    int32_t TimeOut = 0;
    int32_t ReportLevel = 0;
    std::string StatusText;
    std::string Proxy;
    int32_t ProxyPort = 0;
    std::unique_ptr<TThreadTimer> TimeOutTimer;
    bool Succeeded = false;
    bool TimedOut = false;
    int32_t Port = 0;
    int32_t ContentLength = 0;
    int32_t BytesRecvd = 0;
    TNotifyEvent OnPacketRecvd;
    TNotifyEvent OnPacketSent;
    bool LookupDone = false;
    ws::WSAData WSAData = {};
    ws::sockaddr_in_rec RemoteAddress = {};
    std::string Host;
    // Where every lookup leaves its answer (1024 bytes): a host entry, or with
    // AllowIPv6 an address list. Lookups in flight share it, so WM_LOOKUP
    // copies each answer out as soon as it lands.
    std::unique_ptr<char[]> HostEntBuffer;
    std::string ReplyText;
    int16_t ReplyNumber = 0;
    ws::SOCKET SocketHandle = ws::INVALID_SOCKET;
    // The hidden window that receives WM_SOCKET and WM_LOOKUP; the handle
    // destroys it.
    platform::TNotifyHandle WindowHandle;
    bool Connected = false;
    // The error code that came with the peer's close (a reset), 0 for an
    // orderly close: a reader that finds the socket already closed by the
    // close notification learns from it how the connection ended.
    int32_t CloseErrorNo = 0;
    bool TlsVerify = true;
    std::string TlsCAFile; // empty: OpenSSL's default trust store
    // SHA-256 fingerprints (TlsPeer.Fingerprint's form) of certificates that
    // pass although they fail verification: the caller showed the very
    // certificate and was told to look past it. Empty: verification decides.
    std::set<std::string> TlsAccepted;
    // The certificate the latest connection's server presented, also after
    // StartTls failed on it; empty for a connection without TLS.
    ws::TTlsCertificate TlsPeer;
    // The latest connection's certificate failed verification and passed
    // only because TlsAccepted named it.
    bool TlsLookedPast = false;
    // IPv6 and IPv4: Host (or Proxy) may be an IPv6 address ("::1", brackets
    // allowed) or a name with addresses of both families, which are raced
    // (RFC 8305); a failed lookup raises ELookupError in the resolver's words.
    // Off: IPv4 only, as the socket component always was.
    bool AllowIPv6 = false;
    // The address connected to, as text ("::1", "127.0.0.1"); set by a
    // successful Connect, empty until then.
    std::string PeerAddress;
    // Addresses that stand for a lookup, as a hosts file's would, with
    // AllowIPv6: the key is "name:port" in lower case ("*:port" for every
    // name), the addresses are tried in their order. The name stays Host's
    // everywhere else: the Host line, SNI and the certificate check. Empty:
    // every name is looked up.
    std::map<std::string, std::vector<ws::address_rec>> FixedAddresses;
    // With AllowIPv6 and no Proxy: the first entry that matches Host and
    // Port says where the connection goes instead; FixedAddresses apply to
    // that host and port. Empty: Host and Port.
    std::vector<TConnectTo> ConnectTo;
    // The entry of ConnectTo that applies to Host and Port; none with a Proxy.
    const TConnectTo *MatchingConnectTo() const;
    // This side's end of that connection, set with PeerAddress.
    std::string LocalAddress;
    int32_t LocalPort = 0;

protected:
    // Stops the time limit however the operation that started it ends.
    class TTimerGuard
    {
    public:
        explicit TTimerGuard(TPowersock &sock) : FSock(sock) {}
        ~TTimerGuard();
        TTimerGuard(const TTimerGuard &) = delete;
        TTimerGuard &operator=(const TTimerGuard &) = delete;

    private:
        TPowersock &FSock;
    };

    // How ReceiveBlocks ended.
    enum class TReceiveEnd {
        PeerClosed,   // the peer closed the connection
        NotConnected, // the close notification replaced the socket already
        Stopped,      // keep or more said enough
        Failed,       // a socket error, left in LastErrorNo and the sockets layer
    };
    // The one receive loop: blocks of up to BufferSize bytes into Buffer,
    // each counted in BytesRecvd, handed to keep (false stops at once) and
    // announced by OnPacketRecvd. When more is given, it is asked before
    // each receive. Waits for data in the message loop; a running time limit goes
    // on counting, it is not restarted per block. A cancel raises
    // EAbortError; every other end is returned, a failure without raising.
    TReceiveEnd ReceiveBlocks(const std::function<bool(const char *data, size_t length)> &keep,
                              const std::function<bool()> &more = {});
    // Raises the sockets layer's error code as ESockError, after OnSocketError.
    [[noreturn]] void RaiseSocketError(int32_t code);
    // Appends a received block to text, growing it in few steps.
    static void AppendReceived(std::string &text, const char *data, size_t n);

private:
    // A share of the sockets layer's start-up: the last share to go cleans
    // the layer up.
    struct TWinsockShare {
        TWinsockShare() { ++WinsockUsers; }
        ~TWinsockShare();
        TWinsockShare(const TWinsockShare &) = delete;
        TWinsockShare &operator=(const TWinsockShare &) = delete;
    };

    void InitializeWinsock();
    // Opens a fresh registered socket into SocketHandle; raises when it cannot.
    void OpenSocket();
    // Raises the last WinSock error as ESockError, after OnSocketError.
    [[noreturn]] void RaiseLastError();
    platform::LRESULT WndProc(unsigned Msg, platform::WPARAM wParam, platform::LPARAM lParam);
    // Connect with AllowIPv6: every address of Host (or Proxy), raced.
    void ConnectAnyFamily();
    // FTargetName and FTargetPort from Proxy, or Host after ConnectTo.
    void ChooseTarget();
    // The addresses to try, from a literal or a lookup; raises ELookupError.
    std::vector<ws::address_rec> ResolveAddresses();
    // Opens a socket for address i of the race and starts its connect;
    // false when that fails at once.
    bool StartAttempt(const ws::address_rec &address);
    // After a connect that did not succeed: OnConnectionFailed, then the
    // time limit, the cancel or the failure raised.
    [[noreturn]] void RaiseConnectFailed();
    // LocalAddress and LocalPort from the connected socket (left empty when
    // the sockets layer cannot tell).
    void NoteLocalEnd();

    // The name and port a connect with AllowIPv6 goes to: Proxy's, or
    // Host's after ConnectTo.
    std::string FTargetName;
    int32_t FTargetPort = 0;
    bool FBeingDestroyed = false; // from the start of the destructor
    // Lookups in flight, each with its own answer: a lookup started from a
    // handler during another's wait must not end that wait or take its
    // answer. Any still out on destruction are cancelled.
    struct TLookupAnswer {
        bool Done = false;
        bool Failed = false;
        uint32_t Address = 0; // network order
        bool List = false;    // an address list lookup (AllowIPv6)
        std::vector<ws::address_rec> Addresses;
        std::string Reason;
    };
    std::map<ws::HANDLE, TLookupAnswer> FLookups;
    // The connects of a race, each with the outcome its notification told.
    struct TAttempt {
        ws::SOCKET Socket = ws::INVALID_SOCKET;
        ws::address_rec Address = {};
        bool Done = false;
        bool Failed = false;
    };
    std::vector<TAttempt> FAttempts;
    // Starts the next attempt of a race while the last one is still pending.
    std::unique_ptr<TThreadTimer> FAttemptTimer;
    bool FAttemptDue = false;
    // Last, so that the sockets layer is cleaned up before anything else of
    // the component goes.
    std::optional<TWinsockShare> FWinsockShare;
};
