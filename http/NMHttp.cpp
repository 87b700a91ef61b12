#include "http/NMHttp.h"

#include "http/Address.h"
#include "http/HttpRules.h"
#include "text/Decimal.h"
#include "text/NMURL.h"
#include "text/Shown.h"

#include <algorithm>
#include <optional>

// The operations, the transaction loop and its redirects. Composing and
// sending a request is in NMHttpRequest.cpp, reading the reply in
// NMHttpReply.cpp.

namespace
{

constexpr size_t MaxPathLength = 256;

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

struct TRunningFlag {
    explicit TRunningFlag(bool &flag) : Flag(flag) { Flag = true; }
    ~TRunningFlag() { Flag = false; }
    TRunningFlag(const TRunningFlag &) = delete;
    TRunningFlag &operator=(const TRunningFlag &) = delete;
    bool &Flag;
};

// The port a proxy reaches for a scheme of its own, as the Host line names it.
int32_t foreignPort(const std::string &scheme)
{
    if (scheme == "ftp")
        return 21;
    if (scheme == "gopher")
        return 70;
    return 0;
}

} // namespace

TNMHTTP::TNMHTTP(TComponent *AOwner)
    : TPowersock(AOwner), RequestLines(std::make_unique<TExStringList>()),
      FHeaderInfo(std::make_unique<THeaderInfo>())
{
}

TNMHTTP::~TNMHTTP() = default;

void TNMHTTP::Abort()
{
    LookupDone = true;
    Cancel();
}

void TNMHTTP::CheckIdle() const
{
    // The socket waits dispatch messages, so a handler may call in here while a
    // transaction runs; it must not touch that transaction's state.
    if (FRunning)
        throw Exception("HTTP request already in progress");
}

// ---------------------------------------------------------------- request operations

void TNMHTTP::Options(const std::string &URL)
{
    Request(cmdOptions, URL);
}

void TNMHTTP::Get(const std::string &URL)
{
    Request(cmdGet, URL);
}

void TNMHTTP::Post(const std::string &URL, const std::string &PostData)
{
    CheckIdle();
    if (!EncodePostData || OutputFileMode) {
        Request(cmdPost, URL, PostData);
        return;
    }
    const auto encoder = std::make_unique<TNMURL>(this);
    encoder->InputString = PostData;
    Request(cmdPost, URL, encoder->EncodedString());
}

void TNMHTTP::Put(const std::string &URL, const std::string &Data)
{
    Request(cmdPut, URL, Data);
}

void TNMHTTP::Head(const std::string &URL)
{
    Request(cmdHead, URL);
}

void TNMHTTP::Patch(const std::string &URL, const std::string &Data)
{
    Request(cmdPatch, URL, Data);
}

void TNMHTTP::Delete(const std::string &URL)
{
    Request(cmdDelete, URL);
}

void TNMHTTP::Trace(const std::string &URL, const std::string &Data)
{
    Request(cmdTrace, URL, Data);
}

void TNMHTTP::Copy(const std::string &URL, const std::string &Destination)
{
    Request(cmdCopy, URL, std::nullopt, Destination);
}

void TNMHTTP::Move(const std::string &URL, const std::string &Destination)
{
    Request(cmdMove, URL, std::nullopt, Destination);
}

void TNMHTTP::Link(const std::string &URL, const std::string &LinkValue)
{
    Request(cmdLink, URL, "Send.dat", LinkValue);
}

void TNMHTTP::Unlink(const std::string &URL, const std::string &LinkValue)
{
    Request(cmdUnlink, URL, "Send.dat", LinkValue);
}

void TNMHTTP::BareRequest(const std::string &URL, const std::string &Data)
{
    Request(cmdBare, URL, Data);
}

void TNMHTTP::Request(CmdType kind, const std::string &url, const std::optional<std::string> &data,
                      const std::optional<std::string> &target)
{
    CheckIdle();
    RequestURL = url;
    // A field the kind does not use keeps the value of an earlier request.
    if (data)
        SendData = *data;
    if (target)
        TargetURI = *target;
    Command = kind;
    FSourceTaken = false;
    RunTransaction();
}

// ---------------------------------------------------------------- transaction loop

