// UBI volume mounting of the FPGA variant: the card's MTD partition is attached as a UBI
// device, its volume named after the card, mounted as ubifs under /mnt and linked by name.
#include <fcntl.h>
#include <ftw.h>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "boardlog_internal.h"
#include "plat/cardinfo.h"
#include "plat/pax.h"
#include "plat/ubidev.h"
#include "plat/zerk.h"

// Brings a card's log volume up and takes it down again. Mount and unmount both start in
// names_get, which derives the partition name, finds its number in /proc/mtd and builds the paths.
// Mount then attaches, checks or creates the volume, mounts it and sets the link; unmount goes
// umount, detach, unlink, remove directory. The MTD number is also requested as the UBI device
// number, so later steps form node names from it. Formatting is a fallback inside mount and erases
// the partition. The handle's context is written last, once the link is in place.
#define BL_FILE_ID 2

namespace {

constexpr const char *kMountPath = "/mnt";
// Size of the three text buffers in Names. The context's mount_name and mount_path are 256 bytes
// too, so remember copies them without a cut.
constexpr std::size_t kPathMax = 256;

// snprintf that reports whether the text fit.
__attribute__((format(printf, 3, 4))) bool fmt(char *buf, std::size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, size, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, so a result equal to size already means
    // that the last character was lost to the terminator.
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

bool exists(const char *mapped) {
    struct stat sb {};
    // lstat looks at the entry itself, so a link whose target is gone still counts as existing.
    // With stat, relink would skip the unlink and symlink would then fail with EEXIST.
    return ::lstat(mapped, &sb) == 0;
}

// The mapped form of a fixed path, or false (the path is too long for the root).
bool mapped(const char *path, char (&buf)[1024]) { return bl::map_path(path, buf, sizeof buf); }

// Renews the link "<mount path>/<mount name>" to the mount directory.
// `renew`: the volume was mounted already (the reason names the link).
zerkno relink(const char *link, const char *dir, bool renew, char *err, std::size_t len) {
    char mlink[1024];
    if (!mapped(link, mlink)) {
        bl::set_err(err, len, "boardlog failed to create symlink: %s", std::strerror(ENAMETOOLONG));
        return bl::kCmdFailed;
    }
    // symlink does not replace an existing entry, so the old link has to go first. Between the two
    // calls there is briefly no link under the mount name.
    if (exists(mlink) && ::unlink(mlink) != 0) {
        if (renew) {
            bl::set_err(err, len, "Directory '%s' unlink flaied error: %s", link, std::strerror(errno));
        } else {
            bl::set_err(err, len, "Directory unlink failed %s", std::strerror(errno));
        }
        // The reason text is in err, which the caller may leave null; a null pointer must not
        // reach %s.
        BL_ERR("%s\n", err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    // The link's location is the mapped path, but its target is stored as the unmapped directory
    // name.
    if (::symlink(dir, mlink) != 0) {
        bl::set_err(err, len, "boardlog failed to create symlink: %s", std::strerror(errno));
        BL_ERR("%s\n", err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    return 0;
}

// Partition name, mount name, MTD number and the paths of a card: what mount and unmount share.
struct Names {
    char mtd[32];
    char mount_name[kPathMax];
    // At most 254 after a successful lookup, since parse_mtd_line refuses 255 and above.
    uint8_t num;
    char dir[kPathMax];
    char link[kPathMax];
};

// Fills n and the caller's two buffers. path receives "/mnt" and name the link's name, so joined
// they lead to the volume. For a remote card with partition "lc_3" the name is "boardlog_lc_3",
// the directory "/mnt/mtd_lc_3" and the link "/mnt/boardlog_lc_3". The unmount flag changes just
// the trace wording. hdl and its card_info must not be null, which both callers check beforehand.
zerkno names_get(boardlog_hal_hdl_t *hdl, Names *n, char *path, std::size_t path_len, char *name,
                 std::size_t name_len, bool unmount, char *err, std::size_t len) {
    const uint32_t slot = hdl->card_info->slot;
    if (zerkno rc = boardlog_hal_mtd_name_get(hdl, n->mtd, err, len); rc != 0) {
        return rc;
    }
    // The card in the platform's own slot is linked as plain "boardlog"; its directory still
    // carries the partition name.
    const bool own = platform_get_pd_slot_num() == slot;
    // Reading left to right, this builds the mount name and then copies it out. A null name is
    // handled like a buffer that is too small, and the MTD lookup is not reached.
    if (!(own ? fmt(n->mount_name, sizeof n->mount_name, "boardlog")
              : fmt(n->mount_name, sizeof n->mount_name, "boardlog_%s", n->mtd)) ||
        name == nullptr || !fmt(name, name_len, "%s", n->mount_name)) {
        bl::set_err(err, len, "Mount name buffer too small");
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), "Mount name buffer too small");
        return bl::kGeneral;
    }
    BL_DBG("mount name: %s, slot %d\n", n->mount_name, static_cast<int>(slot));
    // The partition is looked up by its own name (the mount name is this card's link name).
    if (zerkno rc = boardlog_hal_mtd_find(slot, n->mtd, &n->num, err, len); rc != 0) {
        if (unmount) {
            BL_ERR("MTD is not created for slot %d\n", static_cast<int>(slot));
        } else {
            BL_ERR("MTD is not created for  slot %d\n", static_cast<int>(slot));
        }
        return rc;
    }
    if (path == nullptr || !fmt(path, path_len, "%s", kMountPath) ||
        !fmt(n->dir, sizeof n->dir, "%s/mtd_%s", kMountPath, n->mtd) ||
        !fmt(n->link, sizeof n->link, "%s/%s", kMountPath, n->mount_name)) {
        bl::set_err(err, len, "Mount path too long");
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), "Mount path too long");
        return bl::kGeneral;
    }
    BL_DBG("Slot: %d, mtd_num: %d, mount path: %s, mountname: %s\n", static_cast<int>(slot), n->num,
           kMountPath, n->mount_name);
    return 0;
}

// Called after relink succeeded, on the fresh and on the already-mounted path, so a mount that
// fails leaves the context as it was. mount_path holds "/mnt", not the card's directory.
void remember(boardlog_hal_context_t *ctx, const Names &n) {
    ctx->mtd_num = n.num;
    std::snprintf(ctx->mount_name, sizeof ctx->mount_name, "%s", n.mount_name);
    std::snprintf(ctx->mount_path, sizeof ctx->mount_path, "%s", kMountPath);
}

// A child's end as a reason text: false (with the text) unless it exited with status 0.
bool child_ok(int rc, int status, char *why, std::size_t size) {
    // A nonzero rc means that no child was started and errno tells why, so nothing that may change
    // errno can come between the start and this call.
    if (rc != 0) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        return false;
    }
    return bl::exited_ok(status, why, size);
}

// Is anything mounted on the directory (as seen from the root)?
bool anything_mounted_on(const char *dir) {
    char mtab[1024];
    if (!mapped("/etc/mtab", mtab)) {
        return false;
    }
    FILE *f = std::fopen(mtab, "r");
    if (f == nullptr) {
        return false;
    }
    char *line = nullptr;
    std::size_t cap = 0;
    bool found = false;
    // getline allocates and grows the buffer itself, starting from null and 0, which is why one
    // free after the loop is enough.
    while (!found && getline(&line, &cap, f) > 0) {
        const char *p = line;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;  // device
        while (*p == ' ' || *p == '\t') ++p;
        const std::size_t n = std::strlen(dir);
        // The blank after the match keeps "/mnt/mtd_lc_3" from matching a line for
        // "/mnt/mtd_lc_33". Device and type are ignored, unlike in boardlog_hal_is_mounted.
        found = std::strncmp(p, dir, n) == 0 && (p[n] == ' ' || p[n] == '\t');
    }
    std::free(line);
    std::fclose(f);
    return found;
}

// Callback for nftw. With FTW_DEPTH a directory arrives as FTW_DP after its contents, so rmdir
// finds it empty. A nonzero return stops the walk and becomes nftw's result.
int remove_entry(const char *path, const struct stat *, int type, struct FTW *) {
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

}  // namespace

// Takes the card's group, asks for the naming format of the group's first board-log object and
// builds the partition name from it. Format 1 joins type name and slot, so type 11 in slot 3 gives
// "fb_3"; format 2 gives "rack" for the rack type; other values use the node ID. name is emptied
// first, so an error leaves an empty string.
zerkno boardlog_hal_mtd_name_get(boardlog_hal_hdl_t *hdl, char name[32], char *err, size_t len) {
    const boardlog_hal_card_info_t *card = hdl->card_info;
    const uint32_t group = bl::card_group(hdl);
    name[0] = '\0';
    uint32_t count = 0;
    const zerkno rc = pax_group_boardlog_num_boardlogs_get(group, &count);
    // A count of 0 is an error even when the call succeeded; ids[0] below relies on at least one
    // object.
    if (rc != 0 || count == 0) {
        const zerkno mapped_rc = bl::map_error(rc);
        bl::set_err(err, len, "Failed to get num of boardlog for the group 0x%x: %s", group,
                    zerk_strerror(mapped_rc));
        BL_ERR("Slot %d: %s\n", static_cast<int>(card->slot), err != nullptr ? err : "");
        // A group without a board-log device has no partition to name.
        return rc != 0 ? mapped_rc : bl::kNoDevice;
    }
    auto *ids = static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t)));
    if (ids == nullptr) {
        bl::set_err(err, len, "memory allocation for BOARDLOG object id list failed");
        BL_ERR("Slot %d: %s\n", static_cast<int>(card->slot), err != nullptr ? err : "");
        return bl::kGeneral;
    }
    if (const zerkno lrc = pax_group_boardlog_obj_id_list_get(group, ids, count); lrc != 0) {
        std::free(ids);
        bl::set_err(err, len, "API pax_group_boardlog_obj_id_list_get failed with error %d",
                    static_cast<int>(lrc));
        BL_ERR("Slot %d: %s\n", static_cast<int>(card->slot), err != nullptr ? err : "");
        return bl::map_error(lrc);
    }
    uint32_t format = 1;
    const zerkno frc = pax_boardlog_mtd_name_format_get(group, ids[0], &format);
    // The list is released before the result is looked at, so the success and the error path both
    // leave nothing allocated.
    std::free(ids);
    if (frc != 0) {
        bl::set_err(err, len, "pax_boardlog_mtd_name_format_get failed with error %d", static_cast<int>(frc));
        BL_ERR("Slot %d: %s\n", static_cast<int>(card->slot), err != nullptr ? err : "");
        return frc;
    }
    if (format == 1) {
        const char *type = bl::mtd_type_name(card->slot_type);
        // A type without a name is refused here, because a null pointer must not reach the %s
        // below.
        if (type == nullptr) {
            bl::set_err(err, len, "Invalid slot type %d for the MTD name", static_cast<int>(card->slot_type));
            BL_ERR("Slot %d: %s\n", static_cast<int>(card->slot), err != nullptr ? err : "");
            return bl::kGeneral;
        }
        std::snprintf(name, 32, "%s_%u", type, card->slot);
    } else if (format == 2) {
        std::snprintf(name, 32, "%s", card->slot_type == bl::kSlotTypeRack ? "rack" : "");
    } else {
        char text[32];
        if (nodeid_to_str_external(card->node_id, text, sizeof text) != 0) {
            std::snprintf(text, sizeof text, "UNKNOWN");
        }
        text[sizeof text - 1] = '\0';
        for (char *p = text; *p != '\0'; ++p) {
            // The name becomes part of "/mnt/mtd_<name>" in names_get, where a slash would split
            // it into a further directory level. A node ID "0/1" thus turns into "0_1".
            if (*p == '/') *p = '_';
        }
        std::snprintf(name, 32, "%s", text);
    }
    return 0;
}

