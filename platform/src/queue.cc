// Ordered queues linked through their entries. Links are read and written atomically so that
// walkers may run beside the one writer; each change publishes with one store.
#include "plat/queue.h"

#include <atomic>
#include <cerrno>

#include "state.h"

namespace {

// atomic_ref takes a non-const object, so const is cast away for the load; nothing is written.
plat_queue_link_st *load(plat_queue_link_st *const &slot) {
    return std::atomic_ref<plat_queue_link_st *>(const_cast<plat_queue_link_st *&>(slot))
        .load(std::memory_order_acquire);
}

void store(plat_queue_link_st *&slot, plat_queue_link_st *value) {
    std::atomic_ref<plat_queue_link_st *>(slot).store(value, std::memory_order_release);
}

}  // namespace

extern "C" {

void queue_init(plat_queue_st *q, uint32_t limit) {
    if (q == nullptr) {
        return;
    }
    store(q->head, nullptr);
    // tail needs no atomic access: walkers do not read it, only the writer does.
    q->tail = nullptr;
    std::atomic_ref<uint32_t>(q->count).store(0, std::memory_order_relaxed);
    q->limit = limit;
}

int queue_append(plat_queue_st *q, void *entry) {
    if (q == nullptr || entry == nullptr) {
        return EINVAL;
    }
    if (std::uint32_t status = 0; plat::detail::should_fail("queue_append", &status)) {
        return static_cast<int>(status);
    }
    // Tested before the entry is touched, so a refused entry keeps its link.
    if (queue_full(q) != 0) {
        return ENOSPC;
    }
    // An entry must begin with its link, since the pointer is simply cast.
    auto *link = static_cast<plat_queue_link_st *>(entry);
    // Ended before it is linked, so a walker that reaches the new entry finds null after it and
    // not an old link.
    store(link->next, nullptr);
    if (q->tail == nullptr) {
        store(q->head, link);
    } else {
        store(q->tail->next, link);
    }
    q->tail = link;
    std::atomic_ref<uint32_t>(q->count).fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int queue_unqueue(plat_queue_st *q, void *entry) {
    if (q == nullptr || entry == nullptr) {
        return EINVAL;
    }
    auto *link = static_cast<plat_queue_link_st *>(entry);
    plat_queue_link_st *prev = nullptr;
    // Searches from the head, because links go one way and prev is needed both for the unlinking
    // store and for a new tail. Removing the last of 1, 2, 3 makes 2 the tail; removing a sole
    // entry leaves head and tail null.
    for (plat_queue_link_st *cur = load(q->head); cur != nullptr; prev = cur, cur = load(cur->next)) {
        if (cur != link) {
            continue;
        }
        // One store unlinks it; the entry keeps its own link for a walker standing on it.
        store(prev == nullptr ? q->head : prev->next, load(link->next));
        if (q->tail == link) {
            q->tail = prev;
        }
        std::atomic_ref<uint32_t>(q->count).fetch_sub(1, std::memory_order_relaxed);
        return 0;
    }
    return ENOENT;
}

void *queue_first(const plat_queue_st *q) { return q == nullptr ? nullptr : load(q->head); }

void *queue_next(const void *entry) {
    return entry == nullptr ? nullptr : load(static_cast<const plat_queue_link_st *>(entry)->next);
}

uint32_t queue_count(const plat_queue_st *q) {
    return q == nullptr
               ? 0
               : std::atomic_ref<uint32_t>(const_cast<uint32_t &>(q->count)).load(std::memory_order_relaxed);
}

// A limit of 0 means no limit.
int queue_full(const plat_queue_st *q) { return q != nullptr && q->limit != 0 && queue_count(q) >= q->limit; }

}  // extern "C"
