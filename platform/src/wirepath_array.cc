/*
 * Looks up an interface's node by protocol id: index selects an entry of node_index, which gives
 * the node's position, so the two numbers usually differ.
 */
#include "plat/wirepath_array.h"

extern "C" void *wirepath_dll_array_element_lookup(wirepath_idb_st *idb, uint32_t array, uint32_t index,
                                                   uint32_t) {
    if (idb == nullptr || array != WIREPATH_ARRAY_NODES || idb->nodes == nullptr ||
        index >= WIREPATH_PROTO_MAX || idb->node_index[index] < 0 ||
        idb->node_index[index] >= WIREPATH_NODE_MAX) {
        return nullptr;
    }
    return &idb->nodes[idb->node_index[index]];
}