// Searches for the first partition with exactly this name. The number is set to kMtdNotFound up
// front, so a caller sees that value after any error. Lines that the parser refuses, such as the
// column header, are passed over.
zerkno boardlog_hal_mtd_find(uint32_t slot, const char *name, uint8_t *mtd_num, char *err, size_t len) {
    *mtd_num = bl::kMtdNotFound;
    char path[1024];
    FILE *f = mapped("/proc/mtd", path) ? std::fopen(path, "r") : nullptr;
    if (f == nullptr) {
        bl::set_err(err, len, "Failed to open /proc/mtd: %s", std::strerror(errno));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kGeneral;
    }
    char *line = nullptr;
    std::size_t cap = 0;
    bl::MtdLine m{};
    bool found = false;
    while (!found && getline(&line, &cap, f) > 0) {
        // The parser cuts names at 31 characters and boardlog_hal_mtd_name_get writes into 32
        // bytes, so both sides of the comparison have the same limit.
        found = bl::parse_mtd_line(line, &m) && std::strcmp(m.name, name) == 0;
    }
    std::free(line);
    std::fclose(f);
    if (found) {
        BL_DBG("mtd found for slot %d: mtd%d: size %x erasesize %x name %s mount name %s\n",
               static_cast<int>(slot), static_cast<int>(m.num), static_cast<unsigned>(m.size),
               static_cast<unsigned>(m.erasesize), m.name, name);
        *mtd_num = static_cast<uint8_t>(m.num);
        // The cast above loses nothing, as the parser accepts numbers up to 254.
        return 0;
    }
    bl::set_err(err, len, "mtd device not found, mtd name %s", name);
    BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
    return bl::kNoDevice;
}

