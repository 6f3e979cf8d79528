// Next-hop compression lists with a writer killed at any instruction: the next writer (which
// takes the window lock back from the dead one) finds every list sound, with its back links,
// last node and count right, every acknowledged id in place, the interrupted compress or delete
// wholly done or wholly not, and nothing the dead writer allocated left held by no one.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <vector>

#include "fwdhalbase.h"
#include "nh_addrs.h"
#include "killpoint_gtest.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

using nh_addrs::Addr;
using nh_addrs::addr;
using nh_addrs::hash_of;

class NhComprKill : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        ASSERT_EQ(window_.status(), 0u);
        uint64_t base = 0, size = 0;
        ASSERT_EQ(pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size), 0u);
        void *header = nullptr;
        ASSERT_EQ(pagebay_open(FIB_HAL_SHM_WINDOW, base, size, 0, 8, &header, &id_), 0u);
        ASSERT_EQ(nh_compr_lib_client_init(id_, 0, &root_), 0u);
        addrs_ = nh_addrs::same_list(8, 600000);  // light on the heap: every kill point forks
        ASSERT_EQ(addrs_.size(), 8u);
        hash_ = hash_of(addrs_[0]);
        list_ = root_->lists[hash_];
        ASSERT_NE(list_, nullptr);
        base_bytes_ = used_bytes();
    }
    void TearDown() override { pagebay_close(id_, 0); }

    // Bytes the window's allocator has handed out (a walk of the heap would cost too much for
    // every kill point).
    uint64_t used_bytes() const {
        plat::testing::ShmWindowInfo info;
        plat::testing::shm_window_info(id_, &info);
        return info.bytes_in_use;
    }

    uint32_t compress(const Addr &a, zerkno *rc = nullptr, uint32_t lookup_only = 0) const {
        uint32_t id = 0, count = 0;
        const zerkno r = nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, lookup_only);
        if (rc != nullptr) {
            *rc = r;
        }
        return r == 0 ? id : 0xFFFFFFFFu;
    }

    // The list as a writer must leave it: slots rising along the forward chain, each node's
    // back link its predecessor, `last` the final node, `count` the number of nodes.
    std::string list_fault() const {
        const nh_compr_node_st *prev = nullptr;
        uint32_t n = 0;
        for (const nh_compr_node_st *node = list_->first; node != nullptr; node = node->next) {
            if (++n > 64) {
                return "the forward chain does not end";
            }
            if (node->prev != prev) {
                return "node " + std::to_string(n) + ": back link is not its predecessor";
            }
            if (prev != nullptr && node->entry->slot <= prev->entry->slot) {
                return "slots out of order";
            }
            prev = node;
        }
        if (list_->last != prev) {
            return "last is not the final node";
        }
        if (list_->count != n) {
            return "count " + std::to_string(list_->count) + " for " + std::to_string(n) + " nodes";
        }
        return "";
    }

    // The takeover after a kill: the lock comes back; readers find every acknowledged id; the
    // next writer compresses and deletes; the list is whole; the interrupted operation on
    // `op_addr` is wholly there (`there_refs` references) or wholly not (`absent_refs`); then
    // every entry is deleted and every block must be back.
    killpoint::Found take_over(const std::map<size_t, uint32_t> &acked, size_t op_addr, uint32_t there_refs,
                               uint32_t absent_refs) const {
        killpoint::Found f;
        if (pagebay_lock(id_) != 0) {
            f.fault = "the window lock did not come back";
            return f;
        }
        std::map<size_t, uint32_t> refs = acked;
        for (const auto &[i, want] : acked) {
            if (i == op_addr) {
                continue;
            }
            uint32_t found = 0, count = 0;
            Addr out{};
            const uint32_t id = compress(addrs_[i], nullptr, 1);
            if (nh_compr_lib_uncompress_nh(root_, id, &found, &count, out.data()) != 0 || out != addrs_[i] ||
                count != want) {
                f.fault = "acknowledged address " + std::to_string(i) + " lost";
                return f;
            }
        }
        zerkno rc = 0;
        compress(addrs_[7], &rc);
        if (rc != 0) {
            f.fault = "the next writer's compress failed: " + std::to_string(rc);
            return f;
        }
        refs[7] += 1;
        if (f.fault = list_fault(); !f.fault.empty()) {
            return f;
        }
        uint32_t found = 0, count = 0;
        Addr out{};
        const uint32_t op_id = compress(addrs_[op_addr], &rc, 1);
        if (rc == 0) {
            nh_compr_lib_uncompress_nh(root_, op_id, &found, &count, out.data());
        }
        if (count != there_refs && count != absent_refs) {
            f.fault = "the interrupted operation is half there: " + std::to_string(count) + " references";
            return f;
        }
        f.applied = count == there_refs;
        refs[op_addr] = count;
        for (const auto &[i, n] : refs) {
            const uint32_t id = compress(addrs_[i], nullptr, 1);
            for (uint32_t k = 0; k < n; ++k) {
                if (nh_compr_lib_delete_nh(root_, id) != 0) {
                    f.fault = "delete of address " + std::to_string(i) + " failed";
                    return f;
                }
                if (f.fault = list_fault(); !f.fault.empty()) {
                    return f;
                }
            }
        }
        if (list_->first != nullptr || list_->count != 0) {
            f.fault = "the list is not empty after every entry went";
            return f;
        }
        pagebay_unlock(id_);
        const long left = static_cast<long>(used_bytes()) - static_cast<long>(base_bytes_);
        if (left < 0) {
            f.fault = "a block was freed twice";
        }
        // Bytes held by no one after the repair (what a kill inside the allocator may lose).
        f.leaked = left;
        return f;
    }

    // What a kill point can change: the window's control block (its lock, the allocator), the
    // list head and the nodes and entries in the list.
    std::vector<killpoint::Block> watched() const {
        plat::testing::ShmWindowInfo info;
        plat::testing::shm_window_info(id_, &info);
        std::vector<killpoint::Block> blocks = {killpoint::control_block_of(reinterpret_cast<void *>(info.base)),
                                                {list_, sizeof *list_}};
        for (nh_compr_node_st *n = list_->first; n != nullptr; n = n->next) {
            blocks.push_back({n, sizeof *n});
            blocks.push_back({n->entry, sizeof *n->entry});
        }
        return blocks;
    }

    plat::testing::ShmWindow window_{FIB_HAL_SHM_WINDOW, std::size_t{64} << 20, 4096};
    uint32_t id_ = 0;
    nh_compr_lib_client_st *root_ = nullptr;
    std::vector<Addr> addrs_;
    uint32_t hash_ = 0;
    nh_compr_list_st *list_ = nullptr;
    uint64_t base_bytes_ = 0;
};

