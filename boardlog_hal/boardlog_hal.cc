// The operation table, card set-up and tear-down of both variants, the check-flash mount and
// the FPGA query.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "boardlog_internal.h"
#include "plat/cardinfo.h"
#include "plat/path.h"
#include "plat/pax.h"
#include "plat/zerk.h"

#define BL_FILE_ID 1

// These offsets pin the layout that callers of the plug-in share with it, so a moved or resized
// field stops the build. They assume 8-byte pointers: text sits at 24 and the next field at 32,
// and fru_word4 has the 8 bytes from 16 to 24.
static_assert(offsetof(boardlog_hal_card_info_t, slot) == 0);
static_assert(offsetof(boardlog_hal_card_info_t, fru_word1) == 4);
static_assert(offsetof(boardlog_hal_card_info_t, fru_word2) == 8);
static_assert(offsetof(boardlog_hal_card_info_t, fru_word3) == 12);
static_assert(offsetof(boardlog_hal_card_info_t, fru_word4) == 16);
static_assert(offsetof(boardlog_hal_card_info_t, text) == 24);
static_assert(offsetof(boardlog_hal_card_info_t, word) == 32);
static_assert(offsetof(boardlog_hal_card_info_t, node_id) == 36);
static_assert(offsetof(boardlog_hal_card_info_t, slot_type) == 40);
static_assert(sizeof(boardlog_hal_card_info_t) == 48);
// The table must be seven pointers with no padding; the tests walk it as a plain array of seven
// slots.
static_assert(sizeof(boardlog_hal_vtbl_t) == 7 * sizeof(void *));

extern "C" {
// The three handles stay null until pax_intf_boardlogmgr_boxlog_init opens their buffers. A buffer
// that cannot be opened leaves its handle as it was.
FWD_EXPORT void *pax_intf_boardlog_err_hdl_p = nullptr;
FWD_EXPORT void *pax_intf_boardlog_info_hdl_p = nullptr;
FWD_EXPORT void *pax_intf_boardlog_dbg_hdl_p = nullptr;
// Each entry stores the address of a handle variable, not the handle itself. The entry with a null
// address ends the list, so new categories go before it.
FWD_EXPORT boardlog_hal_boxlog_cat_t pax_intf_boardlog_boxlog_cat_list[] = {
    {&pax_intf_boardlog_err_hdl_p, "pax_intf_boardlog_err", 32768},
    {&pax_intf_boardlog_info_hdl_p, "pax_intf_boardlog_info", 32768},
    {&pax_intf_boardlog_dbg_hdl_p, "pax_intf_boardlog_dbg", 32768},
    {nullptr, nullptr, 0},
};
}

