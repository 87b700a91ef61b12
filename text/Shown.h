// SPDX-License-Identifier: Apache-2.0
// Outside text made safe to quote in a message: a server's or a user's bytes
// must not move the cursor, set a terminal's title or break the line they
// are reported on.
#pragma once

#include <string>
#include <string_view>

// The text with each control character (below 0x20, and 0x7F) written as
// \xNN; every other byte, UTF-8 included, stays as it is.
std::string shownText(std::string_view text);
