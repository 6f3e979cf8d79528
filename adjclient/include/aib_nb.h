/* Non-blocking AIB connections: a consumer that receives adjacency updates without ever
 * blocking on the AIB server, and the process's producer that sends adjacency bulks to it. Both
 * run on the caller's event manager over the asynchronous message library (plat/qmsg.h). */
#ifndef AIB_NB_H
#define AIB_NB_H

#include <stddef.h>
#include <stdint.h>

#include "aib_server.h"
#include "fwd_export.h"
#include "plat/evm.h"
#include "zerkno.h"

#define AIB_NB_ERR_INVALID 0xCFD60400u    /* bad argument, wrong state or not found */
#define AIB_NB_ERR_PENDING 0xCFD60600u    /* uninit or disconnect already requested */
#define AIB_NB_ERR_QUEUE_FULL 0xCFD60800u /* the send queue is full */
#define AIB_NB_ERR_NOT_REG 0xCFD60C00u    /* not registered */
#define AIB_NB_ERR_NULL_ENTRY 0xCFD60E00u /* null entry in an iteration */
#define AIB_NB_ERR_NO_MEMORY 0x4FD60200u

/* ---- Consumer ---- */

#define AIB_CONS_CONN_MAGIC 0xA1B1CAFEu
#define AIB_CONS_REG_MAGIC 0xA1B1BEEFu
/* Ids 1 to 19 are valid, so a record zeroed but never given an id fails the range. */
#define AIB_CONS_ID_MIN 1u
#define AIB_CONS_ID_MAX 19u
#define AIB_NB_CONS_SERVICE "/aib/nb-service/consumer"

/* This is where a consumer learns its connection handle: aib_cons_connect_nb returns only a code
   and its record has no handle field, yet registering and disconnecting both need one. */
typedef void (*aib_cons_status_cb)(uint32_t conn_handle, uint32_t status);
typedef void (*aib_cons_reg_reply_cb)(uint32_t consumer_id, uint32_t status);
/* Carries no consumer id, so two registrations sharing one function cannot tell whose update
   arrived. */
typedef void (*aib_cons_update_cb)(uint32_t count, aib_adj_notif_st *elements);
typedef void (*aib_cons_eod_cb)(uint32_t consumer_id);

typedef struct aib_cons_conn_info_st {
    uint32_t magic; /* 0 */
    uint32_t reserved4;
    aib_cons_status_cb status; /* 8 */
    event_manager_st *evm;     /* 16 */
} aib_cons_conn_info_st;

/* The suffix of a value field is its own byte offset. reserved20 is needed: filter is a byte array
   without alignment, so without this word it would slide to 20 while the size stayed 112. */
typedef struct aib_cons_register_info_st {
    uint32_t magic;       /* 0 */
    uint32_t consumer_id; /* 4 */
    uint32_t mode;        /* 8 */
    uint32_t value12;     /* 12 */
    uint32_t value16;     /* 16 */
    uint32_t reserved20;
    uint8_t filter[64];              /* 24 */
    aib_cons_reg_reply_cb reg_reply; /* 88 */
    aib_cons_update_cb update;       /* 96 */
    aib_cons_eod_cb end_of_data;     /* 104 */
} aib_cons_register_info_st;

/* These numbers travel in the message header, so renumbering one breaks the exchange with the
   server. */
enum aib_cons_msg_type {
    AIB_CONS_MSG_REGISTER = 1,
    AIB_CONS_MSG_REGISTER_REPLY = 2,
    AIB_CONS_MSG_UNREGISTER = 3,
    AIB_CONS_MSG_ADJ_UPDATE = 4,
    AIB_CONS_MSG_END_OF_DATA = 5,
};

typedef struct aib_cons_msg_hdr_st {
    uint32_t type;        /* 0 */
    uint32_t version;     /* 4, 1 */
    uint32_t consumer_id; /* 8 */
} aib_cons_msg_hdr_st;

/* Not a block copy of the registration record: mode sits at 8 there and at 12 here, and the two
   value16 fields share a name only because of their offsets. */
typedef struct aib_cons_register_msg_st {
    aib_cons_msg_hdr_st hdr;
    uint32_t mode;      /* 12 */
    uint32_t value16;   /* 16 */
    uint32_t value20;   /* 20 */
    uint8_t filter[64]; /* 24 */
} aib_cons_register_msg_st;