namespace {

constexpr const char *kBoxlogDir = "libpax_boardlog_hal_boxlog_dir";
constexpr const char *kComponentId = "5b0a4d1e9c3f47a2b86d0e1f2a3c4d5e";
constexpr int kBoxlogMode = 111;

struct ErrorMapping {
    zerkno in, out;
};
// The table is searched from the top and several inputs may share an output: 2 and 0x10000401 both
// give 0xae3a8a00. Apart from 0, no output is also an input, so mapping a code twice would turn it
// into kGeneral.
constexpr ErrorMapping kErrorMap[] = {
    {0, 0},
    {1, 0xae3ab000},           // EPERM
    {2, 0xae3a8a00},           // ENOENT
    {5, 0xae3aac00},           // EIO
    {11, 0x8e3a8400},          // EAGAIN
    {12, 0xce3a8200},          // ENOMEM
    {13, 0xae3aa400},          // EACCES
    {14, 0xae3aa600},          // EFAULT
    {16, 0xae3aaa00},          // EBUSY
    {19, 0xae3aa800},          // ENODEV
    {35, 0xae3aae00},          // EDEADLK
    {95, 0xae3a8800},          // EOPNOTSUPP
    {115, 0x2e3aa000},         // EINPROGRESS
    {0x10000401, 0xae3a8a00},  // platform-API codes
    {0x10000402, 0xae3a9000},
    {0x10000403, 0xae3a9400},
    {0x10000404, 0xae3a9800},
    {0x10000405, 0xae3a9a00},
    {0x10000406, 0xae3a9200},
    {0x10000408, 0xae3a8e00},
    {0x10000409, 0xae3a9600},
    {0x1000040a, 0xae3aa200},
    {0x1000040b, 0xae3a9e00},
    {0x1000040d, 0xae3ab200},
    {0x1000040e, 0xae3ab400},
    {0x10000800, 0xae3a9c00},
};
static_assert(std::size(kErrorMap) == 26);

// Slot-type names, indexed by slot type 1..15 (null: no name of its own).
constexpr const char *kFlashNames[16] = {nullptr, "lc", "rp",    "fc",    nullptr, nullptr, nullptr, nullptr,
                                         "mpa",   "sw", nullptr, nullptr, nullptr, nullptr, nullptr, "rack"};
// This list differs from kFlashNames: types 4 and 11 have a name here and none there, while type
// 15 is named there and not here. The two cannot stand in for each other.
constexpr const char *kMtdNames[16] = {nullptr, "lc", "rp",    "fc", "ft",    nullptr, nullptr, nullptr,
                                       "mpa",   "sw", nullptr, "fb", nullptr, nullptr, nullptr, nullptr};
// The query's answer for a group with several board-log devices, by slot type 1..15.
constexpr int kQueryAnswer[16] = {1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0};

// Set only after pax_intf_init has succeeded, so a failed start is tried again at the next init
// and a successful one is not repeated.
bool pax_initialised_once = false;

// Frees the text as well, so it may be given only a card that owns its text, such as one filled by
// boardlog_hal_card_info_copy, and not the caller's card.
void free_card_info(boardlog_hal_card_info_t *card) {
    if (card != nullptr) {
        std::free(card->text);
        std::free(card);
    }
}

// Reason into the buffer and an error trace with the slot.
void fail_slot(uint32_t slot, char *err, size_t len, const char *reason) {
    // The reason is passed as an argument to "%s", so a percent sign inside it is not taken as a
    // conversion.
    bl::set_err(err, len, "%s", reason);
    BL_ERR("Slot %d: %s\n", static_cast<int>(slot), reason);
}

}  // namespace

namespace bl {

// A null or zero-length buffer is skipped, which lets callers pass their err and len on unchecked.
// A text that is too long is cut, and vsnprintf still terminates it.
void set_err(char *err, std::size_t len, const char *format, ...) {
    if (err == nullptr || len == 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(err, len, format, args);
    va_end(args);
}

// Takes raw platform or errno values, for example 5 becomes 0xae3aac00. A code that the table
// lacks becomes kGeneral, so a failure is not turned into success.
zerkno map_error(zerkno code) {
    for (const auto &m : kErrorMap) {
        if (m.in == code) {
            return m.out;
        }
    }
    return kGeneral;
}

// The rack test comes first because boardlog_hal_fpga_init leaves card_group at 0 for a rack in
// another slot. For other types the own slot selects local_card_group and a remote slot selects
// card_group. The handle needs both a context and card information; neither is checked here.
uint32_t card_group(const boardlog_hal_hdl_t *hdl) {
    const boardlog_hal_context_t *ctx = hdl->context;
    if (hdl->card_info->slot_type == kSlotTypeRack) {
        return ctx->chassis_group;
    }
    return hdl->card_info->slot == ctx->own_slot ? ctx->local_card_group : ctx->card_group;
}

// Turns a null result into false. The callers in this file then give up before any command line is
// built.
bool map_path(const char *path, char *buf, std::size_t size) {
    return plat_map_path(path, buf, size) != nullptr;
}

// Wraps the text in single quotes so that the shell takes it as one word, blanks included. For
// example, it's becomes 'it'\''s'.
void shell_quote(const char *text, char *buf, std::size_t size) {
    std::size_t n = 0;
    auto put = [&](char c) {
        // One byte is kept back for the terminator. With a size of 0 this test fails for each
        // character and the check at the end skips the terminator too, so nothing is written.
        if (n + 1 < size) {
            buf[n++] = c;
        }
    };
    put('\'');
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\'') {
            // A quote cannot be escaped inside single quotes, so this closes the quoting, adds an
            // escaped quote and opens the quoting again.
            for (const char *q = "'\\''"; *q != '\0'; ++q) put(*q);
        } else {
            put(*p);
        }
    }
    put('\'');
    if (size > 0) {
        buf[n] = '\0';
    }
}

