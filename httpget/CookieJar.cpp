/*
 * Turns Set-Cookie values and cookie files into stored cookies, and stored cookies back into a
 * Cookie request line or file text. A server's value goes through parseSetCookie, which checks it
 * against the request target and settles domain, path and expiry; the result then either removes
 * the cookie in the same slot or goes to Store, which replaces or evicts. ReadFile uses the same
 * parser for "Set-Cookie:" lines and takes tab-separated lines apart itself. Expires counts
 * seconds since the Unix epoch, with 0 for a session cookie, while Created is a serial number that
 * decides eviction and order. The caller passes the clock in as `now`; Store drops expired
 * cookies, and the const methods just skip them.
 */
#include "httpget/CookieJar.h"

#include "socket/HostName.h"

#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace
{

constexpr int64_t MaxSeconds = std::numeric_limits<int64_t>::max() / 2;
// A Set-Cookie value past this is refused before it is read: no cookie in
// bounds comes near it.
constexpr size_t MaxSetCookieLength = 8192;

// ASCII letters only, whatever the locale, so bytes of 0x80 and above pass through unchanged.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), lower);
    return text;
}

bool sameText(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, as std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Blanks inside the text stay; a text of nothing but blanks gives an empty string.
std::string trimmedOf(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(start, end + 1 - start));
}

// Control characters would break the Cookie line or the tab-separated file.
bool plainText(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a byte of 0x80 or above would be negative and count as a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Tests the shape alone: a colon anywhere, or nothing but digits and dots, so "1.2.3" counts here
// though isFullAddress refuses it.
bool isIpLiteral(const std::string &host)
{
    return host.find(':') != std::string::npos ||
           (!host.empty() &&
            std::all_of(host.begin(), host.end(), [](char c) { return isDigit(c) || c == '.'; }));
}

// As curl: this machine's own names are trusted like https, so that a
// Secure cookie of a local server works over plain http.
bool secureContext(const TCookieTarget &target)
{
    return target.Secure || sameText(target.Host, "localhost") || target.Host == "127.0.0.1" ||
           target.Host == "::1";
}

bool domainMatches(const std::string &host, const std::string &domain)
{
    if (sameText(host, domain))
        return true;
    return !isIpLiteral(host) && host.size() > domain.size() &&
           host[host.size() - domain.size() - 1] == '.' &&
           sameText(std::string_view(host).substr(host.size() - domain.size()), domain);
}

// Query and fragment are cut off, and a target that does not then start with a slash counts as
// "/"; callers rely on the leading slash.
std::string requestPath(const std::string &target)
{
    std::string path = target.substr(0, target.find_first_of("?#"));
    return path.starts_with("/") ? path : "/";
}

// The directory of the request path, with its trailing slash, as curl keeps it.
std::string defaultPath(const std::string &target)
{
    const std::string path = requestPath(target);
    // The slash is always found, as requestPath gives a path that starts with one: "/a/b?x"
    // becomes "/a/b", the last slash is at 2, and the result is "/a/".
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash + 1);
}

// A Path in double quotes is taken as curl takes it: kept as written, matched without them.
std::string unquoted(const std::string &path)
{
    return path.size() >= 2 && path.front() == '"' && path.back() == '"' ? path.substr(1, path.size() - 2)
                                                                         : path;
}

// The path as matched: no quotes, no trailing slash but the root's.
std::string bare(const std::string &path)
{
    std::string p = unquoted(path);
    if (p.size() > 1 && p.ends_with("/"))
        p.pop_back();
    return p;
}

// As curl 7.88 replaces cookies: the name in any case, and "/p/" the same path as "/p".
bool sameSlot(const TCookie &a, const TCookie &b)
{
    return sameText(a.Name, b.Name) && sameText(a.Domain, b.Domain) && bare(a.Path) == bare(b.Path);
}

