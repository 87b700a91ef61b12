#include "httpget/Numbers.h"

#include "httpget/ExitCodes.h"
#include "text/Shown.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace
{

// curl's ceiling for seconds: their milliseconds fit in a signed 64-bit number.
constexpr int64_t MaxWholeSeconds = std::numeric_limits<int64_t>::max() / 1000;

// "-m wants a number of seconds, not 'soon'", with why when the form alone does not tell.
[[noreturn]] void refuse(const std::string &option, const std::string &text, TNumberForm form,
                         const std::string &why = {})
{
    const char *wanted = form == TNumberForm::Seconds        ? "a number of seconds"
                         : form == TNumberForm::WholeSeconds ? "a whole number of seconds"
                         : form == TNumberForm::Offset       ? "a byte offset or '-'"
                         : form == TNumberForm::Size ? "a size in bytes (a suffix k, m or g may follow)"
                                                     : "a whole number";
    throw TFailure{ExitUsage, option + " wants " + wanted + ", not '" + shownText(text) + "'" +
                                  (why.empty() ? "" : " (" + why + ")")};
}

bool isDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Decimal digits to the end, at most INT64_MAX.
int64_t wholeNumber(const std::string &option, const std::string &text, TNumberForm form, const char *first,
                    const char *end)
{
    if (first == end || !isDigit(*first))
        refuse(option, text, form);
    uint64_t value = 0;
    const auto [stop, error] = std::from_chars(first, end, value, 10);
    if (stop != end)
        refuse(option, text, form);
    if (error == std::errc::result_out_of_range ||
        value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        refuse(option, text, form, "too large");
    return static_cast<int64_t>(value);
}

int64_t seconds(const std::string &option, const std::string &text, const char *first, const char *end,
                bool negative)
{
    // from_chars would also read "nan" and "inf": curl starts a transfer
    // with "-m nan" that no limit then holds, so only digits may begin.
    const bool hex = end - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X');
    if (hex)
        first += 2;
    if (first == end ||
        !(isDigit(*first) || *first == '.' || (hex && std::isxdigit(static_cast<unsigned char>(*first)))))
        refuse(option, text, TNumberForm::Seconds);
    double value = 0;
    const auto [stop, error] =
        std::from_chars(first, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
        refuse(option, text, TNumberForm::Seconds);
    if (error == std::errc::result_out_of_range && value != 0)
        refuse(option, text, TNumberForm::Seconds, "too large");
    if (negative && value != 0)
        refuse(option, text, TNumberForm::Seconds, "negative");
    if (!std::isfinite(value) || value > static_cast<double>(MaxWholeSeconds + 1))
        refuse(option, text, TNumberForm::Seconds, "too large");
    if (value == 0)
        return 0;
    const double ms = std::ceil(value * 1000);
    if (ms >= 0x1p63)
        return std::numeric_limits<int64_t>::max();
    return std::max<int64_t>(1, static_cast<int64_t>(ms));
}

} // namespace

int64_t readNumber(const std::string &option, const std::string &text, TNumberForm form)
{
    const char *first = text.data();
    const char *const end = text.data() + text.size();
    while (first != end && (*first == ' ' || (*first >= '\t' && *first <= '\r')))
        ++first;
    const bool negative = first != end && *first == '-';
    if (first != end && (*first == '+' || *first == '-'))
        ++first;
    if (form == TNumberForm::Seconds)
        return seconds(option, text, first, end, negative);
    // curl reads -C's offset as C does: "010" as octal 8, "0x10" as 16.
    // Read either way, one of them resumes at the wrong byte.
    if (form == TNumberForm::Offset && end - first > 1 && *first == '0')
        refuse(option, text, form, "curl reads a leading 0 as octal: write the offset without it");
    // A size's one suffix, of either case, as curl takes it.
    int shift = 0;
    const char *digitsEnd = end;
    if (form == TNumberForm::Size && first != end && !isDigit(end[-1])) {
        const char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(end[-1])));
        shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : unit == 'b' ? 0 : -1;
        if (shift < 0)
            refuse(option, text, form);
        --digitsEnd;
    }
    const int64_t value = wholeNumber(option, text, form, first, digitsEnd);
    // "-0" is 0 to curl, except for -C.
    if (negative && (value != 0 || form == TNumberForm::Offset))
        refuse(option, text, form, "negative");
    switch (form) {
    case TNumberForm::Count:
        return std::min<int64_t>(value, std::numeric_limits<int32_t>::max());
    case TNumberForm::WholeSeconds:
        if (value > MaxWholeSeconds)
            refuse(option, text, form, "too large");
        return value * 1000;
    case TNumberForm::Size:
        if (value > (std::numeric_limits<int64_t>::max() >> shift))
            refuse(option, text, form, "too large");
        return value << shift;
    default:
        return value;
    }
}
