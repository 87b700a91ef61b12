/*
 * Splits an address into the parts a request needs, and resolves a reference against a base. Both
 * paths first run the text through prepared, which encodes or refuses what the grammar would not
 * take, then check the port on the plain text, and only then call uriparser. The parsed ranges
 * point into the prepared text, so that text has to outlive them. Errors are thrown as exceptions,
 * and an address quoted in one goes through shownAddress, which masks a password.
 */
#include "http/Address.h"

#include "http/HttpRules.h"
#include "platform/Classes.h"
#include "socket/HostName.h"
#include "text/Decimal.h"
#include "text/Shown.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

constexpr uint64_t MaxPort = 65535;
constexpr size_t MaxPortDigits = 5;

// A parsed URI that frees what the parser allocated.
struct TParsedUri {
    UriUriA Uri{};
    // Set only after a parse or a resolution has succeeded, so the destructor frees nothing for a
    // Uri that was never filled.
    bool Owned = false;
    TParsedUri() = default;
    // A copy would hold the same pointers, and the two destructors would free them twice.
    TParsedUri(const TParsedUri &) = delete;
    TParsedUri &operator=(const TParsedUri &) = delete;
    ~TParsedUri()
    {
        if (Owned)
            uriFreeUriMembersA(&Uri);
    }
};

// An absent part and an empty one both come out as "". Callers that must tell them apart test
// range.first themselves.
std::string text(const UriTextRangeA &range)
{
    return range.first ? std::string(range.first, range.afterLast) : std::string();
}

