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
    EXPECT_EQ(
        expandWriteOut("%{json}", info, warnings),
        "{\"content_type\":null,\"errormsg\":\"said \\\"no\\\"\\n\\u0001\\\\\",\"exitcode\":28,"
        "\"http_code\":7,\"num_redirects\":0,\"redirect_url\":null,\"remote_ip\":null,\"remote_port\":0,"
        "\"response_code\":7,\"size_download\":0,\"size_header\":0,\"size_upload\":0,\"speed_download\":0,"
        "\"time_appconnect\":0.000000,\"time_connect\":0.000000,\"time_namelookup\":0.000000,"
        "\"time_starttransfer\":0.000000,\"time_total\":0.000000,\"url_effective\":\"http://h/\"}");
    EXPECT_TRUE(warnings.empty());
}

} // namespace
