// Readers in other processes beside the one writer. Every shared structure that readers search
// or walk without the window lock, while the FIB manager changes it under that lock, gets one row:
// a writer process churns entries next to the held ones, two reader processes read the held ones
// over and over. No reader may crash, miss a held entry or answer another one.
//
// Structures read without the window lock and where their test is:
//   next-hop trees (AVL, fib_nh_cl_lookup)           here, NextHopTree
//   interface-list tree (AVL, fib_intf_list_cl_lookup)  here, InterfaceListTree
//   LSM-id tree (AVL, fib_mpls_lsmid_find)           here, LsmIdTree
//   multicast-path tables (WAVL, mpi first/next)     here, MulticastPathWalk
//   table hash chains (fib_cl_table_get)             here, TableChain
//   local-index attribute directory (exact, next)    here, LocalIndexDirectory
//   customer-facing leaf set (from leaf)             here, CustomerFacingSet
//   leaf's load info (fib_ldi_cl_lookup_fwd_elem)    here, LeafLoadInfo
// Tested beside their own code: next-hop compression lists, the lock-free trie, prefix filters,
// extension rings, AIB tables.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../fwdcore/db/thread_protocol_testing.h"
#include "fib_db_cl.h"
#include "fib_ldi.h"
#include "fib_mpls_li.h"
#include "fib_nh.h"
#include "fib_plat_funcs.h"
#include "fib_shm.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/in_child.h"
#include "plat/avl.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

using fib::testing::FibDb;

constexpr int kReaders = 2;
constexpr std::uint32_t kHeld = 48;  // entries that stay for the whole run
// Bounds of one run: readers go on until the writer made kMinChanges changes and they made
// kMinRounds passes each, and stop after kMaxRounds passes whatever the writer did.
constexpr std::uint64_t kMinChanges = 600000;
constexpr std::uint64_t kMinRounds = 3000;
constexpr std::uint64_t kMaxRounds = 400000;
constexpr std::uint64_t kMaxChanges = 50000000;

// What a row gives the run: one change of the writer (made under the window lock) and one pass
// of a reader over the held entries, answering how many it missed or got wrong.
struct Ops {
    std::function<void(std::uint64_t)> change;
    std::function<std::uint32_t()> read;
};

struct Row {
    const char *name;
    Ops (*build)(FibDb &db);
};

// Shared between the processes of one run.
struct Board {
    std::atomic<std::uint64_t> changes;
    std::atomic<int> writer_in;
    std::atomic<int> stop;
    std::atomic<std::uint64_t> rounds[kReaders];
    std::atomic<std::uint64_t> misses[kReaders];
};

// One entry that the writer takes out and puts back in turn.
struct Toggle {
    bool in = true;
};

// The writer's change i: churned entry (i * 7) % n leaves when it is in, else comes back.
template <class Out, class In>
void churn_step(std::vector<Toggle> &in, std::uint64_t i, Out &&out, In &&put) {
    const std::size_t j = (i * 7) % in.size();
    if (in[j].in) {
        out(j);
    } else {
        put(j);
    }
    in[j].in = !in[j].in;
}

// ---- Trees (AVL over a tree object, WAVL over a root word) ----

