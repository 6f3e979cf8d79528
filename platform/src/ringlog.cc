/*
 * Keeps log records in process memory so that tests can read them back. Init registers a buffer
 * and hands out its handle, the two write calls build a record and pass it to store(), and
 * ring_buffers() copies everything out. Close only marks a buffer; the next reset destroys it, so
 * a closed handle must not be used after that. Where both locks are held, the registry's is taken
 * before the buffer's.
 */
#include "plat/ringlog.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>

#include "state.h"

// An open buffer: `unique` records kept from the start, then a ring of the last `wrap`.
struct ringlog_st {
    plat::testing::RingBuffer info;                 // open parameters and counters; records below
    std::vector<plat::testing::RingRecord> unique;  // kept from the start
    std::vector<plat::testing::RingRecord> ring;    // grows to the wrapping size, then wraps
    // Count of records sent to the ring, not an index; it is reduced modulo the ring's size on
    // use.
    std::size_t next = 0;
    std::mutex mu;
};

namespace {

constexpr uint32_t kMaxEntries = 1u << 24;

struct Registry {
    std::mutex mu;
    std::vector<std::unique_ptr<ringlog_st>> buffers;  // kept after close, for tests to read
};

// Allocated once and never deleted, so it stays usable while static objects are destroyed at exit.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

std::uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

void store(ringlog_st *h, plat::testing::RingRecord &&rec) {
    std::lock_guard lock(h->mu);
    if (!h->info.open) {
        return;
    }
    // Also counts records dropped below, when the unique part is full and wrap_entries is 0.
    ++h->info.written;
    if (h->unique.size() < h->info.unique_entries) {
        h->unique.push_back(std::move(rec));
        return;
    }
    if (h->info.wrap_entries == 0) {
        return;
    }
    if (h->ring.size() < h->info.wrap_entries) {
        h->ring.push_back(std::move(rec));
    } else {
        // With three slots filled, next is 3, so the fourth ring record replaces slot 0, the
        // oldest.
        h->ring[h->next % h->ring.size()] = std::move(rec);
    }
    ++h->next;
}

void reset_records() {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    std::erase_if(r.buffers, [](const std::unique_ptr<ringlog_st> &b) { return !b->info.open; });
    // Buffers still open keep their handle and parameters, and fill the unique part first again.
    for (auto &b : r.buffers) {
        std::lock_guard block(b->mu);
        b->unique.clear();
        b->info.written = 0;
        b->next = 0;
        b->ring.clear();
    }
}

}  // namespace

extern "C" zerkno ringlog_init4(const char *path, uint32_t unique_entries, uint32_t unique_str_bytes,
                                uint32_t wrap_entries, uint32_t wrap_str_bytes, uint32_t flags,
                                ringlog_st **handle, uint32_t args) {
    if (path == nullptr || handle == nullptr || args > 7) {
        return 22;
    }
    if (wrap_entries > kMaxEntries || unique_entries > kMaxEntries) {
        return 12;  // more than the service can hold
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("ringlog_init4", &status)) {
        return status;
    }
    // The static initializer runs once, so repeated inits add a single hook.
    static const bool hooked = (plat::detail::add_reset_hook(reset_records), true);
    (void)hooked;
    auto h = std::make_unique<ringlog_st>();
    h->info = {
        h.get(), path, unique_entries, unique_str_bytes, wrap_entries, wrap_str_bytes, flags, args, true, 0,
        0,       {}};
    *handle = h.get();
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    r.buffers.push_back(std::move(h));
    return 0;
}

extern "C" void ringlog_close(ringlog_st *handle) {
    if (handle == nullptr) {
        return;
    }
    std::lock_guard lock(handle->mu);
    handle->info.open = false;
    ++handle->info.closes;
}

extern "C" void _ringstr(ringlog_st *handle, ringlog_tp_t tp, uint64_t w0, uint64_t w1, uint64_t w2,
                         uint64_t w3, uint64_t w4, uint64_t w5, uint64_t w6) {
    if (handle == nullptr) {
        return;
    }
    plat::testing::RingRecord rec{};
    rec.entry = {tp, {w0, w1, w2, w3, w4, w5, w6}, now_ns()};
    store(handle, std::move(rec));
}

extern "C" void vringstr(ringlog_st *handle, ringlog_tp_t tp, va_list args) {
    if (handle == nullptr) {
        return;
    }
    plat::testing::RingRecord rec{};
    rec.entry = {tp, {}, now_ns()};
    rec.formatted = true;
    // The count field can hold up to 15, but a record takes at most seven arguments.
    const unsigned n = std::min<unsigned>((tp >> RINGLOG_TP_ARGS_SHIFT) & 0xf, 7);
    const unsigned strings = (tp >> RINGLOG_TP_STRMASK_SHIFT) & 0xff;
    for (unsigned i = 0; i < n; ++i) {
        // Bit i selects the type to pull: with count 2 and mask 2, argument 0 is a 64-bit word and
        // argument 1 a string.
        if ((strings >> i) & 1u) {
            const char *s = va_arg(args, const char *);
            rec.strings[i] = s != nullptr ? s : "(null)";
        } else {
            rec.entry.data[i] = va_arg(args, uint64_t);
        }
    }
    store(handle, std::move(rec));
}

namespace plat::testing {

std::vector<RingBuffer> ring_buffers() {
    std::vector<RingBuffer> out;
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    for (const auto &b : r.buffers) {
        std::lock_guard block(b->mu);
        RingBuffer view = b->info;
        // The records kept from the start, then the ring, oldest first.
        view.records = b->unique;
        const std::size_t size = b->ring.size();
        for (std::size_t i = 0; i < size; ++i) {
            // After four records in a ring of three, next is 4 and reading starts at slot 1, the
            // oldest. Before any wrap, next equals size, so it starts at slot 0.
            view.records.push_back(b->ring[(b->next - size + i) % size]);
        }
        out.push_back(std::move(view));
    }
    return out;
}

}  // namespace plat::testing
