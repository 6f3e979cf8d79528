// The FIB update stream's route message on the wire: a route with two labelled paths is
// encoded, then decoded without copies (byte fields point into the received buffer), as the FIB
// manager decodes every route it receives.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fib_upd_msg.h"

namespace {

// Presence bits: the position of each field in its message's declaration.
constexpr uint64_t kRoutePrefix = 1u << 0, kRouteVersion = 1u << 2, kRoutePaths = 1u << 3;
// Labels sit at bit 9 (value 512), past the reach of an 8-bit mask, so the route and path masks
// are 64-bit constants while the prefix ones fit in a uint8_t.
constexpr uint64_t kPathIfh = 1u << 0, kPathNextHop = 1u << 2, kPathWeight = 1u << 3, kPathLabels = 1u << 9;
constexpr uint8_t kPrefixLen = 1u << 0, kPrefixIpv4 = 1u << 2;

// Takes the address as a number with its first octet in the top byte: 0x0a000101 is 10.0.1.1. The
// presence mask comes out as 1 | 4 = 5 and must name exactly the fields filled in here.
vexl_fib_upd_msg_prefix ipv4(uint32_t addr, uint32_t len) {
    vexl_fib_upd_msg_prefix p{};
    p.pfx_len = len;
    p.ipv4_addr = addr;
    p.presence = kPrefixLen | kPrefixIpv4;
    return p;
}

// Reads the fields without looking at the presence masks, so the caller's route must have paths
// and labels arrays at least as long as their counts. It serves both the hand-built route and the
// decoded one.
void print_route(const vexl_fib_upd_msg_route &r) {
    const uint32_t a = r.prefix.ipv4_addr;
    // Shifts peel off the octets from the top: 0xc6336400 prints as 198.51.100.0.
    std::printf("route %u.%u.%u.%u/%u version %llu, %u paths\n", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff,
                a & 0xff, r.prefix.pfx_len, static_cast<unsigned long long>(r.version), r.paths_count);
    for (uint32_t i = 0; i < r.paths_count; ++i) {
        const vexl_fib_upd_msg_path &p = r.paths[i];
        const uint32_t nh = p.next_hop.ipv4_addr;
        std::printf("  path %u: ifh 0x%x via %u.%u.%u.%u weight %u labels", i, p.ifh, nh >> 24, (nh >> 16) & 0xff,
                    (nh >> 8) & 0xff, nh & 0xff, p.weight);
        for (uint32_t l = 0; l < p.labels_count; ++l) {
            std::printf(" %u", p.labels[l]);
        }
        std::printf("\n");
    }
}

}  // namespace

int main() {
    // The paths only point at these arrays, which therefore have to outlive both the encoding and
    // the later comparison.
    uint32_t labels_a[] = {16001, 24005};
    uint32_t labels_b[] = {16002};
    vexl_fib_upd_msg_path paths[2] = {};
    paths[0].ifh = 0x1000040;
    paths[0].next_hop = ipv4(0x0a000101, 32);
    paths[0].weight = 1;
    paths[0].labels = labels_a;
    paths[0].labels_count = 2;
    paths[1].ifh = 0x1000080;
    paths[1].next_hop = ipv4(0x0a000201, 32);
    paths[1].weight = 3;
    paths[1].labels = labels_b;
    paths[1].labels_count = 1;
    // Both paths fill the same four fields, so they share one mask: 1 | 4 | 8 | 512 = 0x20d. A
    // field added above needs its bit here too.
    for (auto &p : paths) {
        p.presence = kPathIfh | kPathNextHop | kPathWeight | kPathLabels;
    }
    vexl_fib_upd_msg_route route{};
    route.prefix = ipv4(0xc6336400, 24);
    route.version = 42;
    route.paths = paths;
    route.paths_count = 2;
    route.presence = kRoutePrefix | kRouteVersion | kRoutePaths;

    std::printf("sent:     ");
    print_route(route);
    // With no buffer, this call serves only to learn the size. The route must not change before
    // the second call, which writes into a vector of exactly that length.
    const size_t size = vexl_fib_upd_msg_route_encode_ext(&route, nullptr, 0, nullptr, nullptr, 0);
    std::vector<uint8_t> wire(size);
    vexl_fib_upd_msg_route_encode_ext(&route, wire.data(), wire.size(), nullptr, nullptr, 0);
    std::printf("wire:     %zu bytes:", wire.size());
    for (uint8_t b : wire) {
        std::printf(" %02x", b);
    }
    std::printf("\n");

    // Because of the no-copy flag, wire must be neither resized nor destroyed while decoded is in
    // use.
    vexl_fib_upd_msg_route decoded{};
    const int rc = vexl_fib_upd_msg_route_decode_ext(&decoded, wire.data(), wire.size(), fib_upd_msg_decode_vexl_alloc,
                                                     nullptr, VEXL_FLAG_NO_COPY);
    if (rc != VEXL_OK) {
        std::printf("decode failed: %d\n", rc);
        return 1;
    }
    std::printf("received: ");
    print_route(decoded);
    std::printf("equal: %s\n", vexl_fib_upd_msg_route_compare(&route, &decoded) == 0 ? "yes" : "no");
    // The free function and flag match those given to the decoder, so memory borrowed from wire is
    // not treated as allocated.
    vexl_fib_upd_msg_route_free_ext(&decoded, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);

    // A truncated message is refused, never read past its end.
    vexl_fib_upd_msg_route cut{};
    const int cut_rc = vexl_fib_upd_msg_route_decode_ext(&cut, wire.data(), wire.size() - 3,
                                                         fib_upd_msg_decode_vexl_alloc, nullptr, VEXL_FLAG_NO_COPY);
    std::printf("the same bytes cut by 3: decode answers %d\n", cut_rc);
    // Starting from a zeroed struct gives this call defined pointers to examine even when decoding
    // stopped early.
    vexl_fib_upd_msg_route_free_ext(&cut, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);
    return 0;
}
