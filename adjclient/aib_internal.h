// Inside libadjclient: the hash of the tables, debug lines, trace records, precondition checks
// and the bounds of the mapped window. Not installed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aib_debug.h"
#include "aib_types.h"
#include "plat/dbgout.h"
#include "plat/ringlog.h"

namespace aib {

// ---- Hash and bucket ----

// FNV-1, 32 bits: multiply, then xor each byte.
constexpr std::uint32_t fnv1_32(const std::uint8_t *bytes, std::size_t n) {
    std::uint32_t h = 0x811C9DC5u;
    for (std::size_t i = 0; i < n; ++i) {
        h = h * 0x01000193u;
        h ^= bytes[i];
    }
    return h;
}

constexpr std::uint32_t bucket_of_hash(std::uint32_t h) { return h % AIB_TABLE_BUCKETS + 1; }

// Address bytes a key can hold; a longer length read from the window counts as 16.
constexpr std::size_t key_bytes(std::uint8_t length) { return length < 16 ? length : 16; }

// The bucket row of a key: its address bytes, or the interface handle's four bytes (memory
// order) when the address is empty or all zero.
inline std::uint32_t bucket_row(std::uint32_t ifh, const std::uint8_t *addr, std::uint8_t length) {
    const std::size_t n = key_bytes(length);
    bool all_zero = true;
    for (std::size_t i = 0; i < n; ++i) {
        all_zero = all_zero && addr[i] == 0;
    }
    if (all_zero) {
        std::uint8_t handle[4];
        std::memcpy(handle, &ifh, sizeof handle);
        return bucket_of_hash(fnv1_32(handle, sizeof handle));
    }
    return bucket_of_hash(fnv1_32(addr, n));
}

inline std::uint32_t entry_row(const aib_entry_st *e) { return bucket_row(e->ifh, e->l3addr, e->l3addr_len); }

// Chains are written by another process: a walk visits at most as many entries as the entry
// pool holds, so a chain that loops ends.
constexpr std::uint32_t kChainLimit = 0xFFFFF;

// A walk over a whole table charges every entry it visits, on every chain it follows, to one
// budget of kChainLimit visits (no sound table holds more entries): a table whose every row
// leads into one loop or one long chain ends as soon as a single such row would.
class WalkBudget {
public:
    explicit WalkBudget(std::uint32_t limit = kChainLimit) : left_(limit) {}
    // False once the budget is spent.
    bool spend() { return left_ != 0 && (--left_, true); }

private:
    std::uint32_t left_;
};

// Finds a loop in a chain that another process wrote, by Brent's method: fed each link in walk
// order, it answers true once the walk has come back to a link it passed. A loop of L links
// behind a tail of T is found within about T + 3L steps, so a long loop costs a few rounds of
// itself, never the walk's whole budget.
template <class T>
class LoopFinder {
public:
    explicit LoopFinder(const T *first) : mark_(first) {}
    // True when `next`, the link after the one just visited, closes a loop.
    bool closes(const T *next) {
        if (next == mark_) {
            return true;
        }
        if (++length_ == power_) {
            mark_ = next;
            power_ *= 2;
            length_ = 0;
        }
        return false;
    }

private:
    const T *mark_;
    std::uint64_t power_ = 1;
    std::uint64_t length_ = 0;
};

// How a walk along a chain ended.
enum class Chain { kEnd, kFound, kBroken };

// The one walk of every chain over window records (entry chains, client-node lists): calls
// `stop` for each link from `first` on, following `next`, until it answers true (kFound) or the
// chain ends (kEnd). A link that `ok` refuses (outside the window, misaligned), a budget that
// `spend` says is spent, or a loop ends the walk as kBroken; `steps`, when given, counts the
// links visited.
template <class T, class Ok, class Next, class Spend, class Stop>
Chain walk_links(T *first, Ok &&ok, Next &&next, Spend &&spend, Stop &&stop, std::uint64_t *steps = nullptr) {
    LoopFinder<T> loop(first);
    std::uint64_t visited = 0;
    Chain end = Chain::kEnd;
    for (T *at = first; at != nullptr;) {
        if (!ok(at) || !spend()) {
            end = Chain::kBroken;
            break;
        }
        ++visited;
        if (stop(at)) {
            end = Chain::kFound;
            break;
        }
        at = next(at);
        if (at != nullptr && loop.closes(at)) {
            end = Chain::kBroken;
            break;
        }
    }
    if (steps != nullptr) {
        *steps = visited;
    }
    return end;
}

// ---- The mapped window ----

// True when `bytes` at `p` lie inside the mapped window (false before the set-up).
bool in_window(const void *p, std::size_t bytes);
// An entry pointer met in the window: inside it and 8-byte aligned.
inline bool entry_ok(const aib_entry_st *e) {
    return in_window(e, sizeof *e) && reinterpret_cast<std::uintptr_t>(e) % 8 == 0;
}
aib_shm_hdr_st *header();

// Walks an entry chain of a table (walk_links), every entry charged to `budget`.
template <class Stop>
Chain walk_entries(aib_entry_st *first, WalkBudget &budget, Stop &&stop, std::uint64_t *steps = nullptr) {
    return walk_links(
        first, [](const aib_entry_st *e) { return entry_ok(e); },
        [](aib_entry_st *e) { return std::atomic_ref<aib_entry_st *>(e->next).load(std::memory_order_acquire); },
        [&budget] { return budget.spend(); }, stop, steps);
}

// ---- Debug lines ----

// The category's record when the array is known and the category is on, else null.
const debug_event_st *category_on(unsigned category);

}  // namespace aib