bool pathMatches(const std::string &stored, const std::string &target)
{
    // "/dir/" kept for a default path matches "/dir" itself as well.
    const std::string cookiePath = bare(stored);
    const std::string path = requestPath(target);
    if (!path.starts_with(cookiePath))
        return false;
    // The match must end at a segment border: "/docs" covers "/docs" and "/docs/x" but not
    // "/docsx". A root cookie passes by its own trailing slash.
    return path.size() == cookiePath.size() || cookiePath.ends_with("/") || path[cookiePath.size()] == '/';
}

bool expired(const TCookie &c, int64_t now)
{
    // Zero marks a session cookie, which has no end by the clock; a cookie whose time equals `now`
    // is already gone.
    return c.Expires != 0 && c.Expires <= now;
}

// The list is looked up once, on the first call, and kept for the life of the process. The result
// may be null, which isPublicSuffix provides for.
const psl_ctx_t *suffixList()
{
    // The system's list when it is there (Debian's publicsuffix package), else
    // the one built into libpsl; neither is ever freed.
    static const psl_ctx_t *const list = [] {
        const psl_ctx_t *latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// The digits of a cookie date's token: 1 to maxDigits of them, then nothing
// but non-digits.
std::optional<int> digitsField(std::string_view token, size_t minDigits, size_t maxDigits, size_t &used)
{
    size_t n = 0;
    int value = 0;
    // Reads one digit more than allowed, so that too long a run is noticed without reading all of
    // it: "1994" with a maximum of 2 stops at n = 3 and is refused instead of being taken as 19.
    while (n < token.size() && isDigit(token[n]) && n < maxDigits + 1) {
        value = value * 10 + (token[n] - '0');
        ++n;
    }
    if (n < minDigits || n > maxDigits)
        return std::nullopt;
    // Set on success only, so a caller must check the result before using it.
    used = n;
    return value;
}

// Three fields of one or two digits parted by colons: "08:49:37" gives 8, 49 and 37. The ranges
// are left for cookieDate to check, and text after the third field is ignored.
std::optional<std::array<int, 3>> timeToken(std::string_view token)
{
    std::array<int, 3> hms{};
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        size_t used = 0;
        const std::optional<int> field = digitsField(token.substr(at), 1, 2, used);
        if (!field)
            return std::nullopt;
        hms[i] = *field;
        at += used;
        if (i < 2) {
            if (at >= token.size() || token[at] != ':')
                return std::nullopt;
            ++at;
        }
    }
    return hms;
}

// Days from the Unix epoch to a Gregorian date, counted in eras of 400 years (146097 days). For y
// = 2000, m = 3, d = 1 the era is 5 and the other terms are 0, so the result is 5 * 146097 -
// 719468 = 11017.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // The year is taken to start in March, which puts the leap day at its very end; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year from 0: March maps to month 0 and February to 11, and (153 *
    // month + 2) / 5 gives the days before that month, such as 31 for April.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Digits, letters and the colon are not delimiters, which keeps a time such as "08:49:37" together
// as one token.
bool isDelimiter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2f) || (u >= 0x3b && u <= 0x40) || (u >= 0x5b && u <= 0x60) ||
           (u >= 0x7b && u <= 0x7e);
}

// Gives at least one part, even for an empty text, so parts[0] can be read without a check. The
// parts are views into `text`, which must outlive them unchanged.
std::vector<std::string_view> splitOn(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Four dotted numbers of 0 to 255, or an IPv6 address: not "0.0.1".
bool isFullAddress(const std::string &host)
{
    if (isIPv6Address(host))
        return true;
    const std::vector<std::string_view> parts = splitOn(host, '.');
    // The length check comes before std::stoi, so that the number is short enough to convert
    // without an exception.
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
               return !part.empty() && part.size() <= 3 && std::all_of(part.begin(), part.end(), isDigit) &&
                      std::stoi(std::string(part)) <= 255;
           });
}

