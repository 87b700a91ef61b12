// SPDX-License-Identifier: Apache-2.0
// The HTTP/1.0 client component: thirteen request kinds, redirects, a
// cookie, Basic authentication and a proxy, on the socket component.
#pragma once

#include "http/Address.h"
#include "http/ChunkDecoder.h"
#include "http/RequestKinds.h"
#include "platform/Classes.h"
#include "socket/Psock.h"
#include "text/NMExtstr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using TResultEvent = std::function<void(CmdType Cmd)>;
// Fills buffer with up to size bytes of the request body as it is sent; 0
// at its end.
using TBodySourceEvent = std::function<size_t(char *buffer, size_t size)>;
// Receives the reply body block by block; returning false stops the reading.
using TBodyDataEvent = std::function<bool(const char *data, size_t length)>;

// The connection ended before the length the reply announced had arrived.
// What did arrive has been kept (in Body, the body file or through
// OnBodyData) before this is raised.
class EIncompleteBody : public Exception
{
    using Exception::Exception;
};
// A chunked request body where the request cannot carry one: HTTP/1.0 has
// no chunked framing. Raised before anything is sent.
class EUnframedBody : public Exception
{
    using Exception::Exception;
};
// A later pass of the transaction needs a body that OnBodySource gave away
// already and cannot give again.
class EBodySpent : public Exception
{
    using Exception::Exception;
};
// The passes of one transaction ran out while the replies still redirected.
class ETooManyRedirects : public Exception
{
    using Exception::Exception;
};
// The proxy would not open a tunnel (its reply to CONNECT was no 2xx).
class ETunnelRefused : public Exception
{
    using Exception::Exception;
};

// A kept connection that the server closed before any byte of its answer
// came: the request was not taken, and goes again on a new connection.
class EKeptConnectionClosed : public ESockError
{
    using ESockError::ESockError;
};

// The proxy that carries one pass; an empty Host means a direct connection.
struct TProxyChoice {
    std::string Host;
    int32_t Port = 0;
    // With Password: the Basic credentials of the Proxy-Authorization line.
    std::string UserId;
    std::string Password;
};
// Asked with the scheme ("http" or "https"), host and port of the pass.
using TChooseProxyEvent =
    std::function<TProxyChoice(const std::string &scheme, const std::string &host, int32_t port)>;

// Asked with the scheme, host, port and request target of the pass being
// composed; answers the Cookie line's value that a cookie store keeps for it.
using TCookiesEvent = std::function<std::string(const std::string &scheme, const std::string &host,
                                                int32_t port, const std::string &path)>;

// Failures of today's reading of a reply (ModernRules). EWeirdReply and
// ENotHttpReply come only with StrictReplies; the original rules read any
// reply leniently and raise none of these but EHeaderTooLarge.

// A header line or a length that is not HTTP: a line without a colon, a
// Content-Length that is no number, lengths that contradict each other.
class EWeirdReply : public Exception
{
    using Exception::Exception;
};

// The status line is not that of an HTTP/1.x reply with a three-digit code.
class ENotHttpReply : public Exception
{
    using Exception::Exception;
};

// The reply header grew beyond what the client takes.
class EHeaderTooLarge : public Exception
{
    using Exception::Exception;
};

// A Transfer-Encoding that the client cannot decode, or one in an order
// that leaves the body's end unknown.
class EUnsupportedEncoding : public Exception
{
    using Exception::Exception;
};

// The chunk framing of a chunked body is broken.
class EBadChunk : public Exception
{
    using Exception::Exception;
};

class THeaderInfo : public TPersistent
{
public:
    std::string LocalMailAddress;
    std::string LocalProgram;
    std::string Cookie;
    std::string Referer;
    std::string UserId;
    std::string Password;
};

class TNMHTTP : public TPowersock
{
public:
    explicit TNMHTTP(TComponent *AOwner);
    ~TNMHTTP() override;

    void Abort() override;

