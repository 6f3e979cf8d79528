// A writer of the radix tree killed at any instruction: the next writer takes the tree over and
// finds it sound. Driven through rt_* calls and rt_check only (no knowledge of the node layout).
//   - Kill points: for one insert and one delete of each shape, a child runs the operation under
//     ptrace single-stepping; after every instruction the parent takes over the shared state as it
//     stands (as after a SIGKILL there: only shared memory survives a writer) and checks it, then
//     puts it back and lets the child take its next step.
//   - Kill stress: a writer child churns a tree of a few thousand prefixes under the window lock
//     and is SIGKILLed at random moments; the parent recovers the lock, and checks the tree
//     against the operations the child acknowledged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plat/pagebay.h"
#include "plat/radix.h"
#include "plat/testing_shm.h"

namespace {

// Unoptimised and sanitizer builds run many times more instructions, each slower: there the
// kill-point tests try every few instructions and the stress test does fewer rounds.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowBuild = 120;
#elif defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr int kSlowBuild = 1;
#else
constexpr int kSlowBuild = 6;
#endif

// Kill points tried: every `stride`-th instruction (RADIX_KILL_POINT_STRIDE overrides).
int kill_point_stride() {
    if (const char *env = std::getenv("RADIX_KILL_POINT_STRIDE"); env != nullptr && std::atoi(env) > 0) {
        return std::atoi(env);
    }
    return kSlowBuild;
}

// Node blocks of the allocator: small ones, and a few that hold the largest node (64 children,
// 127 entries).
constexpr std::size_t kInodeBytes = 128;
constexpr std::size_t kBigBytes = 1568;
constexpr std::uint32_t bigs_for(std::uint32_t inodes) { return inodes / 64 + 16; }
// Bytes of the node blocks of an arena.
constexpr std::size_t node_bytes(std::uint32_t inodes) {
    return std::size_t{inodes} * kInodeBytes + std::size_t{bigs_for(inodes)} * kBigBytes;
}
constexpr std::uint8_t kPoison = 0xdb;

// A caller's entry node: the library's 24 bytes, key pointer, info, then the key copy.
struct Entry {
    rt_node_t node;
    std::uint8_t key[24];
};

struct Prefix {
    std::uint8_t key[16] = {};
    std::uint32_t len = 0;
};

// Everything a writer touches, in memory shared with its children: the root record, a poisoning
// allocator (node blocks of two sizes and a few lookup-table blocks), the entries, and the
// writer's acknowledgements.
struct Control {
    rt_aux_t aux;
    rt_root_t root;
    std::uint32_t inode_cap, table_cap, table_bytes, entry_cap;
    std::uint32_t cursor;    // where the next inode search starts
    volatile int done;       // the operation under test has returned
    volatile int rc;         // and its result
    volatile long inflight;  // stress: prefix of the operation in progress, -1 none
    volatile long ops;       // stress: operations acknowledged
    volatile long errors;    // stress: operations that failed
};

class Arena {
public:
    Arena(std::uint32_t inodes, std::uint32_t tables, std::uint32_t table_bytes, std::uint32_t entries,
          void *memory = nullptr) {
        size_ = sizeof(Control) + inodes + bigs_for(inodes) + tables + node_bytes(inodes) +
                std::size_t{tables} * table_bytes + std::size_t{entries} * sizeof(Entry) + 64;
        size_ = (size_ + 4095) & ~std::size_t{4095};
        if (memory == nullptr) {
            memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            mapped_ = true;
        }
        base_ = static_cast<std::uint8_t *>(memory);
        std::memset(base_, 0, size_);
        ctl_ = reinterpret_cast<Control *>(base_);
        ctl_->inode_cap = inodes;
        ctl_->table_cap = tables;
        ctl_->table_bytes = table_bytes;
        ctl_->entry_cap = entries;
        ctl_->inflight = -1;
        std::uint8_t *p = base_ + sizeof(Control);
        inode_state_ = p;
        table_state_ = p + inodes + bigs_for(inodes);
        p += inodes + bigs_for(inodes) + tables;
        p = reinterpret_cast<std::uint8_t *>((reinterpret_cast<std::uintptr_t>(p) + 63) &
                                             ~std::uintptr_t{63});
        inode_ = p;
        big_ = inode_ + std::size_t{inodes} * kInodeBytes;
        table_ = inode_ + node_bytes(inodes);
        entry_ = reinterpret_cast<Entry *>(table_ + std::size_t{tables} * table_bytes);
        g_arena = this;
        rt_aux_init(&ctl_->aux, nullptr, nullptr);
        rt_mem_allocation_ext(&ctl_->aux, alloc, release);
        rt_root_init(&ctl_->root, &ctl_->aux);
    }
    ~Arena() {
        if (mapped_) {
            munmap(base_, size_);
        }
        g_arena = nullptr;
    }
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    static std::size_t bytes(std::uint32_t inodes, std::uint32_t tables, std::uint32_t table_bytes,
                             std::uint32_t entries) {
        const std::size_t n = sizeof(Control) + inodes + bigs_for(inodes) + tables + node_bytes(inodes) +
                              std::size_t{tables} * table_bytes + std::size_t{entries} * sizeof(Entry) + 64;
        return (n + 4095) & ~std::size_t{4095};
    }

