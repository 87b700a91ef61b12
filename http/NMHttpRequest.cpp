#include "http/NMHttp.h"

#include "http/Address.h"
#include "http/HttpRules.h"
#include "text/NMUUE.h"

#include <algorithm>

// Composing a request and sending it: the request line and header lines,
// which credentials go where, and the refusal of a value that would end a
// line early.

using namespace std::string_literals;

namespace
{

constexpr size_t MaxBlock = 65535;

} // namespace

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
    const TRequestKind &kind = requestKind(Command);
    RequestLines->Clear();
    if (*kind.Method)
        RequestLines->Add((MethodWord.empty() ? std::string(kind.Method) : MethodWord) + " " +
                          (Proxy.empty() || FSecure ? RequestPath : RequestURL) + RequestVersion());
    // Through a tunnel the request goes to the origin itself.
    if (!Proxy.empty() && !FSecure) {
        RequestLines->Add("Proxy-Connection: Keep-Alive");
        RequestLines->Add("Host: " + HostValue());
        if (!ProxyUserId.empty())
            RequestLines->Add("Proxy-Authorization: Basic " + BasicCredentials(ProxyUserId, ProxyPassword));
    }
    RequestLines->SetFieldValue("Host", HostValue());
    if (AcceptTypes.empty()) {
        RequestLines->Add("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff");
        RequestLines->Add("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript");
    }

    const THeaderInfo &info = *FHeaderInfo;
    if (!info.LocalProgram.empty())
        RequestLines->SetFieldValue("User-Agent", info.LocalProgram);
    if (!AcceptTypes.empty())
        RequestLines->Add("Accept: " + AcceptTypes);
    if (!info.LocalMailAddress.empty())
        RequestLines->SetFieldValue("From", info.LocalMailAddress);
    std::string cookie;
    if (!info.Cookie.empty()) {
        const bool fromRedirect = !FRedirectCookie.empty() && info.Cookie == FRedirectCookie;
        // Cookies are scoped by host, not port (RFC 6265); the caller's own
        // cookie is a credential under today's rules.
        const bool send = fromRedirect ? CompareText(Host, FCookieHost) == 0 && (FSecure || !FCookieSecure)
                                       : !ModernRules || CredentialsAllowed();
        if (send)
            cookie = info.Cookie;
    }
    if (OnCookies) {
        const std::string stored = OnCookies(!FForeignScheme.empty() ? FForeignScheme
                                             : FSecure               ? "https"
                                                                     : "http",
                                             Host, Port, RequestPath);
        // The store's values come from servers: none may end the line early.
        if (holdsLineBreak(stored))
            throw Exception("Request refused: a stored cookie holds a CR, LF or NUL character");
        if (!stored.empty())
            cookie = cookie.empty() ? stored : stored + "; " + cookie;
    }
    if (!cookie.empty())
        RequestLines->SetFieldValue("Cookie", cookie);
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
    else if (kind.CarriesBody)
        RequestLines->Add("Content-Type: application/x-www-form-urlencoded");
    if (kind.TargetField)
        RequestLines->Add(kind.TargetField + ": "s + TargetURI);

    if (kind.CarriesBody) {
        int64_t length = static_cast<int64_t>(SendData.size());
        if (OnBodySource && ModernRules) {
            if (FSourceTaken)
                throw EBodySpent("The request body was read as it was sent and cannot be sent again");
            length = INT64_MAX;
        } else if (OutputFileMode) {
            TFileStream file(SendData, fmOpenRead | fmShareDenyWrite);
            length = file.Size();
        }
        if (OnBodySource && ModernRules && SourceAsIs) {
            // The caller's lines frame it.
        } else if (SendsChunked()) {
            if (std::string(RequestVersion()) != " HTTP/1.1")
                throw EUnframedBody("A chunked request body cannot be sent over HTTP/1.0");
            const bool typed =
                std::any_of(ExtraHeaders.begin(), ExtraHeaders.end(), [](const std::string &line) {
                    return CompareText(trimmed(line.substr(0, line.find(':'))), "Transfer-Encoding") == 0;
                });
            if (!typed)
                RequestLines->Add("Transfer-Encoding: chunked");
        } else {
            RequestLines->Add("Content-Length: " + std::to_string(length));
        }
        if (ExpectContinueAbove >= 0 && length > ExpectContinueAbove && !FNoExpect &&
            std::string(RequestVersion()) == " HTTP/1.1")
            RequestLines->Add("Expect: 100-continue");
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
        {&AcceptTypes, "accepted types"},
    };
    for (const auto &[value, field] : values)
        if (holdsLineBreak(*value))
            throw Exception("Request refused: the "s + field + " holds a CR, LF or NUL character");
    if (!MethodWord.empty() && !isToken(MethodWord))
        throw Exception("Request refused: the method word is not a token");
    const TRequestKind &kind = requestKind(Command);
    if (kind.TargetName && holdsLineBreak(TargetURI))
        throw Exception("Request refused: the "s + kind.TargetName + " holds a CR, LF or NUL character");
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

