/* libboardlog_hal: the board-log plug-in of interface cards.
 *
 * The board-log manager loads the plug-in by name and calls boardlog_hal_init_hal_vtbl to fill
 * its seven-slot operation table; it then calls the operations per card. Codes are zerkno values
 * (0 success); failing operations write a one-line reason into the caller's error buffer. */
#ifndef BOARDLOG_HAL_H
#define BOARDLOG_HAL_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* The card description the manager passes to init; the plug-in keeps its own copy. */
typedef struct boardlog_hal_card_info {
    uint32_t slot;
    uint32_t fru_word1;
    uint32_t fru_word2;
    uint32_t fru_word3;
    uint64_t fru_word4;
    char *text;
    uint32_t word;
    uint32_t node_id;
    uint32_t slot_type; /* 15 is the rack */
} boardlog_hal_card_info_t;

typedef struct boardlog_hal_context boardlog_hal_context_t;

/* The per-card handle: the plug-in's copy of the card information and the card context (null
 * in the check-flash variant). */
typedef struct boardlog_hal_hdl {
    boardlog_hal_card_info_t *card_info;
    boardlog_hal_context_t *context;
} boardlog_hal_hdl_t;

typedef zerkno (*boardlog_hal_init_fn)(void *trace_control, boardlog_hal_card_info_t *card,
                                       boardlog_hal_hdl_t **out, uint32_t unused, char *err, size_t err_len);
typedef void (*boardlog_hal_destroy_fn)(boardlog_hal_hdl_t **handle);
typedef zerkno (*boardlog_hal_mount_fn)(boardlog_hal_hdl_t *handle, char *mount_path, size_t path_len,
                                        char *mount_name, size_t name_len, char *err, size_t err_len);
typedef zerkno (*boardlog_hal_switch_fn)(boardlog_hal_hdl_t *handle, char *err, size_t err_len);
typedef zerkno (*boardlog_hal_query_fn)(boardlog_hal_hdl_t *handle, int *out, char *err, size_t err_len);

/* The manager's operation table, in slot order. */
typedef struct boardlog_hal_vtbl {
    boardlog_hal_init_fn init;       /* 0 */
    boardlog_hal_destroy_fn destroy; /* 1 */
    boardlog_hal_mount_fn mount;     /* 2 */
    boardlog_hal_mount_fn unmount;   /* 3 */
    boardlog_hal_switch_fn enable;   /* 4 */
    boardlog_hal_switch_fn disable;  /* 5 */
    boardlog_hal_query_fn query;     /* 6 */
} boardlog_hal_vtbl_t;

/* One trace buffer of the plug-in; the list ends with an entry whose handle location is null. */
typedef struct boardlog_hal_boxlog_cat {
    void **handle;
    const char *name;
    uint32_t size;
} boardlog_hal_boxlog_cat_t;

/* Fills the table with the FPGA operations when the FPGA set-up module is loaded, else with the
 * check-flash operations: 0, or 0xae3aa600 when the module probe cannot run (table untouched). */
FWD_EXPORT zerkno boardlog_hal_init_hal_vtbl(boardlog_hal_vtbl_t *table);
/* Opens and enables the three trace buffers for a trace control; nothing for null. */
FWD_EXPORT void pax_intf_boardlogmgr_boxlog_init(void *control);

FWD_EXPORT extern boardlog_hal_boxlog_cat_t pax_intf_boardlog_boxlog_cat_list[];
FWD_EXPORT extern void *pax_intf_boardlog_err_hdl_p;
FWD_EXPORT extern void *pax_intf_boardlog_info_hdl_p;
FWD_EXPORT extern void *pax_intf_boardlog_dbg_hdl_p;

FWD_END_C

#endif
