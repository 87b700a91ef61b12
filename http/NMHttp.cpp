#include "http/NMHttp.h"

#include "text/NMURL.h"
#include "text/NMUUE.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>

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

// The value that starts at a fixed column of a reply line, at most 256
// characters. It ends at the line end and also at a bare CR: Location and
// Set-Cookie values go out again in the next request line or Cookie line,
// where a CR would let the server start a header line of its own choosing,
// possibly in a request to another host.
std::string valueFrom(const std::string &line, size_t column)
{
    if (line.size() <= column)
        return {};
    const size_t end = std::min(line.find_first_of("\r\n", column), column + MaxValueLength);
    return line.substr(column, end - column);
}

// The first run of decimal digits; 0 when there is none or when it does not
// fit the 32-bit field (a body of 2 GB or more has no usable length here, and
// a reply must not fail for announcing one).
int32_t firstNumber(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9'))
        ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<int32_t>(value);
}

// The announced length as a 64-bit value; -1 when the rest holds no digit or
// a number beyond any real body.
int64_t announcedLength(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9'))
        ++i;
    if (i == text.size())
        return -1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > (INT64_MAX - 9) / 10)
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool holdsLineBreak(const std::string &value)
{
    return value.find_first_of("\r\n\0"s) != std::string::npos;
}

// Appends a received block. The capacity grows fourfold: a large body then
// copies a third of its bytes once more instead of all of them; where the
// system refuses the larger reservation, doubling still serves.
void appendBlock(std::string &text, const char *data, size_t n)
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

// The time limit of the body read is stopped however the read ends.
class TimerStop
{
public:
    explicit TimerStop(TPowersock &sock) : m_sock(sock) {}
    ~TimerStop()
    {
        try {
            m_sock.TimerOff();
        } catch (...) {
        }
    }
    TimerStop(const TimerStop &) = delete;
    TimerStop &operator=(const TimerStop &) = delete;

private:
    TPowersock &m_sock;
};

// ---------------------------------------------------------------- RFC 3986 references

struct UrlParts {
    std::string scheme; // empty: none
    bool hasAuthority = false;
    std::string authority;
    std::string path;
    bool hasQuery = false;
    std::string query;
};

UrlParts splitReference(const std::string &ref)
{
    UrlParts u;
    std::string rest = ref.substr(0, ref.find('#'));
    const size_t colon = rest.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const std::string name = rest.substr(0, colon);
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
            std::string::npos) {
            u.scheme = LowerCase(name);
            rest.erase(0, colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        const size_t end = rest.find_first_of("/?", 2);
        u.hasAuthority = true;
        u.authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
    }
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        u.hasQuery = true;
        u.query = rest.substr(question + 1);
        rest.erase(question);
    }
    u.path = rest;
    return u;
}

std::string removeDotSegments(std::string in)
{
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../"))
            in.erase(0, 3);
        else if (in.starts_with("./"))
            in.erase(0, 2);
        else if (in.starts_with("/./"))
            in.erase(0, 2);
        else if (in == "/.")
            in = "/";
        else if (in.starts_with("/../") || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            const size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            const size_t next = in.find('/', 1);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

// The target of reference ref seen from the address base (RFC 3986, 5.2).
std::string resolveReference(const UrlParts &base, const std::string &ref)
{
    const UrlParts r = splitReference(ref);
    UrlParts t;
    if (!r.scheme.empty()) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        t.scheme = base.scheme;
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            t.hasAuthority = base.hasAuthority;
            t.authority = base.authority;
            if (r.path.empty()) {
                t.path = base.path;
                t.hasQuery = r.hasQuery || base.hasQuery;
                t.query = r.hasQuery ? r.query : base.query;
            } else {
                if (r.path.starts_with("/")) {
                    t.path = removeDotSegments(r.path);
                } else if (base.hasAuthority && base.path.empty()) {
                    t.path = removeDotSegments("/" + r.path);
                } else {
                    const size_t last = base.path.rfind('/');
                    t.path = removeDotSegments(
                        (last == std::string::npos ? std::string() : base.path.substr(0, last + 1)) + r.path);
                }
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
        }
    }
    std::string out = t.scheme + ":";
    if (t.hasAuthority)
        out += "//" + t.authority;
    out += t.path;
    if (t.hasQuery)
        out += "?" + t.query;
    return out;
}

int32_t defaultPort(bool secure)
{
    return secure ? 443 : 80;
}

struct RunningFlag {
    explicit RunningFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;
    bool &m_flag;
};

} // namespace