void TNMHTTP::ParseURL()
{
    if (RequestURL.empty())
        throw EMalformedAddress("Empty URL");
    FForeignScheme.clear();
    if (ModernRules) {
        ParseModernURL();
        return;
    }
    if (Port == 0)
        Port = 80;

    if (contains(RequestURL, "//")) {
        const size_t third = static_cast<size_t>(FindOccurrence(RequestURL, '/', 3));
        RequestPath =
            third <= RequestURL.size() ? RequestURL.substr(third - 1, MaxPathLength) : std::string();
    } else if (contains(RequestURL, "/")) {
        RequestPath = RequestURL.substr(RequestURL.find('/'), MaxPathLength);
    } else {
        RequestPath.clear();
    }

    if (contains(RequestURL, ":")) {
        const std::string scheme = LowerCase(ExtractField(RequestURL, ':', 1));
        if (scheme == "gopher")
            Port = 70;
        else if (scheme == "ftp")
            Port = 21;
        else if (scheme == "https" && !AllowHttps)
            throw EHttpsNotAllowed();
        else
            Port = defaultPort(scheme == "https" ? "https" : "http");
        FSecure = scheme == "https";
    }

    std::string host;
    if (contains(RequestURL, "//"))
        host = ExtractField(RequestURL, '/', 3);
    else if (RequestURL[0] != '/')
        host = ExtractField(RequestURL, '/', 1);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        try {
            Port = StrToInt(ExtractField(host, ':', 2));
        } catch (const EConvertError &e) {
            throw EMalformedAddress(e.Message);
        }
        host.erase(colon);
    }
    // An address that starts with "/" goes to the host of the previous request.
    if (!host.empty())
        Host = host;

    if (RequestPath.empty()) {
        // Appending rather than assigning a literal: GCC 12 at -O3 takes the
        // literal assignment for an overlapping copy (-Wrestrict).
        RequestPath.push_back('/');
        RequestURL += "/";
    }
}

void TNMHTTP::ParseModernURL()
{
    std::string address = RequestURL;
    // An address from the root goes to the host of the previous request.
    if (address.starts_with("/") && !address.starts_with("//")) {
        if (Host.empty())
            throw EMalformedAddress("no host in address '" + shownAddress(address) + "'");
        const int32_t port =
            Port == 0 ? defaultPort(FSecure ? "https" : "http") : static_cast<uint16_t>(Port);
        address = resolveAddress((FSecure ? "https://" : "http://") + hostInAddress(Host) + ":" +
                                     std::to_string(port) + "/",
                                 address);
    }
    const TAddress a = parseAddress(address);
    if (a.Scheme == "https" && !AllowHttps)
        throw EHttpsNotAllowed();
    const bool foreign = a.Scheme != "http" && a.Scheme != "https";
    const std::string refusal =
        "unsupported scheme '" + shownText(a.Scheme) + "' in " + shownAddress(RequestURL);
    if (foreign && !ForeignSchemesViaProxy)
        throw EUnsupportedScheme(refusal);
    FForeignScheme = foreign ? a.Scheme : std::string();
    FForeignRefusal = foreign ? refusal : std::string();
    FSecure = a.Scheme == "https";
    Host = a.Host;
    Port = a.Port;
    // The Host line names the port the proxy is to reach.
    if (foreign && !a.PortGiven)
        Port = foreignPort(a.Scheme);
    RequestPath = a.Target;
    RequestURL = a.Url;
    // Credentials written in an address, the caller's or a Location's, are
    // kept for the passes after it; like the caller's own they go to the
    // server the caller asked for only.
    if (a.HasUserInfo) {
        FAddressCredentials = true;
        FAddressUser = a.User;
        FAddressPassword = a.Password;
    }
}

void TNMHTTP::RunTransaction()
{
    CheckIdle();
    TRunningFlag running(FRunning);
    FAddressCredentials = false;
    FServerHttp10 = false;
    FNoExpect = false;
    StrictFault.clear();

    for (int pass = 1;; ++pass) {
        // Replies 299 and 303 to 399 repeat the same request, and a chain of
        // redirects may loop, so the passes are bounded.
        if (pass > MaxPasses)
            throw ETooManyRedirects("Too many redirects");
        Redirects = pass - 1;

        ParseURL();
        // The server the caller asked for; a redirect may lead elsewhere.
        if (pass == 1) {
            FOriginHost = Host;
            FOriginSecure = FSecure;
            FOriginPort = Port;
        }
        if (OnChooseProxy) {
            const TProxyChoice choice = OnChooseProxy(!FForeignScheme.empty() ? FForeignScheme
                                                      : FSecure               ? "https"
                                                                              : "http",
                                                      Host, Port);
            Proxy = choice.Host;
            ProxyPort = choice.Port;
            ProxyUserId = choice.UserId;
            ProxyPassword = choice.Password;
        }
        // Only a proxy speaks the other schemes; this client does not.
        if (!FForeignScheme.empty() && Proxy.empty())
            throw EUnsupportedScheme(FForeignRefusal);
        BuildRequest();
        if (OnAboutToSend)
            OnAboutToSend(this);

        const int16_t c = Exchange();
        const bool follow = FollowsRedirect(c);
        // The original rules give 299 and 399 no redirect step.
        if (follow && c >= 300 && (ModernRules || c <= 398) && !PrepareRedirect(c))
            return;
        if (c == 401 && OnAuthenticationNeeded)
            OnAuthenticationNeeded(this);
        if (!follow)
            return;
    }
}

