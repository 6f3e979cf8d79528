// Debug strings of the HAL's debug root, set and cleared on every string event: the trace-filter
// and forward-walk grammars and the timing number. Byte 0 picks the event and the action, the
// rest is the string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fwdhalbase.h"
#include "plat/testing.h"
#include "plat/testing_acl.h"
#include "plat/testing_debug.h"

namespace {

const fib_hal_fwdwlk_filter_st *g_walk = nullptr;

zerkno installer(const fib_hal_fwdwlk_filter_st *f) {
    g_walk = f;
    // The engine reads what it was given.
    return f->proto <= 4 && f->table_id <= 0xFFFF ? 0 : 99;
}

bool setup() {
    static int event_manager;
    fib_hal_debug_init(&event_manager);
    fib_hal_fwdwlk_install_func_init(installer);
    plat::testing::acl_define(false, "v4", {"10.0.0.0/8"});
    plat::testing::acl_define(true, "v6", {"2001:db8::/32"});
    return true;
}

const char *const kEvents[] = {"halevents",    "halerrors", "engineerrors", "engineevents",
                               "fwdwlkfilter", "timing",    "assert"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    const char *event = kEvents[data[0] % std::size(kEvents)];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const zerkno rc = plat::testing::debug_set_string(event, text.c_str());
    if (rc != 0 && rc != 22 && rc != 99) {
        std::abort();
    }
    // A line through the installed check, with a context whose values the filter compares.
    fib_hal_prefix_st p{};
    p.protocol = 12;
    p.length = 16;
    p.address[0] = 10;
    const fib_hal_trace_ctx_st ctx{2, 0, 110, 7, &p, 1, 5};
    dbgout(&fib_hal_dbg_evts_array[0], &ctx, 0, "x");
    // Set strings are cleared again (bit 7 picks whether before or after a second line), so
    // that every filter made is retired by the library before the captures are reset.
    if ((data[0] & 0x80) != 0) {
        plat::testing::debug_set_string(event, nullptr);
        dbgout(&fib_hal_dbg_evts_array[0], &ctx, 0, "y");
    } else {
        dbgout(&fib_hal_dbg_evts_array[0], &ctx, 0, "y");
        plat::testing::debug_set_string(event, nullptr);
    }
    const auto regs = plat::testing::debug_registrations();
    plat::testing::reset();
    for (const auto &r : regs) {
        debug_register(r.root.c_str(), r.array, r.event_manager, 0, 0, r.callback, 0);
    }
    return 0;
}
