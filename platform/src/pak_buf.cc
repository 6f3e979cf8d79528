// Packet buffers of the packet library: bytes with head and tail room, the record fields,
// per-packet areas, feature data, packet types. A packet is the record the callers see and the
// library's part (`pak_wirepath_buf_st`) it points to. Live packets are kept in a set, so that
// a packet returned twice is counted instead of freed twice.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "pak_internal.h"
#include "state.h"

// The library's half of a packet, owned by exactly one record: make_packet() pairs the two and
// destroy() deletes both. Callers reach it through the record's `buf` field.
struct pak_wirepath_buf_st {
    // Written at construction and cleared by destroy(). usable() compares against it before any
    // other field of this part is relied on.
    static constexpr std::uint64_t kMagic = 0x70616b5f62756621ull;
    // One feature-data value, held inline up to PAK_FSV_MAX_BYTES. `set` is separate from `len`
    // because a value of length 0 may be stored and must still differ from one that was never
    // stored.
    struct Fsv {
        bool set = false;
        std::uint32_t len = 0;
        std::uint8_t bytes[PAK_FSV_MAX_BYTES] = {};
    };
    std::uint64_t magic = kMagic;
    // Sized once in make_packet() and not resized afterwards. The record's data_start and
    // network_start are raw pointers into it, so anything that reallocates it must rebase both.
    std::vector<std::uint8_t> storage;
    std::vector<std::vector<std::uint8_t>> areas;  // by area id, made on first use
    std::map<std::uint32_t, Fsv> fsv;              // by id; nodes stay put, so data pointers hold
    bool v6_nexthop_set = false;
    std::uint8_t v6_nexthop[16] = {};
};

namespace {

// Zeroed bytes kept behind the payload. They count as room in pak_extent(), so a caller that
// raises `length` can reach into them.
constexpr std::uint32_t kTailroom = 64;
constexpr std::uint32_t kPlatformAreaSize = 64;

// areas_missing holds one bit per area id in 64 bits, so raising this limit needs a wider mask as
// well.
constexpr std::uint32_t kMaxIds = 64;  // areas and feature-data slots, each

// Process-wide state behind registry(). The mutex covers the vectors, the live set, the counters
// and the captures; the atomics repeat just enough of the id tables for lookups on a packet to
// skip the lock.
struct Registry {
    std::mutex mu;
    struct Area {
        std::string name;
        std::uint32_t size;
    };
    std::vector<Area> areas;
    std::vector<std::string> fsv;
    // What the per-packet calls read without the lock: sizes are written before the count
    // that makes them visible.
    std::atomic<std::uint32_t> area_sizes[kMaxIds] = {};
    std::atomic<std::uint32_t> area_count{0};
    std::atomic<std::uint32_t> fsv_count{0};
    std::atomic<std::uint64_t> areas_missing{0};  // test control: ids answered with NULL
    // The get_*_id() calls hand out the addresses of these fields, so they must stay at a fixed
    // place for as long as the process runs.
    std::uint32_t ipv4_area = 0, ipv6_area = 0, mpls_area = 0, mpls_fsv = 0;

    // Keyed by address alone, which lets a pointer be looked up without reading what it points to.
    std::unordered_set<const pak_wirepath_type *> live;
    // The `live` member is not kept up to date here; pak_counts() fills it from the size of the
    // set.
    plat::testing::PakCounts counts{};
    std::vector<plat::testing::PakCapture> captures;

