// The statistics collector client: bindings, features and registrations recorded; the
// collector's events (type ids reported, polls) are driven by the test.
#include "plat/scol.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "plat/testing_hivetree.h"
#include "plat/testing_scol.h"
#include "state.h"

// Stands in for a collector inside the process: the C entry points check their arguments, may be
// told to fail by should_fail, and record what they were given in one shared Collector. The test
// side then reads copies of those records and plays the collector's part. The usual order is bind,
// register types, let scol_assign_ids answer with ids through the stored callback, register ids,
// then poll the feature and encode an entry into the hive tree. The Collector's mutex guards the
// records and is not held while client callbacks run.
struct scol_conn {
    void *event_manager;
};

struct scol_feature {
    scol_callbacks_st callbacks;
};

namespace {

using namespace plat::testing;

struct Collector {
    std::mutex mu;
    int binds = 0;
    std::vector<ScolFeature> features;
    std::vector<ScolTypeRegistration> type_regs;
    std::vector<ScolIdRegistration> id_regs;
    std::map<std::string, std::uint32_t> ids;  // type name -> id given
    // Next id to hand to a new type name. It rises until a reset puts it back to 0.
    std::uint32_t next_id = 0;
    // Every feature handed out: they live for the process, as the collector's would, and a
    // reset does not take them away from a caller that still holds them.
    std::vector<std::unique_ptr<scol_feature>> owned;
};

// Built on first use and not destroyed, so calls made late in process exit still find it. The
// reset hook is added once, during that construction, and empties the records in place, so the
// Collector's address stays the same across resets.
Collector &coll() {
    static Collector *c = [] {
        auto *created = new Collector;
        plat::detail::add_reset_hook([] {
            Collector &r = coll();
            std::lock_guard lock(r.mu);
            r.binds = 0;
            r.features.clear();
            r.type_regs.clear();
            r.id_regs.clear();
            r.ids.clear();
            r.next_id = 0;
        });
        return created;
    }();
    return *c;
}

// Bytes behind a typed block of `kind` holding `count` elements.
std::uint32_t block_bytes(const scol_block_st &b) {
    switch (b.kind) {
        case 1:
            // Element sizes are fixed by kind: a block of kind 4 with count 3 spans 3 * 56 = 168
            // bytes. An unlisted kind gives 0, so its block is passed on with no length.
            return b.count * 4;
        case 2:
            return b.count * 8;
        case 4:
            return b.count * 56;
        default:
            return 0;
    }
}

// Borrows the data pointer without copying, so the source block must outlive the encoding.
stats_data_block_st to_block(const scol_block_st &b) {
    return stats_data_block_st{b.kind, b.count, {block_bytes(b), static_cast<std::uint8_t *>(b.data)}};
}

}  // namespace

extern "C" zerkno scol_bind(const scol_bind_params_st *params, uint32_t, scol_conn_t **conn) {
    if (params == nullptr || conn == nullptr) {
        return 22;
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("scol_bind", &status)) {
        return status;
    }
    // Each successful bind returns this same pointer, and the latest bind's event manager replaces
    // the earlier one.
    static scol_conn the_conn{};  // one collector per process; never freed
    the_conn.event_manager = params->event_manager;
    *conn = &the_conn;
    std::lock_guard lock(coll().mu);
    ++coll().binds;
    return 0;
}

extern "C" zerkno scol_specify_callback(scol_conn_t *conn, const scol_callbacks_st *callbacks, uint32_t,
                                        scol_feature_t **feature) {
    if (conn == nullptr || callbacks == nullptr || feature == nullptr) {
        return 22;
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("scol_specify_callback", &status)) {
        return status;
    }
    // On the heap so that the handle given out stays valid when the owned vector grows or the
    // features list is cleared by a reset. The handle is read before ownership moves below.
    auto made = std::make_unique<scol_feature>(scol_feature{*callbacks});
    *feature = made.get();
    std::lock_guard lock(coll().mu);
    coll().features.push_back({made.get(), *callbacks});
    coll().owned.push_back(std::move(made));
    return 0;
}

extern "C" zerkno scol_register_stats_type(scol_conn_t *conn, uint32_t count, const scol_stats_type_st *types,
                                           scol_reg_cb_t cb, void *ctx, uint32_t) {
    if (conn == nullptr || (count != 0 && types == nullptr) || cb == nullptr) {
        return 22;
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("scol_register_stats_type", &status)) {
        return status;
    }
    std::lock_guard lock(coll().mu);
    // The type array is copied, so the caller may release its own after the call. No id is given
    // yet and the callback does not run here; both wait for scol_assign_ids.
    coll().type_regs.push_back({std::vector<scol_stats_type_st>(types, types + count), cb, ctx});
    return 0;
}

extern "C" zerkno scol_register_id(scol_conn_t *conn, scol_feature_t *feature, uint32_t type_count,
                                   const uint32_t *type_ids, uint32_t id_kind, uint32_t id_count,
                                   const uint32_t *ids, uint32_t operation) {
    if (conn == nullptr || feature == nullptr || (type_count != 0 && type_ids == nullptr) ||
        (id_count != 0 && ids == nullptr)) {
        return 22;
    }
    ScolIdRegistration reg{feature, std::vector<std::uint32_t>(type_ids, type_ids + type_count), id_kind,
                           std::vector<std::uint32_t>(ids, ids + id_count), operation};
    {
        // Recorded before the forced failure is looked up, so a call made to fail still shows in
        // scol_id_registrations. The other entry points record nothing when they fail.
        std::lock_guard lock(coll().mu);
        coll().id_regs.push_back(std::move(reg));
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("scol_register_id", &status)) {
        return status;
    }
    return 0;
}

