/*
 * Judges whether a finished fetch deserves another try and works out the pause before it. The
 * pause starts from the policy's fixed delay or a doubling one, gives way to the server's
 * Retry-After, and is then held against the total time limit. No state is kept here: the try
 * number, the elapsed time and the clock come in as arguments, so equal arguments give an equal
 * wait.
 */
#include "httpget/Retry.h"

#include "httpget/ExitCodes.h"
#include "text/Decimal.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

bool isTransient(int exitCode, int httpCode)
{
    switch (exitCode) {
    case ExitConnectFailed: // connection refused
    case ExitTimeLimit:
    case ExitEmptyReply:
    case ExitSendError:    // reset while sending
    case ExitReceiveError: // reset while receiving
        return true;
    default:
        break;
    }
    // The status counts only when the transfer itself ended well or failed for its status; a 503
    // whose body could not be written to disk is not retried.
    return (exitCode == ExitOk || exitCode == ExitHttpError) &&
           (httpCode == 408 || httpCode == 429 || httpCode == 500 || httpCode == 502 || httpCode == 503 ||
            httpCode == 504);
}

namespace
{

// Seconds; times 1000 it still fits easily in 64 bits.
constexpr int64_t MaxRetryAfter = 999999999;

// Retry-After in seconds from now, or -1 when absent or unreadable.
int64_t retryAfterSeconds(const std::string &value, int64_t nowSeconds)
{
    if (value.empty())
        return -1;
    size_t digits = 0;
    const std::optional<uint64_t> seconds = parseDecimal(value, MaxRetryAfter, &digits);
    // Ten digits or more wait the longest, whatever their value.
    if (digits == value.size())
        return value.size() > 9 || !seconds ? MaxRetryAfter : static_cast<int64_t>(*seconds);
    std::tm when{};
    const char *end = ::strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
    // Text left over after "GMT" makes the whole value unreadable.
    if (!end || *end)
        return -1;
    // A date already past gives 0, which retryWaitMs treats like a missing header, so its own
    // delay applies.
    return std::max<int64_t>(0, static_cast<int64_t>(::timegm(&when)) - nowSeconds);
}

} // namespace

int64_t retryWaitMs(const TRetryPolicy &policy, int retry, const std::string &retryAfter, int64_t elapsedMs,
                    int64_t nowSeconds)
{
    int64_t wait = policy.DelayMs;
    if (wait == 0) {
        wait = 1000;
        // Retry 1 waits 1000 ms, retry 4 waits 8000 and retry 10 waits 512000; from retry 11 on it
        // is 600000. The bound on wait also ends the doubling long before it could overflow.
        for (int i = 1; i < retry && wait < 600000; ++i)
            wait *= 2;
        wait = std::min<int64_t>(wait, 600000);
    }
    const int64_t after = retryAfterSeconds(retryAfter, nowSeconds);
    // Replaces the delay even when it is shorter: "2" gives 2000 ms whatever the policy says.
    if (after > 0)
        wait = std::min<int64_t>(after, MaxRetryAfter) * 1000;
    // The server's own wait is not cut short: past the limit, no retry.
    if (after > 0 && policy.MaxTimeMs > 0 && elapsedMs + wait > policy.MaxTimeMs)
        return RetryAfterPastLimit;
    if (policy.MaxTimeMs > 0) {
        // Here a delay of our own may be shortened: with a limit of 10000 ms and 9000 gone, a wait
        // of 4000 becomes 1000.
        const int64_t left = policy.MaxTimeMs - elapsedMs;
        if (left <= 0)
            return -1;
        wait = std::min(wait, left);
    }
    return wait;
}

void waitMs(int64_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
