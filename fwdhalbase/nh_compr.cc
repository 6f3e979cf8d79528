// Next-hop compression: 16-byte next-hop addresses replaced by 32-bit ids shared by every
// process that maps the window. A 16-bit hash of the address selects a list; each list holds
// reference-counted entries numbered by a 16-bit slot, kept in increasing slot order, so that an
// id is hash << 16 | slot and uncompress and delete need no hash.
//
// The engine serialises writers; readers in other processes only read. A writer builds a node
// fully before one store links it forward, and unlinks before it frees, so a writer killed at
// any instant leaves every list walkable forwards. The list count is raised before a link and
// lowered after an unlink; every walk stops at the end of the list, after the list count or
// after 0x10000 nodes, whichever comes first, so a damaged list cannot make it loop.
#include <atomic>
#include <cstring>

#include "hal_internal.h"
#include "plat/pagebay.h"
#include "plat/zerk.h"

namespace {

constexpr uint32_t kMaxNodes = 0x10000;  // slots per list

const char *const kNhComprTexts[] = {
    "Success",          "Invalid parameter",    "No memory", "No space", "Not found",
    "AVL tree failure", "AVL tree inconsistent"};
const zerk_data kNhComprModule = {"nh_compr", 0x1054, 7, kNhComprTexts};

// Where the records of a table may lie: inside the HAL window when the root is there (its
// pointers were written by another process and are checked before they are followed); any
// aligned address otherwise.
struct Span {
    uintptr_t lo = 0;
    uintptr_t hi = 0;  // 0: not known
    bool holds(const void *p, size_t n) const {
        const auto at = reinterpret_cast<uintptr_t>(p);
        if (p == nullptr || at % alignof(void *) != 0) {
            return false;
        }
        return hi == 0 || (at >= lo && at < hi && n <= hi - at);
    }
};

std::atomic<uintptr_t> g_hal_lo{0};
std::atomic<uintptr_t> g_hal_hi{0};

Span span_of(const void *root) {
    const auto at = reinterpret_cast<uintptr_t>(root);
    Span s{g_hal_lo.load(std::memory_order_relaxed), g_hal_hi.load(std::memory_order_relaxed)};
    if (s.hi != 0 && at >= s.lo && at < s.hi) {
        return s;
    }
    uint64_t base = 0;
    uint64_t size = 0;
    if (pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size) == 0 && at >= base && at - base < size) {
        g_hal_lo.store(base, std::memory_order_relaxed);
        g_hal_hi.store(base + size, std::memory_order_relaxed);
        return Span{base, base + size};
    }
    return Span{};
}

// A node whose links and entry may be read.
bool node_ok(const Span &span, const nh_compr_node_st *node) {
    return span.holds(node, sizeof *node) && span.holds(node->entry, sizeof(nh_compr_entry_st));
}

// Nodes of a list in order, bounded by the list count and the slot space; a node outside the
// table's window ends the walk.
template <typename Fn>
nh_compr_node_st *walk(const Span &span, const nh_compr_list_st *list, Fn &&stop_at) {
    const uint32_t bound = list->count < kMaxNodes ? list->count : kMaxNodes;
    nh_compr_node_st *node = list->first;
    for (uint32_t i = 0; i < bound && node_ok(span, node); ++i, node = node->next) {
        if (stop_at(node)) {
            return node;
        }
    }
    return nullptr;
}

uint16_t list_hash(const uint8_t *address) {
    uint32_t words[4];
    std::memcpy(words, address, sizeof words);
    return static_cast<uint16_t>(hash_func(words));
}

nh_compr_list_st *list_of(const Span &span, const nh_compr_lib_client_st *root, uint32_t hash) {
    nh_compr_list_st *list = hash < NH_COMPR_LISTS ? root->lists[hash] : nullptr;
    return span.holds(list, sizeof *list) ? list : nullptr;
}

bool empty(const nh_compr_list_st *list) {
    return list == nullptr || list->count == 0 || list->first == nullptr;
}

}  // namespace

namespace fwdhal {

void register_nh_compr_errors() { zerk_register(&kNhComprModule); }

}  // namespace fwdhal

extern "C" {

// h = (h * 31 + w) * 31 + (w >> 16) over the four words. The list hash is its low 16 bits: the
// same recurrence, h16 = (w >> 16) + h16 * 961 + w * 31, kept to 16 bits.
uint32_t hash_func(const uint32_t words[4]) {
    uint32_t h = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t a = h * 31u + words[i];
        h = a * 31u + (words[i] >> 16);
    }
    return h;
}

