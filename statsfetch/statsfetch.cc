// The batch reader: ids go to the system database in queries of at most 200, every returned
// "stats_data" item is decoded into the extended record of its object.
#include "statsfetch.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plat/zerk.h"
#include "plat/zu_syslog.h"

namespace {

constexpr int kLogErr = 3;
constexpr int kLogNotice = 5;
constexpr std::string_view kPrefix = "latest/id/";
constexpr std::string_view kSuffixStart = "/fib_stats/";

// Decoding codes of an item.
constexpr zerkno kNoEntry = 2;
constexpr zerkno kTooManyPaths = 7;
constexpr zerkno kBadFormat = 14;
constexpr zerkno kMissing = 22;

constexpr uint32_t kContentsNone = 0;
constexpr uint32_t kContentsElements = 101;
constexpr uint32_t kCounterBlock = 2;
// A key is one byte inprot, eight bytes path key, one byte outprot and one byte feature: 1 + 8 + 1
// + 1 = 11.
constexpr std::size_t kKeyLen = 11;
// Marks an outprot or feature byte that is not in use.
constexpr uint8_t kNone = 0xff;

// The type is one segment of the query path and of every item path.
bool type_ok(const char *type) {
    // The null test must come first, as strpbrk reads the string. A '/' would add a path segment,
    // and '|' is what separates ids in a query.
    return type != nullptr && type[0] != '\0' && std::strpbrk(type, "/|") == nullptr;
}

// The object id of an item path "latest/id/<hex>/fib_stats/<type>"; false when the path is
// anything else.
bool id_of(std::string_view path, std::string_view suffix, uint32_t *id) {
    // The size test demands at least one character between prefix and suffix, and keeps the
    // subtraction below from wrapping around.
    if (path.size() <= kPrefix.size() + suffix.size() || !path.starts_with(kPrefix) ||
        !path.ends_with(suffix)) {
        return false;
    }
    // For "latest/id/1a/fib_stats/x" the prefix takes 10 characters and the suffix 12 of the 24,
    // which leaves "1a", or id 26.
    const std::string_view hex = path.substr(kPrefix.size(), path.size() - kPrefix.size() - suffix.size());
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), *id, 16);
    // The error code catches a missing digit or a value above 32 bits; the end test catches
    // leftovers, as in "1ag".
    return ec == std::errc() && end == hex.data() + hex.size();
}

