// The platform-abstraction API stand-in: answers from a model of one card (plat/testing_pax.h).
#include "plat/pax.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat/testing_pax.h"
#include "state.h"

extern "C" {
// Set by pax_init and pax_intf_init, cleared by pax_reset, and checked by pax_psu_set_psu_mode
// alone.
uint8_t pax_is_initialized = 0;
}

namespace {

using plat::testing::PaxCall;
using plat::testing::PaxModel;

// A scripted return code for one entry point. Answers pile up in the order they were added, and
// that order decides which one wins in Call::finish.
struct Answer {
    std::string entry;
    int nth;  // 0: every call
    zerkno code;
};

// Everything the entry points share, guarded by mu. counts goes up when a call starts and calls
// grows when it finishes; failed calls are in both.
struct PaxState {
    std::mutex mu;
    PaxModel model;
    std::vector<Answer> answers;
    std::map<std::string, int> counts;
    std::vector<PaxCall> calls;
    bool env_applied = false;
};

// The ids here refer to each other: group 0x1001 has root object 0x11 and boardlog 0x501, whose
// last hop 0x601 is the object the FPGA queries look up. Change one and the lookups that follow it
// stop matching.
PaxModel default_model() {
    PaxModel m;
    m.local_card_group = 0x1001;
    m.chassis_group = 0x2001;
    m.my_phy_slot = 0;
    m.root_objs = {{0x1001, 0x11}, {0x2001, 0x21}};
    for (std::uint32_t n = 0; n < 64; ++n) {
        m.slot_objs[n] = 0x100 + n;
    }
    plat::testing::PaxBoardlogGroup bl;
    bl.objs = {0x501};
    bl.mtd_format = 1;
    bl.pci_dev_id = 0x1234;
    bl.hops = {{PAX_DEV_TYPE_FPGA, 0x601}};
    bl.fpga_acc_type = PAX_FPGA_ACC_TYPE_PCI;
    bl.fpga_hwid = "fpga0";
    m.boardlogs[0x1001] = bl;
    // This location's object does not follow the 0x200 + location rule used in apply_item: 33
    // would give 0x221 there. An item such as slot33.type=5 finds this entry and keeps 0x233.
    m.locations[33] = {0x233, 4, 1};
    return m;
}

// Built once and never freed, so it stays usable during process exit. It takes no lock; the caller
// locks mu before touching the fields.
PaxState &st() {
    static PaxState *s = [] {
        auto *p = new PaxState;
        p->model = default_model();
        return p;
    }();
    return *s;
}

// Accepts decimal, 0x hexadecimal and leading-0 octal, so 010 is 8. Negative values down to
// -2147483648 wrap to their 32-bit pattern: -1 becomes 0xffffffff. On failure *out is left alone.
bool parse_u32(const std::string &text, std::uint32_t *out) {
    if (text.empty()) {
        return false;
    }
    // strtoll reports overflow through errno but does not clear it on success, so a stale value
    // would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // The test on *end refuses trailing characters, and also text with no digits at all, where end
    // stays at the start.
    if (errno != 0 || *end != '\0' || v < -2147483648LL || v > 0xffffffffLL) {
        return false;
    }
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// One PLAT_PAX item; the caller holds the lock.
bool apply_item(PaxState &s, const std::string &item) {
    // An item is either slot<location>.<field>=<value> or <entry>[@<n>]=<code>. Without an equals
    // sign, or with nothing before it, it is refused.
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
        return false;
    }
    const std::string key = item.substr(0, eq);
    std::uint32_t value = 0;
    if (!parse_u32(item.substr(eq + 1), &value)) {
        return false;
    }
    // For slot0x21.type=4 the text between the prefix and the dot is 0x21, so location 33 gets
    // type 4.
    if (key.rfind("slot", 0) == 0) {
        const auto dot = key.find('.');
        std::uint32_t loc = 0;
        if (dot == std::string::npos || !parse_u32(key.substr(4, dot - 4), &loc)) {
            return false;
        }
        // try_emplace leaves a known location as it is, so only the named field changes. A new one
        // starts populated with type 4 and a derived object id: location 34 gets 0x222.
        auto [it, fresh] = s.model.locations.try_emplace(loc, plat::testing::PaxLocation{0x200 + loc, 4, 1});
        const std::string field = key.substr(dot + 1);
        if (field == "type") {
            it->second.type = value;
        } else if (field == "populated") {
            it->second.populated = static_cast<std::uint8_t>(value != 0);
        } else {
            return false;
        }
        return true;
    }
    std::string entry = key;
    int nth = 0;
    // pax_init@2=5 makes only the second pax_init return 5. Zero is refused after the @ because
    // nth 0 already means every call, and the upper bound keeps the value within int.
    if (const auto at = key.find('@'); at != std::string::npos) {
        std::uint32_t n = 0;
        if (!parse_u32(key.substr(at + 1), &n) || n == 0 || n > 1000000) {
            return false;
        }
        entry = key.substr(0, at);
        nth = static_cast<int>(n);
    }
    if (entry.empty()) {
        return false;
    }
    s.answers.push_back({entry, nth, value});
    return true;
}

// Applies the items between semicolons from left to right. A bad item is reported and skipped
// while the rest still take effect, so a false result does not mean that nothing changed. The
// caller holds the lock.
bool apply_text(PaxState &s, const std::string &text) {
    bool ok = true;
    std::size_t pos = 0;
    // After a trailing semicolon pos equals the text's size. substr allows that and gives an empty
    // item, which is skipped like the one between two adjacent semicolons.
    while (pos <= text.size()) {
        const auto semi = text.find(';', pos);
        const std::string item = text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        if (!item.empty() && !apply_item(s, item)) {
            std::fprintf(stderr, "PLAT_PAX: ignored item '%s'\n", item.c_str());
            ok = false;
        }
        if (semi == std::string::npos) {
            break;
        }
        pos = semi + 1;
    }
    return ok;
}

// Starts a call: counts it, applies PLAT_PAX on the first call of the process.
struct Call {
    PaxState &s;
    // Declared after s because members are initialised in declaration order and the lock needs
    // s.mu. It is held until the Call goes out of scope, so an entry point's reads of the model
    // and its writes to the caller's memory happen under one lock. An entry point must not call
    // another one that makes a Call while its own is alive, as the mutex is not recursive.
    std::unique_lock<std::mutex> lock;
    PaxCall rec;
    Call(const char *entry, std::initializer_list<std::uint64_t> args) : s(st()), lock(s.mu) {
        // The environment is read at the first call rather than at start-up, on top of whatever
        // the model holds by then. After pax_reset the flag is already set and PLAT_PAX is not
        // read.
        if (!s.env_applied) {
            s.env_applied = true;
            if (const char *env = std::getenv("PLAT_PAX"); env != nullptr) {
                apply_text(s, env);
            }
        }
        rec.entry = entry;
        rec.args = args;
        rec.rc = 0;
        // Counting here makes the number that finish compares with nth start at 1 for the first
        // call.
        ++s.counts[entry];
    }
    // The code the model gave, unless an answer is set for this call.
    zerkno finish(zerkno rc) {
        const int n = s.counts[rec.entry];
        // There is no break, so the last matching answer wins. With pax_init=5 followed by
        // pax_init@2=0, the first call returns 5 and the second 0; in the opposite order both
        // return 5.
        for (const Answer &a : s.answers) {
            if (a.entry == rec.entry && (a.nth == 0 || a.nth == n)) {
                rc = a.code;
            }
        }
        rec.rc = rc;
        // The record is moved away, so finish may run only once per Call. Entry points therefore
        // return its result directly.
        s.calls.push_back(std::move(rec));
        return rc;
    }
    PaxModel &m() { return s.model; }
};

// memcpy works at any offset, aligned or not, and stores the value in the machine's byte order.
void put_u32(void *base, std::size_t off, std::uint32_t v) {
    std::memcpy(static_cast<char *>(base) + off, &v, 4);
}

}  // namespace

