// Next-hop compression: 16-byte next-hop addresses replaced by 32-bit ids shared by every
// process that maps the window. A 16-bit hash of the address selects a list; each list holds
// reference-counted entries numbered by a 16-bit slot, kept in increasing slot order, so that an
// id is hash << 16 | slot and uncompress and delete need no hash.
//
// The engine serialises writers; readers in other processes only read. A writer killed at any
// instant leaves every list sound:
//   - a push fills the node, raises the count and sets the successor's back link (or `last`);
//     the forward link, one store, makes it reachable last. A remove fixes the successor's back
//     link first, withdraws the node with one store, then lowers the count and frees;
//   - so the forward chain is the truth, and every writer of a list first rebuilds the back
//     links, `last` and the count from it (lists are short);
//   - a node between its allocation and its link, or between its unlink and its free, is noted
//     in the list head's reserved word, a new entry in its node; the next writer of the list frees
//     the node (and its entry) when no walk reaches it. The allocator writes and clears these
//     notes under its own lock, so no kill leaves a block held by no one.
// Readers never write. The count is never below the number of reachable nodes; every walk stops
// at the end of the list, after the list count or after 0x10000 nodes, whichever comes first,
// so a damaged list cannot make it loop.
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

// Every store a writer makes to a list is ordered after the stores before it, so that a writer
// killed between two of them leaves them in program order.
template <typename T>
void put(T &word, T value) {
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}

// The in-flight note of a list (its reserved word): the node a writer allocated for the list and
// has not linked yet, or unlinked and not freed yet, in the allocator's 32-bit note form (its
// distance from the word in 4-byte units, times two, plus one when the node's entry went with
// it). 0: none. The allocator sets the note as it hands the node out and clears it as it takes
// the node back, so it never names a block of anyone else; the next writer of the list reclaims
// a noted node that no walk reaches.
uint32_t note_form(bool with_entry) { return PAGEBAY_NOTE_REL32 | (with_entry ? 1u : 0u); }

// Notes a node that is still linked (about to be removed).
void note(nh_compr_list_st *list, const nh_compr_node_st *node, bool with_entry) {
    const int64_t units = (reinterpret_cast<intptr_t>(node) - reinterpret_cast<intptr_t>(&list->reserved4)) / 4;
    if (units >= (int64_t{1} << 30) || units < -(int64_t{1} << 30)) {
        return;  // too far to note: a kill here leaks the node
    }
    put(list->reserved4, static_cast<uint32_t>(static_cast<int32_t>(units * 2 + (with_entry ? 1 : 0))));
}

nh_compr_node_st *noted(nh_compr_list_st *list) {
    const auto units = static_cast<int64_t>(static_cast<int32_t>(list->reserved4) >> 1);
    return reinterpret_cast<nh_compr_node_st *>(reinterpret_cast<intptr_t>(&list->reserved4) + units * 4);
}

void forget(nh_compr_list_st *list) { put(list->reserved4, uint32_t{0}); }

// A list head outside the table's window (a caller's own list) cannot be noted by the window's
// allocator: its note is written after the allocation, as the list dies with its process anyway.
bool in_window(const void *word) { return span_of(word).hi != 0; }

// Frees a node the list notes (and its entry first, `with_entry`, which the node notes), each
// note cleared by the allocator as it takes the block back.
void free_noted(nh_compr_list_st *list, nh_compr_node_st *node, bool with_entry) {
    if (with_entry && node->entry != nullptr) {
        pagebay_free_noted(node->entry, &node->entry, PAGEBAY_NOTE_POINTER);
    }
    if (in_window(&list->reserved4)) {
        pagebay_free_noted(node, &list->reserved4, note_form(with_entry));
    } else {
        forget(list);
        fib_hal_shm_free(node);
    }
}

// A zeroed node for the list, noted in it from the instant the allocator hands it out.
nh_compr_node_st *alloc_noted(uint32_t window, nh_compr_list_st *list, bool with_entry) {
    if (in_window(&list->reserved4)) {
        return static_cast<nh_compr_node_st *>(
            pagebay_malloc_noted(window, sizeof(nh_compr_node_st), &list->reserved4, note_form(with_entry)));
    }
    auto *node = static_cast<nh_compr_node_st *>(fib_hal_shm_alloc(window, sizeof(nh_compr_node_st)));
    if (node != nullptr) {
        note(list, node, with_entry);
    }
    return node;
}

// Nodes in slot order from the first, each checked, slots rising (so no cycle): their number,
// or -1 when the chain is damaged. `fn(node, prev)` sees each one.
template <typename Fn>
int64_t chain(const Span &span, const nh_compr_list_st *list, Fn &&fn) {
    nh_compr_node_st *prev = nullptr;
    int64_t n = 0;
    for (nh_compr_node_st *node = list->first; node != nullptr; node = node->next) {
        if (n == kMaxNodes || !node_ok(span, node) ||
            (prev != nullptr && node->entry->slot <= prev->entry->slot)) {
            return -1;
        }
        fn(node, prev);
        prev = node;
        ++n;
    }
    return n;
}

bool linked(const Span &span, const nh_compr_list_st *list, const nh_compr_node_st *node) {
    bool found = false;
    chain(span, list, [&](const nh_compr_node_st *n, const nh_compr_node_st *) { found = found || n == node; });
    return found;
}

