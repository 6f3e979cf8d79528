// Inside libboardlog_hal: the card context, the codes, the traces and the operations the
// sources share. Nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "boardlog_hal.h"
#include "plat/boxlog.h"

// The card context of the FPGA variant.
struct boardlog_hal_context {
    uint32_t mtd_num;
    uint32_t own_slot;
    uint32_t num_boardlogs;
    uint32_t card_slot_obj;
    uint32_t local_card_obj;
    uint32_t local_card_group;
    uint32_t own_slot_obj;
    uint32_t card_group;
    uint32_t chassis_group;
    uint16_t pci_dev_id;
    char sysfs_path[64];
    char mount_name[256];
    char mount_path[256];
};

namespace bl {

// Codes of the plug-in.
inline constexpr zerkno kGeneral = 0xae3a8600;    // missing argument or record, general failure
inline constexpr zerkno kNoMemory = 0xce3a8200;   // allocation failed
inline constexpr zerkno kCmdFailed = 0xae3aa600;  // a command or mount step failed
inline constexpr zerkno kCantRun = 0xae3a9000;    // a command could not be run
inline constexpr zerkno kBusy = 0xae3aaa00;       // busy mount
inline constexpr zerkno kNoDevPath = 0xae3aa800;  // missing device path
inline constexpr zerkno kNoDevice = 0xae3a8a00;   // missing device

inline constexpr uint32_t kSlotTypeRack = 15;
inline constexpr uint8_t kMtdNotFound = 255;
inline constexpr std::size_t kMtdNameMax = 31;      // characters of an MTD partition name
inline constexpr std::size_t kVolumeNameMax = 127;  // characters of a UBI volume name

// The FRU hardware-data record handed to pax_fru_hw_data_init for a remote card.
struct FruRecord {
    uint32_t group_type;  // 0
    uint32_t fru_word2;   // 4
    uint32_t fru_word3;   // 8
    uint32_t slot;        // 12
    uint8_t pad1[64];
    uint32_t fru_word1;  // 80
    uint32_t pad2;
    uint64_t fru_word4;  // 88
    uint8_t pad3[8];
};
static_assert(sizeof(FruRecord) == 104);
static_assert(offsetof(FruRecord, fru_word2) == 4 && offsetof(FruRecord, fru_word3) == 8);
static_assert(offsetof(FruRecord, slot) == 12 && offsetof(FruRecord, fru_word1) == 80);
static_assert(offsetof(FruRecord, fru_word4) == 88);

// Trace records: the letter of each argument's type.
template <typename T>
constexpr char type_letter() {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, char *> || std::is_same_v<U, const char *>) {
        return 's';
    } else if constexpr (std::is_pointer_v<U>) {
        return 'p';
    } else if constexpr (std::is_floating_point_v<U>) {
        return 'f';
    } else if constexpr (sizeof(U) < sizeof(int)) {
        return 'd';  // promoted to int on the way
    } else if constexpr (sizeof(U) == 8) {
        return std::is_signed_v<U> ? 'l' : 'L';
    } else {
        return std::is_signed_v<U> ? 'd' : 'u';
    }
}
// The format was checked against the arguments where the trace is written (BL_ERR, BL_DBG).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... A>
inline void trace(void *handle, uint32_t site, const char *format, A... args) {
    if (handle != nullptr) {
        const char letters[] = {type_letter<A>()..., '\0'};
        boxlog_write(static_cast<boxlog_hdl_t *>(handle), site, letters, format, args...);
    }
}
#pragma GCC diagnostic pop

// Writes a reason into the caller's error buffer (nothing without one).
void set_err(char *err, std::size_t len, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Maps errno values and platform-API codes to the plug-in's codes.
zerkno map_error(zerkno code);

// The card's group (rack: the chassis group; own card: the local card group).
uint32_t card_group(const boardlog_hal_hdl_t *hdl);

// A path under the root of the test platform (plat_map_path); false when it does not fit.
bool map_path(const char *path, char *buf, std::size_t size);
// `text` single-quoted for a shell line.
void shell_quote(const char *text, char *buf, std::size_t size);

// Runs a line through the shell: -1 when it cannot be run, else 0 with the wait status.
int run_shell(const char *line, int *wstatus);
// True for a child that exited with status 0; else `why` describes how it ended.
bool exited_ok(int wstatus, char *why, std::size_t size);

// The slot-type name of the check-flash variant (types 1..15), or null.
const char *flash_type_name(uint32_t slot_type);
// The slot-type name of MTD names of format 1, or null.
const char *mtd_type_name(uint32_t slot_type);

// Outside text, parsed (also the fuzz target's surface).
struct MtdLine {
    unsigned num;
    unsigned long size, erasesize;
    char name[kMtdNameMax + 1];
};
// One /proc/mtd line: false unless it begins with "mtd" and has a number and a quoted name.
bool parse_mtd_line(const char *line, MtdLine *out);
// One /etc/mtab line: true when it mounts `device` on `dir` as ubifs.
bool mtab_line_mounts(const char *line, const char *device, const char *dir);
// The first word of the first line of a volume name file (at most size-1 characters).
bool first_word(const char *text, char *word, std::size_t size);
// A PCI address: domain:bus:device.function in hexadecimal.
bool is_pci_address(const char *word);
// The first word of a lookup's output, when it is a PCI address of at most 31 characters.
bool read_bdf(const char *text, char *bdf, std::size_t size);
// True when a line of a hwid file contains `topo` (an empty text matches any file).
bool hwid_matches(const char *text, std::size_t len, const char *topo);

}  // namespace bl