    rt_root_t *root() { return &ctl_->root; }
    Control *ctl() { return ctl_; }
    std::uint8_t *base() { return base_; }
    std::size_t size() const { return size_; }
    Entry *entry(std::uint32_t i) { return &entry_[i]; }

    // Entry i holding prefix p.
    Entry *set_entry(std::uint32_t i, const Prefix &p) {
        Entry *e = &entry_[i];
        std::memset(e, 0, sizeof *e);
        std::memcpy(e->key, p.key, sizeof p.key);
        e->node.key = e->key;
        return e;
    }
    // What the caller does with a node that left the tree: frees it (here: poisons it).
    static void poison(Entry *e) { std::memset(e, kPoison, sizeof *e); }

    long live_inodes() const { return count(inode_state_, ctl_->inode_cap + bigs_for(ctl_->inode_cap)); }
    long live_tables() const { return count(table_state_, ctl_->table_cap); }

    // The writer's allocator: a block is handed out by one store of its state byte and poisoned
    // when it comes back.
    static void *alloc(std::size_t size) {
        Arena *a = g_arena;
        Control *c = a->ctl_;
        if (size <= kInodeBytes) {
            for (std::uint32_t n = 0; n < c->inode_cap; ++n) {
                const std::uint32_t i = (c->cursor + n) % c->inode_cap;
                if (a->inode_state_[i] == 0) {
                    a->inode_state_[i] = 1;
                    c->cursor = i + 1;
                    return a->inode_ + std::size_t{i} * kInodeBytes;
                }
            }
            return nullptr;
        }
        if (size <= kBigBytes) {
            for (std::uint32_t i = 0; i < bigs_for(c->inode_cap); ++i) {
                if (a->inode_state_[c->inode_cap + i] == 0) {
                    a->inode_state_[c->inode_cap + i] = 1;
                    return a->big_ + std::size_t{i} * kBigBytes;
                }
            }
            return nullptr;
        }
        if (size > c->table_bytes) {
            return nullptr;
        }
        for (std::uint32_t i = 0; i < c->table_cap; ++i) {
            if (a->table_state_[i] == 0) {
                a->table_state_[i] = 1;
                return a->table_ + std::size_t{i} * c->table_bytes;
            }
        }
        return nullptr;
    }
    static void release(void *block) {
        Arena *a = g_arena;
        Control *c = a->ctl_;
        auto *p = static_cast<std::uint8_t *>(block);
        if (p >= a->big_ && p < a->table_) {
            const std::size_t i = static_cast<std::size_t>(p - a->big_) / kBigBytes;
            EXPECT_EQ(a->inode_state_[c->inode_cap + i], 1) << "block freed twice";
            std::memset(p, kPoison, kBigBytes);
            a->inode_state_[c->inode_cap + i] = 0;
        } else if (p >= a->inode_ && p < a->big_) {
            const std::size_t i = static_cast<std::size_t>(p - a->inode_) / kInodeBytes;
            EXPECT_EQ(a->inode_state_[i], 1) << "block freed twice";
            std::memset(p, kPoison, kInodeBytes);
            a->inode_state_[i] = 0;
        } else if (p >= a->table_ && p < reinterpret_cast<std::uint8_t *>(a->entry_)) {
            const std::size_t i = static_cast<std::size_t>(p - a->table_) / c->table_bytes;
            EXPECT_EQ(a->table_state_[i], 1) << "table freed twice";
            std::memset(p, kPoison, c->table_bytes);
            a->table_state_[i] = 0;
        } else {
            ADD_FAILURE() << "freed a block the allocator never gave";
        }
    }
    // Takes back the lookup tables no longer named by the root (a leak of a dead writer).
    long reclaim_tables() {
        const auto *current =
            reinterpret_cast<const std::uint8_t *>(ctl_->root.accel & ((std::uint64_t{1} << 56) - 1));
        long n = 0;
        for (std::uint32_t i = 0; i < ctl_->table_cap; ++i) {
            std::uint8_t *t = table_ + std::size_t{i} * ctl_->table_bytes;
            if (table_state_[i] != 0 && t != current) {
                table_state_[i] = 0;
                ++n;
            }
        }
        return n;
    }

private:
    static long count(const std::uint8_t *state, std::uint32_t n) {
        long live = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            live += state[i] != 0;
        }
        return live;
    }
    static inline Arena *g_arena = nullptr;
    std::uint8_t *base_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    Control *ctl_ = nullptr;
    std::uint8_t *inode_state_ = nullptr;
    std::uint8_t *table_state_ = nullptr;
    std::uint8_t *inode_ = nullptr;
    std::uint8_t *big_ = nullptr;
    std::uint8_t *table_ = nullptr;
    Entry *entry_ = nullptr;
};

