// Test controls of the shared-memory services: what the owners of the data (the FIB manager, the
// AIB server) do and the system's libraries never do: create and remove windows, build trees.
#ifndef PLAT_TESTING_SHM_H
#define PLAT_TESTING_SHM_H

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fwd_export.h"
#include "plat/avl.h"
#include "plat/pagebay.h"
#include "plat/radix.h"

namespace plat::testing {

// ---- windows ----

// Creates the named window (`size` bytes, the first `header_size` of them the owner's header,
// zeroed) at its fixed slot. Status 0, or PAGEBAY_E_REFUSED when it exists already.
FWD_EXPORT std::uint32_t shm_window_create(const std::string &name, std::size_t size,
                                           std::size_t header_size = 4096);
// Unlinks the window's object; processes that attached it keep their mapping until they close.
FWD_EXPORT std::uint32_t shm_window_remove(const std::string &name);
// The shared-memory object name of a window (PLAT_SHM_PREFIX applied).
FWD_EXPORT std::string shm_object_name(const std::string &name);

struct ShmWindowInfo {
    std::uint64_t base = 0;           // first byte of the window
    std::uint64_t size = 0;
    std::uint64_t bytes_in_use = 0;   // handed out by the allocator (headers included)
    std::uint64_t lock_recoveries = 0;  // dead holders recovered so far
    std::uint64_t holder_pid = 0;     // last process that took the window lock
    std::uint32_t reset_reason = 0;   // reason of the last pagebay_kill_and_reset (0: none)
};
// Information about an attached window; false when `id` is not attached here.
FWD_EXPORT bool shm_window_info(std::uint32_t id, ShmWindowInfo *info);

// For a process that works on a private copy of the windows of a stopped thread (a kill-point
// takeover): every window lock of this process's windows held by `tid` is marked as the kernel
// marks a robust lock whose owner died (owner id cleared, owner-died bit set, waiters bit kept),
// so the next locker recovers it. Returns how many locks were changed.
FWD_EXPORT std::uint32_t shm_lock_holder_gone(std::uint32_t tid);

// The mutexes of a window's two locks in its control block, for tests that hold one from
// outside the service (with plat/robust_lock.h) or damage its words; null when `id` is not
// attached here.
enum class ShmLock { kWindow, kAllocator };
FWD_EXPORT pthread_mutex_t *shm_lock_mutex(std::uint32_t id, ShmLock which);

// Leaves a robust, process-shared mutex (in memory a forked child shares) not recoverable, as a
// recoverer that gave up leaves it: a child takes it and dies, and this process takes it from
// the dead holder and gives it back without making it consistent. False when a step did not
// answer as it should.
inline bool make_not_recoverable(pthread_mutex_t *mutex) {
    const pid_t pid = fork();
    if (pid == 0) {
        pthread_mutex_lock(mutex);
        _exit(0);
    }
    return pid > 0 && waitpid(pid, nullptr, 0) == pid && pthread_mutex_lock(mutex) == EOWNERDEAD &&
           pthread_mutex_unlock(mutex) == 0;
}

// What the allocator of a window holds, from a walk of its heap and of every free list.
struct ShmHeapReport {
    std::uint32_t status = 0;           // 0, or PAGEBAY_E_CORRUPT: a header or a list is damaged
    std::uint64_t heap_bytes = 0;       // from the heap's start to its end
    std::uint64_t used_blocks = 0;      // in use (pool chunks included)
    std::uint64_t used_bytes = 0;       // of those, headers included
    std::uint64_t chunk_blocks = 0;     // in use as pool chunks
    std::uint64_t chunk_bytes = 0;
    std::uint64_t listed_blocks = 0;    // free and on their list
    std::uint64_t listed_bytes = 0;
    std::uint64_t unlisted_blocks = 0;  // free but on no list: lost until a rebuild
    std::uint64_t unlisted_bytes = 0;
    std::uint64_t pool_blocks = 0;      // carved from the chunks
    std::uint64_t pool_listed = 0;      // free and on their pool's list
    std::uint64_t pool_unlisted = 0;    // marked free but on no list
    std::uint64_t recoveries = 0;       // allocator locks taken over from a dead holder
    std::uint64_t repairs = 0;          // damaged lists met by an allocation and rebuilt
};
// Walks the window's heap and free lists (bounded: a cycle is a damaged list); the status.
// With `lock` false it reads without the allocator's lock, for a test that has stopped the
// holder: nothing is recovered then.
FWD_EXPORT std::uint32_t shm_heap_check(std::uint32_t id, ShmHeapReport *report,
                                        bool lock = true);

// Creates a window in the constructor and removes it in the destructor.
class ShmWindow {
public:
    explicit ShmWindow(std::string name, std::size_t size = std::size_t{16} << 20,
                       std::size_t header_size = 4096)
        : name_(std::move(name)), status_(shm_window_create(name_, size, header_size)) {}
    // Only a window this object created: a failed creation (the name taken by another
    // process, say) leaves the other window alone.
    ~ShmWindow() {
        if (status_ == 0) {
            shm_window_remove(name_);
        }
    }
    ShmWindow(const ShmWindow &) = delete;
    ShmWindow &operator=(const ShmWindow &) = delete;
    std::uint32_t status() const { return status_; }
    const std::string &name() const { return name_; }

private:
    std::string name_;
    std::uint32_t status_;
};

// ---- trees ----

// Prepares `tree` (memory inside a window) as an empty tree of objects with `payload_size`
// bytes of payload, ordered by the compare registered under `compare_id` (or, when no function
// is registered under it in a process, by the exported function `compare_name`).
FWD_EXPORT std::uint32_t avl_tree_setup(avl_tree_t *tree, std::uint32_t payload_size,
                                        std::uint32_t compare_id,
                                        const char *compare_name = nullptr);
// Object of the tree-object family: insert (AVL_E_EXISTS for an equal key) and remove.
FWD_EXPORT std::uint32_t avl_tree_insert(avl_tree_t *tree, void *object);
FWD_EXPORT std::uint32_t avl_tree_remove(avl_tree_t *tree, void *object);
// Plain family over a root word: insert (returns the equal node already there, or null) and
// remove.
FWD_EXPORT avl_node_t *avl_insert(avl_node_t **root, avl_node_t *node, avl_compare_fn compare);
FWD_EXPORT void avl_remove(avl_node_t **root, avl_node_t *node);
// WAVL trees: the descriptor's compare orders the nodes.
FWD_EXPORT shm_wavl_node_t *wavl_insert(const shm_wavl_desc_t *desc, shm_wavl_root_t *root,
                                        shm_wavl_node_t *node);
FWD_EXPORT void wavl_remove(shm_wavl_root_t *root, shm_wavl_node_t *node);

// Checks order, parent links and balance of a tree under `root`; returns its height, or -1
// with the fault in *why.
FWD_EXPORT int avl_check(const avl_node_t *root, avl_compare_fn compare, std::string *why);

// ---- radix tree ----

// Checks the radix tree's invariants (bit order along paths, parent links, key prefixes,
// no useless internal node, entry count); empty string when sound, else the fault.
FWD_EXPORT std::string rt_check(const rt_root_t *root);

// Damage that rt_check and every walk must survive (a cycle never makes them hang): a link of
// the deepest node on the leftmost path back to the top node or to itself, or the top node's
// parent link to that deepest node; `interrupted` also leaves a writer's operation marked as in
// progress, so that the next writer runs its repair on the damaged tree. kCrossedBranch: the top
// node's last child link names its first child instead (a walk by successors would come back to
// keys it has passed). False when the tree has fewer than two internal nodes (two children of the
// top for kCrossedBranch).
enum class RtDamage { kChildToTop, kChildToSelf, kParentCycle, kCrossedBranch };
FWD_EXPORT bool rt_damage(rt_root_t *root, RtDamage how, bool interrupted);

}  // namespace plat::testing

