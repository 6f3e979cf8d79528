/*
 * Turns 8 or 32 hexadecimal digits, with or without "0x", into an IPv4 or IPv6 address record in
 * network byte order.
 */
#include "plat/ip_addr_hex.h"

#include <cstring>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

extern "C" zerkno hex_string2ip_addr(const char *text, ip_addr_t *addr) {
    if (addr == nullptr) {
        return 22;
    }
    // Cleared before the text is checked, so a failed parse leaves a zeroed record.
    std::memset(addr, 0, sizeof *addr);
    if (text == nullptr) {
        return 22;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    // Stops one past the longest valid form, enough to recognize a longer text.
    const size_t digits = strnlen(text, 33);
    if (digits != 8 && digits != 32) {
        return 22;
    }
    // Collected separately, so a bad digit late in the text leaves no partial address.
    uint8_t bytes[16] = {};
    for (size_t i = 0; i < digits; i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return 22;
        }
        bytes[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    addr->family = digits == 8 ? 2 : 10;
    addr->length = static_cast<uint8_t>(digits / 2);
    std::memcpy(addr->addr, bytes, digits / 2);
    return 0;
}
