// SPDX-License-Identifier: Apache-2.0
// httpget's cookie jar beside curl 7.88 on the same scripted server: the
// Cookie lines each request carries, over several addresses and redirects,
// and the -c file byte for byte. Names other than the peer's go through it
// as a proxy, which is sent the whole address.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/TestCertificates.h"
#include "support/TlsPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace
{

struct Side {
    Outcome run;
    std::vector<std::string> cookies; // each request's Cookie line, "" for none
    std::string jar;
};

std::string cookieLine(const std::string &request)
{
    const size_t at = request.find("\r\nCookie: ");
    if (at == std::string::npos)
        return {};
    return request.substr(at + 10, request.find("\r\n", at + 10) - at - 10);
}

// "@PEER" is the peer's address, "@DIR" the folder, "@JAR" each program's
// own -c file in it.
std::vector<std::string> filled(std::vector<std::string> args, const ScriptedPeer &peer, const TempDir &dir,
                                const std::string &jar)
{
    for (std::string &arg : args)
        for (const auto &[mark, value] : {std::pair<std::string, std::string>{"@PEER", peer.address()},
                                          {"@DIR", dir.path()},
                                          {"@JAR", jar}})
            for (size_t at; (at = arg.find(mark)) != std::string::npos;)
                arg.replace(at, mark.size(), value);
    return args;
}

Side runOn(bool curl, ScriptedPeer &peer, const TempDir &dir, const std::vector<std::string> &args)
{
    const std::string jar = dir.path(curl ? "curl.jar" : "ours.jar");
    const size_t first = peer.accepted();
    std::vector<std::string> line = filled(args, peer, dir, jar);
    line.insert(line.begin(), {"-s", "-S", "-o", "/dev/null", "-A", "agent"});
    Side side;
    if (curl) {
        line.insert(line.begin(), {"/usr/bin/curl", "-0"});
        side.run = run(line);
    } else {
        side.run = httpget(line);
    }
    const size_t n = peer.accepted();
    EXPECT_TRUE(peer.waitFinished(n, 5000));
    for (size_t i = first; i < n; ++i)
        side.cookies.push_back(cookieLine(peer.received(i)));
    side.jar = readFile(jar);
    return side;
}

std::string page(const std::string &headers = "")
{
    return "HTTP/1.0 200 OK\r\n" + headers + "Content-Length: 3\r\n\r\nok\n";
}

std::string moved(const std::string &location, const std::string &headers)
{
    return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> replies;
    std::vector<std::pair<std::string, std::string>> files = {}; // written to @DIR first
};

void expectAsCurl(const Case &c)
{
    SCOPED_TRACE(c.what);
    TempDir dir("vellumo-jar");
    for (const auto &[name, content] : c.files)
        dir.file(name, content);
    std::vector<std::string> twice = c.replies;
    twice.insert(twice.end(), c.replies.begin(), c.replies.end());
    ScriptedPeer peer(ScriptedPeer::httpReplies(twice));
    const Side curl = runOn(true, peer, dir, c.args);
    const Side ours = runOn(false, peer, dir, c.args);
    ASSERT_EQ(curl.run.status, 0) << curl.run.err;
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    EXPECT_EQ(ours.cookies, curl.cookies);
    EXPECT_EQ(ours.jar, curl.jar);
}

// Dates far off, so that both runs write the same expiry.
const std::string Later = "Expires=Wed, 09 Jun 2038 10:18:14 GMT";

// Cases 1024, 1025, 1218, 1228, 327 and 1151 among them, with the names
// through the peer as a proxy.
TEST(HttpgetCookieJar, KeptAndSentAsCurl)
{
    // Case 31's Set-Cookie lines, of every odd form.
    const std::string weird =
        "Set-Cookie:\r\n"
        "Set-Cookie: ;\r\n"
        "Set-Cookie: blankdomain=sure; domain=; path=/\r\n"
        "Set-Cookie: foobar=name; domain=anything.com; path=/ ; secure\r\n"
        "Set-Cookie:ismatch=this  ; domain=test31.curl; path=/silly/\r\n"
        "Set-Cookie:ISMATCH=this  ; domain=test31.curl; path=/silly/\r\n"
        "Set-Cookie: overwrite=this  ; domain=test31.curl; path=/overwrite/\r\n"
        "Set-Cookie: overwrite=this2  ; domain=test31.curl; path=/overwrite\r\n"
        "Set-Cookie: sec1value=secure1  ; domain=test31.curl; path=/secure1/ ; secure\r\n"
        "Set-Cookie: sec2value=secure2  ; domain=test31.curl; path=/secure2/ ; secure\r\n"
        "Set-Cookie: sec3value=secure3  ; domain=test31.curl; path=/secure3/ ; secure\r\n"
        "Set-Cookie: sec4value=secure4  ; secure; domain=test31.curl; path=/secure4/ ; \r\n"
        "Set-Cookie: sec5value=secure5  ; secure; domain=test31.curl; path=/secure5/ ; \r\n"
        "Set-Cookie: sec6value=secure6  ; secure ; domain=test31.curl; path=/secure6/ ; \r\n"
        "Set-Cookie: sec7value=secure7  ; secure   ; domain=test31.curl; path=/secure7/ ; \r\n"
        "Set-Cookie: sec8value=secure8  ; secure ; domain=test31.curl; path=/secure8/ ; \r\n"
        "Set-Cookie: secure=very1  ; secure; domain=test31.curl; path=/secure9/; \r\n"
        "Set-Cookie: httpo1=value1  ; domain=test31.curl; path=/p1/; httponly\r\n"
        "Set-Cookie: httpo2=value2  ; domain=test31.curl; path=/p2/; httponly\r\n"
        "Set-Cookie: httpo3=value3  ; httponly; domain=test31.curl; path=/p3/;\r\n"
        "Set-Cookie: httpo4=value4  ; httponly; domain=test31.curl; path=/p4/; \r\n"
        "Set-Cookie: httponly=myvalue1  ; domain=test31.curl; path=/p4/; httponly\r\n"
        "Set-Cookie: httpandsec=myvalue2  ; domain=test31.curl; path=/p4/; httponly; secure\r\n"
        "Set-Cookie: httpandsec2=myvalue3; domain=test31.curl; path=/p4/; httponly; secure\r\n"
        "Set-Cookie: httpandsec3=myvalue4  ; domain=test31.curl; path=/p4/; httponly; secure\r\n"
        "Set-Cookie: httpandsec4=myvalue5  ; domain=test31.curl; path=/p4/; httponly; secure\r\n"
        "Set-Cookie: httpandsec5=myvalue6  ; domain=test31.curl; path=/p4/; secure; httponly\r\n"
        "Set-Cookie: httpandsec6=myvalue7  ; domain=test31.curl; path=/p4/; secure; httponly\r\n"
        "Set-Cookie: httpandsec7=myvalue8  ; domain=test31.curl; path=/p4/; secure; httponly\r\n"
        "Set-Cookie: httpandsec8=myvalue9; domain=test31.curl; path=/p4/; secure; httponly\r\n"
        "Set-Cookie: partmatch=present; domain=test31.curl ; path=/;\r\n"
        "Set-Cookie:eat=this; domain=moo.foo.moo;\r\n"
        "Set-Cookie: eat=this-too; domain=.foo.moo;\r\n"
        "Set-Cookie: nodomainnovalue\r\n"
        "Set-Cookie:   nodomain=value; expires=Fri Feb 13 11:56:27 GMT 2525\r\n"
        "Set-Cookie: novalue; domain=reallysilly\r\n"
        "Set-Cookie: test=yes; domain=foo.com; expires=Sat Feb 2 11:56:27 GMT 2525\r\n"
        "Set-Cookie: test2=yes; domain=se; expires=Sat Feb 2 11:56:27 GMT 2525\r\n"
        "Set-Cookie:   nodomain=value; expires=Fri Feb 13 11:56:27 GMT 2037\r\n"
        "Set-Cookie: novalue; domain=reallysilly\r\n"
        "Set-Cookie: test=yes; domain=foo.com; expires=Sat Feb 2 11:56:27 GMT 2030\r\n"
        "Set-Cookie: test2=yes; domain=se; expires=Sat Feb 2 11:56:27 GMT 2030\r\n"
        "Set-Cookie: magic=yessir; path=/silly/; HttpOnly\r\n"
        "Set-Cookie: blexp=yesyes; domain=test31.curl; domain=test31.curl; expiry=totally bad;\r\n"
        "Set-Cookie: partialip=nono; domain=.0.0.1;\r\n"
        "Set-Cookie: withspaces=  yes  within and around    ;\r\n"
        "Set-Cookie: withspaces2 =before equals;\r\n"
        "Set-Cookie: prespace=  yes before;\r\n"
        "Set-Cookie: securewithspace=after    ; secure \r\n";
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "Set-Cookie: c" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    const std::vector<Case> cases = {
        {"every attribute, then sent to the next address",
         {"-x", "@PEER", "-c", "@JAR", "http://a.foo.test/x/y", "http://a.foo.test/x/z",
          "http://b.foo.test/x/"},
         {page("Set-Cookie: hostonly=1\r\nSet-Cookie: dom=2; Domain=.foo.test\r\n"
               "Set-Cookie: longername=3\r\nSet-Cookie: dom2=4; domain=FOO.test\r\n"
               "Set-Cookie: p=1; path=/x/y\r\nSet-Cookie: h=1; HttpOnly; " +
               Later + "\r\nSet-Cookie: ex=1; " + Later + "; Path=/\r\n"),
          page(), page()}},
        {"1024: redirects by path",
         {"-L", "-c", "@JAR", "http://@PEER/want/1024"},
         {moved("../data/10240002.txt", "Set-Cookie: firstcookie=want; path=/want/\r\n"),
          moved("../want/10240003.txt", "Set-Cookie: nextcookie=data; path=/data/\r\n"), page()}},
        {"1025: with -b text as well",
         {"-L", "-c", "@JAR", "-b", "forcedcookie=yes", "http://@PEER/want/1025"},
         {moved("../data/10250002.txt", "Set-Cookie: firstcookie=want; path=/want/\r\n"),
          moved("../want/10250003.txt", "Set-Cookie: nextcookie=data; path=/data/\r\n"), page()}},
        {"a redirect to another host of the domain",
         {"-x", "@PEER", "-L", "-b", "", "http://a.foo.test/r"},
         {moved("http://b.foo.test/t", "Set-Cookie: d=1; domain=foo.test\r\nSet-Cookie: h=1\r\n"), page()}},
        {"-b text alone keeps no cookie of a redirect",
         {"-L", "-b", "t1=1", "http://@PEER/r"},
         {moved("/t", "Set-Cookie: rc=1\r\n"), page()}},
        {"nor does a redirect without -b",
         {"-L", "http://@PEER/r"},
         {moved("/t", "Set-Cookie: rc=1\r\n"), page()}},
        {"1218: domains with the same ending",
         {"-x", "@PEER", "-b", "nonexisting", "http://example.fake/c/1218", "http://example.fake/c/1218",
          "http://bexample.fake/c/1218"},
         {page("Set-Cookie: bug=fixed; domain=.example.fake;\r\n"), page(), page()}},
        {"1228: path match",
         {"-x", "@PEER", "-b", "nonexisting", "http://example.fake/hoge/1228", "http://example.fake/hogege/"},
         {page("Set-Cookie: path1=root; domain=.example.fake; path=/;\r\n"
               "Set-Cookie: path2=depth1; domain=.example.fake; path=/hoge;\r\n"),
          page()}},
        {"327, 1415: deleted by an expired date and Max-Age",
         {"-x", "@PEER", "-c", "@JAR", "http://example.com/a", "http://example.com/b"},
         {page("Set-Cookie: k1=1; path=/\r\nSet-Cookie: k2=2; path=/\r\nSet-Cookie: k3=3; path=/\r\n"),
          page("Set-Cookie: k1=x; path=/; Max-Age=0\r\n"
               "Set-Cookie: k2=x; path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT\r\n"
               "Set-Cookie: k3=; path=/; Max-Age=-5; " +
               Later + "\r\n")}},
        {"replaced by name, domain and path",
         {"-x", "@PEER", "-c", "@JAR", "http://example.com/a", "http://example.com/b"},
         {page("Set-Cookie: a=1; path=/\r\nSet-Cookie: b=1; path=/\r\n"),
          page("Set-Cookie: a=2; path=/\r\nSet-Cookie: a=3; path=/other\r\n")}},
        {"1136, 1476: no cookie for a public suffix",
         {"-x", "@PEER", "-c", "@JAR", "http://x.co.uk/", "http://www.example.com/"},
         {page("Set-Cookie: a=1; Domain=co.uk\r\nSet-Cookie: b=2; Domain=x.CO.uk\r\n"),
          page("Set-Cookie: c=1; Domain=com\r\nSet-Cookie: d=2; Domain=.example.com\r\n")}},
        {"Secure: refused over http from another machine",
         {"-x", "@PEER", "-c", "@JAR", "http://a.foo.test/", "http://a.foo.test/"},
         {page("Set-Cookie: s=1; Secure\r\nSet-Cookie: plain=1\r\n"), page()}},
        {"392: Secure over http from 127.0.0.1",
         {"-c", "@JAR", "http://@PEER/", "http://@PEER/"},
         {page("Set-Cookie: s=1; Secure\r\n"), page()}},
        {"a domain the host does not match",
         {"-x", "@PEER", "-c", "@JAR", "http://a.foo.test/"},
         {page("Set-Cookie: a=1; Domain=bar.test\r\nSet-Cookie: b=1; Domain=o.test\r\n"
               "Set-Cookie: c=1; Domain=b.a.foo.test\r\n")}},
        {"8, 1685: quoted and tabbed paths; the name prefixes",
         {"-x", "@PEER", "-c", "@JAR", "http://h.test/", "http://h.test/silly/"},
         {page("Set-Cookie: a=1; path=/a\tb\r\nSet-Cookie: b=1; path=\"/silly/\"\r\n"
               "Set-Cookie: c=\"quoted\"\r\nSet-Cookie: __Secure-d=1\r\nSet-Cookie: __Host-e=1; Path=/\r\n"
               "Set-Cookie: __secure-f=1\r\n"),
          page()}},
        {"31: weirdly formatted cookies",
         {"-x", "@PEER", "-c", "@JAR", "http://test31.curl/we/want/31", "http://test31.curl/silly/x",
          "http://test31.curl/p4/"},
         {page(weird), page(), page()}},
        {"1155, 1161, 1160: an attribute's word as a name, Path twice, a cookie too large",
         {"-x", "@PEER", "-c", "@JAR", "http://h.test/"},
         {page("Set-Cookie: domain=value;path=/\r\nSet-Cookie: ckyPersistent=permanent;path=;path=/\r\n"
               "Set-Cookie: " +
               std::string(4000, 'n') + "=" + std::string(4096, 'v') + "\r\n")}},
        {"483: odd dates",
         {"-x", "@PEER", "-c", "@JAR", "http://h.test/"},
         {page("Set-Cookie: name=value; expires=Fri Feb 13 11:56:27 GMT 2132\r\n"
               "Set-Cookie: name2=value; expires=Fri Feb 13 11:56:27 ; 2132\r\n"
               "Set-Cookie: name3=value; expires=Fri Feb 13 11:56:27 ....GMT 2132\r\n"
               "Set-Cookie: name4=value; expires=Fri, 13-Feb-2037 11:56:27 GMT; path=/\r\n")}},
        {"46: replaced, empty and large values",
         {"-x", "@PEER", "-c", "@JAR", "http://h.test/want/46"},
         {page("Set-Cookie: ckyPersistent=permanent; expires=Fri, 13-Feb-2525 11:56:27 GMT; path=/\r\n"
               "Set-Cookie: ckyPersistent=permanent; expires=Fri, 13-Feb-2037 11:56:27 GMT; path=/\r\n"
               "Set-Cookie: ckySession=temporary; path=/\r\n"
               "Set-Cookie: justaname=; path=/;\r\nSet-Cookie: simplyhuge=" +
               std::string(3998, 'z') + "\r\n")}},
        {"444: 50 cookies of one reply at most",
         {"-x", "@PEER", "-c", "@JAR", "http://example.com/"},
         {page(many)}},
        {"1151: a cookie past 4096 bytes",
         {"-x", "@PEER", "-c", "@JAR", "http://example.com/"},
         {page("Set-Cookie: long=" + std::string(4100, 'v') + "\r\nSet-Cookie: ok=" + std::string(4080, 'w') +
               "\r\n")}},
    };
    for (const Case &c : cases)
        expectAsCurl(c);
}

// Cases 172, 179, 53 and 8 among them.
TEST(HttpgetCookieJar, FilesReadAsCurl)
{
    const std::string netscape =
        "# Netscape HTTP Cookie File\n"
        ".example.fake\tTRUE\t/silly/\tFALSE\t0\tismatch\tthis\n"
        ".example.fake\tTRUE\t/\tFALSE\t0\tpartmatch\tpresent\n"
        "#HttpOnly_example.fake\tFALSE\t/we/want/\tFALSE\t22139150993\tnodomain\tvalue\n"
        "example.fake\tFALSE\t/\tFALSE\t1\texpired\tgone\n"
        "other.fake\tFALSE\t/\tFALSE\t0\telsewhere\tx\n";
    const std::string paths = "supertrooper.fake\tFALSE\t/a\tFALSE\t22139150993\tmooo\tindeed\n"
                              "supertrooper.fake\tFALSE\t/b\tFALSE\t0\t\tmoo1\tindeed\n"
                              "supertrooper.fake\tFALSE\t/c\tFALSE\t22139150993\tmoo2\tindeed\n";
    const std::string heads = "HTTP/1.1 200 OK\n"
                              "Funny-head: yesyes\n"
                              "Set-Cookie: foobar=name; domain=example.fake; path=/;\n"
                              "Set-Cookie: partmatch=present; domain=.example.fake; path=/w;\n"
                              "Set-Cookie: cookie=yes; domain=example.fake; path=/we\n"
                              "set-cookie: nodomain=yes; path=/\n";
    std::string big;
    for (int i = 10; i < 30; ++i)
        big += "h.test\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\t" + std::string(1000, 'v') + "\n";
    big += "h.test\tFALSE\t/\tFALSE\t0\tzz\tsmall\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"netscape", netscape},
        {"paths", paths},
        {"heads", heads},
        {"big", big},
        {"tail", "example.fake\tFALSE\t/a\tFALSE\t22139150993\tmooo\tindeed\n"
                 "example.fake\tFALSE\t/c\tFALSE\t22139150993\tmoo2\tindeed\n"
                 "example.fake\tTRUE\t/c\tFALSE\t22139150993\tmoo3\tindeed\n"},
        {"expire", "h.test\tFALSE\t/func_test\tFALSE\t21709598616\tmycookie6\t991\n"
                   "#HttpOnly_h.test\tFALSE\t/func_test\tFALSE\t21709598616\tmycookie3\t900\n"
                   "#HttpOnly_h.test\tFALSE\t/\tFALSE\t21709598616\tmycookie1\t4900\n"
                   "#HttpOnly_h.test\tFALSE\t/func_test\tFALSE\t0\tmycookie\t1200\n"}};
    const std::vector<Case> cases = {
        {"172: a file and text, both ways",
         {"-x", "@PEER", "-b", "@DIR/netscape", "-b", "tool=curl; name=fool",
          "http://example.fake/we/want/172"},
         {page()},
         files},
        {"text before the file",
         {"-x", "@PEER", "-b", "tool=curl", "-b", "@DIR/netscape", "http://example.fake/silly/x"},
         {page()},
         files},
        {"179: paths of a file",
         {"-x", "@PEER", "-b", "@DIR/paths", "http://supertrooper.fake/c/179"},
         {page()},
         files},
        {"53: -j leaves session cookies out",
         {"-x", "@PEER", "-j", "-b", "@DIR/netscape", "-c", "@JAR", "http://example.fake/we/want/53"},
         {page()},
         files},
        {"8: Set-Cookie lines of a header file",
         {"-x", "@PEER", "-b", "@DIR/heads", "-c", "@JAR", "http://example.fake/we/want/8"},
         {page()},
         files},
        {"two files, read and written back",
         {"-x", "@PEER", "-b", "@DIR/netscape", "-b", "@DIR/paths", "-c", "@JAR", "http://example.fake/"},
         {page("Set-Cookie: partmatch=new; domain=example.fake; path=/\r\n")},
         files},
        {"443: the Cookie line within 8190 bytes",
         {"-x", "@PEER", "-b", "@DIR/big", "http://h.test/"},
         {page()},
         files},
        {"1216: a file's domain cookie and its host-only ones",
         {"-x", "@PEER", "-b", "@DIR/tail", "http://example.fake/c/1216", "http://bexample.fake/c/1216"},
         {page(), page()},
         files},
        {"a missing file is no error",
         {"-x", "@PEER", "-b", "@DIR/none", "-c", "@JAR", "http://example.fake/"},
         {page("Set-Cookie: a=1\r\n")},
         files},
    };
    for (const Case &c : cases)
        expectAsCurl(c);

    // Case 409: a file's cookie for a public suffix is refused as one from a
    // server is (curl 7.88 takes it from a file).
    {
        TempDir dir("vellumo-jar");
        dir.file("suffix", ".co.uk\tTRUE\t/\tFALSE\t0\tbad\tnot-allowed\n"
                           "foo.co.uk\tTRUE\t/\tFALSE\t0\tgood\tallowed\n"
                           "Set-Cookie: worse=1; domain=uk\n");
        ScriptedPeer peer(ScriptedPeer::httpReplies({page()}));
        const Side ours =
            runOn(false, peer, dir, {"-x", "@PEER", "-b", "@DIR/suffix", "http://foo.co.uk/409"});
        EXPECT_EQ(ours.run.status, 0) << ours.run.err;
        EXPECT_EQ(ours.cookies, (std::vector<std::string>{"good=allowed"}));
    }

    // Case 420: an expired Set-Cookie deletes what a file gave too, as RFC
    // 6265 and curl's case expect (curl 7.88 here keeps two of them).
    TempDir dir("vellumo-jar");
    dir.file("expire", files.back().second);
    ScriptedPeer peer(ScriptedPeer::httpReplies(
        {page("Set-Cookie: mycookie=; Max-Age=-1; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
              "Set-Cookie: mycookie3=; Path=/func_test; Max-Age=-1; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
              "Set-Cookie: mycookie1=; Path=/; Max-Age=-1; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n")}));
    const Side ours =
        runOn(false, peer, dir,
              {"-x", "@PEER", "-b", "@DIR/expire", "-c", "@JAR", "http://h.test/func_test/del_cookie"});
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    EXPECT_EQ(ours.cookies,
              (std::vector<std::string>{"mycookie3=900; mycookie6=991; mycookie=1200; mycookie1=4900"}));
    EXPECT_EQ(ours.jar, "# Netscape HTTP Cookie File\n# https://curl.se/docs/http-cookies.html\n"
                        "# This file was generated by libcurl! Edit at your own risk.\n\n"
                        "h.test\tFALSE\t/func_test\tFALSE\t21709598616\tmycookie6\t991\n");
}

