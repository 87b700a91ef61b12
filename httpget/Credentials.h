// SPDX-License-Identifier: Apache-2.0
// -u's two habits that the HTTP client leaves to its caller: a password asked
// for on the terminal, and a user name sent with an empty password.
#pragma once

#include <optional>
#include <string>

std::string base64(const std::string &bytes);

// Asks for USER's password on the controlling terminal without echo; nothing
// when there is no terminal to ask on.
std::optional<std::string> askPassword(const std::string &user);
