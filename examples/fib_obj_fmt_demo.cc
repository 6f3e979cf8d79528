// A small sample database in process memory (a table, a route's leaf, its load info with two
// slots, the next hops on one interface) printed the way traces and show commands print FIB
// objects: fib_dbg_fmt_fib_base at verbosity levels 0 to 3.
#include <cstdio>
#include <cstring>

#include "fib_fmt_obj.h"

namespace {

// The members link to each other by plain pointers into this same struct, so a copy or move made
// after build() would still point at the old object.
struct SampleDb {
    fib_table_st table{};
    fib_leaf_st leaf{};
    fib_loadinfo_st ldi{};
    struct {
        fib_ldi_nh_array_st head{};
        fib_ldi_nh_entry_st slots[2]{};
    } nh_array;
    fib_ldi_nh_entry_st *buckets[2]{};
    fib_nh_base_st nh[2]{};
    fib_idb_fields_st idb{};
};

// The type is narrowed to eight bits, so it must be below 256; base fields not set here stay zero.
fib_base_st header(uint32_t type, uint64_t id) {
    fib_base_st b{};
    b.refcount = 1;
    b.fb_type = static_cast<uint8_t>(type);
    b.obj_id = id;
    return b;
}

void build(SampleDb &db) {
    db.table.base = header(FIB_DATA_TYPE_TABLE, 0x100);
    db.table.protocol = FIB_PROTOCOL_IPV4;
    db.table.table_id = 0xe0000000;
    std::strcpy(db.table.name, "default");

    db.idb.base = header(3, 0x300);
    db.idb.ifh = 0x1a0;

    for (uint32_t i = 0; i < 2; ++i) {
        fib_nh_base_st &nh = db.nh[i];
        nh.base = header(FIB_DATA_TYPE_NHINFO, 0x800 + i);
        // Both next hops share the one interface object; the field has another pointer type than
        // the sample's member, hence the cast.
        nh.idb = reinterpret_cast<fib_idb_st *>(&db.idb);
        nh.ifh = 0x1a0;
        // Several values share this word: the type starts at bit 3, the protocol at bit 5, and the
        // last term sets bit 10.
        nh.type_word = (FIB_NH_TYPE_LOCAL << 3) | (FIB_PROTOCOL_IPV4 << 5) | (1u << 10);  // IPv4 extension
        nh.nh_addr[0] = 192;
        nh.nh_addr[1] = 0;
        nh.nh_addr[2] = 2;
        nh.nh_addr[3] = static_cast<uint8_t>(1 + i);
        db.nh_array.slots[i] = {&nh.base, static_cast<uint8_t>(i), 0, {}};
        db.buckets[i] = &db.nh_array.slots[i];
    }
    db.nh_array.head.nh_count = 2;
    db.nh_array.head.bucket_count = 2;
    db.nh_array.head.buckets = db.buckets;

    db.ldi.base = header(6, 0x600);
    db.ldi.kind = 3;  // ip, IPv4
    db.ldi.nh_array = &db.nh_array.head;

    db.leaf.base = header(FIB_DATA_TYPE_LEAF, 0x500);
    db.leaf.table = &db.table;
    db.leaf.ldi = &db.ldi;
    db.leaf.version = 42;
}

// The route of the sample leaf: 10.1.0.0/16.
zerkno leaf_prefix(const fib_leaf_st *, fib_prefix_st *pfx, uint8_t *storage, uint32_t) {
    const uint8_t addr[4] = {10, 1, 0, 0};
    // The prefix points at the caller's storage, because addr is gone once this function returns.
    std::memcpy(storage, addr, sizeof addr);
    *pfx = {FIB_PROTOCOL_IPV4, 16, 0, storage};
    return 0;
}

const char *nh_addr(const fib_nh_base_st *nh) {
    static char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", nh->nh_addr[0], nh->nh_addr[1], nh->nh_addr[2],
                  nh->nh_addr[3]);
    return text;
}

}  // namespace

int main() {
    static SampleDb db;
    build(db);
    fib_format_lib_hooks_t *hooks = fib_format_lib_get_hooks();
    // The hooks are set before the first format call, so that every level printed below can use
    // them.
    hooks->leaf_to_prefix = leaf_prefix;
    hooks->nh_addr_text = nh_addr;

    const struct {
        const char *what;
        const fib_base_st *obj;
    } objects[] = {
        {"leaf", &db.leaf.base},
        {"load info", &db.ldi.base},
        {"next hop", &db.nh[0].base},
    };
    for (const auto &o : objects) {
        for (fib_dbg_lvl_type level = 0; level <= 3; ++level) {
            std::printf("%s, level %u:\n%s\n\n", o.what, level, fib_dbg_fmt_fib_base(level, o.obj));
        }
    }
    return 0;
}
