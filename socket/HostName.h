// SPDX-License-Identifier: Apache-2.0
// Host names as the resolver and the wire take them: an international name
// becomes its ASCII form (IDNA, UTS #46 non-transitional), as browsers and
// curl look it up.
#pragma once

#include "platform/Classes.h"

#include <cstddef>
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

// An IPv4 (4 bytes, network order) or IPv6 (16 bytes) address as text, as a
// URL's host or a report shows it without brackets ("127.0.0.1", "::1"); the
// empty text for any other size.
std::string addressText(const unsigned char *bytes, size_t size);

// Whether text is an IPv6 address as a URL's brackets hold it, zone left off ("::1").
bool isIPv6Address(const std::string &text);
