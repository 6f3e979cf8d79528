// The loop of the encapsulation walk, apart from its steps: two elements of the walk's own used
// alternately after the caller's, the depth, the go-on flag, the results copied back when a
// step ends the walk, and the step limit. Only public headers here, so that a test can drive the
// loop with steps of its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "fib_encap.h"
#include "fib_swfwd.h"

namespace fib::swfwd {

constexpr uint32_t kGlblDiscardDrop = 8;

// The packet protocol id a walk counts its own drops with: the packet's, or the one the walk
// began with when there is no packet.
inline uint32_t encap_pak_pnum(const fib_encap_args_st *args) {
    const fib_lookup_param_st *p = args->fea_lkup_param;
    if (p != nullptr && p->flp_pak != nullptr) {
        return static_cast<const pak_wirepath_type *>(p->flp_pak)->proto_id;
    }
    return args->fea_entry_pnum;
}

// Runs `step(cur, next, &go_on)` from the caller's element until a step fails or ends the walk,
// then copies the results of the last step's next element into the caller's element. A chain
// that asks for more than FIB_ENCAP_WALK_MAX_STEPS steps is dropped: one discard counted,
// `on_limit()` called, nothing copied back, FIB_ENCAP_ZERK_UNSUPPORTED returned (the caller
// frees the packet it still owns).
template <typename Step, typename OnLimit>
zerkno encap_walk_loop(fib_encap_args_st *args, fib_encap_walk_args_st *walk, Step &&step,
                       OnLimit &&on_limit) {
    fib_encap_walk_args_st own[2];
    fib_encap_walk_args_st *cur = walk;
    fib_encap_walk_args_st *next = &own[0];
    uint32_t depth = 0;
    int go_on = 1;
    for (;;) {
        std::memset(next, 0, sizeof *next);
        cur->fewa_depth = depth;
        const zerkno rc = step(cur, next, &go_on);
        if (rc != 0 || go_on == 0) {
            walk->fewa_result = next->fewa_result;
            walk->fewa_adj = next->fewa_adj;
            walk->fewa_spare[0] = next->fewa_spare[0];
            walk->fewa_spare[1] = next->fewa_spare[1];
            return rc;
        }
        fib_encap_walk_args_st *spare = next == &own[0] ? &own[1] : &own[0];
        cur = next;
        next = spare;
        if (++depth >= FIB_ENCAP_WALK_MAX_STEPS) {
            fib_statistics_upd_ip_glbl_stats(encap_pak_pnum(args), kGlblDiscardDrop);
            on_limit();
            return FIB_ENCAP_ZERK_UNSUPPORTED;
        }
    }
}

}  // namespace fib::swfwd
