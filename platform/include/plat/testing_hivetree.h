// Test side of the system database: the item store behind hivetree_find_data, the queries it
// was asked, and the handle a reader connects with. hivetree_find_data can be made to fail
// (fail_call). testing::reset() empties the store.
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

}  // namespace plat::testing

#endif
