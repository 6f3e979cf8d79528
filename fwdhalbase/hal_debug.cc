// HAL debug: the debug events, the debug-string handler with its trace and forward-walk
// filters, thread roles, trace-buffer descriptors, prefix text and the library's load hooks.
//
// Filters are read without a lock by trace checks on every FIB thread while the debug
// framework's thread replaces or clears them. A filter that leaves service is therefore never
// freed while the library is loaded: it goes to a retired list, freed when the library unloads.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "hal_internal.h"
#include "plat/acl.h"
#include "plat/alloc.h"
#include "plat/debug.h"
#include "plat/dl.h"
#include "plat/fwdaccess.h"
#include "plat/kex_errmsg.h"
#include "plat/libc_globals.h"
#include "plat/zu_inet.h"
#include "plat/zu_syslog.h"

namespace {

constexpr const char *kDebugRoot = "/debug/dyxplat/hal/";
constexpr std::uint32_t kKindString = DEBUG_VALUE_STRING;
constexpr std::uint32_t kKindFlag = 1;

}  // namespace

// ---- debug events ----

#define HAL_EVT(i, evt_name, evt_kind)                                                                   \
    debug_event_st {                                                                                     \
        .next = (i) + 1 < FIB_HAL_DBG_EVENTS ? &fib_hal_dbg_evts_array[(i) + 1] : nullptr, .enabled = 0, \
        .index = (i), .pad20 = {}, .name = evt_name, .pad40 = {}, .kind = 2, .pad60 = {},                \
        .value_size = evt_kind, .pad84 = {}                                                              \
    }

extern "C" {

// The position of an entry is its identity: hal_debug_string_handler subtracts the array base from
// the event pointer and compares the result with the fwdhal event constants, so reordering entries
// changes which handler branch runs. The macro also links each entry to the one after it and ends
// the chain with null. The handler tells string events from flag events by value_size, not by the
// kind member.
debug_event_st fib_hal_dbg_evts_array[FIB_HAL_DBG_EVENTS] = {
    HAL_EVT(0, "halevents", kKindString),      HAL_EVT(1, "halerrors", kKindString),
    HAL_EVT(2, "engineerrors", kKindString),   HAL_EVT(3, "engineevents", kKindString),
    HAL_EVT(4, "fwdwlkonupdate", kKindFlag),   HAL_EVT(5, "fwdwlkonshow", kKindFlag),
    HAL_EVT(6, "fwdwlklognomatch", kKindFlag), HAL_EVT(7, "fwdwlkfilter", kKindString),
    HAL_EVT(8, "attribbuf", kKindFlag),        HAL_EVT(9, "showdetailed", kKindFlag),
    HAL_EVT(10, "excptrace", kKindFlag),       HAL_EVT(11, "timing", kKindString),
    HAL_EVT(12, "assert", kKindString),
};

// Null until the load hook publishes the array, and null again after an unload through dlclose;
// dbg_print drops its line while it is null.
debug_event_st *fib_hal_dbg_evts = nullptr;
pthread_key_t fib_hal_key_tid;
// Stored with release order and loaded with acquire order, because registration and filter changes
// may happen on different threads.
fib_hal_fwdwlk_install_flt_fn fib_hal_fwdwlk_install_flt_func = nullptr;
void *fib_hal_ringlog_bufs[FIB_HAL_RINGLOG_BUFS];
uint32_t fib_hal_ringlog_idx[FIB_HAL_RINGLOG_BUFS];

}  // extern "C"

#undef HAL_EVT

// ---- trace-buffer descriptors ----

namespace {

// The order is the buffer index: groups of three, err then evt then int, with "alltraces" last.
constexpr const char *kRinglogNames[FIB_HAL_RINGLOG_BUFS] = {
    "IPv4->err",       "IPv4->evt",       "IPv4->int",       "IPv6->err",       "IPv6->evt",
    "IPv6->int",       "MPLS->err",       "MPLS->evt",       "MPLS->int",       "frr->err",
    "frr->evt",        "frr->int",        "fwdwlk->err",     "fwdwlk->evt",     "fwdwlk->int",
    "leaf->IPv4->err", "leaf->IPv4->evt", "leaf->IPv4->int", "leaf->IPv6->err", "leaf->IPv6->evt",
    "leaf->IPv6->int", "leaf->MPLS->err", "leaf->MPLS->evt", "leaf->MPLS->int", "alltraces"};

// A plain array cannot be returned from a function, so the struct wraps it and make_descs can
// build the table as a constant.
struct DescTable {
    fib_hal_ringlog_desc_st rec[FIB_HAL_RINGLOG_BUFS];
};

constexpr DescTable make_descs(const char *component) {
    DescTable t{};
    for (std::size_t i = 0; i < FIB_HAL_RINGLOG_BUFS; ++i) {
        t.rec[i].buffer_name = kRinglogNames[i];
        t.rec[i].entries = 1000;
    }
    // The first record alone carries the component name and the record count; in the other records
    // both stay zero from the initialisation above.
    t.rec[0].component = component;
    t.rec[0].count = FIB_HAL_RINGLOG_BUFS;
    return t;
}

constexpr DescTable kDescHalBase = make_descs("libfwdhalbase");
constexpr DescTable kDescHalDbg = make_descs("libfwdhaldbg");

}  // namespace

