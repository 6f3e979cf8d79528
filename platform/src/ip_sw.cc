// IPv4 and IPv6 library calls of the SRv6 operations: header building and the punt paths,
// which record the packet and take it.
#include "plat/ip_sw.h"

#include <cstring>
#include <mutex>

#include "plat/testing_ip_sw.h"
#include "plat/testing_pak.h"
#include "state.h"

namespace {

// Guards g_punts.
std::mutex g_mu;
std::vector<plat::testing::IpPunt> g_punts;

void clear_all() {
    std::lock_guard lock(g_mu);
    g_punts.clear();
}

// Common end of all the punt calls: records the packet under the call's name and gives its buffer
// back. The caller must not touch pak afterwards. A null packet leaves no record.
void take(pak_wirepath_type *pak, plat::testing::IpPunt p) {
    // The comma expression adds the reset hook once, on the first punt.
    static const bool hooked = (plat::detail::add_reset_hook(clear_all), true);
    (void)hooked;
    if (pak == nullptr) {
        return;
    }
    // The bytes must be copied while the buffer is still owned, before it is returned below.
    p.bytes = plat::testing::pak_bytes(pak, true);
    {
        std::lock_guard lock(g_mu);
        g_punts.push_back(std::move(p));
    }
    pak_wirepath_return_buffer(pak);
}

}  // namespace

extern "C" {

void ipv6_init_header(uint8_t *hdr, uint8_t traffic_class, uint32_t flow_label, uint16_t payload_len,
                      uint8_t next_hdr, uint8_t hop_limit, const uint8_t *src, const uint8_t *dst) {
    if (hdr == nullptr) {
        return;
    }
    // Version 6 takes the top 4 bits, the class the next 8 and the label the low 20; higher label
    // bits are cut off. Class 0 with label 0x12345 gives the bytes 60 01 23 45.
    const uint32_t word = (6u << 28) | (uint32_t{traffic_class} << 20) | (flow_label & 0xfffffu);
    hdr[0] = static_cast<uint8_t>(word >> 24);
    hdr[1] = static_cast<uint8_t>(word >> 16);
    hdr[2] = static_cast<uint8_t>(word >> 8);
    hdr[3] = static_cast<uint8_t>(word);
    hdr[4] = static_cast<uint8_t>(payload_len >> 8);
    hdr[5] = static_cast<uint8_t>(payload_len);
    hdr[6] = next_hdr;
    hdr[7] = hop_limit;
    if (src != nullptr) {
        // memmove allows src to be the address already in place in this header. A null address is
        // written as zeros.
        std::memmove(hdr + 8, src, 16);
    } else {
        std::memset(hdr + 8, 0, 16);
    }
    if (dst != nullptr) {
        std::memmove(hdr + 24, dst, 16);
    } else {
        std::memset(hdr + 24, 0, 16);
    }
}

void ipv6_sw_pass_for_icmp(pak_wirepath_type *pak, uint32_t type, uint32_t code, uint32_t parameter) {
    take(pak, {.call = "ipv6_sw_pass_for_icmp", .type = type, .code = code, .parameter = parameter});
}

void ipv6_sw_deliver(pak_wirepath_type *pak) { take(pak, {.call = "ipv6_sw_deliver"}); }

void ipv6_sw_punt_for_ext_hdr(pak_wirepath_type *pak, wirepath_node_st *node) {
    // A null node is recorded with an empty name.
    take(pak, {.call = "ipv6_sw_punt_for_ext_hdr", .node = node != nullptr ? node->name : ""});
}

void ipv4_fib_punt_ttl(pak_wirepath_type *pak) { take(pak, {.call = "ipv4_fib_punt_ttl"}); }

// Also records the first 20 bytes of the packet's IPv4 area, or leaves them empty if there is
// none. The area is read before take, which gives the packet away.
void ip_punt(pak_wirepath_type *pak) {
    plat::testing::IpPunt p{.call = "ip_punt"};
    void *area = nullptr;
    if (pak != nullptr && pak_wirepath_hssd_get_ptr(pak, *get_ipv4_hssd_id(), &area) == 0 &&
        area != nullptr) {
        const auto *a = static_cast<const uint8_t *>(area);
        p.ipv4_area.assign(a, a + 20);
    }
    take(pak, std::move(p));
}

void ipv4_lib_set_ttl(uint8_t *hdr, uint8_t ttl) {
    if (hdr == nullptr) {
        return;
    }
    hdr[8] = ttl;
    // The checksum field must be zero while the sum is computed, as the sum covers the whole
    // 20-byte header including this field.
    hdr[10] = 0;
    hdr[11] = 0;
    const uint16_t sum = ipv4_checksum(hdr, 20);
    std::memcpy(hdr + 10, &sum, 2);  // stored as computed (see ipv4_checksum)
}

}  // extern "C"

namespace plat::testing {

// Returns a copy, so later punts do not change what a test holds.
std::vector<IpPunt> ip_punts() {
    std::lock_guard lock(g_mu);
    return g_punts;
}

void ip_punts_clear() { clear_all(); }

}  // namespace plat::testing
