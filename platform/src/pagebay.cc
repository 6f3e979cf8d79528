// Shared-memory windows.
//
// Address space: window slots of 1 GiB from 0x7e9000000000 upward (a range that maps in plain,
// ASan and TSan processes alike). The FIB, AIB and HAL windows have fixed slots; any other name
// takes the slot its name hashes to, or the next free one in the creating process. The creator
// writes the chosen address into the object's control block, and every opener maps the object
// there with MAP_FIXED_NOREPLACE, so pointers inside a window are the same in every process.
// The window id is the slot number + 1: the same in every process too.
//
// Object layout: [control block, kControlBytes][window: caller's header, then the heap].
//
// Locks: the window lock is a process-shared, robust mutex in the control block, recursive per
// thread (see "The window lock" below). The allocator has its own robust mutex,
// so allocations work while a thread holds the window lock. Both are taken and given back as the
// platform's robust locks (plat/robust_lock.h): a lock that cannot be taken refuses the call,
// and the last close of a window is refused while a lock in it is held here. Recovery rule: a holder may die
// half-way through an update; the next locker gets the lock (status 0), the recovery is counted
// and reported to the process's lock monitor. Writers
// must therefore make every update of shared structures safe to stop at any step (link a fully
// built object with one final store; unlink before reuse), so that a recovered window is still
// walkable: at worst an object is leaked or an update missing. The allocator follows that rule
// itself: each free-list push or pop, pool carve, pool creation and heap extension is built
// fully and committed with one store (see "The heap walk" below), and the taker of an allocator
// lock whose holder died rebuilds the free lists and counters from a walk of the heap.
#include "plat/pagebay.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plat/robust_lock.h"
#include "plat/testing_shm.h"
#include "plat/zu_syslog.h"
#include "state.h"
#include "window_span.h"

namespace {

constexpr std::uintptr_t kSlotBase = plat::detail::kWindowSlotBase;
constexpr std::uintptr_t kSlotBytes = plat::detail::kWindowSlotBytes;
constexpr std::uint32_t kSlots = plat::detail::kWindowSlots;
constexpr std::uint32_t kFirstHashedSlot = 16;
constexpr std::size_t kControlBytes = 64 * 1024;
constexpr std::uint64_t kDefaultSize = std::uint64_t{64} << 20;
constexpr std::uint32_t kMagic = 0x50474232;  // "PGB2" (the window lock is a robust mutex)
constexpr std::uint32_t kBlockMagic = 0xb10cb10c;
constexpr std::uint32_t kFreeMagic = 0xf4eef4ee;

struct KnownWindow {
    const char *name;
    std::uint32_t slot;
};
// Windows of the FIB (one per protocol slot), the AIB and the forwarding HAL.
constexpr KnownWindow kKnown[] = {
    {"ifc-ipv4", 0}, {"ifc-ipv6", 1}, {"ifc-mpls", 2}, {"ifc-protomax", 3}, {"aib", 4}, {"pd_fib_cdll", 5},
};

// Small blocks: classes of 16 bytes up to 4 KiB; larger ones: powers of two.
constexpr std::size_t kSmallStep = 16;
constexpr std::size_t kSmallMax = 4096;
constexpr std::uint32_t kSmallClasses = kSmallMax / kSmallStep;  // class c holds 16 * (c + 1)
constexpr std::uint32_t kLargeClasses = 32;
constexpr std::uint32_t kClasses = kSmallClasses + kLargeClasses;
constexpr std::uint32_t kMaxPools = 64;
// Heap blocks that hold the blocks of a pool carry this tag and the pool's index.
constexpr std::uint64_t kChunkTag = 0x43484e4b00000000ull;  // "CHNK"
// Second word of a free pool block, xor its window offset (the first word is the list link).
constexpr std::uint64_t kPoolFreeMagic = 0x706f6f6c66726565ull;  // "poolfree"
constexpr std::uint32_t kMinPoolBlock = 16;

// In front of every heap block.
struct BlockHeader {
    std::uint32_t magic;
    std::uint32_t size_class;
    std::uint64_t next;  // free list link (window offset) while free; in use: 0 or a chunk tag
};
static_assert(sizeof(BlockHeader) == 16);

struct Pool {
    char name[32];
    std::uint32_t block_size;
    std::uint32_t entries_per_block;
    std::uint64_t free_head;  // window offset of the first free block, 0 when none
    std::uint64_t in_use;
    std::uint64_t chunks;
    std::uint64_t max_items;  // blocks the pool hands out at most; 0: as many as the window holds
};

// The window lock (see "The window lock" below), on a cache line of its own.
struct alignas(64) WindowLock {
    pthread_mutex_t mutex;                  // robust, process-shared, not recursive
    std::atomic<std::uint64_t> owner;       // the holder's token, 0 when free
    std::uint32_t depth;                    // the holder's nesting depth, written by the holder only
    std::atomic<std::uint64_t> holder_pid;  // the last taker's process id, for the monitor
};

struct Control {
    std::uint32_t magic;
    std::uint32_t slot;
    std::uint64_t base;  // address of the window's first byte
    std::uint64_t size;
    std::uint64_t header_size;
    char name[PAGEBAY_NAME_MAX + 8];
    WindowLock lock;
    std::atomic<std::uint64_t> lock_recoveries;
    std::uint32_t reset_reason;
    pthread_mutex_t alloc_lock;
    std::uint64_t heap_start;  // window offsets
    std::uint64_t heap_end;    // bump pointer
    std::uint64_t bytes_in_use;
    std::uint64_t free_heads[kClasses];
    std::uint32_t pool_count;
    Pool pools[kMaxPools];
    std::uint64_t alloc_recoveries;  // allocator locks taken over from a dead holder
    std::uint64_t list_repairs;      // free lists rebuilt from the heap
    // Changes of the balanced trees in the window, begun and ended, when a reader last found no
    // quiet moment between them, and a change readers gave up waiting for (avl_engine.h): readers that search without the lock check
    // them around a search.
    std::atomic<std::uint64_t> tree_changes[4];
};
static_assert(sizeof(Control) <= kControlBytes);

struct Attachment {
    std::atomic<Control *> control{nullptr};
    int refs = 0;
    bool persist = false;
    pagebay_lock_monitor_fn monitor = nullptr;
    void *monitor_ctx = nullptr;
};

struct Process {
    std::mutex mu;  // attach, detach, monitor registration
    std::array<Attachment, kSlots> slots;
};

Process &process() {
    static Process *p = new Process;
    return *p;
}

[[gnu::noinline]] std::uint32_t fail_status_slow(const char *service) {
    std::uint32_t status = 0;
    return plat::detail::should_fail_slow(service, &status) ? status : 0;
}

// Costs one relaxed load while no failure is pending (and no stack frame: the lock's fast path
// pays for none).
inline std::uint32_t fail_status(const char *service) {
    return plat::detail::g_failures_pending.load(std::memory_order_relaxed) == 0 ? 0 : fail_status_slow(service);
}

std::string_view window_name(const void *name) {
    const char *text = static_cast<const char *>(name);
    return {text, strnlen(text, PAGEBAY_NAME_MAX + 1)};
}

bool name_ok(std::string_view name) { return !name.empty() && name.size() <= PAGEBAY_NAME_MAX; }

int known_slot(std::string_view name) {
    for (const auto &k : kKnown) {
        if (name == k.name) {
            return static_cast<int>(k.slot);
        }
    }
    return -1;
}

std::uint32_t hashed_slot(std::string_view name) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : name) {
        h = (h ^ c) * 16777619u;
    }
    return kFirstHashedSlot + h % (kSlots - kFirstHashedSlot);
}