    // Runs inside the static initialiser of registry(), before another thread can see the object,
    // so the add calls need no lock here. Areas and feature data count separately: the areas get
    // ids 0, 1 and 2, and the feature-data slot gets 0.
    Registry() {
        // The platform's own packet libraries register first, so their ids never change.
        ipv4_area = add_area("ipv4_hssd", kPlatformAreaSize);
        ipv6_area = add_area("ipv6_hssd", kPlatformAreaSize);
        mpls_area = add_area("mpls_hssd", kPlatformAreaSize);
        mpls_fsv = add_fsv("mpls_fsv");
    }
    // Under mu; kMaxIds when full.
    std::uint32_t add_area(const char *name, std::uint32_t size) {
        // The id is the index in `areas`, so entries may only be appended; removing one would
        // shift the ids that callers already hold.
        const auto id = static_cast<std::uint32_t>(areas.size());
        if (id == kMaxIds) {
            return kMaxIds;
        }
        areas.push_back({name, size});
        area_sizes[id].store(size, std::memory_order_relaxed);
        // The release store publishes the size written just before it. A reader whose acquire load
        // sees a count of 4 is sure to see the size of id 3 too.
        area_count.store(id + 1, std::memory_order_release);
        return id;
    }
    // Same contract as add_area(): called under mu, answers kMaxIds when full. Neither looks for
    // duplicates, so the register calls search by name first.
    std::uint32_t add_fsv(const char *name) {
        const auto id = static_cast<std::uint32_t>(fsv.size());
        if (id == kMaxIds) {
            return kMaxIds;
        }
        fsv.emplace_back(name);
        fsv_count.store(id + 1, std::memory_order_release);
        return id;
    }
};

// Declared ahead because registry() passes it on as a hook while its body calls registry() itself.
void reset_captures();

// The static initialiser runs once even when threads race for the first call. The object is never
// deleted, so it outlives static destructors and the id addresses handed out stay valid. The hook
// calls registry(), so it must not run before this initialiser has finished.
Registry &registry() {
    static Registry *r = [] {
        auto *reg = new Registry;
        plat::detail::add_reset_hook(reset_captures);
        return reg;
    }();
    return *r;
}

// Returns the test-visible results to their start state. Registered names and live packets are
// kept: ids remain valid, and packets created before a reset can still be returned after it.
void reset_captures() {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    r.captures.clear();
    r.counts = {};
    r.areas_missing.store(0, std::memory_order_relaxed);
}

// The services ask this after checking their arguments and before changing the packet, so a
// failure answered here leaves the packet as it was. `status` is then the error they return,
// negated by the calls whose normal result is a byte count or offset.
bool fails(const char *service, std::uint32_t *status) { return plat::detail::should_fail(service, status); }

// Follows both the record and its buffer, so it is meant for null or for a packet the caller still
// holds. For a pointer of unknown age, ask is_live() first.
bool usable(const pak_wirepath_type *pak) {
    return pak != nullptr && pak->buf != nullptr && pak->buf->magic == pak_wirepath_buf_st::kMagic;
}

std::uint8_t *storage_begin(const pak_wirepath_type *pak) { return pak->buf->storage.data(); }
std::uint8_t *storage_end(const pak_wirepath_type *pak) {
    return pak->buf->storage.data() + pak->buf->storage.size();
}

// The end is inclusive: a pointer just past the last byte is a valid position with no bytes left.
// Accepting a pointer therefore does not mean that it can be read.
bool in_storage(const pak_wirepath_type *pak, const std::uint8_t *p) {
    return p >= storage_begin(pak) && p <= storage_end(pak);
}

// Lays out head room, payload and tail room in one block and makes the packet live. With headroom
// 16 and 20 bytes the block is 16 + 20 + 64 = 100 bytes and data_start sits at index 16. The
// network start begins at the payload; callers move it afterwards.
pak_wirepath_type *make_packet(std::uint32_t headroom, const std::uint8_t *bytes, std::uint32_t len) {
    auto *rec = new pak_wirepath_type{};
    rec->buf = new pak_wirepath_buf_st;
    // Widened before the addition, so that a large headroom plus length is not summed in 32 bits
    // where size_t is wider.
    rec->buf->storage.assign(std::size_t{headroom} + len + kTailroom, 0);
    // `bytes` may be null when the length is 0, as with the data() of an empty vector, and memcpy
    // must not be given null.
    if (len > 0) {
        std::memcpy(rec->buf->storage.data() + headroom, bytes, len);
    }
    rec->data_start = rec->buf->storage.data() + headroom;
    rec->network_start = rec->data_start;
    rec->length = len;
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    // Inserted last, so a packet is complete by the time the live set knows it.
    r.live.insert(rec);
    ++r.counts.created;
    return rec;
}

// Removes a packet from the live set; false when it is not live.
bool retire(pak_wirepath_type *pak, bool consumed) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    // Erasing under the lock decides who owns the packet: if it is returned twice, one call
    // removes it and the other finds nothing, so a single caller goes on to destroy().
    if (r.live.erase(pak) == 0) {
        ++r.counts.bad_returns;
        return false;
    }
    ++(consumed ? r.counts.consumed : r.counts.returned);
    return true;
}