// Returns 0 when mounted and kGeneral otherwise, so callers compare with 0 instead of testing for
// truth. An mtab that cannot be opened gives the same code as a missing entry. name serves the
// trace but still must not be null.
zerkno boardlog_hal_is_mounted(uint8_t mtd_num, const char *dir, const char *name) {
    if (dir == nullptr || name == nullptr) {
        BL_DBG("NULL arguments are passed for mount_dir and/or mtd_name\n");
        return bl::kGeneral;
    }
    char device[32];
    // The suffix _0 selects volume 0: MTD number 2 gives "/dev/ubi2_0".
    std::snprintf(device, sizeof device, "/dev/ubi%d_0", mtd_num);
    BL_DBG("ubi_part = %s, mount_dir = %s, mtd_name = %s\n", device, dir, name);
    char path[1024];
    FILE *f = mapped("/etc/mtab", path) ? std::fopen(path, "r") : nullptr;
    if (f == nullptr) {
        return bl::kGeneral;
    }
    char *line = nullptr;
    std::size_t cap = 0;
    bool found = false;
    while (!found && getline(&line, &cap, f) > 0) {
        found = bl::mtab_line_mounts(line, device, dir);
    }
    std::free(line);
    std::fclose(f);
    if (found) {
        BL_DBG("Directory %s is mounted with ubifs.\n", dir);
        return 0;
    }
    return bl::kGeneral;
}

