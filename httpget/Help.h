// SPDX-License-Identifier: Apache-2.0
// The text of --help: every option of the table with curl's meaning, our
// differences and the exit codes.
#pragma once

#include <string>

std::string helpText();
