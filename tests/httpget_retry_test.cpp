// SPDX-License-Identifier: Apache-2.0
// --retry in-process: which outcomes are tried again, and the wait before
// each try, with and without the server's Retry-After and --retry-max-time.
// Run as a program beside curl in httpget_exit_test.cpp.
#include "httpget/Retry.h"

#include <gtest/gtest.h>

namespace
{

// 2027-01-01 00:00:00 UTC, the time of day a Retry-After date is read against.
constexpr int64_t Now = 1798761600;

TEST(HttpgetRetry, TransientOutcomes)
{
    struct Case {
        int exitCode, httpCode;
        bool transient;
    };
    const std::vector<Case> cases = {
        {7, 0, true},
        {28, 0, true},
        {52, 0, true},
        {55, 0, true},
        {56, 0, true},
        {6, 0, false},
        {18, 0, false},
        {35, 0, false},
        {0, 200, false},
        {0, 404, false},
        {0, 408, true},
        {0, 429, true},
        {0, 500, true},
        {0, 502, true},
        {0, 503, true},
        {0, 504, true},
        {0, 501, false},
        {22, 503, true},
        {22, 404, false},
        // A reply cut short is not tried again, whatever its status said.
        {18, 503, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isTransient(c.exitCode, c.httpCode), c.transient) << c.exitCode << " " << c.httpCode;
}

TEST(HttpgetRetry, WaitBeforeEachTry)
{
    struct Case {
        TRetryPolicy policy;
        int retry;
        std::string retryAfter;
        int64_t elapsedMs;
        int64_t waitMs;
    };
    const TRetryPolicy doubling{5, 0, 0};
    const TRetryPolicy fixed{5, 3000, 0};
    const TRetryPolicy bounded{5, 0, 5000};
    const std::vector<Case> cases = {
        // One second, doubling, never beyond ten minutes.
        {doubling, 1, "", 0, 1000},
        {doubling, 2, "", 0, 2000},
        {doubling, 3, "", 0, 4000},
        {doubling, 10, "", 0, 512000},
        {doubling, 11, "", 0, 600000},
        {doubling, 1000, "", 0, 600000},
        {fixed, 1, "", 0, 3000},
        {fixed, 9, "", 0, 3000},
        // The server's word wins over the policy, in seconds or as a date.
        {fixed, 1, "5", 0, 5000},
        {doubling, 4, "1", 0, 1000},
        {doubling, 1, "0", 0, 1000},
        {doubling, 1, "Fri, 01 Jan 2027 00:00:10 GMT", 0, 10000},
        {doubling, 1, "Thu, 31 Dec 2026 23:00:00 GMT", 0, 1000},
        {doubling, 1, "999999999", 0, 999999999000},
        {doubling, 1, "99999999999999999999", 0, 999999999000},
        {doubling, 1, "0000000005", 0, 999999999000},
        // What cannot be read is no word at all.
        {fixed, 1, "soon", 0, 3000},
        {fixed, 1, "5 ", 0, 3000},
        {fixed, 1, "-5", 0, 3000},
        {fixed, 1, "Fri, 01 Jan 2027 00:00:10 GMT junk", 0, 3000},
        // --retry-max-time caps every wait by what remains, and ends the tries;
        // a Retry-After that ends past it means no retry, as in curl.
        {bounded, 1, "", 4000, 1000},
        {bounded, 1, "3600", 1000, RetryAfterPastLimit},
        {bounded, 1, "2", 1000, 2000},
        {bounded, 3, "", 0, 4000},
        {bounded, 1, "", 5000, -1},
        {bounded, 1, "", 9000, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("retry " + std::to_string(c.retry) + " after '" + c.retryAfter + "' at " +
                     std::to_string(c.elapsedMs));
        EXPECT_EQ(retryWaitMs(c.policy, c.retry, c.retryAfter, c.elapsedMs, Now), c.waitMs);
    }
}

} // namespace
