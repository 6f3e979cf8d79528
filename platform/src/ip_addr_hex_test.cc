/*
 * Runs the hexadecimal address parser over valid and malformed texts and checks the code, family,
 * length and the first and last address bytes.
 */
#include "plat/ip_addr_hex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(IpAddrHex, ParsesEightOrThirtyTwoDigits) {
    struct Case {
        const char *text;
        zerkno rc;
        uint8_t family, length, first, last;
    } cases[] = {
        {"0a000001", 0, 2, 4, 0x0a, 0x01},
        {"0XC0A80101", 0, 2, 4, 0xc0, 0x01},
        {"20010db80000000000000000000000ff", 0, 10, 16, 0x20, 0xff},
        {"0a00001", 22, 0, 0, 0, 0},                             // odd length
        {"0a0000010", 22, 0, 0, 0, 0},                           // between the two sizes
        {"0a00g001", 22, 0, 0, 0, 0},                            // not a digit
        {"", 22, 0, 0, 0, 0},                                    // nothing
        {"0x", 22, 0, 0, 0, 0},                                  // prefix alone
        {"20010db80000000000000000000000ff00", 22, 0, 0, 0, 0},  // too long
    };
    for (const auto &c : cases) {
        ip_addr_t a;
        // Filled with a nonzero pattern, so the zeros expected after a failure prove that the
        // parser cleared the record.
        std::memset(&a, 0xee, sizeof a);
        EXPECT_EQ(hex_string2ip_addr(c.text, &a), c.rc) << c.text;
        EXPECT_EQ(a.family, c.family) << c.text;
        EXPECT_EQ(a.length, c.length) << c.text;
        EXPECT_EQ(a.addr[0], c.first) << c.text;
        // A failed parse has length 0 and so no last byte to index.
        if (c.length != 0) {
            EXPECT_EQ(a.addr[c.length - 1], c.last) << c.text;
        }
    }
    // The null record must be caught before anything is written to it.
    EXPECT_EQ(hex_string2ip_addr(nullptr, nullptr), 22u);
}

}  // namespace
