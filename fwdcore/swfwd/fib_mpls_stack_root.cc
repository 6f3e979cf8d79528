// The MPLS root record's counters and flags, the small MPLS queries of the packet path, the
// MPLS forwarding start-up and the process-local values it caches.
#include <atomic>

#include "fib_client.h"
#include "fib_fmt_obj.h"
#include "fib_mpls_fwd.h"
#include "fib_objects.h"
#include "fib_shm.h"
#include "fib_swfwd.h"
#include "plat/pak.h"
#include "plat/vtn.h"
#include "plat/zu_syslog.h"
#include "swfwd/fib_mpls_stack_internal.h"
#include "swfwd/fib_swfwd_internal.h"

// Keeps the MPLS root record's counters and flags within reach of the packet path, together with a
// few ids and capability values cached in this process. Counter and flag calls fetch the root
// through fib_mpls_get_root each time, so a root that is absent now can be picked up by a later
// call. The cached values live in relaxed atomics: the default ids are stored by
// fib_mpls_fwding_init and read as 0 before it, while the capability values are filled on demand
// by the first reader that finds the record.
static char fib_path_copy[] = "fib/mpls/src/fib_mpls_sw_fwd";

namespace {

using fib::swfwd::kDltDrops;
using fib::swfwd::kDltPacket;

// Written once at start-up and read by packet threads; the capability values are filled by
// whichever thread gets there first, all with the same value.
std::atomic<uint32_t> g_default_table_id{0};
std::atomic<uint32_t> g_default_vrf_id{0};
std::atomic<uint32_t> g_fwd_stages{0};
std::atomic<uint32_t> g_label_split{0};

// Fills the capability values on first use; a record not yet there is asked again next time.
void load_capabilities() {
    // A nonzero stage count doubles as the mark that the cache is filled. A record reporting 0
    // stages therefore leaves it unmarked, and the next call reads the record again.
    if (g_fwd_stages.load(std::memory_order_relaxed) != 0) {
        return;
    }
    const fib_platform_capabilities_st *caps = fib_cl_get_platform_capabilities();
    if (caps == nullptr) {
        return;
    }
    g_label_split.store(caps->label_split, std::memory_order_relaxed);
    g_fwd_stages.store(caps->fwd_stages, std::memory_order_relaxed);
}

// Takes the counter as a member pointer, so one body serves all the increment calls below. The add
// is atomic because several threads may count at once, and relaxed because no other data depends
// on its order. Without a root the event goes uncounted; at 4294967295 the next add wraps to 0.
void add_one(uint32_t fib_mpls_root_st::*field) {
    if (fib_mpls_root_st *root = fib_mpls_get_root(); root != nullptr) {
        __atomic_fetch_add(&(root->*field), 1u, __ATOMIC_RELAXED);
    }
}

uint32_t root_flags(fib_mpls_root_st *root) { return __atomic_load_n(&root->flags, __ATOMIC_RELAXED); }

}  // namespace

namespace fib::swfwd {

uint32_t mpls_default_table_id() { return g_default_table_id.load(std::memory_order_relaxed); }
uint32_t mpls_default_vrf_id() { return g_default_vrf_id.load(std::memory_order_relaxed); }
uint32_t mpls_fwd_stages() {
    load_capabilities();
    return g_fwd_stages.load(std::memory_order_relaxed);
}
uint32_t mpls_label_split_mode() {
    load_capabilities();
    return g_label_split.load(std::memory_order_relaxed);
}

}  // namespace fib::swfwd

extern "C" {

// NULL has two sources: no protocol data, which is reported when drop debugging is on, or an
// mpls_root field that is itself NULL, which is returned without a message. Callers must test the
// result either way.
fib_mpls_root_st *fib_mpls_get_root(void) {
    zerkno err = 0;
    const auto *proto_root =
        static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(FIB_PROTOCOL_MPLS, &err));
    if (proto_root == nullptr) {
        if (fib::db::debug_on(kDltDrops)) {
            fib_dbgout_wrapper(kDltDrops, FIB_PROTOCOL_MPLS, nullptr, nullptr, 2, fib_path_copy, __LINE__,
                               "MPLS-PKT-DROPNULL pointer to MPLS root");
        }
        return nullptr;
    }
    return static_cast<fib_mpls_root_st *>(proto_root->mpls_root);
}