// Traces: a site number unique to the call site, the argument letters, the format.
#define BL_SITE ((BL_FILE_ID)*10000u + static_cast<uint32_t>(__LINE__))
#define BL_ERR(...)                                                     \
    do {                                                                \
        if (false) std::printf(__VA_ARGS__);                            \
        ::bl::trace(pax_intf_boardlog_err_hdl_p, BL_SITE, __VA_ARGS__); \
    } while (0)
#define BL_DBG(...)                                                     \
    do {                                                                \
        if (false) std::printf(__VA_ARGS__);                            \
        ::bl::trace(pax_intf_boardlog_dbg_hdl_p, BL_SITE, __VA_ARGS__); \
    } while (0)

// The operations, by name.
zerkno boardlog_hal_fpga_init(void *control, boardlog_hal_card_info_t *card, boardlog_hal_hdl_t **out,
                              uint32_t unused, char *err, size_t len);
zerkno boardlog_hal_flash_init(void *control, boardlog_hal_card_info_t *card, boardlog_hal_hdl_t **out,
                               uint32_t unused, char *err, size_t len);
void boardlog_hal_destroy(boardlog_hal_hdl_t **handle);
zerkno boardlog_hal_fpga_mount(boardlog_hal_hdl_t *hdl, char *path, size_t path_len, char *name,
                               size_t name_len, char *err, size_t len);
zerkno boardlog_hal_fpga_unmount(boardlog_hal_hdl_t *hdl, char *path, size_t path_len, char *name,
                                 size_t name_len, char *err, size_t len);
zerkno boardlog_hal_flash_mount(boardlog_hal_hdl_t *hdl, char *path, size_t path_len, char *name,
                                size_t name_len, char *err, size_t len);
zerkno boardlog_hal_flash_unmount(boardlog_hal_hdl_t *hdl, char *path, size_t path_len, char *name,
                                  size_t name_len, char *err, size_t len);
zerkno boardlog_hal_fpga_enable(boardlog_hal_hdl_t *hdl, char *err, size_t len);
zerkno boardlog_hal_fpga_disable(boardlog_hal_hdl_t *hdl, char *err, size_t len);
zerkno boardlog_hal_flash_enable(boardlog_hal_hdl_t *hdl, char *err, size_t len);
zerkno boardlog_hal_flash_disable(boardlog_hal_hdl_t *hdl, char *err, size_t len);
zerkno boardlog_hal_fpga_query(boardlog_hal_hdl_t *hdl, int *out, char *err, size_t len);
zerkno boardlog_hal_flash_query(boardlog_hal_hdl_t *hdl, int *out, char *err, size_t len);

zerkno boardlog_hal_map_error(zerkno code);
int boardlog_hal_card_info_copy(boardlog_hal_card_info_t *copy, const boardlog_hal_card_info_t *card);
void boardlog_hal_flash_mount_name(uint32_t slot_type, uint32_t slot, char *buf, size_t size);

zerkno boardlog_hal_mtd_name_get(boardlog_hal_hdl_t *hdl, char name[32], char *err, size_t len);
zerkno boardlog_hal_mtd_find(uint32_t slot, const char *name, uint8_t *mtd_num, char *err, size_t len);
zerkno boardlog_hal_is_mounted(uint8_t mtd_num, const char *dir, const char *name);
zerkno boardlog_hal_ubi_attach(uint8_t mtd_num, uint32_t slot, char *err, size_t len);
// Renames volume 0 of UBI device N (no reason text: the mount's caller gets none).
zerkno boardlog_hal_ubi_rename(uint8_t mtd_num, const char *name);
zerkno boardlog_hal_ubi_format(uint8_t mtd_num, uint32_t slot, const char *volume, char *err, size_t len);
// 0 with the child's wait status, or -1 when no child could be started.
int boardlog_hal_run_program(char *const argv[], int *wstatus);

// The last hop of a board-log access path, when it is an FPGA reached over PCI.
struct boardlog_hal_access_hop {
    bool found;
    uint32_t dev_type;
    uint32_t obj_id;
};
zerkno boardlog_hal_fpga_access_get(boardlog_hal_hdl_t *hdl, boardlog_hal_access_hop *hop, char *err,
                                    size_t len);
zerkno boardlog_hal_pci_bdf_get(boardlog_hal_hdl_t *hdl, const boardlog_hal_access_hop *hop, char bdf[32],
                                char *err, size_t len);
zerkno boardlog_hal_bdf_read(boardlog_hal_hdl_t *hdl, bool use_lspci, const char *lookup, char bdf[32],
                             char *err, size_t len);
