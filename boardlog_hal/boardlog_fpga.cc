// FPGA discovery and board-log enable: the card's board-log object leads to an FPGA on PCI,
// whose driver switches the board-log flash through a sysfs file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boardlog_internal.h"
#include "plat/cardinfo.h"
#include "plat/pax.h"
#include "plat/sleep.h"
#include "plat/zerk.h"

// Finds the sysfs file of the FPGA behind a card's board log and writes the words that switch the
// flash on or off. The search first asks the platform for the board-log object and the last hop of
// its access path, then chooses how to look up the PCI address, runs that lookup and builds the
// path from the result. The order matters: the first step stores the PCI device id in the context,
// and the lspci lookup reads it from there. Enabling remembers the path in the context, so that
// disabling can normally skip the search.
#define BL_FILE_ID 3

// The platform records as this code reads them.
static_assert(PAX_BL_ACCESS_HOPS_OFF == 524 && PAX_BL_ACCESS_HOP_SIZE == 576 &&
              PAX_BL_ACCESS_NUM_HOPS_OFF == 4);
// These offsets are used for raw reads from byte buffers, so a changed platform layout must stop
// the build instead of yielding wrong fields.
static_assert(PAX_BL_HOP_DEV_TYPE_OFF == 32 && PAX_BL_HOP_OBJ_ID_OFF == 56);
// The object id is read as four bytes, which must lie inside its own hop even for the last hop of
// the record.
static_assert(PAX_BL_HOP_OBJ_ID_OFF + 4 <= PAX_BL_ACCESS_HOP_SIZE);
static_assert(PAX_FPGA_ACC_HWID_OFF == 9 && PAX_FPGA_ACC_HWID_OFF < PAX_FPGA_ACC_SIZE);
// One byte of slot number, 64 bytes of prefix and one simulator byte make the 66 bytes of an
// entry.
static_assert(PAX_SRC_SLOT_SIZE == 66 && PAX_SRC_SLOT_NUM_OFF == 0 && PAX_SRC_SLOT_PREFIX_OFF == 1);
static_assert(PAX_SRC_SLOT_PREFIX_OFF + PAX_SRC_SLOT_PREFIX_LEN == PAX_SRC_SLOT_SIM_OFF &&
              PAX_SRC_SLOT_SIM_OFF == 65);
// The same size as the local path buffers below, so copying a path into the context cannot cut it
// short.
static_assert(sizeof(boardlog_hal_context_t::sysfs_path) == 64);
static_assert(sizeof(boardlog_hal_context_t::mount_name) == 256 &&
              sizeof(boardlog_hal_context_t::mount_path) == 256);

