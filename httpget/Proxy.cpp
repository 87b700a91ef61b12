#include "httpget/Proxy.h"

#include "http/Address.h"
#include "http/HttpRules.h"
#include "httpget/ExitCodes.h"
#include "httpget/Options.h"
#include "platform/Classes.h"

#include <algorithm>
#include <cstdlib>

namespace
{

// The scheme before "://", in lower case, or nothing. Any scheme character
// may come first here (schemeEnd wants a letter), so that "1x://host" is
// refused as an unsupported proxy scheme.
std::string schemeOf(const std::string &url)
{
    const size_t mark = url.find("://");
    if (mark == std::string::npos || mark == 0 ||
        !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(mark),
                     [](char ch) { return isSchemeCharacter(ch, false); }))
        return {};
    return LowerCase(url.substr(0, mark));
}

bool noProxyFor(const std::string &host)
{
    const char *list = std::getenv("no_proxy");
    if (!list || !*list)
        list = std::getenv("NO_PROXY");
    if (!list)
        return false;
    const std::string name = LowerCase(host);
    const std::string entries = list;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(',', start);
        if (end == std::string::npos)
            end = entries.size();
        std::string entry = entries.substr(start, end - start);
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        entry = LowerCase(entry);
        if (entry.starts_with("."))
            entry.erase(0, 1);
        if (entry == "*" || (!entry.empty() && (name == entry || name.ends_with("." + entry))))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Port 1080 by default, as in curl.
TProxyChoice proxyAddress(const std::string &value, const std::string &origin)
{
    const std::string shown = origin + " " + shownAddress(value);
    const std::string scheme = schemeOf(value);
    if (!scheme.empty() && scheme != "http")
        throw TFailure{ExitConnectFailed, "unsupported proxy scheme '" + scheme + "' in " + shown};
    TAddress a;
    try {
        a = parseAddress(value);
    } catch (const Exception &) {
        // The parser's message would show the value, password and all.
        throw TFailure{ExitBadProxy, "bad proxy address in " + shown};
    }
    TProxyChoice p;
    p.Host = a.Host;
    p.Port = a.PortGiven ? a.Port : 1080;
    p.UserId = a.User;
    p.Password = a.Password;
    return p;
}

// -x, or else the variable of the pass's scheme; no_proxy applies to both,
// as in curl.
TProxyChoice chooseProxy(const TSettings &s, const std::string &scheme, const std::string &host)
{
    std::string value;
    std::string origin = "-x";
    if (s.ProxySet) {
        value = s.Proxy;
    } else {
        // http_proxy alone has no upper-case form (a CGI script's
        // environment holds HTTP_PROXY from a request's Proxy line).
        const bool upper = scheme != "http";
        origin = scheme + "_proxy";
        const char *env = std::getenv(origin.c_str());
        if (upper && (!env || !*env)) {
            origin = UpperCase(scheme) + "_PROXY";
            env = std::getenv(origin.c_str());
        }
        if (env)
            value = env;
    }
    if (value.empty() || noProxyFor(host))
        return {};
    TProxyChoice p = proxyAddress(value, origin);
    // As in curl, credentials in the proxy's address win over -U.
    if (s.ProxyUserSet && p.UserId.empty() && p.Password.empty()) {
        p.UserId = s.ProxyUser;
        p.Password = s.ProxyPassword;
    }
    return p;
}
