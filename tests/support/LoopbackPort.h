// SPDX-License-Identifier: Apache-2.0
// A loopback port that nobody listens on at this moment: a connect to it is
// refused until some program binds it.
#pragma once

#include <cstdint>

// Raises std::runtime_error when no port can be had.
uint16_t unusedLoopbackPort();
