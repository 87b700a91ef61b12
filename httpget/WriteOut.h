// SPDX-License-Identifier: Apache-2.0
// What -w can tell about one transfer, and the expander of its format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TTransferInfo {
    std::string UrlEffective;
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

// The format with every %{name}, %header{name}, \n, \t, \r and %% filled in.
// A name we do not know stays out of the text and gets a warning in
// `warnings`, one line each, as curl gives.
std::string expandWriteOut(const std::string &format, const TTransferInfo &info,
                           std::vector<std::string> &warnings);

// The value of a reply header line (first of that name, any case), or empty.
std::string headerValue(const std::string &header, const std::string &name);
