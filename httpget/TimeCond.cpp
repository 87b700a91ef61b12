/*
 * Reads the -z value into a point in time, writes such a time as an HTTP date, and checks a
 * reply's Last-Modified against it. Times are held as seconds since 1970 in UTC. One tolerant date
 * reader serves both the command line and the reply's header, so both accept the same forms; a -z
 * value it cannot read is tried as a file's name.
 */
#include "httpget/TimeCond.h"

#include "text/Shown.h"

#include <array>
#include <cctype>
#include <ctime>
#include <string_view>
#include <sys/stat.h>

namespace
{

// The position is the month number as tm_mon counts it, from 0, so the order matters. Names are in
// lower case because readDate lowers each word before the lookup.
constexpr std::array<std::string_view, 12> Months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
// Weekdays are recognized so that they can be skipped; whether one fits the date is not checked.
constexpr std::array<std::string_view, 7> Days = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 7> DayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                      "thursday", "friday", "saturday"};
constexpr std::array<std::string_view, 12> MonthNames = {"january",   "february", "march",    "april",
                                                         "may",       "june",     "july",     "august",
                                                         "september", "october",  "november", "december"};

struct TZone {
    std::string_view Name;
    int Minutes; // east of UTC
};
// The zone names mail and news dates carry.
constexpr std::array<TZone, 17> Zones = {{{"gmt", 0},
                                          {"utc", 0},
                                          {"ut", 0},
                                          {"z", 0},
                                          {"wet", 0},
                                          {"bst", 60},
                                          {"cet", 60},
                                          {"met", 60},
                                          {"cest", 120},
                                          {"eet", 120},
                                          {"est", -300},
                                          {"edt", -240},
                                          {"cst", -360},
                                          {"cdt", -300},
                                          {"mst", -420},
                                          {"pst", -480},
                                          {"pdt", -420}}};

// The match is exact and on whole words: "sept" is found in neither month table.
template <size_t N> int indexOf(const std::array<std::string_view, N> &names, const std::string &word)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i] == word)
            return static_cast<int>(i);
    return -1;
}

bool isAlpha(char ch)
{
    // The cast is needed: isalpha is undefined for a negative char, which bytes above 127 can be.
    return std::isalpha(static_cast<unsigned char>(ch)) != 0;
}

bool isDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Digits at `at` (at most 9) as a number, `at` moved past them.
int digitsAt(const std::string &text, size_t &at, size_t &count)
{
    int value = 0;
    count = 0;
    while (at < text.size() && isDigit(text[at])) {
        // Digits past the ninth are skipped but still counted, so the int cannot overflow and the
        // caller can refuse the number by its count.
        if (count < 9)
            value = value * 10 + (text[at] - '0');
        ++count;
        ++at;
    }
    return value;
}

} // namespace