TEST_F(NhComprKill, EveryKillPointOfAPushOrRemoveLeavesTheListWhole) {
    struct Case {
        const char *name;
        std::vector<size_t> before;  // addresses compressed first, in order
        std::vector<size_t> drop;    // then deleted (their slots become gaps)
        bool compress;               // the operation: compress (else delete) of address 6 ...
        size_t op = 6;               // ... or this one
        uint32_t refs = 1;           // references of `op` before the operation
    };
    const Case cases[] = {
        {"compress into an empty list", {}, {}, true},
        {"compress after the last node", {0, 1, 2}, {}, true},
        {"compress into a gap between nodes", {0, 1, 2, 3}, {2}, true},
        {"compress in front of the first node", {0, 1}, {0}, true},
        {"delete the only node", {6}, {}, false},
        {"delete the first node", {6, 0, 1}, {}, false},
        {"delete a middle node", {0, 6, 1}, {}, false},
        {"delete the last node", {0, 1, 6}, {}, false},
        {"delete one of two references", {0, 6, 1}, {}, false, 6, 2},
    };
    long points = 0, tried = 0, leaky = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<size_t, uint32_t> acked;
        for (size_t i : c.before) {
            compress(addrs_[i]);
            acked[i] = 1;
        }
        if (!c.compress && c.refs == 2) {
            compress(addrs_[c.op]);
            acked[c.op] = 2;
        }
        for (size_t i : c.drop) {
            nh_compr_lib_delete_nh(root_, compress(addrs_[i], nullptr, 1));
            acked.erase(i);
        }
        ASSERT_EQ(list_fault(), "");
        const uint32_t op_id = c.compress ? 0 : compress(addrs_[c.op], nullptr, 1);
        const auto op = [&] {
            pagebay_lock(id_);
            if (c.compress) {
                compress(addrs_[c.op]);
            } else {
                nh_compr_lib_delete_nh(root_, op_id);
            }
            pagebay_unlock(id_);
        };
        const uint32_t there = c.compress ? 1 : c.refs - 1;
        const uint32_t absent = c.compress ? 0 : c.refs;
        const killpoint::KillPointReport r = killpoint::kill_points(
            op,
            [&](bool finished) {
                killpoint::Found f = take_over(acked, c.op, there, absent);
                if (f.fault.empty() && finished && !f.applied) {
                    f.fault = "the operation returned but is not there";
                }
                return f;
            },
            64 * killpoint::slow_build_factor(), watched());
        KILLPOINT_EXPECT_SOUND(r, std::string("nh_compr kill points: ") + c.name);
        points += r.instructions;
        // The traced writer ran the operation to its end.
        if (c.compress) {
            acked[c.op] += 1;
        } else if (--acked[c.op] == 0) {
            acked.erase(c.op);
        }
        tried += r.tried;
        leaky += r.leaky;
        // Back to the empty list for the next case.
        for (const auto &[i, n] : acked) {
            const uint32_t id = compress(addrs_[i], nullptr, 1);
            for (uint32_t k = 0; k < n; ++k) {
                nh_compr_lib_delete_nh(root_, id);
            }
        }
        ASSERT_EQ(list_->first, nullptr);
        ASSERT_EQ(used_bytes(), base_bytes_);
    }
    std::printf("nh_compr kill points: %ld instructions, %ld taken over, %ld leaving a block\n", points, tried,
                leaky);
}

