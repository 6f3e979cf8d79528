// IPv6 packets from fuzz bytes through the IPv6 packet details and the SRv6 packet operation
// (endpoint stage for a local SID, transit stage with insertion and encapsulation), over a
// small database: the IPv6 default table, the SRv6 global object, an egress interface with an
// MTU and a local SID whose SR6A names an EVPN entry.
//
// Input: byte 0 the endpoint behaviour code, byte 1 the local SID format (low nibble) and the
// SID format (high nibble), byte 2 the local SID prefix length, bytes 3 and 4 the transit codes
// of levels 0 to 2 (3 bits each) and the level count, byte 5 the SIDs per level, byte 6 flags
// (local SID, deaggregation, input interface, no-rewrite, single stage, direction, platform
// flag); the rest is the packet from its IPv6 header. Nothing may crash, hang, read outside the
// packet or leak it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fib_encap.h"
#include "fib_srv6.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_srv6.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "plat/pak.h"
#include "plat/testing_ip_sw.h"
#include "plat/testing_pak.h"
#include "plat/testing_shm.h"
#include "plat/vtn.h"

namespace {

using fib::testing::FibDb;
using fib::testing::Srv6Db;

constexpr uint32_t kInIfh = 0x100, kOutIfh = 0x200;

struct Db {
    plat::testing::ShmProcessScope scope{"/srv6_fuzz_"};
    FibDb db;
    fib_table_st *v6 = nullptr;
    bool ok = false;

    Db() {
        if (db.status() != 0) {
            return;
        }
        db.forwarding_stages(1);
        if (!fib::testing::attach_forwarding_client(db)) {
            return;
        }
        v6 = db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        if (v6 == nullptr) {
            return;
        }
        fib_idb_st *idb = fib::testing::interface_with(db, kOutIfh);
        if (auto *ext = fib::testing::ip_ext(db, idb, FIB_PROTOCOL_IPV6, v6); ext != nullptr) {
            reinterpret_cast<fib_idb_ext_st *>(ext)->mtu = 300;
        }
        plat::testing::wirepath_idb_define(kInIfh, "in", {12, 19});
        Srv6Db s(db);
        s.global({.src = "2001:db8:a::1", .hop_limit = 10});
        // Local SIDs: an EVPN one (layer-2 decapsulation finds its cross-connect id) and a uSID
        // locator.
        fib_sr6i_st *evpn = s.sr6i({.end_oper = 21, .kind = FIB_SR6I_KIND_EVPN, .evpn = {7, 0x300, 0, 0}});
        s.sid_leaf(v6, "fc00:0:1::", 48, s.sr6a({evpn}, FIB_SR6A_FLAG_LOCAL_SID));
        s.sid_leaf(v6, "fc00:1::", 64, s.sr6a({s.sr6i({.end_oper = 1})}, FIB_SR6A_FLAG_LOCAL_SID));
        ok = true;
    }
};

Db *g_db = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_db = new Db();
    std::atexit([] { delete g_db; });  // the windows go when the run ends
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
    if (g_db == nullptr || !g_db->ok || size < 7) {
        return 0;
    }
    const uint8_t flags = in[6];
    fib_encap_srv6_data_st data{};
    data.end_oper[0] = in[0];
    data.local_sid_fmt[0] = in[1] & 0xfu;
    const uint16_t transit = static_cast<uint16_t>(in[3] | (in[4] << 8));
    data.num_lvl_with_srv6_encap_lvls = static_cast<uint8_t>((transit >> 9) & 3u);
    uint32_t total = 0;
    for (uint32_t l = 0; l < FIB_SRV6_MAX_LVLS; ++l) {
        data.transit_oper[l] = (transit >> (3 * l)) & 7u;
        data.sid_fmt[l] = in[1] >> 4;
        const uint32_t n = (in[5] >> (2 * l)) & 3u;
        if (total + n > FIB_SRV6_MAX_ADDRS) {
            break;
        }
        data.num_addrs[l] = static_cast<uint8_t>(n);
        for (uint32_t k = 0; k < n; ++k, ++total) {
            const uint8_t sid[16] = {
                0xfc, 0, 0, 0, 0, static_cast<uint8_t>(l + 1), 0, static_cast<uint8_t>(k + 1)};
            std::memcpy(data.addrs[total], sid, 16);
        }
    }
    data.leaf_plen = in[2];
    data.flags = flags & 1u;
    data.deagg = (flags >> 1) & 1u;
    data.table = g_db->v6;
    data.flow_label = 0x12345;
    const uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(data.src_addr, src, sizeof src);

    const std::vector<uint8_t> bytes(in + 7, in + size);
    const uint64_t live_before = plat::testing::pak_counts().live;
    pak_wirepath_type *pak = plat::testing::pak_create(bytes, FIB_PKT_PROTO_IPV6, 128);
    if (pak == nullptr) {
        return 0;
    }
    pak->pkt_type = 2;
    if ((flags & 4) != 0) {
        pak->input_ifh = kInIfh;
        pak->input_idb = platform_wirepath_idb_map(kInIfh);
    }
    pak->output_ifh = kOutIfh;

    fib_pak_details_st details{};
    if (fib_proto_pak_get_details(FIB_PROTOCOL_IPV6, pak, &details) == 0) {
        details.fib_protocol = FIB_PROTOCOL_IPV6;
        fib_lookup_param_st param;
        fib_lookup_param_init(&param);
        param.flp_pak = pak;
        param.flp_table = g_db->v6;
        param.flp_srv6_data = &data;
        param.flp_single_staged = (flags >> 4) & 1u;
        param.flp_dir = (flags >> 5) & 1u;
        fib_encap_args_st args;
        std::memset(&args, 0, sizeof args);
        args.fea_lkup_param = &param;
        args.fea_pak_details = &details;
        args.fea_entry_pnum = FIB_PKT_PROTO_IPV6;
        args.fea_no_rewrite = (flags >> 3) & 1u;
        uint32_t punted = 0;
        (void)fib_encap_srv6_process(pak, &args, &data, (flags & 0x40) != 0 ? &punted : nullptr);
    }
    // Whatever a punt path did not take is still ours; the stand-ins' records are not kept.
    if (plat::testing::pak_counts().live > live_before) {
        pak_wirepath_return_buffer(pak);
    }
    plat::testing::ip_punts_clear();
    plat::testing::pak_clear_captures();
    return 0;
}
