// Arbitrary bytes as IPv4, IPv6 and MPLS packets, with a network start anywhere in them,
// through the packet-reading operations: no read outside the packet, no crash, whatever the
// headers claim. The first input bytes choose the protocol and the network offset.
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
    pak_wirepath_return_buffer(pak);
    return 0;
}
