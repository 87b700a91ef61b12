// SPDX-License-Identifier: Apache-2.0
// -J: the file name a reply's Content-Disposition offers, made safe to
// create in the current folder.
#pragma once

#include <optional>
#include <string>

// The base name of the filename= parameter in a Content-Disposition value
// (quoted or not; filename*= is not read, as curl does not), or nothing when
// the value offers no name that is safe to create here: none, empty, "." or
// "..", one with a control character, or one longer than a folder entry.
std::optional<std::string> dispositionName(const std::string &value);