namespace {

// Text beyond this limit is ignored, so a match has to appear within the first 4096 bytes.
constexpr std::size_t kHwidFileMax = 4096;  // bytes of a hwid file looked at

// Pairs calloc with free; the default deleter would call delete on this memory.
struct Free {
    void operator()(void *p) const { std::free(p); }
};

// memcpy avoids an unaligned or wrongly typed read from the byte buffer; the value is taken in the
// host's byte order.
uint32_t get_u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Must pass before card_info or context is dereferenced, which the public entry points do right
// afterwards.
bool context_ok(boardlog_hal_hdl_t *hdl, char *err, std::size_t len) {
    if (hdl == nullptr || hdl->card_info == nullptr || hdl->context == nullptr) {
        bl::set_err(err, len, "Card context info is NULL");
        BL_ERR("%s\n", "Card context info is NULL");
        return false;
    }
    return true;
}

// The first PCI device (by name) whose hwid file has a line holding `topo`.
bool hwid_search(const char *topo, char *found, std::size_t size) {
    char dir[1024];
    if (!bl::map_path("/sys/bus/pci/devices", dir, sizeof dir)) {
        // Set by hand because the caller builds its message from errno, and a path that is too
        // long is not a failed system call.
        errno = ENAMETOOLONG;
        return false;
    }
    struct dirent **names = nullptr;
    // alphasort makes the choice repeatable when more than one device matches.
    const int n = ::scandir(dir, &names, nullptr, alphasort);
    if (n < 0) {
        return false;
    }
    // An empty result with a true return means the directory was read but nothing matched; the
    // caller then finds out when it parses the address.
    found[0] = '\0';
    std::unique_ptr<char[]> text(new char[kHwidFileMax]);
    for (int i = 0; i < n; ++i) {
        const char *name = names[i]->d_name;
        char file[1400];
        // Once a device is found the loop goes on only to free the remaining names. Entries
        // starting with a dot and names that would truncate the path are skipped.
        if (found[0] == '\0' && name[0] != '.' &&
            std::snprintf(file, sizeof file, "%s/%s/hwid", dir, name) < static_cast<int>(sizeof file)) {
            const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                std::size_t got = 0;
                ssize_t r;
                // Reads until end of file, error or a full buffer, since a single read may return
                // less than the file holds.
                while (got < kHwidFileMax && (r = ::read(fd, text.get() + got, kHwidFileMax - got)) > 0) {
                    got += static_cast<std::size_t>(r);
                }
                ::close(fd);
                // The length is passed along because the buffer is not null-terminated and may
                // still hold text from an earlier device.
                if (bl::hwid_matches(text.get(), got, topo)) {
                    std::snprintf(found, size, "%s", name);
                }
            }
        }
        // scandir allocates each entry as well as the array, so both are freed here and below.
        std::free(names[i]);
    }
    std::free(names);
    return true;
}