// Null stands both for a type outside 1 to 15 and for a type in range that has no name.
// boardlog_hal_flash_mount_name treats the two alike and uses "unknown".
const char *flash_type_name(uint32_t slot_type) {
    return slot_type >= 1 && slot_type <= 15 ? kFlashNames[slot_type] : nullptr;
}

const char *mtd_type_name(uint32_t slot_type) {
    return slot_type >= 1 && slot_type <= 15 ? kMtdNames[slot_type] : nullptr;
}

}  // namespace bl

zerkno boardlog_hal_map_error(zerkno code) { return bl::map_error(code); }

// Gives the copy its own text. On -1 the copy holds the plain fields and a null text, so the
// caller has only the structure itself to free.
int boardlog_hal_card_info_copy(boardlog_hal_card_info_t *copy, const boardlog_hal_card_info_t *card) {
    *copy = *card;
    // The structure assignment also copied the text pointer. Clearing it first keeps a failed
    // strdup from leaving two cards with the same text, which would then be freed twice.
    copy->text = nullptr;
    if (card->text != nullptr) {
        copy->text = strdup(card->text);
        if (copy->text == nullptr) {
            return -1;
        }
    }
    return 0;
}

// Opens the trace buffers in list order and connects each to the control. Nothing happens without
// a control. A failure is reported on stderr, as the trace buffers may not exist yet, and the loop
// goes on with the next entry.
extern "C" FWD_EXPORT void pax_intf_boardlogmgr_boxlog_init(void *control) {
    if (control == nullptr) {
        return;
    }
    for (boardlog_hal_boxlog_cat_t *e = pax_intf_boardlog_boxlog_cat_list; e->handle != nullptr; ++e) {
        auto **loc = reinterpret_cast<boxlog_hdl_t **>(e->handle);
        int rc = boxlog_open_internal(loc, e->name, e->size, kBoxlogMode, kBoxlogDir, kComponentId, 0);
        if (rc != 0) {
            std::fprintf(stderr, "Failed to create Boxlog buffer for %s (size=%u, rc=%d)\n", e->name, e->size,
                         rc);
            // Enabling needs an opened handle, so a failed open skips it.
            continue;
        }
        rc = boxlog_enable_configuration(*loc, control);
        if (rc != 0) {
            std::fprintf(stderr, "Failed to enable Boxlog config for %s (size=%u, rc=%d)\n", e->name, e->size,
                         rc);
        }
    }
}

// Allocates the handle and the card copy (and the context when asked): 0 or kNoMemory.
static zerkno alloc_handle(const boardlog_hal_card_info_t *card, bool with_context, boardlog_hal_hdl_t **out,
                           char *err, size_t len) {
    // calloc leaves both member pointers null, which boardlog_hal_destroy relies on to tell what
    // has to be freed.
    auto *hdl = static_cast<boardlog_hal_hdl_t *>(std::calloc(1, sizeof(boardlog_hal_hdl_t)));
    if (hdl == nullptr) {
        fail_slot(card->slot, err, len, "Failed to allocate memory for boardlog_hal_hdl_t");
        return bl::kNoMemory;
    }
    hdl->card_info =
        static_cast<boardlog_hal_card_info_t *>(std::calloc(1, sizeof(boardlog_hal_card_info_t)));
    // A failed copy leaves text null, so plain free is enough for the card; if the allocation
    // itself failed, free takes the null.
    if (hdl->card_info == nullptr || boardlog_hal_card_info_copy(hdl->card_info, card) != 0) {
        std::free(hdl->card_info);
        std::free(hdl);
        fail_slot(card->slot, err, len, "Failed to allocate memoryfor boardlog_hal_card_info_t");
        return bl::kNoMemory;
    }
    // Without a context the pointer stays null. boardlog_hal_destroy skips it then, and
    // boardlog_hal_fpga_query refuses such a handle.
    if (with_context) {
        hdl->context = static_cast<boardlog_hal_context_t *>(std::calloc(1, sizeof(boardlog_hal_context_t)));
        if (hdl->context == nullptr) {
            free_card_info(hdl->card_info);
            std::free(hdl);
            fail_slot(card->slot, err, len, "Failed to allocate memory for boardlog_hal_context_t");
            return bl::kNoMemory;
        }
    }
    *out = hdl;
    return 0;
}