void *slot_address(std::uint32_t slot) { return reinterpret_cast<void *>(kSlotBase + slot * kSlotBytes); }

std::string object_name(std::string_view name) {
    const char *prefix = std::getenv("PLAT_SHM_PREFIX");
    std::string out = prefix != nullptr && *prefix != '\0' ? prefix : "/plat_";
    if (out[0] != '/') {
        out.insert(out.begin(), '/');
    }
    out.append(name);
    return out;
}

// Huge pages: when PLAT_HUGETLB_DIR names a hugetlbfs mount, windows are created there as files
// and mapped on its pages (2 MiB: fewer TLB misses on a large table); the object's bytes are then
// rounded up to whole pages. Anything that refuses (no such mount, no pages reserved) leaves the
// window in POSIX shared memory on 4 KiB pages, without a word. Openers look in both places.
constexpr long kHugetlbfsMagic = 0x958458f6;

// The file of a window on the hugetlbfs mount, or "" when there is none to use.
std::string huge_path(const std::string &object) {
    const std::string dir = plat::detail::huge_page_dir();
    return dir.empty() ? dir : dir + object;  // the object name starts with '/'
}

// An existing window's object: the hugetlbfs file when there is one, else the shared memory.
int open_object(const std::string &object, int flags) {
    if (const std::string path = huge_path(object); !path.empty()) {
        if (const int fd = open(path.c_str(), flags | O_CLOEXEC); fd >= 0) {
            return fd;
        }
    }
    return shm_open(object.c_str(), flags, 0);
}


// The bytes a mapping of `fd` is made of: whole huge pages on hugetlbfs.
std::size_t map_bytes(int fd, std::size_t bytes) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) == 0 && fs.f_type == kHugetlbfsMagic && fs.f_bsize > 0) {
        const std::size_t page = static_cast<std::size_t>(fs.f_bsize);
        return (bytes + page - 1) / page * page;
    }
    return bytes;
}

// Reads the control block of an existing object without keeping it mapped.
bool peek_control(int fd, Control *out) {
    const std::size_t bytes = map_bytes(fd, sizeof(Control));
    void *p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    std::memcpy(static_cast<void *>(out), p, sizeof(Control));
    munmap(p, bytes);
    return out->magic == kMagic && out->slot < kSlots &&
           out->base == kSlotBase + out->slot * kSlotBytes + kControlBytes && out->size > 0 &&
           out->size <= kSlotBytes - kControlBytes;
}

