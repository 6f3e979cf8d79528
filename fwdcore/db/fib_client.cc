// Client start-up and the helpers shared across the library.
#include "fib_client.h"

#include <atomic>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "db/db_common.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_assert.h"
#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_ringlog.h"
#include "plat/fts.h"
#include "plat/kex_errmsg.h"
#include "plat/pak.h"
#include "plat/sysmgr.h"
#include "plat/traceback.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"
#include "plat/zu_thread.h"

// Brings a process up as a FIB client in four ordered steps, each remembered so that a failed
// start can be repeated from the step that stopped it. The getters for capabilities, platform data
// sizes and the TTL count read the global root through one helper and answer null, an error or 0
// when it is absent. Mutexes owned here are taken through lock_marked, which marks a waiting
// thread as blocked, while packet locks go through a pair of functions chosen from the process
// name. The remaining helpers convert protocols, format text and read clocks.
FIB_DEFINE_PATH_COPY();

namespace {

constexpr uint32_t kDltApiEvents = 8;
constexpr ringlog_tp_t kTpStepFailed = FIB_RINGLOG_TP(0x110, FIB_DLT_ERRORS, 3, 0x4);
constexpr ringlog_tp_t kTpPakFailed = FIB_RINGLOG_TP(0x111, FIB_DLT_ERRORS, 2, 0);
constexpr ringlog_tp_t kTpPddata = FIB_RINGLOG_TP(0x112, kDltApiEvents, 7, 0);

// Start-up steps, each run once.
enum Step { kDebug, kWindows, kTrieClient, kDbClient, kSteps };
// Indexed by Step. An entry turns true only after its step has succeeded, which is what lets a
// repeated start skip finished work.
bool g_step_done[kSteps];
bool g_client_initialised = false;

// Error-checking from load time by its static initialiser, whereas the mutexes in the two arrays
// below become so only through their init functions.
pthread_mutex_t g_db_cl_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
bool g_db_cl_done = false;

// The protocol value is the index into both arrays, so ip_protocol must accept it before either is
// touched.
pthread_mutex_t g_ext_cli_reg[2];
pthread_mutex_t g_ext_cli_notif[2];

using PakCall = int (*)();
// Bound by the first caller; threads may race to bind (the same answer), so the unlock is
// published before the lock that readers test.
std::atomic<PakCall> g_pak_lock{nullptr};
std::atomic<PakCall> g_pak_unlock{nullptr};

// One buffer for the whole process: each fib_gen_tb call overwrites the text that earlier callers
// still point to.
char g_traceback[4096];

// Every lock of the library: try first; when busy, block marked as blocked on the mutex.
int lock_marked(pthread_mutex_t *mu, const char *function, int line) {
    // An uncontended lock leaves no mark. EBUSY also comes back when the caller itself holds the
    // mutex; for an error-checking mutex the blocking call then returns EDEADLK instead of
    // hanging, and that code is passed on after the mark is removed.
    int rc = pthread_mutex_trylock(mu);
    if (rc == EBUSY) {
        ptd_set_mutex_block(mu, function, line);
        rc = pthread_mutex_lock(mu);
        ptd_unset_mutex_block();
    }
    return rc;
}

// The error code is dropped, so callers recognise a missing root by the null pointer alone.
const fib_shm_global_root_st *global_root() {
    zerkno err = 0;
    return static_cast<const fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
}

// The slot is the window number when an open failed and 0 for the steps that have no window.
void trace_step_failure(const char *label, uint64_t slot, zerkno err) {
    fib_ringlog_wrapper(nullptr, kTpStepFailed, FIB_PROTOCOL_COMMON, slot, uint64_t{err}, label);
}

// When the process name cannot be read both pointers stay unbound, so the next pak_call tries the
// binding again.
zerkno bind_pak_lock() {
    char name[256] = "";
    size_t size = sizeof name;
    const zerkno err = sysmgr_get_procname(name, &size);
    if (err != 0) {
        const kex_msg_rec_st *rec = kex_msg_rec_fib_init_getfn();
        kex_errmsg(rec, rec->severity, "failed to get process name", zerk_strerror(err));
        return err;
    }
    // Only the first 8 characters count, so a process called wirepath_2 gets the wirepath pair
    // too.
    const bool wirepath = std::strncmp(name, "wirepath", 8) == 0;
    g_pak_unlock.store(wirepath ? pak_wirepath_mutex_unlock : pak_client_mutex_unlock,
                       std::memory_order_relaxed);
    // This release store pairs with the acquire load in pak_call: a thread that sees the lock
    // pointer also sees the unlock pointer, although that one was stored relaxed.
    g_pak_lock.store(wirepath ? pak_wirepath_mutex_lock : pak_client_mutex_lock, std::memory_order_release);
    return 0;
}

zerkno pak_call(bool lock) {
    // Testing the lock pointer is enough for an unlock call as well, because both are bound
    // together.
    if (g_pak_lock.load(std::memory_order_acquire) == nullptr) {
        if (const zerkno err = bind_pak_lock(); err != 0) {
            return err;
        }
    }
    const PakCall call = (lock ? g_pak_lock : g_pak_unlock).load(std::memory_order_acquire);
    const int r = call();
    if (r == 0) {
        return 0;
    }
    // The packet calls report failure as a negated code, turned back here in unsigned arithmetic:
    // -22 becomes 22.
    const zerkno code = 0u - static_cast<uint32_t>(r);
    const kex_msg_rec_st *rec = kex_msg_rec_fib_shm_getfn();
    kex_errmsg(rec, rec->severity, lock ? "pak_lock" : "pak_unlock", zerk_strerror(code));
    fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, code, fib_path_copy, __LINE__,
                "fib_pak_*lock failed(lock=%lx). Zerk = %s", lock ? 1ul : 0ul, zerk_strerror(code));
    fib_ringlog_wrapper(nullptr, kTpPakFailed, FIB_PROTOCOL_COMMON, uint64_t{lock}, uint64_t{code});
    return code;
}

