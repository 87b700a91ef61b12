// SPDX-License-Identifier: Apache-2.0
// The form URL encoder: letters and digits stay, a blank becomes '+',
// every other byte '%XX'.
#pragma once

#include "platform/Classes.h"

#include <functional>
#include <string>

using TOnErrorEvent =
    std::function<void(TObject *Sender, const std::string &Operation, const std::string &ErrMsg)>;

class TNMURL : public TComponent
{
public:
    explicit TNMURL(TComponent *AOwner);

    std::string EncodedString() { return EncodeText(InputString); }
    std::string EncodeText(const std::string &text);

    std::string InputString;
    TOnErrorEvent OnError;
};
