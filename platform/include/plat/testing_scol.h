// Test side of the statistics collector: what was bound, specified and registered, and the
// collector's own events driven by the test (type ids reported, polls). Failures: fail_call()
// on "scol_bind", "scol_specify_callback", "scol_register_stats_type" and "scol_register_id".
// testing::reset() forgets everything (connections and features handed out stay valid).
#ifndef PLAT_TESTING_SCOL_H
#define PLAT_TESTING_SCOL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "plat/bag.h"
#include "plat/scol.h"

namespace plat::testing {

struct ScolFeature {
    scol_feature_t *handle = nullptr;
    scol_callbacks_st callbacks{};
};

// One scol_register_stats_type call: a copy of its records and its callback.
struct ScolTypeRegistration {
    std::vector<scol_stats_type_st> types;
    scol_reg_cb_t cb = nullptr;
    void *ctx = nullptr;
};

struct ScolIdRegistration {
    scol_feature_t *feature = nullptr;
    std::vector<std::uint32_t> type_ids;
    std::uint32_t id_kind = 0;
    std::vector<std::uint32_t> ids;
    std::uint32_t operation = 0;
};

FWD_EXPORT int scol_bind_calls();
FWD_EXPORT std::vector<ScolFeature> scol_features();
FWD_EXPORT std::vector<ScolTypeRegistration> scol_type_registrations();
FWD_EXPORT std::vector<ScolIdRegistration> scol_id_registrations();
FWD_EXPORT void scol_id_registrations_clear();

// Answers registration `index` as the collector would: every type gets the next id of a
// counter that starts at `first_id` (ids are remembered per type name, so a type registered
// again keeps its id). Returns the ids given, in record order.
FWD_EXPORT std::vector<std::uint32_t> scol_assign_ids(std::size_t index, std::uint32_t first_id = 0x100);
// The id the collector gave a type name, or 0.
FWD_EXPORT std::uint32_t scol_type_id(const std::string &type_name);

// A poll of one feature: its collect callback with `entries`, then `inspect` (when given) over
// what the callback hung on them, then the release function it handed back (when it handed one).
struct ScolPoll {
    zerkno rc = 0;
    std::uint32_t status = 0;
    bool released = false;
    zerkno release_rc = 0;
};
FWD_EXPORT ScolPoll scol_poll(scol_feature_t *feature, std::vector<scol_req_entry_st> &entries,
                              const std::function<void(std::vector<scol_req_entry_st> &)> &inspect = {});

// What the collector keeps of a format-101 entry: a "stats_data" record encoded with `desc`
// (the statistics daemon's descriptor) into the system database's item store under `path`.
// 0, or the encoder's code.
FWD_EXPORT zerkno scol_store_entry(const scol_req_entry_st &entry, const bag_desc_st *desc,
                                   const std::string &path);

}  // namespace plat::testing

#endif