// Valid IP protocols of the external-client mutexes; others are reported.
bool ip_protocol(fib_protocol_type protocol) {
    if (protocol <= FIB_PROTOCOL_IPV6) {
        return true;
    }
    fib_assert_compat(fib_path_copy, __func__, __LINE__, "proto<=FIB_PROTOCOL_IPV6", "%s",
                      fib_assert_get_no_help_format_str());
    return false;
}

// Returns 0 or the pthread error number, cast unchanged to zerkno.
zerkno init_errorcheck(pthread_mutex_t *mu) {
    std::memset(mu, 0, sizeof *mu);
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
        const int init = rc == 0 ? pthread_mutex_init(mu, &attr) : rc;
        const int destroy = pthread_mutexattr_destroy(&attr);
        // The attribute object is destroyed even when the mutex could not be set up, and a set-up
        // failure outranks a failed destroy. If settype fails, its code stands in for the init
        // result and no init is attempted.
        rc = init != 0 ? init : destroy;
    }
    return static_cast<zerkno>(rc);
}

// Offsets are in bytes and must be multiples of 4; offset 412, for example, reads words[103].
uint32_t word(const fib_pddata_size_st &s, uint32_t offset) { return s.words[offset / 4]; }

void print_pddata(const fib_pddata_size_st &s) {
    // This check gates the ring log records too, not just the debug text.
    if (!debug_event_enabled(fib_dbg_get_evt(kDltApiEvents))) {
        return;
    }
    auto line = [&](const char *format, auto... args) {
        fib_dbgout_wrapper(kDltApiEvents, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           format, args...);
        if (fib::db::pd_update_monitor_on()) {
            fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, format, args...);
        }
        const uint64_t values[] = {static_cast<uint64_t>(args)...};
        // The ring log call takes exactly seven values, so shorter lines are padded with zeros. A
        // line with more than seven arguments would lose the rest in the ring log, though not in
        // the debug text.
        uint64_t w[7] = {};
        for (size_t i = 0; i < std::size(values) && i < 7; ++i) {
            w[i] = values[i];
        }
        fib_ringlog_wrapper(nullptr, kTpPddata, FIB_PROTOCOL_COMMON, w[0], w[1], w[2], w[3], w[4], w[5],
                            w[6]);
    };
    using ul = unsigned long;
    line("Acc-pddata-size: idb={%u,%u,%u} table={%u,%u,%u}", word(s, 76), word(s, 80), word(s, 84),
         word(s, 100), word(s, 104), word(s, 108));
    line("Acc-pddata-size: leaf={%u,%u,%u} frr={%u,%u} ecdt=%u", word(s, 64), word(s, 68), word(s, 72),
         word(s, 88), word(s, 96), word(s, 112));
    // Next-hop groups lie 28 bytes apart, at 412, 440 and 468. Six words, or 24 bytes, of each are
    // printed.
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t b = 412 + 28 * k;
        line("Acc-pddata-size: NH-Type%lu - l2=%lu te=%lu ipt=%lu bundle=%lu mte=%lu gre=%lu", ul{k},
             ul{word(s, b)}, ul{word(s, b + 4)}, ul{word(s, b + 8)}, ul{word(s, b + 12)}, ul{word(s, b + 16)},
             ul{word(s, b + 20)});
    }
    line("Acc-pddata-size: ldi=%lu lw_ldi=%lu lspa=%lu li=%lu subs=%lu moi=%lu mpi=%lu", ul{word(s, 0)},
         ul{word(s, 4)}, ul{word(s, 8)}, ul{word(s, 12)}, ul{word(s, 16)}, ul{word(s, 20)}, ul{word(s, 24)});
    line("Acc-pddata-size: nh-repl=%lu sr6i=%lu sr6a=%lu sr6_gbl=%lu", ul{word(s, 36)}, ul{word(s, 48)},
         ul{word(s, 44)}, ul{word(s, 40)});
    // Types start at 1 and end at 11, so the ipv4 words run from byte 128 to 168, ipv6 from 176 to
    // 216 and mpls from 224 to 264.
    for (uint32_t t = 1; t < 12; ++t) {
        line("Acc-pddata-size: tep_type:%lu ipv4=%lu ipv6=%lu mpls=%lu", ul{t}, ul{word(s, 124 + 4 * t)},
             ul{word(s, 172 + 4 * t)}, ul{word(s, 220 + 4 * t)});
    }
    line("Acc-pddata-size: ENCAP: ipv4=%lu ipv6=%lu mpls=%lu", ul{word(s, 520)}, ul{word(s, 524)},
         ul{word(s, 528)});
}

}  // namespace

