// SPDX-License-Identifier: Apache-2.0
// The shell launch: hands a text (an address, a file) to the desktop's
// default handler for it and returns at once.
#pragma once

#include <functional>
#include <string>

namespace platform
{

// Nothing is reported: whether the desktop can open the text is its own
// business, and the caller never waits for it.
void ShellExecute(const std::string &file);

// Replaces the launcher (a test seam); an empty function restores the
// default, which starts xdg-open with the text as its single argument.
using TShellLauncher = std::function<void(const std::string &file)>;
void setShellLauncher(TShellLauncher launcher);

} // namespace platform