// A Set-Cookie value made into a cookie; target's host is empty for a line
// read from a file, whose Domain then stands alone.
std::optional<TCookie> parseSetCookie(const std::string &value, const TCookieTarget &target, int64_t now,
                                      bool &deletes)
{
    deletes = false;
    if (value.size() > MaxSetCookieLength)
        return std::nullopt;
    const std::vector<std::string_view> parts = splitOn(value, ';');
    // The first equals sign parts name from value, so "a=b=c" is the name "a" with the value
    // "b=c". A first part without one is refused.
    const size_t equals = parts[0].find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    TCookie cookie;
    cookie.Name = trimmedOf(parts[0].substr(0, equals));
    cookie.Value = trimmedOf(parts[0].substr(equals + 1));
    if (cookie.Name.empty() || !plainText(cookie.Name) || !plainText(cookie.Value) ||
        cookie.Name.size() + cookie.Value.size() > TCookieJar::MaxCookieSize)
        return std::nullopt;

    std::optional<int64_t> maxAge;
    std::optional<int64_t> expires;
    std::string domain;
    std::string path;
    // When an attribute is repeated the last usable one counts, and unknown attributes are passed
    // over.
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t eq = parts[i].find('=');
        const std::string name = lowered(trimmedOf(parts[i].substr(0, eq)));
        const std::string attr = eq == std::string_view::npos ? "" : trimmedOf(parts[i].substr(eq + 1));
        if (name == "expires") {
            // A date that cannot be read is ignored and leaves an earlier Expires in force.
            if (const std::optional<int64_t> date = cookieDate(attr))
                expires = *date;
        } else if (name == "max-age") {
            const bool negative = attr.starts_with("-");
            const std::string digits = negative ? attr.substr(1) : attr;
            // A malformed Max-Age, a lone "-" included, is skipped as if it were not there, which
            // lets Expires decide.
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit))
                continue;
            int64_t delta = 0;
            for (const char d : digits)
                delta = std::min<int64_t>(delta * 10 + (d - '0'), MaxSeconds);
            // Zero or a negative age becomes 1, a time long past, because 0 would make it a
            // session cookie. Otherwise 3600 at now = 1000 gives 4600.
            maxAge = negative || delta == 0 ? 1 : std::min(now + delta, MaxSeconds);
        } else if (name == "domain") {
            // The leading dot means nothing here: ".example.com" and "example.com" name the same
            // domain.
            domain = attr.starts_with(".") ? attr.substr(1) : attr;
        } else if (name == "path") {
            path = attr;
        } else if (name == "secure") {
            cookie.Secure = true;
        } else if (name == "httponly") {
            cookie.HttpOnly = true;
        }
    }
    // Max-Age wins over Expires, wherever each stands.
    if (maxAge)
        cookie.Expires = *maxAge;
    else if (expires)
        cookie.Expires = std::max<int64_t>(*expires, 1);
    // A Path that is missing or does not start with a slash gives way to the directory of the
    // request. Quotes are ignored for this test but stay in the stored path.
    cookie.Path = unquoted(path).starts_with("/") ? path : defaultPath(target.Path);
    // A tab or a control character would break the file's line.
    if (!plainText(cookie.Path) || !plainText(domain))
        return std::nullopt;
    // The name's prefixes promise how the cookie was set (in any case, as curl 7.88 reads them).
    const auto prefixed = [&](std::string_view prefix) {
        // A name shorter than the prefix fails on length, as substr just gives what there is.
        return sameText(std::string_view(cookie.Name).substr(0, prefix.size()), prefix);
    };
    if (prefixed("__Secure-") && !cookie.Secure)
        return std::nullopt;
    // This prefix ties the cookie to one host, so a Domain attribute rules it out even when it
    // names that same host.
    if (prefixed("__Host-") && (!cookie.Secure || !domain.empty() || cookie.Path != "/"))
        return std::nullopt;

    const bool fromFile = target.Host.empty();
    if (fromFile) {
        if (!domain.empty() && isPublicSuffix(domain))
            return std::nullopt;
        // Without a Domain it names no host: as curl 7.88 holds such a line,
        // it goes to servers named by address only and is never written out.
        cookie.Domain = domain;
        // An address in full is no domain to tail-match, as curl keeps it.
        cookie.HostOnly = isFullAddress(domain);
    } else if (domain.empty()) {
        cookie.Domain = target.Host;
    } else {
        if (!domainMatches(target.Host, domain))
            return std::nullopt;
        if (isIpLiteral(target.Host) || sameText(domain, target.Host)) {
            // A public suffix may still name the host itself, as a host-only cookie.
            cookie.Domain = isIpLiteral(target.Host) ? target.Host : domain;
            // Without host-only here, a host that is itself a public suffix could give its cookie
            // to the unrelated sites below it.
            cookie.HostOnly = isIpLiteral(target.Host) || isPublicSuffix(domain);
        } else {
            // The domain is a true parent of the host at this point; a suffix such as "co.uk"
            // would reach sites of other owners.
            if (isPublicSuffix(domain))
                return std::nullopt;
            cookie.Domain = domain;
            cookie.HostOnly = false;
        }
    }
    // A Secure cookie must arrive over a connection that could also send it back. A line from a
    // file has no connection to judge by.
    if (cookie.Secure && !fromFile && !secureContext(target))
        return std::nullopt;
    // A cookie that has expired on arrival is the server's way to delete one, so it is still
    // returned, for its name, domain and path to be matched.
    deletes = expired(cookie, now);
    return cookie;
}

} // namespace