// Writes the words into the FPGA's sysfs file.
bool write_words(const char *path, const char *words) {
    char mpath[1024];
    if (!bl::map_path(path, mpath, sizeof mpath)) {
        return false;
    }
    const int fd = ::open(mpath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s\n", words);
    // The whole line goes out in one write, because a sysfs attribute handles each write as a
    // separate request. A short write counts as failure.
    const bool ok = ::write(fd, line, static_cast<std::size_t>(n)) == n;
    // close comes first in the expression so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

bool path_exists(const char *path) {
    char mpath[1024];
    struct stat sb {};
    // An empty path counts as absent without touching the file system, which is how a context with
    // no stored path is recognised.
    return path[0] != '\0' && bl::map_path(path, mpath, sizeof mpath) && ::stat(mpath, &sb) == 0;
}

// The sysfs file of the card's FPGA, found through the platform (enable, and disable without a
// stored path). `no_hop` is the code when the path leads to no FPGA on PCI.
zerkno find_sysfs(boardlog_hal_hdl_t *hdl, zerkno no_hop, char (&sysfs)[64], char *err, std::size_t len) {
    boardlog_hal_access_hop hop{};
    const zerkno rc = boardlog_hal_fpga_access_get(hdl, &hop, err, len);
    // Both tests are needed: the access call can return 0 and still leave found false, for
    // instance when the FPGA is not reached over PCI.
    if (rc != 0 || !hop.found) {
        return no_hop;
    }
    char bdf[32];
    if (const zerkno brc = boardlog_hal_pci_bdf_get(hdl, &hop, bdf, err, len); brc != 0) {
        return brc;
    }
    // Always fits: 27 fixed characters plus at most 31 of address and the terminator make 59 of 64
    // bytes.
    std::snprintf(sysfs, sizeof sysfs, "/sys/bus/pci/devices/%s/block", bdf);
    if (!path_exists(sysfs)) {
        bl::set_err(err, len, "pci device sysfs path %s not found", sysfs);
        BL_ERR("Slot %d: pci device sysfs path %s not found\n", static_cast<int>(hdl->card_info->slot),
               sysfs);
        return bl::kNoDevPath;
    }
    return 0;
}

}  // namespace

zerkno boardlog_hal_fpga_access_get(boardlog_hal_hdl_t *hdl, boardlog_hal_access_hop *hop, char *err,
                                    size_t len) {
    *hop = {};
    if (!context_ok(hdl, err, len)) {
        return bl::kGeneral;
    }
    const int slot = static_cast<int>(hdl->card_info->slot);
    const uint32_t group = bl::card_group(hdl);
    uint32_t count = 0;
    const zerkno rc = pax_group_boardlog_num_boardlogs_get(group, &count);
    if (rc != 0 || count == 0) {
        const zerkno mapped = bl::map_error(rc);
        bl::set_err(err, len, "Failed to get num of boardlog for the group 0x%x: %s", group,
                    zerk_strerror(mapped));
        BL_ERR("Slot %d: %s\n", slot, err != nullptr ? err : "");
        return mapped;
    }
    std::unique_ptr<uint32_t, Free> ids(static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t))));
    if (!ids) {
        bl::set_err(err, len, "memory allocation for BOARDLOG object id list failed");
        BL_ERR("Slot %d: %s\n", slot, err != nullptr ? err : "");
        return bl::kNoMemory;
    }
    if (const zerkno lrc = pax_group_boardlog_obj_id_list_get(group, ids.get(), count); lrc != 0) {
        bl::set_err(err, len, "API pax_group_boardlog_obj_id_list_get failed with error %d",
                    static_cast<int>(lrc));
        BL_ERR("Slot %d: %s\n", slot, err != nullptr ? err : "");
        return bl::map_error(lrc);
    }
    // Only the first board-log object of the group is used, even if the list holds more.
    const uint32_t obj = ids.get()[0];
    ids.reset();
    uint16_t dev_id = 0;
    const zerkno drc = pax_boardlog_pci_dev_id_get(group, obj, &dev_id);
    if (drc != 0 || dev_id == 0) {
        BL_ERR("data_pci_dev_id entry not found in the yaml\n");
        return drc;
    }
    // Stored for boardlog_hal_pci_bdf_get, which puts it into the lspci command when the slot has
    // an empty prefix.
    hdl->context->pci_dev_id = dev_id;
    BL_DBG("data_pci_dev_id = 0x%x rc = %d\n", static_cast<unsigned>(dev_id), static_cast<int>(drc));

    std::unique_ptr<uint8_t, Free> access(static_cast<uint8_t *>(std::calloc(1, PAX_BL_ACCESS_SIZE)));
    if (!access) {
        bl::set_err(err, len, "memory allocation for the access record failed");
        return bl::kNoMemory;
    }
    const zerkno arc = pax_boardlog_access_get(group, obj, access.get());
    // The buffer was zeroed, so this reads a defined value even if the call above failed; the
    // check below covers both cases.
    const unsigned hops = access.get()[PAX_BL_ACCESS_NUM_HOPS_OFF];
    // A hop count beyond what the record holds is as bad as none.
    if (arc != 0 || hops == 0 || hops > PAX_BL_ACCESS_MAX_HOPS) {
        BL_ERR("access info is not found in the yaml for boardlog object\n");
        return bl::kNoDevPath;
    }
    // The last hop is the device next to the flash. With two hops it starts at 524 + 576 = 1100.
    const uint8_t *last = access.get() + PAX_BL_ACCESS_HOPS_OFF + (hops - 1) * PAX_BL_ACCESS_HOP_SIZE;
    const uint32_t type = get_u32(last + PAX_BL_HOP_DEV_TYPE_OFF);
    const uint32_t hop_obj = get_u32(last + PAX_BL_HOP_OBJ_ID_OFF);
    if (type != PAX_DEV_TYPE_FPGA) {
        BL_ERR("Slot %d: Last device in access path is not a FPGA type (type = %u, expected = %u)\n\n", slot,
               type, static_cast<unsigned>(PAX_DEV_TYPE_FPGA));
        return bl::kNoDevPath;
    }
    uint32_t acc_type = 0;
    if (const zerkno trc = pax_fpga_acc_type_get(group, hop_obj, &acc_type); trc != 0) {
        BL_ERR("Slot %d: Failed to get fpga access type for group id 0x%x, obj id 0x%x, rc %d\n\n", slot,
               group, hop_obj, static_cast<int>(trc));
        return trc;
    }
    // For any other access type the function still returns 0 but leaves found false, so callers
    // must look at both.
    if (acc_type == PAX_FPGA_ACC_TYPE_PCI) {
        *hop = {true, type, hop_obj};
    }
    return 0;
}