// One counter element into the record.
zerkno put_element(const stats_data_element_st &el, fib_statistics_bag_ext *rec) {
    if (el.key.len == 0 || el.key.data == nullptr) {
        return kMissing;
    }
    // Exactly one block is accepted per element, so the first one can be read without a loop.
    if (el.key.len != kKeyLen || el.block_array.count != 1 || el.block_array.elems == nullptr) {
        return kBadFormat;
    }
    const auto &block = *static_cast<const stats_data_block_st *>(el.block_array.elems);
    // Two counters of 8 bytes make the 16 bytes demanded here, which the two copies below rely on:
    // packets first, then bytes.
    if (block.type != kCounterBlock || block.count != 2 || block.data.len != 16 ||
        block.data.data == nullptr) {
        return kBadFormat;
    }
    const uint8_t *key = el.key.data;
    const uint8_t inprot = key[0];
    int64_t path_key = 0;
    // The path key starts at an odd offset, so it is copied out instead of being read through a
    // 64-bit pointer.
    std::memcpy(&path_key, key + 1, sizeof path_key);
    const uint8_t outprot = key[9], feature = key[10];
    // inprot comes from the data and indexes fse_inprot below, so it has to be checked first.
    if (inprot >= FIB_STATS_BAG_INPROTS) {
        return kBadFormat;
    }
    fib_statistics_bag_counter pair{};
    std::memcpy(&pair.fsc_packets, block.data.data, 8);
    std::memcpy(&pair.fsc_bytes, block.data.data + 8, 8);
    fib_statistics_bag_ext_inprot &in = rec->fse_inprot[inprot];
    // Path key -1, eight bytes of ff, marks totals for the whole inprot, so the outprot and
    // feature bytes must both be unused. A second summary for the same inprot replaces the first.
    if (path_key == -1) {
        if (outprot != kNone || feature != kNone) {
            return kBadFormat;
        }
        in.fsei_summary = pair;
        in.fsei_has_summary = 1;
        return 0;
    }
    // Elements of one path can arrive separately, so its slot is searched by key. The first
    // element with key 7 finds no match and takes slot 0; the next one with key 7 lands in slot 0
    // again.
    uint32_t p = 0;
    while (p < in.fsei_path_cnt && in.fsei_path[p].fsep_key != static_cast<uint64_t>(path_key)) {
        ++p;
    }
    if (p == in.fsei_path_cnt) {
        // The path array has a fixed size; one distinct path too many fails the item rather than
        // writing past the end.
        if (in.fsei_path_cnt >= FIB_STATS_BAG_EXT_PATHS) {
            return kTooManyPaths;
        }
        in.fsei_path[p].fsep_key = static_cast<uint64_t>(path_key);
        ++in.fsei_path_cnt;
    }
    in.fsei_has_per_path = 1;
    fib_statistics_bag_ext_path &path = in.fsei_path[p];
    // One of the two bytes must be in use and the other ff: outprot ff with feature 0 fills
    // fsep_feature[0]. If both are in use, as with 0 and 0, neither branch applies and the element
    // is refused.
    if (outprot == kNone && feature < FIB_STATS_BAG_FEATURES) {
        path.fsep_feature[feature] = pair;
    } else if (feature == kNone && outprot < FIB_STATS_BAG_OUTPROTS) {
        path.fsep_outprot[outprot] = pair;
    } else {
        return kNoEntry;
    }
    return 0;
}

// One item's data into its entry's record (zeroed first).
zerkno decode_item(const hivetree_data_st &item, fib_statistics_bag_ext *rec) {
    // put_element adds to the path counts it finds, so an entry that is read again must start from
    // zero. After an error the record can be partly filled.
    std::memset(rec, 0, sizeof *rec);
    if (item.data == nullptr) {
        return kMissing;
    }
    stats_data_st sd{};
    zerkno rc = bag_decode(&stats_data_bag, static_cast<const char *>(item.data), item.len, &sd, sizeof sd);
    if (rc != 0) {
        return rc;
    }
    // Elements are accepted only when the item has no blocks of its own. Contents 0 is valid too
    // and leaves the record all zero; any other combination is a format error.
    if (sd.contents == kContentsElements && sd.block_array.count == 0) {
        const auto *elements = static_cast<const stats_data_element_st *>(sd.element_array.elems);
        // The first bad element ends the loop, and its code is the item's result.
        for (uint32_t i = 0; i < sd.element_array.count && rc == 0; ++i) {
            rc = put_element(elements[i], rec);
        }
    } else if (sd.contents != kContentsNone) {
        rc = kBadFormat;
    }
    // Released only now, because the elements and their keys are read through pointers held by sd.
    bag_free_indirections(&stats_data_bag, &sd);
    return rc;
}