bool isPublicSuffix(const std::string &domain)
{
    // Lowered because libpsl compares names as given and holds its rules in lower case.
    const std::string name = lowered(domain);
    if (const psl_ctx_t *list = suffixList())
        return psl_is_public_suffix(list, name.c_str()) != 0;
    // No list at all: a single label is the least that is surely one.
    return name.find('.') == std::string::npos;
}

// Each token fills the first field still open that it fits, in the order time, day, month, year,
// so the parts may come in many orders. From "Sun, 06 Nov 94 08:49:37 GMT" come day 6, month 11,
// year 94 and the time, while "Sun" and "GMT" fit nothing.
std::optional<int64_t> cookieDate(const std::string &text)
{
    std::optional<std::array<int, 3>> time;
    std::optional<int> day;
    std::optional<int> month;
    std::optional<int> year;
    static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    for (size_t at = 0; at < text.size();) {
        while (at < text.size() && isDelimiter(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && !isDelimiter(text[end]))
            ++end;
        const std::string_view token = std::string_view(text).substr(at, end - at);
        at = end;
        if (token.empty())
            continue;
        size_t used = 0;
        // The time must be tried before the day, since digitsField stops at the colon and would
        // take "08:49:37" for day 8.
        if (!time && (time = timeToken(token)))
            continue;
        // The day goes before the year, so of two short numbers the first is the day. A four-digit
        // year fails here and stays free for the year.
        if (!day && (day = digitsField(token, 1, 2, used)))
            continue;
        if (!month && token.size() >= 3) {
            // Three letters are enough, so "November" is read like "Nov".
            const auto found = std::find_if(months.begin(), months.end(), [&](std::string_view m) {
                return sameText(m, token.substr(0, 3));
            });
            if (found != months.end()) {
                month = static_cast<int>(found - months.begin()) + 1;
                continue;
            }
        }
        if (!year)
            year = digitsField(token, 2, 4, used);
    }
    if (!time || !day || !month || !year)
        return std::nullopt;
    int y = *year;
    // Two-digit years fall in 1970 to 2069: 94 becomes 1994 and 24 becomes 2024. Three-digit years
    // stay as they are and fail the check against 1601 below.
    if (y >= 70 && y <= 99)
        y += 1900;
    else if (y >= 0 && y <= 69)
        y += 2000;
    static constexpr std::array<int, 12> monthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The day is checked against its own month, so 29 February passes in 2000 but not in 1900.
    const int days = *month == 2 && !leap ? 28 : monthDays[static_cast<size_t>(*month - 1)];
    if (*day < 1 || *day > days || y < 1601 || (*time)[0] > 23 || (*time)[1] > 59 || (*time)[2] > 59)
        return std::nullopt;
    return daysFromCivil(y, *month, *day) * 86400 + (*time)[0] * 3600 + (*time)[1] * 60 + (*time)[2];
}

// Adds the cookie or replaces the one in its slot, then keeps the jar within its bounds by
// evicting the oldest.
void TCookieJar::Store(TCookie cookie, int64_t now, bool fromFile)
{
    // Expired cookies go first, so that they neither count towards the bounds nor cause a live one
    // to be evicted.
    std::erase_if(FCookies, [now](const TCookie &c) { return expired(c, now); });
    const auto old =
        std::find_if(FCookies.begin(), FCookies.end(), [&](const TCookie &c) { return sameSlot(c, cookie); });
    if (old != FCookies.end()) {
        // The replacement keeps the old serial, and with it its place in the order of arrival and
        // eviction.
        cookie.Created = old->Created;
        *old = std::move(cookie);
        return;
    }
    // Gives end() when nothing fits, which must not be erased; both uses below therefore check a
    // count first.
    const auto oldestWhere = [this](auto &&keep) {
        auto oldest = FCookies.end();
        for (auto it = FCookies.begin(); it != FCookies.end(); ++it)
            if (keep(*it) && (oldest == FCookies.end() || it->Created < oldest->Created))
                oldest = it;
        return oldest;
    };
    // Holds `cookie` by reference, so the cookie must not be moved from until the evictions are
    // done.
    const auto sameDomain = [&](const TCookie &c) { return sameText(c.Domain, cookie.Domain); };
    // The user's own file is kept whole, as curl keeps it; the bound is for
    // a server that would push out the cookies of others.
    if (!fromFile &&
        static_cast<size_t>(std::count_if(FCookies.begin(), FCookies.end(), sameDomain)) >= MaxPerDomain)
        FCookies.erase(oldestWhere(sameDomain));
    if (FCookies.size() >= MaxCookies)
        FCookies.erase(oldestWhere([](const TCookie &) { return true; }));
    cookie.Created = FNextCreated++;
    FCookies.push_back(std::move(cookie));
}

// True means that the value was accepted, and a deletion counts as that even when no stored cookie
// matched.
bool TCookieJar::TakeSetCookie(const std::string &value, const TCookieTarget &target, int64_t now)
{
    bool deletes = false;
    std::optional<TCookie> cookie = parseSetCookie(value, target, now, deletes);
    if (!cookie)
        return false;
    if (deletes)
        std::erase_if(FCookies, [&](const TCookie &c) { return sameSlot(c, *cookie); });
    else
        Store(std::move(*cookie), now, false);
    return true;
}

void TCookieJar::TakeReply(const std::vector<std::string> &values, const TCookieTarget &target, int64_t now)
{
    // The bound counts values looked at, refused ones included, and a refused value does not stop
    // those after it.
    for (size_t i = 0; i < values.size() && i < MaxPerReply; ++i)
        (void)TakeSetCookie(values[i], target, now);
}

// The line's content without the header name, empty when no cookie fits. The pointers in `chosen`
// stay valid because the jar does not change meanwhile.
std::string TCookieJar::CookieLine(const TCookieTarget &target, int64_t now) const
{
    std::vector<const TCookie *> chosen;
    for (const TCookie &c : FCookies) {
        const bool domainOk = c.Domain.empty() ? isIpLiteral(target.Host)
                              : c.HostOnly     ? sameText(c.Domain, target.Host)
                                               : domainMatches(target.Host, c.Domain);
        if (domainOk && !expired(c, now) && pathMatches(c.Path, target.Path) &&
            (!c.Secure || secureContext(target)))
            chosen.push_back(&c);
    }
    // As curl caps the line: the first MaxSent cookies to arrive, then sorted.
    std::sort(chosen.begin(), chosen.end(),
              [](const TCookie *a, const TCookie *b) { return a->Created < b->Created; });
    if (chosen.size() > MaxSent)
        chosen.resize(MaxSent);
    // Longer paths go first, then longer domains, then longer names, and among equals the newest.
    // Serials differ between cookies, so the order is fully settled.
    std::sort(chosen.begin(), chosen.end(), [](const TCookie *a, const TCookie *b) {
        if (a->Path.size() != b->Path.size())
            return a->Path.size() > b->Path.size();
        if (a->Domain.size() != b->Domain.size())
            return a->Domain.size() > b->Domain.size();
        if (a->Name.size() != b->Name.size())
            return a->Name.size() > b->Name.size();
        return a->Created > b->Created;
    });
    std::string line;
    for (size_t i = 0; i < chosen.size(); ++i) {
        // Counts the "; " before all but the first cookie and the "=": after "a=1", adding "b=22"
        // costs 2 + 1 + 1 + 2 = 6, and the line becomes 9 long.
        const size_t more = (line.empty() ? 0 : 2) + chosen[i]->Name.size() + 1 + chosen[i]->Value.size();
        // Stops at the first cookie that does not fit; a shorter one further on is not tried,
        // which keeps the line a prefix of the sorted order.
        if (line.size() + more > MaxLineSize)
            break;
        if (!line.empty())
            line += "; ";
        line += chosen[i]->Name;
        line += '=';
        line += chosen[i]->Value;
    }
    return line;
}

void TCookieJar::ReadFile(const std::string &text, bool junkSession, int64_t now)
{
    std::istringstream in(text);
    ReadFile(in, junkSession, now);
}

void TCookieJar::ReadFile(std::istream &in, bool junkSession, int64_t now)
{
    constexpr size_t MaxLine = 64 * 1024;
    // The last line is handled even without a newline, since good() is tested again only after it.
    // A final newline yields one more empty line, which fails the field count.
    for (std::string line; in.good();) {
        line.clear();
        bool tooLong = false;
        // The character is an int so that a 0xff byte is not mistaken for the end. The rest of an
        // overlong line is still read, so the next round starts on a fresh line.
        for (int c; (c = in.get()) != std::char_traits<char>::eof() && c != '\n';) {
            if (line.size() < MaxLine)
                line.push_back(static_cast<char>(c));
            else
                tooLong = true;
        }
        if (tooLong)
            continue;
        if (line.ends_with("\r"))
            line.pop_back();
        if (line.size() > 11 && sameText(std::string_view(line).substr(0, 11), "set-cookie:")) {
            bool deletes = false;
            std::optional<TCookie> cookie =
                parseSetCookie(trimmedOf(line.substr(11)), TCookieTarget{}, now, deletes);
            // A line that has already expired is passed over and does not delete a cookie stored
            // before it. With junkSession, session cookies are dropped as well.
            if (cookie && !deletes && !(junkSession && cookie->Expires == 0))
                Store(std::move(*cookie), now, true);
            continue;
        }
        TCookie cookie;
        // This mark looks like a comment, so it must be tested before the "#" case. It is cut off
        // before the split, as the fields are views into `line`.
        if (line.starts_with("#HttpOnly_")) {
            cookie.HttpOnly = true;
            line.erase(0, 10);
        } else if (line.starts_with("#")) {
            continue;
        }
        // As curl reads the file: a run of tabs parts two fields.
        std::vector<std::string_view> fields = splitOn(line, '\t');
        // An empty value at the end of the line is removed here too, leaving six fields; the next
        // step puts it back.
        std::erase_if(fields, [](std::string_view field) { return field.empty(); });
        // A cookie with an empty value may lose its last tab.
        if (fields.size() == 6)
            fields.emplace_back();
        if (fields.size() != 7)
            continue;
        cookie.Domain = std::string(fields[0].starts_with(".") ? fields[0].substr(1) : fields[0]);
        // The second field says whether subdomains match, the opposite of HostOnly; FileText
        // writes it the same way round.
        cookie.HostOnly = !sameText(fields[1], "TRUE");
        cookie.Path = std::string(fields[2]);
        cookie.Secure = sameText(fields[3], "TRUE");
        const std::string expiry(fields[4]);
        // Up to 18 digits always fit in an int64_t, so std::stoll cannot throw. A sign or other
        // character drops the line.
        if (expiry.empty() || expiry.size() > 18 || !std::all_of(expiry.begin(), expiry.end(), isDigit))
            continue;
        cookie.Expires = std::stoll(expiry);
        cookie.Name = std::string(fields[5]);
        cookie.Value = std::string(fields[6]);
        // A public suffix is accepted as a domain when the line is host-only, in keeping with what
        // parseSetCookie allows a server.
        if (cookie.Domain.empty() || cookie.Name.empty() || !cookie.Path.starts_with("/") ||
            !plainText(cookie.Domain) || !plainText(cookie.Path) ||
            cookie.Name.size() + cookie.Value.size() > MaxCookieSize || expired(cookie, now) ||
            (!cookie.HostOnly && isPublicSuffix(cookie.Domain)) || (junkSession && cookie.Expires == 0))
            continue;
        Store(std::move(cookie), now, true);
    }
}

// Writes the lines that ReadFile takes back, newest cookie first. Cookies without a domain are
// left out, as ReadFile would refuse their lines.
std::string TCookieJar::FileText(int64_t now) const
{
    std::vector<const TCookie *> kept;
    for (const TCookie &c : FCookies)
        if (!expired(c, now) && !c.Domain.empty())
            kept.push_back(&c);
    std::sort(kept.begin(), kept.end(),
              [](const TCookie *a, const TCookie *b) { return a->Created > b->Created; });
    // The header curl writes, which tools that read curl's files look for.
    std::string text = "# Netscape HTTP Cookie File\n"
                       "# https://curl.se/docs/http-cookies.html\n"
                       "# This file was generated by libcurl! Edit at your own risk.\n\n";
    for (const TCookie *c : kept) {
        if (c->HttpOnly)
            text += "#HttpOnly_";
        // The dot marks a domain that covers its subdomains, so such a line starts ".example.com",
        // then TRUE; ReadFile strips the dot again.
        if (!c->HostOnly)
            text += '.';
        text += c->Domain;
        text += c->HostOnly ? "\tFALSE\t" : "\tTRUE\t";
        text += c->Path;
        text += c->Secure ? "\tTRUE\t" : "\tFALSE\t";
        text += std::to_string(c->Expires);
        text += '\t';
        text += c->Name;
        text += '\t';
        text += c->Value;
        text += '\n';
    }
    return text;
}

// A file that cannot be opened is no error: the jar just stays as it was.
void loadCookieFile(TCookieJar &jar, const std::string &fileName, bool junkSession, int64_t now)
{
    std::ifstream file(fileName, std::ios::binary);
    if (file)
        jar.ReadFile(file, junkSession, now);
}

bool saveCookieFile(const TCookieJar &jar, const std::string &fileName, int64_t now)
{
    // The text is made before the file is opened, as opening it for writing empties it.
    const std::string text = jar.FileText(now);
    if (fileName == "-") {
        // write() goes past stdio's buffer, so what is already waiting there must go out first to
        // keep the order.
        std::fflush(stdout);
        return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    std::FILE *file = std::fopen(fileName.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int error = errno;
    // The file is closed even after a failed write, and the result of closing counts, since
    // buffered data may not reach the disk until then.
    ok = std::fclose(file) == 0 && ok;
    if (!ok && errno == 0)
        errno = error;
    return ok;
}