zerkno boardlog_hal_pci_bdf_get(boardlog_hal_hdl_t *hdl, const boardlog_hal_access_hop *hop, char bdf[32],
                                char *err, size_t len) {
    // Reduced to 0 or 1 so that it can be compared with the simulator byte of a source-slot entry.
    const uint8_t sim = platform_is_sim_platform() != 0 ? 1 : 0;
    if (!context_ok(hdl, err, len)) {
        return bl::kGeneral;
    }
    const boardlog_hal_card_info_t *card = hdl->card_info;
    const boardlog_hal_context_t *ctx = hdl->context;
    const int slot = static_cast<int>(card->slot);
    // group serves only the FPGA access query further down; the slot queries go to the chassis
    // group with slot_obj.
    uint32_t group = ctx->card_group, slot_obj = ctx->card_slot_obj;
    // The card this code runs on has its own group and slot object in the context.
    if (card->slot == ctx->own_slot) {
        group = ctx->local_card_group;
        slot_obj = ctx->own_slot_obj;
    }
    // Tested after the own-slot case, so a rack overrides it: the chassis group and its root
    // object replace both values.
    if (card->slot_type == bl::kSlotTypeRack) {
        group = ctx->chassis_group;
        if (const zerkno rc = pax_group_root_obj_id_get(ctx->chassis_group, &slot_obj); rc != 0) {
            BL_ERR("Unable to get the object id for chassis, err: 0x%x\n", rc);
            return bl::map_error(rc);
        }
    }

    char prefix[64] = "";
    bool have_prefix = false;
    zerkno failed = 0;  // the failed call's code
    uint8_t count = 0;
    zerkno rc = pax_slot_num_fru_direct_access_src_slots_get(ctx->chassis_group, slot_obj, &count);
    if (card->slot_type == bl::kSlotTypeRack) {
        // A rack uses this fixed count instead of the reported one, so it takes the source-slot
        // list branch, provided the call above succeeded.
        count = 9;
    }
    if (rc != 0) {
        bl::set_err(err, len, "failed to get number of FRU direct access source slots value");
        failed = rc;
    } else if (count == 0) {
        // No direct-access source slots means the slot carries a single prefix, whichever slot is
        // asking.
        if ((rc = pax_slot_pci_hwid_prefix_get(ctx->chassis_group, slot_obj, prefix, sizeof prefix)) != 0) {
            bl::set_err(err, len, "slot pci hwid prefix get failed");
            failed = rc;
        } else {
            // Terminated here, so the later string functions do not depend on the API having done
            // it.
            prefix[sizeof prefix - 1] = '\0';
            have_prefix = true;
        }
    } else {
        std::unique_ptr<uint8_t, Free> entries(static_cast<uint8_t *>(std::calloc(count, PAX_SRC_SLOT_SIZE)));
        if (!entries) {
            bl::set_err(err, len, "calloc failed for src_slots_list");
            return bl::kNoMemory;
        }
        if ((rc = pax_slot_fru_direct_access_src_slots_get(ctx->chassis_group, slot_obj, entries.get(),
                                                           count)) != 0) {
            bl::set_err(err, len, "failed to get FRU direct access source slots list");
            failed = rc;
        } else {
            const uint32_t own = platform_get_pd_slot_num();
            // Stops at the first entry that fits both the local slot number and the simulator
            // state.
            for (unsigned i = 0; i < count && !have_prefix; ++i) {
                const uint8_t *e = entries.get() + i * PAX_SRC_SLOT_SIZE;
                const char *text = reinterpret_cast<const char *>(e + PAX_SRC_SLOT_PREFIX_OFF);
                const std::size_t n = strnlen(text, PAX_SRC_SLOT_PREFIX_LEN);
                // An entry whose prefix fills the field without an end is not usable.
                if (e[PAX_SRC_SLOT_NUM_OFF] == own && e[PAX_SRC_SLOT_SIM_OFF] == sim && n < sizeof prefix) {
                    std::memcpy(prefix, text, n);
                    prefix[n] = '\0';
                    have_prefix = true;
                }
            }
            if (!have_prefix) {
                bl::set_err(
                    err, len,
                    "No matching entry found in SLOT object's direct source slot info for slot_id %u with "
                    "local slot %u and is_sim = %u",
                    slot_obj, own, static_cast<unsigned>(sim));
            }
        }
    }
    if (!have_prefix) {
        // ENODEV means the platform has no such data, which is allowed and leads to the fallback
        // below. A search without a matching entry leaves failed at 0 and ends up there too.
        if (failed != 0 && failed != ENODEV) {
            return bl::map_error(failed);
        }
        BL_ERR(
            "Default to use P2PM access as we could not find PCI HWID prefix for slot %d: , (Reason: %s)\n",
            slot, err != nullptr ? err : "");
        BL_DBG("fpga_pci_topo_path %s slot: %d\n", "", slot);
        return boardlog_hal_bdf_read(hdl, false, "", bdf, err, len);
    }
    // A prefix that was found but is empty differs from no prefix at all: here the device is
    // looked up by its PCI device id.
    if (prefix[0] == '\0') {
        char cmd[96];
        // The empty vendor part before the colon matches any vendor, and -D prints the domain as
        // well. For id 0x1234 the filter reads :1234, and awk keeps the address column.
        std::snprintf(cmd, sizeof cmd, "lspci -D -nd:%x | awk '{ print $1 }'",
                      static_cast<unsigned>(ctx->pci_dev_id));
        BL_DBG("cmd: %s slot: %d\n", cmd, slot);
        return boardlog_hal_bdf_read(hdl, true, cmd, bdf, err, len);
    }
    // Zeroed first: the API writes only the fields it knows.
    uint8_t fpga[PAX_FPGA_ACC_SIZE] = {};
    // The result may be ignored because a failed query or a missing hop leaves hwid empty, and the
    // topology is then the prefix alone.
    if (hop != nullptr && hop->found) {
        (void)pax_fpga_acc_get(group, hop->obj_id, fpga);
    }
    const char *hwid = reinterpret_cast<const char *>(fpga + PAX_FPGA_ACC_HWID_OFF);
    // Bounded by the end of the record, as the text need not be terminated; the %.* below uses the
    // same length.
    const std::size_t hwid_len = strnlen(hwid, PAX_FPGA_ACC_SIZE - PAX_FPGA_ACC_HWID_OFF);
    char topo[128];
    int n;
    // On a simulator the prefix is the whole topology text, even if the FPGA reports a hwid.
    if (sim == 0 && hwid_len > 0) {
        n = std::snprintf(topo, sizeof topo, "%s%.*s", prefix, static_cast<int>(hwid_len), hwid);
        BL_DBG("pci_hwid_prefix %s, pci_hwid %s, slot: %d\n", prefix, topo + std::strlen(prefix), slot);
    } else {
        n = std::snprintf(topo, sizeof topo, "%s", prefix);
    }
    // A truncated topology could match a different device, so it is refused instead of searched
    // for.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof topo) {
        bl::set_err(err, len, "PCI topology text too long");
        BL_ERR("Slot %d: %s\n", slot, "PCI topology text too long");
        return bl::kGeneral;
    }
    BL_DBG("fpga_pci_topo_path %s slot: %d\n", topo, slot);
    return boardlog_hal_bdf_read(hdl, false, topo, bdf, err, len);
}

