/*
 * Prints ExitOk text unchanged, so it must bring its own line end, while error text gets a prefix
 * and newline.
 */
#include "httpget/ExitCodes.h"

#include <cstdio>

int reportFailure(const TFailure &failure)
{
    if (failure.Code == ExitOk) {
        std::fputs(failure.Message.c_str(), stdout);
        return ExitOk;
    }
    std::fprintf(stderr, "httpget: %s\n", failure.Message.c_str());
    if (failure.Code == ExitUsage)
        std::fputs("Try 'httpget --help' for more information.\n", stderr);
    return failure.Code;
}
