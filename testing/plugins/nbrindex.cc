// The neighbour-index library of the platform: records the programming calls of external types
// 0 and 5.
#include "aib_bundle.h"
#include "plugin_record.h"

extern "C" __attribute__((visibility("default"))) zerkno aib_platform_program(aib_ext_call_rec_st *rec) {
    record("aib_platform_program", rec, rec->arg64, rec->arg32a, rec->arg32b, 0, rec->data, rec->data_length);
    return 0;
}