// "10.1.0.0/16"; with `v6` the IPv4 prefix moves to bits 64..95 of 2001:db8::/64, so that every
// fork and key of the tree lies past the first 64 bits.
Prefix parse(const char *text, bool v6) {
    Prefix p;
    const char *slash = std::strchr(text, '/');
    const std::string addr(text, slash);
    std::uint8_t v4[4] = {};
    EXPECT_EQ(inet_pton(AF_INET, addr.c_str(), v4), 1) << text;
    const std::uint32_t len = static_cast<std::uint32_t>(std::atoi(slash + 1));
    if (!v6) {
        std::memcpy(p.key, v4, 4);
        p.len = len;
        return p;
    }
    const std::uint8_t pre[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0};
    std::memcpy(p.key, pre, 8);
    std::memcpy(p.key + 8, v4, 4);
    p.len = len + 64;
    return p;
}

std::string name_of(const Prefix &p) {
    char buf[64];
    std::string s;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p.key[i]);
        s += buf;
    }
    return s + "/" + std::to_string(p.len);
}

// ---- kill points ----

// The tree the shapes work on: parents before their children, so that nodes made by extending a
// leaf keep the parent's key (a delete of that parent must move such key pointers).
const char *const kBase[] = {
    "0.0.0.0/0",      "10.0.0.0/8",    "10.1.0.0/16",    "10.1.1.0/24",    "10.1.1.128/25",
    "10.1.1.64/26",   "10.1.2.0/24",   "10.2.0.0/16",    "10.3.4.0/24",    "172.16.0.0/12",
    "172.16.5.0/24",  "172.20.0.0/16", "192.168.0.0/16", "192.168.1.0/24", "192.168.1.128/25",
    "192.168.2.0/24", "8.8.8.0/24",    "1.1.1.0/24",     "203.0.113.0/24", "198.51.100.0/24",
    "100.64.0.0/10",  "100.64.7.0/24", "9.9.9.9/32",     "9.9.9.10/32",    "8.12.1.0/24",
};

struct Shape {
    const char *name;
    const char *prefix;  // inserted, or deleted from the base
    bool insert;
    int inode_delta[2];  // nodes the operation adds (or removes), IPv4 and IPv6: shows the shape
};

const Shape kShapes[] = {
    {"insert sets an entry in a node on its path", "10.1.0.0/22", true, {0, 0}},
    {"insert beside a sibling in its node", "10.3.5.0/24", true, {0, 0}},
    {"insert adds a node", "10.3.4.0/28", true, {1, 1}},
    {"insert adds a node past levels it skips", "77.1.2.3/32", true, {1, 2}},
    {"insert puts a node into a skipped level", "198.51.0.0/16", true, {1, 1}},
    {"insert parts from a skipped path", "198.52.0.0/24", true, {2, 2}},
    {"delete clears an entry, the node stays", "10.1.1.0/24", false, {0, 0}},
    {"delete a deep entry beside a sibling", "9.9.9.10/32", false, {0, 0}},
    {"delete empties a node", "192.168.1.128/25", false, {-1, 0}},
    {"delete empties a node below the top", "1.1.1.0/24", false, {-1, -1}},
    {"delete leaves a node passing one child on", "172.20.0.0/16", false, {-1, -1}},
    {"delete leaves the parent passing one child on", "8.12.1.0/24", false, {-2, -2}},
    {"delete the entry of length 0", "0.0.0.0/0", false, {0, 0}},
};