void fib_mpls_inc_drops(void) { add_one(&fib_mpls_root_st::drops); }
void fib_mpls_inc_fragments(void) { add_one(&fib_mpls_root_st::fragments); }
void fib_mpls_inc_failed_lookups(void) { add_one(&fib_mpls_root_st::failed_lookups); }
void fib_mpls_inc_p2mp_fwd(void) { add_one(&fib_mpls_root_st::p2mp_fwd); }
void fib_mpls_inc_p2mp_disp2ip(void) { add_one(&fib_mpls_root_st::p2mp_disp2ip); }
void fib_mpls_inc_mpls_basecap_drops(void) { add_one(&fib_mpls_root_st::basecap_drops); }

// The result is zero or nonzero, not 0 or 1: the last return hands back the masked flag bit
// itself. A missing root counts as propagation on.
uint32_t fib_mpls_should_propagate_ttl_transit(void *pak) {
    fib_mpls_root_st *root = fib_mpls_get_root();
    if (root == nullptr) {
        return 1;
    }
    const auto *p = static_cast<const pak_wirepath_type *>(pak);
    if (p != nullptr && (p->proto_id == 12 || p->proto_id == 19)) {
        // The packet's own input interface decides; its IP extension may turn propagation off.
        const fib_protocol_type proto = p->proto_id == 12 ? FIB_PROTOCOL_IPV4 : FIB_PROTOCOL_IPV6;
        const auto *ext =
            reinterpret_cast<const fib_idb_ext_ipv4_st *>(fib_lookup_idb_ext(p->input_ifh, proto));
        // The interface can only veto. With no extension, or with the flag clear, the root's flag
        // still decides, as it does for a packet whose proto_id is neither 12 nor 19.
        if (ext != nullptr && (ext->ip.intf_cfg_flags & FIB_IDB_EXT_CFG_NO_TTL_PROPAGATE) != 0) {
            return 0;
        }
    }
    return root_flags(root) & FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE;
}

uint32_t fib_mpls_lspp_enabled(void) {
    fib_mpls_root_st *root = fib_mpls_get_root();
    if (root == nullptr) {
        return 1;
    }
    return (root_flags(root) & FIB_MPLS_ROOT_FLAG_LSPP) != 0 ? 1 : 0;
}

uint32_t fib_mpls_get_ip_ttl_expire_pop_cnt(fib_protocol_type protocol) {
    return fib_get_ip_ttl_expire_pop_cnt(protocol);
}

uint32_t fib_mpls_p2mp_is_frr_active(void) {
    zerkno err = 0;
    // The flag is read from the IPv4 protocol root, not the MPLS one, so this answer does not
    // depend on the MPLS root being present.
    const auto *root =
        static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(FIB_PROTOCOL_IPV4, &err));
    return root != nullptr && __atomic_load_n(&root->p2mp_frr_active, __ATOMIC_RELAXED) != 0 ? 1 : 0;
}

uint32_t fib_mpls_get_li_out_label(const fib_mpls_li_st *li) {
    if (li == nullptr) {
        // The same value ends a label stack in fib_mpls_pak_set_label_stack, so storing this
        // result in a stack would cut it off at that point.
        return FIB_MPLS_LABEL_STACK_NONE;
    }
    return reinterpret_cast<const fib_mpls_li_fields_st *>(li)->out_label;
}

uint32_t fib_mpls_is_li_linked_to_ldi(void) { return 0; }

void fib_mpls_fwding_init(void *event_manager) {
    if (fib_dbg_ringlog_init(event_manager) != 0) {
        // A failure here is only logged; the default ids below are stored regardless.
        zu_syslog(0, "MPLS forw. init failed");
    }
    g_default_table_id.store(vtn_c_tbl_id_ipv4_ucast_dflt(), std::memory_order_relaxed);
    g_default_vrf_id.store(vtn_c_vrf_id_dflt(), std::memory_order_relaxed);
}

}  // extern "C"