extern "C" {
const fib_hal_ringlog_marker_st ed_dummy_libfwdhalbase = {
    "libfwdhalbase", kDescHalBase.rec, FIB_HAL_RINGLOG_BUFS, sizeof(fib_hal_ringlog_desc_st), 0};
// A marker without a table: null records, count 0 and record size 0.
const fib_hal_ringlog_marker_st ed_perf_dummy_libfwdhalbase = {"libfwdhalbase", nullptr, 0, 0, 0};
const fib_hal_ringlog_marker_st ed_dummy_libfwdhaldbg = {
    "libfwdhaldbg", kDescHalDbg.rec, FIB_HAL_RINGLOG_BUFS, sizeof(fib_hal_ringlog_desc_st), 0};
const fib_hal_ringlog_marker_st ed_perf_dummy_libfwdhaldbg = {"libfwdhaldbg", nullptr, 0, 0, 0};
}

// ---- debug lines, assertions ----

namespace fwdhal {

void dbg_print(DbgEvent event, const char *format, ...) {
    // Loaded once, so the null test and the later indexing use the same pointer even if the unload
    // hook clears it in between.
    debug_event_st *events = __atomic_load_n(&fib_hal_dbg_evts, __ATOMIC_ACQUIRE);
    if (events == nullptr) {
        return;
    }
    // Wildcards let the line pass the thread, protocol, object and table tests of
    // trace_filter_check. The context has no prefix, however, so a filter that names an access
    // list still rejects it.
    static const fib_hal_trace_ctx_st kAny = {FIB_HAL_ANY_THREAD, FIB_HAL_ANY_PROTO, FIB_HAL_ANY_OBJECT,
                                              FIB_HAL_ANY_TABLE,  nullptr,           0,
                                              0xFFFFFFFFu};
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off, not rejected.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign that came from an argument is not
    // read as a format again.
    dbgout(&events[event], &kAny, 0, "%s", text);
}

// Does not return. The message goes to both the system log and standard error before the abort, so
// either one is enough to find the failed check.
void assert_fail(const char *function, int line, const char *what) {
    zu_syslog(2, "%s():%d: assertion failed: %s", function, line, what);
    std::fprintf(stderr, "libfwdhalbase: %s():%d: assertion failed: %s\n", function, line, what);
    std::abort();
}

}  // namespace fwdhal

// ---- thread roles ----

namespace {

// Saved thread of each role; 0 = none. Claimed by compare-and-swap for unnamed threads.
std::atomic<pthread_t> g_tid_main{0};
// The IPv4 and IPv6 slots are filled by thread name alone; the compare-and-swap fallback in
// fib_hal_findtid claims just main and FRR.
std::atomic<pthread_t> g_tid_ipv4{0};
std::atomic<pthread_t> g_tid_ipv6{0};
std::atomic<pthread_t> g_tid_frr{0};

std::atomic<bool> g_key_ready{false};
// Guards creation, replacement and deletion of the key, together with g_key_ours.
std::mutex g_key_mu;
// The library's own key (not one the caller handed over): deleted when the library is unloaded,
// so that loading it again does not use up another key each time.
bool g_key_ours = false;

pthread_key_t tid_key() {
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // finished key, and the usual path takes no lock.
    if (!g_key_ready.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_key_mu);
        // Tested again under the lock, since another thread may have created the key while this
        // one waited; a second creation would lose the first key and the roles stored under it.
        if (!g_key_ready.load(std::memory_order_relaxed)) {
            g_key_ours = pthread_key_create(&fib_hal_key_tid, nullptr) == 0;
            g_key_ready.store(true, std::memory_order_release);
        }
    }
    return fib_hal_key_tid;
}

// Indexed by thread role. A nonzero entry makes trace_filter_check pass all traces of that role's
// threads, whatever the filter says.
std::atomic<std::uint32_t> g_auto_enable[FIB_HAL_THREAD_UNKNOWN + 1];
// The array is handed out as plain uint32_t words, which needs atomics of exactly that size with
// no padding.
static_assert(sizeof(g_auto_enable) == sizeof(std::uint32_t) * (FIB_HAL_THREAD_UNKNOWN + 1));
std::atomic<std::uint32_t> g_timing_cfg{0};

}  // namespace