// Frees both halves. Call it only after retire() answered true, since that is what makes the
// caller the sole owner.
void destroy(pak_wirepath_type *pak) {
    pak->buf->magic = 0;
    delete pak->buf;
    delete pak;
}

// Membership only: never reads the packet, so a stale pointer is answered, not followed.
bool is_live(const pak_wirepath_type *pak) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    return r.live.count(pak) != 0;
}

// Lock-free lookup. `known` tells an unregistered id apart from a size; the acquire load pairs
// with the release store in add_area().
std::uint32_t area_size(std::uint32_t id, bool *known) {
    Registry &r = registry();
    *known = id < r.area_count.load(std::memory_order_acquire);
    return *known ? r.area_sizes[id].load(std::memory_order_relaxed) : 0;
}

bool fsv_known(std::uint32_t id) { return id < registry().fsv_count.load(std::memory_order_acquire); }

// Null means an unregistered id, not an empty slot. A registered id gets its slot on first lookup,
// with `set` false, even when the caller only asks whether data is there.
pak_wirepath_buf_st::Fsv *fsv_slot(pak_wirepath_type *pak, std::uint32_t id) {
    if (!fsv_known(id)) {
        return nullptr;
    }
    return &pak->buf->fsv[id];
}

}  // namespace

namespace plat::detail {

// The order matters: membership is settled from the address alone, and only a live packet is then
// followed by usable().
bool pak_valid(const pak_wirepath_type *pak) { return is_live(pak) && usable(pak); }

// The number of bytes that may be touched from data_start: `length`, cut to what the storage still
// holds, because callers can write the record's fields themselves. With 100 bytes of storage and
// data_start at index 16, a length of 20 gives 20, while a length of 200 gives 84.
std::uint32_t pak_extent(const pak_wirepath_type *pak) {
    if (!usable(pak) || !in_storage(pak, pak->data_start)) {
        return 0;
    }
    const auto room = static_cast<std::uint32_t>(storage_end(pak) - pak->data_start);
    return pak->length < room ? pak->length : room;
}

// Ends a packet's life by turning it into a capture. The caller passes a capture with its own
// fields filled in, and the packet's fields are added here. mu is taken in short separate blocks
// because pak_valid() and retire() lock it themselves and std::mutex is not recursive.
void pak_consume(pak_wirepath_type *pak, testing::PakCapture capture) {
    if (!pak_valid(pak)) {
        Registry &r = registry();
        std::lock_guard lock(r.mu);
        ++r.counts.bad_returns;
        return;
    }
    const std::uint32_t extent = pak_extent(pak);
    // The captured bytes start at the network header when that lies within the data, otherwise at
    // data_start. With data_start at index 16, network_start at 30 and an extent of 34, `from` is
    // 14 and 20 bytes are kept.
    std::uint32_t from = 0;
    if (in_storage(pak, pak->network_start) && pak->network_start >= pak->data_start &&
        pak->network_start <= pak->data_start + extent) {
        from = static_cast<std::uint32_t>(pak->network_start - pak->data_start);
    }
    capture.bytes.assign(pak->data_start + from, pak->data_start + extent);
    capture.network_offset = from;
    capture.proto_id = pak->proto_id;
    capture.pkt_type = pak->pkt_type;
    capture.input_ifh = pak->input_ifh;
    capture.second_ifh = pak->second_ifh;
    capture.output_ifh = pak->output_ifh;
    capture.vrf_id = pak->vrf_id;
    capture.table_id = pak->table_id;
    capture.output_kind = pak->output_kind;
    capture.adjacency = pak->adjacency;
    // retire() has counted a bad return itself when it answers false, so the capture is dropped
    // without counting again.
    if (!retire(pak, true)) {
        return;
    }
    {
        Registry &r = registry();
        std::lock_guard lock(r.mu);
        r.captures.push_back(std::move(capture));
    }
    destroy(pak);
}

}  // namespace plat::detail

