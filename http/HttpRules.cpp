#include "http/HttpRules.h"

#include "text/Decimal.h"

bool isFollowedRedirect(int code, bool hasLocation)
{
    return code >= 300 && code <= 399 && code != 304 && code != 305 && code != 306 && hasLocation;
}

bool carriesNoBody(bool headRequest, int code)
{
    return headRequest || (code >= 100 && code < 200) || code == 204 || code == 304;
}

int32_t defaultPort(const std::string &scheme)
{
    return scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
}

std::optional<int64_t> contentLengthItem(const std::string &item)
{
    const size_t start = item.starts_with("+") ? 1 : 0;
    size_t digits = 0;
    const auto length = parseDecimal(std::string_view(item).substr(start), INT64_MAX, &digits);
    if (digits == 0)
        return std::nullopt;
    return length ? static_cast<int64_t>(*length) : LengthTooLarge;
}

bool holdsLineBreak(const std::string &value)
{
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool isSchemeCharacter(char ch, bool first)
{
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    return letter || (!first && ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.'));
}

size_t schemeEnd(const std::string &address)
{
    if (address.empty() || !isSchemeCharacter(address[0], true))
        return std::string::npos;
    for (size_t i = 1; i < address.size(); ++i) {
        if (address[i] == ':')
            return i;
        if (!isSchemeCharacter(address[i], false))
            return std::string::npos;
    }
    return std::string::npos;
}
