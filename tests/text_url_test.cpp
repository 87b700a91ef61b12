/*
 * Checks the form encoding of TNMURL: letters and digits stay, a space becomes "+", and any other
 * byte becomes "%" with two capital hex digits. Most tests compare EncodeText with known results,
 * and one goes through the InputString and EncodedString pair. The last test needs an allocation
 * to fail, so the global operator new is replaced for the whole test program and obeys a
 * per-thread flag.
 */
#include "text/NMURL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Lets a test make the next heap allocation on this thread fail, the way a
// machine out of memory would; everything else allocates as usual.
namespace
{
thread_local bool fail_next_allocation = false;
}

void *operator new(std::size_t size)
{
    if (fail_next_allocation) {
        // Cleared before the throw, so one setting fails one allocation and the code that handles
        // the error can allocate again.
        fail_next_allocation = false;
        throw std::bad_alloc();
    }
    // malloc may return null for size zero, but operator new must return a valid pointer, so at
    // least one byte is requested.
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

TEST(URLEncoder, EncodesFormText)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"a b", "a+b"},
        {"   ", "+++"},
        {"a=1&b=2", "a%3D1%26b%3D2"},
        {"x.y-z_~", "x%2Ey%2Dz%5F%7E"},
        {"*", "%2A"},
        {"+", "%2B"},
        {"%", "%25"},
        {"1+1=2%", "1%2B1%3D2%25"},
        {"\xE9", "%E9"},
        {"\r\n", "%0D%0A"},
        {std::string(1, '\0'), "%00"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
        // The bytes next to the letter and digit ranges.
        {"/:@[`{", "%2F%3A%40%5B%60%7B"},
        {"caf\xC3\xA9 au lait", "caf%C3%A9+au+lait"},
    };
    TNMURL url(nullptr);
    for (const auto &c : cases)
        EXPECT_EQ(url.EncodeText(c.input), c.expected) << "input of " << c.input.size() << " bytes";
}

// Complements the table above by trying all 256 byte values, each one alone. One output character
// means the byte was kept or was the space; otherwise the hex digits must read back as the byte,
// as "%E9" gives 233.
TEST(URLEncoder, EveryByteDecodesBackToItself)
{
    TNMURL url(nullptr);
    int kept = 0;
    for (int b = 0; b < 256; ++b) {
        const std::string encoded = url.EncodeText(std::string(1, static_cast<char>(b)));
        SCOPED_TRACE(b);
        if (encoded.size() == 1) {
            ++kept;
            if (b == ' ')
                EXPECT_EQ(encoded, "+");
            else
                EXPECT_EQ(encoded[0], static_cast<char>(b));
            continue;
        }
        ASSERT_EQ(encoded.size(), 3u);
        EXPECT_EQ(encoded[0], '%');
        EXPECT_EQ(encoded.find_first_not_of("0123456789ABCDEF", 1), std::string::npos);
        // substr(1) skips the percent sign, leaving two digits to be read in base 16.
        EXPECT_EQ(std::stoi(encoded.substr(1), nullptr, 16), b);
    }
    EXPECT_EQ(kept, 62 + 1); // letters, digits and the space
}

TEST(URLEncoder, EncodedStringFollowsInputString)
{
    TComponent owner(nullptr);
    auto *url = new TNMURL(&owner);
    EXPECT_EQ(url->InputString, "");
    EXPECT_EQ(url->EncodedString(), "");
    url->InputString = "name=J Doe";
    EXPECT_EQ(url->EncodedString(), "name%3DJ+Doe");
    // Reading twice gives the same text: the result is not encoded a second time, and InputString
    // stays as it was.
    EXPECT_EQ(url->EncodedString(), "name%3DJ+Doe");
    EXPECT_EQ(url->InputString, "name=J Doe");
}

// The input has 40000 + 30000 + 3 = 70003 bytes, above the 65535 that sixteen bits can count. The
// output is longer still, 40000 + 3 * 30000 + 3 = 130003, because each "&" grows to three
// characters.
TEST(URLEncoder, EncodesTextsBeyondSixteenBitLengthsWhole)
{
    std::string input(40000, ' ');
    input += std::string(30000, '&');
    input += "end";
    std::string expected(40000, '+');
    for (int i = 0; i < 30000; ++i)
        expected += "%26";
    expected += "end";
    TNMURL url(nullptr);
    EXPECT_EQ(url.EncodeText(input), expected);
}

TEST(URLEncoder, OutOfMemoryReportsThroughOnErrorAndReturnsInput)
{
    // Long enough that building the result must allocate.
    const std::string input = std::string(100, '=') + " data";
    TNMURL url(nullptr);

    // Nothing may allocate between setting the flag and the call, or the failure would strike
    // there instead of inside EncodeText.
    fail_next_allocation = true;
    const std::string unreported = url.EncodeText(input);
    // A cleared flag proves that the failure really happened; otherwise the checks on the result
    // would say nothing about running out of memory.
    EXPECT_FALSE(fail_next_allocation);
    EXPECT_EQ(unreported, input);

    std::vector<std::string> reports;
    // With a handler set, the same failure must be reported once, with the encoder as sender, and
    // the input still comes back unchanged.
    url.OnError = [&](TObject *sender, const std::string &operation, const std::string &message) {
        EXPECT_EQ(sender, &url);
        reports.push_back(operation + " / " + message);
    };
    fail_next_allocation = true;
    const std::string reported = url.EncodeText(input);
    EXPECT_FALSE(fail_next_allocation);
    EXPECT_EQ(reported, input);
    // The report carries the caught error's own message.
    EXPECT_EQ(reports,
              (std::vector<std::string>{"Error during encode / " + std::string(std::bad_alloc().what())}));

    // Nothing lingers: the next call encodes.
    EXPECT_EQ(url.EncodeText("a b"), "a+b");
    // Still one report, so the successful call did not raise OnError.
    EXPECT_EQ(reports.size(), 1u);
}

} // namespace