// A writer churning compresses and deletes over two crowded lists, killed at random moments:
// after each kill this process takes over as the next writer.
TEST_F(NhComprKill, RandomKillsLeaveEveryListSound) {
    const int rounds = 400 / killpoint::slow_build_factor();
    constexpr size_t kAddrs = 7;  // addrs_[7] is the next writer's own
    // Acknowledged reference counts, and the address of the operation in flight.
    auto *refs = static_cast<uint32_t *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    std::memset(refs, 0, 4096);
    long leaked = 0;
    long leaked_outside = 0;  // of those, kills that did not land inside an allocator lock
    long takeovers = killpoint::allocator_takeovers(false);
    const killpoint::StressReport r = killpoint::random_kills(
        rounds,
        [&](killpoint::Churn &churn) {
            for (uint32_t n = 0;; ++n) {
                const size_t i = (n * 2654435761u >> 7) % kAddrs;
                const bool add = refs[i] == 0 || (n * 40503u >> 5) % 3 != 0;
                pagebay_lock(id_);
                churn.user[0].store(static_cast<long>(i));
                churn.begin();
                if (add) {
                    if (compress(addrs_[i]) != 0xFFFFFFFFu) {
                        refs[i] += 1;
                    }
                } else if (nh_compr_lib_delete_nh(root_, compress(addrs_[i], nullptr, 1)) == 0) {
                    refs[i] -= 1;
                }
                churn.end();
                pagebay_unlock(id_);
            }
        },
        [&](killpoint::Churn &churn, bool in_op) -> std::string {
            // First of all: whether the churn died holding the allocator's lock (taken over now).
            const long now = killpoint::allocator_takeovers(true);
            const bool in_allocator = now > takeovers;
            takeovers = now;
            const size_t op = in_op ? static_cast<size_t>(churn.user[0].load()) : kAddrs;
            std::map<size_t, uint32_t> acked;
            for (size_t i = 0; i < kAddrs; ++i) {
                if (refs[i] != 0 || i == op) {
                    acked[i] = refs[i];
                }
            }
            // In flight: one reference more or less than acknowledged; take it as it is.
            uint32_t count = 0, found = 0;
            Addr out{};
            if (op < kAddrs) {
                nh_compr_lib_uncompress_nh(root_, compress(addrs_[op], nullptr, 1), &found, &count, out.data());
                if (count + 1 != refs[op] && count != refs[op] && count != refs[op] + 1) {
                    return "the interrupted operation is half there";
                }
                refs[op] = count;
                acked[op] = count;
            }
            // The takeover deletes everything; the next churn starts from empty lists.
            const size_t at = op < kAddrs ? op : 0;
            killpoint::Found f = take_over(acked, at, acked[at], acked[at]);
            std::memset(refs, 0, 4096);
            leaked += f.leaked > 0 ? 1 : 0;
            leaked_outside += f.leaked > 0 && !in_allocator ? 1 : 0;
            base_bytes_ += static_cast<uint64_t>(f.leaked > 0 ? f.leaked : 0);
            return f.fault;
        },
        40, 11);
    munmap(refs, 4096);
    std::printf("nh_compr random kills: %ld kills, %ld inside an operation, %ld operations, %ld broken, "
                "%ld kills leaving bytes held by no one, %ld of them outside the allocator's lock\n",
                r.kills, r.in_op, r.ops, r.broken, leaked, leaked_outside);
    EXPECT_EQ(r.broken, 0) << r.first_fault;
    EXPECT_GT(r.in_op, 0);
    // A block in flight is named by a note from the allocator's lock on: only a kill inside that
    // lock may lose one.
    EXPECT_EQ(leaked_outside, 0);
}

