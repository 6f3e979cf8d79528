// Binding of the platform plug-ins' slots at load. Each slot of fib_plat_funcs is looked up by
// its symbol name in the update plug-in (libfwdplat_upd) or the functions plug-in
// (libfwdplat_funcs); what a slot needs when the plug-in lacks it (end the process, take the
// internal default, stay empty) is data in one table, walked by one engine. The binding ends
// with the trie registration, which asks the platform's trie factory slot for each trie id.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "db/fib_plat_internal.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_gtrie.h"
#include "fib_plat_funcs.h"
#include "fib_ringlog.h"
#include "plat/dl.h"
#include "plat/kex_errmsg.h"

// Fills the platform's function tables from two dynamically opened plug-ins, then builds one trie
// factory record per trie id. Control runs in a fixed order: the update plug-in first, the
// functions plug-in second, because it may replace a slot the first one filled, and trie
// registration last, because it calls through a slot bound before. The steps share the slot table,
// indexed by slot number and also read through its named fields, and two handles that stay open. A
// plug-in that cannot be opened is tolerated and internal defaults step in, while one that opens
// but lacks an essential function ends the process.
FIB_DEFINE_PATH_COPY();

fib_test_platform_funcs_st fib_test_platform_funcs;

namespace {

// In these four tracepoints the third number equals how many values the matching
// fib_ringlog_wrapper call passes after the protocol: one error text for each absent plug-in, a
// name and a handle for an opened one, five values for a trie. Change the two together.
constexpr uint32_t kDltEvents = 0;
constexpr uint32_t kDltLib = 5;
constexpr ringlog_tp_t kTpUpdAbsent = FIB_RINGLOG_TP(0x150, kDltEvents, 1, 0x1);
constexpr ringlog_tp_t kTpFuncsAbsent = FIB_RINGLOG_TP(0x151, kDltEvents, 1, 0x1);
constexpr ringlog_tp_t kTpOpened = FIB_RINGLOG_TP(0x152, kDltEvents, 2, 0x1);
constexpr ringlog_tp_t kTpGtrieReg = FIB_RINGLOG_TP(0x153, kDltLib, 5, 0x3);

constexpr const char *kUpdName = "libfwdplat_upd.dll";
constexpr const char *kFuncsName = "libfwdplat_funcs.dll";

// Where a slot's symbol is looked up.
enum class Lib : uint8_t {
    kUpd,
    kFuncs,
    kUpdThenFuncs,  // looked up in both; the functions plug-in wins
};

// What a slot gets when its plug-in lacks the symbol.
enum class Missing : uint8_t {
    kRequired,  // the process ends (slot 15: only when libfwdplat_funcs opened)
    kDefault,   // the internal default
    kNone,      // stays empty
};

// The position of a row in kSlots is its slot number, so row order is part of the contract with
// fib_plat_funcs: a row inserted in the middle would bind every later symbol to the wrong slot. A
// row left out at the end would hand dlsym a null name.
struct SlotSpec {
    const char *symbol;
    Lib lib;
    Missing missing;
};

// clang-format off
constexpr SlotSpec kSlots[FIB_PLAT_FUNCS_SLOTS] = {
    {"fib_platform_init", Lib::kUpd, Missing::kRequired},                            // 0
    {"fib_platform_terminate_v2", Lib::kUpd, Missing::kDefault},                     // 1
    {"fib_platform_data_query_size", Lib::kUpd, Missing::kRequired},                 // 2
    {"fib_platform_update", Lib::kUpd, Missing::kRequired},                          // 3
    {"fib_platform_uncompress_asn", Lib::kUpd, Missing::kDefault},                   // 4
    {"fib_platform_create_asn_map", Lib::kUpd, Missing::kDefault},                   // 5
    {"fib_platform_delete_asn_map", Lib::kUpd, Missing::kDefault},                   // 6
    {"fib_platform_bulk_evt_notif_v2", Lib::kUpd, Missing::kDefault},                // 7
    {"fib_platform_get_nh_pdinfo", Lib::kUpd, Missing::kNone},                       // 8
    {"fib_platform_ldi_fill_buckets", Lib::kUpd, Missing::kDefault},                 // 9
    {"fib_platform_process_ecd_notification", Lib::kUpd, Missing::kDefault},         // 10
    {"fib_platform_notify_aib_conn", Lib::kUpd, Missing::kDefault},                  // 11
    {"fib_platform_showdata_get", Lib::kUpd, Missing::kRequired},                    // 12
    {"fib_platform_showdata_free", Lib::kUpd, Missing::kRequired},                   // 13
    {"fib_platform_showdata_print", Lib::kUpd, Missing::kRequired},                  // 14
    {"fib_platform_func_lba", Lib::kFuncs, Missing::kRequired},                      // 15
    {"fib_platform_get_pl_sharing", Lib::kUpd, Missing::kDefault},                   // 16
    {"fib_platform_func_is_intf_rp_mgmt", Lib::kUpd, Missing::kNone},                // 17
    {"fib_platform_check_incomp_nh", Lib::kUpd, Missing::kDefault},                  // 18
    {"fib_platform_version_check", Lib::kUpd, Missing::kDefault},                    // 19
    {"fib_platform_get_gtrie_factory", Lib::kUpd, Missing::kDefault},                // 20
    {"fib_platform_lookup_v6_compressed_nh", Lib::kUpd, Missing::kDefault},          // 21
    {"fib_platform_lookup_v6_uncompressed_nh", Lib::kUpd, Missing::kDefault},        // 22
    {"fib_platform_vtn_tbl_id_encode", Lib::kUpd, Missing::kDefault},                // 23
    {"fib_platform_get_fast_flow_ctx_size", Lib::kFuncs, Missing::kDefault},         // 24
    {"fib_platform_get_li_prog_type", Lib::kUpd, Missing::kNone},                    // 25
    {"fib_platform_slice_query", Lib::kUpd, Missing::kDefault},                      // 26
    {"fib_platform_filter_loadinfo_choice", Lib::kUpdThenFuncs, Missing::kDefault},  // 27
    {"fib_platform_label_info_require_encap_id", Lib::kUpd, Missing::kDefault},      // 28
    {"fib_platform_require_encap_id", Lib::kUpd, Missing::kDefault},                 // 29
    {"fib_platform_dlb_check", Lib::kUpd, Missing::kDefault},                        // 30
    {"fib_platform_pl_sharing_rt_check", Lib::kUpd, Missing::kDefault},              // 31
    {"fib_platform_thread_init", Lib::kUpd, Missing::kNone},                         // 32
    {"fib_platform_feature_update", Lib::kUpd, Missing::kDefault},                   // 33
    {"fib_platform_func_get_bm", Lib::kFuncs, Missing::kNone},                       // 34
    {"fib_platform_bgp_collapse_support", Lib::kUpd, Missing::kDefault},             // 35
    {"fib_platform_bgp_frr_support", Lib::kUpd, Missing::kDefault},                  // 36
    {"fib_platform_encap_id_check", Lib::kUpd, Missing::kDefault},                   // 37
    {"fib_platform_consistency_check", Lib::kUpd, Missing::kNone},                   // 38
};
// clang-format on

// The test hooks of the update plug-in, none defaulted; slot 3 is never bound.
constexpr const char *kTestSymbols[FIB_TEST_PLATFORM_FUNCS_SLOTS] = {
    "fib_test_platform_hw_snapshot",     "fib_test_pd_fib_leaf_forwarding",
    "fib_test_platform_nhinfo_get_nhid", nullptr,
    "fib_test_pd_fib_global_config",     "fib_test_pd_fib_ltep",
};

// These must equal the row positions in kSlots. They name the slots that the code below treats
// apart from the general loops, so renumbering the table means changing them too.
constexpr uint32_t kSlotTerm = 1;
constexpr uint32_t kSlotLba = 15;
constexpr uint32_t kSlotGtrieFactory = 20;
constexpr uint32_t kSlotFilterLoadinfo = 27;

// Opened once, kept for the life of the process.
void *g_upd_handle;
// The slots hold addresses inside the opened plug-ins, so closing a handle would leave them
// dangling. A failed open leaves the handle null, and a later initialisation tries again.
void *g_funcs_handle;

// Slot 27 satisfies both this test and from_funcs, so each plug-in's loop visits it. Loops that
// compare with Lib::kUpd or Lib::kFuncs directly pass it by.
bool from_upd(const SlotSpec &s) { return s.lib == Lib::kUpd || s.lib == Lib::kUpdThenFuncs; }
bool from_funcs(const SlotSpec &s) { return s.lib == Lib::kFuncs || s.lib == Lib::kUpdThenFuncs; }

// A missing symbol comes back as null, which the callers take as the cue to apply the slot's
// Missing rule. Nothing is reported here.
fib_plat_slot_fn lookup(void *handle, const char *symbol) {
    return reinterpret_cast<fib_plat_slot_fn>(dlsym(handle, symbol));
}

// dlerror clears its state when read, so a second call for the same failure would return null.
// Callers therefore fetch the text once, right after the failed open, and reuse it for all their
// reports.
const char *dl_error_text() {
    const char *text = dlerror();
    return text != nullptr ? text : "unknown error";
}

// A line of debug type `t` that also goes to the platform-update monitor while it is active.
void print_line(uint32_t t, bool to_monitor, unsigned line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void print_line(uint32_t t, bool to_monitor, unsigned line, const char *format, ...) {
    const bool debug = fib_debug_enabled(t);
    const bool monitor = to_monitor && fib::db::pd_update_monitor_on();
    // With no listener the arguments are never formatted, so a call costs only the two checks.
    if (!debug && !monitor) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    fib_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (debug) {
        // The finished text goes through "%s" because it may hold percent signs, for instance from
        // a loader error, which must not be read as a format again. The line number is the
        // caller's, passed as __LINE__.
        fib_dbgout_wrapper(t, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, fib_path_copy, line, "%s", text);
    }
    if (monitor) {
        fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, "%s", text);
    }
}

// Binds in passes: raw lookups first, then the terminate default, the check for essential
// functions, and last the remaining defaults. Filling all defaults before the check could hide a
// missing essential function.
void open_update_plugin() {
    fib_plat_slot_fn *slots = fib_plat_funcs_slots();
    if (g_upd_handle == nullptr) {
        g_upd_handle = _dlopen(kUpdName, 0);
    }
    if (g_upd_handle == nullptr) {
        const char *err = dl_error_text();
        print_line(kDltEvents, true, __LINE__, "Using internal default functions - %s", err);
        const kex_msg_rec_st *rec = kex_msg_rec_fib_init_getfn();
        kex_errmsg(rec, rec->severity, "Plat Init", err);
        fib_ringlog_wrapper(nullptr, kTpUpdAbsent, FIB_PROTOCOL_COMMON, err);
        // Without the plug-in even the kRequired and kNone rows are given whatever
        // plat_slot_default returns, and no check follows, so the process goes on. Slot 27 is left
        // alone here, as open_functions_plugin settles it.
        for (uint32_t i = 0; i < FIB_PLAT_FUNCS_SLOTS; ++i) {
            if (kSlots[i].lib == Lib::kUpd) {
                slots[i] = fib::db::plat_slot_default(i);
            }
        }
        return;
    }
    print_line(kDltEvents, true, __LINE__, "Opened %s with hdl=%p", kUpdName, g_upd_handle);
    fib_ringlog_wrapper(nullptr, kTpOpened, FIB_PROTOCOL_COMMON, kUpdName,
                        reinterpret_cast<uint64_t>(g_upd_handle));
    // Nulls are stored as found, overwriting any earlier value, so that the passes below can tell
    // what the plug-in lacks.
    for (uint32_t i = 0; i < FIB_PLAT_FUNCS_SLOTS; ++i) {
        if (from_upd(kSlots[i])) {
            slots[i] = lookup(g_upd_handle, kSlots[i].symbol);
        }
    }
    fib_plat_slot_fn *tests = fib_test_platform_funcs_slots();
    for (uint32_t i = 0; i < FIB_TEST_PLATFORM_FUNCS_SLOTS; ++i) {
        // The null entry at index 3 is tested first because dlsym needs a real name.
        tests[i] = kTestSymbols[i] != nullptr ? lookup(g_upd_handle, kTestSymbols[i]) : nullptr;
    }
    // This default has to come before the check below, which also tests the terminate function. A
    // plug-in without it is thus accepted, with a debug line.
    if (slots[kSlotTerm] == nullptr) {
        slots[kSlotTerm] = fib::db::plat_slot_default(kSlotTerm);
        print_line(kDltEvents, false, __LINE__,
                   "PLATFORM DID NOT PROVIDE fib_platform_terminate_v2: Using def stub");
    }
    const fib_plat_funcs_st &f = fib_plat_funcs;
    // The check names its fields one by one and does not consult kSlots, so marking another row
    // kRequired there does not extend it.
    if (f.fpf_init_funcp == nullptr || f.fpf_term_funcp == nullptr || f.fpf_datsz_query_funcp == nullptr ||
        f.fpf_upd_funcp == nullptr || f.fpf_showdata_get_funcp == nullptr ||
        f.fpf_showdata_free_funcp == nullptr || f.fpf_showdata_print_funcp == nullptr) {
        FIB_FATAL(
            "fib_plat_funcs.fpf_init_funcp != NULL && fib_plat_funcs.fpf_term_funcp != NULL && "
            "fib_plat_funcs.fpf_datsz_query_funcp != NULL && fib_plat_funcs.fpf_upd_funcp != NULL && "
            "fib_plat_funcs.fpf_showdata_get_funcp != NULL && fib_plat_funcs.fpf_showdata_free_funcp != NULL "
            "&& fib_plat_funcs.fpf_showdata_print_funcp != NULL");
    }
    // Rows marked kNone keep their null, so users of those slots must test before calling. Slot 27
    // may also still be null at this point.
    for (uint32_t i = 0; i < FIB_PLAT_FUNCS_SLOTS; ++i) {
        if (kSlots[i].lib == Lib::kUpd && kSlots[i].missing == Missing::kDefault && slots[i] == nullptr) {
            slots[i] = fib::db::plat_slot_default(i);
        }
    }
}

// Must run after open_update_plugin, since what happens to slot 27 depends on the value that step
// left there.
void open_functions_plugin() {
    fib_plat_slot_fn *slots = fib_plat_funcs_slots();
    if (g_funcs_handle == nullptr) {
        g_funcs_handle = _dlopen(kFuncsName, 0);
    }
    if (g_funcs_handle == nullptr) {
        const char *err = dl_error_text();
        print_line(kDltEvents, true, __LINE__, "Using internal default functions due to %s", err);
        fib_ringlog_wrapper(nullptr, kTpFuncsAbsent, FIB_PROTOCOL_COMMON, err);
        // Slots 15 and 24 take their defaults here, and slot 34, marked kNone, is not touched.
        // Slot 15 is thus mandatory only when the plug-in opens.
        for (uint32_t i = 0; i < FIB_PLAT_FUNCS_SLOTS; ++i) {
            if (kSlots[i].lib == Lib::kFuncs && kSlots[i].missing != Missing::kNone) {
                slots[i] = fib::db::plat_slot_default(i);
            }
        }
        // Null here means the update plug-in did not open or lacks the symbol. A function it did
        // supply is kept.
        if (slots[kSlotFilterLoadinfo] == nullptr) {
            slots[kSlotFilterLoadinfo] = fib::db::plat_slot_default(kSlotFilterLoadinfo);
        }
        return;
    }
    print_line(kDltEvents, true, __LINE__, "Opened %s with hdl=%p", kFuncsName, g_funcs_handle);
    fib_ringlog_wrapper(nullptr, kTpOpened, FIB_PROTOCOL_COMMON, kFuncsName,
                        reinterpret_cast<uint64_t>(g_funcs_handle));
    // Bound ahead of the loop so that a plug-in lacking it stops the process before the other
    // slots are touched.
    slots[kSlotLba] = lookup(g_funcs_handle, kSlots[kSlotLba].symbol);
    if (fib_plat_funcs.fpf_lba_funcp == nullptr) {
        FIB_FATAL("fib_plat_funcs.fpf_lba_funcp != NULL");
    }
    for (uint32_t i = 0; i < FIB_PLAT_FUNCS_SLOTS; ++i) {
        if (i == kSlotLba || !from_funcs(kSlots[i])) {
            continue;
        }
        // A missing symbol takes the default, replacing what the update plug-in gave.
        const fib_plat_slot_fn found = lookup(g_funcs_handle, kSlots[i].symbol);
        // The condition groups as (found or kNone) ? found : default. If the plug-in lacks all
        // three symbols, slot 24 gets its default, slot 34 becomes null, and slot 27 gets its
        // default.
        slots[i] =
            found != nullptr || kSlots[i].missing == Missing::kNone ? found : fib::db::plat_slot_default(i);
    }
}

// Names of a platform's factory record are outside input: each is cut to its array.
void terminate_names(fib_gtrie_factory_st *f) {
    // The names are printed with %s below, so each needs a terminator within its array. A shorter
    // name is unchanged, and one that fills the array loses its last character.
    f->component_name[sizeof f->component_name - 1] = '\0';
    f->library_name[sizeof f->library_name - 1] = '\0';
}

}  // namespace