Ops next_hop_tree(FibDb &db) {
    db.forwarding_stages(1);
    fib_idb_st *idb = db.interface(0x100, 15);
    struct State {
        std::vector<fib_nh_base_st *> held, churn;
        std::vector<Toggle> in;
        avl_tree_t *tree = nullptr;
    };
    auto s = std::make_shared<State>();
    for (std::uint32_t i = 0; i < 2 * kHeld; ++i) {
        const std::uint32_t a = 0x0a000000 + i;
        fib::testing::NextHop nh{.link = 0, .ifh = 0x100, .addr_proto = 0,
                                 .addr = {std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8),
                                          std::uint8_t(a)}};
        fib_nh_base_st *rec = fib::testing::next_hop(db, idb, 1, nh);
        EXPECT_NE(rec, nullptr);
        (i % 2 == 0 ? s->held : s->churn).push_back(rec);
    }
    s->in.resize(s->churn.size());
    std::memcpy(&s->tree, reinterpret_cast<std::uint8_t *>(idb->ext[1]) + FIB_IDB_EXT_NH_TREE_OFFSET,
                sizeof s->tree);
    return {[s](std::uint64_t i) {
                const std::size_t j = (i * 7) % s->churn.size();
                if (s->in[j].in) {
                    plat::testing::avl_tree_remove(s->tree, s->churn[j]);
                } else {
                    plat::testing::avl_tree_insert(s->tree, s->churn[j]);
                }
                s->in[j].in = !s->in[j].in;
            },
            [s] {
                std::uint32_t bad = 0;
                for (std::uint32_t k = 0; k < s->held.size(); ++k) {
                    const std::uint32_t a = 0x0a000000 + 2 * k;
                    const std::uint8_t addr[4] = {std::uint8_t(a >> 24), std::uint8_t(a >> 16),
                                                  std::uint8_t(a >> 8), std::uint8_t(a)};
                    zerkno err = 0;
                    bad += fib_nh_cl_lookup(addr, 12, 0, 0x100, &err) != s->held[k] ? 1 : 0;
                }
                return bad;
            }};
}

// Entries keyed 1 .. 2 * kHeld: held keys are even, churned keys odd, so that every change
// rebalances around held ones. `make(key)` builds one, `out`/`put` take a churned one out of its
// structure and back, `found(key, entry)` asks a reader's question about a held one.
template <class T>
struct Keyed {
    std::vector<T *> held, churn;
    std::vector<Toggle> in;
};

template <class T, class Make, class Out, class Put, class Found>
Ops keyed(Make make, Out out, Put put, Found found) {
    auto s = std::make_shared<Keyed<T>>();
    for (std::uint32_t key = 1; key <= 2 * kHeld; ++key) {
        T *e = make(key);
        EXPECT_NE(e, nullptr);
        (key % 2 == 0 ? s->held : s->churn).push_back(e);
    }
    s->in.resize(s->churn.size());
    return {[s, out, put](std::uint64_t i) {
                churn_step(s->in, i, [&](std::size_t j) { out(s->churn[j]); }, [&](std::size_t j) { put(s->churn[j]); });
            },
            [s, found] {
                std::uint32_t bad = 0;
                for (std::uint32_t k = 0; k < s->held.size(); ++k) {
                    bad += found(2 * k + 2, s->held[k]) ? 0 : 1;
                }
                return bad;
            }};
}

Ops interface_list_tree(FibDb &db) {
    auto *tree = [&db] {
        db.intf_list(0);  // makes the tree
        return static_cast<avl_tree_t *>(db.global_root()->intf_list_tree);
    }();
    return keyed<fib_intf_list_st>(
        [&db](std::uint32_t key) { return db.intf_list(static_cast<std::uint16_t>(key)); },
        [tree](fib_intf_list_st *l) { plat::testing::avl_tree_remove(tree, l); },
        [tree](fib_intf_list_st *l) { plat::testing::avl_tree_insert(tree, l); },
        [](std::uint32_t key, fib_intf_list_st *want) {
            fib_intf_list_st *out = nullptr;
            return fib_intf_list_cl_lookup(static_cast<std::uint16_t>(key), &out) == 0 && out == want;
        });
}

Ops lsm_id_tree(FibDb &db) {
    auto *tree = [&db] {
        fib::testing::lsm_id(db, 0);  // makes the tree
        return static_cast<avl_tree_t *>(db.proto_root(FIB_PROTOCOL_MPLS)->lsm_id_tree);
    }();
    return keyed<fib_mpls_lsm_id_st>(
        [&db](std::uint32_t key) { return fib::testing::lsm_id(db, key); },
        [tree](fib_mpls_lsm_id_st *l) { plat::testing::avl_tree_remove(tree, l); },
        [tree](fib_mpls_lsm_id_st *l) { plat::testing::avl_tree_insert(tree, l); },
        [](std::uint32_t key, fib_mpls_lsm_id_st *want) {
            fib_mpls_lsm_id_st *out = nullptr;
            return fib_mpls_lsmid_find(key, &out) == 0 && out == want;
        });
}