struct Outcome {
    int points = 0;   // instructions the operation took (kill points)
    int tried = 0;    // kill points taken over and checked
    int disagreed = 0;  // kill points where a reader's answer differed from the tree's
    int present = 0;  // kill points after which the prefix was in the tree
    int absent = 0;
    long max_leak = 0;  // blocks held by no one after a takeover
};

// The trial after a kill: the shared state as the dead writer left it. A new writer takes over,
// runs an operation (which repairs), and the tree must be sound and hold every acknowledged prefix;
// the interrupted one is wholly present or wholly absent and can be deleted and inserted again.
void take_over(Arena &arena, const std::vector<Prefix> &acked, const Prefix &op, Entry *op_entry,
               Entry *probe, const Prefix &probe_prefix, Entry *spare, bool final_state, bool inserted,
               Outcome *out, const std::string &where) {
    rt_root_t *root = arena.root();
    SCOPED_TRACE(where);
    rt_mem_allocation_ext(&arena.ctl()->aux, Arena::alloc, Arena::release);
    ASSERT_EQ(rt_insert(root, &probe->node, probe_prefix.len), 0);
    ASSERT_EQ(rt_delete(&probe->node), 0);
    ASSERT_EQ(plat::testing::rt_check(root), "");
    const rt_node_t *found = rt_search(root, op.key, op.len);
    const bool present = found != nullptr;
    if (present) {
        ASSERT_EQ(found, &op_entry->node);
        ASSERT_EQ(rt_lookup(root, op.key, op.len), &op_entry->node);
        ++out->present;
    } else {
        ++out->absent;
    }
    if (final_state) {
        ASSERT_EQ(present, inserted) << "the operation returned but did not take effect";
    }
    // The caller frees a node once it is out of the tree: nothing may still lean on it.
    if (present) {
        ASSERT_EQ(rt_delete(&op_entry->node), 0);
    }
    Arena::poison(op_entry);
    ASSERT_EQ(plat::testing::rt_check(root), "");
    for (const Prefix &p : acked) {
        const rt_node_t *e = rt_search(root, p.key, p.len);
        ASSERT_NE(e, nullptr) << "lost " << name_of(p);
        ASSERT_EQ(e->key_bits, p.len);
        ASSERT_EQ(rt_lookup(root, p.key, p.len), e) << name_of(p);
    }
    ASSERT_EQ(rt_search(root, op.key, op.len), nullptr);
    // Blocks neither in the tree nor free: what the death leaked.
    const long leak = arena.live_inodes() - static_cast<long>(root->inodes) + arena.live_tables() -
                      (root->accel != 0 ? 1 : 0);
    out->max_leak = std::max(out->max_leak, leak);
    ASSERT_LE(leak, 1);
    // The interrupted prefix goes in again (a new node) and out again.
    std::memcpy(spare->key, op.key, sizeof op.key);
    spare->node.key = spare->key;
    ASSERT_EQ(rt_insert(root, &spare->node, op.len), 0);
    ASSERT_EQ(rt_search(root, op.key, op.len), &spare->node);
    ASSERT_EQ(plat::testing::rt_check(root), "");
    ASSERT_EQ(rt_delete(&spare->node), 0);
    ASSERT_EQ(plat::testing::rt_check(root), "");
}

// The interrupted prefix and its neighbours: one bit shorter, both one bit longer, its sibling.
std::vector<Prefix> neighbours(const Prefix &op) {
    std::vector<Prefix> out{op};
    auto set_bit = [](Prefix p, std::uint32_t i, bool v) {
        const auto m = static_cast<std::uint8_t>(0x80 >> (i % 8));
        p.key[i / 8] = v ? p.key[i / 8] | m : p.key[i / 8] & ~m;
        return p;
    };
    if (op.len > 0) {
        Prefix up = set_bit(op, op.len - 1, false);
        up.len = op.len - 1;
        out.push_back(up);
        out.push_back(set_bit(op, op.len - 1, !((op.key[(op.len - 1) / 8] >> (7 - (op.len - 1) % 8)) & 1)));
    }
    if (op.len < 128) {
        for (const bool v : {false, true}) {
            Prefix down = set_bit(op, op.len, v);
            down.len = op.len + 1;
            out.push_back(down);
        }
    }
    return out;
}

