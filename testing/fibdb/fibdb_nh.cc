/*
 * Adds next-hop and feature-block records to AVL trees that hang off an interface extension. The
 * extension record is read and written through byte offsets, and a tree is created in the common
 * window the first time its pointer is found null. Keys are filled in before the insert, which
 * decides the record's place, and null is returned when a step fails.
 */
#include "fibdb/fibdb_nh.h"

#include <arpa/inet.h>

#include <cstring>

#include "plat/avl.h"
#include "plat/testing_shm.h"

namespace fib::testing {

namespace {

template <class T>
T *ext_word(fib_idb_ext_base_st *ext, std::uint32_t offset) {
    T *value = nullptr;
    // Copying the bytes reads a pointer at any offset without relying on a typed field or on
    // alignment.
    std::memcpy(&value, reinterpret_cast<std::uint8_t *>(ext) + offset, sizeof value);
    return value;
}

template <class T>
void set_ext_word(fib_idb_ext_base_st *ext, std::uint32_t offset, T *value) {
    std::memcpy(reinterpret_cast<std::uint8_t *>(ext) + offset, &value, sizeof value);
}

// A tree in the common window, set up with `compare_name` (resolved by name in every process).
avl_tree_t *make_tree(FibDb &db, std::uint32_t payload, std::uint32_t compare_id, const char *compare_name) {
    auto *tree = db.alloc<avl_tree_t>(FIB_SHM_COMMON);
    if (tree == nullptr || plat::testing::avl_tree_setup(tree, payload, compare_id, compare_name) != 0) {
        return nullptr;
    }
    return tree;
}

}  // namespace

std::vector<std::uint8_t> addr_bytes(const char *text) {
    std::uint8_t buf[16] = {};
    if (inet_pton(AF_INET, text, buf) == 1) {
        return {buf, buf + 4};
    }
    if (inet_pton(AF_INET6, text, buf) == 1) {
        return {buf, buf + 16};
    }
    return {};
}

std::vector<std::uint8_t> ipless_key(std::uint32_t ifh) {
    std::vector<std::uint8_t> key(4);
    // The handle keeps the host's byte order; on a little-endian machine 0x01020304 becomes 04 03
    // 02 01.
    std::memcpy(key.data(), &ifh, sizeof ifh);
    return key;
}

fib_nh_base_st *next_hop(FibDb &db, fib_idb_st *idb, std::uint8_t ext_id, const NextHop &nh) {
    if (idb == nullptr || ext_id >= FIB_IDB_EXT_COUNT || nh.addr.size() > 16) {
        return nullptr;
    }
    fib_idb_ext_base_st *ext = idb->ext[ext_id] != nullptr ? idb->ext[ext_id] : db.interface_ext(idb, ext_id);
    if (ext == nullptr) {
        return nullptr;
    }
    auto *tree = ext_word<avl_tree_t>(ext, FIB_IDB_EXT_NH_TREE_OFFSET);
    if (tree == nullptr) {
        // Payloads are sized for IPv6 even when the hop is IPv4, so next hops of either family fit
        // in the same tree.
        tree = make_tree(db, FIB_NH_SIZE_IPV6, kNhCompareId, "fib_nh_compare");
        if (tree == nullptr) {
            return nullptr;
        }
        set_ext_word(ext, FIB_IDB_EXT_IDB_OFFSET, idb);
        set_ext_word(ext, FIB_IDB_EXT_NH_TREE_OFFSET, tree);
    }
    auto *rec =
        static_cast<fib_nh_base_st *>(db.alloc(FIB_SHM_COMMON, avl_tree_object_size(FIB_NH_SIZE_IPV6)));
    if (rec == nullptr) {
        return nullptr;
    }
    rec->base.fb_type = FIB_DATA_TYPE_NHINFO;
    rec->base.refcount = 1;
    rec->idb = idb;
    rec->adj = nh.adj;
    rec->ifh = nh.ifh;
    // Packs interface kind, hop kind, address protocol, link and extension id from bits 0, 3, 5, 7
    // and 10. With iftype 3, kind 1, address protocol 1, link 2 and extension 2 this is 3 + 8 + 32
    // + 256 + 2048 = 0x92b. Values too wide for the first four fields are masked so that they
    // cannot spill into a neighbour.
    rec->type_word = (nh.iftype & 7u) | (nh.kind & 3u) << 3 | (nh.addr_proto & 3u) << 5 |
                     (nh.link & 7u) << 7 | std::uint32_t{ext_id} << 10;
    std::memcpy(rec->nh_addr, nh.addr.data(), nh.addr.size());
    return plat::testing::avl_tree_insert(tree, rec) == 0 ? rec : nullptr;
}

fib_feature_blk_avl_entry_st *feature_block(FibDb &db, fib_idb_ext_base_st *ext, std::uint32_t ifh) {
    if (ext == nullptr) {
        return nullptr;
    }
    // The extension's thread protocol: 0 for extensions 0 and 1, 1 for 2 and 3.
    fib_shm_proto_root_st *root = db.proto_root(ext->ext_id < 2 ? 0 : 1);
    const std::size_t object = avl_tree_object_size(sizeof(fib_feature_blk_avl_entry_st));
    // The search key belongs to the protocol root and is shared by its extensions. It has the size
    // of a full tree object and is made before any entry, so a tree filled here has its key ready.
    if (root->feature_block_key == nullptr &&
        (root->feature_block_key = db.alloc(FIB_SHM_COMMON, object)) == nullptr) {
        return nullptr;
    }
    auto *tree = ext_word<avl_tree_t>(ext, FIB_IDB_EXT_FEATURE_TREE_OFFSET);
    if (tree == nullptr) {
        tree = make_tree(db, sizeof(fib_feature_blk_avl_entry_st), kFeatureBlkCompareId,
                         "fib_feature_blk_compare");
        if (tree == nullptr) {
            return nullptr;
        }
        set_ext_word(ext, FIB_IDB_EXT_FEATURE_TREE_OFFSET, tree);
    }
    auto *entry = static_cast<fib_feature_blk_avl_entry_st *>(db.alloc(FIB_SHM_COMMON, object));
    if (entry == nullptr) {
        return nullptr;
    }
    entry->ifh = ifh;
    return plat::testing::avl_tree_insert(tree, entry) == 0 ? entry : nullptr;
}

}  // namespace fib::testing
