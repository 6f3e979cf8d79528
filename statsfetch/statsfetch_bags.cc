// The statistics daemon's bag descriptors (gen/statsd_bags.def), their getters and their
// registration with the bag library.
#include <cstdint>
#include <iterator>

#include "statsfetch.h"

// The .def file must give an offsets array before the info row that uses it, because STATSD_INFO
// pastes the same name and k to find it.
#define STATSD_OFFSETS(name, k, ...) static constexpr uint64_t name##_offsets_##k[] = {__VA_ARGS__};
#define STATSD_INFO_BEGIN(name) static const bag_field_info_st name##_info[] = {
#define STATSD_INFO(name, k, number, size) {number, size, name##_offsets_##k},
#define STATSD_INFO_END(name) \
    }                         \
    ;
// The leading 1 fills the descriptor's format word. extern "C" gives the const object external
// linkage, so other files can link to it.
#define STATSD_BAG(name, bag, library, word0, word1, schema_long, schema)                  \
    extern "C" const bag_desc_st name##_bag = {1,       bag,         word0,       word1,   \
                                               library, name##_info, schema_long, schema}; \
    extern "C" const bag_desc_st *name##_bag_getfn(void) { return &name##_bag; }
#include "statsd_bags.def"
#undef STATSD_OFFSETS
#undef STATSD_INFO_BEGIN
#undef STATSD_INFO
#undef STATSD_INFO_END
#undef STATSD_BAG

namespace {

// Registers the descriptors as one batch: start, one call per descriptor in array order, then end,
// whose result becomes the caller's.
zerkno register_all(const bag_desc_st *const *descs, std::size_t n) {
    zerkno rc = bag_register_start();
    // A failed start opened no batch, so there is nothing to abort.
    if (rc != 0) {
        return rc;
    }
    for (std::size_t i = 0; i < n; ++i) {
        rc = bag_register(descs[i]);
        if (rc != 0) {
            // The abort withdraws the descriptors already accepted. The caller gets the code of
            // the failed registration.
            bag_register_abort();
            return rc;
        }
    }
    return bag_register_end();
}

}  // namespace

extern "C" zerkno bag_register_all_statsd_types_bags(void) {
    static const bag_desc_st *const descs[] = {&stats_data_bag};
    return register_all(descs, std::size(descs));
}

extern "C" zerkno bag_register_all_statsd_bags(void) {
    // The library sees the descriptors in this order.
    static const bag_desc_st *const descs[] = {
        &ifstatsbag_generic_bag, &ifstatsbag_basic_bag,     &statsdbag_datarate_bag,
        &ifstatsbag_proto_bag,   &statsbag_accounting_bag,  &statsbag_flow_bag,
        &ifstatsbag_srp_bag,     &statsbag_ethernet_l1_bag, &statsbag_ethernet_l2_bag};
    return register_all(descs, std::size(descs));
}
