// Card information queries, answered from settings (plat/testing_boxlog.h).
#include "plat/cardinfo.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "plat/testing_boxlog.h"
#include "plat/testing_cardinfo.h"
#include "state.h"

namespace {

struct CardState {
    std::mutex mu;
    std::uint32_t slot = 0;
    bool sim = false;
    bool nodeid_fails = false;
    std::string nodeid_text;  // empty: "0/<n>/CPU0"
    std::vector<std::uint32_t> cpuless;
    int cpuless_calls = 0;
};

CardState &st() {
    static CardState *s = new CardState;
    return *s;
}

// Clears just the list and its call counter; the other settings go back to their defaults in
// reset_cardinfo.
void reset_cpuless() {
    std::lock_guard lock(st().mu);
    st().cpuless.clear();
    st().cpuless_calls = 0;
}

void hook_reset() {
    // The initializer of a function-local static runs once, even with several threads, so repeated
    // calls add a single hook.
    static const bool hooked = [] {
        plat::detail::add_reset_hook(reset_cpuless);
        return true;
    }();
    (void)hooked;
}

// Tells the caller that the cards did not all fit, or that it passed no list to fill.
constexpr zerkno kNeedsList = 12;

}  // namespace

extern "C" uint32_t platform_get_pd_slot_num(void) {
    std::lock_guard lock(st().mu);
    return st().slot;
}

extern "C" int platform_is_sim_platform(void) {
    std::lock_guard lock(st().mu);
    return st().sim ? 1 : 0;
}

extern "C" int nodeid_to_str_external(uint32_t nodeid, char *buf, size_t size) {
    if (buf == nullptr || size == 0) {
        return -1;
    }
    std::lock_guard lock(st().mu);
    if (st().nodeid_fails) {
        return -1;
    }
    // The configured text goes through "%s", so a percent sign in it is copied and not read as a
    // format. Without one, node 3 gives "0/3/CPU0".
    const int n = st().nodeid_text.empty() ? std::snprintf(buf, size, "0/%u/CPU0", nodeid)
                                           : std::snprintf(buf, size, "%s", st().nodeid_text.c_str());
    // snprintf returns the length it needed without the terminator. "0/3/CPU0" needs 8, so size 9
    // succeeds while size 8 returns -1 with a cut text in buf.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

extern "C" zerkno platform_get_static_list_of_cpuless_cards(uint32_t *list, uint32_t *count) {
    hook_reset();
    {
        // The inner block releases the mutex, which is not recursive, before it is taken again
        // below. Counting comes first, so refused calls count too.
        std::lock_guard lock(st().mu);
        ++st().cpuless_calls;
    }
    if (count == nullptr) {
        return 22;
    }
    if (std::uint32_t status = 0;
        plat::detail::should_fail("platform_get_static_list_of_cpuless_cards", &status)) {
        return status;
    }
    std::lock_guard lock(st().mu);
    const auto &cards = st().cpuless;
    const auto n = static_cast<uint32_t>(cards.size());
    // A null list asks for the size: with three cards *count becomes 3 and the result is 12, with
    // none it is 0.
    if (list == nullptr) {
        *count = n;
        return n == 0 ? 0 : kNeedsList;
    }
    // On entry *count is the capacity of list. With three cards and a capacity of 2, two are
    // written, *count stays 2 and 12 is returned; a capacity of 5 gives three cards and 0.
    const uint32_t written = n < *count ? n : *count;
    for (uint32_t i = 0; i < written; ++i) {
        list[i] = cards[i];
    }
    *count = written;
    return written < n ? kNeedsList : 0;
}

namespace plat::testing {

void set_cpuless_cards(const std::vector<std::uint32_t> &nodeids) {
    // Hooked before the list is stored, so that a general reset also drops it.
    hook_reset();
    std::lock_guard lock(st().mu);
    st().cpuless = nodeids;
}

int cpuless_list_calls() {
    std::lock_guard lock(st().mu);
    return st().cpuless_calls;
}

void set_pd_slot_num(std::uint32_t slot) {
    std::lock_guard lock(st().mu);
    st().slot = slot;
}
void set_sim_platform(bool sim) {
    std::lock_guard lock(st().mu);
    st().sim = sim;
}
void set_nodeid_text(const std::string &text) {
    std::lock_guard lock(st().mu);
    st().nodeid_text = text;
}
void set_nodeid_fails(bool fails) {
    std::lock_guard lock(st().mu);
    st().nodeid_fails = fails;
}
void reset_cardinfo() {
    std::lock_guard lock(st().mu);
    st().slot = 0;
    st().sim = false;
    st().nodeid_fails = false;
    st().nodeid_text.clear();
}

}  // namespace plat::testing