extern "C" {

// Returns the number of bytes copied, or a negative errno. A read across the end is shortened:
// with an extent of 20, offset 15 and length 10 give 5, and offset 20 gives 0.
int pak_wirepath_read(pak_wirepath_type *pak, uint32_t offset, void *dst, uint32_t len) {
    std::uint32_t status = 0;
    if (!usable(pak) || (dst == nullptr && len > 0)) {
        return -EINVAL;
    }
    if (fails("pak_wirepath_read", &status)) {
        return -static_cast<int>(status);
    }
    const std::uint32_t extent = plat::detail::pak_extent(pak);
    if (offset >= extent) {
        return 0;
    }
    // Compares with the remaining bytes instead of adding offset and len, a sum that could wrap in
    // 32 bits. The check above keeps the subtraction from going below zero.
    const std::uint32_t n = len < extent - offset ? len : extent - offset;
    std::memcpy(dst, pak->data_start + offset, n);
    return static_cast<int>(n);
}

// Overwrites existing bytes only and never lengthens the packet; what does not fit is left out of
// the returned count. Use pak_wirepath_add_head() to gain room in front.
int pak_wirepath_write(pak_wirepath_type *pak, uint32_t offset, const void *src, uint32_t len) {
    std::uint32_t status = 0;
    if (!usable(pak) || (src == nullptr && len > 0)) {
        return -EINVAL;
    }
    if (fails("pak_wirepath_write", &status)) {
        return -static_cast<int>(status);
    }
    const std::uint32_t extent = plat::detail::pak_extent(pak);
    if (offset >= extent) {
        return 0;
    }
    const std::uint32_t n = len < extent - offset ? len : extent - offset;
    // memmove, because the source may lie in the same packet and overlap the target.
    std::memmove(pak->data_start + offset, src, n);
    return static_cast<int>(n);
}

// Success is 1, not 0. At or past the end the result is 0 and `value` is left untouched. A failure
// set up for pak_wirepath_read applies here too.
int pak_wirepath_uint8_get(pak_wirepath_type *pak, uint32_t offset, uint8_t *value) {
    return pak_wirepath_read(pak, offset, value, 1);
}

int pak_wirepath_uint8_put(pak_wirepath_type *pak, uint32_t offset, uint8_t value) {
    return pak_wirepath_write(pak, offset, &value, 1);
}

// Distance in bytes between two positions in this packet's storage, which may include head and
// tail room. Equal pointers give 0. On failure the result is a negative errno and `offset`, if
// given, holds -1.
int pak_wirepath_calculate_offset(pak_wirepath_type *pak, const uint8_t *from, const uint8_t *to,
                                  int32_t *offset) {
    std::uint32_t status = 0;
    if (offset == nullptr) {
        return -EINVAL;
    }
    *offset = -1;
    if (!usable(pak) || from == nullptr || to == nullptr || !in_storage(pak, from) || !in_storage(pak, to) ||
        to < from) {
        return -EINVAL;
    }
    if (fails("pak_wirepath_calculate_offset", &status)) {
        return -static_cast<int>(status);
    }
    *offset = static_cast<int32_t>(to - from);
    return 0;
}

// Drops bytes from the front by moving data_start; they stay in storage as head room. Errors are
// positive errno values here, unlike the read and write calls.
int pak_wirepath_trim_head(pak_wirepath_type *pak, uint32_t bytes) {
    std::uint32_t status = 0;
    if (!usable(pak) || bytes > plat::detail::pak_extent(pak)) {
        return EINVAL;
    }
    if (fails("pak_wirepath_trim_head", &status)) {
        return static_cast<int>(status);
    }
    pak->data_start += bytes;
    pak->length -= bytes;
    // Trimming past the network header would leave it outside the data, so it is pulled up to the
    // new start. With data_start at index 16 and network_start at 30, trimming 14 leaves the
    // header where it is, and trimming 20 moves it to 36; the offset is 0 both times.
    if (pak->network_start < pak->data_start || !in_storage(pak, pak->network_start)) {
        pak->network_start = pak->data_start;
    }
    pak->network_offset = static_cast<std::uint32_t>(pak->network_start - pak->data_start);
    return 0;
}

// Grows the packet at the front out of its head room, without moving the payload. With 16 bytes of
// head room a call for 14 succeeds and leaves 2; a second call for 14 answers ENOBUFS and changes
// nothing.
int pak_wirepath_add_head(pak_wirepath_type *pak, uint32_t bytes) {
    std::uint32_t status = 0;
    if (!usable(pak) || !in_storage(pak, pak->data_start)) {
        return EINVAL;
    }
    if (fails("pak_wirepath_add_head", &status)) {
        return static_cast<int>(status);
    }
    if (static_cast<std::size_t>(pak->data_start - storage_begin(pak)) < bytes) {
        return ENOBUFS;
    }
    pak->data_start -= bytes;
    // The room may still hold headers trimmed earlier, so it is cleared before it becomes packet
    // data again.
    std::memset(pak->data_start, 0, bytes);
    pak->length += bytes;
    if (in_storage(pak, pak->network_start) && pak->network_start >= pak->data_start) {
        // network_start still points at the same byte, so its offset from the new data_start grows
        // by the added length.
        pak->network_offset = static_cast<std::uint32_t>(pak->network_start - pak->data_start);
    }
    return 0;
}

int pak_wirepath_add_head_NEW(pak_wirepath_type *pak, uint32_t bytes, uint32_t /*flags*/) {
    return pak_wirepath_add_head(pak, bytes);
}

// Makes an independent packet with its own storage, areas and feature data. The copy gets the
// default head room, however much the source has left, and must be returned separately.
int pak_wirepath_duplicate(pak_wirepath_type *pak, pak_wirepath_type **copy) {
    std::uint32_t status = 0;
    if (copy != nullptr) {
        *copy = nullptr;
    }
    if (!usable(pak) || copy == nullptr) {
        return EINVAL;
    }
    if (fails("pak_wirepath_duplicate", &status)) {
        return static_cast<int>(status);
    }
    const std::uint32_t extent = plat::detail::pak_extent(pak);
    pak_wirepath_type *rec = make_packet(plat::testing::kPakDefaultHeadroom, pak->data_start, extent);
    // The record assignment below overwrites the new packet's pointers with the source's. They are
    // saved and put back; otherwise both records would share, and later free, one buffer.
    pak_wirepath_buf_st *buf = rec->buf;
    std::uint8_t *data = rec->data_start;
    *rec = *pak;
    rec->buf = buf;
    rec->data_start = data;
    // The copy holds only the bytes that were really there, so a source length beyond its storage
    // is not carried over.
    rec->length = extent;
    rec->network_start = data;
    if (in_storage(pak, pak->network_start) && pak->network_start >= pak->data_start &&
        pak->network_start <= pak->data_start + extent) {
        // Rebased onto the new storage: the distance from data_start is kept, not the pointer.
        rec->network_start = data + (pak->network_start - pak->data_start);
    }
    buf->areas = pak->buf->areas;
    buf->fsv = pak->buf->fsv;
    buf->v6_nexthop_set = pak->buf->v6_nexthop_set;
    std::memcpy(buf->v6_nexthop, pak->buf->v6_nexthop, 16);
    {
        Registry &r = registry();
        std::lock_guard lock(r.mu);
        // make_packet() has already counted this packet as created, so a duplicate shows in both
        // counters.
        ++r.counts.duplicated;
    }
    *copy = rec;
    return 0;
}

// Null is ignored. A packet that is not live is only counted as a bad return by retire() and is
// not read.
void pak_wirepath_return_buffer(pak_wirepath_type *pak) {
    if (pak != nullptr && retire(pak, false)) {
        destroy(pak);
    }
}

// Registering the same name and size again gives the same id, so independent users can share an
// area. `id` is written only on success.
int pak_wirepath_hssd_register(const char *name, uint32_t *id, uint32_t size) {
    std::uint32_t status = 0;
    if (name == nullptr || id == nullptr || size == 0) {
        return EINVAL;
    }
    if (fails("pak_wirepath_hssd_register", &status)) {
        return static_cast<int>(status);
    }
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    // The search and the append happen under one lock, so two threads registering the same name
    // cannot get two ids.
    for (std::uint32_t i = 0; i < r.areas.size(); ++i) {
        if (r.areas[i].name == name) {
            // Areas are allocated with the registered size, so a second user expecting another
            // size is refused.
            if (r.areas[i].size != size) {
                return EINVAL;
            }
            *id = i;
            return 0;
        }
    }
    const std::uint32_t added = r.add_area(name, size);
    if (added == kMaxIds) {
        return ENOSPC;
    }
    *id = added;
    return 0;
}

// A result of 0 does not promise an area: for an id marked by pak_hssd_set_missing() the pointer
// stays null. Callers have to check both.
int pak_wirepath_hssd_get_ptr(pak_wirepath_type *pak, uint32_t id, void **area) {
    std::uint32_t status = 0;
    if (area != nullptr) {
        *area = nullptr;
    }
    if (!usable(pak) || area == nullptr) {
        return EINVAL;
    }
    if (fails("pak_wirepath_hssd_get_ptr", &status)) {
        return static_cast<int>(status);
    }
    bool known = false;
    const std::uint32_t size = area_size(id, &known);
    if (!known) {
        return EINVAL;
    }
    if (id < 64 && (registry().areas_missing.load(std::memory_order_relaxed) >> id & 1) != 0) {
        return 0;
    }
    auto &areas = pak->buf->areas;
    if (areas.size() <= id) {
        // Growing the outer vector moves the inner ones without moving their heap blocks, so area
        // pointers handed out earlier remain valid.
        areas.resize(std::size_t{id} + 1);
    }
    // Registration refuses size 0, so an empty vector can only mean that the area has not been
    // made yet. It starts zeroed.
    if (areas[id].empty()) {
        areas[id].assign(size, 0);
    }
    *area = areas[id].data();
    return 0;
}

// These four return the address of the id, not the id itself; the caller reads through the
// pointer.
uint32_t *get_ipv4_hssd_id(void) { return &registry().ipv4_area; }
uint32_t *get_ipv6_hssd_id(void) { return &registry().ipv6_area; }
uint32_t *get_mpls_hssd_id(void) { return &registry().mpls_area; }
uint32_t *get_mpls_fsv_id(void) { return &registry().mpls_fsv; }

// Works like pak_wirepath_hssd_register() without a size, since each slot has the same fixed
// capacity.
int pak_wirepath_fsv_register(const char *name, uint32_t *id) {
    std::uint32_t status = 0;
    if (name == nullptr || id == nullptr) {
        return EINVAL;
    }
    if (fails("pak_wirepath_fsv_register", &status)) {
        return static_cast<int>(status);
    }
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    for (std::uint32_t i = 0; i < r.fsv.size(); ++i) {
        if (r.fsv[i] == name) {
            *id = i;
            return 0;
        }
    }
    const std::uint32_t added = r.add_fsv(name);
    if (added == kMaxIds) {
        return ENOSPC;
    }
    *id = added;
    return 0;
}

// Copies the data into the packet, so the caller's buffer is free afterwards. A second call
// overwrites in place, and a pointer obtained earlier from pak_wirepath_fsv_get_data() then shows
// the new bytes. Length 0 is accepted and still marks the slot as set.
int pak_wirepath_fsv_set_data(pak_wirepath_type *pak, uint32_t id, const void *data, uint32_t len) {
    std::uint32_t status = 0;
    if (!usable(pak) || (data == nullptr && len > 0) || len > PAK_FSV_MAX_BYTES) {
        return EINVAL;
    }
    if (fails("pak_wirepath_fsv_set_data", &status)) {
        return static_cast<int>(status);
    }
    auto *slot = fsv_slot(pak, id);
    if (slot == nullptr) {
        return EINVAL;
    }
    if (len > 0) {
        std::memcpy(slot->bytes, data, len);
    }
    slot->len = len;
    slot->set = true;
    return 0;
}

// Answers with an error code, not a boolean: 0 means set, ENOENT means registered but not set on
// this packet.
int pak_wirepath_fsv_data_is_set(pak_wirepath_type *pak, uint32_t id) {
    if (!usable(pak)) {
        return EINVAL;
    }
    auto *slot = fsv_slot(pak, id);
    if (slot == nullptr) {
        return EINVAL;
    }
    return slot->set ? 0 : ENOENT;
}

// Hands out a pointer into the packet, not a copy; it lasts until the packet is returned or
// consumed. Both outputs are cleared first, so a failed call leaves no old values in them.
int pak_wirepath_fsv_get_data(pak_wirepath_type *pak, uint32_t id, void **data, uint32_t *len) {
    std::uint32_t status = 0;
    if (data != nullptr) {
        *data = nullptr;
    }
    if (len != nullptr) {
        *len = 0;
    }
    if (!usable(pak) || data == nullptr || len == nullptr) {
        return EINVAL;
    }
    if (fails("pak_wirepath_fsv_get_data", &status)) {
        return static_cast<int>(status);
    }
    auto *slot = fsv_slot(pak, id);
    if (slot == nullptr) {
        return EINVAL;
    }
    if (!slot->set) {
        return ENOENT;
    }
    *data = slot->bytes;
    *len = slot->len;
    return 0;
}

// An unusable packet answers 0, which cannot be told apart from a stored type of 0.
uint32_t vdq_get_pkt_type(pak_wirepath_type *pak) { return usable(pak) ? pak->pkt_type : 0; }

int vdq_set_pkt_type(pak_wirepath_type *pak, uint32_t type) {
    std::uint32_t status = 0;
    if (!usable(pak)) {
        return EINVAL;
    }
    if (fails("vdq_set_pkt_type", &status)) {
        return static_cast<int>(status);
    }
    pak->pkt_type = type;
    return 0;
}

void vdq_wirepath_set_if_number(pak_wirepath_type *pak, uint32_t if_number) {
    if (usable(pak)) {
        pak->if_number = if_number;
    }
}

// Reads exactly 16 bytes from `addr`. The address is kept in the library's part, which is why
// pak_wirepath_duplicate() has to copy it separately.
int ipv6_sw_set_nexthop(pak_wirepath_type *pak, const void *addr) {
    std::uint32_t status = 0;
    if (!usable(pak) || addr == nullptr) {
        return EINVAL;
    }
    if (fails("ipv6_sw_set_nexthop", &status)) {
        return static_cast<int>(status);
    }
    std::memcpy(pak->buf->v6_nexthop, addr, 16);
    pak->buf->v6_nexthop_set = true;
    return 0;
}

// Writes 16 bytes to `addr` once an address has been set; before that it answers ENOENT and leaves
// `addr` alone.
int ipv6_sw_get_nexthop(pak_wirepath_type *pak, void *addr) {
    if (!usable(pak) || addr == nullptr) {
        return EINVAL;
    }
    if (!pak->buf->v6_nexthop_set) {
        return ENOENT;
    }
    std::memcpy(addr, pak->buf->v6_nexthop, 16);
    return 0;
}

}  // extern "C"