    // The steps of a transaction and its requests, which a program built on the
    // client may replace (httpget's TFetch replaces ParseURL, BuildRequest,
    // SendRequest and ReadResponseHeader).
    virtual void RunTransaction();
    virtual void ParseURL();
    virtual void BuildRequest();
    virtual void ReadResponseHeader();
    virtual void SendRequest();
    virtual void Options(const std::string &URL);
    virtual void Get(const std::string &URL);
    virtual void Post(const std::string &URL, const std::string &PostData);
    virtual void Put(const std::string &URL, const std::string &Data);
    virtual void Head(const std::string &URL);
    virtual void Patch(const std::string &URL, const std::string &Data);
    virtual void Delete(const std::string &URL);
    virtual void Trace(const std::string &URL, const std::string &Data);
    virtual void Copy(const std::string &URL, const std::string &Destination);
    virtual void Move(const std::string &URL, const std::string &Destination);
    virtual void Link(const std::string &URL, const std::string &LinkValue);
    virtual void Unlink(const std::string &URL, const std::string &LinkValue);
    virtual void BareRequest(const std::string &URL, const std::string &Data);

    THeaderInfo *HeaderInfo() const { return FHeaderInfo.get(); }

    // Passes of one transaction; a reply of 299 to 399 on the last one ends
    // the request operation with "Too many redirects".
    static constexpr int MaxPasses = 20;
    // A reply header beyond this size fails: nothing real comes near it,
    // and an endless one must not take all memory.
    static constexpr size_t MaxHeaderSize = 1024 * 1024;
    // Today's rules take what curl takes: a header of 300 KB at most.
    static constexpr size_t MaxModernHeaderSize = 300 * 1024;

    // Published properties (plain fields).
    std::string Body = "Default.htm";
    std::string Header = "Head.txt";
    bool InputFileMode = false;
    bool OutputFileMode = false;
    TNotifyEvent OnAboutToSend;
    TResultEvent OnSuccess;
    TResultEvent OnFailure;
    THandlerEvent OnRedirect;
    TNotifyEvent OnAuthenticationNeeded;