// The lock-free readers on the tree as the dead writer left it, before anyone repairs it: exact
// and longest match must answer what the tree's links say (the same root without its lookup
// table). True when every probe agrees.
bool readers_agree(Arena &arena, const std::vector<Prefix> &probes, std::string *first) {
    const rt_root_t *root = arena.root();
    rt_root_t plain = *root;
    plain.accel = 0;
    for (const Prefix &p : probes) {
        const char *which = rt_search(root, p.key, p.len) != rt_search(&plain, p.key, p.len)   ? "exact"
                            : rt_lookup(root, p.key, p.len) != rt_lookup(&plain, p.key, p.len) ? "longest"
                            : rt_lookup(root, p.key, 128) != rt_lookup(&plain, p.key, 128)     ? "longest (host)"
                                                                                              : nullptr;
        if (which != nullptr) {
            if (first->empty()) {
                *first = std::string(which) + " match of " + name_of(p);
            }
            return false;
        }
    }
    return true;
}

// The child: waits for the tracer, runs the one operation, reports.
[[noreturn]] void traced_child(Arena &arena, Entry *e, const Prefix &op, bool insert) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        _exit(3);
    }
    raise(SIGSTOP);
    const int rc = insert ? rt_insert(arena.root(), &e->node, op.len) : rt_delete(&e->node);
    arena.ctl()->rc = rc;
    arena.ctl()->done = 1;
    _exit(0);
}

