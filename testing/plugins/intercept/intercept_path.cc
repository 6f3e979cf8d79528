// The path intercept library: `fib_li_init` fills the match and link start-up slots (left out
// when built with INTERCEPT_NO_INIT).
#include <thread>

#include "fib_li.h"
#include "intercept_probe.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

InterceptPathState g_state;
std::atomic<InterceptProbe *> g_last_probe{nullptr};

// Only the argument matters: it carries the probe that scripts the answer. A null argument answers
// 0 and leaves no trace.
int match(void *pak, uint32_t pkt_proto_id, uint32_t dir, void *arg) {
    (void)pak;
    (void)pkt_proto_id;
    (void)dir;
    auto *probe = static_cast<InterceptProbe *>(arg);
    if (probe == nullptr) {
        return 0;
    }
    g_last_probe.store(probe);
    probe->calls.fetch_add(1);
    if (probe->block.load()) {
        // Set only once the call is committed to waiting, so a test that sees `entered` knows a
        // thread is executing this library's code.
        probe->entered.store(true);
        while (probe->block.load()) {
            std::this_thread::yield();
        }
    }
    // Read after the wait, so a verdict changed while the call was blocked is the one returned.
    return probe->verdict.load();
}

zerkno link_init(void *event_manager, uint32_t pkt_proto_id) {
    g_state.init_calls.fetch_add(1);
    g_state.last_id.store(pkt_proto_id);
    g_state.last_event_manager.store(event_manager);
    return g_state.init_answer.load();
}

__attribute__((destructor)) void unloaded() {
    if (InterceptProbe *p = g_last_probe.load(); p != nullptr) {
        p->unloaded.fetch_add(1);
    }
}

}  // namespace

EXPORT InterceptPathState *intercept_path_state() { return &g_state; }

#ifndef INTERCEPT_NO_INIT
// Both slots point into this library, so they are valid only while it stays loaded.
EXPORT void fib_li_init(fib_li_fns_st *fns) {
    fns->match = match;
    fns->init = link_init;
}
#else
// Keeps the unused functions referenced in the library without the entry.
extern "C" {
__attribute__((visibility("default"))) void *intercept_path_unused[] = {reinterpret_cast<void *>(match),
                                                                        reinterpret_cast<void *>(link_init)};
}
#endif