// Robust and process-shared. Of the plain kind: glibc's recursive and error-checking kinds decide
// "held by the caller" by the thread id in the word, which a thread of another PID namespace may
// share with the holder (it would nest into, or be refused, a lock it does not hold).
void init_mutex(pthread_mutex_t *m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Publishes a change of a shared word with one store, ordered after every store before it, so
// that a writer killed at any instruction leaves either the old or the new structure.
template <class T>
void publish(T &word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

// Empties the heap (creation and soft reset). Each step leaves a sound heap: pools go first,
// then the lists, then the heap's end, so a reset killed half-way loses free space at worst.
void init_heap(Control *c) {
    publish(c->pool_count, 0u);
    for (auto &head : c->free_heads) {
        publish(head, std::uint64_t{0});
    }
    const std::uint64_t start = (c->header_size + 63) & ~std::uint64_t{63};
    if (c->heap_start != start) {
        c->heap_start = start;  // creation: nothing is published yet
    }
    publish(c->heap_end, start);
    c->bytes_in_use = 0;
    std::memset(c->pools, 0, sizeof c->pools);
}

Control *attached(std::uint32_t id) {
    if (id == 0 || id > kSlots) {
        return nullptr;
    }
    return process().slots[id - 1].control.load(std::memory_order_acquire);
}

// Maps the object and registers the attachment; *id and *start on success.
std::uint32_t attach(std::string_view name, std::uint64_t want_size, bool persist, std::uint32_t header_size,
                     void **start, std::uint32_t *id) {
    const int fd = open_object(object_name(name), O_RDWR);
    if (fd < 0) {
        return errno == EINVAL || errno == ENAMETOOLONG ? PAGEBAY_E_NAME : PAGEBAY_E_NO_WINDOW;
    }
    Control peek;
    if (!peek_control(fd, &peek) || peek.header_size < header_size ||
        (want_size != 0 && want_size > peek.size)) {
        close(fd);
        return PAGEBAY_E_REFUSED;
    }
    Process &p = process();
    std::lock_guard lock(p.mu);
    Attachment &a = p.slots[peek.slot];
    Control *c = a.control.load(std::memory_order_relaxed);
    if (c == nullptr) {
        void *want = slot_address(peek.slot);
        void *got = mmap(want, kControlBytes + peek.size, PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
        if (got != want) {
            if (got != MAP_FAILED) {
                munmap(got, kControlBytes + peek.size);  // an old kernel ignored the hint
            }
            close(fd);
            return PAGEBAY_E_ADDRESS;
        }
        c = static_cast<Control *>(got);
        plat::detail::new_window_generation(peek.slot);
        plat::detail::g_window_mapped[peek.slot].store(kControlBytes + peek.size, std::memory_order_relaxed);
        a.control.store(c, std::memory_order_release);
    } else if (std::string_view(c->name) != name) {
        close(fd);
        return PAGEBAY_E_ADDRESS;  // another window holds that slot in this process
    }
    close(fd);
    ++a.refs;
    a.persist = a.persist || persist;
    *start = reinterpret_cast<void *>(c->base);
    *id = peek.slot + 1;
    return 0;
}

BlockHeader *header_at(const Control *c, std::uint64_t offset) {
    return reinterpret_cast<BlockHeader *>(c->base + offset);
}

std::uint64_t *words_at(const Control *c, std::uint64_t offset) {
    return reinterpret_cast<std::uint64_t *>(c->base + offset);
}

// True when `bytes` at `offset` lie inside the heap, aligned (heap blocks 16, pool blocks 8).
bool heap_offset_ok(const Control *c, std::uint64_t offset, std::uint64_t bytes,
                    std::uint64_t align = kSmallStep) {
    return offset >= c->heap_start && offset % align == 0 && offset <= c->heap_end &&
           bytes <= c->heap_end - offset;
}

std::uint32_t size_class(std::size_t size, std::uint64_t *class_bytes) {
    if (size <= kSmallMax) {
        const std::uint32_t cls = static_cast<std::uint32_t>((size + kSmallStep - 1) / kSmallStep);
        const std::uint32_t c = cls == 0 ? 0 : cls - 1;
        *class_bytes = (c + 1) * kSmallStep;
        return c;
    }
    std::uint32_t shift = 13;  // 8 KiB
    while ((std::uint64_t{1} << shift) < size) {
        ++shift;
    }
    *class_bytes = std::uint64_t{1} << shift;
    return kSmallClasses + (shift - 13);
}

std::uint64_t class_bytes(std::uint32_t cls) {
    return cls < kSmallClasses ? (cls + 1) * kSmallStep : std::uint64_t{1} << (13 + cls - kSmallClasses);
}

std::uint32_t pools_in_use(const Control *c) { return c->pool_count < kMaxPools ? c->pool_count : kMaxPools; }

// ---- The heap walk ----
//
// Blocks lie back to back from the heap's start to its end, each behind its header; the end
// moves only after the header in front of the new block is written. So the heap can always be
// walked from its start, and from that walk the free lists (every block marked free, by class)
// and the pools' free lists (every block of a pool's chunks that carries the free mark) can be
// rebuilt: the taker of a lock whose holder died does so, and so does an allocation that meets
// a damaged list. Nothing the allocator held is lost then; at worst a block handed out that the
// dead process never recorded.

// Calls visit(offset, header) for every block; 0, or PAGEBAY_E_CORRUPT at the first damaged
// header (nothing is visited then: the walk validates before it visits).
template <class Visit>
std::uint32_t heap_walk(const Control *c, Visit &&visit) {
    const std::uint64_t start = c->heap_start;
    const std::uint64_t end = c->heap_end;
    if (start > end || end > c->size) {
        return PAGEBAY_E_CORRUPT;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint64_t off = start; off < end;) {
            const BlockHeader *h = header_at(c, off);
            if (end - off < sizeof(BlockHeader) || (h->magic != kBlockMagic && h->magic != kFreeMagic) ||
                h->size_class >= kClasses || class_bytes(h->size_class) > end - off - sizeof(BlockHeader)) {
                return PAGEBAY_E_CORRUPT;
            }
            if (pass == 1) {
                visit(off, *h);
            }
            off += sizeof(BlockHeader) + class_bytes(h->size_class);
        }
    }
    return 0;
}

// The pool a heap block's tag names, or null.
const Pool *chunk_pool(const Control *c, const BlockHeader &h, std::uint32_t *index) {
    if (h.magic != kBlockMagic || (h.next & ~std::uint64_t{0xffffffff}) != kChunkTag) {
        return nullptr;
    }
    const auto i = static_cast<std::uint32_t>(h.next);
    if (i >= pools_in_use(c)) {
        return nullptr;
    }
    const Pool &p = c->pools[i];
    if (p.block_size < kMinPoolBlock || p.entries_per_block == 0 ||
        std::uint64_t{p.block_size} * p.entries_per_block > class_bytes(h.size_class)) {
        return nullptr;
    }
    *index = i;
    return &p;
}

bool pool_block_free(const Control *c, std::uint64_t off) {
    return words_at(c, off)[1] == (kPoolFreeMagic ^ off);
}

// Rebuilds every free list (heap classes and pools) from the heap walk, in address order, and
// recounts what can drift. Each link is written before the list that reaches it, and a block's
// own link is cleared before it is chained, so a rebuild killed half-way leaves sound lists
// (short ones: the next rebuild finds the rest). False when the heap itself is damaged.
bool rebuild(Control *c) {
    std::uint64_t heads[kClasses] = {};
    std::uint64_t tails[kClasses] = {};
    std::uint64_t pool_heads[kMaxPools] = {};
    std::uint64_t pool_tails[kMaxPools] = {};
    std::uint64_t pool_chunks[kMaxPools] = {};
    std::uint64_t pool_free[kMaxPools] = {};
    std::uint64_t in_use = 0;
    auto chain = [&](std::uint64_t &head, std::uint64_t &tail, std::uint64_t *link_of_tail,
                     std::uint64_t off) {
        if (tail == 0) {
            head = off;
        } else {
            publish(*link_of_tail, off);
        }
        tail = off;
    };
    const std::uint32_t st = heap_walk(c, [&](std::uint64_t off, const BlockHeader &h) {
        if (h.magic == kFreeMagic) {
            publish(header_at(c, off)->next, std::uint64_t{0});
            chain(heads[h.size_class], tails[h.size_class],
                  tails[h.size_class] != 0 ? &header_at(c, tails[h.size_class])->next : nullptr, off);
            return;
        }
        in_use += sizeof(BlockHeader) + class_bytes(h.size_class);
        std::uint32_t i = 0;
        const Pool *p = chunk_pool(c, h, &i);
        if (p == nullptr) {
            return;
        }
        ++pool_chunks[i];
        for (std::uint32_t k = 0; k < p->entries_per_block; ++k) {
            const std::uint64_t b = off + sizeof(BlockHeader) + std::uint64_t{k} * p->block_size;
            if (pool_block_free(c, b)) {
                publish(words_at(c, b)[0], std::uint64_t{0});
                chain(pool_heads[i], pool_tails[i], pool_tails[i] != 0 ? words_at(c, pool_tails[i]) : nullptr,
                      b);
                ++pool_free[i];
            }
        }
    });
    if (st != 0) {
        return false;
    }
    for (std::uint32_t k = 0; k < kClasses; ++k) {
        publish(c->free_heads[k], heads[k]);
    }
    c->bytes_in_use = in_use;
    for (std::uint32_t i = 0; i < pools_in_use(c); ++i) {
        Pool &p = c->pools[i];
        publish(p.free_head, pool_heads[i]);
        p.chunks = pool_chunks[i];
        p.in_use = pool_chunks[i] * p.entries_per_block - pool_free[i];
    }
    return true;
}

// A damaged list met by an allocation: rebuilt from the heap, or dropped when the heap itself
// is damaged (never followed).
void repair(Control *c, std::uint64_t *head) {
    ++c->list_repairs;
    if (!rebuild(c)) {
        publish(*head, std::uint64_t{0});
    }
}

// Reports a lock of the window that could not be taken or given back (the caller refuses, or
// the lock stays with its holder).
[[gnu::noinline]] void report_lock(const Control *c, const char *which, const char *what, int rc) {
    zu_syslog(3, "pagebay: %s lock of window \"%.*s\" %s: %s", which, PAGEBAY_NAME_MAX, c->name, what,
              std::strerror(rc));
}

// The allocator's lock, a platform robust lock. A take that fails leaves the allocator alone:
// the caller answers status() and does nothing (never runs unlocked).
class AllocLock {
public:
    explicit AllocLock(Control *c, bool take = true) : c_(take ? c : nullptr) {
        if (c_ == nullptr) {
            return;
        }
        int rc = plat::detail::robust_lock_as(&c_->alloc_lock, false);
        if (rc == EOWNERDEAD) [[unlikely]] {
            rc = pthread_mutex_consistent(&c_->alloc_lock);
            if (rc == 0) {
                ++c_->alloc_recoveries;
                rebuild(c_);  // gives back what the dead holder had in flight
            } else {
                plat::detail::robust_unlock_as(&c_->alloc_lock);  // given back unusable: never run on
            }
        }
        if (rc != 0) [[unlikely]] {
            report_lock(c_, "allocator", "not taken, the allocation refused", rc);
            status_ = rc == EDEADLK || rc == EPERM ? PAGEBAY_E_LOCK : PAGEBAY_E_CORRUPT;
            c_ = nullptr;
        }
    }
    ~AllocLock() {
        if (c_ != nullptr) {
            if (const int rc = plat::detail::robust_unlock_as(&c_->alloc_lock); rc != 0) [[unlikely]] {
                report_lock(c_, "allocator", "not given back", rc);
            }
        }
    }
    AllocLock(const AllocLock &) = delete;
    AllocLock &operator=(const AllocLock &) = delete;

    // 0 when taken (or not asked for), else the code the caller answers.
    std::uint32_t status() const { return status_; }

private:
    Control *c_;
    std::uint32_t status_ = 0;
};

// Allocator core; the caller holds the allocator lock. Returns a window offset of the user
// bytes, 0 when out of memory. `tag` goes into the in-use header (pool chunks).
std::uint64_t heap_alloc(Control *c, std::size_t size, std::uint64_t tag = 0) {
    std::uint64_t bytes = 0;
    const std::uint32_t cls = size_class(size, &bytes);
    if (cls >= kClasses) {
        return 0;
    }
    const std::uint64_t need = sizeof(BlockHeader) + bytes;
    auto listed_ok = [&](std::uint64_t off) {
        return heap_offset_ok(c, off, need) && header_at(c, off)->magic == kFreeMagic &&
               header_at(c, off)->size_class == cls;
    };
    std::uint64_t off = c->free_heads[cls];
    if (off != 0 && !listed_ok(off)) {
        repair(c, &c->free_heads[cls]);
        off = c->free_heads[cls];
        if (off != 0 && !listed_ok(off)) {
            publish(c->free_heads[cls], std::uint64_t{0});
            off = 0;
        }
    }
    BlockHeader *h = nullptr;
    if (off != 0) {
        // Unlink first, then mark in use: a block seen free and unlisted is given back by the
        // next rebuild, while a block still listed must never look in use.
        h = header_at(c, off);
        publish(c->free_heads[cls], h->next);
        h->next = tag;
        publish(h->magic, kBlockMagic);
    } else {
        if (need > c->size - c->heap_end) {
            return 0;
        }
        // The header is complete before the end moves over it.
        off = c->heap_end;
        h = header_at(c, off);
        h->size_class = cls;
        h->next = tag;
        h->magic = kBlockMagic;
        publish(c->heap_end, off + need);
    }
    c->bytes_in_use += need;
    return off + sizeof(BlockHeader);
}

// A caller's in-flight note (pagebay_malloc_noted): a word of the window that names a block the
// caller takes from the allocator or gives back, written under the allocator's lock.
struct Note {
    void *word;
    std::uint32_t how;

    bool rel32() const { return (how & ~std::uint32_t{1}) == PAGEBAY_NOTE_REL32; }
    // A word of the window, aligned for its form; the form known.
    bool ok(const Control *c) const {
        const auto at = reinterpret_cast<std::uintptr_t>(word);
        const std::uintptr_t bytes = rel32() ? 4 : 8;
        return (rel32() || how == PAGEBAY_NOTE_POINTER) && at % bytes == 0 && at >= c->base &&
               at - c->base <= c->size - bytes;
    }
    // False when the note cannot name the block (too far, or inside it).
    bool set(std::uintptr_t block, std::size_t size) const {
        const auto at = reinterpret_cast<std::uintptr_t>(word);
        if (at >= block && at - block < size) {
            return false;
        }
        if (!rel32()) {
            publish(*static_cast<std::uintptr_t *>(word), block);
            return true;
        }
        const std::int64_t units = (static_cast<std::int64_t>(block) - static_cast<std::int64_t>(at)) / 4;
        if (units >= (std::int64_t{1} << 30) || units < -(std::int64_t{1} << 30)) {
            return false;
        }
        publish(*static_cast<std::uint32_t *>(word),
                static_cast<std::uint32_t>(static_cast<std::int32_t>(units * 2 + (how & 1))));
        return true;
    }
    void clear() const {
        if (rel32()) {
            publish(*static_cast<std::uint32_t *>(word), std::uint32_t{0});
        } else {
            publish(*static_cast<std::uintptr_t *>(word), std::uintptr_t{0});
        }
    }
};

// `note`, when given, is cleared once the block is known to be freeable, before it is freed: a
// kill between the two (under the allocator's lock) loses the block, never names a free one.
std::uint32_t heap_free(Control *c, std::uint64_t user_off, const Note *note = nullptr) {
    const std::uint64_t off = user_off - sizeof(BlockHeader);
    if (user_off < sizeof(BlockHeader) || !heap_offset_ok(c, off, sizeof(BlockHeader))) {
        return PAGEBAY_E_INVAL;
    }
    BlockHeader *h = header_at(c, off);
    if (h->magic != kBlockMagic || h->size_class >= kClasses ||
        class_bytes(h->size_class) > c->heap_end - off - sizeof(BlockHeader)) {
        return PAGEBAY_E_CORRUPT;  // not a block, or freed twice
    }
    if (h->next != 0) {
        return PAGEBAY_E_INVAL;  // a pool's chunk: its blocks belong to the pool
    }
    if (note != nullptr) {
        note->clear();
    }
    const std::uint32_t cls = h->size_class;
    h->next = c->free_heads[cls];
    publish(h->magic, kFreeMagic);
    publish(c->free_heads[cls], off);
    c->bytes_in_use -= sizeof(BlockHeader) + class_bytes(cls);
    return 0;
}

Pool *pool_of(Control *c, pagebay_pool_t handle) {
    if (handle == 0 || handle > pools_in_use(c)) {
        return nullptr;
    }
    return &c->pools[handle - 1];
}

std::uint32_t open_common(const char *name, std::uint64_t size, bool persist, std::uint32_t header_size,
                          void **header, std::uint32_t *id, const char *service) {
    if (header == nullptr || id == nullptr) {
        return PAGEBAY_E_INVAL;
    }
    *header = nullptr;
    if (const std::uint32_t st = fail_status(service)) {
        return st;
    }
    if (name == nullptr || !name_ok(window_name(name))) {
        return PAGEBAY_E_INVAL;
    }
    return attach(window_name(name), size, persist, header_size, header, id);
}

// ---- The window lock ----
//
// A robust, process-shared pthread mutex in the control block. The kernel keeps the robust locks
// a thread holds on a list of that thread's and, when the thread ends, its process dies or execs,
// marks each as its owner's death (FUTEX_OWNER_DIED, the owner's id cleared). So a holder's death
// is never guessed from its thread id, which a new process may be given, which reads differently
// in another PID namespace and which outlives exec: the next taker gets EOWNERDEAD, makes the
// mutex consistent, counts the recovery and tells the window's monitor.
//
// The mutex is of the plain kind and nesting is kept here, by an owner token no other thread has:
// 64 random bits drawn by each thread (again in a forked child), stored after the mutex is taken
// and cleared before it is given back. A nested take and an unlock compare it. The uncontended
// path is one pthread call each way, the token compare and three stores; no system call.
//
// A waiter does not sleep inside pthread_mutex_lock (plat/robust_lock.h): the wait and the
// checked give-back are the platform robust lock's, the same for every robust lock.

// The process id (for the monitor of a later taker) and the thread's token are cached; a forked
// child draws its own.
std::atomic<pid_t> g_own_pid{0};
thread_local std::uint64_t t_token [[gnu::tls_model("initial-exec")]] = 0;
[[maybe_unused]] const int g_pid_atfork = pthread_atfork(nullptr, nullptr, [] {
    g_own_pid.store(0, std::memory_order_relaxed);
    t_token = 0;
});

std::uint64_t own_pid() {
    pid_t pid = g_own_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_own_pid.store(pid, std::memory_order_relaxed);
    }
    return static_cast<std::uint64_t>(pid);
}

[[gnu::noinline]] std::uint64_t new_token() {
    std::uint64_t t = 0;
    if (getrandom(&t, sizeof t, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof t)) {
        // No random bytes yet: the clock, the ids and a count, mixed (splitmix64).
        static std::atomic<std::uint64_t> count{0};
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        t = (static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec)) ^
            (own_pid() << 40) ^ (static_cast<std::uint64_t>(syscall(SYS_gettid)) << 20) ^
            count.fetch_add(0x9e3779b97f4a7c15ull, std::memory_order_relaxed);
        t = (t ^ (t >> 30)) * 0xbf58476d1ce4e5b9ull;
        t = (t ^ (t >> 27)) * 0x94d049bb133111ebull;
        t ^= t >> 31;
    }
    return t != 0 ? t : 1;
}