zerkno nh_compr_lib_client_init(uint32_t window, uint32_t mode, nh_compr_lib_client_st **root) {
    static const bool registered = (fwdhal::register_nh_compr_errors(), true);
    (void)registered;
    if (mode > 1 || window == 0 || root == nullptr) {
        return NH_COMPR_E_INVALID;
    }
    nh_compr_lib_client_st *r = *root;
    if (r == nullptr) {
        r = static_cast<nh_compr_lib_client_st *>(pagebay_malloc(window, sizeof(nh_compr_lib_client_st)));
        if (r == nullptr) {
            return NH_COMPR_E_NOMEM;
        }
        std::memset(r, 0, sizeof *r);
        for (uint32_t i = 0; i < NH_COMPR_LISTS; ++i) {
            // A head that cannot be had stays null: compressing into its list fails.
            r->lists[i] =
                static_cast<nh_compr_list_st *>(fib_hal_shm_alloc(window, sizeof(nh_compr_list_st)));
        }
    }
    r->pagebay_id = window;
    r->mode = mode;
    *root = r;
    return 0;
}

zerkno List_push_node(nh_compr_lib_client_st *root, nh_compr_list_st *list, nh_compr_entry_st *entry,
                      uint16_t *slot) {
    if (list == nullptr || root == nullptr || entry == nullptr) {
        return NH_COMPR_E_AVL;
    }
    // Where the new node goes: after `prev` (null: in front) with slot `chosen`.
    const Span span = span_of(root);
    nh_compr_node_st *prev = nullptr;
    uint32_t chosen = 0;
    nh_compr_node_st *first = list->first;
    if (first == nullptr) {
        chosen = 0;
    } else if (!node_ok(span, first)) {
        return NH_COMPR_E_AVL;
    } else if (first->next == nullptr || first == list->last) {
        // One node: the new one after it, or in front when it holds the last slot.
        const uint32_t s = first->entry->slot;
        if (s < 0xFFFF) {
            prev = first;
            chosen = s + 1;
        } else {
            chosen = s - 1;
        }
    } else if (first->entry->slot != 0) {
        chosen = first->entry->slot - 1u;
    } else {
        const uint32_t bound = list->count < kMaxNodes ? list->count : kMaxNodes;
        nh_compr_node_st *cur = first;
        bool placed = false;
        for (uint32_t i = 0; i < bound && node_ok(span, cur); ++i) {
            const uint32_t cs = cur->entry->slot;
            nh_compr_node_st *next = cur->next;
            if (next == nullptr || i + 1 == bound) {
                // The end: the new node goes last.
                if (cs >= 0xFFFF) {
                    return NH_COMPR_E_AVL;
                }
                prev = cur;
                chosen = cs + 1;
                placed = true;
                break;
            }
            if (node_ok(span, next) && next->entry->slot > cs + 1) {
                prev = cur;
                chosen = cs + 1;
                placed = true;
                break;
            }
            cur = next;
        }
        if (!placed) {
            return NH_COMPR_E_AVL;
        }
    }
    // The link the new node takes over must be sound before anything is written.
    nh_compr_node_st *next = prev != nullptr ? prev->next : list->first;
    if (next != nullptr && !node_ok(span, next)) {
        return NH_COMPR_E_AVL;
    }
    auto *node =
        static_cast<nh_compr_node_st *>(fib_hal_shm_alloc(root->pagebay_id, sizeof(nh_compr_node_st)));
    if (node == nullptr) {
        return NH_COMPR_E_NOMEM;
    }
    entry->slot = static_cast<uint16_t>(chosen);
    node->entry = entry;
    node->prev = prev;
    node->next = next;
    // Counted before it is reachable, so that a bounded walk never stops short of it.
    ++list->count;
    if (prev != nullptr) {
        prev->next = node;
    } else {
        list->first = node;
    }
    if (next != nullptr) {
        next->prev = node;
    } else {
        list->last = node;
    }
    if (slot != nullptr) {
        *slot = static_cast<uint16_t>(chosen);
    }
    return 0;
}

void List_remove(nh_compr_list_st *list, nh_compr_node_st *node) {
    if (list == nullptr || node == nullptr || empty(list)) {
        return;
    }
    nh_compr_node_st *prev = node->prev;
    nh_compr_node_st *next = node->next;
    if (prev != nullptr) {
        prev->next = next;
    } else {
        list->first = next;
    }
    if (next != nullptr) {
        next->prev = prev;
    } else {
        list->last = prev;
    }
    --list->count;
    fib_hal_shm_free(node);
}

