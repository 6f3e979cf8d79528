// Test side of the system database: the item store behind hivetree_find_data, the queries it
// was asked, and the handle a reader connects with. hivetree_find_data can be made to fail
// (fail_call). testing::reset() empties the store. Below: the registration side (bindings,
// backend registrations) and queries routed to a registered backend.
#ifndef PLAT_TESTING_HIVETREE_H
#define PLAT_TESTING_HIVETREE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "plat/hivetree.h"

namespace plat::testing {

// Stores an item (kept in the order of storing; a path stored again is replaced in place).
// No data: the item exists without a byte string.
FWD_EXPORT void hivetree_item_put(const std::string &path, std::optional<std::vector<std::uint8_t>> data);
FWD_EXPORT void hivetree_items_clear();

// A scripted reply: while set, every hivetree_find_data answers exactly these items (path,
// data), whatever it was asked; nullopt goes back to the store.
struct HivetreeItem {
    std::string path;
    std::optional<std::vector<std::uint8_t>> data;
};
FWD_EXPORT void hivetree_script_reply(std::optional<std::vector<HivetreeItem>> items);

struct HivetreeQuery {
    std::string path, filter;
    std::uint32_t count_in = 0, flags = 0, options = 0;
};
FWD_EXPORT std::vector<HivetreeQuery> hivetree_queries();
// Data lists handed out and not freed yet.
FWD_EXPORT int hivetree_lists_live();
// A handle to pass to readers.
FWD_EXPORT hivetree_handle_t *hivetree_test_handle();

// ---- Registration side ----
// Failure injection (fail_call): "_hivetree_bind", "hivetree_register_edm",
// "hivetree_conn_to_coid", "hivetree_edm_datalist_create", "hivetree_edm_datalist_add".
struct HivetreeBinding {
    std::string path;
    std::uint32_t flags = 0;
    bool registered = false;
    std::string name;
    void *reg_ctx = nullptr;
    void *evm = nullptr;
    std::uint32_t reg_word = 0;
};
// The live bindings, in the order bound.
FWD_EXPORT std::vector<HivetreeBinding> hivetree_bindings();
// Every bind made since the last reset (path and flags only).
FWD_EXPORT std::vector<HivetreeBinding> hivetree_binds_made();
FWD_EXPORT int hivetree_unbinds();

// A query as a reader of the database makes it: routed to the registered binding with the
// longest bound path that prefixes `path`, whose handler record entry gets the rest of the path.
// No binding (or no entry for the operation): HIVETREE_E_NO_MATCH. The answer is copied; a data
// list is read out and freed.
struct HivetreeEdmReply {
    zerkno code = 0;
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> data;
    bool has_list = false;
    std::vector<HivetreeItem> list;
};
FWD_EXPORT HivetreeEdmReply hivetree_edm_get(const std::string &path);
FWD_EXPORT zerkno hivetree_edm_set(const std::string &path);
FWD_EXPORT HivetreeEdmReply hivetree_edm_datalist(const std::string &path);

}  // namespace plat::testing

#endif