// Starts the platform if needed, collects the identifiers of the own card and the chassis,
// allocates the handle, and for a card in another slot sets up its FRU data. *out is written only
// on success, and a failure after the allocation releases the handle through boardlog_hal_destroy.
zerkno boardlog_hal_fpga_init(void *control, boardlog_hal_card_info_t *card, boardlog_hal_hdl_t **out,
                              uint32_t unused, char *err, size_t len) {
    if (card == nullptr || out == nullptr) {
        bl::set_err(err, len, "Invalid arguments");
        BL_ERR("%s\n", "Invalid arguments");
        return bl::kGeneral;
    }
    // The trace buffers are opened before the platform starts so that a failed start can be
    // traced.
    if (!pax_initialised_once) {
        pax_intf_boardlogmgr_boxlog_init(control);
        const zerkno rc = pax_intf_init(control, 1);
        if (rc != 0) {
            fail_slot(card->slot, err, len, "Failed to init PAX");
            return bl::map_error(rc);
        }
        pax_initialised_once = true;
    }
    char reason[256];
    uint32_t local_group = 0, own_slot = 0, local_obj = 0, own_slot_obj = 0, chassis_group = 0,
             chassis_obj = 0;
    // The steps form a chain: the group gives the slot, the slot gives its object, and the chassis
    // group gives the chassis object. The first failure ends the chain, with its code in rc and
    // its text in reason.
    zerkno rc = pax_local_card_group_id_get(&local_group);
    if (rc != 0) {
        std::snprintf(reason, sizeof reason, "Unable to get local card group id, rc: %d",
                      static_cast<int>(rc));
    } else if ((rc = pax_card_my_phy_slot_num_get(local_group, &own_slot)) != 0) {
        std::snprintf(reason, sizeof reason, "Failed to get my local RP slot number, rc:  %d",
                      static_cast<int>(rc));
    } else if ((rc = pax_group_root_obj_id_get(local_group, &local_obj)) != 0) {
        std::snprintf(reason, sizeof reason, "Unable to get local card obj-id, error %d ",
                      static_cast<int>(rc));
    } else if ((rc = pax_priv_intf_slot_object_id_get(own_slot, &own_slot_obj)) != 0) {
        std::snprintf(reason, sizeof reason, "Local slot object not found, my local slot num %d",
                      static_cast<int>(own_slot));
    } else if ((rc = pax_chassis_group_id_get(&chassis_group)) != 0) {
        std::snprintf(reason, sizeof reason, "Unable to get chassis group-id, rc %d", static_cast<int>(rc));
    } else if ((rc = pax_group_root_obj_id_get(chassis_group, &chassis_obj)) != 0) {
        std::snprintf(reason, sizeof reason, "Unable to get chassis obj-id, rc %d", static_cast<int>(rc));
    }
    if (rc != 0) {
        fail_slot(card->slot, err, len, reason);
        return bl::map_error(rc);
    }

    boardlog_hal_hdl_t *hdl = nullptr;
    if (const zerkno arc = alloc_handle(card, true, &hdl, err, len); arc != 0) {
        return arc;
    }
    boardlog_hal_context_t *ctx = hdl->context;
    // For the own card card_group is not needed, since bl::card_group answers with
    // local_card_group when the slots match.
    ctx->own_slot = own_slot;
    ctx->local_card_group = local_group;
    ctx->local_card_obj = local_obj;
    ctx->own_slot_obj = own_slot_obj;
    ctx->chassis_group = chassis_group;
    if (card->slot_type == bl::kSlotTypeRack) {
        ctx->card_group = chassis_group;
        if ((rc = pax_group_root_obj_id_get(chassis_group, &ctx->card_slot_obj)) != 0) {
            BL_ERR("Unable to get the object id for chassis, err: 0x%x\n", rc);
            boardlog_hal_destroy(&hdl);
            return bl::map_error(rc);
        }
    }

    if (card->slot != own_slot) {
        BL_DBG("remote slot init for slot %d\n", static_cast<int>(card->slot));
        if (card->slot_type == bl::kSlotTypeRack) {
            // A rack in another slot keeps no group of its own and skips the FRU set-up;
            // bl::card_group uses chassis_group for it. Slot 9 with type 15 on own slot 0 ends
            // with both values 0.
            ctx->card_group = 0;
            ctx->card_slot_obj = 0;
        } else {
            uint32_t slot_obj = 0, group = 0, card_obj = 0;
            // Zeroed first, because the parts of the record that are not assigned below are passed
            // on as zeros.
            bl::FruRecord fru{};
            if ((rc = pax_priv_intf_slot_object_id_get(card->slot, &slot_obj)) != 0) {
                std::snprintf(reason, sizeof reason, "Slot object not found");
            } else {
                fru.group_type = pax_intf_convert_slot_pi_type_to_group_type(card->slot_type);
                fru.fru_word2 = card->fru_word2;
                fru.fru_word3 = card->fru_word3;
                fru.slot = card->slot;
                fru.fru_word1 = card->fru_word1;
                fru.fru_word4 = card->fru_word4;
                rc = pax_fru_hw_data_init(chassis_group, slot_obj, &fru, &group);
                // Another init may have set up this slot already. The code is then cleared, and
                // the group from the call is used just as after a first set-up.
                if (rc == PAX_E_EXISTS) {
                    rc = 0;  // already initialised
                }
                if (rc != 0) {
                    std::snprintf(reason, sizeof reason, "pax_fru_hw_data_init is Failed");
                } else if ((rc = pax_group_root_obj_id_get(group, &card_obj)) != 0) {
                    std::snprintf(reason, sizeof reason, "Unable to get card object id, error %d",
                                  static_cast<int>(rc));
                }
            }
            if (rc != 0) {
                fail_slot(card->slot, err, len, reason);
                boardlog_hal_destroy(&hdl);
                return bl::map_error(rc);
            }
            // The context receives these values only when each remote step has passed.
            ctx->card_group = group;
            ctx->card_slot_obj = slot_obj;
        }
    }
    *out = hdl;
    BL_DBG("PAX init complete for slot %d\n", static_cast<int>(card->slot));
    return 0;
}

