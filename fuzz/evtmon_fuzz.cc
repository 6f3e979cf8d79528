// Event-monitor values of any content, set and cleared on the monitor's record or another one,
// with the capture then activated, written, matched and filtered. Byte 0 picks the record and
// what runs; the rest is the value. Every file made must lie in the capture directory.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fib_debug.h"
#include "fib_evtmon.h"
#include "fib_thread.h"
#include "plat/debug.h"
#include "plat/testing.h"
#include "plat/testing_acl.h"
#include "plat/testing_debug.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;
fs::path g_dir;

bool setup() {
    char tmpl[] = "/tmp/evtmon_fuzz_XXXXXX";
    g_root = mkdtemp(tmpl);
    setenv("PLAT_ROOT", g_root.c_str(), 1);
    fs::create_directories(g_root / "disk0:");
    g_dir = g_root / "disk0:" / "fib_dbg_evtmon";
    std::atexit([] { fs::remove_all(g_root); });
    // A process name with '/' in it must not move a file either.
    plat::testing::set_process_name("fib_mgr/../../escape");
    static int event_manager;
    fib_dbg_ringlog_init(&event_manager);
    fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_IPV4);
    plat::testing::acl_define(false, "v4", {"10.0.0.0/8"});
    plat::testing::acl_define(true, "v6", {"2001:db8::/32"});
    return true;
}

// Everything under the root is the capture directory's parent, the directory, or in it.
void check_tree() {
    for (auto it = fs::recursive_directory_iterator(g_root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        if (p == g_root / "disk0:" || p == g_dir || p.parent_path() == g_dir) {
            continue;
        }
        std::fprintf(stderr, "file outside the capture directory: %s\n", p.c_str());
        std::abort();
    }
    if (fs::exists(g_dir)) {
        for (const auto &e : fs::directory_iterator(g_dir)) {
            fs::remove(e.path());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    const uint8_t op = data[0];
    const std::string value(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *record = (op & 1) != 0 ? "table" : "event-monitor";
    plat::testing::debug_set_string(record, value.c_str());

    const uint32_t protocol = (op >> 1) & 1;
    if ((op & 4) != 0) {
        fib_dbg_evtmon_set_capture_activated(protocol);
    }
    fib_dbg_dbgout_to_file("[Th:1, Pr:ipv4] ", "%s", value.c_str());
    fib_dbgout_wrapper(2, protocol, nullptr, nullptr, op >> 6, "f/x.cc", 1, "%s", value.c_str());
    fib_dbgout_wrapper(FIB_DLT_EVENT_MONITOR, 2, nullptr, nullptr, 0, "f/x.cc", 2, "%zu", size);
    const uint8_t addr[16] = {10};
    const fib_prefix_st prefix{static_cast<uint16_t>(protocol), static_cast<uint16_t>(op), 0, addr};
    fib_dbg_evtmon_match(protocol, op & 7, op >> 5, 0, op >> 3 & 7, 0, (op & 8) != 0 ? &prefix : nullptr, 0);
    const fib_dbg_filter_ctx_st ctx{op & 3u, nullptr, &prefix, static_cast<uint32_t>(op >> 6), nullptr};
    fib_dbg_evtmon_filter_match_cb(&ctx,
                                   debug_get_app_reference(&fib_dbg_evts_array[(op & 1) != 0 ? 2 : 30]));
    fib_dbg_evtmon_decr_capture_count(protocol);
    fib_dbg_evtmon_clear_capture_activated(protocol);
    if ((op & 16) != 0) {
        plat::testing::debug_set_string(record, nullptr);
    }
    if ((op & 32) != 0) {
        fib_dbg_pd_update_activate(protocol, op, 1);
        fib_dbgout_pd_update_wrapper(protocol, nullptr, nullptr, 0, "%s", value.c_str());
        fib_dbg_pd_update_deactivate();
    }
    check_tree();
    return 0;
}