// Reads one chunk of entries (1 to 200).
zerkno read_chunk(hivetree_handle_t *handle, fib_ext_stats_entry_st *entries, uint32_t n, const char *type) {
    // The ids are joined into one path: 26 and 43 of type "x" give "latest/id/1a|2b/fib_stats/x".
    std::string path(kPrefix);
    char hex[9];
    for (uint32_t i = 0; i < n; ++i) {
        // A 32-bit id needs at most 8 hex digits, so it always fits. to_chars writes no
        // terminator, hence the append up to end.
        const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, entries[i].obj_id, 16);
        path.append(i == 0 ? "" : "|").append(hex, end);
    }
    const std::string suffix = std::string(kSuffixStart) + type;
    path += suffix;

    // Goes in as the number of ids asked for and is compared with that number again after the
    // call.
    uint32_t count = n;
    hivetree_datalist_t *list = nullptr;
    zerkno rc = hivetree_find_data(handle, path.c_str(), "", &count, &list, 4, 0);
    if (rc != 0) {
        zu_syslog(kLogErr, "hivetree_find_data failed; %s\n", zerk_strerror(rc));
        return rc;
    }
    if (count > n) {
        zu_syslog(kLogErr, "item_count > req_num: %u/%u\n", count, n);
        hivetree_datalist_free(list);
        return FIB_EXT_STATS_E_INVALID;
    }
    // Replies come in the database's order: each item fills the first entry of its id that
    // nothing filled yet.
    std::vector<bool> filled(n, false);
    while (const hivetree_data_st *item = hivetree_datalist_next(list)) {
        uint32_t id = 0;
        // n means no entry was found, which covers a missing path, a malformed one and an id that
        // was not asked for.
        uint32_t at = n;
        if (item->path != nullptr && id_of(item->path, suffix, &id)) {
            // An id added twice gets two entries: with ids 5 and 5, the first item for 5 fills
            // entry 0 and the second fills entry 1. A third finds nothing free and fails the
            // chunk.
            for (at = 0; at < n && (filled[at] || entries[at].obj_id != id); ++at) {
            }
        }
        rc = at == n ? FIB_EXT_STATS_E_INVALID : decode_item(*item, &entries[at].stats);
        if (rc != 0) {
            zu_syslog(kLogErr, "Failure in getting ext bag 0x%x", rc);
            break;
        }
        filled[at] = true;
    }
    // Reached after an error as well, so the list is released either way. An id that got no item
    // is not an error; its record keeps what it held before.
    hivetree_datalist_free(list);
    return rc;
}