bool isHex(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

int hexValue(char ch)
{
    // Valid only for characters isHex accepts. Setting bit 0x20 folds upper case into lower: 'F'
    // (0x46) becomes 'f' (0x66), which gives 15.
    return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
}

[[noreturn]] void malformed(const std::string &what, const std::string &address)
{
    throw EMalformedAddress(what + " in address '" + shownAddress(address) + "'");
}

// Lower-case digits, as curl writes them: a server sees the same bytes from both.
void percentEncode(std::string &out, unsigned char byte)
{
    static const char HexDigits[] = "0123456789abcdef";
    out += '%';
    out += HexDigits[byte >> 4];
    out += HexDigits[byte & 15];
}

std::string percentDecoded(const std::string &encoded)
{
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        // A "%" without two hex digits after it stays as it is. Decoding is a single pass, so
        // "%2541" gives "%41" and not "A".
        if (encoded[i] == '%' && i + 2 < encoded.size() && isHex(encoded[i + 1]) && isHex(encoded[i + 2])) {
            out += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

// The text made ready for the RFC 3986 grammar: the fragment goes (it is
// never sent), and what a request line may not carry as it stands is
// percent-encoded: bytes outside ASCII everywhere (an international host
// name is decoded again before its conversion), and in the path and query
// also blanks, the characters RFC 3986 leaves out ("<>\"\\^`{|}" and
// brackets) and a "%" that starts no escape; a blank in the query becomes
// "+", as curl writes it. Control characters are refused.
std::string prepared(std::string address, TAddressSource source)
{
    // Kept because address is rewritten below, while messages should quote what the caller gave.
    const std::string original = address;
    if (source == TAddressSource::Location) {
        // Control characters count as blank here, so a tab or CR at either end of a Location value
        // is dropped, while one in the middle is refused below.
        const auto blank = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
        size_t begin = 0;
        size_t end = address.size();
        while (begin < end && blank(address[begin]))
            ++begin;
        while (end > begin && blank(address[end - 1]))
            --end;
        address = address.substr(begin, end - begin);
    }
    // This has to run before the encoding loop: strchr there would also match a NUL, as it finds
    // the terminator of its list.
    for (const char ch : address) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f)
            malformed("a control character", original);
        if (byte == ' ' && source == TAddressSource::Typed)
            malformed("a blank", original);
    }
    // Without a "#", find gives npos, and min turns that into the size, so nothing is erased.
    address.erase(std::min(address.find('#'), address.size()));
    // What curl guesses: without "scheme:/" a typed address is an http one.
    if (source == TAddressSource::Typed) {
        const size_t colon = schemeEnd(address);
        if (address.starts_with("//"))
            address = "http:" + address;
        else if (colon == std::string::npos || address.compare(colon + 1, 1, "/") != 0)
            address = "http://" + address;
    }

    size_t rest = 0;
    const size_t colon = schemeEnd(address);
    if (colon != std::string::npos)
        rest = colon + 1;
    // Without "//" the authority is empty, and everything after the scheme follows the stricter
    // path rules. Inside an authority, brackets must stay because they enclose an IPv6 literal.
    size_t authorityEnd = rest;
    if (address.compare(rest, 2, "//") == 0)
        authorityEnd = std::min(address.find_first_of("/?", rest + 2), address.size());

    std::string out = address.substr(0, rest);
    const size_t query = address.find('?', authorityEnd);
    for (size_t i = rest; i < address.size(); ++i) {
        const char ch = address[i];
        const auto byte = static_cast<unsigned char>(ch);
        const bool inAuthority = i < authorityEnd;
        // The side of the "?" decides how a blank is written: "/a b?c d" becomes "/a%20b?c+d".
        if (ch == ' ' && query != std::string::npos && i > query)
            out += '+';
        else if (byte >= 0x80 ||
                 (!inAuthority && (std::strchr(" \"<>\\^`{|}[]", ch) ||
                                   (ch == '%' && !(i + 2 < address.size() && isHex(address[i + 1]) &&
                                                   isHex(address[i + 2]))))))
            percentEncode(out, byte);
        else
            out += ch;
    }
    return out;
}

// On success target points into address, so the caller must keep that string alive and unchanged.
// original serves only the message.
void parse(TParsedUri &target, const std::string &address, const std::string &original)
{
    const char *errorPos = nullptr;
    if (uriParseSingleUriA(&target.Uri, address.c_str(), &errorPos) != URI_SUCCESS)
        throw EMalformedAddress("malformed address '" + shownAddress(original) + "'");
    target.Owned = true;
}

std::string hostText(const UriUriA &uri)
{
    // The parser holds an IPv6 literal as bytes, so its text is made from those and has no
    // brackets.
    if (uri.hostData.ip6)
        return addressText(uri.hostData.ip6->data, sizeof uri.hostData.ip6->data);
    return text(uri.hostText);
}

// Path and query of a parsed URI with an authority, as the request line carries them.
std::string targetOf(const UriUriA &uri)
{
    // Each segment brings its own "/", so a trailing slash shows up as an empty last segment: "a"
    // and "" give "/a/". The query is tested by its pointer, so a present but empty one keeps its
    // "?".
    std::string target;
    for (const UriPathSegmentA *segment = uri.pathHead; segment; segment = segment->next) {
        target += '/';
        target += text(segment->text);
    }
    if (target.empty())
        target += '/';
    if (uri.query.first) {
        target += '?';
        target += text(uri.query);
    }
    return target;
}

std::string lower(std::string text)
{
    for (char &ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// The port as written after the host, checked before the grammar so that
// the message can name it. Empty text means none.
std::string portText(const std::string &address)
{
    const size_t colon = schemeEnd(address);
    const size_t start = colon == std::string::npos ? 0 : colon + 1;
    if (address.compare(start, 2, "//") != 0)
        return {};
    const size_t end = std::min(address.find_first_of("/?", start + 2), address.size());
    std::string authority = address.substr(start + 2, end - start - 2);
    // The last "@" ends the credentials. Without one, rfind gives npos, adding 1 wraps it to 0,
    // and nothing is erased.
    authority.erase(0, std::min(authority.rfind('@') + 1, authority.size()));
    // The colons inside an IPv6 literal must not be taken for the port's: "[::1]:8080" is cut to
    // ":8080". Without a closing bracket no port is reported.
    if (authority.starts_with("[")) {
        const size_t close = authority.find(']');
        authority.erase(0, close == std::string::npos ? authority.size() : close + 1);
    }
    const size_t portColon = authority.find(':');
    return portColon == std::string::npos ? std::string() : authority.substr(portColon + 1);
}

// The port written in the address, 0 when none; anything but 1 to 65535 is refused.
int32_t checkedPort(const std::string &address, const std::string &original)
{
    const std::string port = portText(address);
    if (port.empty())
        return 0;
    size_t digits = 0;
    const auto number = parseDecimal(port, MaxPort, &digits);
    // The length is tested as well as the value, so "000080" is refused. Refusing 0 keeps that
    // return value free to mean that no port was written.
    if (port.size() > MaxPortDigits || digits != port.size() || !number || *number < 1) {
        // "user:pa/ss@host" reads as the port "pa": the password's start is not quoted.
        if (digits != port.size() && original.find('@') != std::string::npos)
            malformed("a bad port", original);
        throw EMalformedAddress("bad port '" + shownText(port) + "' in address '" + shownAddress(original) +
                                "'");
    }
    return static_cast<int32_t>(*number);
}

} // namespace

std::string shownAddress(const std::string &address)
{
    std::string text = address;
    size_t start = 0;
    const size_t mark = text.find("://");
    if (mark != std::string::npos && mark > 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(mark),
                    [](char ch) { return isSchemeCharacter(ch, false); }))
        start = mark + 3;
    else if (text.starts_with("//"))
        start = 2;
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const std::string authority = text.substr(start, end - start);
    const size_t colon = authority.find(':');
    size_t at = authority.rfind('@');
    if (at == std::string::npos && colon != std::string::npos) {
        // "user:pa/ss@host": the authority seems to end inside the password.
        const std::string afterColon = authority.substr(colon + 1);
        const bool port =
            std::all_of(afterColon.begin(), afterColon.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        const size_t later = text.find('@', end);
        if (!port && later != std::string::npos)
            at = later - start;
    }
    // A colon after the "@" belongs to a port: "u@host:80" has no password to mask.
    if (colon != std::string::npos && at != std::string::npos && colon < at)
        text.replace(start + colon + 1, at - colon - 1, "***");
    // Comes last because the offsets above count characters of the unconverted text.
    return shownText(text);
}

std::string hostInAddress(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

TAddress parseAddress(const std::string &given, TAddressSource source)
{
    if (given.empty())
        throw EMalformedAddress("empty address");
    const std::string address = prepared(given, source);
    if (address.empty())
        throw EMalformedAddress("empty address");

    TAddress a;
    // Runs before the parser, so that a bad port is named in the message instead of being reported
    // as a malformed address.
    a.Port = checkedPort(address, given);
    a.PortGiven = a.Port != 0;

    TParsedUri parsed;
    parse(parsed, address, given);
    // Dot segments go as in resolution (RFC 3986, 5.2.2): the address is its own base.
    TParsedUri resolved;
    if (uriAddBaseUriExA(&resolved.Uri, &parsed.Uri, &parsed.Uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS)
        throw EMalformedAddress("malformed address '" + shownAddress(given) + "'");
    resolved.Owned = true;
    const UriUriA &uri = resolved.Uri;

    a.Scheme = lower(text(uri.scheme));
    if (a.Scheme.empty())
        malformed("no scheme", given);
    if (uri.hostData.ipFuture.first)
        malformed("an unsupported host", given);
    if (uri.hostData.ip6) {
        a.Host = hostText(uri);
    } else {
        // Undoes the encoding that prepared applied to bytes outside ASCII, so asciiHostName gets
        // the name as it was written.
        const std::string host = percentDecoded(text(uri.hostText));
        if (host.empty())
            throw EMalformedAddress("no host in address '" + shownAddress(given) + "'");
        try {
            a.Host = asciiHostName(host);
        } catch (const EInvalidHostName &e) {
            // The name is the decoded one: "%1B" is an escape character again.
            throw EInvalidHostName(shownText(e.Message));
        }
    }
    if (uri.userInfo.first) {
        a.HasUserInfo = true;
        const std::string info = text(uri.userInfo);
        // The split comes before the decoding, so an encoded colon stays part of the name:
        // "a%3Ab:c" gives user "a:b" and password "c".
        const size_t colon = info.find(':');
        a.User = percentDecoded(info.substr(0, colon));
        if (colon != std::string::npos)
            a.Password = percentDecoded(info.substr(colon + 1));
    }
    if (!a.PortGiven)
        a.Port = defaultPort(a.Scheme);
    a.Target = targetOf(uri);
    a.Url = a.Scheme + "://" + hostInAddress(a.Host);
    if (a.PortGiven && a.Port != defaultPort(a.Scheme)) {
        a.Url += ':';
        a.Url += std::to_string(a.Port);
    }
    a.Url += a.Target;
    return a;
}

std::string resolveAddress(const std::string &base, const std::string &reference)
{
    // The parsed URIs point into these texts.
    const std::string baseText = prepared(base, TAddressSource::Location);
    const std::string referenceText = prepared(reference, TAddressSource::Location);
    // Called only for its exception; the port itself is copied from the resolved URI further down.
    checkedPort(referenceText, reference);
    TParsedUri baseUri;
    parse(baseUri, baseText, base);
    TParsedUri referenceUri;
    parse(referenceUri, referenceText, reference);
    TParsedUri resolved;
    if (uriAddBaseUriExA(&resolved.Uri, &referenceUri.Uri, &baseUri.Uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS)
        throw EMalformedAddress("cannot resolve '" + shownAddress(reference) + "' against '" +
                                shownAddress(base) + "'");
    resolved.Owned = true;
    const UriUriA &uri = resolved.Uri;

    const std::string scheme = lower(text(uri.scheme));
    // A reference such as "mailto:a@b" resolves without a host, and is reported as a scheme that
    // cannot be used.
    if (!uri.hostText.first && !uri.hostData.ip6)
        throw EUnsupportedScheme("unsupported scheme '" + shownText(scheme) + "' in " +
                                 shownAddress(reference));
    // The parts go in still percent-encoded, unlike the fields of TAddress, so the result can be
    // parsed as an address again.
    std::string out = scheme + "://";
    if (uri.userInfo.first) {
        out += text(uri.userInfo);
        out += '@';
    }
    out += uri.hostData.ip6 ? hostInAddress(hostText(uri)) : text(uri.hostText);
    if (uri.portText.first) {
        out += ':';
        out += text(uri.portText);
    }
    out += targetOf(uri);
    return out;
}

std::string withTwoSlashes(const std::string &address)
{
    const size_t colon = schemeEnd(address);
    if (colon == std::string::npos)
        return address;
    const std::string scheme = LowerCase(address.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return address;
    const std::string rest = address.substr(colon + 1);
    const size_t slashes = std::min(rest.find_first_not_of('/'), rest.size());
    if (slashes != 1 && slashes != 3)
        return address;
    return address.substr(0, colon + 1) + "//" + rest.substr(slashes);
}
