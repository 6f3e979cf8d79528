// Test side of the resource-id and data-plane clients: every call recorded in order, the grid
// id of each object and the server's answer set by the test. Failures: fail_call() on
// "grid_client_res_id_alloc" (no request made), "grid_client_res_id_add" and
// "grid_client_res_id_alloc_req_bulk" (the status is answered).
#ifndef PLAT_TESTING_GRID_H
#define PLAT_TESTING_GRID_H

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "plat/grid.h"

namespace plat::testing {

struct GridCall {
    std::string fn;             // the entry point called
    const void *req = nullptr;  // the request handle (alloc: the one made, or null)
    std::uint32_t index = 0, count = 0, flags = 0, kind = 0, options = 0;
    std::uint16_t res_type = 0;
    std::uint64_t grid_id = 0;
    const void *object = nullptr;  // rud_srv_evinh_get_gid
    void *ctx = nullptr;
    std::vector<std::uint8_t> key;  // add: a copy of the key area
};

FWD_EXPORT std::vector<GridCall> grid_calls();
// The answer of rud_srv_evinh_get_gid for an object (0 for one never set).
FWD_EXPORT void grid_set_gid(const void *object, std::uint64_t gid);
// Requests made and not freed yet.
FWD_EXPORT int grid_requests_live();

}  // namespace plat::testing

#endif