extern "C" {

// Works out the role in three steps: a match with a saved thread, then the thread's name, then a
// claim on a free slot. With no named threads, the first caller becomes main, the second FRR, and
// a third is logged and gets FIB_HAL_THREAD_UNKNOWN.
uint32_t fib_hal_findtid(void) {
    const pthread_t self = pthread_self();
    if (g_tid_ipv4.load() == self) {
        return FIB_HAL_THREAD_IPV4;
    }
    if (g_tid_ipv6.load() == self) {
        return FIB_HAL_THREAD_IPV6;
    }
    if (g_tid_frr.load() == self) {
        return FIB_HAL_THREAD_FRR;
    }
    if (g_tid_main.load() == self) {
        return FIB_HAL_THREAD_MAIN;
    }
    char name[101] = {};
    if (fib_get_pd_thread_name(name, sizeof name) != 0) {
        // An empty name matches none of the entries below, so a thread whose name cannot be read
        // goes on to the claim step.
        name[0] = '\0';
    }
    struct Named {
        const char *name;
        std::atomic<pthread_t> *saved;
        uint32_t role;
    };
    const Named named[] = {{"fib_ipv4", &g_tid_ipv4, FIB_HAL_THREAD_IPV4},
                           {"fib_ipv6", &g_tid_ipv6, FIB_HAL_THREAD_IPV6},
                           {"fib_frr", &g_tid_frr, FIB_HAL_THREAD_FRR},
                           {"fib_main", &g_tid_main, FIB_HAL_THREAD_MAIN}};
    for (const Named &n : named) {
        // The buffer holds at most 100 characters, so this compares whole names: "fib_ipv4x" does
        // not count as "fib_ipv4".
        if (std::strncmp(name, n.name, 100) == 0) {
            // A plain store, so a later thread with the same name takes over the slot. The earlier
            // one keeps the role it has cached in its thread-specific value.
            n.saved->store(self);
            return n.role;
        }
    }
    pthread_t none = 0;
    if (g_tid_main.compare_exchange_strong(none, self)) {
        return FIB_HAL_THREAD_MAIN;
    }
    // A failed compare-and-swap writes the value it found into none. Without this reset the next
    // one would compare against the main thread's id instead of 0.
    none = 0;
    if (g_tid_frr.compare_exchange_strong(none, self)) {
        return FIB_HAL_THREAD_FRR;
    }
    zu_syslog(
        3,
        "%s: %s Failed to get correct thread Id %u %zx %s : IPV4SetTid: %zx IPV6SetTid:%zx  FRRSetTid: %zx "
        "MainTidSet: %zx ",
        "libfwdhalbase", __func__, zu_gettid(), static_cast<size_t>(self), name,
        static_cast<size_t>(g_tid_ipv4.load()), static_cast<size_t>(g_tid_ipv6.load()),
        static_cast<size_t>(g_tid_frr.load()), static_cast<size_t>(g_tid_main.load()));
    return FIB_HAL_THREAD_UNKNOWN;
}

// Caches the role in the calling thread's own slot. The number itself is stored as the pointer
// value, so nothing is allocated and the key needs no destructor.
uint32_t fib_hal_set_tid(void) {
    const uint32_t tid = fib_hal_findtid();
    pthread_setspecific(tid_key(), reinterpret_cast<void *>(static_cast<uintptr_t>(tid)));
    return tid;
}

// Gives 0 when this thread has nothing stored under the current key; callers take 0 as "not worked
// out yet" and call fib_hal_set_tid.
uint32_t fib_hal_get_tid(void) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_getspecific(tid_key())));
}

// Switches to a key owned by the caller. Roles stored under the former key are not carried over,
// so a thread with no value under the new key works out its role again on its next use.
void fib_hal_update_tid_key(pthread_key_t key) {
    std::lock_guard lock(g_key_mu);
    // A key created here is deleted when replaced, but not when the caller hands back that same
    // key, which would then be dead.
    if (g_key_ours && key != fib_hal_key_tid) {
        pthread_key_delete(fib_hal_key_tid);
    }
    // From here on the key belongs to the caller, and the unload hook leaves it alone.
    g_key_ours = false;
    fib_hal_key_tid = key;
    g_key_ready.store(true, std::memory_order_release);
}

uint32_t fib_hal_debug_gettid(void) {
    uint32_t tid = fib_hal_get_tid();
    if (tid == 0) {
        tid = fib_hal_set_tid();
    }
    // Main is reported as the IPv4 role here. trace_filter_check reads the role through
    // fib_hal_get_tid instead, so there main keeps its own auto-enable entry.
    return tid == FIB_HAL_THREAD_MAIN ? uint32_t{FIB_HAL_THREAD_IPV4} : tid;
}