zerkno boardlog_hal_bdf_read(boardlog_hal_hdl_t *hdl, bool use_lspci, const char *lookup, char bdf[32],
                             char *err, size_t len) {
    // Reads the handle without checking it, so the caller must have validated it first, as
    // boardlog_hal_pci_bdf_get does.
    const int slot = static_cast<int>(hdl->card_info->slot);
    char result[256] = "";
    bool ran;
    if (use_lspci) {
        FILE *pipe = popen(lookup, "r");
        ran = pipe != nullptr;
        if (ran) {
            // Keeps at most 255 bytes, leaving room for the terminator. No output gives an empty
            // string, which is left to the parser below.
            const std::size_t n = std::fread(result, 1, sizeof result - 1, pipe);
            result[n] = '\0';
            pclose(pipe);
        }
    } else {
        ran = hwid_search(lookup, result, sizeof result);
    }
    if (!ran) {
        bl::set_err(err, len, "Failed to get the B/D/F, error: %s, command: %s", std::strerror(errno),
                    lookup);
        BL_ERR("Slot %d: %s\n", slot, err != nullptr ? err : "");
        return bl::kGeneral;
    }
    // ran only says that the lookup could be carried out; whether it produced a usable address is
    // decided here.
    if (!bl::read_bdf(result, bdf, 32)) {
        bl::set_err(err, len, "Failed to parse the command '%s' output", lookup);
        BL_ERR("Slot %d: %s\n", slot, err != nullptr ? err : "");
        return bl::kGeneral;
    }
    BL_DBG("B/D/F %s slot: %d\n", bdf, slot);
    return 0;
}

