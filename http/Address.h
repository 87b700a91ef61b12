// SPDX-License-Identifier: Apache-2.0
// Addresses as RFC 3986 splits and resolves them (liburiparser underneath),
// for the HTTP client under today's rules and for httpget. What a request
// line cannot carry is percent-encoded where curl encodes it and refused
// otherwise; host names come out in their ASCII form.
#pragma once

#include "http/HttpRules.h"
#include "platform/Classes.h"

#include <cstdint>
#include <string>

// An address that cannot be split or sent: no host, a bad port, a control
// character, a text that is no URI. It is a conversion error, as a port that
// is not a number always was.
class EMalformedAddress : public EConvertError
{
    using EConvertError::EConvertError;
};

// An address whose scheme the client does not speak.
class EUnsupportedScheme : public Exception
{
    using Exception::Exception;
};
// An https address while the client is not allowed to take one (AllowHttps).
class EHttpsNotAllowed : public EUnsupportedScheme
{
public:
    EHttpsNotAllowed() : EUnsupportedScheme("HTTP Secure Socket is not supported") {}
};

struct TAddress {
    std::string Scheme; // lower case
    bool HasUserInfo = false;
    std::string User;     // percent-decoded
    std::string Password; // percent-decoded
    std::string Host;     // ASCII form; an IPv6 literal without its brackets
    bool PortGiven = false;
    int32_t Port = 0;   // the one written, else the scheme's (80, 443), else 0
    std::string Target; // path and query as the request line carries them, at least "/"
    std::string Url;    // scheme, host, port (when not the scheme's), Target: no credentials, no fragment
};

// How blanks and bytes outside printable ASCII in the text are taken.
enum class TAddressSource {
    // An address as a user typed it: no scheme means "http://", a blank
    // is refused (as curl refuses it).
    Typed,
    // A Location value: blanks around it are dropped, a blank inside is
    // encoded (as curl and browsers encode it).
    Location,
};

TAddress parseAddress(const std::string &given, TAddressSource source = TAddressSource::Typed);

// The absolute address that reference names when read in the document at
// base (RFC 3986, 5.2): dot segments resolved, the fragment dropped,
// credentials in reference kept. The base is an absolute address.
std::string resolveAddress(const std::string &base, const std::string &reference);

// The host as an address or a Host line writes it: an IPv6 literal in brackets.
std::string hostInAddress(const std::string &host);

// An http or https address written with one slash or three after the
// scheme ("http:/host/", "http:///host/") as curl reads it: as if with two.
// Any other address is given back as it is.
std::string withTwoSlashes(const std::string &address);

// An address as a message may quote it: control characters as shownText
// writes them, and a password in it as "***" ("user:***@host"), whatever
// the scheme and also when the text does not parse. A password holding "/"
// still counts as one when what follows the user's ":" is no port number.
std::string shownAddress(const std::string &address);