// A walk: every held path seen once, in key order, and nothing that was never in the table.
Ops multicast_path_walk(FibDb &db) {
    fib_mpls_mol_st *mol = fib::testing::mol(db);
    auto s = std::make_shared<Keyed<fib_mcast_path_st>>();
    for (std::uint32_t key = 1; key <= 2 * kHeld; ++key) {
        fib_mcast_path_st *p = fib::testing::mpi(db, mol, key, key);
        EXPECT_NE(p, nullptr);
        (key % 2 == 0 ? s->held : s->churn).push_back(p);
    }
    s->in.resize(s->churn.size());
    const std::uint32_t node_offset = FIB_MPI_NODE_OFFSET;
    return {[s, mol, node_offset](std::uint64_t i) {
                const std::size_t j = (i * 7) % s->churn.size();
                auto *node = reinterpret_cast<shm_wavl_node_t *>(reinterpret_cast<std::uint8_t *>(s->churn[j]) -
                                                                 node_offset);
                if (s->in[j].in) {
                    plat::testing::wavl_remove(&mol->mpi_tree, node);
                } else {
                    static const shm_wavl_desc_t desc = {fib_mpls_mpi_cmp, fib_mpls_mpi_wavl_findblock};
                    plat::testing::wavl_insert(&desc, &mol->mpi_tree, node);
                }
                s->in[j].in = !s->in[j].in;
            },
            [s, mol] {
                std::uint32_t next_held = 0, steps = 0, bad = 0;
                for (fib_mcast_path_st *p = fib_mpls_mol_mpi_get_first(mol); p != nullptr && steps < 4 * kHeld;
                     p = fib_mpls_mol_mpi_get_next(mol, p), ++steps) {
                    if (p->order % 2 == 0) {
                        bad += p->order != 2 * next_held + 2 ? 1 : 0;  // a held one skipped or out of order
                        next_held = p->order / 2;
                    } else if (p->order > 2 * kHeld) {
                        ++bad;
                    }
                }
                return bad + (kHeld - next_held);  // the held ones the walk never reached
            }};
}

Ops next_hop_id_tree(FibDb &db) {
    auto **root = reinterpret_cast<avl_node_t **>(&db.proto_root(FIB_PROTOCOL_IPV4)->nhid_tree);
    return keyed<fib_nhid_entry_st>(
        [&db](std::uint32_t key) { return fib::testing::nhid_entry(db, FIB_PROTOCOL_IPV4, key); },
        [root](fib_nhid_entry_st *e) { plat::testing::avl_remove(root, &e->node); },
        [root](fib_nhid_entry_st *e) {
            plat::testing::avl_insert(root, &e->node, fib_nhid_entry_avl_compare_by_nhid);
        },
        [](std::uint32_t key, fib_nhid_entry_st *want) {
            fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_IPV4);
            return fib_nhid_entry_nhid_key_lookup(key) == want;
        });
}

Ops cofo_table(FibDb &db) {
    static const shm_wavl_desc_t desc = {fib_cofo_tbl_db_comp_id, fib_cofo_tbl_db_findblock};
    auto *root = reinterpret_cast<fib_cofo_root_st *>(db.global_root()->cofo_root);
    return keyed<fib_cofo_tbl_entry_st>(
        [&db](std::uint32_t key) { return fib::testing::cofo_entry(db, key, 1000 + key); },
        [root](fib_cofo_tbl_entry_st *e) { plat::testing::wavl_remove(&root->tree, &e->node); },
        [root](fib_cofo_tbl_entry_st *e) { plat::testing::wavl_insert(&desc, &root->tree, &e->node); },
        [](std::uint32_t key, fib_cofo_tbl_entry_st *) {
            std::uint32_t sdr = 0;
            return fib_ti_cofo_cl_get_sdr_id_with_tbl_id(key, &sdr) == 0 && sdr == 1000 + key;
        });
}