// Single-steps one operation in a child and tries a takeover after each instruction. Returns false
// (with a message) when ptrace is not to be had.
bool kill_points(Arena &arena, const std::vector<Prefix> &acked, const Prefix &op, std::uint32_t op_index,
                 const Prefix &probe_prefix, bool insert, Outcome *out, std::string *why) {
    Entry *op_entry = arena.entry(op_index);
    // The last two entries, beyond the tree's.
    Entry *probe = arena.set_entry(arena.ctl()->entry_cap - 1, probe_prefix);
    Entry *spare = arena.entry(arena.ctl()->entry_cap - 2);
    std::vector<std::uint8_t> saved(arena.size());
    const pid_t pid = fork();
    if (pid == 0) {
        traced_child(arena, op_entry, op, insert);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) {
        *why = "ptrace is not available here (PTRACE_TRACEME refused)";
        return false;
    }
    const int stride = kill_point_stride();
    // The interrupted prefix, its neighbours and the base tree's prefixes around it.
    std::vector<Prefix> probes = neighbours(op);
    probes.insert(probes.end(), acked.begin(), acked.begin() + std::min<std::size_t>(acked.size(), 32));
    std::string first_disagreement;
    for (int step = 0;; ++step) {
        const bool final_state = arena.ctl()->done != 0;
        if (final_state) {
            EXPECT_EQ(arena.ctl()->rc, 0);
        }
        if (step % stride == 0 || final_state) {
            if (!readers_agree(arena, probes, &first_disagreement)) {
                if (out->disagreed++ == 0) {
                    first_disagreement += " after instruction " + std::to_string(step);
                }
            }
            std::memcpy(saved.data(), arena.base(), arena.size());
            take_over(arena, acked, op, op_entry, probe, probe_prefix, spare, final_state, insert, out,
                      "killed after instruction " + std::to_string(step));
            std::memcpy(arena.base(), saved.data(), arena.size());
            ++out->tried;
        }
        if (::testing::Test::HasFatalFailure() || final_state) {
            break;
        }
        ++out->points;
        if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0) {
            *why = "PTRACE_SINGLESTEP refused";
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return false;
        }
        waitpid(pid, &status, 0);
        if (!WIFSTOPPED(status)) {
            ADD_FAILURE() << "the traced writer ended before reporting, status " << status;
            return true;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(out->disagreed, 0) << "readers disagree with the tree at " << out->disagreed << " of " << out->tried
                                 << " kill points, first: " << first_disagreement;
    return true;
}

// One operation of each shape, IPv4 keys and keys past 64 bits, killed after every instruction.
TEST(RadixCrash, EveryKillPointOfEachShapeLeavesATreeTheNextWriterTakesOver) {
    for (const bool v6 : {false, true}) {
        for (const Shape &shape : kShapes) {
            SCOPED_TRACE(std::string(shape.name) + (v6 ? " (IPv6)" : " (IPv4)"));
            Arena arena(256, 2, 4096, 64);
            std::vector<Prefix> acked;
            const Prefix op = parse(shape.prefix, v6);
            std::uint32_t n = 0;
            std::uint32_t op_index = 0;
            for (const char *text : kBase) {
                const Prefix p = parse(text, v6);
                ASSERT_EQ(rt_insert(arena.root(), &arena.set_entry(n, p)->node, p.len), 0) << text;
                if (std::strcmp(text, shape.prefix) == 0) {
                    op_index = n;
                } else {
                    acked.push_back(p);
                }
                ++n;
            }
            if (shape.insert) {
                op_index = n;
                arena.set_entry(n, op);
            }
            ASSERT_EQ(plat::testing::rt_check(arena.root()), "");
            // The operation has the intended shape (tried on a copy of the tree).
            {
                std::vector<std::uint8_t> saved(arena.base(), arena.base() + arena.size());
                const long before = static_cast<long>(arena.root()->inodes);
                ASSERT_EQ(shape.insert ? rt_insert(arena.root(), &arena.entry(op_index)->node, op.len)
                                       : rt_delete(&arena.entry(op_index)->node),
                          0);
                EXPECT_EQ(static_cast<long>(arena.root()->inodes) - before, shape.inode_delta[v6 ? 1 : 0]);
                std::memcpy(arena.base(), saved.data(), saved.size());
            }
            Outcome out;
            std::string why;
            if (!kill_points(arena, acked, op, op_index, parse("203.0.112.0/23", v6), shape.insert, &out,
                             &why)) {
                GTEST_SKIP() << why;
            }
            if (HasFatalFailure()) {
                return;
            }
            std::printf(
                "radix kill points: %-45s %s: %4d kill points, %d tried (%d present, %d absent, %d with "
                "readers off the tree), max leak %ld\n",
                shape.name, v6 ? "IPv6" : "IPv4", out.points, out.tried, out.present, out.absent, out.disagreed,
                out.max_leak);
            EXPECT_GT(out.present, 0);
            EXPECT_GT(out.absent, 0);
        }
    }
}

// With the lookup table in place (512 entries and more): an insert and a delete killed anywhere
// leave a table the next writer rebuilds.
TEST(RadixCrash, KillPointsWithTheLookupTable) {
    const Shape shapes[] = {{"insert under the table", "10.3.4.0/28", true, {1, 1}},
                            {"insert a short prefix under the table", "77.0.0.0/8", true, {1, 0}},
                            {"delete under the table", "1.1.1.0/24", false, {-1, -1}},
                            {"delete a short prefix under the table", "10.0.0.0/8", false, {0, 0}},
                            {"insert into an empty slot of a direct node", "20.5.64.0/24", true, {1, 1}},
                            {"delete empties a slot of a direct node", "20.3.0.0/24", false, {-1, -1}}};
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        Arena arena(1024, 3, 32768, 700);
        std::vector<Prefix> acked;
        const Prefix op = parse(shape.prefix, false);
        std::uint32_t n = 0;
        std::uint32_t op_index = 0;
        for (const char *text : kBase) {
            const Prefix p = parse(text, false);
            ASSERT_EQ(rt_insert(arena.root(), &arena.set_entry(n, p)->node, p.len), 0);
            if (std::strcmp(text, shape.prefix) == 0) {
                op_index = n;
            } else {
                acked.push_back(p);
            }
            ++n;
        }
        // 20.j%16.(j/16*64).0/24: the 64 children of one node (bits 12..17), which is direct.
        for (std::uint32_t j = 0; j < 64; ++j) {
            Prefix p;
            p.key[0] = 20;
            p.key[1] = static_cast<std::uint8_t>(j % 16);
            p.key[2] = static_cast<std::uint8_t>(j / 16 * 64);
            p.len = 24;
            const bool is_op = std::memcmp(p.key, op.key, sizeof p.key) == 0 && p.len == op.len;
            if (is_op && shape.insert) {
                continue;
            }
            ASSERT_EQ(rt_insert(arena.root(), &arena.set_entry(n, p)->node, p.len), 0);
            if (is_op) {
                op_index = n;
            } else {
                acked.push_back(p);
            }
            ++n;
        }
        std::mt19937 rng(7);
        while (n < 640) {
            Prefix p;
            // 20.x.y.0/24, x from 16 on: apart from the direct node above.
            const std::uint32_t a = 0x14100000u | (rng() & 0x00efff00u);
            p.key[0] = a >> 24;
            p.key[1] = (a >> 16) & 0xff;
            p.key[2] = (a >> 8) & 0xff;
            p.len = 24;
            if (std::memcmp(p.key, op.key, sizeof p.key) != 0 &&
                rt_insert(arena.root(), &arena.set_entry(n, p)->node, p.len) == 0) {
                acked.push_back(p);
                ++n;
            }
        }
        ASSERT_NE(arena.root()->accel, 0u);
        if (shape.insert) {
            op_index = n;
            arena.set_entry(n, op);
        }
        {
            std::vector<std::uint8_t> saved(arena.base(), arena.base() + arena.size());
            const long before = static_cast<long>(arena.root()->inodes);
            ASSERT_EQ(shape.insert ? rt_insert(arena.root(), &arena.entry(op_index)->node, op.len)
                                   : rt_delete(&arena.entry(op_index)->node),
                      0);
            EXPECT_EQ(static_cast<long>(arena.root()->inodes) - before, shape.inode_delta[0]);
            std::memcpy(arena.base(), saved.data(), saved.size());
        }
        Outcome out;
        std::string why;
        if (!kill_points(arena, acked, op, op_index, parse("203.0.112.0/23", false), shape.insert, &out,
                         &why)) {
            GTEST_SKIP() << why;
        }
        if (HasFatalFailure()) {
            return;
        }
        std::printf(
            "radix kill points: %-45s IPv4: %4d kill points, %d tried (%d present, %d absent, %d with "
            "readers off the tree), max leak %ld\n",
            shape.name, out.points, out.tried, out.present, out.absent, out.disagreed, out.max_leak);
    }
}