// Cases 1561, 1562 and 414 in spirit: a Secure cookie set over https goes
// back over https only, the plain one to the same name over http too.
TEST(HttpgetCookieJar, SecureCookiesOverHttpsAsCurl)
{
    const std::string set = page("Set-Cookie: s=1; Secure; Path=/\r\nSet-Cookie: p=1; Path=/\r\n");
    TlsPeer tls(TestCertificates::shared().otherName(), {set, page(), set, page()});
    ScriptedPeer plain(ScriptedPeer::httpReplies({page(), page()}));
    TempDir dir("vellumo-jar");
    const std::string https = "https://other.example:" + std::to_string(tls.port());
    const auto runWith = [&](bool curl, size_t first) {
        const std::string jar = dir.path(curl ? "curl.jar" : "ours.jar");
        std::vector<std::string> line = {
            "-s",         "-S",
            "-o",         "/dev/null",
            "--cacert",   TestCertificates::shared().caFile(),
            "--resolve",  "other.example:" + std::to_string(tls.port()) + ":127.0.0.1",
            "--resolve",  "other.example:" + std::to_string(plain.port()) + ":127.0.0.1",
            "-c",         jar,
            https + "/a", "http://other.example:" + std::to_string(plain.port()) + "/b",
            https + "/c"};
        Side side;
        if (curl) {
            line.insert(line.begin(), {"/usr/bin/curl", "-0"});
            side.run = run(line);
        } else {
            side.run = httpget(line);
        }
        EXPECT_TRUE(plain.waitFinished(first + 1, 5000));
        side.cookies = {cookieLine(tls.received(2 * first)), cookieLine(plain.received(first)),
                        cookieLine(tls.received(2 * first + 1))};
        side.jar = readFile(jar);
        return side;
    };
    const Side curl = runWith(true, 0);
    const Side ours = runWith(false, 1);
    ASSERT_EQ(curl.run.status, 0) << curl.run.err;
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    EXPECT_EQ(ours.cookies, curl.cookies);
    EXPECT_EQ(ours.cookies, (std::vector<std::string>{"", "p=1", "p=1; s=1"}));
    EXPECT_EQ(ours.jar, curl.jar);
}

// -c - writes the jar to standard output after the body; a file that cannot
// be written is warned of, and the run's outcome stays (curl tells it only
// under -v).
TEST(HttpgetCookieJar, JarOnStandardOutputAndUnwritableFile)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({page("Set-Cookie: a=1\r\n"), page("Set-Cookie: a=1\r\n")}));
    const std::string url = "http://" + peer.address() + "/";
    const Outcome ours = httpget({"-s", "-c", "-", url});
    const Outcome curl = run({"/usr/bin/curl", "-0", "-s", "-c", "-", url});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, curl.out);
    EXPECT_TRUE(ours.out.starts_with("ok\n# Netscape HTTP Cookie File\n")) << ours.out;

    TempDir dir("vellumo-jar");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ScriptedPeer second(ScriptedPeer::httpReplies({page("Set-Cookie: a=1\r\n")}));
    const Outcome r = run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", Httpget, "-c",
                           dir.path("jar"), "http://" + second.address() + "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_NE(r.err.find("warning: -c: cannot write the cookies to " + dir.path("jar")), std::string::npos)
        << r.err;
}

} // namespace
