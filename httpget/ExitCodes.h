// SPDX-License-Identifier: Apache-2.0
// How a run of httpget ends: curl's exit codes, where the meaning is the
// same, and the failure that carries one to the top with its message.
#pragma once

#include <string>

enum TExitCode : int {
    ExitOk = 0,
    // A scheme other than http and https, or a reply that is not HTTP/1.x.
    ExitUnsupportedProtocol = 1,
    ExitUsage = 2,
    ExitMalformedAddress = 3,
    ExitBadProxy = 5,
    ExitHostNotFound = 6,
    ExitConnectFailed = 7,
    ExitWeirdReply = 8,
    ExitShortBody = 18,
    ExitHttpError = 22,
    ExitWriteError = 23,
    // A request body that the request cannot frame (-T - over HTTP/1.0).
    ExitUploadFailed = 25,
    ExitReadError = 26,
    ExitTimeLimit = 28,
    ExitTlsHandshake = 35,
    ExitTooManyRedirects = 47,
    // An option's value that does not read as its form says (--resolve, --connect-to).
    ExitOptionSyntax = 49,
    ExitEmptyReply = 52,
    ExitSendError = 55,
    ExitReceiveError = 56,
    ExitRangeError = 33,
    ExitCertificate = 60,
    // A Transfer-Encoding or a Content-Encoding that cannot be decoded.
    ExitBadEncoding = 61,
    // A later pass needs again a body that was streamed from standard input.
    ExitRewindFailed = 65,
    ExitFileTooLarge = 63,
};

// Thrown wherever a run cannot go on. ExitOk carries text for standard
// output (--help, --version) rather than an error.
struct TFailure {
    int Code;
    std::string Message;
};

// Tells the failure where it belongs (the text of ExitOk on standard output,
// an error on standard error, with a hint after a usage error) and gives its
// exit code.
int reportFailure(const TFailure &failure);