TNMHTTP::TNMHTTP(TComponent *AOwner)
    : TPowersock(AOwner), FHeaderInfo(std::make_unique<THeaderInfo>()),
      FRequestLines(std::make_unique<TExStringList>())
{
    RequestLines = FRequestLines.get();
}

TNMHTTP::~TNMHTTP()
{
    RequestLines = nullptr;
}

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

void TNMHTTP::Request(CmdType Kind, const std::string &URL, const std::optional<std::string> &Data,
                      const std::optional<std::string> &Target)
{
    CheckIdle();
    RequestURL = URL;
    // A field the kind does not use keeps the value of an earlier request.
    if (Data)
        SendData = *Data;
    if (Target)
        TargetURI = *Target;
    Command = Kind;
    RunTransaction();
}

// ---------------------------------------------------------------- transaction loop

void TNMHTTP::ParseURL()
{
    if (RequestURL.empty())
        throw Exception("Empty URL");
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
            throw Exception("HTTP Secure Socket is not supported");
        else
            Port = scheme == "https" ? 443 : 80;
        FSecure = scheme == "https";
    }

    std::string host;
    if (contains(RequestURL, "//"))
        host = ExtractField(RequestURL, '/', 3);
    else if (RequestURL[0] != '/')
        host = ExtractField(RequestURL, '/', 1);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        Port = StrToInt(ExtractField(host, ':', 2));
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

