// SPDX-License-Identifier: Apache-2.0
// Host names as the resolver and the wire take them: an international name
// becomes its ASCII form (IDNA, UTS #46 non-transitional), as browsers and
// curl look it up.
#pragma once

#include "platform/Classes.h"

#include <string>

// A host name that cannot be looked up: no ASCII form, or characters that no
// host name holds.
class EInvalidHostName : public Exception
{
    using Exception::Exception;
};

// The name in the form the resolver, the Host line, SNI and the certificate
// check use. A name that is ASCII already comes back unchanged: names like
// "my_host" on a local network are looked up as typed.
std::string asciiHostName(const std::string &name);
