// SPDX-License-Identifier: Apache-2.0
// The rules of HTTP that the client keeps, each in one place, for the
// client and for those who read its replies (httpget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Whether text is a token of RFC 9110 (5.6.2): one or more of the letters,
// digits and "!#$%&'*+-.^_`|~", as a method word must be.
bool isToken(const std::string &text);

// Whether ch may stand in a scheme (RFC 3986: a letter first, then letters,
// digits, "+", "-", ".").
bool isSchemeCharacter(char ch, bool first);
// Where the scheme's ":" stands in an address, or npos when it starts with none.
size_t schemeEnd(const std::string &address);

// A line as ReadLn returns it, without its final LF and one CR right before
// it: what else the line holds, a CR of its own included, is the server's.
std::string withoutLineEnd(std::string line);
// Text without every CR and LF at its end, however many there are: for a
// line shown to a user, who has no use for either.
std::string withoutTrailingBreaks(std::string text);

// Text without the blanks and tabs around it.
std::string trimmed(const std::string &text);
// The comma-separated items of a header value, each trimmed; an empty value
// is one empty item.
std::vector<std::string> listItems(const std::string &value);

// What is wrong with a status line (without its line end) under today's
// rules: "HTTP/" in any letter case, version 1.0 or 1.1 (or a bare 2 or 3),
// blanks and a code of three digits from 100 on, as curl takes it. Message
// is the error's text, Reason the short one of StrictFault.
struct TStatusFault {
    std::string Message;
    const char *Reason;
};
std::optional<TStatusFault> statusLineFault(const std::string &line);

// Folds one Transfer-Encoding value into what the lines before it named.
// The codings apply in the order named; only chunked is decoded and it must
// come last, or the body has no end. chunked is set once chunked is named;
// bad names a coding that cannot be decoded (the last such), or
// "chunked, X" for a coding X after chunked.
void takeCodings(const std::string &value, bool &chunked, std::string &bad);