uint32_t *fib_hal_get_event_trace_auto_enable_buffer(void) {
    // This is the live storage, not a copy: a word changed through the pointer affects later trace
    // checks without another call.
    return reinterpret_cast<uint32_t *>(g_auto_enable);
}

uint32_t *debug_fib_hal_event_get_timingcfgptr(void) { return reinterpret_cast<uint32_t *>(&g_timing_cfg); }

}  // extern "C"

// ---- prefixes ----

extern "C" char *fib_hal_prfx_2_str(const fib_hal_prefix_st *prefix, char *buffer, size_t size) {
    // With no room even for a terminator the buffer is returned untouched. Past this point the
    // caller gets a terminated string, empty for a null prefix.
    if (buffer == nullptr || size == 0) {
        return buffer;
    }
    buffer[0] = '\0';
    if (prefix == nullptr) {
        return buffer;
    }
    if (prefix->protocol == 35 || prefix->protocol == 13) {
        // The first four address bytes are read as one word in host byte order, copied so that the
        // address needs no alignment. For example 0x00064800 gives 100 from the top 20 bits and 1
        // from bit 11, printed as "label:eos=100:1".
        uint32_t value;
        std::memcpy(&value, prefix->address, sizeof value);
        std::snprintf(buffer, size, "label:eos=%u:%u", value >> 12, (value >> 11) & 1u);
        return buffer;
    }
    char address[47];
    const int af = prefix->protocol == 19 || prefix->protocol == 32 ? AF_INET6 : AF_INET;
    if (zu_inet_ntop(af, prefix->address, address, sizeof address) == nullptr) {
        // A failed conversion still prints the length, for instance "/24".
        address[0] = '\0';
    }
    std::snprintf(buffer, size, "%s/%zd", address, static_cast<ssize_t>(prefix->length));
    return buffer;
}

// Returns 1 for a match and 0 otherwise. No access list matches everything, even a null prefix;
// with a list, a null prefix or a length outside 0 to 128 never matches.
extern "C" int fib_hal_fwdwlk_pfxmatch(const fib_hal_prefix_st *prefix, const acl_list_st *acl,
                                       const void *unused, uint32_t value) {
    if (acl == nullptr) {
        return 1;
    }
    if (prefix != nullptr && prefix->length >= 0 && prefix->length <= 128) {
        const uint32_t length = static_cast<uint32_t>(prefix->length);
        const int match = prefix->protocol == 19 ? ipv6_acl_match_prefix(acl, prefix->address, length)
                                                 : ipv4_acl_match_prefix(acl, prefix->address, length);
        if (match != 0) {
            return 1;
        }
    }
    return 0;
}

// ---- filters ----

