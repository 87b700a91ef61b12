// SPDX-License-Identifier: Apache-2.0
// Host names in the form the resolver takes: international names through
// IDNA (UTS #46, non-transitional), ASCII names as typed; addresses as text.
#include "socket/HostName.h"

#include <gtest/gtest.h>

namespace
{

TEST(SocketHostName, AsciiForms)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"example.org", "example.org"},
        {"My_Host", "My_Host"},
        {"127.0.0.1", "127.0.0.1"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"b\xc3\xbc"
         "cher.example",
         "xn--bcher-kva.example"},
        {"B\xc3\x9c"
         "CHER.Example",
         "xn--bcher-kva.example"},
        // Non-transitional: the sharp s stays a letter of its own.
        {"fa\xc3\x9f.de", "xn--fa-hia.de"},
        {"\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "xn--r8jz45g.xn--zckzah"},
    };
    for (const auto &[name, ascii] : cases)
        EXPECT_EQ(asciiHostName(name), ascii) << name;
}

TEST(SocketHostName, RefusesWhatNoNameHolds)
{
    for (const std::string name : {"", "a b", "a/b", "a@b", "a%41", "-\xc3\xbc.de",
                                   "a\xe2\x80\xa8"
                                   "b.de",
                                   "\xff.de", "xn--\xc3\xbc.de"}) {
        SCOPED_TRACE(name);
        try {
            asciiHostName(name);
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidHostName &e) {
            EXPECT_NE(e.Message.find(name), std::string::npos) << e.Message;
        }
    }
}

TEST(SocketHostName, AddressTextByItsSize)
{
    // The size alone tells the family; a size of neither gives no text.
    const unsigned char four[] = {192, 0, 2, 10};
    unsigned char six[16] = {0x20, 0x01, 0x0d, 0xb8};
    six[15] = 1;
    EXPECT_EQ(addressText(four, sizeof four), "192.0.2.10");
    EXPECT_EQ(addressText(six, sizeof six), "2001:db8::1");
    EXPECT_EQ(addressText(six, 4), "32.1.13.184");
    EXPECT_EQ(addressText(six, 8), "");
}

} // namespace