    // Extensions; each is off or empty after creation, which keeps the
    // original HTTP/1.0 behaviour.
    // Whole header lines ("Name: value") sent after the composed ones.
    std::vector<std::string> ExtraHeaders;
    // When assigned, the body goes here as it arrives and is kept nowhere else.
    TBodyDataEvent OnBodyData;
    // Set when OnBodyData asked to stop; the transaction then ends as a success.
    bool BodyStopped = false;
    // Today's rules: addresses split and redirects resolved as RFC 3986
    // says (IPv6 literals, international names in their ASCII form,
    // credentials in the address, nothing cut), port in Host, method rules
    // by status, a redirect cookie as name=value, chunked bodies decoded.
    bool ModernRules = false;
    // With ModernRules: refuse a reply that is not well-formed HTTP/1.x, as
    // curl does: a status line that is not HTTP/1.x or has no three-digit
    // code (ENotHttpReply), a header line without a colon or with a NUL, a
    // Content-Length that is no number or lengths that disagree (EWeirdReply).
    // Off, such a reply is read as the original rules read it: the code from
    // the status line's second field, every line kept in Header, and a body
    // whose length is in doubt read until the close; StrictFault names the
    // first fault passed over.
    bool StrictReplies = false;
    // ModernRules without StrictReplies: a short text ("a header line without
    // a colon") for the first fault of the last transaction's replies that
    // StrictReplies would have refused; empty when there was none.
    std::string StrictFault;
    // With ModernRules: keep a chunked body exactly as sent, and take a
    // Transfer-Encoding that cannot be decoded as it is. With Http11 too,
    // the chunk framing still ends the body (a connection kept open gives
    // no close to end it); broken framing ends it where found.
    bool RawBody = false;
    // With ModernRules: the request body goes chunked (Transfer-Encoding:
    // chunked in place of Content-Length, unless ExtraHeaders holds a
    // Transfer-Encoding line of the caller's); HTTP/1.1 only, else
    // EUnframedBody before anything is sent.
    bool ChunkedRequest = false;
    // With ModernRules: when assigned, the request body comes from here as it
    // is sent, in blocks, and goes chunked as ChunkedRequest says; nothing of
    // it is held whole. A body that goes again (a redirect that keeps the
    // method) raises EBodySpent once any of it has been taken. Its length is
    // unknown: ExpectContinueAbove counts it as larger than any.
    TBodySourceEvent OnBodySource;
    // With OnBodySource: its bytes go as they come, not chunked and with no
    // length of the client's: the caller's own lines (a Content-Length in
    // ExtraHeaders) are all that frames them.
    bool SourceAsIs = false;
    // With ModernRules: the body of a redirect that leads to another pass
    // is not read where only the close would end it (no length, not
    // chunked); the connection closes instead, as curl does.
    bool SkipRedirectBodyToClose = false;
    // With ModernRules: raised once the trailer of a chunked body has arrived
    // when it held any line.
    TTrailerEvent OnTrailer;
    // The body length that the reply's framing gives (ModernRules: none for
    // a reply that carries no body); -1 when the body runs until the close
    // or is chunked.
    int64_t ExpectedLength = -1;
    // Set when the connection ended before the body was whole, also where
    // that raised nothing because the reply is an error or a redirect.
    bool IncompleteBody = false;
    // Accept https addresses.
    bool AllowHttps = false;
    // Further passes that the last transaction made after its first.
    int32_t Redirects = 0;
    // When assigned, asked before each pass is composed which proxy carries
    // it: a redirect may lead to a host that goes direct, or from http to
    // https. Its answer replaces Proxy, ProxyPort, ProxyUserId and
    // ProxyPassword.
    TChooseProxyEvent OnChooseProxy;
    // Basic credentials for the proxy, sent as Proxy-Authorization on a
    // proxied request and on CONNECT when ProxyUserId is not empty.
    std::string ProxyUserId;
    std::string ProxyPassword;
    // The caller's credentials (HeaderInfo's UserId and Password, under
    // ModernRules its own Cookie, and Authorization and Cookie lines of
    // ExtraHeaders) go on to any server a redirect names. Off: they stay
    // with the scheme, host and port that the request operation named.
    bool LocationTrusted = false;
    // When not empty: the one Accept line's value, sent after User-Agent in
    // place of the two lines of the original list of types.
    std::string AcceptTypes;
    // With ModernRules: an address of a scheme other than http and https is
    // taken when a proxy carries it, which is sent the whole address (an HTTP
    // proxy speaks FTP, say, for its clients); without a proxy it is refused
    // as before (EUnsupportedScheme). OnChooseProxy is asked with its scheme.
    bool ForeignSchemesViaProxy = false;
    // With ModernRules: 301 and 302 turn only a POST into a GET; any other
    // method goes on with its body (a PUT stays a PUT). 303 still asks for a
    // GET of all but HEAD.
    bool RedirectKeepsMethod = false;
    // When assigned, asked before each pass is composed for the cookies a
    // store of the caller's keeps for it; they go first in the Cookie line,
    // before HeaderInfo's Cookie where that may go. The store then keeps the
    // cookies of redirects itself (from SetCookies), so the client takes
    // none over.
    TCookiesEvent OnCookies;
    // Every Set-Cookie value of the last reply, in order.
    std::vector<std::string> SetCookies;
    // With ModernRules: a Location of http or https written with one slash or
    // three after the scheme is followed as curl follows it, as if with two
    // (withTwoSlashes); off, such a Location names no host.
    bool LenientSlashes = false;
    // When not empty: the first word of every request line in place of the
    // kind's, on each pass a redirect makes too; the kind still decides what
    // else goes (a body or none) and what a redirect turns it into. Only an
    // RFC 9110 token is sent: anything else is refused before sending, as it
    // could end the line early.
    std::string MethodWord;

