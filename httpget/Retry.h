// SPDX-License-Identifier: Apache-2.0
// --retry: which outcomes are worth another try, and how long to wait first.
#pragma once

#include <cstdint>
#include <string>

struct TRetryPolicy {
    int Tries = 0;         // --retry: further tries after the first
    int64_t DelayMs = 0;   // --retry-delay; 0: one second, doubling up to ten minutes
    int64_t MaxTimeMs = 0; // --retry-max-time; 0: no limit
};

// A time limit, a connection refused or reset, and the replies that say
// "later" (408, 429, 500, 502, 503, 504).
bool isTransient(int exitCode, int httpCode);

// The wait in milliseconds before try number `retry` (1 for the first
// retry), from the policy and the reply's Retry-After value (seconds or an
// HTTP date; `nowSeconds` is the time of day it is read against), never
// beyond what remains of --retry-max-time after `elapsedMs`. Negative when
// no time remains for another try (RetryAfterPastLimit: the server's
// wait leaves none).
int64_t retryWaitMs(const TRetryPolicy &policy, int retry, const std::string &retryAfter, int64_t elapsedMs,
                    int64_t nowSeconds);

// retryWaitMs's answer when the reply's Retry-After would end beyond
// --retry-max-time: no retry, as curl (a wait cut short would ask again
// before the server said it is ready).
inline constexpr int64_t RetryAfterPastLimit = -2;

// Sleeps without using the processor.
void waitMs(int64_t ms);