namespace plat::testing {

int scol_bind_calls() {
    std::lock_guard lock(coll().mu);
    return coll().binds;
}

std::vector<ScolFeature> scol_features() {
    std::lock_guard lock(coll().mu);
    return coll().features;
}

std::vector<ScolTypeRegistration> scol_type_registrations() {
    std::lock_guard lock(coll().mu);
    return coll().type_regs;
}

std::vector<ScolIdRegistration> scol_id_registrations() {
    std::lock_guard lock(coll().mu);
    return coll().id_regs;
}

void scol_id_registrations_clear() {
    std::lock_guard lock(coll().mu);
    coll().id_regs.clear();
}

// Answers registration number index as the collector would. With next_id 0 and first_id 100, types
// A and B get 100 and 101; a later registration of B and C with first_id 50 gives B its 101 again
// and C 102. An index out of range returns an empty list and runs no callback.
std::vector<std::uint32_t> scol_assign_ids(std::size_t index, std::uint32_t first_id) {
    ScolTypeRegistration reg;
    std::vector<std::uint32_t> given;
    {
        std::lock_guard lock(coll().mu);
        Collector &c = coll();
        if (index >= c.type_regs.size()) {
            return given;
        }
        // A copy, so the ids are written into it and the stored registration stays as the client
        // made it. It also stays valid once the lock is dropped for the callback.
        reg = c.type_regs[index];
        // first_id can only raise the counter, so an id already given is not handed to another
        // name.
        if (c.next_id < first_id) {
            c.next_id = first_id;
        }
        for (scol_stats_type_st &t : reg.types) {
            // The length is bounded by the array, since a name that fills it has no terminator.
            const std::string name(t.type_name, strnlen(t.type_name, sizeof t.type_name));
            auto [it, added] = c.ids.try_emplace(name, c.next_id);
            if (added) {
                ++c.next_id;
            }
            t.type_id = it->second;
            given.push_back(t.type_id);
        }
    }
    // The callback runs without the collector's lock: it registers ids with it.
    reg.cb(reg.ctx, static_cast<std::uint32_t>(reg.types.size()), reg.types.data());
    return given;
}

std::uint32_t scol_type_id(const std::string &type_name) {
    std::lock_guard lock(coll().mu);
    auto it = coll().ids.find(type_name);
    // 0 stands for a name without an id, which is unambiguous as long as ids are assigned from a
    // first_id of at least 1.
    return it == coll().ids.end() ? 0 : it->second;
}

ScolPoll scol_poll(scol_feature_t *feature, std::vector<scol_req_entry_st> &entries,
                   const std::function<void(std::vector<scol_req_entry_st> &)> &inspect) {
    ScolPoll poll;
    if (feature == nullptr || feature->callbacks.collect == nullptr) {
        poll.rc = 22;
        return poll;
    }
    scol_release_cb_t release = nullptr;
    void *release_ctx = nullptr;
    poll.rc =
        feature->callbacks.collect(nullptr, feature, &poll.status, static_cast<std::uint32_t>(entries.size()),
                                   entries.data(), &release, &release_ctx);
    // Looked at before the release callback, after which memory the entries point to may be gone.
    if (inspect) {
        inspect(entries);
    }
    // Release depends on whether collect set a callback, not on its result, so a failed collect
    // that set one is released too.
    if (release != nullptr) {
        poll.released = true;
        poll.release_rc = release(release_ctx, static_cast<std::uint32_t>(entries.size()), entries.data());
    }
    return poll;
}

zerkno scol_store_entry(const scol_req_entry_st &entry, const bag_desc_st *desc, const std::string &path) {
    stats_data_st sd{};
    sd.stats_type = entry.type_id;
    sd.stats_id = {entry.id_kind, entry.id};
    sd.contents = entry.format;
    std::vector<stats_data_element_st> elems;
    std::vector<std::vector<stats_data_block_st>> blocks;
    std::vector<stats_data_block_st> top;
    if (entry.format == SCOL_FORMAT_ELEMENTS && entry.data != nullptr) {
        const auto *in = static_cast<const scol_element_st *>(entry.data);
        // Both outer vectors get their full size first and each inner one is filled before its
        // data() is taken, so the pointers stored in elems hold until bag_encode has run.
        blocks.resize(entry.count);
        elems.resize(entry.count);
        for (std::uint32_t i = 0; i < entry.count; ++i) {
            for (std::uint32_t b = 0; b < in[i].block_count; ++b) {
                blocks[i].push_back(to_block(in[i].blocks[b]));
            }
            elems[i].key = {in[i].key_len, in[i].key};
            elems[i].block_array = {in[i].block_count, blocks[i].empty() ? nullptr : blocks[i].data()};
        }
    } else if (entry.format == SCOL_FORMAT_BLOCK && entry.data != nullptr) {
        for (std::uint32_t i = 0; i < entry.count; ++i) {
            top.push_back(to_block(static_cast<const scol_block_st *>(entry.data)[i]));
        }
    }
    // An unknown format or null data leaves both arrays empty, and the entry is still encoded with
    // its type and id.
    sd.block_array = {static_cast<std::uint32_t>(top.size()), top.empty() ? nullptr : top.data()};
    sd.element_array = {static_cast<std::uint32_t>(elems.size()), elems.empty() ? nullptr : elems.data()};
    char *buf = nullptr;
    std::uint32_t len = 0;
    const zerkno rc = bag_encode(&buf, &len, &sd, desc);
    if (rc != 0) {
        // The buffer is freed on failure as well; it may still be null, which free accepts.
        // Nothing is put in the tree then.
        std::free(buf);
        return rc;
    }
    hivetree_item_put(path, std::vector<std::uint8_t>(buf, buf + len));
    std::free(buf);
    return 0;
}

}  // namespace plat::testing