    // With ModernRules: HTTP/1.1 on the request line and on CONNECT's, until
    // a reply of the transaction says HTTP/1.0. The framing is read as
    // ModernRules reads it already.
    bool Http11 = false;
    // With Http11: after a complete reply the connection stays open, and the
    // next pass or request to the same scheme, host, port, proxy and
    // connection settings goes over it. It closes instead when the reply
    // said "Connection: close", was HTTP/1.0 without "Connection:
    // keep-alive", ran until the close, or left anything unread or in doubt.
    // A kept connection that the server closed before answering is tried
    // once more on a new one. Off: a connection per pass, as always.
    bool KeepConnection = false;
    // With Http11: a request body of more than this many bytes is announced
    // with "Expect: 100-continue" and sent after the server's 100, or after
    // ExpectWaitMs without an answer; a final answer in its place means the
    // body is not sent, and the connection is not kept. -1: never.
    int64_t ExpectContinueAbove = -1;
    uint32_t ExpectWaitMs = 1000;
    // Set by ReadResponseHeader when the reply is a 417 to a request that
    // waited for a 100 and held its body back, where the reply leaves the
    // connection open: the pass then sends the request again without
    // Expect over it.
    bool ExpectRefused = false;
    // Raised when a pass goes over a kept connection instead of connecting,
    // and when that connection turned out closed and the request goes again
    // on a new one.
    TNotifyEvent OnReuse;
    TNotifyEvent OnRetryFresh;
    // The last pass went over a connection kept from before.
    bool ConnectionReused = false;
    // Whether the connection is open and kept for the next request.
    bool ConnectionKept() const { return !FKeptKey.empty() && Connected; }
    // Takes over from's kept connection, for the next request of this
    // component; from keeps none. Nothing when from keeps none.
    void TakeKeptConnection(TNMHTTP &from);
    // Closes a kept connection now.
    void DropKeptConnection();

    // Whether reply code c of the reply being read (its Location counts
    // under ModernRules) leads to another pass.
    bool FollowsRedirect(int16_t c) const;
    // Whether the pass being composed may carry the caller's credentials.
    bool CredentialsAllowed() const;
    // Whether a header line of this name that the caller added may go in the
    // pass being composed: Authorization and Cookie as CredentialsAllowed,
    // Proxy-Authorization only in a request that a proxy reads, Host only to
    // the host (any port) that the request operation named.
    bool MaySendLine(const std::string &fieldName) const;

    // The proxy's reply to the last CONNECT, its lines as they came up to
    // the blank line that ends it; empty when no tunnel was asked for.
    std::string TunnelReply;

    // Private state, public so that callers and tests can read it.
    std::string RequestPath;
    std::unique_ptr<TExStringList> RequestLines;
    std::string RedirectLocation;
    std::string ReceivedCookie;
    bool EncodePostData = true;
    std::string SendData;
    std::string TargetURI;
    std::string RequestURL;
    CmdType Command = cmdGet;

private:
    // Refuses a request operation while one is running on this component.
    void CheckIdle() const;
    // The one path of the thirteen request operations: data and target fill
    // SendData and TargetURI when the kind has them.
    void Request(CmdType kind, const std::string &url, const std::optional<std::string> &data = std::nullopt,
                 const std::optional<std::string> &target = std::nullopt);
    // One pass: connect, send, read the reply, raise its event, close.
    // Returns the reply code.
    int16_t Exchange();
    // The redirect step after a pass's connection is closed; false when an
    // OnRedirect handler ended the transaction.
    bool PrepareRedirect(int16_t c);
    // Where this pass's connection goes, as a kept connection must match it.
    std::string ConnectionKey() const;
    // Connect, and through a proxy to https the tunnel, and TLS.
    void OpenConnection();
    // Through a proxy: asks it for a tunnel to Host and Port.
    void OpenTunnel();
    // Today's redirect: Location resolved against this pass's address, and
    // the method that the status asks for.
    void ResolveRedirect(int16_t c);
    // The Host line's value: with today's rules the port too when it is not
    // the scheme's own.
    std::string HostValue() const;
    // Sends text whole, in blocks of at most 65535 bytes: Write would stop at
    // a NUL and cannot take more than one block.
    void SendWhole(const std::string &text);
    std::string BasicCredentials(const std::string &userId, const std::string &password);
    // ParseURL under today's rules: RFC 3986, the host in its ASCII form,
    // nothing cut, and RequestURL made absolute.
    void ParseModernURL();
    // Refuses, before anything is sent, any value that would end a request
    // line early and so let its holder add lines of their own.
    void CheckRequestValues() const;
    // Reads the body until the server closes the connection, handing each
    // block to keep; false from keep ends the read early. A connection that
    // breaks once complete says the body is whole ends the read as a close.
    void ReceiveBody(const std::function<bool(const char *data, size_t length)> &keep,
                     const std::function<bool()> &complete);
    // Today's checks of the status line and of the body's framing.
    void CheckStatusLine(const std::string &line);
    // A fault of a reply: raised as E with message under StrictReplies,
    // otherwise kept as StrictFault when it is the first.
    template <class E> void Fault(const std::string &message, const char *reason);
    void TakeFraming(const std::string &name, const std::string &value);
    // Whether the current reply counts as a success (OnSuccess).
    bool Succeeds(int16_t c) const;
    // What the body's receiver does with one block (decoded already).
    bool KeepBody(const char *data, size_t length);
    // Step 8 of a pass: the body into Body, the body file or OnBodyData.
    void ReadBody();
    // ReadBody for a chunked body kept as sent (RawBody with Http11).
    void ReadRawChunkedBody();
    // Whether the request body of this pass goes chunked.
    bool SendsChunked() const;
    // Sends head, then the body in blocks: in chunks and the last chunk
    // where SendsChunked, else as they come.
    void SendChunked(std::string head);
    // The body alone, after the header went ahead of it.
    void SendBody();
    // OnBodySource has given some of the body away.
    bool FSourceTaken = false;