extern "C" {

zerkno pax_init(void) {
    Call c("pax_init", {});
    // Set before the scripted answers are looked at, so the library counts as initialised even
    // when finish turns the result into a failure.
    pax_is_initialized = 1;
    return c.finish(0);
}

zerkno pax_intf_init(void *trace_control, int mode) {
    // Only the mode is recorded as an argument; the trace pointer is neither stored nor read.
    Call c("pax_intf_init", {static_cast<std::uint64_t>(mode)});
    pax_is_initialized = 1;
    return c.finish(0);
}

// Makes no Call, so it is not counted or recorded and cannot be given an answer. Text longer than
// the buffer is cut and still terminated.
const char *pax_strerror_r(zerkno code, char *buf, size_t size) {
    const char *text = nullptr;
    switch (code) {
        case 0:
            text = "Success";
            break;
        case 2:
            text = "No such group";
            break;
        case 22:
            text = "Invalid argument";
            break;
        case PAX_E_NOT_FOUND:
            text = "PAX: object not found";
            break;
        case PAX_E_BAD_ARG:
            text = "PAX: invalid argument";
            break;
        case PAX_E_NO_MEMORY:
            text = "PAX: out of memory";
            break;
        case PAX_E_TIMEOUT:
            text = "PAX: timed out";
            break;
        case PAX_E_BAD_GROUP:
            text = "PAX: invalid group for the request";
            break;
        case PAX_E_BAD_OBJECT:
            text = "PAX: invalid object";
            break;
        case PAX_E_NOT_SUPPORTED:
            text = "PAX: not supported";
            break;
        case PAX_E_EXISTS:
            text = "PAX: already initialised";
            break;
        case PAX_E_IO:
            text = "PAX: I/O failure";
            break;
        case PAX_E_NOT_INIT:
            text = "PAX: library not initialised";
            break;
        case PAX_E_BUSY:
            text = "PAX: busy";
            break;
        case PAX_E_NOT_READY:
            text = "PAX: not ready";
            break;
        case PAX_E_DATA:
            text = "PAX: bad data";
            break;
        case PAX_E_INIT_FAILED:
            text = "PAX: initialisation failed";
            break;
        default:
            break;
    }
    // Without a usable buffer the caller still gets a valid empty string, never null.
    if (buf == nullptr || size == 0) {
        return "";
    }
    if (text != nullptr) {
        std::snprintf(buf, size, "%s", text);
    } else {
        // Codes not listed above are shown in hexadecimal: 31 gives "PAX: code 0x1f".
        std::snprintf(buf, size, "PAX: code 0x%x", code);
    }
    return buf;
}

// Like the getters below, it fills the output before finish picks the return code. A scripted
// failure can therefore come back with the output already written.
zerkno pax_local_card_group_id_get(uint32_t *group) {
    Call c("pax_local_card_group_id_get", {});
    if (group == nullptr) return c.finish(PAX_E_BAD_ARG);
    *group = c.m().local_card_group;
    return c.finish(0);
}

zerkno pax_chassis_group_id_get(uint32_t *group) {
    Call c("pax_chassis_group_id_get", {});
    if (group == nullptr) return c.finish(PAX_E_BAD_ARG);
    *group = c.m().chassis_group;
    return c.finish(0);
}

zerkno pax_card_my_phy_slot_num_get(uint32_t group, uint32_t *slot) {
    // The group is only recorded; the model has one slot number, given for whatever group is
    // asked.
    Call c("pax_card_my_phy_slot_num_get", {group});
    if (slot == nullptr) return c.finish(PAX_E_BAD_ARG);
    *slot = c.m().my_phy_slot;
    return c.finish(0);
}

zerkno pax_group_root_obj_id_get(uint32_t group, uint32_t *obj) {
    Call c("pax_group_root_obj_id_get", {group});
    if (obj == nullptr) return c.finish(PAX_E_BAD_ARG);
    const auto it = c.m().root_objs.find(group);
    if (it == c.m().root_objs.end()) return c.finish(PAX_E_NOT_FOUND);
    *obj = it->second;
    return c.finish(0);
}

zerkno pax_priv_intf_slot_object_id_get(uint32_t slot, uint32_t *obj) {
    Call c("pax_priv_intf_slot_object_id_get", {slot});
    if (obj == nullptr) return c.finish(PAX_E_BAD_ARG);
    const auto it = c.m().slot_objs.find(slot);
    if (it == c.m().slot_objs.end()) return c.finish(PAX_E_NOT_FOUND);
    *obj = it->second;
    return c.finish(0);
}

// Plain arithmetic outside the model: slot type 4 gives group type 6. It is not recorded and takes
// no answer.
uint32_t pax_intf_convert_slot_pi_type_to_group_type(uint32_t slot_type) { return slot_type + 2; }

zerkno pax_fru_hw_data_init(uint32_t group, uint32_t slot_obj, void *record, uint32_t *out_group) {
    Call c("pax_fru_hw_data_init", {group, slot_obj});
    if (record == nullptr || out_group == nullptr) return c.finish(PAX_E_BAD_ARG);
    const auto *bytes = static_cast<const std::uint8_t *>(record);
    // Copies the caller's whole record into the call log for tests to inspect, so record must
    // point to at least PAX_FRU_HW_DATA_SIZE readable bytes.
    c.rec.record.assign(bytes, bytes + PAX_FRU_HW_DATA_SIZE);
    const auto it = c.m().fru_groups.find(slot_obj);
    // A slot without a configured group gets one derived from its object id: 0x105 gives group
    // 0x3105.
    const std::uint32_t g = it != c.m().fru_groups.end() ? it->second : 0x3000 + slot_obj;
    // Gives the group a root object, so that pax_group_root_obj_id_get finds it afterwards; for
    // slot object 0x105 that is 0x4105. A root already in the model is kept.
    c.m().root_objs.try_emplace(g, 0x4000 + slot_obj);
    *out_group = g;
    return c.finish(0);
}

// First step of a slot query: the object id returned here is what pax_slot_type_get and
// pax_slot_is_populated_get expect.
zerkno pax_slot_obj_id_for_loc_get(uint32_t group, uint32_t location, uint32_t *slot_obj) {
    Call c("pax_slot_obj_id_for_loc_get", {group, location});
    if (slot_obj == nullptr) return c.finish(PAX_E_BAD_ARG);
    const auto it = c.m().locations.find(location);
    if (it == c.m().locations.end()) return c.finish(PAX_E_NOT_FOUND);
    *slot_obj = it->second.obj;
    return c.finish(0);
}

namespace {
// Locations are keyed by number, so finding one by object id takes a scan, and the first match
// wins if two share an id. The pointer leads into the model, so use it only while the Call that
// holds the lock is alive.
const plat::testing::PaxLocation *location_of(PaxModel &m, std::uint32_t obj) {
    for (const auto &[loc, l] : m.locations) {
        if (l.obj == obj) return &l;
    }
    return nullptr;
}
}  // namespace

zerkno pax_slot_type_get(uint32_t group, uint32_t slot_obj, uint32_t *type) {
    Call c("pax_slot_type_get", {group, slot_obj});
    if (type == nullptr) return c.finish(PAX_E_BAD_ARG);
    const auto *l = location_of(c.m(), slot_obj);
    if (l == nullptr) return c.finish(PAX_E_BAD_OBJECT);
    *type = l->type;
    return c.finish(0);
}

zerkno pax_slot_is_populated_get(uint32_t group, uint32_t slot_obj, uint8_t *populated) {
    Call c("pax_slot_is_populated_get", {group, slot_obj});
    if (populated == nullptr) return c.finish(PAX_E_BAD_ARG);
    const auto *l = location_of(c.m(), slot_obj);
    if (l == nullptr) return c.finish(PAX_E_BAD_OBJECT);
    *populated = l->populated;
    return c.finish(0);
}

zerkno pax_psu_set_psu_mode(uint32_t group, uint32_t mode, uint32_t word1, uint32_t word2) {
    Call c("pax_psu_set_psu_mode", {group, mode, word1, word2});
    // The order of the checks decides the code: before initialisation every group gets
    // PAX_E_NOT_INIT, even 0xFFFFFFFF, which otherwise gets 2, the code pax_strerror_r words as
    // "No such group".
    if (pax_is_initialized == 0) return c.finish(PAX_E_NOT_INIT);
    if (group == 0xFFFFFFFFu) return c.finish(2);
    if (c.m().power_groups.count(group) == 0) return c.finish(PAX_E_BAD_GROUP);
    return c.finish(0);
}

zerkno pax_group_boardlog_num_boardlogs_get(uint32_t group, uint32_t *count) {
    Call c("pax_group_boardlog_num_boardlogs_get", {group});
    if (count == nullptr) return c.finish(PAX_E_BAD_ARG);
    // An unknown group has zero boardlogs and is no error here, while
    // pax_group_boardlog_obj_id_list_get answers PAX_E_NOT_FOUND for it.
    const auto it = c.m().boardlogs.find(group);
    *count = it == c.m().boardlogs.end() ? 0 : static_cast<std::uint32_t>(it->second.objs.size());
    return c.finish(0);
}

zerkno pax_group_boardlog_obj_id_list_get(uint32_t group, uint32_t *ids, uint32_t count) {
    Call c("pax_group_boardlog_obj_id_list_get", {group, count});
    const auto it = c.m().boardlogs.find(group);
    if (ids == nullptr || it == c.m().boardlogs.end()) return c.finish(PAX_E_NOT_FOUND);
    const auto &objs = it->second.objs;
    // Stops at the shorter of the two lengths. With count 3 and one object only ids[0] is written,
    // and the caller is not told, so the count has to come from
    // pax_group_boardlog_num_boardlogs_get.
    for (std::uint32_t i = 0; i < count && i < objs.size(); ++i) {
        ids[i] = objs[i];
    }
    return c.finish(0);
}

namespace {
// Only a group's first object is matched, since the group holds one set of boardlog properties.
// Further ids in objs are listed but give null here.
const plat::testing::PaxBoardlogGroup *boardlog_of(PaxModel &m, std::uint32_t group, std::uint32_t obj) {
    const auto it = m.boardlogs.find(group);
    if (it == m.boardlogs.end() || it->second.objs.empty() || it->second.objs[0] != obj) return nullptr;
    return &it->second;
}
// The FPGA is the last hop on a boardlog's access path, so it is searched for across all groups by
// that id. The group passed to the FPGA entry points is recorded but takes no part.
const plat::testing::PaxBoardlogGroup *fpga_of(PaxModel &m, std::uint32_t obj) {
    for (const auto &[g, bl] : m.boardlogs) {
        if (!bl.hops.empty() && bl.hops.back().obj_id == obj) return &bl;
    }
    return nullptr;
}
}  // namespace

zerkno pax_boardlog_mtd_name_format_get(uint32_t group, uint32_t obj, uint32_t *format) {
    Call c("pax_boardlog_mtd_name_format_get", {group, obj});
    const auto *bl = boardlog_of(c.m(), group, obj);
    if (format == nullptr || bl == nullptr) return c.finish(PAX_E_NOT_FOUND);
    *format = bl->mtd_format;
    return c.finish(0);
}

zerkno pax_boardlog_pci_dev_id_get(uint32_t group, uint32_t obj, uint16_t *dev_id) {
    Call c("pax_boardlog_pci_dev_id_get", {group, obj});
    const auto *bl = boardlog_of(c.m(), group, obj);
    if (dev_id == nullptr || bl == nullptr) return c.finish(PAX_E_NOT_FOUND);
    *dev_id = bl->pci_dev_id;
    return c.finish(0);
}

zerkno pax_boardlog_access_get(uint32_t group, uint32_t obj, void *record) {
    Call c("pax_boardlog_access_get", {group, obj});
    const auto *bl = boardlog_of(c.m(), group, obj);
    if (record == nullptr || bl == nullptr) return c.finish(PAX_E_NOT_FOUND);
    std::memset(record, 0, PAX_BL_ACCESS_SIZE);
    // Hops beyond the record's capacity are dropped, which keeps the writes below inside
    // PAX_BL_ACCESS_SIZE.
    const std::size_t n = bl->hops.size() < PAX_BL_ACCESS_MAX_HOPS ? bl->hops.size() : PAX_BL_ACCESS_MAX_HOPS;
    auto *bytes = static_cast<std::uint8_t *>(record);
    // An override of zero or more replaces the count byte alone, so a test can report a number
    // that disagrees with the hops filled in: override 9 with one hop writes 9 and a single hop.
    bytes[PAX_BL_ACCESS_NUM_HOPS_OFF] =
        static_cast<std::uint8_t>(bl->hop_count_override >= 0 ? bl->hop_count_override : static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t hop = PAX_BL_ACCESS_HOPS_OFF + i * PAX_BL_ACCESS_HOP_SIZE;
        put_u32(record, hop + PAX_BL_HOP_DEV_TYPE_OFF, bl->hops[i].dev_type);
        put_u32(record, hop + PAX_BL_HOP_OBJ_ID_OFF, bl->hops[i].obj_id);
    }
    return c.finish(0);
}

zerkno pax_fpga_acc_type_get(uint32_t group, uint32_t obj, uint32_t *acc_type) {
    Call c("pax_fpga_acc_type_get", {group, obj});
    const auto *bl = fpga_of(c.m(), obj);
    if (acc_type == nullptr || bl == nullptr) return c.finish(PAX_E_NOT_FOUND);
    *acc_type = bl->fpga_acc_type;
    return c.finish(0);
}

zerkno pax_fpga_acc_get(uint32_t group, uint32_t obj, void *record) {
    Call c("pax_fpga_acc_get", {group, obj});
    const auto *bl = fpga_of(c.m(), obj);
    if (record == nullptr || bl == nullptr) return c.finish(PAX_E_NOT_FOUND);
    // Only the hardware id is written, and nothing when the FPGA has none: the rest of the
    // record is the caller's.
    if (bl->fpga_hwid.empty()) return c.finish(0);
    auto *hwid = static_cast<char *>(record) + PAX_FPGA_ACC_HWID_OFF;
    const std::size_t room = PAX_FPGA_ACC_SIZE - PAX_FPGA_ACC_HWID_OFF;
    // The id is cut to the space left in the record. One that fills it exactly gets no terminator,
    // so a reader has to bound its length.
    const std::size_t n = bl->fpga_hwid.size() < room ? bl->fpga_hwid.size() : room;
    std::memcpy(hwid, bl->fpga_hwid.data(), n);
    if (n < room) hwid[n] = '\0';
    return c.finish(0);
}

zerkno pax_slot_num_fru_direct_access_src_slots_get(uint32_t group, uint32_t slot_obj, uint8_t *count) {
    Call c("pax_slot_num_fru_direct_access_src_slots_get", {group, slot_obj});
    if (count == nullptr) return c.finish(PAX_E_BAD_ARG);
    // The count is a field of its own and not the length of entries, so the two can differ in a
    // model. A slot with no access data reports 0.
    const auto it = c.m().slot_access.find(slot_obj);
    *count = it == c.m().slot_access.end() ? 0 : it->second.count;
    return c.finish(0);
}

zerkno pax_slot_pci_hwid_prefix_get(uint32_t group, uint32_t slot_obj, char *prefix, size_t size) {
    Call c("pax_slot_pci_hwid_prefix_get", {group, slot_obj, size});
    if (prefix == nullptr || size == 0) return c.finish(PAX_E_BAD_ARG);
    const auto it = c.m().slot_access.find(slot_obj);
    if (it == c.m().slot_access.end()) return c.finish(19);  // ENODEV: no prefix for the slot
    // A prefix that does not fit is cut to size - 1 characters, and the call still succeeds.
    std::snprintf(prefix, size, "%s", it->second.prefix.c_str());
    return c.finish(0);
}

zerkno pax_slot_fru_direct_access_src_slots_get(uint32_t group, uint32_t slot_obj, void *entries,
                                                uint8_t count) {
    Call c("pax_slot_fru_direct_access_src_slots_get", {group, slot_obj, count});
    if (entries == nullptr) return c.finish(PAX_E_BAD_ARG);
    const auto it = c.m().slot_access.find(slot_obj);
    if (it == c.m().slot_access.end()) return c.finish(PAX_E_NOT_FOUND);
    auto *bytes = static_cast<std::uint8_t *>(entries);
    // Clears all the entries the caller asked for, so those beyond what the model holds read as
    // zero. The array must have room for count entries of PAX_SRC_SLOT_SIZE bytes.
    std::memset(bytes, 0, static_cast<std::size_t>(count) * PAX_SRC_SLOT_SIZE);
    for (std::size_t i = 0; i < count && i < it->second.entries.size(); ++i) {
        const auto &e = it->second.entries[i];
        std::uint8_t *p = bytes + i * PAX_SRC_SLOT_SIZE;
        p[PAX_SRC_SLOT_NUM_OFF] = e.slot;
        // Copied without a terminator: a shorter prefix is followed by the zeros set above, and
        // one of full length has none.
        std::memcpy(p + PAX_SRC_SLOT_PREFIX_OFF, e.prefix.data(),
                    e.prefix.size() < PAX_SRC_SLOT_PREFIX_LEN ? e.prefix.size() : PAX_SRC_SLOT_PREFIX_LEN);
        p[PAX_SRC_SLOT_SIM_OFF] = e.sim;
    }
    return c.finish(0);
}

}  // extern "C"