/* Adjacency update: u32 element count at 12, aib_adj_notif_st elements from 16. */
#define AIB_CONS_UPDATE_COUNT_AT 12u
/* 16 is the 12-byte header plus the count, and a multiple of 8, which keeps the entry pointers
   aligned when the message is. Element i starts at 16 + 16 * i, so the third is at 48. */
#define AIB_CONS_UPDATE_ELEMENTS_AT 16u
/* Register reply: u32 status at 12. */
#define AIB_CONS_REPLY_STATUS_AT 12u

typedef int (*aib_cons_iterate_fn)(aib_entry_st *entry, uint32_t value, void *user_data);

FWD_BEGIN_C
FWD_EXPORT zerkno aib_cons_conn_init_nb(aib_cons_conn_info_st *request);
FWD_EXPORT zerkno aib_cons_connect_nb(aib_cons_conn_info_st *request);
FWD_EXPORT zerkno aib_cons_disconnect_nb(uint32_t conn_handle);
FWD_EXPORT zerkno aib_cons_register_info_init_nb(aib_cons_register_info_st *reg, uint32_t consumer_id);
FWD_EXPORT zerkno aib_cons_register_nb(uint32_t conn_handle, aib_cons_register_info_st *reg);
/* Takes the consumer id alone, without a connection handle, so an id has to be unique within the
   process. */
FWD_EXPORT zerkno aib_cons_unregister_nb(uint32_t consumer_id);
/* The first two arguments have the form of the update callback's, which can pass them on
   unchanged. */
FWD_EXPORT zerkno aib_cons_adj_iterate(uint32_t count, aib_adj_notif_st *elements, aib_cons_iterate_fn fn,
                                       void *user_data);
FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(aib_cons_conn_info_st) == 24);
/* These offsets hold only with 8-byte pointers. The checks are compiled in C++ alone; a C file
   gets the same structures unchecked. */
static_assert(offsetof(aib_cons_conn_info_st, status) == 8 && offsetof(aib_cons_conn_info_st, evm) == 16);
static_assert(sizeof(aib_cons_register_info_st) == 112);
static_assert(offsetof(aib_cons_register_info_st, consumer_id) == 4 &&
              offsetof(aib_cons_register_info_st, mode) == 8);
static_assert(offsetof(aib_cons_register_info_st, value12) == 12 &&
              offsetof(aib_cons_register_info_st, value16) == 16);
static_assert(offsetof(aib_cons_register_info_st, filter) == 24 &&
              offsetof(aib_cons_register_info_st, reg_reply) == 88);
static_assert(offsetof(aib_cons_register_info_st, update) == 96 &&
              offsetof(aib_cons_register_info_st, end_of_data) == 104);
static_assert(sizeof(aib_cons_msg_hdr_st) == 12);
static_assert(sizeof(aib_cons_register_msg_st) == 88 && offsetof(aib_cons_register_msg_st, mode) == 12);
static_assert(offsetof(aib_cons_register_msg_st, value16) == 16 &&
              offsetof(aib_cons_register_msg_st, value20) == 20);
static_assert(offsetof(aib_cons_register_msg_st, filter) == 24);
#endif

/* ---- Producer ---- */

#define AIB_PROD_REG_MAGIC 0xDEADBEEFu
#define AIB_PROD_ID_MIN 1u
#define AIB_PROD_ID_MAX 8u
#define AIB_NB_PROD_SERVICE "/aib/nb-service/producer"
#define AIB_PROD_BUFF_MAX 0xFC00u
/* An update entry takes 108 bytes plus the extra bytes, so its maximum count is not a constant:
   64,512 bytes hold 597 entries without extra bytes, but 503 with 20 each. */
#define AIB_PROD_UPDATE_ENTRY_BASE 108u
#define AIB_PROD_UPDATE_AT 24u
/* Deletes start at 20, where the bulk header has its extra field, and flushes at 16, on
   reserved16. Writing either field in such a message would overwrite its first element; the words
   up to value at 12 are common to all three layouts. */
#define AIB_PROD_DELETE_AT 20u
#define AIB_PROD_DELETE_ENTRY 36u
/* (64,512 - 20) / 36 rounded down; one more element would end at 64,532, past the buffer limit. */
#define AIB_PROD_DELETE_MAX 1791u
#define AIB_PROD_FLUSH_AT 16u
#define AIB_PROD_FLUSH_ENTRY 12u
/* (64,512 - 16) / 12 rounded down: 5,374 elements end at 64,504, and another would end at 64,516. */
#define AIB_PROD_FLUSH_MAX 5374u
#define AIB_PROD_X_AT 128u /* x of a forced update: byte 104 of the first entry */

