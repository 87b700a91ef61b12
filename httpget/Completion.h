// SPDX-License-Identifier: Apache-2.0
// The bash completion script, made from the option table when httpget is built.
#pragma once

#include <string>

std::string completionScript();
