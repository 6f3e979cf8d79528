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
//     in the list head's padding word, a new entry in its node; the next writer of the list frees
//     the node (and its entry) when no walk reaches it. The allocator writes and clears these
//     notes under its own lock, so no kill leaves a block held by no one.
//
// Readers beside the writer. The list head's padding word is also the list's change word: between
// changes it holds the list's change count (bits 0 and 1 clear), during a change that links or
// unlinks a node the note of that node (bit 1 set: a node lies an odd number of 4-byte units
// from the word). A remove notes its node before anything is freed and leaves a new count when
// done, so a free never happens under a reader without the word changing, and the word never
// holds one count twice (notes recur, as blocks are taken again). A reader reads each shared word
// once, reads the change word before and after its walk, and the walk stands when both reads
// give one count; otherwise it walks again. A word that stays one note (or 0, what the allocator
// leaves as it clears a note) over kSteadyReads walks, the reader yielding between them, is a
// writer stopped mid-change (killed); every state it can stop in is a sound chain, so such a walk
// stands, once the noted node still held the entry the walk read. A list that changes under every
// one of kReads walks answers 0xA82A0C00.
// Slots rise along every chain, also from a node a change has just unlinked, so a walk that
// misses no link reaches every node that stays in the list; a slot that does not rise, a link
// outside the table's window or a missing entry ends a walk, so a damaged list cannot make it
// loop.
#include <sched.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "hal_internal.h"
#include "plat/pagebay.h"
#include "plat/zerk.h"

