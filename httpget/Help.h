// SPDX-License-Identifier: Apache-2.0
// The text of --help: every option with curl's meaning, our differences and
// the exit codes.
#pragma once

extern const char HelpText[];
