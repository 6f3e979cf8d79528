/* Definitions of a library's catalogue: records, limit records and accessors, all produced
 * from the catalogue table. Include once, in one C++ source of the library, after defining
 *   KEX_CATALOGUE_DEF         the table's file name (rows as in kex_catalogue_decl.h)
 *   KEX_CATALOGUE_FACILITIES  F(token, "FACILITY", "GROUP", catalogue number, first index)
 * A message id is the facility's catalogue number in the upper 16 bits and, in the lower
 * 16, the facility's first index plus the row's position among the rows of its facility. */
#include <cstddef>
#include <cstdint>

#include "kex_catalogue_decl.h"

#ifndef KEX_CATALOGUE_FACILITIES
#error "KEX_CATALOGUE_FACILITIES must list the catalogue's facilities"
#endif

namespace kex_catalogue {

enum class Facility : unsigned {
#define KEX_FAC(tok, name, group, number, first) tok,
    KEX_CATALOGUE_FACILITIES(KEX_FAC)
#undef KEX_FAC
};

struct FacilityInfo {
    const char *name;
    const char *group;
    std::uint16_t number;
    std::uint16_t first_index;
};

inline constexpr FacilityInfo facilities[] = {
#define KEX_FAC(tok, name, group, number, first) {name, group, number, first},
    KEX_CATALOGUE_FACILITIES(KEX_FAC)
#undef KEX_FAC
};

// Facility of every row, in table order.
inline constexpr Facility row_facility[] = {
#define KEX_MSG(sym, fac, name, flags, sev, fmt) Facility::fac,
#define KEX_MSG_RL(sym, fac, name, flags, sev, limit, fmt) Facility::fac,
#include KEX_CATALOGUE_DEF
#undef KEX_MSG
#undef KEX_MSG_RL
};

enum Row : std::size_t {
#define KEX_MSG(sym, fac, name, flags, sev, fmt) row_##sym,
#define KEX_MSG_RL(sym, fac, name, flags, sev, limit, fmt) row_##sym,
#include KEX_CATALOGUE_DEF
#undef KEX_MSG
#undef KEX_MSG_RL
};

constexpr std::uint32_t message_id(std::size_t row) {
    const Facility fac = row_facility[row];
    std::uint32_t index = facilities[static_cast<unsigned>(fac)].first_index;
    for (std::size_t i = 0; i < row; ++i) {
        if (row_facility[i] == fac) {
            ++index;
        }
    }
    return std::uint32_t{facilities[static_cast<unsigned>(fac)].number} << 16 | index;
}

constexpr const FacilityInfo &facility(Facility fac) { return facilities[static_cast<unsigned>(fac)]; }

}  // namespace kex_catalogue

extern "C" {

#define KEX_MSG(sym, fac, name, flags, sev, fmt)
#define KEX_MSG_RL(sym, fac, name, flags, sev, limit, fmt) \
    kex_msg_limit_st kex_msg_limit_##sym = {limit, {0, 0, 0}};
#include KEX_CATALOGUE_DEF
#undef KEX_MSG
#undef KEX_MSG_RL

#define KEX_REC(sym, fac, msg_name, msg_flags, sev, limit_ptr, fmt)                                        \
    const kex_msg_rec_st kex_msg_rec_##sym = {0,                                                           \
                                              fmt,                                                         \
                                              limit_ptr,                                                   \
                                              kex_catalogue::facility(kex_catalogue::Facility::fac).name,  \
                                              kex_catalogue::facility(kex_catalogue::Facility::fac).group, \
                                              msg_name,                                                    \
                                              msg_flags,                                                   \
                                              sev,                                                         \
                                              0,                                                           \
                                              0,                                                           \
                                              kex_catalogue::message_id(kex_catalogue::row_##sym),         \
                                              0};                                                          \
    const kex_msg_rec_st *kex_msg_rec_##sym##_getfn(void) { return &kex_msg_rec_##sym; }
#define KEX_MSG(sym, fac, msg_name, msg_flags, sev, fmt) \
    KEX_REC(sym, fac, msg_name, msg_flags, sev, nullptr, fmt)
#define KEX_MSG_RL(sym, fac, msg_name, msg_flags, sev, limit, fmt)         \
    KEX_REC(sym, fac, msg_name, msg_flags, sev, &kex_msg_limit_##sym, fmt) \
    kex_msg_limit_st *kex_msg_limit_##sym##_getfn(void) { return &kex_msg_limit_##sym; }
#include KEX_CATALOGUE_DEF
#undef KEX_MSG
#undef KEX_MSG_RL
#undef KEX_REC

}  // extern "C"
