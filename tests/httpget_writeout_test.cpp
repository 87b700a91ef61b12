// SPDX-License-Identifier: Apache-2.0
// -w in-process: each kind of mark in a format against one transfer, the
// plain and the JSON form of the same values, and what is left as typed.
// Compared as a program with curl 7.88 in httpget_curl_test.cpp.
#include "httpget/WriteOut.h"

#include <gtest/gtest.h>

namespace
{

TTransferInfo transfer()
{
    TTransferInfo info;
    info.UrlEffective = "http://h:8080/p?q";
    info.RemoteIp = "127.0.0.1";
    info.RemotePort = 8080;
    info.ResponseCode = 204;
    info.NumRedirects = 2;
    info.Header = "HTTP/1.0 204 No Content\r\nServer: s/1\r\ncontent-TYPE:  text/html; charset=x \r\n"
                  "X-Twice: one\r\nX-Twice: two\r\n\r\n";
    info.SizeHeader = 90;
    info.SizeDownload = 1000;
    info.TimeTotal = 0.25;
    info.TimeConnect = 0.0000004;
    info.UrlNum = 1;
    info.Method = "POST";
    info.Scheme = "HTTP";
    info.HttpVersion = "1.1";
    info.FilenameEffective = "out.html";
    info.Referer = "http://r/";
    info.LocalIp = "127.0.0.1";
    info.LocalPort = 40000;
    info.NumConnects = 3;
    info.SizeRequest = 120;
    return info;
}

TEST(HttpgetWriteOut, EachMarkExpanded)
{
    struct Case {
        std::string format, text;
    };
    const std::vector<Case> cases = {
        {"%{http_code} %{response_code}", "204 204"},
        {"%{content_type}|", "text/html; charset=x|"},
        {"%{url_effective} %{remote_ip}:%{remote_port} %{num_redirects}",
         "http://h:8080/p?q 127.0.0.1:8080 2"},
        {"%{size_header} %{size_download} %{size_upload} %{exitcode}", "90 1000 0 0"},
        {"%{time_total} %{time_connect} %{time_namelookup}", "0.250000 0.000000 0.000000"},
        {"%{speed_download}", "4000"},
        {"[%{redirect_url}][%{errormsg}]", "[][]"},
        {"%header{server}|%header{CONTENT-type}|%header{x-twice}|%header{none}|",
         "s/1|text/html; charset=x|one||"},
        {"a\\nb\\tc\\rd", "a\nb\tc\rd"},
        {"%{urlnum} %{method} %{scheme} %{http_version} [%{filename_effective}] %{referer}",
         "1 POST HTTP 1.1 [out.html] http://r/"},
        {"%{local_ip}:%{local_port} %{num_connects} %{size_request}", "127.0.0.1:40000 3 120"},
        // The status line and the blank line are no header lines.
        {"%{num_headers}", "4"},
        // Names in any case, as curl takes them.
        {"%{HTTP_CODE} %{Url_Effective}", "204 http://h:8080/p?q"},
        // A doubled backslash stays doubled, as in curl 7.88.
        {"a\\\\b\\\\n|\\\\\\n", "a\\\\b\\\\n|\\\\\n"},
        // A transfer that succeeded drops what follows %{onerror}.
        {"shown%{onerror}hidden %{http_code}", "shown"},
        {"%%|%%{http_code}|100%", "%|%{http_code}|100%"},
        // What is no mark stays as typed.
        {"a\\qb x\\", "a\\qb x\\"},
        {"%z% %{http_code %header{server", "%z% %{http_code %header{server"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<std::string> warnings;
        EXPECT_EQ(expandWriteOut(c.format, transfer(), warnings), c.text);
        EXPECT_TRUE(warnings.empty());
    }
}

TEST(HttpgetWriteOut, UnknownNamesWarnedAndLeftOut)
{
    std::vector<std::string> warnings;
    EXPECT_EQ(expandWriteOut("a%{foo}b%{}c%{http_code}", transfer(), warnings), "abc204");
    EXPECT_EQ(warnings, (std::vector<std::string>{"unknown --write-out variable: 'foo'",
                                                  "unknown --write-out variable: ''"}));
}

TEST(HttpgetWriteOut, CodesPaddedInTextButNumbersInJson)
{
    TTransferInfo info;
    info.ResponseCode = 7;
    info.ExitCode = 28;
    info.ErrorMessage = "said \"no\"\n\x01\\";
    info.UrlEffective = "http://h/";
    std::vector<std::string> warnings;
    EXPECT_EQ(expandWriteOut("%{http_code} %{response_code} %{exitcode}", info, warnings), "007 007 28");
    info.HttpVersion = "0";
    info.Method = "GET";
    EXPECT_EQ(
        expandWriteOut("%{json}", info, warnings),
        "{\"content_type\":null,\"errormsg\":\"said \\\"no\\\"\\n\\u0001\\\\\",\"exitcode\":28,"
        "\"filename_effective\":null,\"http_code\":7,\"http_version\":\"0\",\"local_ip\":null,"
        "\"local_port\":0,\"method\":\"GET\",\"num_connects\":0,\"num_headers\":0,\"num_redirects\":0,"
        "\"redirect_url\":null,\"referer\":null,\"remote_ip\":null,\"remote_port\":0,\"response_code\":7,"
        "\"scheme\":null,\"size_download\":0,\"size_header\":0,\"size_request\":0,\"size_upload\":0,"
        "\"speed_download\":0,\"time_appconnect\":0.000000,\"time_connect\":0.000000,"
        "\"time_namelookup\":0.000000,\"time_starttransfer\":0.000000,\"time_total\":0.000000,"
        "\"url\":null,\"url_effective\":\"http://h/\",\"urlnum\":0}");
    // A failed transfer keeps what follows %{onerror}.
    EXPECT_EQ(expandWriteOut("a%{onerror}b %{exitcode}", info, warnings), "ab 28");
    EXPECT_TRUE(warnings.empty());
}

// %{stdout}, %{stderr} and %output{} each start a piece that goes where
// they say; a switch with nothing before it leaves no empty piece.
TEST(HttpgetWriteOut, PiecesGoWhereTheFormatSays)
{
    using T = TWriteOutPiece::TTarget;
    std::vector<std::string> warnings;
    const std::vector<TWriteOutPiece> pieces = writeOutPieces(
        "%{stderr}a%{STDOUT}b%output{f.txt}c%output{>>g.txt}d%{stdout}%{stderr}e", transfer(), warnings);
    ASSERT_EQ(pieces.size(), 5u);
    const std::vector<std::tuple<T, std::string, bool, std::string>> expected = {
        {T::Stderr, "", false, "a"},   {T::Stdout, "", false, "b"}, {T::File, "f.txt", false, "c"},
        {T::File, "g.txt", true, "d"}, {T::Stderr, "", false, "e"},
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::tie(pieces[i].Target, pieces[i].File, pieces[i].Append, pieces[i].Text), expected[i]);
    }
    EXPECT_TRUE(warnings.empty());
}

} // namespace
