// SPDX-License-Identifier: Apache-2.0
// The rules of HTTP that the client keeps, each in one place, for the
// client and for those who read its replies (httpget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Today's rules: whether a reply with status code leads to another pass. A
// 3xx with a Location does, except 304, 305 and 306: not modified, use
// proxy and the unused 306 are answers in themselves.
bool isFollowedRedirect(int code, bool hasLocation);

// Today's rules: whether a reply carries no body whatever its lines
// announce: one to HEAD, an interim 1xx, 204 and 304.
bool carriesNoBody(bool headRequest, int code);

// The scheme's own port: 80 for http, 443 for https, 0 for any other.
int32_t defaultPort(const std::string &scheme);

// What one item of a Content-Length value announces under today's rules:
// an optional "+" and digits; what follows the digits is left, as curl
// leaves it. nullopt when the item is no number; LengthTooLarge for a
// number beyond any real body. A list of items must agree (RFC 9112, 6.3).
inline constexpr int64_t LengthTooLarge = -2;
std::optional<int64_t> contentLengthItem(const std::string &item);

// Whether a value holds a CR, LF or NUL: in a request line it would end the
// line early and let its holder add lines of their own.
bool holdsLineBreak(const std::string &value);

// Whether ch may stand in a scheme (RFC 3986: a letter first, then letters,
// digits, "+", "-", ".").
bool isSchemeCharacter(char ch, bool first);
// Where the scheme's ":" stands in an address, or npos when it starts with none.
size_t schemeEnd(const std::string &address);
