// What the system database's item store and its registration side share: the records behind
// the handle and the data list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/hivetree.h"

struct hivetree_handle {
    std::string path;
    std::uint32_t flags = 0;
    bool registered = false;
    std::string name;
    hivetree_edm_handlers_td handlers{};
    void *reg_ctx = nullptr;
    void *evm = nullptr;
    std::uint32_t reg_word = 0;
    int coid = -1;
};

struct hivetree_datalist {
    std::vector<std::string> paths;
    std::vector<std::optional<std::vector<std::uint8_t>>> data;
    std::vector<hivetree_data_st> items;
    std::size_t next = 0;
    // Points the items at the paths and data (after every change of those).
    void relink();
};

namespace plat::detail {
// Counts a data list handed out (hivetree_datalist_free counts it back).
void hivetree_list_made();
}  // namespace plat::detail