zerkno boardlog_hal_flash_init(void *control, boardlog_hal_card_info_t *card, boardlog_hal_hdl_t **out,
                               uint32_t unused, char *err, size_t len) {
    // Runs before the argument check so that the "Invalid arguments" trace has a buffer to go to.
    // Unlike the FPGA variant, this happens on each call.
    pax_intf_boardlogmgr_boxlog_init(control);
    if (card == nullptr || out == nullptr) {
        bl::set_err(err, len, "Invalid arguments");
        BL_ERR("%s\n", "Invalid arguments");
        return bl::kGeneral;
    }
    boardlog_hal_hdl_t *hdl = nullptr;
    if (const zerkno rc = alloc_handle(card, false, &hdl, err, len); rc != 0) {
        return rc;
    }
    *out = hdl;
    BL_DBG("PAX init complete for slot %d\n", static_cast<int>(card->slot));
    return 0;
}

// Serves both tables, so the context may be missing. It frees the members before the handle and
// clears the caller's pointer, which makes a second call on the same pointer do nothing.
void boardlog_hal_destroy(boardlog_hal_hdl_t **handle) {
    if (handle == nullptr || *handle == nullptr) {
        return;
    }
    boardlog_hal_hdl_t *hdl = *handle;
    // The slot is read before the card information is freed: the context's trace names it.
    const int slot = hdl->card_info != nullptr ? static_cast<int>(hdl->card_info->slot) : -1;
    if (hdl->card_info != nullptr) {
        BL_DBG("Freeing card_info for Slot %d:\n", slot);
        free_card_info(hdl->card_info);
        hdl->card_info = nullptr;
    }
    if (hdl->context != nullptr) {
        BL_DBG("Freeing context for Slot %d:\n", slot);
        std::free(hdl->context);
        hdl->context = nullptr;
    }
    std::free(hdl);
    *handle = nullptr;
}

