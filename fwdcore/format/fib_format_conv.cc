// Formatting conventions: the buffer rings, the hook record, the common texts and forms.
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <new>

#include "diag/report.h"
#include "fib_assert.h"
#include "fib_debug.h"
#include "fib_format.h"

namespace {

// The rings of one thread: a take is an atomic fetch-and-add on the set's counter (a signal
// handler on the thread takes the next buffer), so a text stays intact until its own thread
// comes round the ring again, whatever other threads format meanwhile.
struct RingSet {
    char small[FIB_FMT_RING_SLOTS][FIB_FMT_BUF_SIZE];
    char huge[FIB_FMT_HUGE_RING_SLOTS][FIB_FMT_HUGE_BUF_SIZE];
    std::atomic<uint32_t> small_next{0};
    std::atomic<uint32_t> huge_next{0};
};

// The sets live in static storage, not in thread-local storage: the library's thread-local
// block stays small enough to be loaded after threads have started. A thread holds a set from
// its first take until it ends (a thread-specific key gives it back). While every static set is
// held, a further thread gets one from the heap, freed when it ends; only when that allocation
// fails does it take from the one set such threads share.
//
// Unloading the library with threads alive that hold sets: the library's destructor deletes
// the key (so no thread that ends later calls into the unloaded library) and frees the heap
// sets of the living threads (the static ones go with the library). Their thread-local pointers
// go with the library's thread-local block, so a thread that formats after a reload takes a
// fresh set under the new key.
constexpr size_t kRingSets = 64;
RingSet g_sets[kRingSets + 1];  // the last: the shared one
std::atomic<bool> g_held[kRingSets];
constinit thread_local RingSet *t_set = nullptr;

// Heap sets are linked here while a thread holds them, for the destructor to free.
struct HeapSet : RingSet {
    HeapSet *prev = nullptr;
    HeapSet *next = nullptr;
};
pthread_mutex_t g_heap_mutex = PTHREAD_MUTEX_INITIALIZER;
HeapSet *g_heap_sets = nullptr;

pthread_key_t g_key;
std::atomic<bool> g_have_key{false};
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;

bool in_pool(const RingSet *set) { return set >= g_sets && set < g_sets + kRingSets; }

void unlink_heap_set(HeapSet *h) {
    (h->prev != nullptr ? h->prev->next : g_heap_sets) = h->next;
    if (h->next != nullptr) {
        h->next->prev = h->prev;
    }
}

void give_back(void *p) {
    auto *set = static_cast<RingSet *>(p);
    t_set = nullptr;  // a later take of this thread, in a later destructor, takes a set again
    if (in_pool(set)) {
        g_held[set - g_sets].store(false, std::memory_order_release);
    } else {
        auto *h = static_cast<HeapSet *>(set);
        pthread_mutex_lock(&g_heap_mutex);
        unlink_heap_set(h);
        pthread_mutex_unlock(&g_heap_mutex);
        delete h;
    }
}

RingSet &shared_set() { return g_sets[kRingSets]; }

RingSet *heap_set() {
    auto *h = new (std::nothrow) HeapSet;
    if (h == nullptr) {
        return nullptr;
    }
    pthread_mutex_lock(&g_heap_mutex);
    h->next = g_heap_sets;
    if (g_heap_sets != nullptr) {
        g_heap_sets->prev = h;
    }
    g_heap_sets = h;
    pthread_mutex_unlock(&g_heap_mutex);
    return h;
}

RingSet &rings() {
    if (RingSet *set = t_set; set != nullptr) {
        return *set;
    }
    pthread_once(&g_key_once, [] { g_have_key.store(pthread_key_create(&g_key, give_back) == 0); });
    if (!g_have_key.load()) {
        return shared_set();
    }
    RingSet *set = nullptr;
    for (size_t i = 0; i < kRingSets && set == nullptr; ++i) {
        bool held = false;
        if (!g_held[i].load(std::memory_order_relaxed) &&
            g_held[i].compare_exchange_strong(held, true, std::memory_order_acquire)) {
            set = &g_sets[i];
        }
    }
    if (set == nullptr && (set = heap_set()) == nullptr) {
        return shared_set();
    }
    if (pthread_setspecific(g_key, set) != 0) {
        give_back(set);
        return shared_set();
    }
    t_set = set;
    return *set;
}

// Set when the library's static objects are destroyed. At process exit that happens before
// the library's destructor runs (other threads may still be formatting then, so nothing is
// freed); when the library is unloaded, after it.
bool g_statics_gone = false;
struct StaticsGone {
    ~StaticsGone() { g_statics_gone = true; }
} g_statics_watch;

__attribute__((destructor)) void fib_format_rings_unload() {
    if (g_statics_gone || !g_have_key.load()) {
        return;
    }
    pthread_key_delete(g_key);
    pthread_mutex_lock(&g_heap_mutex);
    while (HeapSet *h = g_heap_sets) {
        unlink_heap_set(h);
        delete h;
    }
    pthread_mutex_unlock(&g_heap_mutex);
}

fib_format_lib_hooks_t g_hooks{};

// Address bytes compared per protocol: IPv4, IPv6, MPLS.
constexpr size_t kAddrBytes[] = {4, 16, 4};

}  // namespace

