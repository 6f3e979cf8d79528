// BGP policy accounting: per-interface packet and byte counters by traffic index. The FIB
// manager creates the tables; the packet threads add to them here (relaxed atomic adds, no
// lock) while the statistics readers read and clear them.
#include <atomic>
#include <string>

#include "fib_assert.h"
#include "fib_li.h"
#include "plat/pak.h"
#include "swfwd/fib_swfwd_internal.h"

// Debug output names the feature source file.
static char fib_path_copy[] = "fwdcore/swfwd/fib_sw_fwd_feature.cc";

namespace {

using namespace fib::swfwd;

constexpr uint8_t kTypeIdbExt = 4;

// What one accounting call prints.
struct Call {
    fib_protocol_type proto;
    const void *src, *dst;
    ifhtype ifh;
    int bytes;
};

std::string addr_text(const void *addr, fib_protocol_type proto) {
    const char *t = addr != nullptr ? fib_addr_print(static_cast<const uint8_t *>(addr), proto) : nullptr;
    return t != nullptr ? t : "-";
}

void add(fib_bgp_pa_table_st *table, uint32_t tidx, const Call &c, const char *label) {
    fib_bgp_pa_counter_st &e = table->entry[tidx];
    const uint64_t pkts = std::atomic_ref<uint64_t>(e.packets).fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t bytes = std::atomic_ref<uint64_t>(e.bytes).fetch_add(static_cast<uint64_t>(c.bytes),
                                                                        std::memory_order_relaxed) +
                           static_cast<uint64_t>(c.bytes);
    SWFWD_SAY(kDltPacket, c.proto,
              "BGP-PA: %s configured. pkts:%lu, bytes:%lu src:%s, dst:%s, ifh:0x%x, if:<<CH%08x>>, tidx:%d",
              label, static_cast<unsigned long>(pkts), static_cast<unsigned long>(bytes),
              addr_text(c.src, c.proto).c_str(), addr_text(c.dst, c.proto).c_str(), c.ifh, c.ifh,
              static_cast<int>(tidx));
}

// Counts at the traffic index of the leaf that `addr` finds; one leaf looked up at most.
void count_addr(const void *addr, fib_bgp_pa_table_st *table, fib_lookup_param_st *param, const Call &c,
                const char *label) {
    if (table == nullptr || addr == nullptr) {
        return;
    }
    fib_prefix_st pfx{}, key{};
    uint8_t key_buf[20];
    zerkno err = 0;
    const fib_table_st *lookup_table = fib_get_table(c.proto, 0, addr, param, &pfx, &key, key_buf, &err);
    if (lookup_table == nullptr) {
        return;
    }
    fib_switch_result_type result = FIB_SWITCH_FORWARD;
    const fib_leaf_st *leaf = fib_find_fib(c.proto, lookup_table, addr, &result);
    if (leaf != nullptr && leaf->traffic_index < FIB_BGP_PA_TRAFFIC_INDEXES) {
        add(table, leaf->traffic_index, c, label);
    }
}

}  // namespace

extern "C" void fib_feature_bgp_pa_check(void *pak, fib_protocol_type protocol, const void *src,
                                         const void *dst, uint32_t dir, uint32_t result, int bytes,
                                         ifhtype ifh, fib_idb_ext_base_st *ext, uint32_t tidx,
                                         const fib_lba_info_st *lba, uint8_t fwd_class) {
    (void)result;
    // The table comes from the input interface or, without one, from the packet: with neither
    // there is nothing to look up in.
    if (ifh == 0 && pak == nullptr) {
        return;
    }
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_input_ifh = ifh;
    param.flp_class = fwd_class;
    if (lba != nullptr) {
        param.flp_lb_args.info = *lba;
    }
    if (ifh == 0) {
        param.flp_table_id = static_cast<pak_wirepath_type *>(pak)->table_id;
    }
    if (ext == nullptr) {
        return;
    }
    if (ext->base.fb_type != kTypeIdbExt) {
        static uint8_t site_counter;
        fib_assert_do(fib_path_copy, __func__, __LINE__,
                      "ip_idb->fii_base.fieb_base.fb_type == FIB_DATA_TYPE_IDB_EXT", &site_counter, 0,
                      fib_assert_get_no_help_format_str());
        return;
    }
    // IPv4 and IPv6 extensions share the IP part.
    const fib_idb_ext_ip_part_st &ip = reinterpret_cast<const fib_idb_ext_ipv4_st *>(ext)->ip;
    auto *in = static_cast<fib_bgp_pa_acct_st *>(ip.bgp_pa_in);
    auto *out = static_cast<fib_bgp_pa_acct_st *>(ip.bgp_pa_out);
    const Call c{protocol, src, dst, ifh, bytes};
    if (dir == FIB_BGP_PA_DIR_INPUT && in != nullptr) {
        if (tidx < FIB_BGP_PA_TRAFFIC_INDEXES && in->destination != nullptr) {
            add(in->destination, tidx, c, "Input Dst");
        }
        count_addr(src, in->source, &param, c, "Input Src");
    } else if (dir == FIB_BGP_PA_DIR_OUTPUT && out != nullptr) {
        count_addr(dst, out->destination, &param, c, "Output Dst");
    }
}
