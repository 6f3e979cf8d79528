// Formatting conventions: the buffer rings, the hook record, the common texts and forms.
#include <atomic>
#include <cstring>

#include "diag/report.h"
#include "fib_assert.h"
#include "fib_debug.h"
#include "fib_format.h"

namespace {

// A pair of rings per thread: a take is an atomic fetch-and-add on the thread's own counter (a
// signal handler on the thread takes the next buffer), so a text stays intact until its own
// thread comes round the ring again, whatever other threads format meanwhile.
thread_local char t_ring[FIB_FMT_RING_SLOTS][FIB_FMT_BUF_SIZE];
thread_local std::atomic<uint32_t> t_ring_next{0};
thread_local char t_huge_ring[FIB_FMT_HUGE_RING_SLOTS][FIB_FMT_HUGE_BUF_SIZE];
thread_local std::atomic<uint32_t> t_huge_ring_next{0};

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
    return t_ring[t_ring_next.fetch_add(1, std::memory_order_relaxed) % FIB_FMT_RING_SLOTS];
}

char *fib_fmt_get_huge_buffer(void) {
    if (g_hooks.get_huge_buffer != nullptr) {
        if (char *b = g_hooks.get_huge_buffer(); b != nullptr) {
            return b;
        }
    }
    return t_huge_ring[t_huge_ring_next.fetch_add(1, std::memory_order_relaxed) % FIB_FMT_HUGE_RING_SLOTS];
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