// Attaches MTD partition N as UBI device N. Mount calls it before looking for the volume, and
// boardlog_hal_ubi_format calls it again after its detach.
zerkno boardlog_hal_ubi_attach(uint8_t mtd_num, uint32_t slot, char *err, size_t len) {
    char ctrl[1024];
    const int fd = mapped("/dev/ubi_ctrl", ctrl) ? ::open(ctrl, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0) {
        bl::set_err(err, len, "Failed to open /dev/ubi_ctrl: %s", std::strerror(errno));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kGeneral;
    }
    BL_DBG("mtdnum %d slot %d\n", mtd_num, static_cast<int>(slot));
    ubi_attach_req req{};
    // Asking for a fixed number instead of the next free one lets the other methods derive
    // "/dev/ubi2" and "/dev/ubi2_0" from MTD number 2 without a search.
    req.ubi_num = mtd_num;
    req.mtd_num = mtd_num;
    const int rc = ubidev_ioctl(fd, UBI_IOCATT, &req);
    // Saved before close, which may change errno.
    const int e = errno;
    ::close(fd);
    // EEXIST means the partition or the device number is already attached, which counts as success
    // so that a mount can be repeated after an earlier attempt stopped halfway. e is looked at
    // just when the ioctl failed, as errno has no meaning otherwise.
    if (rc == 0 || e == EEXIST) {
        return 0;
    }
    bl::set_err(err, len, "ioctl failed to attach ubi device, error:  %s", std::strerror(e));
    BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
    return bl::kCantRun;
}