typedef void (*aib_prod_status_cb)(uint32_t connected, zerkno status);
typedef void (*aib_prod_reg_reply_cb)(uint32_t word8, uint32_t status);
typedef void (*aib_prod_bulk_reply_cb)(uint32_t word8, uint32_t word12, void *elements);
typedef void (*aib_prod_queue_cb)(void);

typedef struct aib_prod_init_info_st {
    aib_prod_status_cb status; /* 0 */
    event_manager_st *evm;     /* 8 */
} aib_prod_init_info_st;

/* The registration reply and both queue callbacks must be set; the four bulk reply callbacks are
   not marked as required. Unlike in the consumer's records, the magic is near the end. */
typedef struct aib_prod_register_info_st {
    uint32_t producer_id; /* 0 */
    uint32_t reserved4;
    aib_prod_reg_reply_cb reg_reply; /* 8, required */
    aib_prod_bulk_reply_cb update;   /* 16 */
    aib_prod_bulk_reply_cb del;      /* 24 */
    aib_prod_bulk_reply_cb flush;    /* 32 */
    aib_prod_bulk_reply_cb set_mtu;  /* 40 */
    aib_prod_queue_cb queue_resume;  /* 48, required */
    aib_prod_queue_cb queue_full;    /* 56, required */
    uint64_t reserved64;
    uint32_t magic; /* 72 */
    uint32_t reserved76;
} aib_prod_register_info_st;

/* A reply's number is its request's plus 8: delete 5 is answered by 13. By that pattern 10 would
   answer unregister, but it has no name here, and neither has a reply to the resync end. */
enum aib_prod_msg_type {
    AIB_PROD_MSG_REGISTER = 1,
    AIB_PROD_MSG_UNREGISTER = 2,
    AIB_PROD_MSG_ADJ_UPDATE = 3,
    AIB_PROD_MSG_ADJ_FORCED_UPDATE = 4,
    AIB_PROD_MSG_ADJ_DELETE = 5,
    AIB_PROD_MSG_ADJ_FLUSH = 6,
    AIB_PROD_MSG_SET_MTU = 7,
    AIB_PROD_MSG_RESYNC_END = 8,
    AIB_NB_PROD_REPLY_MSG_REGISTER = 9,
    AIB_NB_PROD_REPLY_MSG_ADJ_UPDATE_BULK = 11,
    AIB_NB_PROD_REPLY_MSG_ADJ_FORCED_UPDATE_BULK = 12,
    AIB_NB_PROD_REPLY_MSG_ADJ_DELETE_BULK = 13,
    AIB_NB_PROD_REPLY_MSG_ADJ_FLUSH_BULK = 14,
    AIB_NB_PROD_REPLY_MSG_SET_MTU_BULK = 15,
};

typedef struct aib_prod_bulk_hdr_st {
    uint32_t zero;  /* 0 */
    uint32_t type;  /* 4 */
    uint32_t count; /* 8 */
    uint32_t value; /* 12 */
    uint32_t reserved16;
    uint32_t extra; /* 20: bytes after each 108-byte entry */
} aib_prod_bulk_hdr_st;

/* Begins with the same two words as the bulk header, so the type is at 4 in both. Consumer
   messages have it at 0, and their type numbers overlap with these, so the two protocols need
   separate parsing. */
typedef struct aib_prod_register_msg_st {
    uint32_t zero;
    uint32_t type;
    uint32_t producer_id; /* 8 */
    uint32_t job_id;      /* 12 */
} aib_prod_register_msg_st;

/* Bulk replies carry the element count in the word at 8; their elements are 12-byte records,
 * 36-byte ones for deletes. */
#define AIB_PROD_REPLY_ELEMENT 12u
#define AIB_PROD_REPLY_DELETE_ELEMENT 36u

typedef int (*aib_prod_iterate_fn)(void *element, void *user_data);

FWD_BEGIN_C
FWD_EXPORT zerkno aib_prod_init_nb(aib_prod_init_info_st *info);
FWD_EXPORT zerkno aib_prod_uninit_nb(void);
/* Takes no arguments: the event manager and status callback come from the record given to
   aib_prod_init_nb, which therefore goes first. */