// ---- kill stress ----

Prefix random_prefix(std::mt19937 &rng, bool v6) {
    Prefix p;
    const std::uint32_t bytes = v6 ? 16 : 4;
    const std::uint32_t max = bytes * 8;
    const std::uint32_t r = rng() % 10;
    p.len = r < 6 ? max - rng() % 9 : (r < 9 ? 8 + rng() % (max - 7) : rng() % 8);
    for (std::uint32_t i = 0; i < bytes; ++i) {
        p.key[i] = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : (rng() % 3) * 0x55);
    }
    for (std::uint32_t i = p.len; i < max; ++i) {
        p.key[i / 8] &= static_cast<std::uint8_t>(~(0x80 >> (i % 8)));
    }
    return p;
}

// The writer child: random inserts and deletes under the window lock, each acknowledged after it
// returned.
[[noreturn]] void churn(Arena &arena, std::uint32_t window, const std::vector<Prefix> &set,
                        std::uint8_t *present, unsigned seed) {
    std::mt19937 rng(seed);
    Control *c = arena.ctl();
    for (;;) {
        const std::uint32_t i = rng() % set.size();
        if (pagebay_lock(window) != 0) {
            _exit(2);
        }
        c->inflight = i;
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        const int rc = present[i] ? rt_delete(&arena.entry(i)->node)
                                  : rt_insert(arena.root(), &arena.entry(i)->node, set[i].len);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        if (rc == 0) {
            present[i] ^= 1;
        } else {
            c->errors = c->errors + 1;
        }
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        c->inflight = -1;
        c->ops = c->ops + 1;
        pagebay_unlock(window);
    }
}

