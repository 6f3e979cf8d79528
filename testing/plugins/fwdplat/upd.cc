// The update plug-in of the platform for tests (see testing/plugins/fwdplat.h). Variants are
// chosen at build time: FWDPLAT_MINIMAL (required slots only), FWDPLAT_NO_UPDATE (no update
// slot), FWDPLAT_GTRIE_FAIL_ID (trie factory fails for that id), FWDPLAT_GTRIE_OWN (own trie
// factory for ids 2 and 9, the support flag written on every call), FWDPLAT_GTRIE_STICKY (own
// factory for id 9, the flag written only then).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "fib_gtrie.h"
#include "fib_plat_api_ctx.h"
#include "fib_plat_funcs.h"
#include "fwdplat.h"

// Plays the platform's update side without doing any forwarding work: a slot function counts its
// call and normally returns the code a test has set for it, 0 by default. All but the update slot
// go through answer() with their slot number, which indexes both g_rc and g_calls; the update slot
// also records its arguments and takes queued codes first. Controls and slots share this state
// while the plug-in stays loaded, so a test calls fwdplat_upd_reset before it scripts or counts.
#define FWDPLAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Test hook n sits at index 100 + n, clear of the platform slots, which use 0 to 38. Hook 4 is
// thus scripted with fwdplat_upd_set_rc(104, rc).
constexpr uint32_t kTestSlotBase = 100;
constexpr uint32_t kSlots = kTestSlotBase + FIB_TEST_PLATFORM_FUNCS_SLOTS;
// Bounds the memory of a long run: the first 4096 update calls are kept, later ones are only
// counted.
constexpr size_t kKeptCalls = 4096;

std::atomic<uint64_t> g_rc[kSlots];
std::atomic<uint64_t> g_calls[kSlots];
// Guards the script, the kept calls and their count, which must stay consistent with one another.
// g_rc and g_calls are atomic and do not need it.
std::mutex g_mu;
std::deque<uint32_t> g_update_script;
std::vector<fwdplat_upd_call_st> g_updates;
size_t g_update_count;

// Counts the call and gives the slot's answer.
uint64_t answer(uint32_t slot) {
    g_calls[slot].fetch_add(1, std::memory_order_relaxed);
    // Codes are stored as 64 bits and each slot function narrows them to its own return type, so a
    // uint32_t slot returns only the low half.
    return g_rc[slot].load(std::memory_order_relaxed);
}

}  // namespace

// ---- controls ----

FWDPLAT_EXPORT void fwdplat_upd_reset(void) {
    // Entries are cleared one by one, and before the lock is taken, so call this while no slot
    // function is running; otherwise a call may be half forgotten.
    for (uint32_t i = 0; i < kSlots; ++i) {
        g_rc[i].store(0);
        g_calls[i].store(0);
    }
    std::lock_guard lock(g_mu);
    g_update_script.clear();
    g_updates.clear();
    g_update_count = 0;
}

FWDPLAT_EXPORT void fwdplat_upd_set_rc(uint32_t slot, uint64_t rc) {
    // An index past the end is ignored. Slots 15, 24 and 34 and index 103 are accepted, but no
    // function here answers for them.
    if (slot < kSlots) {
        g_rc[slot].store(rc);
    }
}

// Each queued code answers one update call, oldest first, ahead of the code set for slot 3. With
// 0x4ff46e00 queued and slot 3 set to 0x80000001, the first call returns the former and the next
// one the latter.
FWDPLAT_EXPORT void fwdplat_upd_push_update_rc(uint32_t rc) {
    std::lock_guard lock(g_mu);
    g_update_script.push_back(rc);
}

// Copies up to max kept calls, oldest first, but returns the total made, so the result can exceed
// what was copied: after 5000 calls, max 4 fills 4 entries and returns 5000. A null out just asks
// for the total.
FWDPLAT_EXPORT size_t fwdplat_upd_calls(fwdplat_upd_call_st *out, size_t max) {
    std::lock_guard lock(g_mu);
    for (size_t i = 0; out != nullptr && i < max && i < g_updates.size(); ++i) {
        out[i] = g_updates[i];
    }
    return g_update_count;
}

FWDPLAT_EXPORT uint64_t fwdplat_upd_slot_calls(uint32_t slot) {
    return slot < kSlots ? g_calls[slot].load() : 0;
}

// ---- required slots ----

FWDPLAT_EXPORT zerkno fib_platform_init(void *, fib_platform_capabilities_st *, void *, void *, void *,
                                        void *) {
    // The capabilities record is left as the caller prepared it, even when the answer is success.
    return static_cast<zerkno>(answer(0));
}

// The code of slot 2 is the size itself, so it is 0 for every query until a test sets one.
FWDPLAT_EXPORT uint32_t fib_platform_data_query_size(uint32_t, uint32_t) {
    return static_cast<uint32_t>(answer(2));
}