// Shared by the batch and the single read, so both check the type here, before the first query is
// sent.
zerkno read_entries(hivetree_handle_t *handle, fib_ext_stats_entry_st *entries, uint32_t n,
                    const char *type) {
    if (!type_ok(type)) {
        zu_syslog(kLogErr, "Invalid args\n");
        return FIB_EXT_STATS_E_INVALID;
    }
    // 450 entries go out as chunks of 200, 200 and 50. A failing chunk stops the loop, while
    // entries of earlier chunks stay filled.
    for (uint32_t start = 0; start < n; start += FIB_EXT_STATS_CHUNK) {
        const uint32_t chunk = n - start < FIB_EXT_STATS_CHUNK ? n - start : FIB_EXT_STATS_CHUNK;
        const zerkno rc = read_chunk(handle, entries + start, chunk, type);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// Common guard of the three entry getters: the pointers are tested before the flag, which is read
// through batch.
bool collected(const fib_ext_stats_batch_st *batch, fib_ext_stats_entry_st **entry) {
    if (batch == nullptr || entry == nullptr || batch->collected == 0) {
        zu_syslog(kLogErr, "Stat NOT collected; trying to read stats\n");
        return false;
    }
    return true;
}

}  // namespace

extern "C" fib_ext_stats_batch_st *fib_ext_stats_batch_alloc(uint32_t capacity) {
    if (capacity == 0) {
        return nullptr;
    }
    const std::size_t size =
        sizeof(fib_ext_stats_batch_st) + std::size_t{capacity} * sizeof(fib_ext_stats_entry_st);
    // Zeroed memory gives the starting state: nothing added, cursor at 0, not collected, and empty
    // records.
    auto *batch = static_cast<fib_ext_stats_batch_st *>(std::calloc(1, size));
    if (batch == nullptr) {
        zu_syslog(kLogErr, "Memory (size %u bytes) allocation failed\n", static_cast<unsigned>(size));
        return nullptr;
    }
    batch->capacity = capacity;
    // The entries follow the header in the same block, so freeing the batch frees them too and
    // they must not be freed separately.
    batch->entries = reinterpret_cast<fib_ext_stats_entry_st *>(batch + 1);
    return batch;
}

// Takes the address of the caller's pointer so that it can be cleared; a second call then frees
// null, which does nothing.
extern "C" void fib_ext_stats_batch_free(fib_ext_stats_batch_st **batch) {
    if (batch == nullptr) {
        return;
    }
    std::free(*batch);
    *batch = nullptr;
}

// Ids can be added only until the batch is collected. Duplicates are accepted and take an entry
// each.
extern "C" zerkno fib_ext_stats_batch_add_entry(fib_ext_stats_batch_st *batch, uint32_t obj_id) {
    if (batch == nullptr || batch->collected != 0) {
        zu_syslog(kLogErr, "Invalid args\n");
        return FIB_EXT_STATS_E_INVALID;
    }
    if (batch->added >= batch->capacity) {
        zu_syslog(kLogErr, "Batch is full; %u/%u\n", batch->added, batch->capacity);
        return FIB_EXT_STATS_E_FULL;
    }
    batch->entries[batch->added++].obj_id = obj_id;
    return 0;
}

extern "C" zerkno fib_ext_stats_batch_get(hivetree_handle_t *handle, fib_ext_stats_batch_st *batch,
                                          const char *stats_type) {
    if (handle == nullptr || batch == nullptr) {
        zu_syslog(kLogErr, "Invalid args\n");
        return FIB_EXT_STATS_E_INVALID;
    }
    // Succeeds without marking the batch as collected, so the entry getters still refuse it and
    // ids can still be added.
    if (batch->added == 0) {
        zu_syslog(kLogNotice, "Stat collector is being called with no entries\n");
        return 0;
    }
    if (batch->collected != 0) {
        zu_syslog(kLogErr, "Stat already collected for %u entries\n", batch->added);
        return FIB_EXT_STATS_E_COLLECTED;
    }
    const zerkno rc = read_entries(handle, batch->entries, batch->capacity, stats_type);
    // The flag is set only on success, so a failed read can be tried again; once set, it bars
    // further reads and additions.
    if (rc == 0) {
        batch->collected = 1;
    }
    return rc;
}

// Works on an entry the caller holds and touches no batch state, so the same entry can be read
// repeatedly.
extern "C" zerkno fib_ext_stats_batch_get_single_stat(hivetree_handle_t *handle,
                                                      fib_ext_stats_entry_st *entry, const char *stats_type) {
    if (handle == nullptr || entry == nullptr) {
        zu_syslog(kLogErr, "Invalid args\n");
        return FIB_EXT_STATS_E_INVALID;
    }
    return read_entries(handle, entry, 1, stats_type);
}

// Access by index leaves the cursor alone, so it can be mixed with a walk through the batch.
extern "C" zerkno fib_ext_stats_batch_get_entry(fib_ext_stats_batch_st *batch, uint32_t index,
                                                fib_ext_stats_entry_st **entry) {
    if (!collected(batch, entry)) {
        return FIB_EXT_STATS_E_INVALID;
    }
    if (index >= batch->capacity) {
        zu_syslog(kLogErr, "Index (%u) is larger than batch size (%u)\n", index, batch->capacity);
        return FIB_EXT_STATS_E_INVALID;
    }
    *entry = &batch->entries[index];
    return 0;
}

extern "C" zerkno fib_ext_stats_batch_get_first_entry(fib_ext_stats_batch_st *batch,
                                                      fib_ext_stats_entry_st **entry) {
    if (!collected(batch, entry)) {
        return FIB_EXT_STATS_E_INVALID;
    }
    *entry = &batch->entries[0];
    // Entry 0 has just been handed out, so the walk continues at 1. Calling this again restarts
    // it.
    batch->cursor = 1;
    return 0;
}

extern "C" zerkno fib_ext_stats_batch_get_next_entry(fib_ext_stats_batch_st *batch,
                                                     fib_ext_stats_entry_st **entry) {
    if (!collected(batch, entry)) {
        return FIB_EXT_STATS_E_INVALID;
    }
    // At the end the cursor stays put and *entry is not written, so further calls give the same
    // code. Without a first-entry call, a new batch's walk starts at entry 0.
    if (batch->cursor >= batch->capacity) {
        zu_syslog(kLogErr, "Reached end of the batch, no more entries; %u/%u\n", batch->cursor,
                  batch->capacity);
        return FIB_EXT_STATS_E_END;
    }
    *entry = &batch->entries[batch->cursor++];
    return 0;
}