std::string TNMHTTP::ConnectionKey() const
{
    // Everything that decides where the connection goes and what it is:
    // different settings never share one, even where they would agree.
    // Built by appending: GCC 12 at -O3 takes a literal joined to a
    // temporary for an overlapping copy (-Wrestrict).
    std::string key = !FForeignScheme.empty() ? FForeignScheme : FSecure ? "https" : "http";
    const auto add = [&key](const std::string &part) {
        key += ' ';
        key += part;
    };
    // A proxy that is asked in plain text takes a request for any host on
    // the one connection; a tunnel goes to its one host.
    if (Proxy.empty() || FSecure) {
        add(LowerCase(Host));
        add(std::to_string(static_cast<uint16_t>(Port)));
    }
    add(LowerCase(Proxy));
    add(std::to_string(static_cast<uint16_t>(ProxyPort)));
    add(ProxyUserId);
    add(ProxyPassword);
    add(TlsVerify ? "verify" : "no-verify");
    add(TlsCAFile);
    add(AllowIPv6 ? "6" : "4");
    for (const std::string &fingerprint : TlsAccepted)
        add(fingerprint);
    for (const auto &[name, addresses] : FixedAddresses) {
        add(name);
        for (const auto &address : addresses) {
            add(std::to_string(address.family));
            for (const uint8_t byte : address.bytes)
                add(std::to_string(byte));
        }
    }
    // Where the connection goes, not the rules that led there: a rule that
    // leads to the host and port asked for shares the connection without it.
    if (const TConnectTo *to = MatchingConnectTo()) {
        const std::string toHost = to->ToHost.empty() ? Host : to->ToHost;
        const int32_t toPort = to->ToPort == 0 ? Port : to->ToPort;
        if (LowerCase(toHost) != LowerCase(Host) || toPort != Port) {
            add("to");
            add(LowerCase(toHost));
            add(std::to_string(toPort));
        }
    }
    return key;
}

const char *TNMHTTP::RequestVersion() const
{
    // A kept connection whose server answered in HTTP/1.0 is asked in it again.
    const bool keptHttp10 = FKeptHttp10 && !FKeptKey.empty() && FKeptKey == ConnectionKey();
    return ModernRules && Http11 && !FServerHttp10 && !keptHttp10 ? " HTTP/1.1" : " HTTP/1.0";
}

void TNMHTTP::OpenConnection()
{
    Connect();
    if (FSecure) {
        if (!Proxy.empty())
            OpenTunnel();
        StartTls(Host);
    }
}

bool TNMHTTP::ReplyLeavesConnectionOpen() const
{
    const bool persists = FReplyHttp11 ? !FSaysClose : FSaysKeepAlive && !FSaysClose;
    return persists && FBodyWhole && !BodyStopped && !FLengthInDoubt && FBadEncoding.empty() &&
           StrictFault.empty() && Connected;
}

void TNMHTTP::TakeKeptConnection(TNMHTTP &from)
{
    if (!from.ConnectionKept() || &from == this)
        return;
    DropKeptConnection();
    TakeConnection(from);
    FKeptKey = from.FKeptKey;
    FKeptHttp10 = from.FKeptHttp10;
    from.FKeptKey.clear();
}

void TNMHTTP::DropKeptConnection()
{
    if (FKeptKey.empty())
        return;
    FKeptKey.clear();
    try {
        Disconnect();
    } catch (...) {
        // A connection that fails to close is gone all the same.
    }
}