extern "C" {

// Returns the first failing step's code and leaves later steps untouched. A call after complete
// success returns 0 at once and ignores its argument.
zerkno fib_client_init(void *event_manager) {
    if (g_client_initialised) {
        return 0;
    }
    if (!g_step_done[kDebug]) {
        if (const zerkno err = fib_dbg_ringlog_init(event_manager); err != 0) {
            // This failure goes to syslog because the ring log used by the later steps may not be
            // up.
            zu_syslog(3, "fib-cl-dll-dbg-init failed: rc=0x%x", err);
            return err;
        }
        g_step_done[kDebug] = true;
    }
    if (!g_step_done[kWindows]) {
        // The step flag covers all windows together: if slot 2 fails, the next attempt starts
        // again at slot 0.
        for (uint32_t slot = 0; slot < FIB_SHM_SLOTS; ++slot) {
            if (const zerkno err = fib_shm_client_open(slot, nullptr); err != 0) {
                trace_step_failure("fib-cl-proto-shm-open", slot, err);
                return err;
            }
        }
        g_step_done[kWindows] = true;
    }
    if (!g_step_done[kTrieClient]) {
        if (const zerkno err = fib_client_gtrie_module_init(); err != 0) {
            trace_step_failure("fib-cl-gtrie-init", 0, err);
            return err;
        }
        g_step_done[kTrieClient] = true;
    }
    if (!g_step_done[kDbClient]) {
        if (const zerkno err = fib_db_cl_init(event_manager); err != 0) {
            trace_step_failure("fib-cl-dl-init", 0, err);
            return err;
        }
        g_step_done[kDbClient] = true;
    }
    g_client_initialised = true;
    return 0;
}

bool fib_cl_initialized(void) { return g_client_initialised; }

zerkno fib_db_cl_init(void *event_manager) {
    if (lock_marked(&g_db_cl_mutex, __func__, __LINE__) == 0) {
        g_db_cl_done = true;
        pthread_mutex_unlock(&g_db_cl_mutex);
    }
    return 0;
}

// A client keeps no trie state of its own.
zerkno fib_client_gtrie_module_init(void) { return 0; }

void fib_set_unit_test_running(void) {}

zerkno fib_pak_lock(void) { return pak_call(true); }
zerkno fib_pak_unlock(void) { return pak_call(false); }

// A protocol beyond IPv6 is reported and answered with FIB_ZERK_BAD_ARG before any mutex is
// indexed.
zerkno fib_ext_cli_reg_mutex_init(fib_protocol_type protocol) {
    return ip_protocol(protocol) ? init_errorcheck(&g_ext_cli_reg[protocol]) : FIB_ZERK_BAD_ARG;
}

zerkno fib_ext_cli_notif_mutex_init(fib_protocol_type protocol) {
    return ip_protocol(protocol) ? init_errorcheck(&g_ext_cli_notif[protocol]) : FIB_ZERK_BAD_ARG;
}

void fib_ext_cli_reg_mutex_lock(fib_protocol_type protocol) {
    if (ip_protocol(protocol)) {
        lock_marked(&g_ext_cli_reg[protocol], __func__, __LINE__);
    }
}

void fib_ext_cli_reg_mutex_unlock(fib_protocol_type protocol) {
    if (ip_protocol(protocol)) {
        pthread_mutex_unlock(&g_ext_cli_reg[protocol]);
    }
}

void fib_ext_cli_notif_mutex_lock(fib_protocol_type protocol) {
    if (ip_protocol(protocol)) {
        lock_marked(&g_ext_cli_notif[protocol], __func__, __LINE__);
    }
}

void fib_ext_cli_notif_mutex_unlock(fib_protocol_type protocol) {
    if (ip_protocol(protocol)) {
        pthread_mutex_unlock(&g_ext_cli_notif[protocol]);
    }
}

// Hands out the pointer stored in the shared root, not a copy, and null while the root is missing.
fib_platform_capabilities_st *fib_cl_get_platform_capabilities(void) {
    const fib_shm_global_root_st *root = global_root();
    return root != nullptr ? static_cast<fib_platform_capabilities_st *>(root->capabilities) : nullptr;
}

const char *fib_addr_tunnel_id_pretty_print(const uint8_t *addr, fib_protocol_type protocol,
                                            uint32_t tunnel_id) {
    char *buf = fib_fmt_get_buffer();
    const fib_prefix_st prefix{static_cast<uint16_t>(protocol), 0, 0, addr};
    const size_t n = fib_fmt_prefix_addr(buf, FIB_FMT_BUF_SIZE, &prefix);
    fib_snprintf(buf + n, FIB_FMT_BUF_SIZE - n, ":%u", tunnel_id);
    return buf;
}

// Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. A result of 0 means the clock could
// not be read.
uint64_t fib_get_epoch_ts(void) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        FIB_REPORT("%s: fail to get the clock", "fib_get_epoch_ts");
        return 0;
    }
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// The stamp is passed on unconverted, so it must not be mixed with the epoch nanoseconds of
// fib_get_epoch_ts.
uint64_t fib_get_time(void) { return fts_get_stamp_fast(); }

