// SPDX-License-Identifier: Apache-2.0
// --resolve and --connect-to: where a connection goes instead of where the
// name points, read into the socket component's switches.
#pragma once

#include "socket/Psock.h"

#include <map>
#include <string>
#include <vector>

using TFixedAddresses = std::map<std::string, std::vector<ws::address_rec>>;

// Each "[+]HOST:PORT:ADDR[,ADDR...]" adds (replaces) HOST:PORT's addresses,
// each "-HOST:PORT" drops them again, in the order given. Raises TFailure
// (exit 49) on an entry that does not read so.
void addFixedAddresses(TFixedAddresses &fixed, const std::vector<std::string> &entries);
// Each "HOST1:PORT1:HOST2:PORT2" (any part empty; IPv6 in brackets) in the
// order given; raises TFailure (exit 49) likewise.
std::vector<TConnectTo> readConnectTo(const std::vector<std::string> &entries);