FWD_EXPORT zerkno aib_prod_connect_nb(void);
FWD_EXPORT zerkno aib_prod_disconnect_nb(void);
FWD_EXPORT zerkno aib_prod_init_register_nb(uint32_t producer_id, aib_prod_register_info_st *reg);
FWD_EXPORT zerkno aib_prod_register_nb(aib_prod_register_info_st *reg);
FWD_EXPORT zerkno aib_prod_unregister_nb(uint32_t producer_id);
FWD_EXPORT zerkno aib_nb_prod_resync_end(uint32_t producer_id);
/* x is fixed here because it sets the distance between entries: with x 20 the second entry starts
   at 24 + 128 = 152. */
FWD_EXPORT void *aib_prod_allocate_adj_udpate_buff_nb(uint32_t n, uint32_t x, uint32_t *count, void **data);
FWD_EXPORT void *aib_prod_allocate_adj_delete_buffs_nb(uint32_t n, uint32_t *count, void **data);
FWD_EXPORT void *aib_prod_allocate_adj_flush_buffs_nb(uint32_t n, uint32_t *count, void **data);
FWD_EXPORT void *aib_prod_allocate_adj_set_mtu_buffs_nb(uint32_t n, uint32_t *count, void **data);
FWD_EXPORT zerkno aib_prod_adj_update_nb(uint32_t n, uint32_t value, void *buffer);
/* x has to equal the value used at allocation, or every entry after the first is read from the
   wrong place. */
FWD_EXPORT zerkno aib_prod_adj_update_nb_with_aai(uint32_t n, uint32_t value, void *buffer, uint32_t x);
/* Has no x parameter; x is taken from the first entry, at 24 + 104 = 128 in the buffer. */
FWD_EXPORT zerkno aib_prod_adj_forced_update_nb(uint32_t n, uint32_t value, void *buffer);
FWD_EXPORT zerkno aib_prod_adj_delete_nb(uint32_t n, uint32_t value, void *buffer);
FWD_EXPORT zerkno aib_prod_adj_flush_nb(uint32_t n, uint32_t value, void *buffer);
FWD_EXPORT zerkno aib_prod_adj_set_mtu_nb(uint32_t n, uint32_t value, void *buffer);
FWD_EXPORT zerkno aib_prod_free_buff_nb(void *buffer);
/* The reply type decides the step through the untyped elements: the third one is at byte 72 in a
   delete reply and at 24 in the others. */
FWD_EXPORT zerkno aib_prod_bulk_iterate(uint32_t reply_type, uint32_t count, uint32_t x, void *elements,
                                        aib_prod_iterate_fn fn, void *user_data);
FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(aib_prod_init_info_st) == 16 && offsetof(aib_prod_init_info_st, evm) == 8);
static_assert(sizeof(aib_prod_register_info_st) == 80);
static_assert(offsetof(aib_prod_register_info_st, reg_reply) == 8 &&
              offsetof(aib_prod_register_info_st, update) == 16);
static_assert(offsetof(aib_prod_register_info_st, del) == 24 &&
              offsetof(aib_prod_register_info_st, flush) == 32);
static_assert(offsetof(aib_prod_register_info_st, set_mtu) == 40 &&
              offsetof(aib_prod_register_info_st, queue_resume) == 48);
static_assert(offsetof(aib_prod_register_info_st, queue_full) == 56 &&
              offsetof(aib_prod_register_info_st, magic) == 72);
/* Ties the header's size to the start of the update entries, so a field added to the header stops
   the build until the constant follows. */
static_assert(sizeof(aib_prod_bulk_hdr_st) == AIB_PROD_UPDATE_AT &&
              offsetof(aib_prod_bulk_hdr_st, count) == 8);
static_assert(offsetof(aib_prod_bulk_hdr_st, value) == 12 && offsetof(aib_prod_bulk_hdr_st, extra) == 20);
static_assert(sizeof(aib_prod_register_msg_st) == 16 && offsetof(aib_prod_register_msg_st, job_id) == 12);
static_assert(AIB_PROD_DELETE_AT + AIB_PROD_DELETE_MAX * AIB_PROD_DELETE_ENTRY == 64496u);
static_assert(AIB_PROD_FLUSH_AT + AIB_PROD_FLUSH_MAX * AIB_PROD_FLUSH_ENTRY <= AIB_PROD_BUFF_MAX);
#endif

#endif
