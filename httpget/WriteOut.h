// SPDX-License-Identifier: Apache-2.0
// What -w can tell about one transfer, and the expander of its format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TTransferInfo {
    std::string Url; // the address asked for, before any redirect
    std::string UrlEffective;
    int UrlNum = 0; // the address's place on the command line, from 0
    std::string Method;
    std::string Scheme;            // as curl 7.88 writes it: "HTTP", "HTTPS"; empty before a connection
    std::string HttpVersion = "0"; // the reply's: "1", "1.1", "2"; "0" without a reply
    std::string FilenameEffective;
    std::string Referer; // the last request's Referer line
    std::string LocalIp;
    int LocalPort = 0;
    int NumConnects = 0;
    int64_t SizeRequest = 0; // every request's header and body
    std::string RedirectUrl; // where an unfollowed redirect pointed
    std::string RemoteIp;
    int RemotePort = 0;
    int ResponseCode = 0;
    int NumRedirects = 0;
    int ExitCode = 0;
    std::string ErrorMessage;
    std::string Header; // the last reply header, as received
    int64_t SizeHeader = 0;
    int64_t SizeDownload = 0;
    int64_t SizeUpload = 0;
    // Seconds from the start of the transfer.
    double TimeNamelookup = 0;
    double TimeConnect = 0;
    double TimeAppconnect = 0;
    double TimeStarttransfer = 0;
    double TimeTotal = 0;
};

// A run of -w's text and where it goes: %{stdout}, %{stderr} and
// %output{FILE} (%output{>>FILE} appends) switch it for the rest.
struct TWriteOutPiece {
    enum class TTarget { Stdout, Stderr, File };
    TTarget Target = TTarget::Stdout;
    std::string File;
    bool Append = false;
    std::string Text;
};

// The format with every %{name}, %header{name}, \n, \t, \r and %% filled in,
// names in any case. A name we do not know stays out of the text and gets a
// warning in `warnings`, one line each, as curl gives. %{onerror} drops the
// rest of the format when the transfer succeeded.
std::vector<TWriteOutPiece> writeOutPieces(const std::string &format, const TTransferInfo &info,
                                           std::vector<std::string> &warnings);
// The pieces' text joined, wherever each goes.
std::string expandWriteOut(const std::string &format, const TTransferInfo &info,
                           std::vector<std::string> &warnings);

// Every value of the lines of that name (any case), in order: a name may
// stand on several lines. Each is trimmed of blanks.
std::vector<std::string> headerValues(const std::string &header, const std::string &name);
// The value of a reply header line (first of that name, any case), or empty.
std::string headerValue(const std::string &header, const std::string &name);