#ifndef FWDPLAT_NO_UPDATE
FWDPLAT_EXPORT zerkno fib_platform_update(uint32_t obj_type, uint32_t action, fib_plat_api_ctx_st *ctx) {
    // Counted here and not through answer(), since the return value may come from the script
    // instead of g_rc.
    g_calls[3].fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(g_mu);
    // The protocol id is copied because ctx belongs to the caller and may be gone when the test
    // looks; the kept pointer serves for comparison only. A null ctx is recorded with id 0.
    if (g_updates.size() < kKeptCalls) {
        g_updates.push_back({obj_type, action, ctx, ctx != nullptr ? ctx->pkt_proto_id : 0, 0});
    }
    ++g_update_count;
    if (!g_update_script.empty()) {
        const uint32_t rc = g_update_script.front();
        g_update_script.pop_front();
        return rc;
    }
    return static_cast<zerkno>(g_rc[3].load(std::memory_order_relaxed));
}
#endif

// Neither output is written, so a caller must set its buffer and length beforehand. As no buffer
// is handed out, the free slot below has nothing to release.
FWDPLAT_EXPORT zerkno fib_platform_showdata_get(uint32_t, fib_plat_api_ctx_st *, uint32_t, uint32_t, uint32_t,
                                                char **, uint32_t *) {
    return static_cast<zerkno>(answer(12));
}

FWDPLAT_EXPORT zerkno fib_platform_showdata_free(char *) { return static_cast<zerkno>(answer(13)); }

FWDPLAT_EXPORT zerkno fib_platform_showdata_print(uint32_t, fib_plat_api_ctx_st *, uint32_t, uint32_t,
                                                  uint32_t, const char *, uint32_t) {
    return static_cast<zerkno>(answer(14));
}

#ifndef FWDPLAT_MINIMAL

// ---- every other slot of the update plug-in ----

FWDPLAT_EXPORT zerkno fib_platform_terminate_v2(uint64_t *) { return static_cast<zerkno>(answer(1)); }
FWDPLAT_EXPORT zerkno fib_platform_uncompress_asn(uint32_t, uint32_t, void *) {
    return static_cast<zerkno>(answer(4));
}
FWDPLAT_EXPORT zerkno fib_platform_create_asn_map(uint32_t, uint32_t, void *) {
    return static_cast<zerkno>(answer(5));
}
FWDPLAT_EXPORT zerkno fib_platform_delete_asn_map(uint32_t, uint32_t, void *) {
    return static_cast<zerkno>(answer(6));
}
FWDPLAT_EXPORT zerkno fib_platform_bulk_evt_notif_v2(uint32_t, uint32_t, uint32_t, void *) {
    return static_cast<zerkno>(answer(7));
}
// The library has no default for this slot, nor for 17, 25, 32 and 38, so they are filled only
// when this part is built in.
FWDPLAT_EXPORT zerkno fib_platform_get_nh_pdinfo(void *, void *) { return static_cast<zerkno>(answer(8)); }
FWDPLAT_EXPORT zerkno fib_platform_ldi_fill_buckets(void **, uint32_t, const uint8_t *, void **, uint32_t) {
    return static_cast<zerkno>(answer(9));
}
FWDPLAT_EXPORT zerkno fib_platform_process_ecd_notification(uint64_t, uint32_t, void *) {
    return static_cast<zerkno>(answer(10));
}
FWDPLAT_EXPORT zerkno fib_platform_notify_aib_conn(uint32_t, void *, void *) {
    return static_cast<zerkno>(answer(11));
}
// Success here leaves the sharing record untouched; the caller sees whatever it put there.
FWDPLAT_EXPORT zerkno fib_platform_get_pl_sharing(fib_plat_api_ctx_st *, fib_pd_pl_sharing_capab_st *) {
    return static_cast<zerkno>(answer(16));
}
FWDPLAT_EXPORT uint32_t fib_platform_func_is_intf_rp_mgmt(void *) {
    return static_cast<uint32_t>(answer(17));
}
FWDPLAT_EXPORT zerkno fib_platform_check_incomp_nh(fib_plat_api_ctx_st *, void *, uint32_t, uint32_t *) {
    return static_cast<zerkno>(answer(18));
}
FWDPLAT_EXPORT uint32_t fib_platform_version_check(void) { return static_cast<uint32_t>(answer(19)); }