// Gives volume 0 a new name and leaves its contents alone. The device must be attached, and name
// must not be null because its length is taken at once.
zerkno boardlog_hal_ubi_rename(uint8_t mtd_num, const char *name) {
    const std::size_t n = std::strlen(name);
    // Checked before the node is opened. The limit also bounds the memcpy below and lets the
    // length fit the request's 16-bit field.
    if (n == 0 || n > bl::kVolumeNameMax) {
        BL_ERR("UBI volume name of %d characters refused\n", static_cast<int>(n));
        return bl::kGeneral;
    }
    char node[32], path[1024];
    // The rename request goes to the UBI device node, such as "/dev/ubi2", not to the volume node
    // "/dev/ubi2_0".
    std::snprintf(node, sizeof node, "/dev/ubi%d", mtd_num);
    const int fd = mapped(node, path) ? ::open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0) {
        return bl::kGeneral;
    }
    // The request has room for many renames and takes several kilobytes, so it lives on the heap.
    // calloc also zeroes the name field, which leaves a terminator after the copied characters.
    auto *req = static_cast<ubi_rnvol_req *>(std::calloc(1, sizeof(ubi_rnvol_req)));
    if (req == nullptr) {
        ::close(fd);
        return bl::kGeneral;
    }
    req->count = 1;
    req->ents[0].vol_id = 0;
    // The length excludes the terminator: "boardlog_lc_3" is passed as 13.
    req->ents[0].name_len = static_cast<int16_t>(n);
    std::memcpy(req->ents[0].name, name, n);
    const int rc = ubidev_ioctl(fd, UBI_IOCRNVOL, req);
    const int e = errno;
    std::free(req);
    ::close(fd);
    if (rc != 0) {
        BL_ERR("ioctl failed to rename the ubi devce. Return code: %d, Error: %s, mtd new name %s\n", rc,
               std::strerror(e), name);
        return bl::kGeneral;
    }
    return 0;
}