bool TNMHTTP::AwaitContinue(const std::string &header)
{
    SendWhole(header);
    bool waited = false;
    TThreadTimer timer(nullptr);
    timer.SetInterval(ExpectWaitMs);
    timer.SetOnTimer([&waited](TObject *) { waited = true; });
    timer.SetEnabled(true);
    while (!waited && !Canceled && Connected && !DataAvailable())
        platform::WaitMessage();
    timer.SetEnabled(false);
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket readln aborted");
    }
    if (waited)
        return true;
    // The answer came first: a 100 lets the body go; anything else is the
    // final reply, read on by ReadResponseHeader.
    std::string line;
    ReadLn(line);
    FReplyBegun = !line.empty();
    int32_t code = 0;
    try {
        code = StrToInt(ExtractField(withoutLineEnd(line), ' ', 2));
    } catch (const EConvertError &) {
    }
    if (code != 100 || !line.starts_with("HTTP/1.")) {
        FPendingLine = line;
        FBodyUnsent = true;
        return false;
    }
    FInterim = line;
    while (!line.empty() && line != "\n" && line != "\r\n") {
        ReadLn(line);
        FInterim += line;
        if (FInterim.size() > MaxModernHeaderSize)
            throw EHeaderTooLarge("Reply header larger than 300 KB");
    }
    return true;
}

void TNMHTTP::SendRequest()
{
    // Header, blank line and a body held in memory leave in one write: as
    // separate small writes (separate TLS records) the second one waits for
    // the server's delayed acknowledgement of the first.
    // A large body goes on its own, without a copy.
    FInterim.clear();
    FPendingLine.clear();
    FBodyUnsent = false;
    FExpectSent = false;
    if (ModernRules || FSecure) {
        std::string request = RequestLines->Text() + "\r\n";
        const bool body = requestKind(Command).CarriesBody;
        // The line counts as the caller left it: a caller may have taken it out.
        bool expects = false;
        for (int i = 1; i < RequestLines->Count() && body && ExpectContinueAbove >= 0; ++i) {
            const std::string line = RequestLines->Get(i);
            const size_t colon = line.find(':');
            expects = expects || (colon != std::string::npos &&
                                  CompareText(trimmed(line.substr(0, colon)), "Expect") == 0 &&
                                  CompareText(trimmed(line.substr(colon + 1)), "100-continue") == 0);
        }
        FExpectSent = expects;
        if (expects) {
            if (!AwaitContinue(request))
                return;
            SendBody();
            return;
        }
        if (body && (SendsChunked() || (ModernRules && OnBodySource))) {
            SendChunked(std::move(request));
            return;
        }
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
    if (requestKind(Command).CarriesBody) {
        if (OutputFileMode)
            SendFile(SendData);
        else
            SendWhole(SendData);
    }
}

bool TNMHTTP::SendsChunked() const
{
    return ModernRules && (ChunkedRequest || (OnBodySource && !SourceAsIs));
}

void TNMHTTP::SendBody()
{
    if (SendsChunked() || (ModernRules && OnBodySource))
        SendChunked({});
    else if (OutputFileMode)
        SendFile(SendData);
    else
        SendWhole(SendData);
}

void TNMHTTP::SendChunked(std::string head)
{
    // A body that streams in goes on as each block comes, as a reader at the
    // other end may be waiting for it; one held here goes in large writes.
    constexpr size_t Block = 16384;
    const bool streams = static_cast<bool>(OnBodySource);
    const bool framed = SendsChunked();
    std::unique_ptr<TFileStream> file;
    if (!streams && OutputFileMode)
        file = std::make_unique<TFileStream>(SendData, fmOpenRead | fmShareDenyWrite);
    std::string out = std::move(head);
    std::string block(Block, '\0');
    size_t offset = 0;
    for (;;) {
        size_t n = 0;
        if (streams) {
            n = OnBodySource(block.data(), Block);
            FSourceTaken = FSourceTaken || n > 0;
        } else if (file) {
            const int64_t read = file->Read(block.data(), Block);
            if (read < 0)
                throw EReadError("Stream read error");
            n = static_cast<size_t>(read);
        } else {
            n = std::min(Block, SendData.size() - offset);
            block.replace(0, n, SendData, offset, n);
            offset += n;
        }
        if (n == 0)
            break;
        static const char Hex[] = "0123456789abcdef";
        std::string size;
        for (size_t left = n; left > 0; left >>= 4)
            size.insert(size.begin(), Hex[left & 15]);
        if (framed) {
            out += size;
            out += "\r\n";
        }
        out.append(block.data(), n);
        if (framed)
            out += "\r\n";
        if (streams || out.size() >= Block) {
            SendWhole(out);
            out.clear();
        }
        BytesSent = static_cast<int32_t>(static_cast<uint32_t>(BytesSent) + static_cast<uint32_t>(n));
        if (OnPacketSent)
            OnPacketSent(this);
    }
    if (framed)
        out += "0\r\n\r\n";
    if (!out.empty())
        SendWhole(out);
}