extern "C" {

fib_format_lib_hooks_t *fib_format_lib_get_hooks(void) { return &g_hooks; }

char *fib_fmt_get_buffer(void) {
    if (g_hooks.get_buffer != nullptr) {
        if (char *b = g_hooks.get_buffer(); b != nullptr) {
            return b;
        }
    }
    RingSet &set = rings();
    return set.small[set.small_next.fetch_add(1, std::memory_order_relaxed) % FIB_FMT_RING_SLOTS];
}

char *fib_fmt_get_huge_buffer(void) {
    if (g_hooks.get_huge_buffer != nullptr) {
        if (char *b = g_hooks.get_huge_buffer(); b != nullptr) {
            return b;
        }
    }
    RingSet &set = rings();
    return set.huge[set.huge_next.fetch_add(1, std::memory_order_relaxed) % FIB_FMT_HUGE_RING_SLOTS];
}

char *fib_fmt_get_buffer_for_verbosity(fib_dbg_lvl_type level, size_t *size) {
    const bool small = level < 2;
    if (size != nullptr) {
        *size = small ? FIB_FMT_BUF_SIZE : FIB_FMT_HUGE_BUF_SIZE;
    }
    return small ? fib_fmt_get_buffer() : fib_fmt_get_huge_buffer();
}

const char *fib_fmt_unknown_value(int value, const char *type_name) {
    char *buf = fib_fmt_get_buffer();
    fib_snprintf(buf, FIB_FMT_BUF_SIZE, "??%s:%d??", type_name != nullptr ? type_name : "", value);
    return buf;
}

size_t fib_fmt_obj_ptr(char *buf, size_t size, fib_dbg_lvl_type level, const void *ptr) {
    if (buf == nullptr || fib_fmt_level_is_terse(level)) {
        return 0;
    }
    return fib_snprintf(buf, size, "[%p]", ptr);
}

size_t fib_fmt_obj_id(char *buf, size_t size, fib_dbg_lvl_type level, const fib_base_st *obj) {
    if (buf == nullptr || size == 0 || obj == nullptr || fib_fmt_level_is_terse(level)) {
        return 0;
    }
    if (debug_event_enabled(fib_dbg_get_evt(FIB_DLT_OC_AFT))) {
        constexpr uint64_t kBits27To36 = ((uint64_t{1} << 10) - 1) << 27;
        return fib_snprintf(buf, size, " obj-id:[%lu]",
                            static_cast<unsigned long>(obj->obj_id & ~kBits27To36));
    }
    return fib_snprintf(buf, size, " obj-id:[0x%lx]", static_cast<unsigned long>(obj->obj_id));
}

int fib_compare_prefix_addr(const fib_prefix_st *a, const fib_prefix_st *b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    if (a->protocol != b->protocol) {
        return a->protocol < b->protocol ? -1 : 1;
    }
    if (a->protocol >= std::size(kAddrBytes)) {
        return 0;
    }
    const size_t n = kAddrBytes[a->protocol];
    if (a->addr == nullptr || b->addr == nullptr) {
        return a->addr == b->addr ? 0 : (a->addr == nullptr ? -1 : 1);
    }
    return std::memcmp(a->addr, b->addr, n);
}

int fib_compare_prefix(const fib_prefix_st *a, const fib_prefix_st *b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    const int by_addr = fib_compare_prefix_addr(a, b);
    if (by_addr != 0) {
        return by_addr;
    }
    return a->length == b->length ? 0 : (a->length < b->length ? -1 : 1);
}

void fib_fmt_buffer_overflow(char *path, unsigned line, size_t space_remaining, size_t advance) {
    static uint8_t counter;
    const char *format = "Buffer overflow - advance %zu, space remaining %zu";
    fib_assert_do(path, __func__, line, nullptr, &counter, 0, format, advance, space_remaining);
    fib::diag::trace_report(path, line, format);
}

const char *fib_fmt_get_empty(void) { return ""; }
const char *fib_fmt_get_question_mark(void) { return "?"; }
const char *fib_fmt_get_cntr_underflow(void) { return "counter wrap underflow"; }
const char *fib_fmt_get_cntr_overflow(void) { return "counter wrap overflow"; }
const char *fib_fmt_get_null_ptr(void) { return "NULL"; }

}  // extern "C"
