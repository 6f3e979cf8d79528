// The layer-2 path library of the platform: answers the packet-path interface of an entry
// (the interface a test stored through test_l2adj_set_idb) and records each call.
#include "aib_bundle.h"
#include "plugin_record.h"

namespace {
void *g_idb = nullptr;
zerkno g_status = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) void test_l2adj_set_idb(void *idb, zerkno status) {
    g_idb = idb;
    g_status = status;
}

extern "C" __attribute__((visibility("default"))) zerkno aib_platform_get_wirepath_idb(aib_entry_st *entry,
                                                                                       void **idb) {
    record("aib_platform_get_wirepath_idb", entry, 0, 0, 0, 0, nullptr, 0);
    *idb = g_idb;
    return g_status;
}