// Goes through the text piece by piece, with the parts in nearly free order, and gives each piece
// to the first field it fits. A negative year, month, day or hour means not seen yet, which is how
// a repeated part is noticed. Anything unknown makes the whole text no date, which
// readTimeCondition relies on to go on to a file's name.
std::optional<int64_t> readDate(const std::string &text)
{
    int year = -1, month = -1, day = -1, hour = -1, minute = 0, second = 0, zone = 0;
    bool zoneSeen = false, weekdaySeen = false;
    size_t at = 0;
    while (at < text.size()) {
        const char ch = text[at];
        if (isAlpha(ch)) {
            std::string word;
            // Takes the whole run of letters, so the 'T' in "20240115T10:00" becomes a word of its
            // own, and as no zone has that name the text is refused.
            while (at < text.size() && isAlpha(text[at]))
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
            int m = indexOf(Months, word);
            if (m < 0)
                m = indexOf(MonthNames, word);
            if (m >= 0) {
                if (month >= 0)
                    return std::nullopt;
                month = m;
            } else if (indexOf(Days, word) >= 0 || indexOf(DayNames, word) >= 0) {
                if (weekdaySeen)
                    return std::nullopt;
                weekdaySeen = true;
            } else {
                bool known = false;
                for (const TZone &z : Zones)
                    if (z.Name == word) {
                        known = true;
                        zone = z.Minutes;
                    }
                // A zone may be given once, by name or by offset; "GMT+0100" after a time fails on
                // its second zone or sign.
                if (!known || zoneSeen)
                    return std::nullopt;
                zoneSeen = true;
            }
        } else if (isDigit(ch)) {
            size_t count = 0;
            const int value = digitsAt(text, at, count);
            // Tried before the day and year, since only the ':' tells the 08 of "08:49:37" from a
            // day of the month.
            if (at < text.size() && text[at] == ':' && hour < 0 && count <= 2) {
                // HH:MM[:SS]
                size_t n = 0;
                ++at;
                minute = digitsAt(text, at, n);
                if (n != 2)
                    return std::nullopt;
                if (at < text.size() && text[at] == ':') {
                    ++at;
                    second = digitsAt(text, at, n);
                    if (n != 2)
                        return std::nullopt;
                }
                // Set last, once the minutes and seconds have been read; the ranges of all three
                // are checked at the end.
                hour = value;
            } else if (count == 8 && year < 0 && month < 0 && day < 0) {
                // 20240115 gives year 2024, month 0 and day 15. A month of 00 or 13 becomes -1 or
                // 12 and fails the check at the end. This is the one form with a month in digits;
                // elsewhere it must be a name.
                year = value / 10000;
                month = value / 100 % 100 - 1;
                day = value % 100;
            } else if (day < 0 && count <= 2 && value >= 1 && value <= 31) {
                // The first number from 1 to 31 is the day, which leaves a later one for the year:
                // "06-Nov-94" reads as day 6, year 1994.
                day = value;
            } else if (year < 0 && (count == 4 || count == 2)) {
                // Two digits as RFC 850 writes them: 70 to 99 are the 1900s.
                year = count == 4 ? value : value + (value >= 70 ? 1900 : 2000);
            } else {
                return std::nullopt;
            }
        } else if ((ch == '+' || ch == '-') && hour >= 0 && !zoneSeen && at + 1 < text.size() &&
                   isDigit(text[at + 1])) {
            // A sign starts an offset only after the time of day; before it, '-' is a separator,
            // as in "06-Nov-94".
            size_t count = 0;
            ++at;
            const int value = digitsAt(text, at, count);
            if (count != 4 || value % 100 >= 60 || value / 100 > 14)
                return std::nullopt;
            // "+0530" gives 330 minutes and "-0800" gives -480.
            zone = (value / 100 * 60 + value % 100) * (ch == '-' ? -1 : 1);
            zoneSeen = true;
        } else if (ch == ' ' || ch == '\t' || ch == ',' || ch == '-' || ch == '/' || ch == '.') {
            // A separator carries no meaning, and any number of them may stand between the parts.
            ++at;
        } else {
            return std::nullopt;
        }
    }
    // Also catches a year, month or day that never came, as they are still -1. An hour still at -1
    // passes, for a date without a time means midnight.
    if (year < 1583 || month < 0 || month > 11 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month;
    when.tm_mday = day;
    when.tm_hour = hour < 0 ? 0 : hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // timegm reads the fields as UTC whatever the local zone is, and rewrites them in normal form,
    // which the next check depends on.
    const int64_t seconds = static_cast<int64_t>(::timegm(&when));
    // A day past its month's end ("31 feb") moved into the next month: no date.
    if (when.tm_mday != day)
        return std::nullopt;
    // East of UTC the clock is ahead, so the offset is taken away: 12:00 +0100 is 11:00 UTC.
    return seconds - static_cast<int64_t>(zone) * 60;
}

// Gives the form of "Thu, 01 Jan 1970 00:00:00 GMT", which is what 0 yields; readDate can read it
// back.
std::string httpDate(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm when{};
    ::gmtime_r(&t, &when);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &when);
    return std::string(text, n);
}

// A date wins over a file of the same name. `warning` is written only when neither fits, and the
// run then goes on without a condition.
std::optional<TTimeCondition> readTimeCondition(const std::string &value, std::string &warning)
{
    TTimeCondition condition;
    std::string rest = value;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        // The sign is cut off before both attempts, so "-notes.txt" means the time of the file
        // notes.txt with Older set.
        condition.Older = rest[0] == '-';
        rest.erase(0, 1);
    }
    if (const std::optional<int64_t> date = readDate(rest)) {
        condition.Seconds = *date;
        return condition;
    }
    struct stat info {
    };
    if (::stat(rest.c_str(), &info) == 0) {
        // The file's last modification serves as the date.
        condition.Seconds = static_cast<int64_t>(info.st_mtime);
        return condition;
    }
    warning = "-z '" + shownText(value) + "' is neither a date nor a file's name: no time condition is sent";
    return std::nullopt;
}

bool outsideCondition(const TTimeCondition &condition, const std::string &lastModified)
{
    const std::optional<int64_t> modified = lastModified.empty() ? std::nullopt : readDate(lastModified);
    // A reply without a readable date cannot be shown to miss the condition, so it counts as
    // meeting it.
    if (!modified)
        return false;
    // Equal times differ by direction: with the condition at 1000, a Last-Modified of 1000 is
    // outside without Older, since nothing is newer, but inside with it.
    return condition.Older ? *modified > condition.Seconds : *modified <= condition.Seconds;
}