namespace {

constexpr uint32_t kMaxNodes = 0x10000;  // slots per list
constexpr int kReads = 256;               // walks of a list that keeps changing before a reader gives up
constexpr int kSteadyReads = 4;           // walks that find one change stopped before a reader takes them

static_assert(offsetof(nh_compr_list_st, reserved4) == 4, "the change word lies 4 past an aligned head");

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

// A word of a record another process writes, read once.
template <typename T>
T load(const T &word) {
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

// The change word of a list (see the top of the file): a note when bit 1 is set.
constexpr uint32_t kNoteBit = 2;
bool is_note(uint32_t word) { return (word & kNoteBit) != 0; }

// The node a note names (null for a change count).
nh_compr_node_st *noted_by(const nh_compr_list_st *list, uint32_t word) {
    if (!is_note(word)) {
        return nullptr;
    }
    const auto units = static_cast<int64_t>(static_cast<int32_t>(word) >> 1);
    return reinterpret_cast<nh_compr_node_st *>(reinterpret_cast<intptr_t>(&list->reserved4) + units * 4);
}

// What one walk learnt of the node the change word noted as it began: whether that node, if the
// walk stood on it, still held the entry the walk read, after the reads.
struct Walked {
    bool noted_kept = true;
};

// One walk in slot order from the first node, each word read once; `fn(node, entry, slot)` sees
// each node with its entry (both in the table's window) and answers true to stop.
template <typename Fn>
Walked walk(const Span &span, const nh_compr_list_st *list, const nh_compr_node_st *noted, Fn &&fn) {
    Walked w;
    int32_t last = -1;
    for (nh_compr_node_st *node = load(list->first); span.holds(node, sizeof *node); node = load(node->next)) {
        nh_compr_entry_st *entry = load(node->entry);
        if (!span.holds(entry, sizeof *entry)) {
            break;
        }
        const uint16_t slot = load(entry->slot);
        if (int32_t{slot} <= last) {
            break;  // slots rise along every chain a writer leaves (at most kMaxNodes steps)
        }
        last = slot;
        const bool stop = fn(node, entry, slot);
        if (node == noted) {
            __atomic_thread_fence(__ATOMIC_ACQUIRE);  // after what `fn` read of the entry
            w.noted_kept = w.noted_kept && load(node->entry) == entry;
        }
        if (stop) {
            break;
        }
    }
    return w;
}

// Walks a list that a writer in another process may change meanwhile until one walk stands (see
// the top of the file). `attempt(noted)` walks once, its answer started afresh. False when the
// list changed under each of kReads walks.
template <typename Attempt>
bool read_list(const nh_compr_list_st *list, Attempt &&attempt) {
    // Between changes (the word a count) one walk does, when the word is the same after it.
    if (const uint32_t before = load(list->reserved4); before != 0 && !is_note(before)) {
        attempt(nullptr);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (load(list->reserved4) == before) {
            return true;
        }
    }
    int steady = 0;
    uint32_t steady_word = 0;
    for (int i = 0; i < kReads; ++i) {
        const uint32_t before = load(list->reserved4);
        const Walked w = attempt(noted_by(list, before));
        __atomic_thread_fence(__ATOMIC_ACQUIRE);  // every read of the walk before the second look
        const uint32_t after = load(list->reserved4);
        if (before != after || !w.noted_kept) {
            steady = 0;
        } else if (before != 0 && !is_note(before)) {
            return true;  // one count: nothing was freed under the walk
        } else if (steady == 0 || before != steady_word) {
            steady = 1;
            steady_word = before;
        } else if (++steady == kSteadyReads) {
            return true;  // one change stopped in the middle
        }
        if (steady != 0 || i >= 4) {
            sched_yield();  // a writer in the middle of a change: let it go on
        }
    }
    return false;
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
    return list == nullptr || load(list->count) == 0 || load(list->first) == nullptr;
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
// a noted node that no walk reaches. Between changes the word holds the list's change count.
uint32_t note_form(bool with_entry) { return PAGEBAY_NOTE_REL32 | (with_entry ? 1u : 0u); }

// Notes a node that is still linked (about to be removed), before any store that follows: a
// reader that sees anything the removal does afterwards sees the note.
void note(nh_compr_list_st *list, const nh_compr_node_st *node, bool with_entry) {
    const int64_t units = (reinterpret_cast<intptr_t>(node) - reinterpret_cast<intptr_t>(&list->reserved4)) / 4;
    if (units >= (int64_t{1} << 30) || units < -(int64_t{1} << 30)) {
        return;  // too far to note (a caller's own list, which no reader reaches): a kill here leaks the node
    }
    put(list->reserved4, static_cast<uint32_t>(static_cast<int32_t>(units * 2 + (with_entry ? 1 : 0))));
    __atomic_thread_fence(__ATOMIC_RELEASE);
}

nh_compr_node_st *noted(nh_compr_list_st *list) { return noted_by(list, list->reserved4); }

void forget(nh_compr_list_st *list) { put(list->reserved4, uint32_t{0}); }

// A clock that moves between any two changes (one instruction where there is a time-stamp counter).
uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// The change count a writer leaves when its change is done: the next after the count it found,
// or one from the clock when it found none (a list never changed, or a writer killed mid-change
// whose count is lost: a reader that read that count must not find it again). Never 0.
uint32_t next_count(uint32_t before) {
    uint32_t n = 0;
    if (before != 0 && !is_note(before)) {
        n = (before & ~3u) + 4;
    } else {
        n = static_cast<uint32_t>(ticks() >> 6) & ~3u;
    }
    return n != 0 ? n : 4;
}

void settle(nh_compr_list_st *list, uint32_t before) { put(list->reserved4, next_count(before)); }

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
    if (const uint32_t word = list->reserved4; is_note(word)) {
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
// back link is fixed first, then one store withdraws the node; the count drops after it. The
// change word notes the node first and takes the next change count last.
void remove(nh_compr_list_st *list, nh_compr_node_st *node, bool with_entry) {
    const uint32_t before = list->reserved4;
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
    settle(list, before);
}

// A new node for `entry` (allocated here when `address` is given: a new entry of the list)
// linked into a repaired list; the node is noted (by the allocator, as it hands it out) from its
// allocation until it is linked, a new entry in the node; the list's next change count then.
zerkno push(const nh_compr_lib_client_st *root, nh_compr_list_st *list, nh_compr_entry_st *entry,
            const uint8_t *address, uint16_t *slot) {
    const uint32_t before = list->reserved4;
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
            settle(list, before);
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
        settle(list, before);
        return rc;
    }
    settle(list, before);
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
        nh_compr_entry_st *hit = nullptr;
        uint16_t slot = 0;
        uint32_t refs = 0;
        const auto attempt = [&](const nh_compr_node_st *noted) {
            hit = nullptr;
            return walk(span, list, noted, [&](nh_compr_node_st *, nh_compr_entry_st *e, uint16_t s) {
                if (std::memcmp(e->address, address, 16) != 0) {
                    return false;
                }
                hit = e;
                slot = s;
                refs = load(e->refcount);
                return true;
            });
        };
        if (lookup_only != 0) {
            if (!read_list(list, attempt)) {
                return NH_COMPR_E_AVL_INCONSISTENT;
            }
        } else {
            attempt(nullptr);  // the writer: nothing changes under its own walk
        }
        if (hit != nullptr) {
            *id = uint32_t{h16} << 16 | slot;
            if (lookup_only == 0) {
                put(hit->refcount, ++refs);
            }
            if (count != nullptr) {
                *count = refs;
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
    const uint16_t want = static_cast<uint16_t>(id & 0xFFFF);
    bool hit = false;
    uint8_t copy[16];
    uint32_t refs = 0;
    const bool stood = read_list(list, [&](const nh_compr_node_st *noted) {
        hit = false;
        return walk(span, list, noted, [&](nh_compr_node_st *, nh_compr_entry_st *e, uint16_t s) {
            if (s == want) {
                std::memcpy(copy, e->address, sizeof copy);
                refs = load(e->refcount);
                hit = true;
            }
            return s >= want;
        });
    });
    if (!stood) {
        return NH_COMPR_E_AVL_INCONSISTENT;
    }
    if (!hit) {
        return NH_COMPR_E_NOT_FOUND;
    }
    std::memcpy(address, copy, sizeof copy);
    *found = 1;
    if (count != nullptr) {
        *count = refs;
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
    const uint16_t want = static_cast<uint16_t>(id & 0xFFFF);
    nh_compr_node_st *node = nullptr;
    nh_compr_entry_st *entry = nullptr;
    // The writer: nothing changes under its own walk.
    walk(span, list, nullptr, [&](nh_compr_node_st *n, nh_compr_entry_st *e, uint16_t s) {
        if (s == want) {
            node = n;
            entry = e;
        }
        return s >= want;
    });
    if (node == nullptr) {
        return NH_COMPR_E_NOT_FOUND;
    }
    if (const uint32_t refs = entry->refcount; refs > 1) {
        put(entry->refcount, refs - 1);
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
    constexpr uint32_t kBatch = 64;  // slots of one list read in one walk, reported after it stands
    uint16_t slots[kBatch];
    for (uint32_t hash = 0; hash < NH_COMPR_LISTS; ++hash) {
        const nh_compr_list_st *list = list_of(span, root, hash);
        if (list == nullptr) {
            return 0;
        }
        if (empty(list)) {
            continue;
        }
        // The next slots after those reported, kBatch at a time.
        for (int32_t after = -1;;) {
            uint32_t n = 0;
            bool more = false;
            const bool stood = read_list(list, [&](const nh_compr_node_st *noted) {
                n = 0;
                more = false;
                return walk(span, list, noted, [&](nh_compr_node_st *, nh_compr_entry_st *, uint16_t s) {
                    if (int32_t{s} <= after) {
                        return false;
                    }
                    if (n == kBatch) {
                        more = true;
                        return true;
                    }
                    slots[n++] = s;
                    return false;
                });
            });
            if (!stood) {
                return NH_COMPR_E_AVL_INCONSISTENT;
            }
            for (uint32_t i = 0; i < n; ++i) {
                if (function(hash << 16 | slots[i], user_data) != 0) {
                    return NH_COMPR_E_AVL;
                }
            }
            if (!more) {
                break;
            }
            after = slots[n - 1];
        }
    }
    return 0;
}

}  // extern "C"