    std::unique_ptr<THeaderInfo> FHeaderInfo;
    // ConnectionKey() of the connection kept open; empty when none is kept.
    std::string FKeptKey;
    bool FKeptHttp10 = false; // the kept connection's last reply was HTTP/1.0
    // Of the reply being read: its status line says HTTP/1.1, its
    // Connection lines say close or keep-alive, some of it arrived, and its
    // body ended where its framing says with nothing after it.
    bool FReplyHttp11 = false;
    bool FReplyHttp10 = false;
    bool FSaysClose = false;
    bool FSaysKeepAlive = false;
    bool FReplyBegun = false;
    bool FBodyWhole = false;
    // Of the pass being sent: the lines of the server's 100 Continue, which
    // the header shows before the final reply; the status line of a final
    // reply that came in place of the 100; the body was held back for it.
    std::string FInterim;
    std::string FPendingLine;
    bool FBodyUnsent = false;
    // The request asked with Expect; after a 417 the transaction asks
    // without it.
    bool FExpectSent = false;
    bool FNoExpect = false;
    // Whether the reply just read leaves the connection open and in step.
    bool ReplyLeavesConnectionOpen() const;
    // Sends the header, waits as ExpectContinueAbove says, and tells
    // whether the body goes after it.
    bool AwaitContinue(const std::string &header);
    // A reply of this transaction said HTTP/1.0: its later passes ask in
    // HTTP/1.0 too, as curl does.
    bool FServerHttp10 = false;
    // Header lines received ahead of ReadHeaderLine, whole lines only.
    std::string FLinesAhead;
    // ReadLn for the reply header. With Http11 the lines that have arrived
    // up to the header's end are taken in one receive and served from
    // FLinesAhead: a reply header costs a receive, not two per line.
    void ReadHeaderLine(std::string &line);
    // The version that this pass's request line names.
    const char *RequestVersion() const;
    // The address being run is an https one (AllowHttps).
    bool FSecure = false;
    // ForeignSchemesViaProxy: the scheme of the address being run when it is
    // neither http nor https; empty otherwise.
    std::string FForeignScheme;
    // Its refusal when no proxy carries it, naming the address as given.
    std::string FForeignRefusal;
    // The reply announced "Transfer-Encoding: chunked".
    bool FChunked = false;
    // ModernRules: the reply named a Transfer-Encoding (its Content-Length
    // then counts for nothing), and one that cannot be decoded.
    bool FEncoded = false;
    std::string FBadEncoding;
    // A Content-Length that was no number or disagreed with another, passed
    // over: the body then runs until the close.
    bool FLengthInDoubt = false;
    bool FRunning = false;
    // Where the caller's request operation went first: credentials go there only.
    std::string FOriginHost;
    bool FOriginSecure = false;
    int32_t FOriginPort = 0;
    // Credentials written in an address (http://user:password@host/).
    bool FAddressCredentials = false;
    std::string FAddressUser;
    std::string FAddressPassword;
    // A cookie taken over from a redirect goes back only to the host that set
    // it (any port, as cookies are scoped), and one set over https only over https.
    std::string FRedirectCookie;
    std::string FCookieHost;
    bool FCookieSecure = false;
    // The Content-Length of the current reply as a 64-bit value; -1 when none.
    int64_t FAnnouncedLength = -1;
    // Where the current body goes: a file, or Body when neither this nor
    // OnBodyData is set.
    std::unique_ptr<TFileStream> FBodyFile;
};