namespace {

// The defaults accept everything, so a parsed text narrows the filter just by the fields it fills
// in.
struct TraceFilter {  // trivially destructible: freed with free()
    uint32_t thread = FIB_HAL_ANY_THREAD;
    uint32_t proto = FIB_HAL_ANY_PROTO;
    uint32_t obj_type = FIB_HAL_ANY_OBJECT;
    uint32_t table_id = FIB_HAL_ANY_TABLE;
    uint32_t value = 0;  // 0 = any
    uint32_t level = 2;  // every level passes
    const acl_list_st *acl = nullptr;
};

std::mutex g_retired_mu;
// Never destroyed: a process that exits without unloading the library still holds them.
std::vector<void *> &retired() {
    static auto *v = new std::vector<void *>;
    return *v;
}

// Out of service, but a check on another thread may still read it: kept until unload.
void retire(void *filter) {
    // Null is normal here: it is what the exchange returns when no filter was in service before.
    if (filter == nullptr) {
        return;
    }
    std::lock_guard lock(g_retired_mu);
    retired().push_back(filter);
}

// Changed by atomic exchange, so each filter taken out is handed to exactly one caller and retired
// once.
std::atomic<fib_hal_fwdwlk_filter_st *> g_fwdwlk_filter{nullptr};

// ---- debug-string grammar ----
// Fields are separated by '#'; an empty field keeps its default. Numbers are whole numbers in
// C notation (decimal, 0x hexadecimal, 0 octal) read into bounded buffers.

constexpr std::size_t kMaxFields = 12;
constexpr std::size_t kU32FieldMax = 16;  // "0x" + 8 digits, or decimal or octal, with room
constexpr std::size_t kU64FieldMax = 18;  // hexadecimal digits (an own "0x" included)

// The views point into the caller's text and are valid only as long as that text is.
struct Fields {
    std::string_view f[kMaxFields];
    std::size_t count = 0;
};

// False when the text has more than `max` fields.
bool split(const char *text, std::size_t max, Fields *out) {
    std::string_view rest(text);
    out->count = 0;
    while (true) {
        // Tested before a field is added, so a trailing '#' counts as the start of one more field.
        // With max 7, six '#' are accepted and a seventh fails; an empty text gives one empty
        // field.
        if (out->count == max) {
            return false;
        }
        const std::size_t hash = rest.find('#');
        out->f[out->count++] = rest.substr(0, hash);
        if (hash == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(hash + 1);
    }
}

// An empty field succeeds and leaves *out as it was, which is how defaults survive, so callers
// must set *out first.
bool parse_u32(std::string_view field, uint32_t max, uint32_t *out) {
    if (field.empty()) {
        return true;
    }
    // Requiring a leading digit keeps out the blanks and signs that strtoull accepts; "-1" would
    // otherwise wrap to a huge value.
    if (field.size() > kU32FieldMax || field[0] < '0' || field[0] > '9') {
        return false;
    }
    // A view is not terminated at the end of its field, and strtoull needs a terminator, hence the
    // copy.
    char buf[kU32FieldMax + 1];
    field.copy(buf, field.size());
    buf[field.size()] = '\0';
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(buf, &end, 0);
    // The end test rejects leftovers: "08" stops after the 0 because 8 is no octal digit, and "0x"
    // stops before the x. "010" is accepted as 8.
    if (errno != 0 || end != buf + field.size() || v > max) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// Always hexadecimal, with or without a prefix: "10" gives 16. As in parse_u32, an empty field
// leaves *out unchanged.
bool parse_u64_hex(std::string_view field, uint64_t *out) {
    if (field.empty()) {
        return true;
    }
    if (field.size() > kU64FieldMax) {
        return false;
    }
    if (field.size() >= 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
        // The field's own prefix is dropped because the buffer already starts with "0x".
        field.remove_prefix(2);
    }
    char buf[2 + kU64FieldMax + 1] = "0x";
    // Reached with an empty field when the text was just "0x", which is not a number.
    if (field.empty()) {
        return false;
    }
    for (char c : field) {
        // As each character is checked here, strtoull consumes the whole text and no end pointer
        // is needed. The cast matters because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    field.copy(buf + 2, field.size());
    buf[2 + field.size()] = '\0';
    errno = 0;
    const unsigned long long v = std::strtoull(buf, nullptr, 16);
    // Catches overflow: 17 or 18 digits without a prefix fit the length limit, but exceed 64 bits
    // unless they have leading zeros.
    if (errno != 0) {
        return false;
    }
    *out = v;
    return true;
}

// An access-list name: empty is none; a name that is too long or names no list fails.
bool parse_acl(std::string_view field, bool ipv6, const acl_list_st **out) {
    if (field.empty()) {
        return true;
    }
    if (field.size() > ACL_NAME_MAX) {
        return false;
    }
    char name[ACL_NAME_MAX + 1];
    field.copy(name, field.size());
    name[field.size()] = '\0';
    *out = ipv6 ? ipv6_acl_get_by_name(name) : ipv4_acl_get_by_name(name);
    // A failed lookup leaves null in *out, which elsewhere means "no access list". The caller must
    // therefore discard the filter on false rather than use it.
    return *out != nullptr;
}

// Trace filter: thread#protocol#table#object type#level#access list#value.
bool parse_trace_filter(const char *text, TraceFilter *flt) {
    Fields fl;
    if (!split(text, 7, &fl)) {
        return false;
    }
    // Fields missing at the end read as empty, so short texts work: "##5" sets table 5 and leaves
    // the rest at their defaults.
    auto field = [&](std::size_t i) { return i < fl.count ? fl.f[i] : std::string_view{}; };
    // The order matters: the protocol must be parsed before the access list, because it decides
    // between the IPv6 and IPv4 lookup. An empty protocol stays a wildcard and uses the IPv4
    // lookup.
    return parse_u32(field(0), FIB_HAL_ANY_THREAD, &flt->thread) &&
           parse_u32(field(1), FIB_HAL_ANY_PROTO, &flt->proto) &&
           parse_u32(field(2), FIB_HAL_ANY_TABLE, &flt->table_id) &&
           parse_u32(field(3), FIB_HAL_ANY_OBJECT, &flt->obj_type) && parse_u32(field(4), 2, &flt->level) &&
           parse_acl(field(5), flt->proto == FIB_HAL_PROTO_IPV6, &flt->acl) &&
           parse_u32(field(6), 0xFFFFFFFFu, &flt->value);
}

// Forward-walk filter: (unused)#protocol#table#access list#u32#u32#u32#u64#u64#u64#u32#u32.
bool parse_fwdwlk_filter(const char *text, fib_hal_fwdwlk_filter_st *flt) {
    *flt = {};
    // The wildcards are set explicitly after the clearing above, so an empty protocol or table
    // field means any value.
    flt->proto = FIB_HAL_ANY_PROTO;
    flt->table_id = FIB_HAL_ANY_TABLE;
    // This text of empty fields is accepted before the split, so the field limit does not apply to
    // it.
    if (std::strcmp(text, "############") == 0) {
        return true;
    }
    Fields fl;
    if (!split(text, 12, &fl)) {
        return false;
    }
    auto field = [&](std::size_t i) { return i < fl.count ? fl.f[i] : std::string_view{}; };
    uint32_t unused = 0;
    // The first field's value is dropped, but it must still be empty or a valid number.
    if (!parse_u32(field(0), 0xFFFFFFFFu, &unused) || !parse_u32(field(1), FIB_HAL_ANY_PROTO, &flt->proto) ||
        !parse_u32(field(2), FIB_HAL_ANY_TABLE, &flt->table_id) ||
        !parse_acl(field(3), flt->proto == FIB_HAL_PROTO_IPV6, &flt->acl)) {
        return false;
    }
    // Fields 4 to 6 fill u32_values 0 to 2 and fields 7 to 9 fill the three u64_values; the last
    // two u32_values follow from fields 10 and 11.
    for (std::size_t i = 0; i < 3; ++i) {
        if (!parse_u32(field(4 + i), 0xFFFFFFFFu, &flt->u32_values[i]) ||
            !parse_u64_hex(field(7 + i), &flt->u64_values[i])) {
            return false;
        }
    }
    return parse_u32(field(10), 0xFFFFFFFFu, &flt->u32_values[3]) &&
           parse_u32(field(11), 0xFFFFFFFFu, &flt->u32_values[4]);
}

// A wildcard on either side counts as agreement, so a trace that does not know its table is not
// dropped by a filter on table 5.
bool differ(uint32_t a, uint32_t b, uint32_t any) { return a != b && a != any && b != any; }

// Returns 1 to let the trace through and 0 to drop it. Runs on the tracing thread without a lock,
// so it must not change the filter or keep a pointer to it.
int trace_filter_check(const void *ctx_arg, const void *filter_arg) {
    uint32_t tid = fib_hal_get_tid();
    if (tid == 0) {
        tid = fib_hal_set_tid();
    }
    // The bound protects the array: the key may be one handed over by a caller, whose stored value
    // need not be a role. Being tested first, an enabled role overrides the filter.
    if (tid <= FIB_HAL_THREAD_UNKNOWN && g_auto_enable[tid].load(std::memory_order_relaxed) != 0) {
        return 1;
    }
    const auto *ctx = static_cast<const fib_hal_trace_ctx_st *>(ctx_arg);
    const auto *flt = static_cast<const TraceFilter *>(filter_arg);
    if (ctx == nullptr || flt == nullptr) {
        return 1;
    }
    if (differ(ctx->thread, flt->thread, FIB_HAL_ANY_THREAD) ||
        differ(ctx->proto, flt->proto, FIB_HAL_ANY_PROTO) ||
        differ(ctx->table_id, flt->table_id, FIB_HAL_ANY_TABLE) ||
        differ(ctx->obj_type, flt->obj_type, FIB_HAL_ANY_OBJECT)) {
        return 0;
    }
    // The filter level is a ceiling: level 1 passes traces of level 0 and 1 and drops level 2.
    if (ctx->level > flt->level) {
        return 0;
    }
    // "Any" is written differently on each side: 0xFFFFFFFF in the context, 0 in the filter.
    if (ctx->value != 0xFFFFFFFFu && flt->value != 0 && ctx->value != flt->value) {
        return 0;
    }
    // A trace without a prefix cannot satisfy an access list and is dropped.
    if (flt->acl != nullptr &&
        (ctx->prefix == nullptr || !fib_hal_fwdwlk_pfxmatch(ctx->prefix, flt->acl, nullptr, 0))) {
        return 0;
    }
    return 1;
}

// Builds, installs and then swaps in the new filter, so a failure at any step leaves the current
// one in place. Returns 12 when memory runs out, 22 for bad text or no installer, or else the
// installer's own code.
zerkno set_fwdwlk_filter(const char *text) {
    auto *flt = static_cast<fib_hal_fwdwlk_filter_st *>(std::calloc(1, sizeof(fib_hal_fwdwlk_filter_st)));
    if (flt == nullptr) {
        return 12;
    }
    if (!parse_fwdwlk_filter(text, flt)) {
        std::free(flt);
        return 22;
    }
    const fib_hal_fwdwlk_install_flt_fn install =
        __atomic_load_n(&fib_hal_fwdwlk_install_flt_func, __ATOMIC_ACQUIRE);
    if (install == nullptr) {
        std::free(flt);
        return 22;
    }
    const zerkno rc = install(flt);
    if (rc != 0) {
        // Freed at once rather than retired, which relies on the installer not keeping the pointer
        // when it returns nonzero.
        std::free(flt);
        return rc;
    }
    retire(g_fwdwlk_filter.exchange(flt));
    return 0;
}

zerkno clear_fwdwlk_filter() {
    // Static, so the pointer stays valid if the installer keeps it after this call returns.
    static const fib_hal_fwdwlk_filter_st kNone = {};
    const fib_hal_fwdwlk_install_flt_fn install =
        __atomic_load_n(&fib_hal_fwdwlk_install_flt_func, __ATOMIC_ACQUIRE);
    if (install != nullptr) {
        install(&kNone);
    }
    retire(g_fwdwlk_filter.exchange(nullptr));
    return 0;
}

zerkno set_trace_filter(debug_event_st *event, const char *text) {
    // Plain memory, as every retired filter is given back with free().
    void *mem = std::malloc(sizeof(TraceFilter));
    if (mem == nullptr) {
        return 12;
    }
    // The construction is what fills in the wildcard defaults; malloc alone would leave the fields
    // that the text omits undefined.
    auto *flt = new (mem) TraceFilter;
    if (!parse_trace_filter(text, flt)) {
        std::free(flt);
        return 22;
    }
    // Fetched before the install, so that the replaced filter is still known afterwards. It is
    // retired only once the install has succeeded; until then it may still be in service.
    void *old = debug_get_app_reference(event);
    const zerkno rc = debug_install_filter(event, trace_filter_check, flt);
    if (rc != 0) {
        std::free(flt);
        return rc;
    }
    retire(old);
    return 0;
}

zerkno clear_trace_filter(debug_event_st *event) {
    void *old = debug_get_app_reference(event);
    // With no filter installed there is nothing to do, so clearing twice is harmless.
    if (old != nullptr) {
        debug_install_filter(event, nullptr, nullptr);
        retire(old);
    }
    return 0;
}

// The root's configuration callback: string values only.
zerkno hal_debug_string_handler(int operation, debug_event_st *event, void *value) {
    // Rejects events from outside the array, for which the subtraction below would be meaningless.
    if (event < fib_hal_dbg_evts_array || event >= fib_hal_dbg_evts_array + FIB_HAL_DBG_EVENTS) {
        return 22;
    }
    if (event->value_size != kKindString) {
        // Flag events are accepted without any action here.
        return 0;
    }
    // A missing value is treated as an empty text, which for a trace filter means all defaults, so
    // everything passes.
    const char *text = value != nullptr ? static_cast<const char *>(value) : "";
    const auto index = static_cast<std::size_t>(event - fib_hal_dbg_evts_array);
    if (index == fwdhal::kFwdWlkFilter) {
        // Operation 1 sets; any other operation clears.
        return operation == 1 ? set_fwdwlk_filter(text) : clear_fwdwlk_filter();
    }
    // The timing event's text is a single number, not a filter: "5" stores 5, an empty text stores
    // 0, and "5#" fails as two fields. Operations other than 1 go on to the trace filter path
    // below.
    if (index == fwdhal::kTiming && operation == 1) {
        uint32_t cfg = 0;
        Fields fl;
        if (!split(text, 1, &fl) || !parse_u32(fl.f[0], 0xFFFFFFFFu, &cfg)) {
            return 22;
        }
        g_timing_cfg.store(cfg, std::memory_order_relaxed);
        return 0;
    }
    return operation == 1 ? set_trace_filter(event, text) : clear_trace_filter(event);
}

}  // namespace

namespace fwdhal {

// May be called only when no trace check can still be running, since such a check could be reading
// one of these filters.
void free_retired_filters() {
    std::lock_guard lock(g_retired_mu);
    for (void *p : retired()) {
        std::free(p);
    }
    // Emptied so that a second call does not free the same filters again.
    retired().clear();
}

}  // namespace fwdhal

// Must be called before a forward-walk filter can be set; until then set_fwdwlk_filter returns 22.
// A null installer is refused, so one already registered cannot be removed this way.
extern "C" zerkno fib_hal_fwdwlk_install_func_init(fib_hal_fwdwlk_install_flt_fn installer) {
    if (installer == nullptr) {
        return 22;
    }
    __atomic_store_n(&fib_hal_fwdwlk_install_flt_func, installer, __ATOMIC_RELEASE);
    return 0;
}

// ---- debug start-up ----

namespace {

std::mutex g_init_mu;
bool g_init_done = false;
// Kept after a failed start-up, so that a retry skips the events already initialised.
uint32_t *g_evt_initialised = nullptr;  // one flag per event
void *g_event_manager = nullptr;

// Logs the failure and hands the code back, so callers can report and return in one statement.
zerkno init_failed(const char *what, zerkno code) {
    kex_errmsg(kex_msg_rec_hal_comm_dbg_err_info_verbose_getfn(), 3, what, static_cast<int>(code));
    return code;
}

}  // namespace

extern "C" zerkno fib_hal_debug_init(void *event_manager) {
    if (event_manager == nullptr) {
        return 22;
    }
    std::lock_guard lock(g_init_mu);
    // Once start-up has succeeded, later calls return 0 and do nothing, even when given a
    // different event manager.
    if (g_init_done) {
        return 0;
    }
    if (g_evt_initialised == nullptr) {
        g_evt_initialised = static_cast<uint32_t *>(
            calloc_named(FIB_HAL_DBG_EVENTS, sizeof(uint32_t), "fib_hal_dbg_evt_init"));
        if (g_evt_initialised == nullptr) {
            return init_failed("FIB HAL Dbg-init: Memory allocation failed", 12);
        }
    }
    for (uint32_t i = 0; i < FIB_HAL_DBG_EVENTS; ++i) {
        if (g_evt_initialised[i] != 0) {
            continue;
        }
        debug_event_st *e = &fib_hal_dbg_evts_array[i];
        const zerkno rc = debug_init_event(e, fib_hal_dbg_evts_array, i, 7, e->name, e->value_size);
        // An event that already exists counts as initialised.
        if (rc != 0 && rc != DEBUG_ZERK_EVENT_EXISTS) {
            return init_failed("FIB HAL Dbg-init: debug init failed", rc);
        }
        g_evt_initialised[i] = 1;
    }
    g_event_manager = event_manager;
    const zerkno rc =
        debug_register(kDebugRoot, fib_hal_dbg_evts_array, event_manager, 0, 0, hal_debug_string_handler, 0);
    // A failed hook is only reported, and start-up goes on. The registration result in rc is
    // examined after both event manager calls have been made.
    if (const zerkno hook = debug_dll_hook(event_manager, 0); hook != 0) {
        HAL_DBG(fwdhal::kHalErrors, "\nDebug dll hook fail,rc=%x", hook);
    }
    debug_events_evh(event_manager);
    // A root that exists already or is busy is accepted as registered.
    if (rc != 0 && rc != DEBUG_ZERK_ROOT_EXISTS && rc != DEBUG_ZERK_ROOT_BUSY) {
        return init_failed("FIB HAL Dbg-init: debug tuple registration failed", rc);
    }
    // Set only here, so a call that failed earlier leaves the way open for another attempt.
    g_init_done = true;
    return 0;
}

// ---- load and unload ----

namespace {

// The variable's presence is what counts; even an empty value turns the load hook off.
bool no_dllmain() { return std::getenv("NO_DLLMAIN") != nullptr; }

void fib_hal_init_dbg_variables() {
    __atomic_store_n(&fib_hal_dbg_evts, &fib_hal_dbg_evts_array[0], __ATOMIC_RELEASE);
}

void fib_hal_invalidate_dbg_variable() { __atomic_store_n(&fib_hal_dbg_evts, nullptr, __ATOMIC_RELEASE); }

// Runs when the library is loaded, before callers can use it. With NO_DLLMAIN set the event
// pointer is not published, so dbg_print stays silent.
__attribute__((constructor)) void fwdhalbase_load() {
    if (no_dllmain()) {
        return;
    }
    _init_libc_globals();
    fib_hal_init_dbg_variables();
    fwdhal::register_nh_compr_errors();
}

__attribute__((destructor)) void fwdhalbase_unload() {
    {
        // Done before the NO_DLLMAIN test because the key is created on first use, not by the load
        // hook, and so may exist either way.
        std::lock_guard lock(g_key_mu);
        if (g_key_ours) {
            pthread_key_delete(fib_hal_key_tid);
            g_key_ours = false;
            g_key_ready.store(false, std::memory_order_release);
        }
    }
    if (no_dllmain()) {
        return;
    }
    // At ordinary process exit other threads may still be tracing, so the event pointer and the
    // retired filters are left as they are.
    if (__in_dlclose() != 0) {
        // Cleared before the filters are freed, so later debug lines stop at the null test in
        // dbg_print.
        fib_hal_invalidate_dbg_variable();
        // Unloading: no trace check of this library can run any more.
        fwdhal::free_retired_filters();
    }
}

}  // namespace
