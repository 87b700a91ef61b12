// SPDX-License-Identifier: Apache-2.0
// What httpget makes of the client's failures: the exit code and message
// follow the exception's type, never its text, and --retry's choice of
// what is worth another try.
#include "http/NMHttp.h"
#include "httpget/Fetch.h"
#include "httpget/Meter.h"
#include "httpget/Options.h"
#include "httpget/Output.h"
#include "httpget/Retry.h"
#include "support/HttpReplies.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Provokes failures in a TFetch, some by a real request and some by throwing an exception
// directly, and compares what classify returns with an expected code and message. The fixture
// holds the client with the settings, output and meter it is built from, and failureOf turns a
// thrown Exception into a TFailure. Cases that throw directly fill in the client's fields first,
// because classify reads the client as well as the exception. The retry test needs no client and
// checks isTransient on plain pairs of codes.
struct FetchFixture {
    TSettings settings;
    TOutput out{"-"};
    TMeter meter{false};
    // Must stay below settings, out and meter: members are built in declaration order, and this
    // initializer uses all three.
    TFetch http{settings, out, nullptr, meter};

    // The failure that a request with the client's own operation ends in.
    TFailure failureOf(const std::function<void()> &request)
    {
        try {
            request();
        } catch (const Exception &e) {
            return classify(http, settings, e);
        }
        // A request that throws nothing ends here, so a test expecting a failure sees a mismatch
        // in code and message.
        return {ExitOk, ""};
    }
};

} // namespace

TEST(HttpgetErrors, FromTheClientsOwnFailures)
{
    {
        // The sockets layer takes a line of 64 KB at most.
        ScriptedPeer peer(
            ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\nX-Long: " + std::string(70000, 'a')}));
        FetchFixture f;
        // The 70000 letters alone exceed 64 KB (65536 bytes), so the limit is hit while the header
        // is read.
        const TFailure failure = f.failureOf([&] { f.http.Get(base(peer) + "/"); });
        EXPECT_EQ(failure.Code, ExitReceiveError);
        EXPECT_EQ(failure.Message, "bad reply from 127.0.0.1 port " + std::to_string(peer.port()) +
                                       ": a header line longer than 64 KB");
    }
    {
        FetchFixture f;
        // No peer is needed, as the scheme is what gets refused. The space in the URL must reach
        // the message unchanged.
        const TFailure failure = f.failureOf([&] { f.http.Get("https://192.0.2.7/a b"); });
        EXPECT_EQ(failure.Code, ExitUnsupportedProtocol);
        EXPECT_EQ(failure.Message, "HTTP Secure Socket is not supported: https://192.0.2.7/a b");
    }
}

TEST(HttpgetErrors, TheTypeDecidesNotTheText)
{
    // Another failure that happens to carry the same words is not taken for
    // the one the words name.
    struct Case {
        TFetch::TPhase phase;
        std::function<void()> raise;
        TFailure expected;
    };
    // ELineTooLong gets the 64 KB wording in the Header phase only; in Body it reads like the
    // ESockError with the same text. Likewise, EHttpsNotAllowed gains the URL, while
    // EUnsupportedScheme keeps its bare text.
    const Case cases[] = {
        {TFetch::TPhase::Header,
         [] { throw ELineTooLong(); },
         {ExitReceiveError, "bad reply from h port 80: a header line longer than 64 KB"}},
        {TFetch::TPhase::Header,
         [] { throw ESockError("Line too long"); },
         {ExitReceiveError, "connection to h port 80 broke while receiving: Line too long"}},
        {TFetch::TPhase::Body,
         [] { throw ELineTooLong(); },
         {ExitReceiveError, "connection to h port 80 broke while receiving: Line too long"}},
        {TFetch::TPhase::Address,
         [] { throw EHttpsNotAllowed(); },
         {ExitUnsupportedProtocol, "HTTP Secure Socket is not supported: https://h/"}},
        {TFetch::TPhase::Address,
         [] { throw EUnsupportedScheme("HTTP Secure Socket is not supported"); },
         {ExitUnsupportedProtocol, "HTTP Secure Socket is not supported"}},
    };
    for (const Case &c : cases) {
        FetchFixture f;
        f.http.RequestURL = "https://h/";
        f.http.Host = "h";
        f.http.Port = 80;
        f.http.Phase = c.phase;
        const TFailure failure = f.failureOf(c.raise);
        EXPECT_EQ(failure.Code, c.expected.Code) << c.expected.Message;
        EXPECT_EQ(failure.Message, c.expected.Message);
    }
}

TEST(HttpgetErrors, TransientOutcomes)
{
    struct Case {
        int exitCode;
        int httpCode;
        bool transient;
    };
    // The status alone does not decide: 503 is transient with ExitOk but not with ExitWeirdReply.
    const Case cases[] = {
        {ExitConnectFailed, 0, true}, {ExitTimeLimit, 0, true},     {ExitEmptyReply, 0, true},
        {ExitSendError, 0, true},     {ExitReceiveError, 0, true},  {ExitHostNotFound, 0, false},
        {ExitOk, 503, true},          {ExitHttpError, 429, true},   {ExitHttpError, 404, false},
        {ExitOk, 200, false},         {ExitWeirdReply, 503, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isTransient(c.exitCode, c.httpCode), c.transient) << c.exitCode << " " << c.httpCode;
}
