/* The platform-abstraction API: the card, slot, group, FPGA and board-log objects of the
 * router platform, power-supply modes and FRU hardware-data initialisation.
 *
 * Every call answers 0 or a platform-API code (PAX_E_*). Records the API fills are byte images
 * at fixed offsets (PAX_*_OFF); their sizes are the sizes callers pass. The stand-in answers from
 * a model of a healthy card (plat/testing_pax.h); child processes take changes to it from the
 * environment variable PLAT_PAX. */
#ifndef PLAT_PAX_H
#define PLAT_PAX_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

/* clang-format off */
#define PAX_E_NOT_FOUND      0x10000401u  /* object not found */
#define PAX_E_BAD_ARG        0x10000402u
#define PAX_E_NO_MEMORY      0x10000403u
#define PAX_E_TIMEOUT        0x10000404u
#define PAX_E_BAD_GROUP      0x10000405u  /* group not valid for the request */
#define PAX_E_BAD_OBJECT     0x10000406u
#define PAX_E_NOT_SUPPORTED  0x10000407u
#define PAX_E_EXISTS         0x10000408u  /* already initialised */
#define PAX_E_IO             0x10000409u
#define PAX_E_NOT_INIT       0x1000040au  /* library not initialised */
#define PAX_E_BUSY           0x1000040bu
#define PAX_E_NOT_READY      0x1000040du
#define PAX_E_DATA           0x1000040eu
#define PAX_E_INIT_FAILED    0x10000800u

/* FRU hardware-data record (pax_fru_hw_data_init). */
#define PAX_FRU_HW_DATA_SIZE        104
#define PAX_FRU_GROUP_TYPE_OFF      0   /* u32 */
#define PAX_FRU_WORD2_OFF           4   /* u32 */
#define PAX_FRU_WORD3_OFF           8   /* u32 */
#define PAX_FRU_LOCATION_OFF        12  /* u32: slot number or location */
#define PAX_FRU_WORD1_OFF           80  /* u32 */
#define PAX_FRU_WORD4_OFF           88  /* u64 */

/* Board-log access record (pax_boardlog_access_get): a hop count and the hops of the path. */
#define PAX_BL_ACCESS_NUM_HOPS_OFF  4   /* u8 */
#define PAX_BL_ACCESS_HOPS_OFF      524
#define PAX_BL_ACCESS_HOP_SIZE      576
#define PAX_BL_ACCESS_MAX_HOPS      8
#define PAX_BL_ACCESS_SIZE          (PAX_BL_ACCESS_HOPS_OFF + PAX_BL_ACCESS_MAX_HOPS * PAX_BL_ACCESS_HOP_SIZE)
#define PAX_BL_HOP_DEV_TYPE_OFF     32  /* u32 */
#define PAX_BL_HOP_OBJ_ID_OFF       56  /* u32 */
#define PAX_DEV_TYPE_FPGA           21
#define PAX_FPGA_ACC_TYPE_PCI       7

/* FPGA access record (pax_fpga_acc_get): the PCI hardware id, NUL-terminated. */
#define PAX_FPGA_ACC_SIZE           128
#define PAX_FPGA_ACC_HWID_OFF       9

/* FRU direct-access source slot entry. */
#define PAX_SRC_SLOT_SIZE           66
#define PAX_SRC_SLOT_NUM_OFF        0   /* u8 */
#define PAX_SRC_SLOT_PREFIX_OFF     1   /* text, bytes 1..64 */
#define PAX_SRC_SLOT_PREFIX_LEN     64
#define PAX_SRC_SLOT_SIM_OFF        65  /* u8 */
/* clang-format on */

FWD_BEGIN_C

/* The API's initialised flag: calls that need the library answer PAX_E_NOT_INIT while 0. */
FWD_EXPORT extern uint8_t pax_is_initialized;

FWD_EXPORT zerkno pax_init(void);
FWD_EXPORT zerkno pax_intf_init(void *trace_control, int mode);
FWD_EXPORT const char *pax_strerror_r(zerkno code, char *buf, size_t size);

FWD_EXPORT zerkno pax_local_card_group_id_get(uint32_t *group);
FWD_EXPORT zerkno pax_chassis_group_id_get(uint32_t *group);
FWD_EXPORT zerkno pax_card_my_phy_slot_num_get(uint32_t group, uint32_t *slot);
FWD_EXPORT zerkno pax_group_root_obj_id_get(uint32_t group, uint32_t *obj);
FWD_EXPORT zerkno pax_priv_intf_slot_object_id_get(uint32_t slot, uint32_t *obj);
FWD_EXPORT uint32_t pax_intf_convert_slot_pi_type_to_group_type(uint32_t slot_type);
FWD_EXPORT zerkno pax_fru_hw_data_init(uint32_t group, uint32_t slot_obj, void *record, uint32_t *out_group);

FWD_EXPORT zerkno pax_slot_obj_id_for_loc_get(uint32_t group, uint32_t location, uint32_t *slot_obj);
FWD_EXPORT zerkno pax_slot_type_get(uint32_t group, uint32_t slot_obj, uint32_t *type);
FWD_EXPORT zerkno pax_slot_is_populated_get(uint32_t group, uint32_t slot_obj, uint8_t *populated);
FWD_EXPORT zerkno pax_psu_set_psu_mode(uint32_t group, uint32_t mode, uint32_t word1, uint32_t word2);

FWD_EXPORT zerkno pax_group_boardlog_num_boardlogs_get(uint32_t group, uint32_t *count);
FWD_EXPORT zerkno pax_group_boardlog_obj_id_list_get(uint32_t group, uint32_t *ids, uint32_t count);
FWD_EXPORT zerkno pax_boardlog_mtd_name_format_get(uint32_t group, uint32_t obj, uint32_t *format);
FWD_EXPORT zerkno pax_boardlog_pci_dev_id_get(uint32_t group, uint32_t obj, uint16_t *dev_id);
/* Fills PAX_BL_ACCESS_SIZE bytes. */
FWD_EXPORT zerkno pax_boardlog_access_get(uint32_t group, uint32_t obj, void *record);
FWD_EXPORT zerkno pax_fpga_acc_type_get(uint32_t group, uint32_t obj, uint32_t *acc_type);
/* Fills PAX_FPGA_ACC_SIZE bytes. */
FWD_EXPORT zerkno pax_fpga_acc_get(uint32_t group, uint32_t obj, void *record);

FWD_EXPORT zerkno pax_slot_num_fru_direct_access_src_slots_get(uint32_t group, uint32_t slot_obj,
                                                               uint8_t *count);
FWD_EXPORT zerkno pax_slot_pci_hwid_prefix_get(uint32_t group, uint32_t slot_obj, char *prefix, size_t size);
/* Fills `count` entries of PAX_SRC_SLOT_SIZE bytes. */
FWD_EXPORT zerkno pax_slot_fru_direct_access_src_slots_get(uint32_t group, uint32_t slot_obj, void *entries,
                                                           uint8_t count);

FWD_END_C

#endif
