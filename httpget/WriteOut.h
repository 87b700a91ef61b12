// SPDX-License-Identifier: Apache-2.0
// What -w can tell about one transfer, and the expander of its format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TransferInfo {
    std::string urlEffective;
    std::string redirectUrl; // where an unfollowed redirect pointed
    std::string remoteIp;
    int remotePort = 0;
    int responseCode = 0;
    int numRedirects = 0;
    int exitCode = 0;
    std::string errorMessage;
    std::string header; // the last reply header, as received
    int64_t sizeHeader = 0;
    int64_t sizeDownload = 0;
    int64_t sizeUpload = 0;
    // Seconds from the start of the transfer.
    double timeNamelookup = 0;
    double timeConnect = 0;
    double timeAppconnect = 0;
    double timeStarttransfer = 0;
    double timeTotal = 0;
};

// The format with every %{name}, %header{name}, \n, \t, \r and %% filled in.
// A name we do not know stays out of the text and gets a warning in
// `warnings`, one line each, as curl gives.
std::string expandWriteOut(const std::string &format, const TransferInfo &info,
                           std::vector<std::string> &warnings);

// The value of a reply header line (first of that name, any case), or empty.
std::string headerValue(const std::string &header, const std::string &name);