// ---- Chains and directories ----

Ops table_chain(FibDb &db) {
    // Held and churned tables share one bucket (ids 5 + k * 1021).
    auto s = std::make_shared<Keyed<fib_table_st>>();
    for (std::uint32_t k = 0; k < 2 * 16; ++k) {
        fib_table_st *t = db.table(0, 5 + k * FIB_TABLE_SET_BUCKETS, 0, 32);
        EXPECT_NE(t, nullptr);
        (k % 2 == 0 ? s->held : s->churn).push_back(t);
    }
    s->in.resize(s->churn.size());
    auto *set = static_cast<fib_table_set_st *>(db.proto_root(0)->table_set);
    return {[s, set](std::uint64_t i) {
                const std::size_t j = (i * 7) % s->churn.size();
                fib_table_st *t = s->churn[j];
                fib_table_st **link = &set->buckets[5];
                if (s->in[j].in) {  // unlink; the table keeps its own next for a reader on it
                    while (*link != t) {
                        link = &(*link)->next;
                    }
                    __atomic_store_n(link, t->next, __ATOMIC_RELEASE);
                } else {  // built, then published at the head with one store
                    t->next = *link;
                    __atomic_store_n(link, t, __ATOMIC_RELEASE);
                }
                s->in[j].in = !s->in[j].in;
            },
            [s] {
                std::uint32_t bad = 0;
                for (std::uint32_t k = 0; k < s->held.size(); ++k) {
                    bad += fib_cl_table_get(0, 5 + 2 * k * FIB_TABLE_SET_BUCKETS) != s->held[k] ? 1 : 0;
                }
                return bad;
            }};
}

Ops local_index_directory(FibDb &db) {
    fib_table_st *t = db.table(0, 7, 0, 32);
    // Held indexes every 512th from 100 (so that blocks of 256 are skipped between them), churned
    // ones in between; word0 of a record is its index.
    struct State {
        std::vector<std::uint32_t> held;
        std::vector<std::uint64_t *> slot;
        std::vector<std::uint64_t> word;
        std::vector<Toggle> in;
    };
    auto s = std::make_shared<State>();
    for (std::uint32_t k = 0; k < 2 * kHeld; ++k) {
        const std::uint32_t index = 100 + k * 256;
        fib_attr_local_index_st *rec = db.local_index_attr(t, index, index, "a", "b");
        EXPECT_NE(rec, nullptr);
        if (k % 2 == 0) {
            s->held.push_back(index);
            continue;
        }
        auto **top = static_cast<fib_local_index_l2_st **>(t->local_index_dir);
        s->slot.push_back(top[index >> 14][(index >> 8) & 63].slots + (index & 255));
        s->word.push_back(*s->slot.back());
    }
    s->in.resize(s->slot.size());
    return {[s](std::uint64_t i) {
                const std::size_t j = (i * 7) % s->slot.size();
                __atomic_store_n(s->slot[j], s->in[j].in ? 0 : s->word[j], __ATOMIC_RELEASE);
                s->in[j].in = !s->in[j].in;
            },
            [s] {
                std::uint32_t bad = 0;
                for (std::uint32_t k = 0; k < s->held.size(); ++k) {
                    fib_attr_local_index_st out{};
                    bad += fib_cl_attribute_lookup_by_local_index(0, s->held[k], &out, 7, 0, 0) != 0 ||
                           out.word0 != s->held[k];
                    // The next after the held index before is a churned one between them or this
                    // one, never one past it.
                    const std::uint32_t prev = k > 0 ? s->held[k - 1] : 0;
                    std::uint32_t found = 0;
                    out = {};
                    const zerkno rc =
                        fib_cl_attribute_lookup_next_by_local_index(0, prev, &out, &found, 7, 0, 0);
                    bad += rc != 0 || found != 1 || out.word0 > s->held[k] || out.word0 <= prev;
                }
                return bad;
            }};
}