inline std::uint64_t own_token() {
    if (t_token == 0) [[unlikely]] {
        t_token = new_token();
    }
    return t_token;
}

// A dead lock holder may have died inside a tree change: its change counts as ended in every
// window this process sees, so that readers stop checking for it (they never wait for one
// longer than their bound anyway).
void settle_tree_changes() {
    for (std::uint32_t id = 1; id <= kSlots; ++id) {
        if (Control *w = attached(id); w != nullptr) {
            w->tree_changes[1].store(w->tree_changes[0].load(std::memory_order_acquire), std::memory_order_release);
        }
    }
}

// The mutex was not taken at the first try: `rc` is what pthread_mutex_trylock answered.
[[gnu::noinline]] std::uint32_t lock_not_taken(Control *c, std::uint32_t id, int rc) {
    WindowLock &l = c->lock;
    rc = plat::detail::robust_lock_wait_as(&l.mutex, rc, false);
    if (rc == 0) {
        l.owner.store(own_token(), std::memory_order_relaxed);
        l.depth = 1;
        l.holder_pid.store(own_pid(), std::memory_order_relaxed);
        return 0;
    }
    if (rc != EOWNERDEAD) {
        // ENOTRECOVERABLE: a dead holder's lock was given back without being made consistent
        // (this service never does); EINVAL: the mutex is damaged; EDEADLK: this thread holds
        // the mutex under another token (a thread made by a raw clone, say).
        report_lock(c, "window", "not taken", rc);
        return rc == ENOTRECOVERABLE || rc == EINVAL ? PAGEBAY_E_CORRUPT : PAGEBAY_E_LOCK;
    }
    // Taken from a dead holder. Consistent fails only for a mutex that is not robust or not
    // inconsistent, which this one is; if it ever did, the lock is given back unusable.
    if (pthread_mutex_consistent(&l.mutex) != 0) {
        plat::detail::robust_unlock_as(&l.mutex);
        report_lock(c, "window", "not made consistent", EINVAL);
        return PAGEBAY_E_CORRUPT;
    }
    // The last taker's pid: a holder killed between its take and its store is reported as the
    // taker before it.
    const std::uint64_t dead = l.holder_pid.load(std::memory_order_relaxed);
    l.owner.store(own_token(), std::memory_order_relaxed);
    l.depth = 1;
    l.holder_pid.store(own_pid(), std::memory_order_relaxed);
    c->lock_recoveries.fetch_add(1, std::memory_order_relaxed);
    settle_tree_changes();
    pagebay_lock_monitor_fn monitor = nullptr;
    void *ctx = nullptr;
    {
        std::lock_guard lock(process().mu);
        monitor = process().slots[id - 1].monitor;
        ctx = process().slots[id - 1].monitor_ctx;
    }
    if (monitor != nullptr) {
        monitor(id, dead, ctx);
    }
    return 0;
}