// A single device answers 1 whatever the slot type. Any other count, 0 included, goes by type: two
// devices with type 1 give 0, with type 4 they give 1. *out is set to 0 first, so a failure leaves
// 0 there.
zerkno boardlog_hal_fpga_query(boardlog_hal_hdl_t *hdl, int *out, char *err, size_t len) {
    if (out != nullptr) {
        *out = 0;
    }
    if (hdl == nullptr || hdl->context == nullptr || hdl->card_info == nullptr || out == nullptr) {
        bl::set_err(err, len, "card info is null");
        BL_ERR("%s\n", "card info is null");
        return bl::kGeneral;
    }
    const uint32_t group = bl::card_group(hdl);
    uint32_t count = 0;
    const zerkno rc = pax_group_boardlog_num_boardlogs_get(group, &count);
    if (rc != 0) {
        const zerkno mapped = bl::map_error(rc);
        bl::set_err(err, len, "Failed to get num of boardlog for the group 0x%x: %s", group,
                    zerk_strerror(mapped));
        // The trace repeats the text just formatted into err, or an empty text when the caller
        // gave no buffer.
        BL_ERR("Slot %d: %s\n", static_cast<int>(hdl->card_info->slot), err != nullptr ? err : "");
        return mapped;
    }
    BL_DBG("Slot %d: NUM OF BOARDLOGS = %d group id: 0x%x\n", static_cast<int>(hdl->card_info->slot),
           static_cast<int>(count), group);
    hdl->context->num_boardlogs = count;
    const uint32_t type = hdl->card_info->slot_type;
    // Only types 1..15 index the table; any other type answers 1.
    *out = count == 1 ? 1 : (type >= 1 && type <= 15 ? kQueryAnswer[type] : 1);
    return 0;
}

// A rack's name carries no slot number. Type 1 in slot 3 gives boardlog_lc_3, type 15 gives
// boardlog_rack, and type 4, which has no name, gives an error trace and boardlog_unknown_3.
void boardlog_hal_flash_mount_name(uint32_t slot_type, uint32_t slot, char *buf, size_t size) {
    const char *name = bl::flash_type_name(slot_type);
    if (name == nullptr) {
        BL_ERR("Invalid slot type: %d\n", static_cast<int>(slot_type));
        name = "unknown";
    }
    if (slot_type == bl::kSlotTypeRack) {
        std::snprintf(buf, size, "boardlog_%s", name);
    } else {
        std::snprintf(buf, size, "boardlog_%s_%d", name, static_cast<int>(slot));
    }
}

