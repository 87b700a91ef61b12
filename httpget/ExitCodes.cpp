#include "httpget/ExitCodes.h"

#include <cstdio>

int reportFailure(const Failure &failure)
{
    if (failure.code == ExitOk) {
        std::fputs(failure.message.c_str(), stdout);
        return ExitOk;
    }
    std::fprintf(stderr, "httpget: %s\n", failure.message.c_str());
    if (failure.code == ExitUsage)
        std::fputs("Try 'httpget --help' for more information.\n", stderr);
    return failure.code;
}