// The give-back of a held window lock failed (its list links are damaged, or the mutex is no
// longer this thread's): the record says held again, when nobody took the lock meanwhile.
[[gnu::noinline]] std::uint32_t unlock_failed(Control *c, int rc) {
    WindowLock &l = c->lock;
    std::uint64_t none = 0;
    if (l.owner.compare_exchange_strong(none, own_token(), std::memory_order_relaxed)) {
        l.depth = 1;
    }
    report_lock(c, "window", "not given back", rc);
    return rc == EINVAL ? PAGEBAY_E_CORRUPT : PAGEBAY_E_LOCK;
}

// Whether a thread of this process holds a lock in the window's mapping (control block and
// window): unmapping it would leave that thread's robust list pointing into nothing. The calling
// thread's list is walked; of every thread, the locks in the window it took and gave back
// through plat::robust_lock are counted; of other threads, the window lock's and the allocator's
// words are read (the holder's id, a thread of this process while the id is one).
bool locked_here(const Control *c, std::uint32_t slot, std::uint64_t mapped) {
    if (c->lock.owner.load(std::memory_order_relaxed) == own_token() || plat::robust_lock_held_in(c, mapped) ||
        plat::detail::held_by_any_thread(slot)) {
        return true;
    }
    for (const pthread_mutex_t *m : {&c->lock.mutex, &c->alloc_lock}) {
        const auto word = static_cast<std::uint32_t>(
            std::atomic_ref<const int>(m->__data.__lock).load(std::memory_order_relaxed));
        const auto tid = static_cast<pid_t>(word & FUTEX_TID_MASK);
        if (tid != 0 && (word & FUTEX_OWNER_DIED) == 0 && syscall(SYS_tgkill, getpid(), tid, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

uint32_t pagebay_platform_info(const void *name, uint64_t *base, uint64_t *size) {
    if (const std::uint32_t st = fail_status("pagebay_platform_info")) {
        return st;
    }
    if (name == nullptr || base == nullptr || size == nullptr) {
        return PAGEBAY_E_INVAL;
    }
    const std::string_view n = window_name(name);
    if (!name_ok(n)) {
        return PAGEBAY_E_INVAL;
    }
    const int fd = open_object(object_name(n), O_RDONLY);
    if (fd >= 0) {
        Control peek;
        const bool ok = peek_control(fd, &peek);
        close(fd);
        if (ok) {
            *base = peek.base;
            *size = peek.size;
            return 0;
        }
    }
    const int slot = known_slot(n);
    if (slot < 0) {
        return PAGEBAY_E_NO_INFO;
    }
    *base = reinterpret_cast<std::uintptr_t>(slot_address(static_cast<std::uint32_t>(slot))) + kControlBytes;
    *size = kDefaultSize;
    return 0;
}

uint32_t pagebay_open_win(const void *rec, void **start, uint32_t *id) {
    return open_common(static_cast<const char *>(rec), 0, false, 0, start, id, "pagebay_open_win");
}

uint32_t pagebay_open(const char *name, uint64_t, uint64_t size, uint32_t, uint32_t header_size,
                      void **header, uint32_t *id) {
    return open_common(name, size, false, header_size, header, id, "pagebay_open");
}

uint32_t pagebay_open_persist(const char *name, uint64_t, uint64_t size, uint32_t, uint32_t header_size,
                              void **header, uint32_t *id) {
    return open_common(name, size, true, header_size, header, id, "pagebay_open_persist");
}

uint32_t pagebay_close(uint32_t id, uint32_t) {
    if (const std::uint32_t st = fail_status("pagebay_close")) {
        return st;
    }
    Process &p = process();
    std::lock_guard lock(p.mu);
    if (id == 0 || id > kSlots || p.slots[id - 1].refs == 0) {
        return PAGEBAY_E_BAD_ID;
    }
    Attachment &a = p.slots[id - 1];
    if (--a.refs > 0 || a.persist) {
        a.refs = a.refs > 0 ? a.refs : 1;
        return 0;
    }
    // The last close unmaps: refused (the window stays attached) while a lock in it is held here.
    if (locked_here(a.control.load(std::memory_order_relaxed), id - 1,
                    plat::detail::g_window_mapped[id - 1].load(std::memory_order_relaxed))) {
        a.refs = 1;
        return PAGEBAY_E_LOCK;
    }
    Control *c = a.control.exchange(nullptr, std::memory_order_acq_rel);
    a.monitor = nullptr;
    munmap(c, plat::detail::g_window_mapped[id - 1].exchange(0, std::memory_order_relaxed));
    return 0;
}

const uint64_t *pagebay_window_generation(const void *p) {
    static_assert(sizeof(std::atomic<std::uint64_t>) == sizeof(uint64_t) && std::atomic<std::uint64_t>::is_always_lock_free);
    const std::uintptr_t slot =
        (reinterpret_cast<std::uintptr_t>(p) - plat::detail::kWindowSlotBase) / plat::detail::kWindowSlotBytes;
    return slot < plat::detail::kWindowSlots ? reinterpret_cast<const uint64_t *>(&plat::detail::g_window_generation[slot])
                                             : nullptr;
}

uint32_t pagebay_configure(uint32_t, uint32_t id, uint64_t, uint64_t) {
    if (const std::uint32_t st = fail_status("pagebay_configure")) {
        return st;
    }
    return attached(id) != nullptr ? 0 : PAGEBAY_E_BAD_ID;
}

uint32_t pagebay_lock(uint32_t id) {
    if (const std::uint32_t st = fail_status("pagebay_lock")) {
        return st;
    }
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    WindowLock &l = c->lock;
    const std::uint64_t me = own_token();
    if (l.owner.load(std::memory_order_relaxed) == me) {
        ++l.depth;  // only this thread ever stores its token
        return 0;
    }
    if (const int rc = pthread_mutex_trylock(&l.mutex); rc != 0) [[unlikely]] {
        return lock_not_taken(c, id, rc);
    }
    l.owner.store(me, std::memory_order_relaxed);
    l.depth = 1;
    l.holder_pid.store(own_pid(), std::memory_order_relaxed);
    return 0;
}

uint32_t pagebay_unlock(uint32_t id) {
    if (const std::uint32_t st = fail_status("pagebay_unlock")) {
        return st;
    }
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    WindowLock &l = c->lock;
    if (l.owner.load(std::memory_order_relaxed) != own_token()) {
        return PAGEBAY_E_LOCK;  // not held by this thread
    }
    if (l.depth > 1) {
        --l.depth;
        return 0;
    }
    // The holder field is advisory (for the monitor): it keeps the last holder's pid. The token
    // goes before the mutex (a next holder stores its own); a give-back that fails wrote
    // nothing, and the record is put back unless another thread took the lock meanwhile.
    l.depth = 0;
    l.owner.store(0, std::memory_order_relaxed);
    if (const int rc = plat::detail::robust_unlock_as(&l.mutex); rc != 0) [[unlikely]] {
        return unlock_failed(c, rc);
    }
    return 0;
}

uint32_t pagebay_monitor_lock(uint32_t id, pagebay_lock_monitor_fn monitor, void *ctx) {
    if (const std::uint32_t st = fail_status("pagebay_monitor_lock")) {
        return st;
    }
    std::lock_guard lock(process().mu);
    if (id == 0 || id > kSlots || process().slots[id - 1].refs == 0) {
        return PAGEBAY_E_BAD_ID;
    }
    process().slots[id - 1].monitor = monitor;
    process().slots[id - 1].monitor_ctx = ctx;
    return 0;
}

uint32_t pagebay_kill_and_reset(uint32_t id, uint32_t reason) {
    if (const std::uint32_t st = fail_status("pagebay_kill_and_reset")) {
        return st;
    }
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    std::atomic_ref<std::uint32_t>(c->reset_reason).store(reason, std::memory_order_relaxed);
    return 0;
}

uint32_t pagebay_soft_reset(uint32_t id) {
    if (const std::uint32_t st = fail_status("pagebay_soft_reset")) {
        return st;
    }
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return lock.status();
    }
    init_heap(c);
    return 0;
}

void *pagebay_malloc(uint32_t id, size_t size) {
    if (fail_status("pagebay_malloc") != 0) {
        return nullptr;
    }
    Control *c = attached(id);
    if (c == nullptr || size == 0 || size > c->size) {
        return nullptr;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return nullptr;
    }
    const std::uint64_t off = heap_alloc(c, size);
    return off == 0 ? nullptr : reinterpret_cast<void *>(c->base + off);
}

uint32_t pagebay_free(void *block) {
    if (const std::uint32_t st = fail_status("pagebay_free")) {
        return st;
    }
    const auto addr = reinterpret_cast<std::uintptr_t>(block);
    if (addr < kSlotBase || addr >= kSlotBase + kSlots * kSlotBytes) {
        return PAGEBAY_E_INVAL;
    }
    Control *c = attached(static_cast<std::uint32_t>((addr - kSlotBase) / kSlotBytes) + 1);
    if (c == nullptr || addr < c->base || addr >= c->base + c->size) {
        return PAGEBAY_E_INVAL;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return lock.status();
    }
    return heap_free(c, addr - c->base);
}

void *pagebay_malloc_noted(uint32_t id, size_t size, void *note, uint32_t how) {
    if (fail_status("pagebay_malloc_noted") != 0) {
        return nullptr;
    }
    Control *c = attached(id);
    const Note n{note, how};
    if (c == nullptr || size == 0 || size > c->size || !n.ok(c)) {
        return nullptr;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return nullptr;
    }
    const std::uint64_t off = heap_alloc(c, size);
    if (off == 0) {
        return nullptr;
    }
    // Complete (zeroed) before the note names it: the next writer may follow the note.
    void *block = reinterpret_cast<void *>(c->base + off);
    std::memset(block, 0, size);
    if (!n.set(c->base + off, size)) {
        heap_free(c, off);
        return nullptr;
    }
    return block;
}

uint32_t pagebay_free_noted(void *block, void *note, uint32_t how) {
    if (const std::uint32_t st = fail_status("pagebay_free_noted")) {
        return st;
    }
    const auto addr = reinterpret_cast<std::uintptr_t>(block);
    if (addr < kSlotBase || addr >= kSlotBase + kSlots * kSlotBytes) {
        return PAGEBAY_E_INVAL;
    }
    Control *c = attached(static_cast<std::uint32_t>((addr - kSlotBase) / kSlotBytes) + 1);
    const Note n{note, how};
    if (c == nullptr || addr < c->base || addr >= c->base + c->size || !n.ok(c)) {
        return PAGEBAY_E_INVAL;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return lock.status();
    }
    return heap_free(c, addr - c->base, &n);
}

uint32_t pagebay_pool_get_id(uint32_t id, const char *name, pagebay_pool_t *pool) {
    if (const std::uint32_t st = fail_status("pagebay_pool_get_id")) {
        return st;
    }
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    if (name == nullptr || pool == nullptr) {
        return PAGEBAY_E_INVAL;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return lock.status();
    }
    for (std::uint32_t i = 0; i < c->pool_count && i < kMaxPools; ++i) {
        if (std::strncmp(c->pools[i].name, name, sizeof c->pools[i].name) == 0) {
            *pool = i + 1;
            return 0;
        }
    }
    return PAGEBAY_E_NO_WINDOW;
}

uint32_t pagebay_pool_create_v2(uint32_t id, const char *name, uint32_t block_size,
                                uint32_t entries_per_block, pagebay_pool_t *pool) {
    if (const std::uint32_t st = fail_status("pagebay_pool_create_v2")) {
        return st;
    }
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    // Blocks stay 8-byte aligned and hold the two words of the free list.
    const std::uint64_t rounded = std::max<std::uint64_t>(kMinPoolBlock, (block_size + 7) & ~7u);
    if (name == nullptr || pool == nullptr || block_size == 0 || entries_per_block == 0 ||
        strnlen(name, sizeof(Pool::name)) >= sizeof(Pool::name) || rounded * entries_per_block > c->size) {
        return PAGEBAY_E_INVAL;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return lock.status();
    }
    for (std::uint32_t i = 0; i < c->pool_count && i < kMaxPools; ++i) {
        if (std::strcmp(c->pools[i].name, name) == 0) {
            *pool = i + 1;
            return PAGEBAY_E_POOL_EXISTS;
        }
    }
    if (c->pool_count >= kMaxPools) {
        return PAGEBAY_E_NOMEM;
    }
    // Built in the first unused slot, then published by the count: a creator killed before
    // that leaves nothing (the slot is built again by the next creation).
    Pool &p = c->pools[c->pool_count];
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.name, name);
    p.block_size = static_cast<std::uint32_t>(rounded);
    p.entries_per_block = entries_per_block;
    *pool = c->pool_count + 1;
    publish(c->pool_count, c->pool_count + 1);
    return 0;
}

uint32_t pagebay_get_epb_val(uint32_t max_items, uint32_t item_size, uint32_t *entries) {
    if (const std::uint32_t st = fail_status("pagebay_get_epb_val")) {
        return st;
    }
    if (entries == nullptr || item_size == 0 || max_items == 0) {
        return PAGEBAY_E_INVAL;
    }
    // Chunks of about 64 KiB, never more than the pool can hold.
    std::uint32_t n = 65536 / item_size;
    n = n == 0 ? 1 : n;
    *entries = n < max_items ? n : max_items;
    return 0;
}

uint32_t pagebay_pool_malloc(uint32_t id, pagebay_pool_t pool, void **block, uint32_t) {
    if (block == nullptr) {
        return PAGEBAY_E_INVAL;
    }
    *block = nullptr;
    if (const std::uint32_t st = fail_status("pagebay_pool_malloc")) {
        return st;
    }
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return lock.status();
    }
    Pool *p = pool_of(c, pool);
    if (p == nullptr) {
        return PAGEBAY_E_INVAL;
    }
    if (p->max_items != 0 && p->in_use >= p->max_items) {
        return PAGEBAY_E_NOMEM;  // the pool's maximum, not the window's end
    }
    auto listed_ok = [&](std::uint64_t off) {
        return heap_offset_ok(c, off, p->block_size, 8) && pool_block_free(c, off);
    };
    std::uint64_t off = p->free_head;
    if (off != 0 && !listed_ok(off)) {
        repair(c, &p->free_head);
        off = p->free_head;
        if (off != 0 && !listed_ok(off)) {
            publish(p->free_head, std::uint64_t{0});
            off = 0;
        }
    }
    if (off == 0) {
        const std::uint64_t index = pool - 1;
        const std::uint64_t chunk =
            heap_alloc(c, std::size_t{p->block_size} * p->entries_per_block, kChunkTag | index);
        if (chunk == 0) {
            return PAGEBAY_E_NOMEM;
        }
        // Link the chunk's blocks in address order, each marked free, then publish the list.
        for (std::uint32_t i = 0; i < p->entries_per_block; ++i) {
            const std::uint64_t b = chunk + std::uint64_t{i} * p->block_size;
            words_at(c, b)[0] = i + 1 < p->entries_per_block ? b + p->block_size : 0;
            words_at(c, b)[1] = kPoolFreeMagic ^ b;
        }
        ++p->chunks;
        publish(p->free_head, chunk);
        off = chunk;
    }
    // Unlink, then clear the mark: a marked block off the list is given back by a rebuild.
    publish(p->free_head, words_at(c, off)[0]);
    publish(words_at(c, off)[1], std::uint64_t{0});
    ++p->in_use;
    *block = reinterpret_cast<void *>(c->base + off);
    return 0;
}

uint32_t pagebay_pool_set_max(uint32_t id, pagebay_pool_t pool, uint32_t max_items) {
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    AllocLock lock(c);
    if (lock.status() != 0) {
        return lock.status();
    }
    Pool *p = pool_of(c, pool);
    if (p == nullptr) {
        return PAGEBAY_E_INVAL;
    }
    publish(p->max_items, std::uint64_t{max_items});
    return 0;
}

uint32_t pagebay_pool_free(uint32_t id, pagebay_pool_t pool, void *block) {
    if (const std::uint32_t st = fail_status("pagebay_pool_free")) {
        return st;
    }
    Control *c = attached(id);
    if (c == nullptr) {
        return PAGEBAY_E_BAD_ID;
    }
    const auto addr = reinterpret_cast<std::uintptr_t>(block);
    AllocLock lock(c);
    if (lock.status() != 0) {
        return lock.status();
    }
    Pool *p = pool_of(c, pool);
    if (p == nullptr || addr < c->base || !heap_offset_ok(c, addr - c->base, p->block_size, 8) ||
        p->in_use == 0) {
        return PAGEBAY_E_INVAL;
    }
    const std::uint64_t off = addr - c->base;
    if (pool_block_free(c, off)) {
        return PAGEBAY_E_CORRUPT;  // freed twice
    }
    words_at(c, off)[0] = p->free_head;
    publish(words_at(c, off)[1], kPoolFreeMagic ^ off);
    publish(p->free_head, off);
    --p->in_use;
    return 0;
}

}  // extern "C"

