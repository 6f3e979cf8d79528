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

struct BagField;

// One type of a schema: 'H' u64, 'D' u32, 'b' boolean (32 bits), 'C' u8, 'e' enumeration (u32;
// `label`: its name in the long form), 's' string pointer (n: the most characters), 'y' byte
// string, 'A' array (n elements of elem[0]), 'a' variable-length array of elem[0], 'p' pointer
// to elem[0] (parsed and placed, not coded yet), '?' union (`label`: the long form's
// discriminator; `arms`, each with its discriminator value in `cases`), '$' nested record (n:
// its bag number; `dot` when the compact form marks it as embedded directly).
struct BagType {
    char kind = 0;
    std::uint32_t n = 0;
    bool dot = false;
    std::vector<BagType> elem;
    std::string label;
    std::vector<std::uint32_t> cases;
    std::vector<BagField> arms;
};

// One top-level field of a definition (or arm of a union): its name (long form only), the
// attributes 'P' in front and '%h' or '%n' behind, and its type.
struct BagField {
    std::string name;
    bool p = false;
    bool h = false;
    bool n = false;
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
