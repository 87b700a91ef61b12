// SPDX-License-Identifier: Apache-2.0
// The one reader of decimal numbers in outside text: status codes, ports,
// lengths and the counts a header or an option gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The number that the decimal digits opening text make; nullopt when text
// opens with no digit or the number passes limit. digits, when given, learns
// how many digits there were (also when the number passes limit).
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t limit, size_t *digits = nullptr);
