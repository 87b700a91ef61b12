// SPDX-License-Identifier: Apache-2.0
// The forms of httpget's options that curl users write, run beside curl 7.88
// on the same scripted server: -X with any method word, --next and its
// groups, and the like. Where httpget differs on purpose, the case says so.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace
{

struct Side {
    Outcome run;
    std::vector<std::string> requests;
};

std::vector<std::string> withPeer(std::vector<std::string> args, const ScriptedPeer &peer)
{
    for (std::string &arg : args)
        for (size_t at; (at = arg.find("@PEER")) != std::string::npos;)
            arg.replace(at, 5, peer.address());
    return args;
}

// One program's run of args ("@PEER" the peer's host and port) against the
// peer, from its request number `first` on; curl speaks HTTP/1.0 as httpget.
Side runOn(bool curl, ScriptedPeer &peer, size_t first, const std::vector<std::string> &args,
           const RunOptions &o)
{
    std::vector<std::string> line = withPeer(args, peer);
    line.insert(line.begin(), {"-A", "agent"});
    Side side;
    if (curl) {
        line.insert(line.begin(), {"/usr/bin/curl", "-0"});
        side.run = run(line, o);
    } else {
        side.run = httpget(line, o);
    }
    const size_t n = peer.accepted();
    EXPECT_TRUE(peer.waitFinished(n, 5000));
    for (size_t i = first; i < n; ++i)
        side.requests.push_back(peer.received(i));
    return side;
}

// curl, then httpget, on one peer that answers each with the replies in turn.
std::pair<Side, Side> runBoth(const std::vector<std::string> &args, const std::vector<std::string> &replies,
                              const RunOptions &o = {})
{
    std::vector<std::string> twice = replies;
    twice.insert(twice.end(), replies.begin(), replies.end());
    ScriptedPeer peer(ScriptedPeer::httpReplies(twice));
    Side curl = runOn(true, peer, 0, args, o);
    Side ours = runOn(false, peer, curl.requests.size(), args, o);
    return {std::move(curl), std::move(ours)};
}

// A request's lines in sorted order: each program has its own order.
std::string sortedLines(const std::string &request)
{
    std::vector<std::string> lines;
    std::istringstream in(request);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

// The same exit code and output, and the same requests with the same first
// line, each compared as a sorted set of lines.
void expectSameRun(const Side &curl, const Side &ours)
{
    EXPECT_EQ(ours.run.status, curl.run.status) << ours.run.err;
    EXPECT_EQ(ours.run.out, curl.run.out);
    ASSERT_EQ(ours.requests.size(), curl.requests.size());
    for (size_t i = 0; i < curl.requests.size(); ++i) {
        EXPECT_EQ(ours.requests[i].substr(0, ours.requests[i].find('\r')),
                  curl.requests[i].substr(0, curl.requests[i].find('\r')));
        EXPECT_EQ(sortedLines(ours.requests[i]), sortedLines(curl.requests[i]));
    }
}

std::string reply(const std::string &body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string redirect(int code, const std::string &to)
{
    return "HTTP/1.0 " + std::to_string(code) + " Moved\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
}

// Case 17 and its kin: a word that names no kind goes as typed at the head
// of the request the other options make; the word stays on every pass a
// redirect makes, while the redirect decides whether the body goes again.
TEST(HttpgetForms, AnyMethodWordAsCurlSendsIt)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> replies;
        std::string input;
    };
    const std::vector<Case> cases = {
        {{"-K", "-", "http://@PEER/that.site.com/17"},
         {reply("moo\n")},
         "request MOOO\n-A \"agent007 license to drill\\t\"\n--max-time 180\n"},
        {{"-X", "MOOO", "-d", "hi", "http://@PEER/a"}, {reply("x")}, ""},
        {{"-X", "m.o_o~", "http://@PEER/a"}, {reply("x")}, ""},
        {{"-X", "PURGE", "-I", "http://@PEER/a"}, {reply("")}, ""},
        {{"-L", "-X", "POST", "-d", "hi", "http://@PEER/a"}, {redirect(302, "/b"), reply("ok")}, ""},
        {{"-L", "-X", "MOOO", "-d", "hi", "http://@PEER/a"}, {redirect(303, "/b"), reply("ok")}, ""},
        {{"-L", "-X", "PATCH", "-d", "hi", "http://@PEER/a"}, {redirect(307, "/b"), reply("ok")}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        RunOptions o;
        o.input = c.input;
        const auto [curl, ours] = runBoth(c.args, c.replies, o);
        ASSERT_EQ(curl.run.status, 0) << curl.run.err;
        expectSameRun(curl, ours);
    }
}

// A word that is no token could end the request line early: refused before
// anything is sent, whatever it holds.
TEST(HttpgetForms, MethodWordThatIsNoTokenSendsNothing)
{
    for (const std::string word : {"GET / HTTP/1.0\r\nX-Evil: 1\r\n", "MO OO", "MOOO\n", "GÉT", "(x)"}) {
        ScriptedPeer peer(ScriptedPeer::httpReplies({reply("x")}));
        const Outcome r = httpget({"-X", word, url(peer)});
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_NE(r.err.find("is not a method word"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_TRUE(peer.noConnectionWithin(300));
    }
}

} // namespace
