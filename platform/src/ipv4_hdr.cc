/*
 * Writes an IPv4 header into the caller's buffer, in network byte order, and finishes it with the
 * checksum from ipv4_checksum.
 */
#include "plat/ipv4_hdr.h"

#include <cerrno>
#include <cstring>

#include "plat/pak.h"

extern "C" int ipv4_construct_header(void *hdr, uint32_t hdr_len, uint8_t protocol, uint8_t tos,
                                     uint16_t total_len, uint16_t ident, uint16_t frag, uint8_t ttl,
                                     uint32_t src, uint32_t dst, const void *options, uint32_t options_len) {
    // The length field counts 4-byte words in 4 bits, hence at most 60. Testing for under 20 first
    // keeps hdr_len - 20 from wrapping.
    if (hdr == nullptr || hdr_len < 20 || hdr_len > 60 || hdr_len % 4 != 0 || options_len > hdr_len - 20 ||
        (options_len != 0 && options == nullptr)) {
        return EINVAL;
    }
    auto *h = static_cast<uint8_t *>(hdr);
    // Zeroing pads short options and leaves the checksum field 0, as the sum below requires.
    std::memset(h, 0, hdr_len);
    // For example, 24 bytes are 6 words, giving 0x46.
    h[0] = static_cast<uint8_t>(0x40u | (hdr_len / 4));
    h[1] = tos;
    h[2] = static_cast<uint8_t>(total_len >> 8);
    h[3] = static_cast<uint8_t>(total_len);
    h[4] = static_cast<uint8_t>(ident >> 8);
    h[5] = static_cast<uint8_t>(ident);
    h[6] = static_cast<uint8_t>(frag >> 8);
    h[7] = static_cast<uint8_t>(frag);
    h[8] = ttl;
    h[9] = protocol;
    // Copied unswapped: src and dst must already be in network order.
    std::memcpy(h + 12, &src, 4);
    std::memcpy(h + 16, &dst, 4);
    if (options_len != 0) {
        std::memcpy(h + 20, options, options_len);
    }
    const uint16_t sum = ipv4_checksum(h, hdr_len);
    std::memcpy(h + 10, &sum, 2);  // stored as computed: low byte first
    return 0;
}