zerkno boardlog_hal_fpga_enable(boardlog_hal_hdl_t *hdl, char *err, size_t len) {
    if (!context_ok(hdl, err, len)) {
        return bl::kGeneral;
    }
    char sysfs[64];
    // Always searches afresh, ignoring any path stored earlier, and reports a missing PCI FPGA as
    // kNoDevice where disabling reports kNoDevPath.
    if (const zerkno rc = find_sysfs(hdl, bl::kNoDevice, sysfs, err, len); rc != 0) {
        return rc;
    }
    if (!write_words(sysfs, "enable boardlog")) {
        bl::set_err(err, len, "Command: 'echo enable boardlog > %s' execution failed", sysfs);
        BL_ERR("Slot %d: %s\n", static_cast<int>(hdl->card_info->slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    // Stored only after the write succeeded, so a failed enable leaves the earlier path in place.
    std::snprintf(hdl->context->sysfs_path, sizeof hdl->context->sysfs_path, "%s", sysfs);
    plat_sleep(1);  // the driver brings the flash up
    return 0;
}

zerkno boardlog_hal_fpga_disable(boardlog_hal_hdl_t *hdl, char *err, size_t len) {
    if (!context_ok(hdl, err, len)) {
        return bl::kGeneral;
    }
    boardlog_hal_context_t *ctx = hdl->context;
    const int slot = static_cast<int>(hdl->card_info->slot);
    // Covers both a context that was never filled and a stored path whose device has since gone
    // away.
    if (!path_exists(ctx->sysfs_path)) {
        // This text can remain in err even though the call goes on to succeed, so callers must
        // judge by the return code.
        bl::set_err(
            err, len,
            "pci device sysfs path '%s' not found in the context, construct it from the pci access info",
            ctx->sysfs_path);
        BL_DBG("pci device sysfs path '%s' not found in the context, construct it from the pci access info",
               ctx->sysfs_path);
        char sysfs[64];
        if (const zerkno rc = find_sysfs(hdl, bl::kNoDevPath, sysfs, err, len); rc != 0) {
            return rc;
        }
        // Kept even if the write below fails, so a retry can go straight to the file.
        std::snprintf(ctx->sysfs_path, sizeof ctx->sysfs_path, "%s", sysfs);
    }
    if (!write_words(ctx->sysfs_path, "disable boardlog")) {
        bl::set_err(err, len, "Command: 'echo disable boardlog > %s' execution failed", ctx->sysfs_path);
        BL_ERR("Slot %d: %s\n", slot, err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    BL_DBG("Slot %d: mtd is removed\n", slot);
    plat_sleep(1);  // the driver takes the flash down
    return 0;
}
