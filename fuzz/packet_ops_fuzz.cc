// Arbitrary bytes as IPv4, IPv6 and MPLS packets, with a network start anywhere in them,
// through the packet-reading operations and, last, the GRE outer-header update (its lengths near
// the packet's end; its GRE checksum over whatever follows): no read or write outside the
// packet, no crash, whatever the headers claim. The first input bytes choose the protocol, the
// network offset and the update's flags and encapsulation length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fib_proto_ops.h"
#include "plat/pak.h"
#include "plat/testing_pak.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const fib_protocol_type proto = data[0] % 3;
    const std::vector<uint8_t> bytes(data + 2, data + size);
    const uint32_t net = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
    static const uint32_t kIds[3] = {12, 19, 13};
    pak_wirepath_type *pak = plat::testing::pak_create(bytes, kIds[proto], 64, net);
    if (pak == nullptr) {
        return 0;
    }
    fib_pak_details_st d = {};
    fib_proto_pak_get_details(proto, pak, &d);
    d = {};
    fib_proto_get_ip_details(proto, pak, net, &d);
    fib_proto_get_transport_details(proto, pak, net, &d);
    fib_lookup_param_st param = {};
    param.flp_pak = pak;
    fib_proto_pak_get_lba_info(proto, &param);
    fib_keepalive_req_st req = {pak->network_start, pak};
    fib_proto_allow_pkt_on_disabled_intf(proto, &req);
    uint32_t a = 0, b = 0;
    fib_proto_pkt_is_icmp(proto, pak, &a, &b);
    // The update request: the encapsulation length from byte 1, the inner length the rest of the
    // packet behind it, or up to 3 bytes more.
    const uint32_t behind = static_cast<uint32_t>(bytes.size()) - net;
    fib_gre_hdr_upd_st upd = {};
    upd.pak = pak;
    upd.flags = static_cast<uint8_t>(data[0] >> 2);
    upd.tos = data[1];
    upd.encap_len = data[1];
    upd.inner_len = static_cast<uint16_t>((behind > data[1] ? behind - data[1] : 0) + (data[0] >> 6));
    fib_proto_gre_upd_encap_hdr(proto, &upd);
    pak_wirepath_return_buffer(pak);
    return 0;
}
