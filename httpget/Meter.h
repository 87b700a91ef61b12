// SPDX-License-Identifier: Apache-2.0
// Pieces of the progress meter on standard error.
#pragma once

#include <cstdint>
#include <string>

// "\r" and a line of '#' as wide as the share received, then the share, as
// curl's -# draws it; without a known total, the bar stays empty.
std::string progressBar(int64_t received, int64_t total);

// "  left H:MM:SS" at the rate so far, or nothing while the total or the
// rate is unknown.
std::string timeLeft(int64_t received, int64_t total, double elapsedSeconds);