// Shared by mount and unmount: names the mount, fills the caller's path and name, then runs
// check-flash with the verb. The verb goes into the shell line unquoted, so it must be a plain
// word. kCantRun means the shell could not be run, kCmdFailed that the command ended badly.
static zerkno flash_run(boardlog_hal_hdl_t *hdl, const char *verb, char *path, size_t path_len, char *name,
                        size_t name_len, char *err, size_t len) {
    if (hdl == nullptr || hdl->card_info == nullptr) {
        bl::set_err(err, len, "Card information is NULL");
        BL_ERR("%s\n", "Card information is NULL");
        return bl::kGeneral;
    }
    const boardlog_hal_card_info_t *card = hdl->card_info;
    char mount_name[64];
    // The card in this process's own slot is called plain "boardlog" whatever its type, so an
    // unnamed type brings no error trace there.
    if (platform_get_pd_slot_num() == card->slot) {
        std::snprintf(mount_name, sizeof mount_name, "boardlog");
    } else {
        boardlog_hal_flash_mount_name(card->slot_type, card->slot, mount_name, sizeof mount_name);
    }
    // snprintf returns the length that the full text needs, so a result of at least the buffer
    // size means it was cut. "/mnt" needs 5 bytes and boardlog_lc_3 needs 14. Both buffers are
    // filled before the command runs and stay filled if it fails.
    if (path == nullptr || name == nullptr ||
        std::snprintf(path, path_len, "/mnt") >= static_cast<int>(path_len) ||
        std::snprintf(name, name_len, "%s", mount_name) >= static_cast<int>(name_len)) {
        fail_slot(card->slot, err, len, "Mount path or name buffer too small");
        return bl::kGeneral;
    }
    BL_DBG("Slot %d: mount_path: %s, mount_name: %s\n", static_cast<int>(card->slot), path, name);
    char script[512], qscript[1100], qname[160], line[1400];
    if (!bl::map_path("/usr/sbin/check-flash", script, sizeof script)) {
        fail_slot(card->slot, err, len, "Path of /usr/sbin/check-flash too long");
        return bl::kGeneral;
    }
    // Script path and mount name are quoted one by one, so that each stays a single word in the
    // line.
    bl::shell_quote(script, qscript, sizeof qscript);
    bl::shell_quote(mount_name, qname, sizeof qname);
    std::snprintf(line, sizeof line, "%s %s %s", qscript, verb, qname);
    BL_DBG("executing command: %s\n", line);
    int status = 0;
    if (bl::run_shell(line, &status) != 0) {
        // errno is saved at once, since the formatting and tracing calls that follow may change
        // it.
        const int e = errno;
        bl::set_err(err, len, "Command %s execution failed, error: %s ", line, std::strerror(e));
        BL_ERR("%s\n", err != nullptr ? err : "");
        return bl::kCantRun;
    }
    char why[64];
    if (!bl::exited_ok(status, why, sizeof why)) {
        bl::set_err(err, len, "Command %s failed: %s", line, why);
        BL_ERR("Slot %d: %s\n", static_cast<int>(card->slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    return 0;
}

zerkno boardlog_hal_flash_mount(boardlog_hal_hdl_t *hdl, char *path, size_t path_len, char *name,
                                size_t name_len, char *err, size_t len) {
    return flash_run(hdl, "start", path, path_len, name, name_len, err, len);
}

// Goes through the same naming as the mount, so "stop" gets the name that "start" got for this
// card.
zerkno boardlog_hal_flash_unmount(boardlog_hal_hdl_t *hdl, char *path, size_t path_len, char *name,
                                  size_t name_len, char *err, size_t len) {
    return flash_run(hdl, "stop", path, path_len, name, name_len, err, len);
}

zerkno boardlog_hal_flash_enable(boardlog_hal_hdl_t *, char *, size_t) { return 0; }
zerkno boardlog_hal_flash_disable(boardlog_hal_hdl_t *, char *, size_t) { return 0; }

// Gives 1 for any handle, which is not looked at; a null out is accepted.
zerkno boardlog_hal_flash_query(boardlog_hal_hdl_t *, int *out, char *, size_t) {
    if (out != nullptr) {
        *out = 1;
    }
    return 0;
}

// Fills the table with the FPGA operations when the module list mentions tarvo_fpga_setup and with
// the check-flash ones otherwise. The choice is made anew at each call. On an error return the
// table is left untouched.
extern "C" FWD_EXPORT zerkno boardlog_hal_init_hal_vtbl(boardlog_hal_vtbl_t *table) {
    if (table == nullptr) {
        return bl::kGeneral;
    }
    char modules[512], qmodules[1100], line[1200];
    if (!bl::map_path("/proc/modules", modules, sizeof modules)) {
        BL_ERR("Failed to check if tarvo_fpga_setup is loaded\n");
        return bl::kCmdFailed;
    }
    bl::shell_quote(modules, qmodules, sizeof qmodules);
    std::snprintf(line, sizeof line, "grep tarvo_fpga_setup %s | awk '{ print $1 }'", qmodules);
    FILE *pipe = popen(line, "r");
    if (pipe == nullptr) {
        BL_ERR("Failed to check if tarvo_fpga_setup is loaded\n");
        return bl::kCmdFailed;
    }
    char out[129];
    // Only whether there was output matters, not what it says, so 128 bytes are enough. A missing
    // module list gives no output and so selects the check-flash variant.
    const size_t n = std::fread(out, 1, 128, pipe);
    pclose(pipe);
    // The tables are filled by position: init, destroy, mount, unmount, enable, disable, query.
    // Both lists must keep that order.
    if (n > 0) {
        BL_DBG(" tarvo_fpga_setup is loaded\n");
        *table = {boardlog_hal_fpga_init,    boardlog_hal_destroy,     boardlog_hal_fpga_mount,
                  boardlog_hal_fpga_unmount, boardlog_hal_fpga_enable, boardlog_hal_fpga_disable,
                  boardlog_hal_fpga_query};
    } else {
        BL_DBG(" tarvo_fpga_setup is not loaded\n");
        *table = {boardlog_hal_flash_init,    boardlog_hal_destroy,      boardlog_hal_flash_mount,
                  boardlog_hal_flash_unmount, boardlog_hal_flash_enable, boardlog_hal_flash_disable,
                  boardlog_hal_flash_query};
    }
    return 0;
}