// ---- cleanup of shared-memory objects ----
// Objects outlive the process that created them; a test, benchmark or example that dies leaves
// its windows in /dev/shm. Each process therefore works under a prefix of its own (the base
// prefix + its pid + "_") and removes it at exit; what dead processes left under the base prefix
// goes when the next process claims one. Window names starting with digits and '_' would read as
// such a pid part: do not use them.
namespace plat::testing {

// Unlinks every shared-memory object whose name starts with `prefix` (the leading '/' may be
// left out); returns how many went. A prefix that is empty, "/" or holds another '/' removes
// nothing.
FWD_EXPORT std::size_t shm_remove_prefix(const char *prefix);

// Unlinks the objects named `prefix` + <pid> + "_..." whose process no longer exists; returns
// how many went.
FWD_EXPORT std::size_t shm_remove_stale(const char *prefix);

// Makes PLAT_SHM_PREFIX this process's own: the current prefix (`fallback` when unset) + pid +
// "_", so that children inherit it. Before, it removes what dead processes left under the current
// prefix and what an earlier process with the same pid left under the new one. When the prefix
// is this process's own already, nothing changes. Returns the prefix now in force.
FWD_EXPORT std::string shm_claim_process_prefix(const char *fallback = "/plat_");

// Claims a process prefix when constructed and removes every object under it when destroyed;
// a forked child that leaves through exit() does not remove its parent's objects.
class FWD_EXPORT ShmProcessScope {
public:
    explicit ShmProcessScope(const char *fallback = "/plat_");
    ~ShmProcessScope();
    ShmProcessScope(const ShmProcessScope &) = delete;
    ShmProcessScope &operator=(const ShmProcessScope &) = delete;
    const std::string &prefix() const { return prefix_; }

private:
    std::string prefix_;
    long owner_;
};

}  // namespace plat::testing

#endif