namespace plat::testing {

// The reference is handed out without the lock, so change the model only while no other thread is
// inside an entry point. It stays valid across pax_reset, which assigns to the same object.
PaxModel &pax_model() { return st().model; }

// Also restarts the call counts, so nth in later answers counts from the reset.
void pax_reset() {
    PaxState &s = st();
    std::lock_guard lock(s.mu);
    s.model = default_model();
    s.answers.clear();
    s.counts.clear();
    s.calls.clear();
    s.env_applied = true;  // a test sets what it wants itself
    pax_is_initialized = 0;
}

// nth counts from the start or the last reset, not from this call: after one pax_init, an answer
// with nth 1 no longer matches, and nth 2 hits the next one.
void pax_set_answer(const std::string &entry, zerkno code, int nth) {
    PaxState &s = st();
    std::lock_guard lock(s.mu);
    s.answers.push_back({entry, nth, code});
}

std::vector<PaxCall> pax_calls() {
    PaxState &s = st();
    std::lock_guard lock(s.mu);
    return s.calls;
}

std::vector<PaxCall> pax_calls(const std::string &entry) {
    std::vector<PaxCall> out;
    // Filters a copy that the other overload took under the lock, so its strings can be moved out
    // without touching the log.
    for (auto &c : pax_calls()) {
        if (c.entry == entry) out.push_back(std::move(c));
    }
    return out;
}

// Leaves env_applied alone. Without an earlier call or pax_reset, PLAT_PAX is still applied at the
// first call, and its answers then come after these and win.
bool pax_apply(const std::string &text) {
    PaxState &s = st();
    std::lock_guard lock(s.mu);
    return apply_text(s, text);
}

}  // namespace plat::testing
