// SPDX-License-Identifier: Apache-2.0
// One address's transaction: the HTTP client with httpget's habits on top
// (-H, -i, -D, -v, --trace, -f, -C, --compressed), and what its errors mean
// as exit codes.
#pragma once

#include "http/NMHttp.h"
#include "httpget/ExitCodes.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TSettings;
class TOutput;
class TMeter;
class TTraceWriter;
class TBodyDecoder;

// A time limit of any length: a QTimer holds at most 24 days, so a longer
// one is started again from its deadline until that is reached.
class TLimit
{
public:
    explicit TLimit(std::function<void()> reached);
    void Start(int64_t ms);
    void Stop() { FTimer.stop(); }

private:
    void Arm();
    QTimer FTimer;
    QDeadlineTimer FDeadline;
    std::function<void()> FReached;
};

class TFetch : public TNMHTTP
{
public:
    // Where the transaction is, which tells a failure's exit code apart.
    enum class TPhase { Address, Build, Connect, Send, Header, Body };

    // The body goes to out, the reply header also to dump when given.
    TFetch(const TSettings &s, TOutput &out, TOutput *dump, TMeter &meter);
    ~TFetch() override;

    TPhase Phase = TPhase::Address;
    // Set by the time limits (-m, --connect-timeout) before they abort.
    bool MaxTimeReached = false;
    bool ConnectTimeReached = false;
    // Set when a redirect beyond --max-redirs was refused.
    bool TooManyRedirects = false;
    int RedirectCount = 0;
    // The last reply's body: announced (-1: none) and received, in bytes.
    int64_t Expected = -1;
    int64_t Received = 0;
    // Bytes of a body streamed from standard input so far.
    int64_t UploadedBytes = 0;
    // Of the bodies received, the bytes that went to the output.
    int64_t BodyWritten = 0;
    std::string EffectiveUrl;
    std::string StatusLine;
    // What -w tells, in seconds since the transfer began.
    QElapsedTimer Started;
    double TimeNamelookup = 0;
    double TimeConnect = 0;
    double TimeAppconnect = 0;
    double TimeStarttransfer = 0;
    std::string LastHeader;
    int64_t HeaderBytes = 0;
    // What went out: connections made, bytes of every request, and the
    // last request's method and Referer.
    int NumConnects = 0;
    // The run's number of the connection in use (#0 for the first), as -v
    // names it; a kept connection keeps its number from transfer to transfer.
    int ConnectionNumber = 0;
    int64_t RequestBytes = 0;
    std::string LastMethod;
    std::string LastReferer;
    TTraceWriter *TraceTo = nullptr;
    // --etag-save: each reply's ETag, a line each.
    TOutput *EtagTo = nullptr;
    // -z: the document is outside the time condition (a 304, or a
    // Last-Modified that says so); its body was not written.
    bool TimeConditionUnmet = false;

    double Elapsed() const;
    // The host the cookie jar matches and keeps cookies for: a -H Host line's
    // name while that line is sent, as curl takes it, else the address's host.
    std::string CookieHost() const;
    // The host the connection goes to, as -v names it: the proxy's, if any.
    std::string ConnectionHost() const;
    // -v's and --trace's line for a connection left open after a reply.
    void TellKept() const;
    // The server itself, also behind a proxy: its certificate, its handshake.
    std::string Server() const;
    // Where the connection goes, for messages.
    std::string Where() const;

    void ParseURL() override;
    void BuildRequest() override;
    void Connect() override;
    void Disconnect() override;
    void SendRequest() override;
    void ReadResponseHeader() override;
    void Abort() override;

private:
    void Deliver(const char *data, size_t size);
    void CheckCancel() const;
    void ApplyHeaders();
    void CurlOrder();
    // --limit-rate: waits in the message loop until the body received so far
    // is within the rate.
    void Pace();
    // Waits in the message loop until bytes since clock started are within
    // --limit-rate.
    void WaitForRate(int64_t bytes, const QElapsedTimer &clock);

    const TSettings &FSettings;
    TOutput &FOut;
    TOutput *FDump;
    TMeter &FMeter;
    TLimit FConnectTimer;
    std::unique_ptr<TBodyDecoder> FDecoder;
    bool FFollowing = false;
    bool FShowBody = false;
    bool FResumeComplete = false;
    bool FAborted = false;
    // What the last request added to RequestBytes: a request that a closed
    // connection did not take is counted once, when it goes again.
    int64_t FLastRequestBytes = 0;
    // Since the first byte of the current body, for --limit-rate.
    QElapsedTimer FBodyClock;
    // An upload from a file under --limit-rate: BytesSent when its body
    // began, and since when.
    uint32_t FSentBefore = 0;
    QElapsedTimer FUploadClock;
};

// "the body ... ended after N of M bytes", or its chunked form.
std::string shortBody(const TFetch &http);

// What an error of the client means, told with where it happened.
TFailure classify(const TFetch &http, const TSettings &s, const Exception &e);