namespace plat::testing {

pak_wirepath_type *pak_create(const std::vector<std::uint8_t> &bytes, std::uint32_t proto_id,
                              std::uint32_t headroom, std::uint32_t network_offset) {
    pak_wirepath_type *rec = make_packet(headroom, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    rec->proto_id = proto_id;
    // An offset beyond the payload is ignored and the network start stays at the first byte. An
    // offset equal to the size is accepted and means that no bytes follow the network start.
    if (network_offset <= bytes.size()) {
        rec->network_start = rec->data_start + network_offset;
        rec->network_offset = network_offset;
    }
    return rec;
}

// Copies the packet's current bytes without consuming it. With `from_network`, a network start
// outside the data gives an empty result, where pak_consume() would fall back to data_start.
std::vector<std::uint8_t> pak_bytes(const pak_wirepath_type *pak, bool from_network) {
    const std::uint32_t extent = detail::pak_extent(pak);
    if (extent == 0) {
        return {};
    }
    const std::uint8_t *from = pak->data_start;
    if (from_network) {
        if (pak->network_start < pak->data_start || pak->network_start > pak->data_start + extent) {
            return {};
        }
        from = pak->network_start;
    }
    const std::uint8_t *end = pak->data_start + extent;
    return std::vector<std::uint8_t>(from, end);
}

// How many bytes pak_wirepath_add_head() can still take; 0 also stands for an unusable packet.
std::uint32_t pak_headroom(const pak_wirepath_type *pak) {
    if (!usable(pak) || !in_storage(pak, pak->data_start)) {
        return 0;
    }
    return static_cast<std::uint32_t>(pak->data_start - storage_begin(pak));
}

PakCounts pak_counts() {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    PakCounts c = r.counts;
    // Taken from the set at the time of the call, so it stays correct after reset_captures() has
    // cleared the counters.
    c.live = r.live.size();
    return c;
}

std::vector<PakCapture> pak_captures() {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    return r.captures;
}

// Leaves the counters alone, unlike reset_captures().
void pak_clear_captures() {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    r.captures.clear();
}

// Marks an id even before it is registered; pak_wirepath_hssd_get_ptr() still answers EINVAL until
// then. The bound keeps the shift below 64, and id 3 gives the mask 8. The atomic updates need no
// lock and leave the other ids' bits as they are.
void pak_hssd_set_missing(std::uint32_t id, bool missing) {
    if (id >= kMaxIds) {
        return;
    }
    const std::uint64_t bit = std::uint64_t{1} << id;
    if (missing) {
        registry().areas_missing.fetch_or(bit);
    } else {
        registry().areas_missing.fetch_and(~bit);
    }
}

// Names come in id order, so the position in the result is the id, with the platform's own three
// in front.
std::vector<std::string> pak_hssd_names() {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    std::vector<std::string> names;
    for (const auto &a : r.areas) {
        names.push_back(a.name);
    }
    return names;
}

// Also in id order, starting with the platform's own slot.
std::vector<std::string> pak_fsv_names() {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    return r.fsv;
}

}  // namespace plat::testing
