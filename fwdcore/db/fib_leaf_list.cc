// The leaves of one route: its IP leaf and its label leaves, linked in a ring through each
// leaf's next-leaf pointer. The ring lives in shared memory and is read without locks, so the
// walk stops after FIB_LEAF_LIST_MAX_LEAVES leaves instead of following a ring that never closes.
#include "diag/report.h"
#include "fib_assert.h"
#include "fib_client.h"
#include "fib_db_cl.h"
#include "fib_objects.h"

FIB_DEFINE_PATH_COPY();

namespace {

constexpr zerkno kInconsistent = 0x4ff47200u;

}  // namespace

extern "C" zerkno fib_get_leaf_list(fib_leaf_st *first, fib_leaf_st **ip_leaf, fib_leaf_st **label_leaves,
                                    uint32_t capacity, uint32_t *count) {
    if (ip_leaf != nullptr) {
        *ip_leaf = nullptr;
    }
    if (count != nullptr) {
        *count = 0;
    }
    if (label_leaves == nullptr) {
        capacity = 0;
    }
    uint32_t labels = 0;
    fib_leaf_st *ip = nullptr;
    uint32_t walked = 0;
    for (fib_leaf_st *leaf = first; leaf != nullptr; leaf = leaf->next_leaf) {
        bool ok = leaf->table != nullptr && walked < FIB_LEAF_LIST_MAX_LEAVES;
        if (ok && leaf->table->protocol == FIB_PROTOCOL_MPLS) {
            ok = labels < capacity;
            if (ok) {
                label_leaves[labels++] = leaf;
            }
        } else if (ok) {
            ok = ip == nullptr;
            if (ok) {
                ip = leaf;
                if (ip_leaf != nullptr) {
                    *ip_leaf = leaf;
                }
            }
        }
        if (!ok) {
            fib_assert_compat(fib_path_copy, __func__, __LINE__, "FALSE", "%s",
                              fib_assert_get_no_help_format_str());
            return kInconsistent;
        }
        ++walked;
        if (leaf->next_leaf == first) {
            break;
        }
    }
    if (count != nullptr) {
        *count = labels;
    }
    return 0;
}
