// Segment routing header encoding and uSID carrier merging.
#include "plat/srv6_pkt_util.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t kSidBytes = 16;
constexpr uint32_t kSrhFixed = 8;
constexpr uint32_t kBlockBytes = 4;
// (16 - 4) / 2 = 6 words fit behind the block.
constexpr uint32_t kUsidWords = (kSidBytes - kBlockBytes) / 2;

// The uSIDs of a carrier (count of 16-bit words before the end marker), or -1 when words
// follow the end marker.
int usid_count(const uint8_t *sid) {
    uint32_t n = 0;
    // Both bytes of a word must be zero to end the list; 0x0100 has one zero byte and still
    // counts.
    while (n < kUsidWords && (sid[kBlockBytes + 2 * n] | sid[kBlockBytes + 2 * n + 1]) != 0) {
        ++n;
    }
    // For fc00:0:2:0:9:: the count stops at n = 1 and this scan then meets the 9, giving -1. A
    // full carrier has n = 6, so the scan starts at byte 16 and does nothing.
    for (uint32_t k = kBlockBytes + 2 * n; k < kSidBytes; ++k) {
        if (sid[k] != 0) {
            return -1;
        }
    }
    return static_cast<int>(n);
}

}  // namespace

extern "C" {

// Returns the number of bytes written, or 0 on refusal, in which case buf is untouched because the
// checks come before the first write.
uint32_t srv6_pkt_util_srh_encode(uint8_t *buf, uint32_t room, uint8_t next_hdr, uint8_t flags, uint16_t tag,
                                  uint8_t count, const uint8_t *sids, uint32_t reduced, const uint8_t *dst,
                                  const uint8_t *tlv, uint32_t tlv_len) {
    if (buf == nullptr || count == 0 || sids == nullptr || (tlv_len % 8) != 0 ||
        (tlv_len != 0 && tlv == nullptr)) {
        return 0;
    }
    // Segments counts the whole path, entries only what is stored. Three SIDs in reduced form give
    // 3 and 2: the last SID of the input is left out of the list but still counts in the
    // segments-left byte.
    const uint32_t segments = count + (dst != nullptr ? 1u : 0u);
    const uint32_t entries = segments - (reduced != 0 ? 1u : 0u);
    if (entries == 0) {
        return 0;
    }
    const uint32_t len = kSrhFixed + entries * kSidBytes + tlv_len;
    // The length byte counts 8-byte units after the first 8 bytes.
    if (len > room || (len - kSrhFixed) / 8 > 255 || segments - 1 > 255) {
        return 0;
    }
    buf[0] = next_hdr;
    // Three entries without TLVs make len 56, so this byte is (56 - 8) / 8 = 6.
    buf[1] = static_cast<uint8_t>((len - kSrhFixed) / 8);
    buf[2] = SRV6_PKT_UTIL_SRH_TYPE;
    buf[3] = static_cast<uint8_t>(segments - 1);
    buf[4] = static_cast<uint8_t>(entries - 1);
    buf[5] = flags;
    buf[6] = static_cast<uint8_t>(tag >> 8);
    buf[7] = static_cast<uint8_t>(tag);
    uint8_t *list = buf + kSrhFixed;
    uint32_t at = 0;
    if (dst != nullptr) {
        std::memmove(list, dst, kSidBytes);  // the field may lie in the caller's header copy
        ++at;
    }
    // i walks the caller's SIDs and at the slots of the list; they differ by one when dst took
    // slot 0. With dst, one SID and reduced set, entries is 1 and the loop copies nothing.
    for (uint32_t i = 0; at < entries; ++i, ++at) {
        std::memcpy(list + at * kSidBytes, sids + i * kSidBytes, kSidBytes);
    }
    if (tlv_len != 0) {
        std::memcpy(list + entries * kSidBytes, tlv, tlv_len);
    }
    return len;
}

// Joins two carriers of the same block into one, with the uSIDs of second ahead of those of first.
// Returns 1 on success; on 0 out has not been written.
int srv6_pkt_util_usid_try_carrier_addr_merge(const uint8_t *second, uint32_t second_fmt,
                                              const uint8_t *first, uint32_t first_fmt, uint8_t *out) {
    if (second == nullptr || first == nullptr || out == nullptr ||
        second_fmt != SRV6_PKT_UTIL_SID_FMT_USID_F3216 || first_fmt != SRV6_PKT_UTIL_SID_FMT_USID_F3216 ||
        std::memcmp(second, first, kBlockBytes) != 0) {
        return 0;
    }
    const int n2 = usid_count(second);
    const int n1 = usid_count(first);
    // Rejects empty carriers (0) and malformed ones (-1) before the sum is formed, so the cast
    // sees a positive number.
    if (n2 <= 0 || n1 <= 0 || static_cast<uint32_t>(n1 + n2) > kUsidWords) {
        return 0;
    }
    // Building in a local array lets out be the same buffer as either input, and its zero fill
    // supplies the end marker when fewer than six words are used.
    uint8_t merged[kSidBytes] = {};
    std::memcpy(merged, second, kBlockBytes + 2 * static_cast<uint32_t>(n2));
    std::memcpy(merged + kBlockBytes + 2 * n2, first + kBlockBytes, 2 * static_cast<uint32_t>(n1));
    std::memcpy(out, merged, kSidBytes);
    return 1;
}

}  // extern "C"