// What every writer of a list does first: reclaims the node a dead writer left noted and out
// of the chain, and rebuilds the back links, the last node and the count from the forward
// chain (the one store that published or withdrew a node). False when the chain is damaged:
// the writer then leaves the list alone.
bool repair(const Span &span, nh_compr_list_st *list) {
    if (chain(span, list, [](const nh_compr_node_st *, const nh_compr_node_st *) {}) < 0) {
        return false;
    }
    if (const uint32_t word = list->reserved4; word != 0) {
        nh_compr_node_st *node = noted(list);
        if (span.holds(node, sizeof *node) && !linked(span, list, node)) {
            const bool with_entry = (word & 1) != 0 && span.holds(node->entry, sizeof(nh_compr_entry_st));
            free_noted(list, node, with_entry);
        }
        forget(list);
    }
    nh_compr_node_st *last = nullptr;
    const int64_t n = chain(span, list, [&](nh_compr_node_st *node, nh_compr_node_st *prev) {
        if (node->prev != prev) {
            put(node->prev, prev);
        }
        last = node;
    });
    if (list->last != last) {
        put(list->last, last);
    }
    if (list->count != static_cast<uint32_t>(n)) {
        put(list->count, static_cast<uint32_t>(n));
    }
    return true;
}

// Links a complete node (its entry set) at the first free slot of a repaired list. The node
// becomes reachable by the last store; the count is raised before it, so that a reader's walk
// bounded by the count never stops short of a node.
zerkno place(nh_compr_list_st *list, nh_compr_node_st *node, uint16_t *slot) {
    nh_compr_node_st *prev = nullptr;  // the new node goes after it (null: in front)
    uint32_t chosen = 0;
    nh_compr_node_st *first = list->first;
    if (first == nullptr) {
        chosen = 0;
    } else if (first->next == nullptr) {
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
        // A gap after some node, or after the last one (the chain is sound: repaired).
        for (nh_compr_node_st *cur = first;; cur = cur->next) {
            const uint32_t cs = cur->entry->slot;
            if (cur->next == nullptr || cur->next->entry->slot > cs + 1) {
                if (cs >= 0xFFFF) {
                    return NH_COMPR_E_AVL;
                }
                prev = cur;
                chosen = cs + 1;
                break;
            }
        }
    }
    nh_compr_node_st *next = prev != nullptr ? prev->next : list->first;
    node->entry->slot = static_cast<uint16_t>(chosen);
    node->prev = prev;
    node->next = next;
    put(list->count, list->count + 1);
    if (next != nullptr) {
        put(next->prev, node);
    } else {
        put(list->last, node);
    }
    put(prev != nullptr ? prev->next : list->first, node);
    *slot = static_cast<uint16_t>(chosen);
    return 0;
}

// Unlinks a node of a repaired list and frees it (and its entry, `with_entry`). The successor's
// back link is fixed first, then one store withdraws the node; the count drops after it.
void remove(nh_compr_list_st *list, nh_compr_node_st *node, bool with_entry) {
    note(list, node, with_entry);
    nh_compr_node_st *prev = node->prev;
    nh_compr_node_st *next = node->next;
    if (next != nullptr) {
        put(next->prev, prev);
    } else {
        put(list->last, prev);
    }
    put(prev != nullptr ? prev->next : list->first, next);
    put(list->count, list->count - 1);
    free_noted(list, node, with_entry);
}

// A new node for `entry` (allocated here when `address` is given: a new entry of the list)
// linked into a repaired list; the node is noted (by the allocator, as it hands it out) from its
// allocation until it is linked, a new entry in the node.
zerkno push(const nh_compr_lib_client_st *root, nh_compr_list_st *list, nh_compr_entry_st *entry,
            const uint8_t *address, uint16_t *slot) {
    const bool with_entry = address != nullptr;
    nh_compr_node_st *node = alloc_noted(root->pagebay_id, list, with_entry);
    if (node == nullptr) {
        return NH_COMPR_E_NOMEM;
    }
    if (with_entry) {
        entry = static_cast<nh_compr_entry_st *>(
            pagebay_malloc_noted(root->pagebay_id, sizeof(nh_compr_entry_st), &node->entry, PAGEBAY_NOTE_POINTER));
        if (entry == nullptr) {
            free_noted(list, node, false);
            return NH_COMPR_E_NOMEM;
        }
        std::memcpy(entry->address, address, 16);
        entry->refcount = 1;
    } else {
        node->entry = entry;
    }
    const zerkno rc = place(list, node, slot);
    if (rc != 0) {
        free_noted(list, node, with_entry);
        return rc;
    }
    forget(list);
    return 0;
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
    const Span span = span_of(root);
    if (!repair(span, list)) {
        return NH_COMPR_E_AVL;
    }
    uint16_t chosen = 0;
    if (const zerkno rc = push(root, list, entry, nullptr, &chosen); rc != 0) {
        return rc;
    }
    if (slot != nullptr) {
        *slot = chosen;
    }
    return 0;
}

void List_remove(nh_compr_list_st *list, nh_compr_node_st *node) {
    if (list == nullptr || node == nullptr || empty(list)) {
        return;
    }
    const Span span = span_of(list);
    if (!repair(span, list) || !linked(span, list, node)) {
        return;
    }
    remove(list, node, false);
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
                put(e->refcount, e->refcount + 1);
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
    // A writer first settles what a dead writer left in the list.
    if (list == nullptr || !repair(span, list)) {
        return NH_COMPR_E_AVL;
    }
    uint16_t slot = 0;
    if (const zerkno rc = push(root, list, nullptr, address, &slot); rc != 0) {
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
        put(entry->refcount, entry->refcount - 1);
        return 0;
    }
    // What a dead writer left is settled before the unlink; a damaged chain is left alone.
    if (!repair(span, list)) {
        return NH_COMPR_E_AVL;
    }
    // Unlinked first, so that no walk reaches the entry once it is freed.
    remove(list, node, true);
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
