#include "http/HttpRules.h"

#include "socket/Psock.h"

bool IsFollowedRedirect(int code, bool hasLocation)
{
    return code >= 300 && code <= 399 && code != 304 && code != 305 && code != 306 && hasLocation;
}

bool CarriesNoBody(bool headRequest, int code)
{
    return headRequest || (code >= 100 && code < 200) || code == 204 || code == 304;
}

int32_t DefaultPort(const std::string &scheme)
{
    return scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
}

std::optional<int64_t> ContentLengthItem(const std::string &item)
{
    const size_t start = item.starts_with("+") ? 1 : 0;
    size_t digits = 0;
    const auto length = ParseDecimal(std::string_view(item).substr(start), INT64_MAX, &digits);
    if (digits == 0)
        return std::nullopt;
    return length ? static_cast<int64_t>(*length) : LengthTooLarge;
}

bool HoldsLineBreak(const std::string &value)
{
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsSchemeCharacter(char ch, bool first)
{
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    return letter || (!first && ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.'));
}

size_t SchemeEnd(const std::string &address)
{
    if (address.empty() || !IsSchemeCharacter(address[0], true))
        return std::string::npos;
    for (size_t i = 1; i < address.size(); ++i) {
        if (address[i] == ':')
            return i;
        if (!IsSchemeCharacter(address[i], false))
            return std::string::npos;
    }
    return std::string::npos;
}
