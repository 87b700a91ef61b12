// SPDX-License-Identifier: Apache-2.0
// A string list of header lines ("Name: value") with lookup by field name.
#pragma once

#include "platform/Classes.h"

#include <string>

class TExStringList : public TStringList
{
public:
    // Index of the first line whose text before its first ':' equals name
    // (ASCII case folding); -1 when none. Binary search when sorted.
    int IndexOfFieldName(const std::string &name) const;
    // Sets "name: value" in place or appends it; an empty value deletes it.
    void SetFieldValue(const std::string &name, const std::string &value);
};