void TNMHTTP::RunTransaction()
{
    CheckIdle();
    RunningFlag running(FRunning);

    for (int pass = 1;; ++pass) {
        // Replies 299 and 303 to 399 repeat the same request, and a chain of
        // redirects may loop, so the passes are bounded.
        if (pass > MaxPasses)
            throw Exception("Too many redirects");
        Redirects = pass - 1;

        ParseURL();
        // The server the caller asked for; a redirect may lead elsewhere.
        if (pass == 1) {
            FOriginHost = Host;
            FOriginSecure = FSecure;
            FOriginPort = Port;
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
            ReportStatus(2, "Transaction Completed");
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
    const std::string target = Host + ":" + std::to_string(static_cast<uint16_t>(Port));
    SendWhole("CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n");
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
        throw Exception("The proxy refused the tunnel to " + target + ": " + withoutLineEnd(status));
}

bool TNMHTTP::FollowsRedirect(int16_t c) const
{
    if (!ModernRules)
        return c >= 299 && c <= 399;
    // Not modified, use proxy and the unused 306 are answers in themselves,
    // and a redirect without a target has nowhere to go.
    return c >= 300 && c <= 399 && c != 304 && c != 305 && c != 306 && !RedirectLocation.empty();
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
        FCookiePort = Port;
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
    UrlParts base;
    base.scheme = FSecure ? "https" : "http";
    base.hasAuthority = true;
    base.authority = Host;
    if (Port != defaultPort(FSecure))
        base.authority += ":" + std::to_string(Port);
    const std::string path = RequestPath.substr(0, RequestPath.find('#'));
    const size_t question = path.find('?');
    base.path = path.substr(0, question);
    if (question != std::string::npos) {
        base.hasQuery = true;
        base.query = path.substr(question + 1);
    }
    RequestURL = resolveReference(base, RedirectLocation);
    // What browsers do: 301, 302 and 303 (and the other codes that name a
    // target) fetch it with GET (HEAD stays HEAD) and send no body again;
    // 307 and 308 keep both.
    if (c != 307 && c != 308 && Command != cmdHead)
        Command = cmdGet;
}

// ---------------------------------------------------------------- request text

std::string TNMHTTP::BasicCredentials()
{
    const std::string credentials = FHeaderInfo->UserId + ":" + FHeaderInfo->Password;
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

void TNMHTTP::BuildRequest()
{
    // Nothing that went to an https server goes to a plain one of the same name.
    const auto sameServer = [this](bool secure, const std::string &host, int32_t port) {
        return secure == FSecure && CompareText(Host, host) == 0 &&
               static_cast<uint16_t>(Port) == static_cast<uint16_t>(port);
    };

    CheckRequestValues();
    RequestLines->Clear();
    if (Command != cmdBare)
        RequestLines->Add(std::string(MethodWords[Command]) + " " +
                          (Proxy.empty() || FSecure ? RequestPath : RequestURL) + " HTTP/1.0");
    // Through a tunnel the request goes to the origin itself.
    if (!Proxy.empty() && !FSecure) {
        RequestLines->Add("Proxy-Connection: Keep-Alive");
        RequestLines->Add("Host: " + HostValue());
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
        if (!fromRedirect || sameServer(FCookieSecure, FCookieHost, FCookiePort))
            RequestLines->SetFieldValue("Cookie", info.Cookie);
    }
    if (!info.Referer.empty())
        RequestLines->SetFieldValue("Referer", info.Referer);
    // Credentials are meant for the server the caller asked, not for whatever
    // server a redirect names.
    if (!info.UserId.empty() && !info.Password.empty() &&
        (!FRunning || sameServer(FOriginSecure, FOriginHost, FOriginPort)))
        RequestLines->SetFieldValue("Authorization", "Basic " + BasicCredentials());

    RequestLines->Add("Content-type: application/x-www-form-urlencoded");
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
        RequestLines->Add(line);
}

std::string TNMHTTP::HostValue() const
{
    if (!ModernRules || Host.empty() || Port == defaultPort(FSecure))
        return Host;
    return Host + ":" + std::to_string(static_cast<uint16_t>(Port));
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

void TNMHTTP::SendWhole(const std::string &Text)
{
    ReportStatus(8, "Write");
    for (size_t offset = 0; offset < Text.size();) {
        const size_t n = std::min(MaxBlock, Text.size() - offset);
        SendBuffer(Text.data() + offset, static_cast<uint16_t>(n));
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

void TNMHTTP::ReadResponseHeader()
{
    ContentLength = 0;
    FAnnouncedLength = -1;
    FChunked = false;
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
    const auto count = [&](const std::string &line) {
        total += line.size();
        if (total > MaxHeaderSize)
            throw Exception("Reply header larger than " + std::to_string(MaxHeaderSize / (1024 * 1024)) +
                            " MB");
    };

    std::string line;
    ReadLn(line);
    count(line);
    if (!line.empty()) {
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
        const std::string name = UpperCase(ExtractField(line, ' ', 1));
        // The values sit in fixed columns: right after the name, its colon and one blank.
        if (name == "SET-COOKIE:")
            ReceivedCookie = valueFrom(line, 12);
        else if (name == "LOCATION:")
            RedirectLocation = valueFrom(line, 10);
        else if (name == "TRANSFER-ENCODING:")
            FChunked = UpperCase(line).find("CHUNKED") != std::string::npos;
        else if (name == "CONTENT-LENGTH:") {
            ContentLength = firstNumber(line.substr(name.size() + 1));
            FAnnouncedLength = announcedLength(line.substr(name.size() + 1));
        }
        record(line);
        if (line.empty() || line == "\n" || line == "\r\n")
            break;
    }
}

// ---------------------------------------------------------------- reply body

void TNMHTTP::ReceiveBody(const std::function<bool(const char *Data, size_t Length)> &Keep)
{
    BytesRecvd = 0;
    TimerOn();
    TimerStop timerStop(*this);
    // Set when the close notification has closed the socket under us.
    bool closedBeforeUs = false;
    while (!Canceled) {
        if (!Connected) {
            closedBeforeUs = true;
            break;
        }
        const int n = ws::recv(SocketHandle, Buffer, BufferSize, 0);
        if (n > 0) {
            BytesRecvd = static_cast<int32_t>(static_cast<uint32_t>(BytesRecvd) + static_cast<uint32_t>(n));
            const bool more = Keep(Buffer, static_cast<size_t>(n));
            if (OnPacketRecvd)
                OnPacketRecvd(this);
            if (!more)
                break;
            // A running limit counts again from each block.
            TimerOn();
            platform::ProcessMessages();
        } else if (n == 0) {
            // A reset that the close notification found first reads as an
            // orderly end here; its notification is queued already and
            // tells the two apart.
            platform::ProcessMessages();
            closedBeforeUs = true;
            break;
        } else if (ws::WSAGetLastError() == ws::WSAEWOULDBLOCK) {
            ws::WaitForSocket(SocketHandle, false);
        } else if (ws::WSAGetLastError() == ws::WSAENOTCONN) {
            closedBeforeUs = true;
            break;
        } else {
            // A reset and every other failure: the sockets layer's text.
            std::string text;
            CheckSocketError(ws::WSAEWOULDBLOCK, text);
            break;
        }
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket capture aborted");
    }
    if (closedBeforeUs && CloseErrorNo != 0) {
        ws::WSASetLastError(CloseErrorNo);
        std::string text;
        CheckSocketError(ws::WSAEWOULDBLOCK, text);
    }
}

// Decodes a chunked body as it arrives: chunk sizes, extensions and the
// trailer are taken out, the data goes on. Nothing is allocated by a chunk's
// announced size, and nothing after the last chunk's trailer is taken.
class TNMHTTP::TChunkDecoder
{
public:
    explicit TChunkDecoder(TNMHTTP &http) : m_http(http) {}

    // False once the body has ended or its receiver stopped.
    bool feed(const char *data, size_t n)
    {
        while (n > 0 && m_state != State::Done) {
            if (m_state == State::Data) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(m_left, n));
                m_left -= take;
                if (m_left == 0)
                    m_state = State::DataEnd;
                if (!m_http.KeepBody(data, take))
                    return false;
                data += take;
                n -= take;
                continue;
            }
            const char ch = *data++;
            --n;
            if (ch != '\n') {
                if (m_line.size() >= MaxLine)
                    throw Exception(m_state == State::Trailer ? "Chunked reply: trailer line too long"
                                                              : "Chunked reply: malformed chunk size");
                m_line += ch;
                continue;
            }
            if (!m_line.empty() && m_line.back() == '\r')
                m_line.pop_back();
            line();
            m_line.clear();
        }
        return m_state != State::Done;
    }
    bool done() const { return m_state == State::Done; }

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };
    static constexpr size_t MaxLine = 4096;
    // Sixteen hex digits would pass 2^63; fifteen are already far beyond
    // any memory.
    static constexpr size_t MaxSizeDigits = 15;

    void line()
    {
        switch (m_state) {
        case State::Size: {
            size_t i = 0;
            uint64_t size = 0;
            while (i < m_line.size() && std::isxdigit(static_cast<unsigned char>(m_line[i]))) {
                if (i == MaxSizeDigits)
                    throw Exception("Chunked reply: chunk size too large");
                const char d = m_line[i];
                size = size * 16 + static_cast<uint64_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
                ++i;
            }
            const size_t rest = m_line.find_first_not_of(" \t", i);
            if (i == 0 || (rest != std::string::npos && m_line[rest] != ';'))
                throw Exception("Chunked reply: malformed chunk size");
            m_left = size;
            m_state = size == 0 ? State::Trailer : State::Data;
            break;
        }
        case State::DataEnd:
            if (!m_line.empty())
                throw Exception("Chunked reply: chunk longer than its size");
            m_state = State::Size;
            break;
        case State::Trailer:
            if (m_line.empty())
                m_state = State::Done;
            break;
        case State::Data:
        case State::Done:
            break;
        }
    }

    TNMHTTP &m_http;
    State m_state = State::Size;
    uint64_t m_left = 0;
    std::string m_line;
};

bool TNMHTTP::KeepBody(const char *Data, size_t Length)
{
    if (OnBodyData) {
        BodyStopped = !OnBodyData(Data, Length);
        return !BodyStopped;
    }
    if (FBodyFile)
        FBodyFile->WriteBuffer(Data, static_cast<int64_t>(Length));
    else
        appendBlock(Body, Data, Length);
    return true;
}

void TNMHTTP::ReadBody()
{
    BodyStopped = false;
    FBodyFile.reset();
    if (OnBodyData) {
        ReportStatus(8, "Capture String");
        if (!InputFileMode)
            Body.clear();
    } else if (InputFileMode) {
        ReportStatus(8, "CaptureFile");
        FBodyFile = std::make_unique<TFileStream>(Body, fmCreate);
    } else {
        ReportStatus(8, "Capture String");
        // The announced length lets the body grow in place instead of by
        // steps, which would hold two copies at once. Only up to a bound:
        // a server that announces 2 GB and sends ten bytes must not make us
        // take 2 GB.
        Body.clear();
        if (Command != cmdHead && ContentLength > 0 && !(ModernRules && FChunked)) {
            try {
                Body.reserve(std::min(static_cast<size_t>(ContentLength), MaxBodyReserve));
            } catch (const std::bad_alloc &) {
            }
        }
    }
    struct FileClose {
        std::unique_ptr<TFileStream> &file;
        ~FileClose() { file.reset(); }
    } fileClose{FBodyFile};

    // Replies that never carry a body may still announce a length.
    const int16_t c = ReplyNumber;
    const bool bodyExpected = Command != cmdHead && !(c >= 100 && c < 200) && c != 204 && c != 304;
    int64_t received = 0;
    if (ModernRules && FChunked && !RawBody) {
        TChunkDecoder decoder(*this);
        ReceiveBody([&](const char *data, size_t n) { return decoder.feed(data, n); });
        if (!BodyStopped && bodyExpected && !decoder.done())
            throw EIncompleteBody("Connection closed inside a chunked body");
        return;
    }
    ReceiveBody([&](const char *data, size_t n) {
        received += static_cast<int64_t>(n);
        return KeepBody(data, n);
    });
    if (!BodyStopped && bodyExpected && FAnnouncedLength > received && !(ModernRules && FChunked))
        throw EIncompleteBody("Connection closed after " + std::to_string(received) + " of " +
                              std::to_string(FAnnouncedLength) + " announced body bytes");
}
