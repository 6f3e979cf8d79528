/*
 * Fakes the client side of a resource id service for tests. A request is allocated, given ids,
 * submitted in bulk and freed, and each of these calls is logged with its arguments, whether or
 * not it succeeds. No ids are actually assigned. Requests are also tracked in a live set so a test
 * can detect leaks, and object gids come from a table the test fills.
 */
#include "plat/grid.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "plat/testing_grid.h"
#include "state.h"

struct grid_client_req {
    std::uint16_t res_type;
    std::uint32_t count;
};

namespace {

using plat::testing::GridCall;

struct Grid {
    std::mutex mu;
    std::vector<GridCall> calls;
    std::map<const void *, std::uint64_t> gids;
    // Holds addresses only, for counting. After a reset an older request can still be freed: the
    // erase finds nothing and the delete goes ahead.
    std::set<const grid_client_req *> live;
};

Grid &grid() {
    static Grid *g = [] {
        auto *created = new Grid;
        plat::detail::add_reset_hook([] {
            Grid &r = grid();
            std::lock_guard lock(r.mu);
            r.calls.clear();
            r.gids.clear();
            r.live.clear();  // requests still open are the test's leak, not ours to free
        });
        return created;
    }();
    return *g;
}

// Takes the grid lock itself, so callers must not already hold it.
void record(GridCall call) {
    Grid &g = grid();
    std::lock_guard lock(g.mu);
    g.calls.push_back(std::move(call));
}

}  // namespace

// Logged last so that the entry can carry the new pointer; an injected failure is logged with a
// null request.
extern "C" grid_client_req_t *grid_client_res_id_alloc(uint16_t res_type, uint32_t count) {
    GridCall call{.fn = "grid_client_res_id_alloc", .count = count, .res_type = res_type};
    std::uint32_t status = 0;
    grid_client_req_t *req = nullptr;
    if (!plat::detail::should_fail("grid_client_res_id_alloc", &status)) {
        req = new grid_client_req{res_type, count};
        std::lock_guard lock(grid().mu);
        grid().live.insert(req);
    }
    call.req = req;
    record(std::move(call));
    return req;
}

extern "C" zerkno grid_client_res_id_add(grid_client_req_t *req, uint32_t index, uint64_t grid_id,
                                         uint32_t flags, uint32_t kind, uint32_t options,
                                         const uint8_t *key) {
    GridCall call{.fn = "grid_client_res_id_add",
                  .req = req,
                  .index = index,
                  .flags = flags,
                  .kind = kind,
                  .options = options,
                  .grid_id = grid_id};
    if (key != nullptr) {
        // Copies a fixed GRID_KEY_AREA_SIZE bytes, so a non-null key must point to at least that
        // many. The copy lets the caller reuse its buffer.
        call.key.assign(key, key + GRID_KEY_AREA_SIZE);
    }
    record(std::move(call));
    std::uint32_t status = 0;
    if (plat::detail::should_fail("grid_client_res_id_add", &status)) {
        return status;
    }
    return req == nullptr || key == nullptr ? 22 : 0;
}

// Only logs the submission: the request is not changed and ctx is kept as a pointer, with no
// completion called.
extern "C" zerkno grid_client_res_id_alloc_req_bulk(uint32_t flags, uint16_t res_type, uint32_t count,
                                                    grid_client_req_t *req, void *ctx) {
    record(GridCall{.fn = "grid_client_res_id_alloc_req_bulk",
                    .req = req,
                    .count = count,
                    .flags = flags,
                    .res_type = res_type,
                    .ctx = ctx});
    std::uint32_t status = 0;
    if (plat::detail::should_fail("grid_client_res_id_alloc_req_bulk", &status)) {
        return status;
    }
    return req == nullptr ? 22 : 0;
}

extern "C" void grid_client_res_id_free(grid_client_req_t *req) {
    record(GridCall{.fn = "grid_client_res_id_free", .req = req});
    if (req == nullptr) {
        return;
    }
    {
        // Erased before the delete: once freed, the address could be handed to another thread's
        // new request, and a late erase would drop that one from the set.
        std::lock_guard lock(grid().mu);
        grid().live.erase(req);
    }
    delete req;
}

// Returns 0 for an object that has no gid set, which a test cannot tell from a gid set to 0.
extern "C" uint64_t rud_srv_evinh_get_gid(const void *object) {
    record(GridCall{.fn = "rud_srv_evinh_get_gid", .object = object});
    Grid &g = grid();
    std::lock_guard lock(g.mu);
    const auto it = g.gids.find(object);
    return it == g.gids.end() ? 0 : it->second;
}

namespace plat::testing {

std::vector<GridCall> grid_calls() {
    std::lock_guard lock(grid().mu);
    return grid().calls;
}

void grid_set_gid(const void *object, std::uint64_t gid) {
    std::lock_guard lock(grid().mu);
    grid().gids[object] = gid;
}

// Counts requests allocated since the last reset and not yet freed.
int grid_requests_live() {
    std::lock_guard lock(grid().mu);
    return static_cast<int>(grid().live.size());
}

}  // namespace plat::testing
