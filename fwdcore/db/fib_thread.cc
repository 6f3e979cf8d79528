// The FIB manager's thread registry: one entry per manager thread id, written by the thread
// that registers and read by any thread without a lock (atomics, so a reader sees either the
// old or the new identifier).
#include "fib_thread.h"

#include <pthread.h>

#include <atomic>

#include "diag/report.h"
#include "fib_fmt_values.h"
#include "fib_shm.h"
#include "fib_types.h"
#include "fib_vocab.h"
#include "plat/thread_name.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

namespace {

// The setter's range check and the lookup's scan share these inclusive bounds, 30 to 35, so an id
// that can be registered can also be found.
constexpr uint32_t kFirst = FIB_MGR_THREAD_ID_IPV4;
constexpr uint32_t kLast = FIB_MGR_THREAD_ID_ZOL;

// Entries 0 to 29 are never used; 0 is no thread (pthread_self is never 0).
std::atomic<pthread_t> g_threads[FIB_MGR_THREAD_ID_MAX];
// Readers take no lock, so the build stops on a platform where an atomic pthread_t would need a
// hidden one.
static_assert(std::atomic<pthread_t>::is_always_lock_free);

// Scans the entries upwards for the calling thread, so a thread registered under two ids is found
// under the lower one. On failure *id holds FIB_MGR_THREAD_ID_MAX, one past the last entry.
zerkno thread_id(uint8_t *id, bool reports) {
    if (id == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *id = FIB_MGR_THREAD_ID_MAX;
    const pthread_t self = pthread_self();
    for (uint32_t i = kFirst; i <= kLast; ++i) {
        const pthread_t t = g_threads[i].load(std::memory_order_acquire);
        // The zero test comes first because pthread_equal is defined only for real thread
        // identifiers, and 0 marks an empty entry.
        if (t != 0 && pthread_equal(t, self) != 0) {
            *id = static_cast<uint8_t>(i);
            return 0;
        }
    }
    if (reports) {
        FIB_REPORT("Unable to determine what the excuting thread is");
    }
    return FIB_ZERK_INCONSISTENT;
}

// Turns the registry id into a protocol: 30 gives IPv4, 31 IPv6 and 32, the main thread, common. A
// failed lookup also leaves common in *protocol, so only the return code tells main from an
// unregistered thread.
zerkno protocol_incl_main(uint32_t *protocol, bool reports) {
    if (protocol == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *protocol = FIB_PROTOCOL_COMMON;
    uint8_t id = 0;
    // The lookup reports whatever `reports` says; the flag covers only the unexpected id below.
    if (const zerkno rc = thread_id(&id, true); rc != 0) {
        return rc;
    }
    switch (id) {
        case FIB_MGR_THREAD_ID_MAIN:
            *protocol = FIB_PROTOCOL_COMMON;
            return 0;
        case FIB_MGR_THREAD_ID_IPV6:
            *protocol = FIB_PROTOCOL_IPV6;
            return 0;
        case FIB_MGR_THREAD_ID_IPV4:
            *protocol = FIB_PROTOCOL_IPV4;
            return 0;
        default:
            if (reports) {
                FIB_REPORT("Unexpected tid %d", id);
            }
            return FIB_ZERK_INCONSISTENT;
    }
}

// Reads the per-thread record, not the registry, and accepts IPv4 and IPv6 only: common, which
// protocol_incl_main gives for the main thread, is an error here.
zerkno protocol_of_record(uint32_t *protocol, bool reports) {
    if (protocol == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *protocol = FIB_PROTOCOL_COMMON;
    const fib_per_thread_data_st *thread = fib_get_per_thread_data();
    if (thread == nullptr) {
        if (reports) {
            FIB_REPORT("Unable to determine thread protocol");
        }
        return FIB_ZERK_INCONSISTENT;
    }
    const uint32_t proto = thread->protocol;
    if (proto != FIB_PROTOCOL_IPV4 && proto != FIB_PROTOCOL_IPV6) {
        if (reports) {
            FIB_REPORT("Unexpected proto %d", proto);
        }
        return FIB_ZERK_INCONSISTENT;
    }
    *protocol = proto;
    return 0;
}

// Registers as `id`, then checks that the lookup finds the calling thread under it.
void register_and_check(uint32_t id, const char *which) {
    fib_mgr_set_thread_id(id);
    uint8_t got = 0;
    // The setter's result is not used: a refusal shows up here as a failed lookup or another id. A
    // thread already registered under a lower id, 30 before 32, is reported too.
    if (const zerkno rc = fib_mgr_get_thread_id(&got); rc != 0) {
        FIB_REPORT("errno %s(%#x) not ok", zerk_strerror(rc), rc);
    } else if (got != id) {
        FIB_REPORT("In %s thread, got %s", which, fib_dbg_fmt_fib_mgr_thread_id(got));
    }
}

}  // namespace

extern "C" {

// Forgets every registration, so it has to run before the threads register; one that registered
// earlier is no longer found.
void fib_ti_thread_init(void) {
    for (auto &t : g_threads) {
        t.store(0, std::memory_order_release);
    }
}

zerkno fib_mgr_set_thread_id(uint32_t id) {
    // The generated validity test looks at the low 8 bits only: the range comes first.
    if (id < kFirst || id > kLast || !fib_mgr_thread_id_t_is_valid(id)) {
        FIB_REPORT("invalid tid=%d", static_cast<int>(id));
        return FIB_ZERK_INCONSISTENT;
    }
    // Replaces whichever thread held this id; an entry the caller made under another id stays.
    g_threads[id].store(pthread_self(), std::memory_order_release);
    set_thread_name(fib_mgr_thread_id_t_get_string(id));
    return 0;
}

void fib_mgr_set_main_thread_id(void) { register_and_check(FIB_MGR_THREAD_ID_MAIN, "MAIN"); }

void fib_mgr_set_frr_thread_id(void) { register_and_check(FIB_MGR_THREAD_ID_FRR, "FRR"); }

zerkno fib_mgr_get_thread_id(uint8_t *id) { return thread_id(id, true); }
zerkno fib_mgr_get_thread_id_no_assert(uint8_t *id) { return thread_id(id, false); }
zerkno fib_mgr_get_thread_protocol_incl_main(uint32_t *protocol) {
    return protocol_incl_main(protocol, true);
}
zerkno fib_mgr_get_thread_protocol_incl_main_no_assert(uint32_t *protocol) {
    return protocol_incl_main(protocol, false);
}
zerkno fib_mgr_get_thread_protocol(uint32_t *protocol) { return protocol_of_record(protocol, true); }
zerkno fib_mgr_get_thread_protocol_no_assert(uint32_t *protocol) {
    return protocol_of_record(protocol, false);
}

}  // extern "C"
