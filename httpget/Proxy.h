// SPDX-License-Identifier: Apache-2.0
// Which proxy carries a pass: -x, or the environment's http_proxy and
// https_proxy, unless no_proxy names the host.
#pragma once

#include "http/NMHttp.h"

#include <string>

struct TSettings;

// A proxy value, [http://][USER[:PASSWORD]@]HOST[:PORT][/], read as curl
// reads it; origin names where it came from in messages. TFailure with
// ExitBadProxy for a value that is no proxy address, with ExitConnectFailed
// for another scheme.
TProxyChoice proxyAddress(const std::string &value, const std::string &origin);

// The proxy of one pass, chosen afresh for each (a redirect may lead to a
// host in no_proxy, or from http to https); none when it goes direct.
// Without -x, the variable named for the scheme (ftp_proxy for ftp://).
TProxyChoice chooseProxy(const TSettings &s, const std::string &scheme, const std::string &host);
