// SPDX-License-Identifier: Apache-2.0
// httpget's cookie jar: cookies taken from Set-Cookie lines and sent back by
// the rules of RFC 6265 (domain and host-only, path, expiry, Secure), read
// from and written to the Netscape cookie file that curl reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct TCookie {
    std::string Name;
    std::string Value;
    // As the Domain attribute named it (its case kept, no leading dot), or
    // the request's host for a host-only cookie; empty for a Set-Cookie line
    // of a file that named none.
    std::string Domain;
    std::string Path;
    bool HostOnly = true;
    bool Secure = false;
    bool HttpOnly = false;
    // Seconds since 1970; 0 for a session cookie.
    int64_t Expires = 0;
    // Order of arrival, kept by a cookie that replaces another.
    uint64_t Created = 0;
};

// Where a request goes, as the jar matches cookies against it.
struct TCookieTarget {
    std::string Host;
    std::string Path; // the request target; a query is ignored
    bool Secure = false;
};

class TCookieJar
{
public:
    // Bounds that keep the jar's memory in check whatever servers send.
    // A cookie whose name and value pass 4096 bytes together is refused, as
    // curl refuses it and browsers do.
    static constexpr size_t MaxCookieSize = 4096;
    // Set-Cookie lines read from one reply; the rest are passed over (curl: 50).
    static constexpr size_t MaxPerReply = 50;
    // Cookies of one domain that servers set; a new one beyond pushes out
    // its oldest. A cookie file read in is bound by MaxCookies only.
    static constexpr size_t MaxPerDomain = 150;
    // Cookies in all; a new one beyond pushes out the oldest of the jar.
    static constexpr size_t MaxCookies = 3000;
    // Cookies in one Cookie line (curl: 150: the first to arrive), and its
    // value's bytes: as curl, the line stops before the first cookie that
    // would pass them.
    static constexpr size_t MaxSent = 150;
    static constexpr size_t MaxLineSize = 8190;

    // One Set-Cookie value from a reply to target, at time now. False when
    // it was refused (malformed, too large, a Domain the host does not
    // match or that is a public suffix, Secure over a plain connection).
    bool TakeSetCookie(const std::string &value, const TCookieTarget &target, int64_t now);
    // Every Set-Cookie value of one reply, up to MaxPerReply.
    void TakeReply(const std::vector<std::string> &values, const TCookieTarget &target, int64_t now);
    // The Cookie line's value for a request to target, empty when no cookie
    // goes there: longest path first, then longest domain, longest name, newest.
    std::string CookieLine(const TCookieTarget &target, int64_t now) const;
    // A cookie file's text: Netscape lines ("#HttpOnly_" marks HttpOnly) or
    // Set-Cookie header lines (one without a Domain goes to servers named by
    // address only, as curl 7.88 sends it, and is not written out). Expired cookies and, with junkSession,
    // session cookies are left out.
    void ReadFile(const std::string &text, bool junkSession, int64_t now);
    // The same from a stream, a line at a time; a line past 64 KB holds no
    // cookie and is passed over without being kept.
    void ReadFile(std::istream &in, bool junkSession, int64_t now);
    // The jar as a Netscape cookie file, newest first, expired cookies left out.
    std::string FileText(int64_t now) const;

    const std::vector<TCookie> &Cookies() const { return FCookies; }

private:
    void Store(TCookie cookie, int64_t now, bool fromFile);

    std::vector<TCookie> FCookies;
    uint64_t FNextCreated = 1;
};

// Whether a host is no more than a public suffix ("com", "co.uk"), by the
// system's Public Suffix List.
bool isPublicSuffix(const std::string &domain);

// The seconds since 1970 of a cookie date (RFC 6265 5.1.1); none when it is not one.
std::optional<int64_t> cookieDate(const std::string &text);

// Reads and writes the jar files of a run, for httpget's -b FILE and -c.
// A file that does not exist is no error and gives no cookies, as in curl.
void loadCookieFile(TCookieJar &jar, const std::string &fileName, bool junkSession, int64_t now);
// False, with errno set, when the file cannot be written; "-" is standard output.
bool saveCookieFile(const TCookieJar &jar, const std::string &fileName, int64_t now);
