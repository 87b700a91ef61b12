#include "http/NMHttp.h"

#include "http/Address.h"
#include "http/ChunkDecoder.h"
#include "http/HttpRules.h"
#include "text/Decimal.h"
#include "text/NMURL.h"
#include "text/NMUUE.h"
#include "text/Shown.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

using namespace std::string_literals;

namespace
{

constexpr size_t MaxPathLength = 256;
constexpr size_t MaxValueLength = 256;
constexpr size_t MaxBlock = 65535;
// The most the body string is sized for ahead of the bytes themselves.
constexpr size_t MaxBodyReserve = size_t{64} << 20;

const char *const MethodWords[] = {"GET",  "OPTIONS", "HEAD", "POST",   "PUT",   "PATCH", "COPY",
                                   "MOVE", "DELETE",  "LINK", "UNLINK", "TRACE", ""};

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

bool carriesBody(CmdType cmd)
{
    return cmd == cmdPost || cmd == cmdPut || cmd == cmdPatch || cmd == cmdTrace || cmd == cmdBare;
}

// The line as ReadLn returned it, without its final LF and a CR right before it.
std::string withoutLineEnd(std::string line)
{
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    return line;
}

// The value that starts at a fixed column of a reply line, at most limit
// characters. It ends at the line end and also at a bare CR: Location and
// Set-Cookie values go out again in the next request line or Cookie line,
// where a CR would let the server start a header line of its own choosing,
// possibly in a request to another host.
std::string valueFrom(const std::string &line, size_t column, size_t limit)
{
    if (line.size() <= column)
        return {};
    const size_t end = std::min(line.find_first_of("\r\n", column), column + std::min(limit, line.size()));
    return line.substr(column, end - column);
}

// The first run of decimal digits, up to limit; nullopt when there is none
// or when it passes limit.
std::optional<uint64_t> firstNumber(const std::string &text, uint64_t limit)
{
    const size_t start = text.find_first_of("0123456789");
    if (start == std::string::npos)
        return std::nullopt;
    return parseDecimal(std::string_view(text).substr(start), limit);
}

std::string trimmed(const std::string &text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// The comma-separated items of a header value, trimmed.
std::vector<std::string> listItems(const std::string &value)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        items.push_back(
            trimmed(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

std::string sizeText(size_t bytes)
{
    return bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MB"
                                : std::to_string(bytes / 1024) + " KB";
}

struct TRunningFlag {
    explicit TRunningFlag(bool &flag) : Flag(flag) { Flag = true; }
    ~TRunningFlag() { Flag = false; }
    TRunningFlag(const TRunningFlag &) = delete;
    TRunningFlag &operator=(const TRunningFlag &) = delete;
    bool &Flag;
};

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
    RunTransaction();
}

// ---------------------------------------------------------------- transaction loop

void TNMHTTP::ParseURL()
{
    if (RequestURL.empty())
        throw EMalformedAddress("Empty URL");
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
            throw EUnsupportedScheme("HTTP Secure Socket is not supported");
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
        throw EUnsupportedScheme("HTTP Secure Socket is not supported");
    if (a.Scheme != "http" && a.Scheme != "https")
        throw EUnsupportedScheme("unsupported scheme '" + shownText(a.Scheme) + "' in " +
                                 shownAddress(RequestURL));
    FSecure = a.Scheme == "https";
    Host = a.Host;
    Port = a.Port;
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
            const TProxyChoice choice = OnChooseProxy(FSecure ? "https" : "http", Host, Port);
            Proxy = choice.Host;
            ProxyPort = choice.Port;
            ProxyUserId = choice.UserId;
            ProxyPassword = choice.Password;
        }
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

int16_t TNMHTTP::Exchange()
{
    int16_t c = 0;
    CloseErrorNo = 0;
    try {
        Connect();
        if (FSecure) {
            if (!Proxy.empty())
                OpenTunnel();
            StartTls(Host);
        }
        SendRequest();
        ReplyNumber = 0;
        ReadResponseHeader();
        c = ReplyNumber;
        ReadBody();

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
    } catch (...) {
        // The caller learns of the first failure, not of a failing close.
        try {
            Disconnect();
        } catch (...) {
        }
        throw;
    }
    Disconnect();
    return c;
}

void TNMHTTP::OpenTunnel()
{
    const std::string target = hostInAddress(Host) + ":" + std::to_string(static_cast<uint16_t>(Port));
    std::string request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n";
    if (!ProxyUserId.empty())
        request += "Proxy-Authorization: Basic " + BasicCredentials(ProxyUserId, ProxyPassword) + "\r\n";
    SendWhole(request + "\r\n");
    std::string status;
    ReadLn(status);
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
    if (!ReceivedCookie.empty()) {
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
    RequestURL = resolveAddress(RequestURL, RedirectLocation);
    // What browsers do: 301, 302 and 303 (and the other codes that name a
    // target) fetch it with GET (HEAD stays HEAD) and send no body again;
    // 307 and 308 keep both.
    if (c != 307 && c != 308 && Command != cmdHead)
        Command = cmdGet;
}

// ---------------------------------------------------------------- request text

std::string TNMHTTP::BasicCredentials(const std::string &userId, const std::string &password)
{
    const std::string credentials = userId + ":" + password;
    TMemoryStream source;
    TMemoryStream target;
    source.WriteBuffer(credentials.data(), static_cast<int64_t>(credentials.size()));
    {
        const auto encoder = std::make_unique<TNMUUProcessor>(this);
        encoder->Method = uuMime;
        encoder->SourceStream = &source;
        encoder->TargetStream = &target;
        encoder->EncodeStream();
    }
    // The encoder breaks its output every 45 source bytes; the header line
    // carries the token as one line.
    std::string token = target.Data();
    std::erase_if(token, [](char ch) { return ch == '\r' || ch == '\n'; });
    return token;
}

bool TNMHTTP::CredentialsAllowed() const
{
    // Nothing that went to an https server goes to a plain one of the same name.
    return !FRunning || LocationTrusted ||
           (FOriginSecure == FSecure && CompareText(Host, FOriginHost) == 0 &&
            static_cast<uint16_t>(Port) == static_cast<uint16_t>(FOriginPort));
}

bool TNMHTTP::MaySendLine(const std::string &fieldName) const
{
    const std::string name = LowerCase(fieldName);
    if (name == "authorization" || name == "cookie")
        return CredentialsAllowed();
    // The caller's Host names the server it asked for; another host that a
    // redirect leads to is named by its own (as curl, also when trusted).
    if (name == "host")
        return !FRunning || CompareText(Host, FOriginHost) == 0;
    // Meant for a proxy: an origin server, tunnelled to or not, never sees it.
    if (name == "proxy-authorization")
        return !Proxy.empty() && !FSecure;
    return true;
}

void TNMHTTP::BuildRequest()
{
    CheckRequestValues();
    RequestLines->Clear();
    if (Command != cmdBare)
        RequestLines->Add(std::string(MethodWords[Command]) + " " +
                          (Proxy.empty() || FSecure ? RequestPath : RequestURL) + " HTTP/1.0");
    // Through a tunnel the request goes to the origin itself.
    if (!Proxy.empty() && !FSecure) {
        RequestLines->Add("Proxy-Connection: Keep-Alive");
        RequestLines->Add("Host: " + HostValue());
        if (!ProxyUserId.empty())
            RequestLines->Add("Proxy-Authorization: Basic " + BasicCredentials(ProxyUserId, ProxyPassword));
    }
    RequestLines->SetFieldValue("Host", HostValue());
    RequestLines->Add("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff");
    RequestLines->Add("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript");

    const THeaderInfo &info = *FHeaderInfo;
    if (!info.LocalProgram.empty())
        RequestLines->SetFieldValue("User-Agent", info.LocalProgram);
    if (!info.LocalMailAddress.empty())
        RequestLines->SetFieldValue("From", info.LocalMailAddress);
    if (!info.Cookie.empty()) {
        const bool fromRedirect = !FRedirectCookie.empty() && info.Cookie == FRedirectCookie;
        // Cookies are scoped by host, not port (RFC 6265); the caller's own
        // cookie is a credential under today's rules.
        const bool send = fromRedirect ? CompareText(Host, FCookieHost) == 0 && (FSecure || !FCookieSecure)
                                       : !ModernRules || CredentialsAllowed();
        if (send)
            RequestLines->SetFieldValue("Cookie", info.Cookie);
    }
    if (!info.Referer.empty())
        RequestLines->SetFieldValue("Referer", info.Referer);
    // Credentials are meant for the server the caller asked, not for whatever
    // server a redirect names.
    if (!info.UserId.empty() && !info.Password.empty() && CredentialsAllowed())
        RequestLines->SetFieldValue("Authorization", "Basic " + BasicCredentials(info.UserId, info.Password));
    else if (ModernRules && FAddressCredentials && CredentialsAllowed())
        RequestLines->SetFieldValue("Authorization",
                                    "Basic " + BasicCredentials(FAddressUser, FAddressPassword));

    // The original rules label every request as a form; today's rules label
    // a body only, as curl does for -d.
    if (!ModernRules)
        RequestLines->Add("Content-type: application/x-www-form-urlencoded");
    else if (carriesBody(Command))
        RequestLines->Add("Content-Type: application/x-www-form-urlencoded");
    if (Command == cmdCopy || Command == cmdMove)
        RequestLines->Add("URI-header: " + TargetURI);
    else if (Command == cmdLink || Command == cmdUnlink)
        RequestLines->Add("Link: " + TargetURI);

    if (carriesBody(Command)) {
        int64_t length = static_cast<int64_t>(SendData.size());
        if (OutputFileMode) {
            TFileStream file(SendData, fmOpenRead | fmShareDenyWrite);
            length = file.Size();
        }
        RequestLines->Add("Content-Length: " + std::to_string(length));
    }
    for (const std::string &line : ExtraHeaders)
        if (MaySendLine(line.substr(0, line.find_first_of(":;"))))
            RequestLines->Add(line);
}

std::string TNMHTTP::HostValue() const
{
    if (!ModernRules || Host.empty())
        return Host;
    if (Port == defaultPort(FSecure ? "https" : "http"))
        return hostInAddress(Host);
    return hostInAddress(Host) + ":" + std::to_string(static_cast<uint16_t>(Port));
}

void TNMHTTP::CheckRequestValues() const
{
    const THeaderInfo &info = *FHeaderInfo;
    const std::pair<const std::string *, const char *> values[] = {
        {&RequestURL, "address"},
        {&Host, "host name"},
        {&Proxy, "proxy name"},
        {&info.LocalProgram, "user agent"},
        {&info.LocalMailAddress, "mail address"},
        {&info.Cookie, "cookie"},
        {&info.Referer, "referer"},
    };
    for (const auto &[value, field] : values)
        if (holdsLineBreak(*value))
            throw Exception("Request refused: the "s + field + " holds a CR, LF or NUL character");
    if ((Command == cmdCopy || Command == cmdMove) && holdsLineBreak(TargetURI))
        throw Exception("Request refused: the destination URI holds a CR, LF or NUL character");
    if ((Command == cmdLink || Command == cmdUnlink) && holdsLineBreak(TargetURI))
        throw Exception("Request refused: the link value holds a CR, LF or NUL character");
    for (const std::string &line : ExtraHeaders)
        if (holdsLineBreak(line))
            throw Exception("Request refused: the extra header line holds a CR, LF or NUL character");
}

void TNMHTTP::SendWhole(const std::string &text)
{
    ReportStatus(StatusDetail, "Write");
    for (size_t offset = 0; offset < text.size();) {
        const size_t n = std::min(MaxBlock, text.size() - offset);
        SendBuffer(text.data() + offset, static_cast<uint16_t>(n));
        offset += n;
    }
}

void TNMHTTP::SendRequest()
{
    // Header, blank line and a body held in memory leave in one write: as
    // separate small writes (separate TLS records) the second one waits for
    // the server's delayed acknowledgement of the first.
    // A large body goes on its own, without a copy.
    if (ModernRules || FSecure) {
        std::string request = RequestLines->Text() + "\r\n";
        const bool body = carriesBody(Command);
        const bool joined = body && !OutputFileMode && request.size() + SendData.size() <= MaxBlock;
        if (joined)
            request += SendData;
        SendWhole(request);
        if (body && OutputFileMode)
            SendFile(SendData);
        else if (body && !joined)
            SendWhole(SendData);
        return;
    }
    SendWhole(RequestLines->Text());
    Writeln("");
    if (carriesBody(Command)) {
        if (OutputFileMode)
            SendFile(SendData);
        else
            SendWhole(SendData);
    }
}

// ---------------------------------------------------------------- reply header

template <class E> void TNMHTTP::Fault(const std::string &message, const char *reason)
{
    if (StrictReplies)
        throw E(message);
    if (StrictFault.empty())
        StrictFault = reason;
}

void TNMHTTP::ReadResponseHeader()
{
    ContentLength = 0;
    FAnnouncedLength = -1;
    ExpectedLength = -1;
    FChunked = false;
    FEncoded = false;
    FBadEncoding.clear();
    FLengthInDoubt = false;
    ReceivedCookie.clear();
    RedirectLocation.clear();

    std::unique_ptr<TFileStream> file;
    if (OutputFileMode)
        file = std::make_unique<TFileStream>(Header, fmCreate);
    else
        Header.clear();
    const auto record = [&](const std::string &line) {
        if (file)
            file->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
        else
            Header += line;
    };

    size_t total = 0;
    const size_t limit = ModernRules ? MaxModernHeaderSize : MaxHeaderSize;
    const auto count = [&](const std::string &line) {
        total += line.size();
        if (total > limit)
            throw EHeaderTooLarge("Reply header larger than " + sizeText(limit));
    };

    // Today's rules take the values whole: the header cap bounds them.
    const size_t valueLimit = ModernRules ? std::string::npos : MaxValueLength;
    std::string line;
    for (;;) {
        ReadLn(line);
        count(line);
        if (!line.empty()) {
            if (ModernRules)
                CheckStatusLine(withoutLineEnd(line));
            int32_t code = 0;
            try {
                // Without its line end: a status line with no reason text
                // ("HTTP/1.0 404" CR LF) still gives its code.
                code = StrToInt(ExtractField(withoutLineEnd(line), ' ', 2));
            } catch (const EConvertError &) {
                code = 0;
            }
            ReplyNumber = static_cast<int16_t>(static_cast<uint16_t>(code));
        }
        record(line);

        for (;;) {
            ReadLn(line);
            count(line);
            const bool end = line.empty() || line == "\n" || line == "\r\n";
            const std::string name = UpperCase(ExtractField(line, ' ', 1));
            // The values sit in fixed columns: right after the name, its colon and one blank.
            if (name == "SET-COOKIE:")
                ReceivedCookie = valueFrom(line, name.size() + 1, valueLimit);
            else if (name == "LOCATION:")
                RedirectLocation = valueFrom(line, name.size() + 1, valueLimit);
            if (ModernRules) {
                // A line that folds onto the one before it carries no name.
                // A line passed over is kept in Header but says nothing of the framing.
                const std::string text = withoutLineEnd(line);
                const size_t colon = text.find(':');
                if (text.find('\0') != std::string::npos) {
                    Fault<EWeirdReply>("Reply header line with a NUL byte", "a NUL byte in a header line");
                } else if (!end && text[0] != ' ' && text[0] != '\t') {
                    if (colon == std::string::npos)
                        Fault<EWeirdReply>("Reply header line without a colon",
                                           "a header line without a colon");
                    else
                        TakeFraming(trimmed(text.substr(0, colon)), trimmed(text.substr(colon + 1)));
                }
            } else if (name == "TRANSFER-ENCODING:") {
                FChunked = UpperCase(line).find("CHUNKED") != std::string::npos;
            } else if (name == "CONTENT-LENGTH:") {
                // A body of 2 GB or more has no usable ContentLength, and a
                // reply must not fail for announcing one.
                const std::string value = line.substr(name.size() + 1);
                ContentLength = static_cast<int32_t>(firstNumber(value, INT32_MAX).value_or(0));
                FAnnouncedLength = static_cast<int64_t>(firstNumber(value, INT64_MAX).value_or(-1));
            }
            record(line);
            if (end)
                break;
        }
        // An interim reply (100 Continue, 103 Early Hints) comes before the
        // real one, which today's rules read on; the header shows both, as
        // curl shows them.
        const int16_t interim = ReplyNumber;
        if (!ModernRules || line.empty() || interim < 100 || interim > 199 || interim == 101)
            break;
        ContentLength = 0;
        FAnnouncedLength = -1;
        FChunked = false;
        FEncoded = false;
        FBadEncoding.clear();
        FLengthInDoubt = false;
        ReplyNumber = 0;
    }

    const int16_t c = ReplyNumber;
    const bool bodyless = carriesNoBody(Command == cmdHead, c);
    if (!ModernRules) {
        ExpectedLength = bodyless ? -1 : FAnnouncedLength;
        return;
    }
    if (FAnnouncedLength == LengthTooLarge)
        FAnnouncedLength = -1;
    // A reply that carries no body has none whatever its lines announce,
    // and a Transfer-Encoding leaves the body's end to its last coding.
    if (bodyless) {
        FChunked = false;
        FEncoded = false;
        FBadEncoding.clear();
        ExpectedLength = 0;
    } else {
        ExpectedLength = FEncoded ? -1 : FAnnouncedLength;
    }
}

void TNMHTTP::CheckStatusLine(const std::string &line)
{
    // "HTTP/" in any letter case, version 1.0 or 1.1 (or a bare 2 or 3), a
    // blank and a code of three digits from 100 on, as curl takes it.
    const char *const notHttp = "a status line that is not HTTP/1.x";
    if (line.size() < 5 || UpperCase(line.substr(0, 5)) != "HTTP/")
        return Fault<ENotHttpReply>("The reply is not HTTP: it has no status line", notHttp);
    const auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    size_t i = 5;
    if (digit(i) && i + 1 < line.size() && line[i + 1] == '.' && digit(i + 2)) {
        const std::string version = line.substr(i, 3);
        if (version != "1.0" && version != "1.1")
            return Fault<ENotHttpReply>("Unsupported HTTP version " + version + " in the reply", notHttp);
        i += 3;
    } else if (i < line.size() && (line[i] == '2' || line[i] == '3') && !digit(i + 1)) {
        i += 1;
    } else {
        return Fault<ENotHttpReply>("Unsupported HTTP version in the reply", notHttp);
    }
    if (i >= line.size() || line[i] != ' ')
        return Fault<ENotHttpReply>("Unsupported HTTP version in the reply", notHttp);
    while (i < line.size() && line[i] == ' ')
        ++i;
    size_t end = i;
    while (digit(end))
        ++end;
    if (end - i != 3 || line[i] == '0')
        Fault<ENotHttpReply>("Unsupported status code in the reply",
                             "a status code that is not three digits");
}

void TNMHTTP::TakeFraming(const std::string &name, const std::string &value)
{
    if (CompareText(name, "Content-Length") == 0) {
        // A list of equal values is one value (RFC 9112, 6.3); curl, too,
        // reads the digits that open a value and leaves what follows. A
        // length in doubt stays in doubt whatever later lines say.
        for (const std::string &item : listItems(value)) {
            if (FLengthInDoubt)
                break;
            const std::optional<int64_t> length = contentLengthItem(item);
            if (!length) {
                Fault<EWeirdReply>("Invalid Content-Length value", "a Content-Length that is not a number");
                FLengthInDoubt = true;
            } else if (FAnnouncedLength != -1 && FAnnouncedLength != *length) {
                Fault<EWeirdReply>("Content-Length values contradict each other",
                                   "Content-Length values that disagree");
                FLengthInDoubt = true;
            } else {
                FAnnouncedLength = *length;
            }
        }
        if (FLengthInDoubt)
            FAnnouncedLength = -1;
        ContentLength = FAnnouncedLength >= 0 && FAnnouncedLength <= INT32_MAX
                            ? static_cast<int32_t>(FAnnouncedLength)
                            : 0;
    } else if (CompareText(name, "Transfer-Encoding") == 0) {
        // The codings apply in the order named, over every such line; only
        // chunked is decoded, and it must come last or the body has no end.
        FEncoded = true;
        for (const std::string &item : listItems(value)) {
            const std::string coding = LowerCase(trimmed(item.substr(0, item.find(';'))));
            if (coding.empty())
                continue;
            // A repeated chunked names the one framing again; curl reads it so.
            if (FChunked && coding != "chunked")
                FBadEncoding = "chunked, " + coding;
            else if (coding == "chunked")
                FChunked = true;
            else if (coding != "identity")
                FBadEncoding = coding;
        }
    }
}

bool TNMHTTP::Succeeds(int16_t c) const
{
    return c < 400 && !FollowsRedirect(c);
}

// ---------------------------------------------------------------- reply body

void TNMHTTP::ReceiveBody(const std::function<bool(const char *data, size_t length)> &keep,
                          const std::function<bool()> &complete)
{
    BytesRecvd = 0;
    TimerOn();
    TTimerGuard guard(*this);
    // Set when the close notification has closed the socket under us.
    bool closedBeforeUs = false;
    const TReceiveEnd end = ReceiveBlocks(keep, [&] {
        closedBeforeUs = !Connected;
        return Connected;
    });
    if (end == TReceiveEnd::PeerClosed) {
        // A reset that the close notification found first reads as an
        // orderly end here; its notification is queued already and tells
        // the two apart.
        platform::ProcessMessages();
        closedBeforeUs = true;
    } else if (end == TReceiveEnd::NotConnected) {
        closedBeforeUs = true;
    } else if (end == TReceiveEnd::Failed && !complete()) {
        // A reset and every other failure: the sockets layer's text, unless
        // the whole body had arrived before.
        RaiseSocketError(LastErrorNo);
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket capture aborted");
    }
    if (closedBeforeUs && CloseErrorNo != 0 && !complete())
        RaiseSocketError(CloseErrorNo);
}

bool TNMHTTP::KeepBody(const char *data, size_t length)
{
    if (OnBodyData) {
        BodyStopped = !OnBodyData(data, length);
        return !BodyStopped;
    }
    if (FBodyFile)
        FBodyFile->WriteBuffer(data, static_cast<int64_t>(length));
    else
        AppendReceived(Body, data, length);
    return true;
}

void TNMHTTP::ReadBody()
{
    BodyStopped = false;
    IncompleteBody = false;
    FBodyFile.reset();
    if (OnBodyData) {
        ReportStatus(StatusDetail, "Capture String");
        if (!InputFileMode)
            Body.clear();
    } else if (InputFileMode) {
        ReportStatus(StatusDetail, "CaptureFile");
        FBodyFile = std::make_unique<TFileStream>(Body, fmCreate);
    } else {
        ReportStatus(StatusDetail, "Capture String");
        // The announced length lets the body grow in place instead of by
        // steps, which would hold two copies at once. Only up to a bound:
        // a server that announces 2 GB and sends ten bytes must not make us
        // take 2 GB.
        Body.clear();
        if (Command != cmdHead && ContentLength > 0 && !(ModernRules && FEncoded)) {
            try {
                Body.reserve(std::min(static_cast<size_t>(ContentLength), MaxBodyReserve));
            } catch (const std::bad_alloc &) {
            }
        }
    }
    struct TFileClose {
        std::unique_ptr<TFileStream> &File;
        ~TFileClose() { File.reset(); }
    } fileClose{FBodyFile};

    const int16_t c = ReplyNumber;
    if (ModernRules) {
        if (!FBadEncoding.empty() && !RawBody)
            throw EUnsupportedEncoding("Transfer-Encoding '" + FBadEncoding + "' cannot be decoded");
        // Nothing after the framing's end belongs to this reply.
        if (ExpectedLength == 0)
            return;
        if (FChunked && !RawBody) {
            TChunkDecoder decoder([this](const char *data, size_t n) { return KeepBody(data, n); },
                                  [this](const std::string &lines) {
                                      if (OnTrailer)
                                          OnTrailer(lines);
                                  },
                                  MaxModernHeaderSize);
            ReceiveBody(
                [&](const char *data, size_t n) {
                    const TChunkResult result = decoder.Feed(data, n);
                    if (isChunkError(result))
                        throw EBadChunk(chunkResultText(result));
                    return result == TChunkResult::More;
                },
                [&] { return decoder.Done(); });
            IncompleteBody = !BodyStopped && !decoder.Done();
            // An error reply or a redirect goes on as it would whole.
            if (IncompleteBody && Succeeds(c))
                throw EIncompleteBody("Connection closed inside a chunked body");
            return;
        }
    }

    // Replies that never carry a body may still announce a length.
    const int64_t announced = ExpectedLength;
    // Today's rules end the body where its length says; the original ones
    // read until the close.
    const int64_t end = ModernRules ? announced : -1;
    int64_t received = 0;
    ReceiveBody(
        [&](const char *data, size_t n) {
            if (end >= 0)
                n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end - received));
            received += static_cast<int64_t>(n);
            return KeepBody(data, n) && (end < 0 || received < end);
        },
        [&] { return announced >= 0 && received >= announced; });
    IncompleteBody = !BodyStopped && announced > received;
    if (IncompleteBody && Succeeds(c))
        throw EIncompleteBody("Connection closed after " + std::to_string(received) + " of " +
                              std::to_string(announced) + " announced body bytes");
}
