// The lawful-intercept hook: loading of the intercept libraries, their package-change
// registrations and the per-packet match through the slot table they fill.
//
// Reloads and packet threads meet at `li_fns`: every slot is written and read as one
// pointer-sized atomic value. A match call counts itself in flight (in the half of the
// in-flight pair that the current epoch names) before it reads slot 0; a reload clears the
// slots, moves the epoch on and waits until the old epoch's calls have left before it closes
// the path library. Loads and reloads are serialised by a process-local mutex.
#include "fib_li.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fib_ringlog.h"
#include "plat/dl.h"
#include "plat/pkgchange.h"
#include "plat/zerk.h"
#include "swfwd/fib_swfwd_internal.h"

// Debug output names the feature source file.
static char fib_path_copy[] = "fwdcore/swfwd/fib_sw_fwd_feature.cc";

fib_li_fns_st li_fns = {nullptr, nullptr};
uint32_t li_init_flag = 0;

namespace {

using namespace fib::swfwd;

constexpr uint32_t kDltEvents = 0;
constexpr uint32_t kIdIpv4 = 12, kIdIpv6 = 19;
constexpr const char *kPathDll = "libintercept_path.dll";
constexpr const char *kCapDll = "libintercept_cap.dll";
constexpr const char *kRegIpv4 = "li_pkg_ipv4_wirepath";
constexpr const char *kRegIpv6 = "li_pkg_ipv6_wirepath";

constexpr ringlog_tp_t kTpRegFailed = FIB_RINGLOG_TP(0x1a0, FIB_DLT_ERRORS, 1, 0);
constexpr ringlog_tp_t kTpRegistered = FIB_RINGLOG_TP(0x1a1, kDltEvents, 1, 0);
constexpr ringlog_tp_t kTpLoadFailed = FIB_RINGLOG_TP(0x1a2, FIB_DLT_ERRORS, 1, 0x1);
constexpr ringlog_tp_t kTpLoaded = FIB_RINGLOG_TP(0x1a3, kDltEvents, 0, 0);
constexpr ringlog_tp_t kTpChange = FIB_RINGLOG_TP(0x1a4, kDltEvents, 2, 0);
constexpr ringlog_tp_t kTpUnregFailed = FIB_RINGLOG_TP(0x1a5, FIB_DLT_ERRORS, 2, 0x1);

std::mutex g_load_mu;
void *g_cap_handle = nullptr;   // opened on every load, never closed
void *g_path_handle = nullptr;  // closed and opened again on package changes
std::atomic<uint64_t> g_epoch{0};
std::atomic<uint32_t> g_in_flight[2];

template <typename F>
F slot_load(F &slot) {
    return std::atomic_ref<F>(slot).load(std::memory_order_seq_cst);
}
template <typename F>
void slot_store(F &slot, F value) {
    std::atomic_ref<F>(slot).store(value, std::memory_order_seq_cst);
}

void clear_slots() {
    slot_store(li_fns.match, fib_li_match_fn{nullptr});
    slot_store(li_fns.init, fib_li_link_init_fn{nullptr});
}

// Returns once no match call that could have read a slot before this call runs any more.
void wait_for_match_calls() {
    const uint64_t old = g_epoch.fetch_add(1, std::memory_order_seq_cst);
    while (g_in_flight[old & 1].load(std::memory_order_seq_cst) != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void close_path_library() {
    if (g_path_handle == nullptr) {
        return;
    }
    if (_dlclose(g_path_handle) != 0) {
        SWFWD_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-LI-PKG: dlclose failed for %s.", "fib_fea_li_dll");
        fib_ringlog_wrapper(nullptr, kTpLoadFailed, FIB_PROTOCOL_COMMON, "dlclose");
    }
    g_path_handle = nullptr;
}

// Loads both libraries and lets the path library fill the slots. Caller holds g_load_mu.
void li_dll_load() {
    clear_slots();
    void *cap = _dlopen(kCapDll, 0);
    if (cap == nullptr) {
        SWFWD_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-LI-PKG: dlopen failed for %s.", kCapDll);
        fib_ringlog_wrapper(nullptr, kTpLoadFailed, FIB_PROTOCOL_COMMON, kCapDll);
        return;
    }
    g_cap_handle = cap;
    void *path = _dlopen(kPathDll, 0);
    if (path == nullptr) {
        SWFWD_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-LI-PKG: dlopen failed for %s.", "FIB_FEA_LI_DLL");
        fib_ringlog_wrapper(nullptr, kTpLoadFailed, FIB_PROTOCOL_COMMON, "FIB_FEA_LI_DLL");
        return;
    }
    auto init = reinterpret_cast<fib_li_init_fn>(dlsym(path, "fib_li_init"));
    if (init == nullptr) {
        if (_dlclose(path) != 0) {
            SWFWD_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-LI-PKG: dlclose failed for %s.",
                      "fib_fea_li_dll");
        } else {
            SWFWD_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-LI-PKG: dlsym fib_li_init failed.");
        }
        fib_ringlog_wrapper(nullptr, kTpLoadFailed, FIB_PROTOCOL_COMMON, "fib_li_init");
        return;
    }
    g_path_handle = path;
    // The library fills a table of our own; each slot is then published with one store, so a
    // packet thread never sees a half-written slot.
    fib_li_fns_st filled{};
    init(&filled);
    slot_store(li_fns.init, filled.init);
    slot_store(li_fns.match, filled.match);
    SWFWD_SAY(kDltEvents, FIB_PROTOCOL_COMMON, "FIB-LI-PKG: Successfully loaded symbols.");
    fib_ringlog_wrapper(nullptr, kTpLoaded, FIB_PROTOCOL_COMMON);
}

zerkno link_init(void *event_manager, uint32_t id) {
    const fib_li_link_init_fn init = slot_load(li_fns.init);
    return init != nullptr ? init(event_manager, id) : 0;
}

uint32_t li_pkg_change_cb(void *context, uint32_t change, uint32_t id) {
    (void)context;
    SWFWD_SAY(kDltEvents, FIB_PROTOCOL_COMMON, "FIB-LI-PKG: Received LI PKG Change: %d",
              static_cast<int>(change));
    fib_ringlog_wrapper(nullptr, kTpChange, FIB_PROTOCOL_COMMON, uint64_t{change}, uint64_t{id});
    switch (change) {
        case 2:
        case 5:
        case 6: {
            std::lock_guard lock(g_load_mu);
            clear_slots();
            wait_for_match_calls();
            close_path_library();
            li_dll_load();
            break;
        }
        case 3: {
            std::lock_guard lock(g_load_mu);
            li_dll_load();
            break;
        }
        case 4:
            for (const char *name : {kRegIpv4, kRegIpv6}) {
                const uint32_t status = wirepath_dll_dll_change_unregister(kPathDll, name);
                if (status == 0) {
                    SWFWD_SAY(
                        kDltEvents, FIB_PROTOCOL_COMMON,
                        "FIB-LI-PKG: Successfully unregistered with wirepath forLI pkg install changes.");
                } else {
                    SWFWD_SAY(kDltErrors, FIB_PROTOCOL_COMMON,
                              "FIB-LI-PKG: Failed to unregister for wirepath notifications of li pkg "
                              "changes. Zerk: %s",
                              zerk_strerror(status));
                    fib_ringlog_wrapper(nullptr, kTpUnregFailed, FIB_PROTOCOL_COMMON, name, uint64_t{status});
                }
            }
            return 0;
        default:
            return 0;
    }
    return link_init(nullptr, id);
}

}  // namespace

extern "C" {

zerkno fib_li_wirepath_init(void *event_manager, uint32_t pkt_proto_id) {
    const bool ipv4 = pkt_proto_id == kIdIpv4;
    uint32_t status = 0;
    if (ipv4 || pkt_proto_id == kIdIpv6) {
        status = wirepath_dll_dll_change_register(kPathDll, ipv4 ? kRegIpv4 : kRegIpv6, li_pkg_change_cb,
                                                  pkt_proto_id);
    }
    if (status != 0 && status != FIB_LI_PKG_ALREADY_REGISTERED) {
        SWFWD_SAY(kDltErrors, ipv4 ? FIB_PROTOCOL_IPV4 : FIB_PROTOCOL_IPV6,
                  "FIB-LI-PKG: Failed to register for wirepath notifications of li pkg changes. Zerk: %s",
                  zerk_strerror(status));
        fib_ringlog_wrapper(nullptr, kTpRegFailed, FIB_PROTOCOL_COMMON, uint64_t{status});
        return status;
    }
    if (status == 0) {
        SWFWD_SAY(kDltEvents, FIB_PROTOCOL_COMMON,
                  "FIB-LI-PKG: Successfully registered with wirepath forLI pkg install changes.");
        fib_ringlog_wrapper(nullptr, kTpRegistered, FIB_PROTOCOL_COMMON, uint64_t{pkt_proto_id});
    }
    {
        std::lock_guard lock(g_load_mu);
        if (std::atomic_ref<uint32_t>(li_init_flag).load() == 0) {
            li_dll_load();
            std::atomic_ref<uint32_t>(li_init_flag).store(1);
        }
    }
    return link_init(event_manager, pkt_proto_id);
}

int fib_li_wirepath_match_pak(void *pak, uint32_t pkt_proto_id, uint32_t dir, void *arg) {
    // Count this call in the current epoch; a reload that moved the epoch on meanwhile may
    // not have seen the count, so count again in the new one.
    uint64_t epoch = g_epoch.load(std::memory_order_seq_cst);
    for (;;) {
        g_in_flight[epoch & 1].fetch_add(1, std::memory_order_seq_cst);
        const uint64_t now = g_epoch.load(std::memory_order_seq_cst);
        if (now == epoch) {
            break;
        }
        g_in_flight[epoch & 1].fetch_sub(1, std::memory_order_seq_cst);
        epoch = now;
    }
    const fib_li_match_fn match = slot_load(li_fns.match);
    const int verdict = match != nullptr ? match(pak, pkt_proto_id, dir, arg) : 0;
    g_in_flight[epoch & 1].fetch_sub(1, std::memory_order_seq_cst);
    return verdict;
}

}  // extern "C"