zerkno nh_compr_lib_compress_nh(nh_compr_lib_client_st *root, uint32_t enable, const uint8_t *address,
                                uint32_t *id, uint32_t *count, uint32_t lookup_only) {
    if (enable == 0) {
        return 0;
    }
    if (root == nullptr || address == nullptr || id == nullptr) {
        return NH_COMPR_E_INVALID;
    }
    const uint16_t h16 = list_hash(address);
    const Span span = span_of(root);
    nh_compr_list_st *list = list_of(span, root, h16);
    if (!empty(list)) {
        nh_compr_node_st *node = walk(span, list, [&](const nh_compr_node_st *n) {
            return std::memcmp(n->entry->address, address, 16) == 0;
        });
        if (node != nullptr) {
            nh_compr_entry_st *e = node->entry;
            *id = uint32_t{h16} << 16 | e->slot;
            if (lookup_only == 0) {
                ++e->refcount;
            }
            if (count != nullptr) {
                *count = e->refcount;
            }
            return 0;
        }
    }
    if (lookup_only != 0) {
        return NH_COMPR_E_NOT_FOUND;
    }
    auto *entry =
        static_cast<nh_compr_entry_st *>(fib_hal_shm_alloc(root->pagebay_id, sizeof(nh_compr_entry_st)));
    if (entry == nullptr) {
        return NH_COMPR_E_NOMEM;
    }
    // Complete before the push links it.
    std::memcpy(entry->address, address, 16);
    entry->refcount = 1;
    uint16_t slot = 0;
    if (const zerkno rc = List_push_node(root, list, entry, &slot); rc != 0) {
        fib_hal_shm_free(entry);
        return rc == NH_COMPR_E_NOMEM ? rc : NH_COMPR_E_AVL;
    }
    *id = uint32_t{h16} << 16 | slot;
    if (count != nullptr) {
        *count = 1;
    }
    return 0;
}

zerkno nh_compr_lib_uncompress_nh(nh_compr_lib_client_st *root, uint32_t id, uint32_t *found, uint32_t *count,
                                  uint8_t *address) {
    if (root == nullptr || found == nullptr || address == nullptr) {
        return NH_COMPR_E_INVALID;
    }
    *found = 0;
    const Span span = span_of(root);
    const nh_compr_list_st *list = list_of(span, root, id >> 16);
    if (empty(list)) {
        return NH_COMPR_E_NOT_FOUND;
    }
    const uint16_t slot = static_cast<uint16_t>(id & 0xFFFF);
    const nh_compr_node_st *node =
        walk(span, list, [&](const nh_compr_node_st *n) { return n->entry->slot == slot; });
    if (node == nullptr) {
        return NH_COMPR_E_NOT_FOUND;
    }
    std::memcpy(address, node->entry->address, 16);
    *found = 1;
    if (count != nullptr) {
        *count = node->entry->refcount;
    }
    return 0;
}

zerkno nh_compr_lib_delete_nh(nh_compr_lib_client_st *root, uint32_t id) {
    if (root == nullptr) {
        return NH_COMPR_E_INVALID;
    }
    const Span span = span_of(root);
    nh_compr_list_st *list = list_of(span, root, id >> 16);
    if (empty(list)) {
        return NH_COMPR_E_NOT_FOUND;
    }
    const uint16_t slot = static_cast<uint16_t>(id & 0xFFFF);
    bool passed = false;
    nh_compr_node_st *node = walk(span, list, [&](const nh_compr_node_st *n) {
        if (n->entry->slot > slot) {
            passed = true;
            return true;
        }
        return n->entry->slot == slot;
    });
    if (node == nullptr || passed) {
        return NH_COMPR_E_NOT_FOUND;
    }
    nh_compr_entry_st *entry = node->entry;
    if (entry->refcount > 1) {
        --entry->refcount;
        return 0;
    }
    // Neighbours are written by the unlink: they must lie in the window.
    if ((node->prev != nullptr && !span.holds(node->prev, sizeof(nh_compr_node_st))) ||
        (node->next != nullptr && !span.holds(node->next, sizeof(nh_compr_node_st)))) {
        return NH_COMPR_E_AVL;
    }
    // Unlinked first, so that no walk reaches the entry once it is freed.
    List_remove(list, node);
    fib_hal_shm_free(entry);
    return 0;
}

zerkno nh_compr_lib_index_walk(nh_compr_lib_client_st *root, nh_compr_walk_fn function, void *user_data) {
    if (root == nullptr || function == nullptr) {
        return NH_COMPR_E_INVALID;
    }
    const Span span = span_of(root);
    for (uint32_t hash = 0; hash < NH_COMPR_LISTS; ++hash) {
        const nh_compr_list_st *list = list_of(span, root, hash);
        if (list == nullptr) {
            return 0;
        }
        if (empty(list)) {
            continue;
        }
        bool stopped = false;
        walk(span, list, [&](const nh_compr_node_st *n) {
            if (function(hash << 16 | n->entry->slot, user_data) != 0) {
                stopped = true;
                return true;
            }
            return false;
        });
        if (stopped) {
            return NH_COMPR_E_AVL;
        }
    }
    return 0;
}

}  // extern "C"
