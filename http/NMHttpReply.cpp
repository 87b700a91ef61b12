#include "http/NMHttp.h"

#include "http/ChunkDecoder.h"
#include "http/HttpRules.h"
#include "text/Decimal.h"

#include <algorithm>
#include <new>
#include <optional>

// Reading a reply: the status line and header lines, the body's framing,
// and the body into Body, a file or OnBodyData.

namespace
{

constexpr size_t MaxValueLength = 256;
// The most the body string is sized for ahead of the bytes themselves.
constexpr size_t MaxBodyReserve = size_t{64} << 20;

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

std::string sizeText(size_t bytes)
{
    return bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MB"
                                : std::to_string(bytes / 1024) + " KB";
}

} // namespace

void TNMHTTP::ReadHeaderLine(std::string &line)
{
    if (FLinesAhead.empty() && ModernRules && Http11)
        TakeArrivedLines(FLinesAhead);
    const size_t lf = FLinesAhead.find('\n');
    if (lf == std::string::npos) {
        // A line not whole yet (or one longer than a receive) is read as
        // ReadLn reads it, with its waits and limits.
        FLinesAhead.clear();
        ReadLn(line);
        return;
    }
    ReportStatus(StatusDetail, "ReadLn");
    line = FLinesAhead.substr(0, lf + 1);
    FLinesAhead.erase(0, lf + 1);
}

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
    FLinesAhead.clear();
    FChunked = false;
    FEncoded = false;
    FBadEncoding.clear();
    FLengthInDoubt = false;
    ReceivedCookie.clear();
    SetCookies.clear();
    RedirectLocation.clear();
    FReplyHttp11 = false;
    FReplyHttp10 = false;
    FSaysClose = false;
    FSaysKeepAlive = false;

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
        FReplyBegun = FReplyBegun || total > 0;
        if (total > limit)
            throw EHeaderTooLarge("Reply header larger than " + sizeText(limit));
    };

    // Today's rules take the values whole: the header cap bounds them.
    const size_t valueLimit = ModernRules ? std::string::npos : MaxValueLength;
    std::string line;
    // What the wait for a 100 Continue read already.
    if (!FInterim.empty()) {
        count(FInterim);
        record(FInterim);
        FInterim.clear();
    }
    for (;;) {
        if (!FPendingLine.empty()) {
            line = std::move(FPendingLine);
            FPendingLine.clear();
        } else {
            ReadHeaderLine(line);
        }
        count(line);
        if (line.empty() && ConnectionReused && !FReplyBegun)
            throw EKeptConnectionClosed("The kept connection was closed before the reply");
        if (!line.empty()) {
            FReplyHttp11 = line.starts_with("HTTP/1.1 ");
            FReplyHttp10 = line.starts_with("HTTP/1.0 ");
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
            ReadHeaderLine(line);
            count(line);
            const bool end = line.empty() || line == "\n" || line == "\r\n";
            const std::string name = UpperCase(ExtractField(line, ' ', 1));
            // The values sit in fixed columns: right after the name, its colon and one blank.
            if (name == "SET-COOKIE:") {
                ReceivedCookie = valueFrom(line, name.size() + 1, valueLimit);
                if (!ModernRules)
                    SetCookies.push_back(ReceivedCookie);
            } else if (name == "LOCATION:")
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
                    else {
                        const std::string field = trimmed(text.substr(0, colon));
                        // Also without a blank after the colon, as servers write it.
                        if (CompareText(field, "Set-Cookie") == 0)
                            SetCookies.push_back(trimmed(text.substr(colon + 1)));
                        TakeFraming(field, trimmed(text.substr(colon + 1)));
                    }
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
        FSaysClose = false;
        FSaysKeepAlive = false;
        ReplyNumber = 0;
    }

    const int16_t c = ReplyNumber;
    const bool bodyless = carriesNoBody(Command == cmdHead, c);
    // As curl: only where the connection stays open and in step.
    const bool persists = FReplyHttp11 ? !FSaysClose : FSaysKeepAlive && !FSaysClose;
    ExpectRefused = FExpectSent && FBodyUnsent && c == 417 && !FNoExpect && KeepConnection && persists &&
                    !FLengthInDoubt && FBadEncoding.empty() && (FChunked || FAnnouncedLength >= 0);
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
    if (const std::optional<TStatusFault> fault = statusLineFault(line))
        Fault<ENotHttpReply>(fault->Message, fault->Reason);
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
    } else if (CompareText(name, "Connection") == 0 ||
               (CompareText(name, "Proxy-Connection") == 0 && !Proxy.empty() && !FSecure)) {
        for (const std::string &item : listItems(value)) {
            FSaysClose = FSaysClose || CompareText(item, "close") == 0;
            FSaysKeepAlive = FSaysKeepAlive || CompareText(item, "keep-alive") == 0;
        }
    } else if (CompareText(name, "Transfer-Encoding") == 0) {
        // The codings of every such line count, in the order named.
        FEncoded = true;
        takeCodings(value, FChunked, FBadEncoding);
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
        if (ExpectedLength == 0) {
            FBodyWhole = true;
            return;
        }
        // A followed redirect's body is of no use; where only the close
        // would end it, waiting for a server that keeps the connection open
        // would stall the transaction.
        if (SkipRedirectBodyToClose && ExpectedLength < 0 && !FChunked && FollowsRedirect(c)) {
            FBodyWhole = false;
            return;
        }
        if (FChunked && RawBody && Http11) {
            ReadRawChunkedBody();
            return;
        }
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
            FBodyWhole = decoder.Done() && !decoder.Surplus();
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
    bool surplus = false;
    ReceiveBody(
        [&](const char *data, size_t n) {
            if (end >= 0 && static_cast<int64_t>(n) > end - received) {
                surplus = true;
                n = static_cast<size_t>(end - received);
            }
            received += static_cast<int64_t>(n);
            return KeepBody(data, n) && (end < 0 || received < end);
        },
        [&] { return announced >= 0 && received >= announced; });
    IncompleteBody = !BodyStopped && announced > received;
    FBodyWhole = end >= 0 && received == end && !surplus;
    if (IncompleteBody && Succeeds(c))
        throw EIncompleteBody("Connection closed after " + std::to_string(received) + " of " +
                              std::to_string(announced) + " announced body bytes");
}

void TNMHTTP::ReadRawChunkedBody()
{
    // The body goes on as sent; the chunk framing is read alongside only
    // to find where it ends. Broken framing ends the reply there with
    // what came, and the connection with it.
    TChunkDecoder framing([](const char *, size_t) { return true; }, [](const std::string &) {},
                          MaxModernHeaderSize);
    bool broken = false;
    ReceiveBody(
        [&](const char *data, size_t n) {
            const uint64_t before = framing.Taken();
            const TChunkResult result = framing.Feed(data, n);
            broken = isChunkError(result);
            const size_t take = broken ? n : static_cast<size_t>(framing.Taken() - before);
            return KeepBody(data, take) && result == TChunkResult::More;
        },
        [&] { return framing.Done(); });
    IncompleteBody = !BodyStopped && !broken && !framing.Done();
    FBodyWhole = framing.Done() && !framing.Surplus();
    if (IncompleteBody && Succeeds(ReplyNumber))
        throw EIncompleteBody("Connection closed inside a chunked body");
}
