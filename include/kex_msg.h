/* The message-catalogue record and its rate-limit record. Every library of the system that
 * raises catalogue messages exports its records in this layout; the message facility reads it. */
#ifndef KEX_MSG_H
#define KEX_MSG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kex_msg_limit_st {
    uint64_t limit;    /* 0, 1, 10, 60, 300 ... */
    uint64_t state[3]; /* owned by the message facility; zero at load */
} kex_msg_limit_st;

typedef struct kex_msg_rec_st {
    uint64_t reserved0;
    const char *format;      /* printf format filled by the arguments of kex_errmsg */
    kex_msg_limit_st *limit; /* 0 when the message is not rate-limited */
    const char *facility;
    const char *group;
    const char *name; /* upper case */
    uint16_t flags;
    uint16_t severity;
    uint32_t reserved52;
    uint64_t reserved56;
    uint32_t msg_id; /* catalogue number << 16 | index within the facility */
    uint32_t reserved68;
} kex_msg_rec_st;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(kex_msg_limit_st) == 32);
static_assert(offsetof(kex_msg_limit_st, state) == 8);
static_assert(sizeof(kex_msg_rec_st) == 72);
static_assert(offsetof(kex_msg_rec_st, format) == 8);
static_assert(offsetof(kex_msg_rec_st, limit) == 16);
static_assert(offsetof(kex_msg_rec_st, facility) == 24);
static_assert(offsetof(kex_msg_rec_st, group) == 32);
static_assert(offsetof(kex_msg_rec_st, name) == 40);
static_assert(offsetof(kex_msg_rec_st, flags) == 48);
static_assert(offsetof(kex_msg_rec_st, severity) == 50);
static_assert(offsetof(kex_msg_rec_st, reserved52) == 52);
static_assert(offsetof(kex_msg_rec_st, reserved56) == 56);
static_assert(offsetof(kex_msg_rec_st, msg_id) == 64);
static_assert(offsetof(kex_msg_rec_st, reserved68) == 68);
#else
_Static_assert(sizeof(kex_msg_rec_st) == 72, "catalogue record layout");
_Static_assert(sizeof(kex_msg_limit_st) == 32, "limit record layout");
#endif

#endif
