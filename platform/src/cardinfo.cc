// Card information queries, answered from settings (plat/testing_boxlog.h).
#include "plat/cardinfo.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "plat/testing_boxlog.h"

namespace {

struct CardState {
    std::mutex mu;
    std::uint32_t slot = 0;
    bool sim = false;
    bool nodeid_fails = false;
    std::string nodeid_text;  // empty: "0/<n>/CPU0"
};

CardState &st() {
    static CardState *s = new CardState;
    return *s;
}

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
    const int n = st().nodeid_text.empty() ? std::snprintf(buf, size, "0/%u/CPU0", nodeid)
                                           : std::snprintf(buf, size, "%s", st().nodeid_text.c_str());
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

namespace plat::testing {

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
