// SPDX-License-Identifier: Apache-2.0
// The message of what a call throws, for tests that check an error's text.
#pragma once

#include "platform/Classes.h"

#include <string>

// The Message of the exception of class E that f throws; empty when f
// returns normally. An exception of another class leaves the test.
template <typename E = Exception, typename F> std::string errorOf(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e.Message;
    }
    return "";
}
