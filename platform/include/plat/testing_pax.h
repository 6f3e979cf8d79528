// Test controls of the platform-abstraction API stand-in: the model it answers from, answers
// set per entry point, and the calls made.
//
// Child processes take changes from PLAT_PAX, a ';'-separated list of
//   <entry>=<code>         every call of the entry point answers <code>
//   <entry>@<n>=<code>     only its nth call (1 = the first) answers <code>
//   slot<loc>.type=<t>     the slot at location <loc> has type <t>
//   slot<loc>.populated=<0|1>
// with numbers in C notation (decimal, 0x hexadecimal). Malformed items are reported on standard
// error and ignored.
#ifndef PLAT_TESTING_PAX_H
#define PLAT_TESTING_PAX_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "zerkno.h"

namespace plat::testing {

struct PaxHop {
    std::uint32_t dev_type;
    std::uint32_t obj_id;
};

struct PaxSrcSlot {
    std::uint8_t slot;
    std::string prefix;  // written into the 64-byte field as is (NUL added when it fits)
    std::uint8_t sim;
};

// The board-log devices of one group and what the API says about the first one.
struct PaxBoardlogGroup {
    std::vector<std::uint32_t> objs;
    std::uint32_t mtd_format = 1;
    std::uint16_t pci_dev_id = 0;
    std::vector<PaxHop> hops;     // the access path; more than the record holds is refused
    int hop_count_override = -1;  // a hop count byte other than hops.size()
    std::uint32_t fpga_acc_type = 7;
    std::string fpga_hwid;  // written from byte 9 of the FPGA access record
};

// What a slot object's FRU direct-access answers.
struct PaxSlotAccess {
    std::uint8_t count = 0;
    std::vector<PaxSrcSlot> entries;
    std::string prefix;  // pax_slot_pci_hwid_prefix_get
};

struct PaxLocation {
    std::uint32_t obj;
    std::uint32_t type;
    std::uint8_t populated;
};

struct PaxModel {
    std::uint32_t local_card_group;
    std::uint32_t chassis_group;
    std::uint32_t my_phy_slot;
    std::map<std::uint32_t, std::uint32_t> root_objs;   // group -> root object
    std::map<std::uint32_t, std::uint32_t> slot_objs;   // slot number -> slot object
    std::map<std::uint32_t, std::uint32_t> fru_groups;  // slot object -> group FRU init makes
    std::map<std::uint32_t, PaxBoardlogGroup> boardlogs;
    std::map<std::uint32_t, PaxSlotAccess> slot_access;  // slot object -> FRU direct access
    std::map<std::uint32_t, PaxLocation> locations;      // backplane location -> slot
    std::set<std::uint32_t> power_groups;                // groups that take a PSU mode
};

struct PaxCall {
    std::string entry;
    std::vector<std::uint64_t> args;   // the numeric arguments in order
    std::vector<std::uint8_t> record;  // the FRU record as passed (pax_fru_hw_data_init)
    zerkno rc;
};

// The model the calls answer from. The default is a healthy birch card: local card group
// 0x1001 (root object 0x11, one board-log device 0x501 behind an FPGA), chassis group 0x2001
// (root 0x21), own physical slot 0, slot n -> slot object 0x100 + n, FRU init of slot object o
// -> group 0x3000 + o, backplane location 33 a populated slot of type 4.
FWD_EXPORT PaxModel &pax_model();
// Default model, no answers set, no calls recorded, pax_is_initialized 0.
FWD_EXPORT void pax_reset();
// The entry point's calls answer `code` (nth = 0), or only its nth call does.
FWD_EXPORT void pax_set_answer(const std::string &entry, zerkno code, int nth = 0);
// Calls made since the last reset, all or those of one entry point.
FWD_EXPORT std::vector<PaxCall> pax_calls();
FWD_EXPORT std::vector<PaxCall> pax_calls(const std::string &entry);
// Applies a PLAT_PAX text; false when an item was malformed (the others still apply).
FWD_EXPORT bool pax_apply(const std::string &text);

}  // namespace plat::testing

#endif
