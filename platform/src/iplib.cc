// The IPv4 library's header checksum and address class test, and the address utilities.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plat/pak.h"

extern "C" {

// A null buffer gives 0xFFFF, the same value as an empty one, so the result alone can't tell them
// apart.
uint16_t ipv4_checksum(const void *data, uint32_t len) {
    if (data == nullptr) {
        return 0xFFFF;
    }
    // Sum native 16-bit words (end-around carry makes the byte order come out right when the
    // result is stored the same way).
    const auto *p = static_cast<const std::uint8_t *>(data);
    std::uint64_t sum = 0;
    std::uint32_t i = 0;
    for (; i + 1 < len; i += 2) {
        std::uint16_t word;
        std::memcpy(&word, p + i, 2);
        sum += word;
    }
    // An odd last byte is paired with a zero that follows it in memory, so nothing past the buffer
    // is read.
    if (i < len) {
        std::uint8_t last[2] = {p[i], 0};
        std::uint16_t word;
        std::memcpy(&word, last, 2);
        sum += word;
    }
    // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// The bytes are tested in memory order, so the address must be in network order. Multicast (224 to
// 239) passes as 0.
int ipv4_is_bad_class(uint32_t addr) {
    std::uint8_t b[4];
    std::memcpy(b, &addr, 4);
    if (b[0] == 127) {
        return 1;
    }
    if (b[0] >= 240) {
        return !(b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255);
    }
    return 0;
}

char *inet_ntoa_r(uint32_t addr, char *buf, uint32_t size) {
    if (buf == nullptr || size == 0) {
        return nullptr;
    }
    std::uint8_t b[4];
    std::memcpy(b, &addr, 4);
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (n < 0 || static_cast<std::uint32_t>(n) >= size) {
        buf[0] = '\0';
        return nullptr;
    }
    std::memcpy(buf, text, static_cast<std::size_t>(n) + 1);
    return buf;
}

void *ip_addr_ptr(ip_addr_t *addr) { return addr == nullptr ? nullptr : addr->addr; }

void ip_addr_set(ip_addr_t *addr, uint8_t family, const void *bytes) {
    if (addr == nullptr) {
        return;
    }
    std::memset(addr, 0, sizeof *addr);
    addr->family = family;
    // Any other family gets length 0, and nothing is copied.
    addr->length = family == 2 ? 4 : family == 10 ? 16 : 0;
    if (bytes != nullptr && addr->length > 0) {
        std::memcpy(addr->addr, bytes, addr->length);
    }
}

}  // extern "C"