// Erases the partition and leaves it attached with one new volume called `volume`. The steps
// depend on each other: detach, ubiformat, attach, ubimkvol. A failure stops the sequence, so the
// partition may be left detached or without a volume. Both calls in boardlog_hal_fpga_mount come
// after an attach, which the detach here needs.
zerkno boardlog_hal_ubi_format(uint8_t mtd_num, uint32_t slot, const char *volume, char *err, size_t len) {
    char why[128], line[64];
    int status = 0;
    // ubiformat refuses a partition that is still attached, so the detach has to come first. The
    // line holds just a fixed text and a number, so it needs no shell quoting.
    std::snprintf(line, sizeof line, "ubidetach -m %d", mtd_num);
    int rc = bl::run_shell(line, &status);
    if (!child_ok(rc, status, why, sizeof why)) {
        bl::set_err(err, len, "ubi detach failed, error: %s ", why);
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    char node[32], mtd_dev[1024], ubi_dev[1024];
    std::snprintf(node, sizeof node, "/dev/mtd%d", mtd_num);
    if (!mapped(node, mtd_dev)) {
        bl::set_err(err, len, "ubiformat on %s failed with %s", node, std::strerror(ENAMETOOLONG));
        return bl::kCmdFailed;
    }
    // An argument vector goes to the program without a shell, so the mapped path needs no quoting.
    // -y answers the tool's questions, as nobody is there to do so, and -q keeps it quiet.
    char *format_argv[] = {const_cast<char *>("ubiformat"), mtd_dev, const_cast<char *>("-y"),
                           const_cast<char *>("-q"), nullptr};
    rc = boardlog_hal_run_program(format_argv, &status);
    if (!child_ok(rc, status, why, sizeof why)) {
        bl::set_err(err, len, "ubiformat on %s failed with %s", mtd_dev, why);
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    // ubimkvol works on a UBI device, which exists again only after this attach. The attach has
    // already filled err on failure.
    if (const zerkno arc = boardlog_hal_ubi_attach(mtd_num, slot, err, len); arc != 0) {
        return arc;
    }
    std::snprintf(node, sizeof node, "/dev/ubi%d", mtd_num);
    if (!mapped(node, ubi_dev)) {
        bl::set_err(err, len, "ubimkvol on %s failed with %s", node, std::strerror(ENAMETOOLONG));
        return bl::kCmdFailed;
    }
    // -m gives the volume all the available space. On a freshly formatted device the first volume
    // gets number 0, which is what the "_0" in the node and sysfs names relies on.
    char *mkvol_argv[] = {const_cast<char *>("ubimkvol"), ubi_dev,
                          const_cast<char *>("-N"),       const_cast<char *>(volume),
                          const_cast<char *>("-m"),       nullptr};
    rc = boardlog_hal_run_program(mkvol_argv, &status);
    if (!child_ok(rc, status, why, sizeof why)) {
        bl::set_err(err, len, "ubimkvol on %s failed with %s", ubi_dev, why);
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    return 0;
}

// Mounts the card's volume and links it by name; a repeated call finds the mount and just renews
// the link. An error partway is not rolled back: the directory and the attachment stay, and a
// later call accepts both as they are.
zerkno boardlog_hal_fpga_mount(boardlog_hal_hdl_t *hdl, char *path, size_t path_len, char *name,
                               size_t name_len, char *err, size_t len) {
    if (hdl == nullptr || hdl->card_info == nullptr || hdl->context == nullptr) {
        bl::set_err(err, len, "Card information is NULL");
        BL_ERR("%s\n", "Card information is NULL");
        return bl::kGeneral;
    }
    const uint32_t slot = hdl->card_info->slot;
    Names n{};
    if (const zerkno rc = names_get(hdl, &n, path, path_len, name, name_len, false, err, len); rc != 0) {
        return rc;
    }
    // Checked before anything is changed. The directory name comes from the partition and the link
    // name may differ, so the link is rebuilt even though the mount stands.
    if (boardlog_hal_is_mounted(n.num, n.dir, n.mount_name) == 0) {
        BL_DBG("Slot %d: Remove the symlink and recreate\n", static_cast<int>(slot));
        if (const zerkno rc = relink(n.link, n.dir, true, err, len); rc != 0) {
            return rc;
        }
        remember(hdl->context, n);
        return 0;
    }
    char mdir[1024];
    // A directory left by an earlier attempt is fine, so EEXIST is not an error.
    if (!mapped(n.dir, mdir) || (::mkdir(mdir, 0755) != 0 && errno != EEXIST)) {
        bl::set_err(err, len, "Failed to create %s, error: %s,", n.dir, std::strerror(errno));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kGeneral;
    }
    if (const zerkno rc = boardlog_hal_ubi_attach(n.num, slot, err, len); rc != 0) {
        return rc;
    }
    BL_DBG("Slot %d: UBI device is attached successfully\n", static_cast<int>(slot));

    char name_file[96], mname_file[1024];
    std::snprintf(name_file, sizeof name_file, "/sys/class/ubi/ubi%d_0/name", n.num);
    FILE *f = mapped(name_file, mname_file) ? std::fopen(mname_file, "r") : nullptr;
    if (f == nullptr) {
        // No volume name: the partition was never formatted.
        if (boardlog_hal_ubi_format(n.num, slot, n.mount_name, err, len) != 0) {
            bl::set_err(err, len, "Error opening ubi%d_0 file for ubi device name", n.num);
            BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
            return bl::kGeneral;
        }
    } else {
        char text[256], word[bl::kVolumeNameMax + 1];
        const bool read = std::fgets(text, sizeof text, f) != nullptr;
        std::fclose(f);
        // word holds 127 characters, the kernel's limit for a volume name, so a valid name fits.
        if (!read || !bl::first_word(text, word, sizeof word)) {
            bl::set_err(err, len, "Error parsing command output");
            BL_ERR("Slot %d: %s\n", static_cast<int>(slot), "Error parsing command output");
            return bl::kGeneral;
        }
        // The volume still has the name given in its former place. A card formatted as
        // "boardlog_lc_3" whose partition is now "lc_5" is renamed to "boardlog_lc_5", and its log
        // is kept.
        if (std::strcmp(word, n.mount_name) != 0) {
            BL_DBG("Remote CPUless card was moved from one slot to another.  Renaming partition %s to %s.\n",
                   word, n.mount_name);
            if (boardlog_hal_ubi_rename(n.num, n.mount_name) != 0) {
                BL_DBG("UBI rename partition failed. Old name: %s, New name %s, Slot %d\n", word,
                       n.mount_name, static_cast<int>(slot));
                return bl::kGeneral;
            }
        }
    }

    char dev[32], mdev[1024];
    std::snprintf(dev, sizeof dev, "/dev/ubi%d_0", n.num);
    if (!mapped(dev, mdev)) {
        bl::set_err(err, len, "boardlog mount failed: %s", std::strerror(ENAMETOOLONG));
        return bl::kCmdFailed;
    }
    // errno is taken right at the call and folded into e, with 0 for success, so the traces and
    // the format in between cannot disturb the decision below.
    int e = ubidev_mount(mdev, mdir, "ubifs", 0, nullptr) == 0 ? 0 : errno;
    if (e == EINVAL) {
        // No readable file system on the volume: format it and try once more.
        bl::set_err(err, len, "boardlog mount failed: %s, retry after format", std::strerror(e));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        // The format detaches and attaches the same device number again, so mdev still names the
        // right node for the second try.
        if (boardlog_hal_ubi_format(n.num, slot, n.mount_name, err, len) != 0) {
            return bl::kCmdFailed;
        }
        e = ubidev_mount(mdev, mdir, "ubifs", 0, nullptr) == 0 ? 0 : errno;
    }
    // EBUSY is let through together with success and goes on to the link step.
    if (e != 0 && e != EBUSY) {
        // Any other failure keeps the volume as it is: a format would erase the failure log.
        bl::set_err(err, len, "boardlog mount failed: %s", std::strerror(e));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    BL_DBG("Slot %d: BOARDLOG mount is successful\n", static_cast<int>(slot));
    (void)boardlog_hal_is_mounted(n.num, n.dir, n.mount_name);
    // The link comes after the mount, so whoever follows a fresh link does not land in the bare
    // directory.
    if (const zerkno lrc = relink(n.link, n.dir, false, err, len); lrc != 0) {
        return lrc;
    }
    remember(hdl->context, n);
    return 0;
}

// Takes a mount down in the order the layers allow: file system, UBI device, link, directory. A
// failing step returns at once and leaves the later layers untouched. path and name are filled as
// for a mount, before anything is changed.
zerkno boardlog_hal_fpga_unmount(boardlog_hal_hdl_t *hdl, char *path, size_t path_len, char *name,
                                 size_t name_len, char *err, size_t len) {
    if (hdl == nullptr || hdl->card_info == nullptr || hdl->context == nullptr) {
        bl::set_err(err, len, "Card information is NULL");
        BL_ERR("%s\n", "Card information is NULL");
        return bl::kGeneral;
    }
    const uint32_t slot = hdl->card_info->slot;
    Names n{};
    if (const zerkno rc = names_get(hdl, &n, path, path_len, name, name_len, true, err, len); rc != 0) {
        return rc;
    }
    // Without a matching mount nothing is detached or removed, so a second unmount ends here with
    // an error.
    if (boardlog_hal_is_mounted(n.num, n.dir, n.mount_name) != 0) {
        bl::set_err(err, len, "Not mounted with ubifs for slot %d", static_cast<int>(slot));
        BL_ERR("Not mounted with ubifs for slot %d\n", static_cast<int>(slot));
        return bl::kGeneral;
    }
    BL_DBG("slot %d: unmounting %s\n", static_cast<int>(slot), n.dir);
    char mdir[1024];
    struct stat sb {};
    // Unlike lstat, stat follows links, so a link that leads to a directory passes too.
    if (!mapped(n.dir, mdir) || ::stat(mdir, &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        bl::set_err(err, len, "Invalid mtd path %s", n.dir);
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    // The file system has to go first, since UBI does not detach a device while a volume on it is
    // in use.
    if (ubidev_umount(mdir) != 0) {
        const int e = errno;
        bl::set_err(err, len, "%s unmount is failed, error: %s", n.dir, std::strerror(e));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        // A busy mount gets its own code, so that a caller can tell open files from other
        // failures.
        return e == EBUSY ? bl::kBusy : bl::kCmdFailed;
    }
    BL_DBG("mtdnum %d slot %d\n", n.num, static_cast<int>(slot));
    char line[64], why[128];
    std::snprintf(line, sizeof line, "ubidetach -m %d", n.num);
    int status = 0;
    // This covers a shell that could not be started and gives kCantRun; a command that ran and
    // failed is handled below and gives kCmdFailed.
    if (bl::run_shell(line, &status) != 0) {
        bl::set_err(err, len, "ubi detach failed, error: %s ", std::strerror(errno));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCantRun;
    }
    if (!bl::exited_ok(status, why, sizeof why)) {
        // Still attached: the link and the directory stay for the next try.
        bl::set_err(err, len, "ubi detach failed, error: %s ", why);
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    BL_DBG("Slot %d: UBI device is dettached successfully\n", static_cast<int>(slot));
    char mlink[1024];
    // A link that is already gone is no error. It is removed before the directory, so that it does
    // not remain pointing at nothing.
    if (!mapped(n.link, mlink) || (exists(mlink) && ::unlink(mlink) != 0)) {
        bl::set_err(err, len, "Directory unlink flaied, error:  %s", std::strerror(errno));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    // The tree goes without following links or entering other file systems; a file system
    // still mounted there (a stacked mount) keeps it whole.
    int rm_errno = 0;
    // FTW_MOUNT alone would not help with a stacked mount: the walk would start inside the mounted
    // file system and delete its contents. Hence the look at the mount table first.
    if (anything_mounted_on(n.dir)) {
        rm_errno = EBUSY;
    } else if (::nftw(mdir, remove_entry, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH) != 0) {
        // nftw fails with errno from the call that stopped it. EIO stands in should errno be 0,
        // because rm_errno 0 means success below.
        rm_errno = errno != 0 ? errno : EIO;
    }
    if (rm_errno != 0) {
        bl::set_err(err, len, "rm of mount directory is failed, error: %s ", std::strerror(rm_errno));
        BL_ERR("Slot %d: %s\n", static_cast<int>(slot), err != nullptr ? err : "");
        return bl::kCmdFailed;
    }
    return 0;
}
