#include "fibdb/fibdb_swfwd_b.h"

#include "fib_fmt_obj.h"
#include "fib_nh.h"
#include "fib_shm.h"
#include "plat/pak.h"

namespace fib::testing {

fib_nh_base_st *next_hop(LdiDb &ldb, const NhShape &s) {
    const std::uint32_t word = (s.iftype & 7u) | ((s.kind & 3u) << 3) | ((s.addr_proto & 3u) << 5) |
                               ((s.link & 7u) << 7) | ((s.ext_id & 7u) << 10);
    fib_nh_base_st *nh = ldb.nh(s.ifh, word);
    if (nh != nullptr) {
        nh->idb = s.idb;
        nh->adj = s.adj;
        nh->base.flags = s.flags;
        nh->rx_obj = s.rx;
    }
    return nh;
}

fib_idb_st *interface_with(FibDb &db, std::uint32_t ifh, std::uint32_t if_type, std::uint32_t flags) {
    fib_idb_st *idb = db.interface(ifh, if_type);
    if (idb != nullptr) {
        idb->base.flags = flags;
    }
    return idb;
}

fib_idb_ext_base_st *ip_ext(FibDb &db, fib_idb_st *idb, std::uint32_t protocol, fib_table_st *table,
                            fib_rpf_info_st *rpf) {
    const std::uint8_t id = protocol == FIB_PROTOCOL_IPV6 ? 3 : 1;
    auto *ext = static_cast<fib_idb_ext_ipv6_st *>(db.alloc(FIB_SHM_COMMON, sizeof(fib_idb_ext_ipv6_st)));
    if (ext == nullptr || idb == nullptr) {
        return nullptr;
    }
    ext->cmn.base.base.fb_type = FIB_DATA_TYPE_IDB_EXT;
    ext->cmn.base.base.flags = 0x10;
    ext->cmn.base.ext_id = id;
    reinterpret_cast<fib_idb_ext_fields_st *>(ext)->table = table;
    ext->ip.urpf = rpf;
    idb->ext[id] = &ext->cmn.base;
    return &ext->cmn.base;
}

fib_rpf_info_st *rpf_record(FibDb &db, std::uint32_t slot, std::uint32_t enabled, std::uint8_t options,
                            std::uint32_t mode) {
    auto *r = db.alloc<fib_rpf_info_st>(slot);
    if (r != nullptr) {
        r->enabled = enabled;
        r->options = options;
        r->mode = mode;
        r->stats.fsbr_perif_supported = 1;
        r->stats.fsbr_enable = enabled;
    }
    return r;
}

bool attach_forwarding_client(FibDb &db) {
    if (db.enable_tries() != 0) {
        return false;
    }
    for (std::uint32_t slot = 0; slot < FIB_SHM_SLOTS; ++slot) {
        if (fib_shm_client_open(slot, nullptr) != 0) {
            return false;
        }
    }
    return pak_wirepath_hssd_register("fib_hssd", &fib_hssd_id, sizeof(fib_hssd_st)) == 0 &&
           fib_pkt_register_fsv() == 0;
}

}  // namespace fib::testing
