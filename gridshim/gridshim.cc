/*
 * Turns a caller's array of entries into one request to the resource-id client. Each entry is
 * checked, marked in its key area and added; then the request is sent once and freed. A failure
 * ends the run at that entry, and earlier entries keep their marks.
 */
#include "gridshim.h"

#include <cstring>

#include "plat/grid.h"

static_assert(ZOL_EVINH_KEY_AREA_SIZE == GRID_KEY_AREA_SIZE);

namespace {

constexpr zerkno kInvalid = 22;   // EINVAL
constexpr zerkno kNoMemory = 12;  // ENOMEM

}  // namespace

extern "C" zol_evinh_grid_id_t zol_evinh_grid_encode(uint32_t low, uint32_t high) {
    // Widening before the shift keeps the high half: (5, 7) gives 0x0000000700000005.
    return (zol_evinh_grid_id_t{high} << 32) | low;
}

extern "C" void zol_evinh_grid_decode(zol_evinh_grid_id_t, uint32_t *, uint32_t *) {}

extern "C" zerkno zol_evinh_grid_register_req(uint32_t, void *) { return 0; }

extern "C" zerkno zol_evinh_grid_alloc_req(uint32_t, void *, void *) { return 0; }

extern "C" zerkno zol_evinh_grid_free_req(uint32_t, zol_evinh_grid_id_t, void *) { return 0; }

extern "C" zerkno zol_evinh_grid_alloc_req_bulk(uint32_t res_type, uint32_t count,
                                                zol_evinh_bulk_entry_st *entries, void *ctx) {
    if (count == 0) {
        return 0;
    }
    if (entries == nullptr) {
        return kInvalid;
    }
    // The client takes 16 bits, so 0x12345 goes out as 0x2345.
    const auto type16 = static_cast<uint16_t>(res_type);
    grid_client_req_t *req = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        zol_evinh_bulk_entry_st &entry = entries[i];
        if (entry.object == nullptr) {
            grid_client_res_id_free(req);
            return kInvalid;
        }
        uint16_t k = 0;
        // Copied bytewise, so the object needs no alignment or declared type.
        std::memcpy(&k, static_cast<const unsigned char *>(entry.object) + ZOL_EVINH_OBJ_KEY_INDEX_OFFSET,
                    sizeof k);
        // The index comes from the caller's object: outside the key area nothing is written.
        if (k >= ZOL_EVINH_KEY_AREA_SIZE) {
            grid_client_res_id_free(req);
            return kInvalid;
        }
        // The entry's grid id, as the data plane knows it, goes with the entry into the request.
        const zol_evinh_grid_id_t gid = rud_srv_evinh_get_gid(entry.object);
        // Must precede the add, which is handed this key area.
        entry.key_area[k] = ZOL_EVINH_KEY_MARK;
        // Made at the first valid entry but sized for the whole batch.
        if (req == nullptr) {
            req = grid_client_res_id_alloc(type16, count);
            if (req == nullptr) {
                return kNoMemory;
            }
        }
        const zerkno rc = grid_client_res_id_add(req, i, gid, 1, 2, 0, entry.key_area);
        if (rc != 0) {
            grid_client_res_id_free(req);
            return rc;
        }
    }
    const zerkno rc = grid_client_res_id_alloc_req_bulk(0, type16, count, req, ctx);
    // Freed whether or not the send succeeded; rc already holds the result.
    grid_client_res_id_free(req);
    return rc;
}