Ops customer_facing_set(FibDb &db) {
    fib_table_st *t = db.table(0, 9, 0, 32);
    constexpr std::uint32_t kSlots = 5;  // four buckets, so that every bucket holds a long chain
    db.cust_facing_set(t, kSlots, kSlots);
    struct State {
        std::vector<fib_leaf_st *> held;
        std::vector<fib_cust_facing_entry_st *> churn;
        std::vector<fib_cust_facing_entry_st **> bucket;
        std::vector<Toggle> in;
    };
    auto s = std::make_shared<State>();
    auto *set = static_cast<fib_cust_facing_set_st *>(t->cust_facing_set);
    auto **slots = reinterpret_cast<fib_cust_facing_entry_st **>(set + 1);
    for (std::uint32_t k = 0; k < 2 * kHeld; ++k) {
        auto *leaf = db.alloc<fib_leaf_st>(0);
        EXPECT_NE(leaf, nullptr);
        db.leaf_paths(leaf, {0x1000 + k});
        db.cust_facing_leaf(t, leaf);
        const std::uint64_t b = reinterpret_cast<std::uintptr_t>(leaf) % (kSlots - 1);
        if (k % 2 == 0) {
            s->held.push_back(leaf);
        } else {
            s->churn.push_back(slots[b]);  // the entry just pushed at the head
            s->bucket.push_back(&slots[b]);
        }
    }
    s->in.resize(s->churn.size());
    return {[s](std::uint64_t i) {
                const std::size_t j = (i * 7) % s->churn.size();
                fib_cust_facing_entry_st *e = s->churn[j];
                fib_cust_facing_entry_st **link = s->bucket[j];
                if (s->in[j].in) {
                    while (*link != e) {
                        link = &(*link)->next;
                    }
                    __atomic_store_n(link, e->next, __ATOMIC_RELEASE);
                } else {
                    e->next = *link;
                    __atomic_store_n(link, e, __ATOMIC_RELEASE);
                }
                s->in[j].in = !s->in[j].in;
            },
            [s, t] {
                std::uint32_t bad = 0;
                for (std::uint32_t k = 0; k < s->held.size(); ++k) {
                    bad += fib_cl_get_cust_facing_ifh_from_leaf(t, s->held[k]) != 0x1000 + 2 * k;
                }
                return bad;
            }};
}

// ---- Load info ----

// The FIB manager gives a route new load info by building it whole and storing its address into
// the leaf; the old one stays readable (deferred free). Here the leaf under a recursive route
// goes between eight next hops and two others; a flow resolves to one of the ten, never fails.
Ops leaf_load_info(FibDb &db) {
    fib::testing::LdiDb g(db);
    struct State {
        std::vector<fib_base_st *> nhs;
        fib_loadinfo_st *ldi[2] = {};
        fib_leaf_st *mid = nullptr, *top = nullptr;
    };
    auto s = std::make_shared<State>();
    for (std::uint32_t i = 0; i < 10; ++i) {
        s->nhs.push_back(&g.nh(i + 1)->base);
    }
    s->ldi[0] = g.ldi({s->nhs[0], s->nhs[1], s->nhs[2], s->nhs[3], s->nhs[4], s->nhs[5], s->nhs[6], s->nhs[7]});
    s->ldi[1] = g.ldi({s->nhs[8], s->nhs[9]});
    s->mid = g.leaf(s->ldi[0]);
    s->top = g.leaf(g.ldi({&s->mid->base}, 1, FIB_LDI_FLAG_RECURSIVE));
    fib_plat_funcs.fpf_lba_funcp = fib::testing::lba_mix;
    return {[s](std::uint64_t i) { __atomic_store_n(&s->mid->ldi, s->ldi[i % 2], __ATOMIC_RELEASE); },
            [s] {
                std::uint32_t bad = 0;
                for (std::uint32_t f = 0; f < 64; ++f) {
                    const std::uint8_t src[4] = {10, 0, 0, 1};
                    const std::uint8_t dst[4] = {10, 1, 0, static_cast<std::uint8_t>(f)};
                    fib_lba_info_st lba;
                    fib_lba_info_init(&lba);
                    fib_ldi_walk_results_st res{};
                    zerkno err = 0;
                    fib_base_st *got = fib_ldi_cl_lookup_fwd_elem(0, s->top, src, dst, 0, &lba, 0, nullptr, &res, &err);
                    bad += err != 0 || std::find(s->nhs.begin(), s->nhs.end(), got) == s->nhs.end();
                }
                return bad;
            }};
}

