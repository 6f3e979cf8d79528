// Packet-path helpers: the packet's next-hop id (feature data `fib_pkt_fsv`) and the
// platform's forwarding-stage count.
#include <atomic>
#include <cstring>

#include "diag/report.h"
#include "fib_client.h"
#include "plat/pak.h"
#include "swfwd/fib_swfwd_internal.h"

FIB_DEFINE_PATH_COPY();

namespace {

using namespace fib::swfwd;

// Forwarding stages of the platform; 0 until the capability record gives a non-zero value.
std::atomic<uint32_t> g_fwd_stages{0};

}  // namespace

extern "C" {

zerkno fib_pkt_register_fsv(void) {
    return static_cast<zerkno>(pak_wirepath_fsv_register("fib_pkt_fsv", &fib_pkt_fsv_id));
}

void fib_pkt_set_nhid(void *pak, uint32_t nhid) {
    // Nothing is stored before the slot is registered; the library's status is not reported.
    (void)pak_wirepath_fsv_set_data(static_cast<pak_wirepath_type *>(pak), fib_pkt_fsv_id, &nhid,
                                    sizeof nhid);
    SWFWD_SAY(kDltPacket, FIB_PROTOCOL_COMMON, "DYX-PKT-NHID:  pak %p set nhid 0x%x", pak, nhid);
}

uint32_t fib_pkt_get_nhid(void *pak) {
    if (fib_pkt_fsv_id == FIB_SWFWD_AREA_UNSET) {
        return 0;
    }
    auto *p = static_cast<pak_wirepath_type *>(pak);
    if (pak_wirepath_fsv_data_is_set(p, fib_pkt_fsv_id) != 0) {
        SWFWD_SAY(kDltPacket, FIB_PROTOCOL_COMMON, "DYX-PKT-NHID:  pak %p don't have nhid ", pak);
        return 0;
    }
    void *data = nullptr;
    uint32_t len = 0;
    uint32_t value = 0;
    if (pak_wirepath_fsv_get_data(p, fib_pkt_fsv_id, &data, &len) != 0 || len == 0 || data == nullptr) {
        SWFWD_SAY(kDltPacket, FIB_PROTOCOL_COMMON, "DYX-PKT-NHID:  pak %p failed to get nhid", pak);
        return 0;
    }
    std::memcpy(&value, data, len < sizeof value ? len : sizeof value);
    return value;
}

int fib_platform_is_single_staged(void) {
    uint32_t stages = g_fwd_stages.load(std::memory_order_relaxed);
    if (stages == 0) {
        // Read again on every call until the capability record exists and says something.
        if (const fib_platform_capabilities_st *caps = fib_cl_get_platform_capabilities(); caps != nullptr) {
            stages = __atomic_load_n(&caps->fwd_stages, __ATOMIC_RELAXED);
            if (stages != 0) {
                g_fwd_stages.store(stages, std::memory_order_relaxed);
            }
        }
    }
    return stages == 1 ? 1 : 0;
}

}  // extern "C"