// Damaged words in the lists, their nodes and entries: every reader and the next writer end
// with a code, never a crash or a hang.
TEST_F(NhComprKill, DamagedListsNeitherCrashNorHang) {
    for (size_t i = 0; i < 6; ++i) {
        compress(addrs_[i]);
    }
    nh_compr_lib_delete_nh(root_, compress(addrs_[2], nullptr, 1));
    std::vector<killpoint::Block> blocks = {{list_, sizeof *list_}, {&root_->lists[hash_], 8}};
    std::vector<uintptr_t> addresses = {reinterpret_cast<uintptr_t>(list_)};
    for (nh_compr_node_st *n = list_->first; n != nullptr; n = n->next) {
        blocks.push_back({n, sizeof *n});
        blocks.push_back({n->entry, sizeof *n->entry});
        addresses.push_back(reinterpret_cast<uintptr_t>(n));
        addresses.push_back(reinterpret_cast<uintptr_t>(n->entry));
    }
    const int trials = 1000 / killpoint::slow_build_factor();
    const killpoint::DamageReport r = killpoint::damage(
        blocks, addresses,
        [&] {
            uint32_t found = 0, count = 0;
            Addr out{};
            for (size_t i = 0; i < 8; ++i) {
                const uint32_t id = compress(addrs_[i], nullptr, 1);
                nh_compr_lib_uncompress_nh(root_, id, &found, &count, out.data());
                nh_compr_lib_uncompress_nh(root_, hash_ << 16 | static_cast<uint32_t>(i), &found, &count,
                                           out.data());
            }
            int calls = 0;
            nh_compr_lib_index_walk(
                root_, [](uint32_t, void *n) { return ++*static_cast<int *>(n) > 0x30000 ? 1 : 0; }, &calls);
            pagebay_lock(id_);
            for (size_t i : {6, 7, 0, 3}) {
                compress(addrs_[i]);
                nh_compr_lib_delete_nh(root_, compress(addrs_[i], nullptr, 1));
                nh_compr_lib_delete_nh(root_, hash_ << 16 | static_cast<uint32_t>(i));
            }
            pagebay_unlock(id_);
        },
        trials, 3, 5);
    std::printf("nh_compr damage: %ld trials, %ld crashed, %ld hung\n", r.trials, r.crashed, r.hung);
    EXPECT_EQ(r.crashed + r.hung, 0) << r.first_fault;
}

}  // namespace
