// The system database's item store: items in the order stored, queries matched segment by
// segment with "|" alternatives, data lists that own copies of what they hand out.
#include "plat/hivetree.h"

#include <mutex>
#include <string_view>

#include "hivetree_internal.h"
#include "plat/testing_hivetree.h"
#include "state.h"

namespace {

using Item = plat::testing::HivetreeItem;
// Gives empty data a non-null pointer, since an empty vector's data() may be null and null is how
// an item without data is shown.
const std::uint8_t kEmpty[1] = {0};  // the data of an item whose byte string is empty

struct Store {
    std::mutex mu;
    std::vector<Item> items;
    // When set, find returns these items whatever the path. An empty vector is still a script and
    // gives no match, unlike nullopt, which goes back to the stored items.
    std::optional<std::vector<Item>> script;
    std::vector<plat::testing::HivetreeQuery> queries;
    // Left alone by the reset hook, because lists still held will be freed later and lower it
    // then.
    int lists_live = 0;
};

Store &store() {
    static Store *s = [] {
        auto *created = new Store;
        plat::detail::add_reset_hook([] {
            Store &r = store();
            std::lock_guard lock(r.mu);
            r.items.clear();
            r.script.reset();
            r.queries.clear();
        });
        return created;
    }();
    return *s;
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", and an empty string gives one empty piece. The
// views point into s, which must outlive them. On the last piece the count passed to substr is
// oversized, and substr cuts it to the end.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at - start));
        if (at == std::string_view::npos) {
            return out;
        }
        start = at + 1;
    }
}

// Segment counts must agree and each segment needs one exact alternative: "a/b|c" matches "a/b"
// and "a/c", but not "a/c/d".
bool matches(std::string_view query, std::string_view path) {
    const auto q = split(query, '/'), p = split(path, '/');
    if (q.size() != p.size()) {
        return false;
    }
    for (std::size_t i = 0; i < q.size(); ++i) {
        bool any = false;
        for (std::string_view alt : split(q[i], '|')) {
            any = any || alt == p[i];
        }
        if (!any) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" zerkno hivetree_find_data(hivetree_handle_t *handle, const char *path, const char *filter,
                                     uint32_t *count, hivetree_datalist_t **list, uint32_t flags,
                                     uint32_t options) {
    Store &s = store();
    {
        // Logged in its own locked block before any check, so failed and malformed queries are
        // visible to tests too, with null strings stored as empty ones.
        std::lock_guard lock(s.mu);
        s.queries.push_back({path != nullptr ? path : "", filter != nullptr ? filter : "",
                             count != nullptr ? *count : 0, flags, options});
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("hivetree_find_data", &status)) {
        return status;
    }
    if (handle == nullptr || path == nullptr || count == nullptr || list == nullptr) {
        return 22;
    }
    auto *out = new hivetree_datalist;
    {
        std::lock_guard lock(s.mu);
        for (const Item &item : s.script ? *s.script : s.items) {
            if (s.script || matches(path, item.path)) {
                out->paths.push_back(item.path);
                out->data.push_back(item.data);
            }
        }
    }
    if (out->paths.empty()) {
        // With no match, *count and *list are left as the caller had them and there is nothing to
        // free.
        delete out;
        return HIVETREE_E_NO_MATCH;
    }
    // Done only after the last push_back, because growing the vectors could move short strings and
    // leave earlier pointers dangling.
    out->relink();
    *count = static_cast<std::uint32_t>(out->items.size());
    *list = out;
    std::lock_guard lock(s.mu);
    ++s.lists_live;
    return 0;
}

// Rebuilds the items handed out as pointers into the list's own paths and data. Call it again
// after changing either vector; it invalidates item pointers given out earlier.
void hivetree_datalist::relink() {
    items.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto &d = data[i];
        items.push_back({paths[i].c_str(), d ? (d->empty() ? kEmpty : d->data()) : nullptr,
                         d ? static_cast<std::uint32_t>(d->size()) : 0});
    }
}

// Counts a list made outside hivetree_find_data, so that the decrement in hivetree_datalist_free
// balances.
void plat::detail::hivetree_list_made() {
    std::lock_guard lock(store().mu);
    ++store().lists_live;
}

// Moves a cursor forward and returns null at the end. The item belongs to the list and lasts until
// the list is freed or relinked.
extern "C" const hivetree_data_st *hivetree_datalist_next(hivetree_datalist_t *list) {
    if (list == nullptr || list->next >= list->items.size()) {
        return nullptr;
    }
    return &list->items[list->next++];
}

extern "C" void hivetree_datalist_free(hivetree_datalist_t *list) {
    if (list == nullptr) {
        return;
    }
    delete list;
    std::lock_guard lock(store().mu);
    --store().lists_live;
}

namespace plat::testing {

// An existing path keeps its place in the order and only its data changes. Passing nullopt stores
// an item that exists but has a null data pointer.
void hivetree_item_put(const std::string &path, std::optional<std::vector<std::uint8_t>> data) {
    Store &s = store();
    std::lock_guard lock(s.mu);
    for (Item &item : s.items) {
        if (item.path == path) {
            item.data = std::move(data);
            return;
        }
    }
    s.items.push_back({path, std::move(data)});
}

void hivetree_script_reply(std::optional<std::vector<HivetreeItem>> items) {
    std::lock_guard lock(store().mu);
    store().script = std::move(items);
}

void hivetree_items_clear() {
    std::lock_guard lock(store().mu);
    store().items.clear();
}

std::vector<HivetreeQuery> hivetree_queries() {
    std::lock_guard lock(store().mu);
    return store().queries;
}

int hivetree_lists_live() {
    std::lock_guard lock(store().mu);
    return store().lists_live;
}

// One shared handle; hivetree_find_data only checks that it is not null.
hivetree_handle_t *hivetree_test_handle() {
    static hivetree_handle handle{};
    return &handle;
}

}  // namespace plat::testing
