// Test side of the bag library: the schema as the library reads it, and the decode of an
// encoded bag back into its record (the reader's half of bag_encode).
#ifndef PLAT_TESTING_BAG_H
#define PLAT_TESTING_BAG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "plat/bag.h"
#include "zerkno.h"

namespace plat::testing {

// One type of a schema: 'H' u64, 'D' u32, 'b' boolean (32 bits), 's' string pointer (n: the
// most characters), 'A' array (n elements of elem[0]), '$' nested record (n: its bag number;
// `dot` when the compact form marks it as embedded directly).
struct BagType {
    char kind = 0;
    std::uint32_t n = 0;
    bool dot = false;
    std::vector<BagType> elem;
};

// One top-level field of a definition: its name (long form only), the attributes 'P' in front
// and '%h' behind, and its type.
struct BagField {
    std::string name;
    bool p = false;
    bool h = false;
    BagType type;
};

// One "$N=...;" definition.
struct BagDef {
    std::uint32_t bag = 0;
    std::vector<BagField> fields;
};

// Parses a compact or long schema into its definitions, in order. False (with a reason) on a
// syntax error or a type the library does not know.
FWD_EXPORT bool bag_schema_parse(const char *schema, std::vector<BagDef> *defs, std::string *error);

// Renders definitions back as a schema: long (names in braces, no dots) or compact.
FWD_EXPORT std::string bag_schema_render(const std::vector<BagDef> &defs, bool long_form);

// Decodes what bag_encode made from a record described by `desc` into `record` (at least the
// descriptor's record size, zeroed first). Strings come from malloc; bag_decoded_free releases
// them. 0, EINVAL (bad arguments, unreadable descriptor, record too small), EBADMSG (bytes that
// are not an encoding of this bag: wrong name or schema, short, long, or a bad value).
FWD_EXPORT zerkno bag_decode(const void *buf, std::size_t len, const bag_desc_st *desc, void *record,
                             std::size_t size);
FWD_EXPORT void bag_decoded_free(void *record, const bag_desc_st *desc);

}  // namespace plat::testing

#endif