TEST(RadixCrash, KillStress) {
    int rounds =
        1200 / (kSlowBuild < 6 ? kSlowBuild : 6);  // about 13 s optimised; RADIX_KILL_STRESS_ROUNDS for more
    if (const char *env = std::getenv("RADIX_KILL_STRESS_ROUNDS"); env != nullptr && std::atoi(env) > 0) {
        rounds = std::atoi(env);
    }
    constexpr std::uint32_t kPrefixes = 3000;
    plat::testing::ShmWindow window("rxk_stress", 48 << 20);
    ASSERT_EQ(window.status(), 0u);
    void *start = nullptr;
    std::uint32_t id = 0;
    ASSERT_EQ(pagebay_open_win(window.name().c_str(), &start, &id), 0u);
    const std::size_t bytes = Arena::bytes(16 * kPrefixes, 4, 1 << 17, kPrefixes) + kPrefixes;
    void *memory = pagebay_malloc(id, bytes);
    ASSERT_NE(memory, nullptr);
    int kills = 0, in_flight = 0, lock_recoveries = 0, recoveries = 0, broken = 0;
    long acked_ops = 0, leaked = 0, tables_leaked = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const bool v6 : {false, true}) {
        Arena arena(16 * kPrefixes, 4, 1 << 17, kPrefixes, memory);
        auto *present = arena.base() + Arena::bytes(16 * kPrefixes, 4, 1 << 17, kPrefixes);
        std::memset(present, 0, kPrefixes);
        std::mt19937 rng(v6 ? 11 : 3);
        std::vector<Prefix> set;
        while (set.size() < kPrefixes) {
            const Prefix p = random_prefix(rng, v6);
            Entry *e = arena.set_entry(static_cast<std::uint32_t>(set.size()), p);
            // Distinct prefixes only: a duplicate is refused, then taken out again.
            if (rt_insert(arena.root(), &e->node, p.len) == 0) {
                present[set.size()] = 1;
                set.push_back(p);
            }
        }
        for (std::uint32_t i = 0; i < kPrefixes; i += 2) {
            ASSERT_EQ(rt_delete(&arena.entry(i)->node), 0);
            present[i] = 0;
        }
        ASSERT_EQ(plat::testing::rt_check(arena.root()), "");
        for (int round = 0; round < rounds / 2; ++round) {
            arena.ctl()->inflight = -1;
            const long ops_before = arena.ctl()->ops;
            const pid_t pid = fork();
            if (pid == 0) {
                churn(arena, id, set, present, static_cast<unsigned>(round * 2 + v6));
            }
            // Once the writer runs (its first operation took the tree over), a moment of a few
            // dozen operations at most.
            const auto started = std::chrono::steady_clock::now();
            while (arena.ctl()->ops == ops_before &&
                   std::chrono::steady_clock::now() - started < std::chrono::seconds(2)) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ++kills;
            plat::testing::ShmWindowInfo before{};
            plat::testing::shm_window_info(id, &before);
            ASSERT_EQ(pagebay_lock(id), 0u);
            plat::testing::ShmWindowInfo after{};
            plat::testing::shm_window_info(id, &after);
            lock_recoveries += after.lock_recoveries > before.lock_recoveries;
            recoveries += arena.root()->op != 0;  // left mid-operation: the next writer repairs
            acked_ops += arena.ctl()->ops - ops_before;
            ASSERT_EQ(arena.ctl()->errors, 0);
            // The writer that takes over: its first operation repairs.
            rt_mem_allocation_ext(&arena.ctl()->aux, Arena::alloc, Arena::release);
            const long i = arena.ctl()->inflight;
            bool ok = true;
            if (i >= 0) {
                ++in_flight;
                // The interrupted operation may or may not have happened: inserting the prefix
                // again (accepted, or refused as present) settles it.
                const int rc =
                    rt_insert(arena.root(), &arena.entry(static_cast<std::uint32_t>(i))->node, set[i].len);
                const rt_node_t *e = rt_search(arena.root(), set[i].key, set[i].len);
                ok = (rc == 0 || rc == 17) && e == &arena.entry(static_cast<std::uint32_t>(i))->node;
                present[i] = 1;
            } else {
                // No operation in flight: a delete and insert again of some present prefix.
                const std::uint32_t j = 1 + 2 * (rng() % (kPrefixes / 2));
                const std::uint32_t k = j < kPrefixes ? j : 1;
                if (present[k]) {
                    ok = ok && rt_delete(&arena.entry(k)->node) == 0 &&
                         rt_insert(arena.root(), &arena.entry(k)->node, set[k].len) == 0;
                }
            }
            const std::string why = plat::testing::rt_check(arena.root());
            ok = ok && why.empty();
            for (std::uint32_t k = 0; k < kPrefixes && ok; ++k) {
                const rt_node_t *e = rt_search(arena.root(), set[k].key, set[k].len);
                ok = present[k]
                         ? e == &arena.entry(k)->node && rt_lookup(arena.root(), set[k].key, set[k].len) == e
                         : e == nullptr;
            }
            const long leak = arena.live_inodes() - static_cast<long>(arena.root()->inodes);
            leaked = std::max(leaked, leak);
            tables_leaked += arena.reclaim_tables();
            pagebay_unlock(id);
            if (!ok) {
                ++broken;
                ADD_FAILURE() << "round " << round << (v6 ? " IPv6" : " IPv4") << ": " << why;
                break;
            }
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("radix kill stress: %d kills, %d recoveries, %d broken\n", kills, recoveries, broken);
    std::printf(
        "radix kill stress: %d window locks taken from a dead writer, %d kills with an operation "
        "unacknowledged, %ld operations acknowledged, inodes leaked at most %ld, tables leaked %ld, "
        "%.1f s\n",
        lock_recoveries, in_flight, acked_ops, leaked, tables_leaked, secs);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(recoveries, rounds / 10);
    pagebay_close(id, 0);
}

}  // namespace