// ---- The run ----

class SharedReaders : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    FibDb db_;
};

void run_beside_writer(const Ops &ops, const char *name) {
    void *mem = mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto *board = new (mem) Board{};
    pid_t pids[kReaders + 1] = {};
    for (int r = 0; r <= kReaders; ++r) {
        pids[r] = fork();
        ASSERT_GE(pids[r], 0);
        if (pids[r] != 0) {
            continue;
        }
        if (r == kReaders) {  // the writer
            board->writer_in.store(1);
            for (std::uint64_t i = 0; board->stop.load(std::memory_order_relaxed) == 0 && i < kMaxChanges; ++i) {
                if (fib_shm_lock_internal() != 0) {
                    _exit(3);
                }
                ops.change(i);
                fib_shm_unlock_internal();
                board->changes.store(i + 1, std::memory_order_relaxed);
            }
            _exit(0);
        }
        while (board->writer_in.load() == 0) {
            usleep(100);
        }
        std::uint64_t round = 0, misses = 0;
        for (; round < kMaxRounds &&
               (round < kMinRounds || board->changes.load(std::memory_order_relaxed) < kMinChanges);
             ++round) {
            misses += ops.read();
        }
        board->rounds[r].store(round);
        board->misses[r].store(misses);
        _exit(0);
    }
    for (int r = 0; r < kReaders; ++r) {
        int status = 0;
        ASSERT_EQ(waitpid(pids[r], &status, 0), pids[r]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << name << ": reader " << r << " ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    board->stop.store(1);
    int status = 0;
    ASSERT_EQ(waitpid(pids[kReaders], &status, 0), pids[kReaders]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": writer";
    const std::uint64_t changes = board->changes.load();
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ(board->misses[r].load(), 0u)
            << name << ": reader " << r << " missed or misread held entries in " << board->rounds[r].load()
            << " passes beside " << changes << " changes";
        EXPECT_GE(board->rounds[r].load(), kMinRounds) << name;
    }
    std::printf("%s: %llu changes, reader passes %llu and %llu\n", name, (unsigned long long)changes,
                (unsigned long long)board->rounds[0].load(), (unsigned long long)board->rounds[1].load());
    std::fflush(stdout);
    munmap(mem, sizeof(Board));
}

TEST_P(SharedReaders, HeldEntriesAlwaysFoundBesideTheWriter) {
    const Row &row = GetParam();
    fib::testing::in_child([&] {
        ASSERT_EQ(db_.enable_tries(), 0u);
        const Ops ops = row.build(db_);
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_EQ(ops.read(), 0u) << "before any change";
        run_beside_writer(ops, row.name);
    });
}

const Row kRows[] = {
    {"NextHopTree", next_hop_tree},
    {"InterfaceListTree", interface_list_tree},
    {"LsmIdTree", lsm_id_tree},
    {"MulticastPathWalk", multicast_path_walk},
    {"NextHopIdTree", next_hop_id_tree},
    {"CofoTable", cofo_table},
    {"TableChain", table_chain},
    {"LocalIndexDirectory", local_index_directory},
    {"CustomerFacingSet", customer_facing_set},
    {"LeafLoadInfo", leaf_load_info},
};

INSTANTIATE_TEST_SUITE_P(Structures, SharedReaders, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
