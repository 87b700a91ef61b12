#include "http/HttpRules.h"

#include "socket/Psock.h"

bool IsFollowedRedirect(int Code, bool HasLocation)
{
    return Code >= 300 && Code <= 399 && Code != 304 && Code != 305 && Code != 306 && HasLocation;
}

bool CarriesNoBody(bool HeadRequest, int Code)
{
    return HeadRequest || (Code >= 100 && Code < 200) || Code == 204 || Code == 304;
}

int32_t DefaultPort(const std::string &Scheme)
{
    return Scheme == "http" ? 80 : Scheme == "https" ? 443 : 0;
}

std::optional<int64_t> ContentLengthItem(const std::string &Item)
{
    const size_t start = Item.starts_with("+") ? 1 : 0;
    size_t digits = 0;
    const auto length = ParseDecimal(std::string_view(Item).substr(start), INT64_MAX, &digits);
    if (digits == 0)
        return std::nullopt;
    return length ? static_cast<int64_t>(*length) : LengthTooLarge;
}

bool HoldsLineBreak(const std::string &Value)
{
    return Value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsSchemeCharacter(char ch, bool First)
{
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    return letter || (!First && ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.'));
}

size_t SchemeEnd(const std::string &Address)
{
    if (Address.empty() || !IsSchemeCharacter(Address[0], true))
        return std::string::npos;
    for (size_t i = 1; i < Address.size(); ++i) {
        if (Address[i] == ':')
            return i;
        if (!IsSchemeCharacter(Address[i], false))
            return std::string::npos;
    }
    return std::string::npos;
}
