// SPDX-License-Identifier: Apache-2.0
// One address of the run, from its checks to -w's text, tried again after
// a transient failure under --retry.
#pragma once

struct TSettings;

// The exit code of the address in s.url.
int transferWithRetries(const TSettings &s);