FWDPLAT_EXPORT zerkno fib_platform_get_gtrie_factory(uint32_t id, uint32_t *supported,
                                                     fib_gtrie_factory_st *f) {
    // Taken first so that the call is counted even for the id that fails below.
    const auto rc = static_cast<zerkno>(answer(20));
#ifdef FWDPLAT_GTRIE_FAIL_ID
    if (id == FWDPLAT_GTRIE_FAIL_ID) {
        return 0x4ff40200u;
    }
#endif
#ifdef FWDPLAT_GTRIE_OWN
    // The flag is written on every call: the library clears it only once.
    const bool own = id == 2 || id == 9;
    *supported = own ? 1 : 0;
    if (own) {
        // Clears the whole record, so fields not set below are zero and not left over from the
        // caller.
        std::memset(f, 0, sizeof *f);
        f->gtrie_id = id;
        std::snprintf(f->component_name, sizeof f->component_name, "fwdplat-trie");
        std::snprintf(f->library_name, sizeof f->library_name, "libfwdplat_upd.dll");
        f->valid = 1;
        // Makes the record traceable to its id: id 9 gives 7709, which the bind test checks.
        f->component_id = 7700 + id;
    }
#elif defined(FWDPLAT_GTRIE_STICKY)
    // Sets the flag for id 9 and never clears it: every later id keeps it.
    if (id == 9) {
        *supported = 1;
        // Only id 9 gets a filled record; for later ids the record stays as the caller passed it,
        // although the flag is still set.
        std::memset(f, 0, sizeof *f);
        f->gtrie_id = id;
        std::snprintf(f->component_name, sizeof f->component_name, "fwdplat-trie");
        std::snprintf(f->library_name, sizeof f->library_name, "libfwdplat_upd.dll");
        f->valid = 1;
        f->component_id = 7700 + id;
    }
#else
    (void)id;
    (void)supported;
    (void)f;
#endif
    // Still the code of slot 20, so a test can script an error even where a record was filled in.
    return rc;
}

FWDPLAT_EXPORT zerkno fib_platform_lookup_v6_compressed_nh(void *, void *, void *) {
    return static_cast<zerkno>(answer(21));
}
FWDPLAT_EXPORT zerkno fib_platform_lookup_v6_uncompressed_nh(void *, void *, void *) {
    return static_cast<zerkno>(answer(22));
}
FWDPLAT_EXPORT uint32_t fib_platform_vtn_tbl_id_encode(uint32_t) { return static_cast<uint32_t>(answer(23)); }
FWDPLAT_EXPORT uint32_t fib_platform_get_li_prog_type(uint32_t) { return static_cast<uint32_t>(answer(25)); }
FWDPLAT_EXPORT zerkno fib_platform_slice_query(uint32_t, uint32_t, fib_plat_api_ctx_st *, uint32_t *) {
    return static_cast<zerkno>(answer(26));
}
// Leaves the choice unwritten, unlike the function of the same name in the functions plug-in,
// which takes this slot when both are loaded.
FWDPLAT_EXPORT zerkno fib_platform_filter_loadinfo_choice(uint32_t, uint32_t *) {
    return static_cast<zerkno>(answer(27));
}
FWDPLAT_EXPORT uint32_t fib_platform_label_info_require_encap_id(void) {
    return static_cast<uint32_t>(answer(28));
}
FWDPLAT_EXPORT uint32_t fib_platform_require_encap_id(void) { return static_cast<uint32_t>(answer(29)); }
FWDPLAT_EXPORT zerkno fib_platform_dlb_check(void *, uint32_t *) { return static_cast<zerkno>(answer(30)); }
FWDPLAT_EXPORT uint32_t fib_platform_pl_sharing_rt_check(void *) { return static_cast<uint32_t>(answer(31)); }
FWDPLAT_EXPORT zerkno fib_platform_thread_init(uint8_t) { return static_cast<zerkno>(answer(32)); }
FWDPLAT_EXPORT zerkno fib_platform_feature_update(uint32_t, uint32_t, void *) {
    return static_cast<zerkno>(answer(33));
}
// Slot 34 is passed over: this plug-in exports nothing for it, and the bind test expects it to be
// null.
FWDPLAT_EXPORT uint32_t fib_platform_bgp_collapse_support(const void *) {
    return static_cast<uint32_t>(answer(35));
}
FWDPLAT_EXPORT uint32_t fib_platform_bgp_frr_support(const void *) {
    return static_cast<uint32_t>(answer(36));
}
FWDPLAT_EXPORT zerkno fib_platform_encap_id_check(void *, void *) { return static_cast<zerkno>(answer(37)); }
FWDPLAT_EXPORT zerkno fib_platform_consistency_check(void *, void *, uint32_t *, void *, void *, void *) {
    return static_cast<zerkno>(answer(38));
}

// ---- test hooks ----

FWDPLAT_EXPORT zerkno fib_test_platform_hw_snapshot(void *) {
    return static_cast<zerkno>(answer(kTestSlotBase + 0));
}
FWDPLAT_EXPORT zerkno fib_test_pd_fib_leaf_forwarding(void *, void *) {
    return static_cast<zerkno>(answer(kTestSlotBase + 1));
}
FWDPLAT_EXPORT zerkno fib_test_platform_nhinfo_get_nhid(void *, void *) {
    return static_cast<zerkno>(answer(kTestSlotBase + 2));
}
// Hook 3 has no function here, hence the step from 2 to 4; renumbering would make the scripted
// index disagree with the library's hook table.
FWDPLAT_EXPORT zerkno fib_test_pd_fib_global_config(void *, void *) {
    return static_cast<zerkno>(answer(kTestSlotBase + 4));
}
FWDPLAT_EXPORT zerkno fib_test_pd_fib_ltep(void *, void *) {
    return static_cast<zerkno>(answer(kTestSlotBase + 5));
}

#endif  // FWDPLAT_MINIMAL
