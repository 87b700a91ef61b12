// SPDX-License-Identifier: Apache-2.0
// -F/--form: a multipart/form-data body from curl's field syntax:
// "name=text", "name=@file" (an upload), "name=<file" (a text field read
// from a file), each optionally followed by ";type=..." and ";filename=...".
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TMultipartForm {
    std::string ContentType; // with its boundary
    std::string Body;
};

// `read` gives a file's bytes ("-" standard input); a field without '='
// fills `error`.
TMultipartForm buildForm(const std::vector<std::string> &fields,
                         const std::function<std::string(const std::string &)> &read, std::string &error);
