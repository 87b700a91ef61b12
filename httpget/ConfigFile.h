// SPDX-License-Identifier: Apache-2.0
// -K/--config: options read from a file in curl's config syntax, one a line:
// "url = http://x/", "--output file", "silent", "-H \"X-A: 1\"", '#' comments.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The command line with every -K FILE, -KFILE, --config FILE and
// --config=FILE replaced by the file's options ("-" is standard input), and
// so the files that a file names in turn; `read` gives a file's text.
std::vector<std::string> expandConfig(const std::vector<std::string> &arguments,
                                      const std::function<bool(const std::string &)> &takesValue,
                                      const std::function<std::string(const std::string &)> &read,
                                      std::string &error);