int16_t TNMHTTP::Exchange()
{
    int16_t c = 0;
    CloseErrorNo = 0;
    TunnelReply.clear();
    const bool keeping = KeepConnection && Http11 && ModernRules;
    const std::string key = keeping ? ConnectionKey() : std::string();
    bool reuse = false;
    if (!FKeptKey.empty()) {
        // A close while it sat idle is told by its notification; anything
        // the server sent unasked means it is not in step any more.
        platform::ProcessMessages();
        reuse = keeping && key == FKeptKey && Connected && !DataAvailable();
        if (!reuse)
            DropKeptConnection();
        FKeptKey.clear();
    }
    bool keep = false;
    try {
        for (;;) {
            ConnectionReused = reuse;
            FReplyBegun = false;
            try {
                if (reuse) {
                    if (OnReuse)
                        OnReuse(this);
                } else {
                    OpenConnection();
                }
                SendRequest();
                ReplyNumber = 0;
                ReadResponseHeader();
                break;
            } catch (const ESockError &e) {
                // Once, and only where nothing of an answer came: a request
                // that the server did not take is not doubled.
                if (!reuse || FReplyBegun || Canceled || dynamic_cast<const EAbortError *>(&e) ||
                    dynamic_cast<const ETimedOut *>(&e))
                    throw;
                reuse = false;
                try {
                    Disconnect();
                } catch (...) {
                }
                if (OnRetryFresh)
                    OnRetryFresh(this);
            }
        }
        c = ReplyNumber;
        FBodyWhole = false;
        ReadBody();
        if (ExpectRefused && ReplyLeavesConnectionOpen()) {
            FNoExpect = true;
            FServerHttp10 = FServerHttp10 || FReplyHttp10;
            BuildRequest();
            if (OnAboutToSend)
                OnAboutToSend(this);
            ConnectionReused = true;
            if (OnReuse)
                OnReuse(this);
            SendRequest();
            ReplyNumber = 0;
            ReadResponseHeader();
            c = ReplyNumber;
            FBodyWhole = false;
            ReadBody();
        }

        if (c >= 400) {
            if (OnFailure)
                OnFailure(Command);
        } else if (!FollowsRedirect(c)) {
            if (OnSuccess)
                OnSuccess(Command);
            ReportStatus(StatusCompleted, "Transaction Completed");
        } else if (!ModernRules && (c == 300 || c == 301 || c == 302)) {
            RequestURL = RedirectLocation;
        }
        FServerHttp10 = FServerHttp10 || FReplyHttp10;
        keep = keeping && !FBodyUnsent && ReplyLeavesConnectionOpen();
    } catch (...) {
        // The caller learns of the first failure, not of a failing close.
        try {
            Disconnect();
        } catch (...) {
        }
        throw;
    }
    if (keep) {
        FKeptKey = key;
        FKeptHttp10 = FReplyHttp10;
    } else
        Disconnect();
    return c;
}

void TNMHTTP::OpenTunnel()
{
    const std::string target = hostInAddress(Host) + ":" + std::to_string(static_cast<uint16_t>(Port));
    std::string request = "CONNECT " + target + RequestVersion() + "\r\nHost: " + target + "\r\n";
    if (!ProxyUserId.empty())
        request += "Proxy-Authorization: Basic " + BasicCredentials(ProxyUserId, ProxyPassword) + "\r\n";
    SendWhole(request + "\r\n");
    std::string status;
    ReadLn(status);
    TunnelReply = status;
    int32_t code = 0;
    try {
        code = StrToInt(ExtractField(withoutLineEnd(status), ' ', 2));
    } catch (const EConvertError &) {
    }
    size_t total = status.size();
    for (std::string line = status; !line.empty() && line != "\n" && line != "\r\n";) {
        ReadLn(line);
        total += line.size();
        if (total > MaxHeaderSize)
            throw Exception("Proxy reply header larger than 1 MB");
        TunnelReply += line;
    }
    if (code < 200 || code > 299)
        throw ETunnelRefused("The proxy refused the tunnel to " + target + ": " +
                             shownText(withoutLineEnd(status)));
}

bool TNMHTTP::FollowsRedirect(int16_t c) const
{
    if (!ModernRules)
        return c >= 299 && c <= 399;
    // A redirect without a target has nowhere to go.
    return isFollowedRedirect(c, !RedirectLocation.empty());
}

bool TNMHTTP::PrepareRedirect(int16_t c)
{
    bool handled = false;
    if (!ReceivedCookie.empty() && !OnCookies) {
        // Today's rules send back the cookie itself, not its attributes.
        std::string cookie = ReceivedCookie;
        if (ModernRules) {
            cookie.erase(std::min(cookie.find(';'), cookie.size()));
            while (!cookie.empty() && (cookie.back() == ' ' || cookie.back() == '\t'))
                cookie.pop_back();
        }
        FHeaderInfo->Cookie = cookie;
        FRedirectCookie = cookie;
        FCookieHost = Host;
        FCookieSecure = FSecure;
    }
    if (OnRedirect)
        OnRedirect(handled);
    if (handled)
        return false;
    if (ModernRules) {
        ResolveRedirect(c);
        return true;
    }
    if (!contains(RequestURL, "/"))
        RequestURL = (FSecure ? "https://" : "http://") + Host + "/" + RequestURL;
    return true;
}

void TNMHTTP::ResolveRedirect(int16_t c)
{
    RequestURL =
        resolveAddress(RequestURL, LenientSlashes ? withTwoSlashes(RedirectLocation) : RedirectLocation);
    // What browsers do: 301, 302 and 303 (and the other codes that name a
    // target) fetch it with GET (HEAD stays HEAD) and send no body again;
    // 307 and 308 keep both.
    const bool keeps = RedirectKeepsMethod && (c == 301 || c == 302) && Command != cmdPost;
    if (c != 307 && c != 308 && Command != cmdHead && !keeps)
        Command = cmdGet;
}