namespace plat::detail {

std::atomic<std::uint64_t> g_window_mapped[kWindowSlots] = {};
std::atomic<std::uint64_t> g_window_generation[kWindowSlots] = {};

void new_window_generation(std::uint32_t slot) {
    static std::atomic<std::uint64_t> mappings{0};
    g_window_generation[slot].store(mappings.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

std::string huge_page_dir() {
    const char *dir = std::getenv("PLAT_HUGETLB_DIR");
    struct statfs fs {};
    if (dir == nullptr || *dir == '\0' || statfs(dir, &fs) != 0 || fs.f_type != kHugetlbfsMagic) {
        return {};
    }
    return dir;
}

int remove_window_object(const std::string &object) {
    int rc = shm_unlink(object.c_str());
    if (const std::string path = huge_path(object); !path.empty() && unlink(path.c_str()) == 0) {
        rc = 0;
    }
    return rc;
}

std::uint64_t window_size_holding(const void *address) {
    const auto addr = reinterpret_cast<std::uintptr_t>(address);
    if (addr < kSlotBase || addr >= kSlotBase + kSlots * kSlotBytes) {
        return 0;
    }
    const Control *c = attached(static_cast<std::uint32_t>((addr - kSlotBase) / kSlotBytes) + 1);
    return c != nullptr && addr >= c->base && addr - c->base < c->size ? c->size : 0;
}

std::atomic<std::uint64_t> *tree_changes_holding(const void *address, std::uint64_t *window_size) {
    const auto addr = reinterpret_cast<std::uintptr_t>(address);
    *window_size = 0;
    if (addr < kSlotBase || addr >= kSlotBase + kSlots * kSlotBytes) {
        return nullptr;
    }
    Control *c = attached(static_cast<std::uint32_t>((addr - kSlotBase) / kSlotBytes) + 1);
    if (c == nullptr || addr < c->base || addr - c->base >= c->size) {
        return nullptr;
    }
    *window_size = c->size;
    return c->tree_changes;
}

}  // namespace plat::detail

namespace plat::testing {

std::string shm_object_name(const std::string &name) { return object_name(name); }

namespace {

// A window file on the hugetlbfs mount with its size rounded up to whole huge pages, its pages
// reserved (a trial mapping); -1, with nothing left behind, when the mount cannot hold it.
int create_huge(const std::string &path, std::size_t *size) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    const std::size_t bytes = map_bytes(fd, kControlBytes + *size);
    void *p = MAP_FAILED;
    if (bytes <= kSlotBytes && ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (p == MAP_FAILED) {
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    munmap(p, bytes);
    *size = bytes - kControlBytes;
    return fd;
}

}  // namespace

std::uint32_t shm_window_create(const std::string &name, std::size_t size, std::size_t header_size) {
    if (!name_ok(name) || size == 0 || size > kSlotBytes - kControlBytes || header_size >= size) {
        return PAGEBAY_E_INVAL;
    }
    const std::string obj = object_name(name);
    int fd = -1;
    if (const std::string path = huge_path(obj); !path.empty()) {
        fd = create_huge(path, &size);
    }
    if (fd < 0) {
        fd = shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                return PAGEBAY_E_REFUSED;
            }
            // The system refuses the object's name (PLAT_SHM_PREFIX with a '/' inside, too long)
            // or the right to create it; anything else is a lack of memory or of descriptors.
            const bool name_refused = errno == EINVAL || errno == ENAMETOOLONG || errno == ENOENT ||
                                      errno == EACCES || errno == EPERM;
            return name_refused ? PAGEBAY_E_NAME : PAGEBAY_E_NOMEM;
        }
        if (ftruncate(fd, static_cast<off_t>(kControlBytes + size)) != 0) {
            close(fd);
            shm_unlink(obj.c_str());
            return PAGEBAY_E_NOMEM;
        }
    }
    // Fixed slot for known names; otherwise the hashed slot or the next one free here.
    const int known = known_slot(name);
    std::uint32_t slot = known >= 0 ? static_cast<std::uint32_t>(known) : hashed_slot(name);
    void *got = MAP_FAILED;
    for (std::uint32_t tries = 0; tries < kSlots - kFirstHashedSlot; ++tries) {
        void *want = slot_address(slot);
        got =
            mmap(want, kControlBytes + size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
        if (got == want || known >= 0) {
            break;
        }
        if (got != MAP_FAILED) {
            munmap(got, kControlBytes + size);
            got = MAP_FAILED;
        }
        slot = slot + 1 < kSlots ? slot + 1 : kFirstHashedSlot;
    }
    close(fd);
    if (got != slot_address(slot)) {
        plat::detail::remove_window_object(obj);
        return PAGEBAY_E_ADDRESS;
    }
    auto *c = static_cast<Control *>(got);
    c->slot = slot;
    c->base = reinterpret_cast<std::uintptr_t>(got) + kControlBytes;
    c->size = size;
    c->header_size = header_size;
    std::memcpy(c->name, name.data(), name.size());
    init_mutex(&c->lock.mutex);
    c->lock.owner.store(0, std::memory_order_relaxed);
    c->lock.depth = 0;
    init_mutex(&c->alloc_lock);
    init_heap(c);
    publish(c->magic, kMagic);  // last: openers check it
    munmap(got, kControlBytes + size);
    return 0;
}

std::uint32_t shm_window_remove(const std::string &name) {
    return plat::detail::remove_window_object(object_name(name)) == 0 ? 0 : PAGEBAY_E_NO_WINDOW;
}

std::uint32_t shm_heap_check(std::uint32_t id, ShmHeapReport *report, bool lock) {
    Control *c = attached(id);
    if (c == nullptr || report == nullptr) {
        return c == nullptr ? PAGEBAY_E_BAD_ID : PAGEBAY_E_INVAL;
    }
    ShmHeapReport &r = *report;
    r = ShmHeapReport{};
    AllocLock guard(c, lock);
    if (guard.status() != 0) {
        return r.status = guard.status();
    }
    // Free blocks and marked pool blocks not met on a list yet (offset -> class or pool).
    std::unordered_map<std::uint64_t, std::uint32_t> unmet;
    std::unordered_map<std::uint64_t, std::uint32_t> pool_unmet;
    r.status = heap_walk(c, [&](std::uint64_t off, const BlockHeader &h) {
        const std::uint64_t bytes = sizeof(BlockHeader) + class_bytes(h.size_class);
        if (h.magic == kFreeMagic) {
            unmet.emplace(off, h.size_class);
            return;
        }
        ++r.used_blocks;
        r.used_bytes += bytes;
        std::uint32_t i = 0;
        if (const Pool *p = chunk_pool(c, h, &i)) {
            ++r.chunk_blocks;
            r.chunk_bytes += bytes;
            r.pool_blocks += p->entries_per_block;
            for (std::uint32_t k = 0; k < p->entries_per_block; ++k) {
                const std::uint64_t b = off + sizeof(BlockHeader) + std::uint64_t{k} * p->block_size;
                if (pool_block_free(c, b)) {
                    pool_unmet.emplace(b, i);
                }
            }
        }
    });
    if (c->heap_end >= c->heap_start) {
        r.heap_bytes = c->heap_end - c->heap_start;
    }
    // Each step of a list meets an unmet block or fails, so a cycle ends the walk.
    auto follow = [&](std::uint64_t head, auto &set, std::uint32_t owner, auto link_of) {
        for (std::uint64_t off = head; off != 0 && r.status == 0; off = link_of(off)) {
            auto it = set.find(off);
            if (it == set.end() || it->second != owner) {
                r.status = PAGEBAY_E_CORRUPT;  // not a free block of this list, or met twice
                return;
            }
            set.erase(it);
            ++(&set == &unmet ? r.listed_blocks : r.pool_listed);
            if (&set == &unmet) {
                r.listed_bytes += sizeof(BlockHeader) + class_bytes(owner);
            }
        }
    };
    for (std::uint32_t k = 0; k < kClasses && r.status == 0; ++k) {
        follow(c->free_heads[k], unmet, k, [&](std::uint64_t off) { return header_at(c, off)->next; });
    }
    for (std::uint32_t i = 0; i < pools_in_use(c) && r.status == 0; ++i) {
        follow(c->pools[i].free_head, pool_unmet, i, [&](std::uint64_t off) { return words_at(c, off)[0]; });
    }
    r.unlisted_blocks = unmet.size();
    for (const auto &[off, cls] : unmet) {
        r.unlisted_bytes += sizeof(BlockHeader) + class_bytes(cls);
    }
    r.pool_unlisted = pool_unmet.size();
    r.recoveries = c->alloc_recoveries;
    r.repairs = c->list_repairs;
    return r.status;
}

pthread_mutex_t *shm_lock_mutex(std::uint32_t id, ShmLock which) {
    Control *c = attached(id);
    if (c == nullptr) {
        return nullptr;
    }
    return which == ShmLock::kWindow ? &c->lock.mutex : &c->alloc_lock;
}

std::uint32_t shm_lock_holder_gone(std::uint32_t tid) {
    std::uint32_t changed = 0;
    for (std::uint32_t id = 1; id <= kSlots; ++id) {
        Control *c = attached(id);
        if (c == nullptr || tid == 0) {
            continue;
        }
        // What the kernel writes into a robust mutex whose owner died: the waiters bit kept,
        // the owner's id cleared, FUTEX_OWNER_DIED set.
        std::atomic_ref<int> word(c->lock.mutex.__data.__lock);
        int seen = word.load(std::memory_order_relaxed);
        const auto bits = static_cast<std::uint32_t>(seen);
        if ((bits & FUTEX_TID_MASK) == tid &&
            word.compare_exchange_strong(seen, static_cast<int>((bits & FUTEX_WAITERS) | FUTEX_OWNER_DIED))) {
            ++changed;
        }
    }
    return changed;
}

bool shm_window_info(std::uint32_t id, ShmWindowInfo *info) {
    Control *c = attached(id);
    if (c == nullptr || info == nullptr) {
        return false;
    }
    info->base = c->base;
    info->size = c->size;
    {
        AllocLock lock(c);
        if (lock.status() != 0) {
            return false;
        }
        info->bytes_in_use = c->bytes_in_use;
    }
    info->lock_recoveries = c->lock_recoveries.load(std::memory_order_relaxed);
    info->holder_pid = c->lock.holder_pid.load(std::memory_order_relaxed);
    info->reset_reason = std::atomic_ref<std::uint32_t>(c->reset_reason).load(std::memory_order_relaxed);
    return true;
}

}  // namespace plat::testing