#define AIB_DBG(category, fmt, ...)                                                                \
    do {                                                                                           \
        if (const debug_event_st *aib_dbg_event_ = aib::category_on(category)) {                   \
            dbgout(aib_dbg_event_, nullptr, 0, "AIB_LIB: ~%s,%u~ - " fmt, __FILE_NAME__, __LINE__, \
                   ##__VA_ARGS__);                                                                 \
        }                                                                                          \
    } while (0)

// Lines that name the failing operation instead of the place.
#define AIB_DBG_NAMED(category, fmt, ...)                                        \
    do {                                                                         \
        if (const debug_event_st *aib_dbg_event_ = aib::category_on(category)) { \
            dbgout(aib_dbg_event_, nullptr, 0, fmt, ##__VA_ARGS__);              \
        }                                                                        \
    } while (0)

namespace aib {

// ---- Trace records ----

// Trace points of the library (word 0 of a record's descriptor).
enum class Tp : std::uint32_t {
    kRinglogSlowOpen = 1,
    kRinglogFastOpen,
    kMapTable,
    kCrossCheckFail,
    kNoTable,
    kLockFail,
    kUnlockFail,
    kUnusableHit,
    kChainLoop,
    kClientDataNone,
    kClientDataLockFail,
    kClientDataBad,
    kReleaseNone,
    kUnlockExtFail,
    kNullAdj,
    kNoBundle,
    kPidChanged,
    kJidChanged,
    kJidFreeFail,
    kNoNode,
    kExtraUnlock,
    kBaseBelowNode,
    kClearRefcount,
    kExtLoadFail,
    kServer,
    kServerFail,
    kBadReply,
    kBadEntry,
    kDefer,
    kNbNoData,
    kNbBadMsg,
    kNbShortMsg,
    kNbBadEntry,
    kNbNoConsumer,
    kNbLr,
    kNbFail,
    kNbRelease,
    kNbDupHandle,
};

// A packed record in the fast (default) or slow buffer; dropped while the buffer is not open.
void trace(Tp point, std::uint64_t w0 = 0, std::uint64_t w1 = 0, std::uint64_t w2 = 0, bool slow = false);
inline void trace_slow(Tp point, std::uint64_t w0 = 0, std::uint64_t w1 = 0, std::uint64_t w2 = 0) {
    trace(point, w0, w1, w2, true);
}

// ---- Preconditions and messages ----

// A broken precondition of the caller: logged, then the process ends.
[[noreturn]] void assert_fail(const char *text, const char *file, unsigned line);

void raise_shm_fail(const char *text, std::uint32_t code);
void raise_system_fail(const char *text, std::uint32_t code);
void raise_adj_sanity_chk(std::uint32_t ifh);

void raise_extra_unlock(std::uint32_t jid, const void *entry, std::uint32_t ifh, std::uint32_t proto);

// Lower-case hexadecimal of `n` bytes into `out` (two digits a byte), cut to fit `size`.
void hex_text(const std::uint8_t *bytes, std::size_t n, char *out, std::size_t size);

// The bound channel (0 when unbound); read under the server-connection lock.
int server_conn();

// A string in the window: null unless it starts inside the window and ends before its end.
const char *window_string(const char *text);

}  // namespace aib

#define AIB_ASSERT(cond, text)                               \
    do {                                                     \
        if (!(cond)) {                                       \
            aib::assert_fail(text, __FILE_NAME__, __LINE__); \
        }                                                    \
    } while (0)

// A debug line of the non-blocking connections in `category`, with its file and line.
#define AIB_NB_DBG(category, fmt, ...)                                                                \
    do {                                                                                              \
        if (const debug_event_st *aib_dbg_event_ = aib::category_on(category)) {                      \
            dbgout(aib_dbg_event_, nullptr, 0, "AIB_NB_LIB: ~%s,%u~ - " fmt, __FILE_NAME__, __LINE__, \
                   ##__VA_ARGS__);                                                                    \
        }                                                                                             \
    } while (0)