zerkno fib_get_pddata_size(fib_pddata_size_st *out) {
    if (out == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const fib_shm_global_root_st *root = global_root();
    if (root == nullptr) {
        return FIB_ZERK_NOT_READY;
    }
    *out = root->pddata_size;
    // Prints from the caller's copy, so the trace shows the very values returned. On the error
    // paths above, the caller's structure stays unchanged.
    print_pddata(*out);
    return 0;
}

uint32_t fib_get_ip_ttl_expire_pop_cnt(fib_protocol_type protocol) {
    const fib_shm_global_root_st *root = global_root();
    // The protocol is checked before it is used as an index. A result of 0 can therefore mean a
    // missing root or a non-IP protocol as well as a stored 0.
    return root != nullptr && protocol <= FIB_PROTOCOL_IPV6 ? root->ttl_expire_pop_cnt[protocol] : 0;
}

int fib_protocol_type_to_af_inet(fib_protocol_type protocol) {
    return protocol == FIB_PROTOCOL_IPV4 ? AF_INET : (protocol == FIB_PROTOCOL_IPV6 ? AF_INET6 : 0);
}

// Values 0 to 2 are the same in both numberings. Anything else, including 3 itself, is reported
// and becomes 3; fib_linkt2proto mirrors this.
uint32_t fib_proto2linkt(fib_protocol_type protocol) {
    if (protocol < 3) {
        return protocol;
    }
    fib_proto2linktype_error(protocol);
    return 3;
}

fib_protocol_type fib_linkt2proto(uint32_t linktype) {
    if (linktype < 3) {
        return linktype;
    }
    fib_linktype2proto_error(linktype);
    return 3;
}

// A null prefix counts as the common protocol, so it takes the reporting path and yields 3.
uint32_t fib_pfx2linkt(const fib_prefix_st *prefix) {
    return fib_proto2linkt(prefix != nullptr ? prefix->protocol : FIB_PROTOCOL_COMMON);
}

void fib_leaf_plat_ctx_set_tablep(const fib_leaf_st *leaf, fib_plat_api_ctx_st *ctx) {
    constexpr size_t kLeafFwdObject = 64, kMolTable = 32, kObjTable = 24;
    if (leaf == nullptr || ctx == nullptr) {
        return;
    }
    const auto *object = fib::db::word_at<const fib_base_st *>(leaf, kLeafFwdObject);
    // The table pointer sits at byte 32 of a MOL object and byte 24 of any other type, so the type
    // must be read first. Without a forwarding object the context keeps its previous table.
    if (object != nullptr) {
        ctx->plat_table = fib::db::word_at<fib_table_st *>(
            object, object->fb_type == FIB_DATA_TYPE_MOL ? kMolTable : kObjTable);
    }
}

const char *fib_gen_tb(int print) {
    // The text is captured whether or not it is printed; print only adds the copy on stdout.
    traceback_symbolic(g_traceback, sizeof g_traceback, 1);
    if (print != 0) {
        std::printf("--- Traceback: %s\n", g_traceback);
        std::fflush(stdout);
    }
    return g_traceback;
}

}  // extern "C"