extern "C" {

// The order matters: the second step may override slot 27, and the third reads slot 20, which the
// first one binds.
void fib_platform_funcs_init(void) {
    open_update_plugin();
    open_functions_plugin();
    fib_platform_register_gtrie_implementation();
}

void fib_platform_register_gtrie_implementation(void) {
    // Cleared once: a platform slot that supports one id must write the flag on every call.
    uint32_t supported = 0;
    // If both the slot and its default are null, the query is skipped, the flag stays 0 and every
    // id gets the built-in trie.
    fib_plat_get_gtrie_factory_fn get = fib_plat_funcs.get_gtrie_factory_funcp;
    if (get == nullptr) {
        get = reinterpret_cast<fib_plat_get_gtrie_factory_fn>(fib::db::plat_slot_default(kSlotGtrieFactory));
    }
    for (uint32_t id = 0; id < FIB_GTRIE_IDS; ++id) {
        // A fresh zeroed record for each id keeps one platform's answer from leaking into the
        // next.
        fib_gtrie_factory_st rec{};
        // A nonzero return is fatal even if the flag says unsupported. To decline an id, the
        // factory must return 0 and set the flag to 0.
        if (get != nullptr && get(id, &supported, &rec) != 0) {
            std::printf("Platform gtrie registration failed for gtrie_id:%d\n", static_cast<int>(id));
            std::fflush(stdout);
            std::exit(1);
        }
        if (supported != 0) {
            terminate_names(&rec);
        } else {
            // This replaces the whole record, so anything the platform wrote while declining is
            // dropped. Declining id 2, for example, stores a Patricia record with gtrie_id 2 and
            // component_id 2333.
            fib_gtrie_rtree_init_factory(&rec, id);
        }
        fib_gtrie_factory_st_array[id] = rec;
        print_line(
            kDltLib, true, __LINE__,
            "[LIB-GTRIE]: Gtrie DLL load for %s/%s, gtrie-id:%ld, pd-gtrie-support:%ld, component_id:%ld",
            rec.library_name, rec.component_name, static_cast<long>(id), static_cast<long>(supported),
            static_cast<long>(rec.component_id));
        fib_ringlog_wrapper(nullptr, kTpGtrieReg, FIB_PROTOCOL_COMMON, rec.library_name, rec.component_name,
                            uint64_t{id}, uint64_t{supported}, uint64_t{rec.component_id});
    }
}

}  // extern "C"
