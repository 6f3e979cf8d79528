// Label-info encap ids, multicast-path order and walks, LISP and cofo helpers, over records in
// process memory.
#include "fib_mpls_li.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fib_plat_funcs.h"
#include "fib_shm.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

// Checks the library functions against records built by hand in zeroed memory. Many failures show
// only as syslog lines, which reported() searches for a piece of text, so tests reset the log
// before a step whose lines matter. Platform sizes are state of the whole process: tests set them
// through platform_sizes, and the test that needs them unset runs in a process of its own. For
// multicast paths, MolFixture links MPIs into the tree and local queue that the walks follow, and
// WalkLog keeps what a callback saw.
bool reported(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        if (line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Zeroed, 16-byte aligned process memory for a record of `size` bytes.
struct Block {
    // The size is rounded up to a multiple of 16, as aligned_alloc expects a multiple of the
    // alignment: 20 bytes become 32. The same rounded length is cleared, so the padding is zero
    // too.
    explicit Block(size_t size) : p(std::aligned_alloc(16, (size + 15) & ~size_t{15})) {
        std::memset(p, 0, (size + 15) & ~size_t{15});
    }
    ~Block() { std::free(p); }
    // A copy would hold the same pointer and free it a second time.
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    // The offset is in bytes, whatever T is. The pointer is valid only while the Block lives.
    template <class T>
    T *as(size_t offset = 0) const {
        return reinterpret_cast<T *>(static_cast<char *>(p) + offset);
    }
    void *p;
};

// ---- Label info ----

uint32_t g_pd_size = 0;
// The platform callbacks take no context argument, so the answers they should give are kept in
// globals.
uint32_t g_require = 0;
uint32_t query_size(uint32_t type, uint32_t) { return type == FIB_DATA_TYPE_LABEL_INFO ? g_pd_size : 0; }
uint32_t require_encap_id() { return g_require; }

// Installs the callbacks and makes the library ask at once. The sizes stay in force for later
// tests in the process, so a test that depends on them calls this itself.
void platform_sizes(uint32_t pd_size, uint32_t require, void *root = nullptr) {
    g_pd_size = pd_size;
    g_require = require;
    fib_plat_funcs.fpf_datsz_query_funcp = query_size;
    fib_plat_funcs.label_info_require_encap_id_funcp = require_encap_id;
    fib_mpls_li_get_platform_sizes(root);
}

// Once any test has asked for the sizes they cannot be made unknown again, which is why the check
// runs in a child process. The child reports through its exit status: 0 only if slot, id and log
// line are all as expected. The log is searched last, after the calls that write to it.
TEST(LabelInfoEncapId, UnknownSizesGiveNoSlot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: sizes not asked yet
    EXPECT_EXIT(
        {
            Block b(256);
            auto *li = b.as<fib_mpls_li_st>();
            li->type_bits = FIB_MPLS_LI_TYPE_VC << 1;
            const bool none = fib_mpls_li_get_encap_id_slot(li) == nullptr &&
                              fib_mpls_li_get_encap_id(li) == FIB_MPLS_LI_ENCAP_ID_NONE &&
                              reported("Platform space sizes not initialised");
            std::exit(none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Goes through the record size of each listed kind, then writes and reads an id in place, and
// finally moves the slot by changing the platform's size.
TEST(LabelInfoEncapId, SlotFollowsRecordOfItsKindAndPlatformData) {
    auto root = std::make_unique<fib_shm_global_root_st>();
    platform_sizes(16, 1, root.get());
    EXPECT_EQ(root->pddata_size.words[FIB_PDDATA_WORD_LABEL_INFO], 16u);

    // Each pair gives a kind and its record size in bytes. The slot is expected 16 bytes of
    // platform data further on, so kind 1 has it at 208 + 16 = 224. Kinds such as 0 and 31 use the
    // 104-byte size.
    const struct {
        uint32_t kind, record;
    } cases[] = {{0, 104},  {1, 208},  {2, 104},  {3, 208},  {4, 104},  {7, 136},
                 {8, 192},  {9, 192},  {10, 192}, {11, 104}, {12, 112}, {13, 192},
                 {14, 112}, {15, 112}, {16, 112}, {17, 120}, {18, 104}, {31, 104}};
    for (const auto &c : cases) {
        // 512 bytes hold the largest case: 208 for the record, 16 for platform data and 8 for the
        // id make 232.
        Block b(512);
        auto *li = b.as<fib_mpls_li_st>();
        // Kind 7 becomes 7 << 1 | 1 = 15. If the lowest bit counted towards the kind, the size
        // looked up would be that of another kind.
        li->type_bits = static_cast<uint16_t>(c.kind << 1 | 0x1);  // bit 0 is not part of the kind
        EXPECT_EQ(fib_mpls_li_get_encap_id_slot(li), b.as<uint8_t>(c.record + 16)) << "kind " << c.kind;
    }

    // A vc label info with 16 bytes of platform data keeps its encap id 152 bytes in.
    Block b(256);
    auto *li = b.as<fib_mpls_li_st>();
    li->type_bits = FIB_MPLS_LI_TYPE_VC << 1;
    fib_mpls_li_set_encap_id(li, 0x1122334455667788ull);
    uint64_t stored;
    // Reading the raw bytes proves the position; the getter alone would agree with the setter even
    // if both used a wrong offset.
    std::memcpy(&stored, b.as<uint8_t>(152), sizeof stored);
    EXPECT_EQ(stored, 0x1122334455667788ull);
    EXPECT_EQ(fib_mpls_li_get_encap_id(li), 0x1122334455667788ull);

    // Platform data of an odd size leaves the slot unaligned.
    platform_sizes(13, 1);
    fib_mpls_li_set_encap_id(li, 7);
    // The record is still 136 bytes, so the slot moves to 136 + 13 = 149. An odd address cannot be
    // read through a uint64_t pointer portably, hence the copy.
    std::memcpy(&stored, b.as<uint8_t>(149), sizeof stored);
    EXPECT_EQ(stored, 7u);
    EXPECT_EQ(fib_mpls_li_get_encap_id(li), 7u);
}

TEST(LabelInfoEncapId, WithoutPlatformRequirement) {
    platform_sizes(16, 0);
    Block b(256);
    auto *li = b.as<fib_mpls_li_st>();
    li->type_bits = FIB_MPLS_LI_TYPE_VC << 1;
    plat::testing::reset();
    EXPECT_EQ(fib_mpls_li_get_encap_id_slot(li), nullptr);
    EXPECT_EQ(fib_mpls_li_get_encap_id(li), FIB_MPLS_LI_ENCAP_ID_NONE);
    // Storing the "none" value without a slot must stay silent, and storing a real id must be
    // reported, so the empty log is checked between the two calls.
    fib_mpls_li_set_encap_id(li, FIB_MPLS_LI_ENCAP_ID_NONE);
    EXPECT_TRUE(plat::testing::syslog_lines().empty());
    fib_mpls_li_set_encap_id(li, 5);
    EXPECT_TRUE(reported("Attempting to set plat-encap-id"));
    EXPECT_EQ(fib_mpls_li_get_encap_id_slot(nullptr), nullptr);
    EXPECT_EQ(fib_mpls_li_get_encap_id(nullptr), FIB_MPLS_LI_ENCAP_ID_NONE);
}

// Each call leaves out one argument. The function returns before any lookup, so no next-hop or
// interface tables are needed.
TEST(LabelInfoTeData, MissingArguments) {
    fib_mpls_li_st *li = nullptr;
    fib_nh_base_st *nh = nullptr;
    EXPECT_EQ(fib_mpls_li_get_te_data_from_ifh(0, true, &li, &nh), 0x4ff40200u);
    EXPECT_EQ(fib_mpls_li_get_te_data_from_ifh(5, true, nullptr, &nh), 0x4ff40200u);
    EXPECT_EQ(fib_mpls_li_get_te_data_from_ifh(5, true, &li, nullptr), 0x4ff40200u);
}

// ---- Multicast paths ----

// An MOL and its MPIs in process memory.
struct MolFixture {
    // Uses the same comparison as the library, so the order in which the nodes are inserted is the
    // one the library's walks expect.
    const shm_wavl_desc_t desc = {fib_mpls_mpi_cmp, fib_mpls_mpi_wavl_findblock};
    Block mol_block{sizeof(fib_mpls_mol_st)};
    // Holds pointers to blocks rather than blocks: when the vector grows only the pointers move,
    // and the tree and queue links into the records stay valid.
    std::vector<std::unique_ptr<Block>> mpis;
    // Initialised from mol_block, so it must be declared after it; members are initialised in the
    // order of declaration.
    fib_mpls_mol_st *mol = mol_block.as<fib_mpls_mol_st>();

    MolFixture() {
        mol->base.fb_type = FIB_DATA_TYPE_MOL;
        // An empty ring is a head that points at itself. The zeroed block would leave null links,
        // and add() follows local_head.prev.
        mol->local_head.next = mol->local_head.prev = &mol->local_head;
    }
    // Adds an MPI to the tree and, if local, to the end of the queue. With counted set to false
    // the entry is queued but local_count is left alone, which makes the queue longer than its
    // count.
    fib_mcast_path_st *add(uint32_t key, uint32_t order, bool local = false, bool counted = true) {
        // The node comes first and the record starts FIB_MPI_NODE_OFFSET bytes later, so the block
        // has to cover both.
        mpis.push_back(std::make_unique<Block>(FIB_MPI_NODE_OFFSET + sizeof(fib_mcast_path_st)));
        auto *mpi = mpis.back()->as<fib_mcast_path_st>(FIB_MPI_NODE_OFFSET);
        mpi->base.fb_type = FIB_DATA_TYPE_MPI;
        mpi->order = order;
        // High byte first, so that the bytewise comparison orders the keys as numbers: 0x0a before
        // 0x10 before 0x20.
        const uint8_t k[4] = {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
        std::memcpy(mpi->key, k, 4);
        plat::testing::wavl_insert(&desc, &mol->mpi_tree, mpis.back()->as<shm_wavl_node_t>());
        if (local) {
            // Insertion before the head, which is the end of the ring. Both links of the new entry
            // are set before its neighbours are changed, because local_head.prev is needed to find
            // the old last entry.
            mpi->local_link.next = &mol->local_head;
            mpi->local_link.prev = mol->local_head.prev;
            mol->local_head.prev->next = &mpi->local_link;
            mol->local_head.prev = &mpi->local_link;
            // The library gets from a queue link to its MPI through this word, so an entry without
            // it would end the walk as if the head had been reached.
            mpi->self = mpi;
            mol->local_count += counted ? 1 : 0;
        }
        return mpi;
    }
    // Takes the entry out of the ring only. Its own links and the MOL's local_count keep their
    // values.
    static void unlink(fib_mcast_path_st *mpi) {
        mpi->local_link.prev->next = mpi->local_link.next;
        mpi->local_link.next->prev = mpi->local_link.prev;
    }
};

// The comparison works on tree nodes, so a test that calls it directly has to step back from the
// MPI to its node.
const void *node_of(const fib_mcast_path_st *mpi) {
    return reinterpret_cast<const char *>(mpi) - FIB_MPI_NODE_OFFSET;
}

TEST(MulticastPath, OrderByKeyThenLargerWordFirst) {
    MolFixture f;
    fib_mcast_path_st *a = f.add(0x10, 1);
    fib_mcast_path_st *b = f.add(0x10, 9);
    fib_mcast_path_st *c = f.add(0x20, 0);
    fib_mcast_path_st *d = f.add(0x0a, 0);
    EXPECT_EQ(fib_mpls_mpi_cmp(node_of(b), node_of(a)), 0);  // equal keys: larger word first
    EXPECT_EQ(fib_mpls_mpi_cmp(node_of(a), node_of(b)), 2);
    EXPECT_EQ(fib_mpls_mpi_cmp(node_of(a), node_of(a)), 1);
    // The keys 0x10 and 0x20 decide here. The order words, 1 and 0, would give the opposite answer
    // if they were compared first, since the larger one sorts in front.
    EXPECT_EQ(fib_mpls_mpi_cmp(node_of(a), node_of(c)), 0);
    EXPECT_EQ(fib_mpls_mpi_cmp(node_of(c), node_of(d)), 2);

    std::vector<fib_mcast_path_st *> seen;
    // The size limit ends the loop even if the tree links went round, so a broken walk fails the
    // comparison below instead of hanging the test.
    for (fib_mcast_path_st *m = fib_mpls_mol_mpi_get_first(f.mol); m != nullptr && seen.size() < 10;
         m = fib_mpls_mol_mpi_get_next(f.mol, m)) {
        seen.push_back(m);
    }
    // Smallest key first: d has 0x0a, then b and a share 0x10 with order 9 before 1, then c has
    // 0x20.
    EXPECT_EQ(seen, (std::vector<fib_mcast_path_st *>{d, b, a, c}));
    EXPECT_EQ(fib_mpls_mpi_table_get_first(nullptr), nullptr);
    EXPECT_EQ(fib_mpls_mpi_table_get_next(&f.mol->mpi_tree, nullptr), nullptr);

    plat::testing::reset();
    EXPECT_EQ(fib_mpls_mol_mpi_get_first(nullptr), nullptr);
    EXPECT_TRUE(reported("mol"));
    // Done last, since a no longer has the type the tree expects. The comparison still returns an
    // answer, and only the report is checked.
    a->base.fb_type = FIB_DATA_TYPE_MOL;
    fib_mpls_mpi_cmp(node_of(a), node_of(b));
    EXPECT_TRUE(reported("mpi1 && (FIB_BASE_GET_TYPE(mpi1) == FIB_DATA_TYPE_MPI)"));
}

struct WalkLog {
    std::vector<fib_mcast_path_st *> seen;
    int answer = 1;
    // Only tested against null; the unlinking itself needs nothing but the entry.
    MolFixture *unlink_from = nullptr;  // the callback takes each entry out of the queue
};

// Removes the entry after noting it, which tests that the walk has read the successor beforehand.
int record(fib_mcast_path_st *mpi, void *arg, fib_dlq_link_st *head) {
    auto *log = static_cast<WalkLog *>(arg);
    log->seen.push_back(mpi);
    EXPECT_NE(head, nullptr);
    if (log->unlink_from != nullptr) {
        MolFixture::unlink(mpi);
    }
    return log->answer;
}

TEST(MulticastPath, LocalQueue) {
    MolFixture f;
    EXPECT_EQ(fib_mpls_mpi_get_next_local(f.mol, nullptr), nullptr);  // empty queue
    fib_mcast_path_st *a = f.add(3, 0, true);
    f.add(4, 0);  // not local
    fib_mcast_path_st *c = f.add(1, 0, true);
    // The queue keeps the order of insertion, not of keys: a with key 3 comes before c with key 1,
    // and the entry with key 4 is absent because it is only in the tree.
    EXPECT_EQ(fib_mpls_mpi_get_next_local(f.mol, nullptr), a);
    EXPECT_EQ(fib_mpls_mpi_get_next_local(f.mol, a), c);
    EXPECT_EQ(fib_mpls_mpi_get_next_local(f.mol, c), nullptr);
    EXPECT_EQ(fib_mpls_mpi_get_next_local(nullptr, nullptr), nullptr);

    WalkLog log;
    EXPECT_EQ(fib_mpls_local_mpi_walk(f.mol, record, &log), 0u);
    EXPECT_EQ(log.seen, (std::vector<fib_mcast_path_st *>{a, c}));

    // A callback answering 0 is reported and the walk goes on.
    plat::testing::reset();
    WalkLog zero;
    zero.answer = 0;
    EXPECT_EQ(fib_mpls_local_mpi_walk(f.mol, record, &zero), 0u);
    EXPECT_EQ(zero.seen.size(), 2u);
    EXPECT_TRUE(reported("local mpi entry walker: callback fn"));

    // A callback that empties the queue ends the walk.
    WalkLog draining;
    draining.unlink_from = &f;
    // Needs to be the last walk over this fixture, as the queue is empty afterwards. The count
    // stays 2, so both entries are still visited and the walk ends without exceeding it.
    EXPECT_EQ(fib_mpls_local_mpi_walk(f.mol, record, &draining), 0u);
    EXPECT_EQ(draining.seen, (std::vector<fib_mcast_path_st *>{a, c}));

    EXPECT_EQ(fib_mpls_local_mpi_walk(nullptr, record, &log), 0x4ff40200u);
    EXPECT_EQ(fib_mpls_local_mpi_walk(f.mol, nullptr, &log), 0x4ff40200u);
}

TEST(MulticastPath, LocalWalkStopsAtTheCount) {
    MolFixture f;
    fib_mcast_path_st *a = f.add(1, 0, true);
    fib_mcast_path_st *b = f.add(2, 0, true);
    // Leaves local_count at 2 with three entries queued. After a and b the walk has made two calls
    // and stops before this third one, yet still returns 0.
    f.add(3, 0, true, false);  // in the queue, not counted
    plat::testing::reset();
    WalkLog log;
    EXPECT_EQ(fib_mpls_local_mpi_walk(f.mol, record, &log), 0u);
    EXPECT_EQ(log.seen, (std::vector<fib_mcast_path_st *>{a, b}));
    EXPECT_TRUE(reported("local MPI walk exceeded"));

    // A queue that goes round (a damaged ring) is bounded by the count too.
    b->local_link.next = &a->local_link;
    WalkLog looping;
    EXPECT_EQ(fib_mpls_local_mpi_walk(f.mol, record, &looping), 0u);
    // The ring now leads from b back to a and never meets the head. The count of 2 ends the walk
    // when a comes up for the second time.
    EXPECT_EQ(looping.seen.size(), 2u);
}

TEST(MulticastPath, PlatformDataNeedsAllArguments) {
    MolFixture f;
    int a = 0, b = 0;
    // 22 is EINVAL. The null cases and the wrong record type share this code, and they are checked
    // before the host function is looked for.
    EXPECT_EQ(fib_mpls_mol_get_pddata(nullptr, &a, &b), 22);
    EXPECT_EQ(fib_mpls_mol_get_pddata(f.mol, nullptr, &b), 22);
    EXPECT_EQ(fib_mpls_mol_get_pddata(f.mol, &a, nullptr), 22);
    f.mol->base.fb_type = FIB_DATA_TYPE_MPI;
    EXPECT_EQ(fib_mpls_mol_get_pddata(f.mol, &a, &b), 22);
    f.mol->base.fb_type = FIB_DATA_TYPE_MOL;
    // No host function in a test program.
    EXPECT_EQ(static_cast<uint32_t>(fib_mpls_mol_get_pddata(f.mol, &a, &b)), 0x4ff40400u);
}

TEST(LsmId, CompareNeedsTwoLsmIds) {
    fib_mpls_lsm_id_st a{}, b{};
    a.base.fb_type = b.base.fb_type = FIB_DATA_TYPE_LSM_ID;
    a.lsm_id = 5;
    b.lsm_id = 9;
    EXPECT_EQ(get_fib_mpls_lsmid_compare(), &fib_mpls_lsmid_compare);
    EXPECT_EQ(fib_mpls_lsmid_compare(&a, &b), 0);
    EXPECT_EQ(fib_mpls_lsmid_compare(&b, &a), 2);
    EXPECT_EQ(fib_mpls_lsmid_compare(&a, &a), 1);
    b.base.fb_type = FIB_DATA_TYPE_MPI;
    // A record of another type and a null both give 3, kept apart from the ordering answers 0, 1
    // and 2.
    EXPECT_EQ(fib_mpls_lsmid_compare(&a, &b), 3);
    EXPECT_EQ(fib_mpls_lsmid_compare(nullptr, &a), 3);
}

// ---- Next-hop ids, LISP, cofo ----

TEST(NhidEntry, CompareByNhid) {
    fib_nhid_entry_st a{}, b{};
    a.nhid = 7;
    b.nhid = 70;
    EXPECT_EQ(fib_nhid_entry_avl_compare_by_nhid(&a.node, &b.node), 0);
    EXPECT_EQ(fib_nhid_entry_avl_compare_by_nhid(&b.node, &a.node), 2);
    EXPECT_EQ(fib_nhid_entry_avl_compare_by_nhid(&a.node, &a.node), 1);
    plat::testing::reset();
    fib_nhid_entry_avl_compare_by_nhid(nullptr, &a.node);
    EXPECT_FALSE(plat::testing::syslog_lines().empty());
}

TEST(Lisp, MappingsOfAnRlocTable) {
    fib_lisp_rloc_tbl_st rloc{};
    fib_lisp_iid_mapping_st m[3]{};
    const uint32_t iids[] = {40, 10, 25};
    for (int i = 0; i < 3; ++i) {
        m[i].iid = iids[i];
        m[i].eid_tbl_id[0] = 100 + i;
        m[i].eid_tbl_id[1] = 200 + i;
        // The entries go in as 40, 10, 25, so the tree has to do the ordering. ASSERT ends the
        // test at a failed insertion, as the lookups below rely on all three.
        ASSERT_EQ(plat::testing::avl_insert(&rloc.iid_tree, &m[i].node, fib_lisp_iid_mapping_compare),
                  nullptr);
    }
    EXPECT_EQ(fib_lisp_rloc_tbl_iid_mapping_find(&rloc, 25), &m[2]);
    EXPECT_EQ(fib_lisp_rloc_tbl_iid_mapping_find(&rloc, 26), nullptr);
    EXPECT_EQ(fib_lisp_rloc_tbl_iid_mapping_find(nullptr, 25), nullptr);
    fib_lisp_rloc_tbl_st empty{};
    EXPECT_EQ(fib_lisp_rloc_tbl_iid_mapping_find(&empty, 25), nullptr);

    uint32_t id = 0;
    EXPECT_TRUE(fib_lisp_rloc_tbl_iid_mapping_eid_tbl_id_get(&m[1], 1, &id));
    // Entry i carries 100 + i and 200 + i, so the value names both its entry and its index: 201
    // can only be index 1 of m[1].
    EXPECT_EQ(id, 201u);
    EXPECT_TRUE(fib_lisp_rloc_tbl_iid_mapping_eid_tbl_id_get(&m[1], 0, &id));
    EXPECT_EQ(id, 101u);
    // Index 2 is past the two table ids filled above and must be refused by the return value.
    EXPECT_FALSE(fib_lisp_rloc_tbl_iid_mapping_eid_tbl_id_get(&m[1], 2, &id));

    EXPECT_EQ(fib_lisp_iid_mapping_to_avl_node(&m[0]), &m[0].node);
    EXPECT_EQ(fib_lisp_iid_mapping_from_avl_node(&m[0].node), &m[0]);
    EXPECT_EQ(fib_lisp_iid_mapping_from_avl_node(nullptr), nullptr);
    EXPECT_EQ(fib_lisp_iid_mapping_to_avl_node(nullptr), nullptr);
    EXPECT_EQ(fib_lisp_iid_mapping_from_fib_base(&m[0].base), &m[0]);
    plat::testing::reset();
    fib_lisp_iid_mapping_compare(&m[0].node, nullptr);
    EXPECT_TRUE(reported("me2 != NULL"));
}

TEST(Lisp, RlocAddressFamilies) {
    const uint8_t v4[4] = {10, 0, 0, 1};
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
    const struct {
        uint16_t protocol;
        const uint8_t *addr;
        uint32_t af;
    } cases[] = {{FIB_PROTOCOL_IPV4, v4, 0}, {FIB_PROTOCOL_IPV6, v6, 1}, {FIB_PROTOCOL_IPV6, mapped, 0}};
    for (const auto &c : cases) {
        fib_prefix_st p{c.protocol, static_cast<uint16_t>(c.protocol == FIB_PROTOCOL_IPV4 ? 32 : 128), 0,
                        c.addr};
        EXPECT_EQ(fib_lisp_rloc_get_transport_af_from_rloc_dest(&p), c.af) << c.protocol;
    }
    plat::testing::reset();
    fib_prefix_st mpls{FIB_PROTOCOL_MPLS, 20, 0, v4};
    // An unsupported protocol gives 0, the same answer as IPv4, so the log line is the only way to
    // tell the two apart.
    EXPECT_EQ(fib_lisp_rloc_get_transport_af_from_rloc_dest(&mpls), 0u);
    EXPECT_TRUE(reported("RLOC host prefix AF unsupported [2]"));

    // The flri's payload is the protocol of its EID FIB table.
    Block flri_block(256);
    auto *flri = flri_block.as<fib_lisp_rloc_st>();
    fib_table_st table{};
    fib_lisp_eid_tbl_st eid{};
    eid.fib_table = &table;
    EXPECT_EQ(fib_lisp_eid_tbl_to_fib_table(&eid), &table);
    plat::testing::reset();
    // The block is zeroed, so the flri has no EID table yet. The answer is then 3, which is
    // neither the 0 nor the 1 used for the address families, together with a report.
    EXPECT_EQ(fib_lisp_rloc_get_payload_af_from_flri(flri), 3u);
    EXPECT_TRUE(reported("assert flri has associated eid fib table"));
    const fib_lisp_eid_tbl_st *eid_ptr = &eid;
    // The EID table pointer sits at a byte offset rather than in a named member here, so it is
    // copied in as raw bytes.
    std::memcpy(flri_block.as<uint8_t>(FIB_LISP_RLOC_EID_OBJ_OFFSET), &eid_ptr, sizeof eid_ptr);
    table.protocol = FIB_PROTOCOL_IPV4;
    EXPECT_EQ(fib_lisp_rloc_get_payload_af_from_flri(flri), 0u);

    // Terminal: an IPv6 transport carrying IPv4.
    flri->dst = fib_prefix_st{FIB_PROTOCOL_IPV6, 128, 0, v6};
    // Transport and payload are both needed for the answer. Native IPv6 over an IPv4 table is
    // terminal; the mapped address makes the transport IPv4, and an IPv6 table makes the payload
    // IPv6, so neither of the later cases is.
    EXPECT_TRUE(fib_lisp_rloc_flri_is_terminal(flri));
    flri->dst = fib_prefix_st{FIB_PROTOCOL_IPV6, 128, 0, mapped};
    EXPECT_FALSE(fib_lisp_rloc_flri_is_terminal(flri));
    flri->dst = fib_prefix_st{FIB_PROTOCOL_IPV6, 128, 0, v6};
    table.protocol = FIB_PROTOCOL_IPV6;
    EXPECT_FALSE(fib_lisp_rloc_flri_is_terminal(flri));
}

TEST(Cofo, CompareById) {
    fib_cofo_tbl_entry_st a{}, b{};
    a.table_id = 3;
    b.table_id = 30;
    a.sdr_id = 99;  // other fields play no part
    EXPECT_EQ(fib_cofo_tbl_db_comp_id(&a.node, &b.node), 0);
    EXPECT_EQ(fib_cofo_tbl_db_comp_id(&b.node, &a.node), 2);
    b.table_id = 3;
    // Equal table ids are enough for a match, even though a has sdr_id 99 and b has 0.
    EXPECT_EQ(fib_cofo_tbl_db_comp_id(&a.node, &b.node), 1);
    EXPECT_EQ(fib_cofo_tbl_db_findblock(&a.node), &a);
    EXPECT_EQ(fib_cofo_tbl_db_findblock(nullptr), nullptr);
    EXPECT_EQ(fib_cofo_tbl_id_ctl_get(&a), &a);
    plat::testing::reset();
    fib_cofo_tbl_db_comp_id(nullptr, &b.node);
    EXPECT_TRUE(reported("(n1 != NULL) && (n2 != NULL)"));
}

TEST(Cofo, CompareByRouteDistinguisher) {
    struct Case {
        uint32_t sdr1;
        uint8_t proto1;
        uint64_t rd1;
        uint32_t sdr2;
        uint8_t proto2;
        uint64_t rd2;
        int result;
    };
    // Each row differs at the field that must decide, and the first two give later fields the
    // opposite order. In the third, 1 << 40 against 5 shows that the full 64 bits count: the low
    // 32 bits alone would be 0 against 5 and reverse the answer.
    const Case cases[] = {
        {1, 9, 9, 2, 0, 0, 0},           // the SDR id decides first
        {2, 0, 9, 2, 1, 0, 0},           // then the protocol
        {2, 1, 1ull << 40, 2, 1, 5, 2},  // then the 64-bit route distinguisher
        {2, 1, 5, 2, 1, 5, 1},
    };
    for (const Case &c : cases) {
        fib_cofo_tbl_entry_st a{}, b{};
        a.sdr_id = c.sdr1;
        a.protocol = c.proto1;
        a.rd = c.rd1;
        b.sdr_id = c.sdr2;
        b.protocol = c.proto2;
        b.rd = c.rd2;
        EXPECT_EQ(fib_cofo_tbl_db_comp_rd(&a.node, &b.node), c.result);
        // Swapping the arguments must mirror the result: 2 - 0 is 2, 2 - 2 is 0, and equality
        // stays at 1.
        EXPECT_EQ(fib_cofo_tbl_db_comp_rd(&b.node, &a.node), 2 - c.result);
    }
}

}  // namespace
