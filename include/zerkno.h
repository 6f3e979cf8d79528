/* Error codes of the system: 0 is success; every other value names a failure.
 * Library-internal allocators and tables return errno-style values (12, 16, 17, 22, 2). */
#ifndef ZERKNO_H
#define ZERKNO_H

#include <stdint.h>

typedef uint32_t zerkno;

#define ZERK_OK 0u

/* Codes of the FIB library. */
/* clang-format off */
#define FIB_ZERK_BAD_ARG 0x4ff40200u          /* bad argument */
#define FIB_ZERK_UNSUPPORTED 0x4ff40400u      /* unsupported */
#define FIB_ZERK_ABSENT 0x4ff40600u           /* absent */
#define FIB_ZERK_WINDOW_OPEN 0x4ff41000u      /* window open failed */
#define FIB_ZERK_WINDOW_PLATINFO 0x4ff41a00u  /* window platform information unavailable */
#define FIB_ZERK_SHM_DETACHED 0x4ff41e00u     /* shared memory not attached */
#define FIB_ZERK_WINDOW_REFUSED 0x4ff42200u   /* window refused by the window service */
#define FIB_ZERK_RETRY 0x4ff46e00u            /* retry */
#define FIB_ZERK_INCONSISTENT 0x4ff47200u     /* inconsistent state */
#define FIB_ZERK_NOT_READY 0x8ff40c00u        /* not ready */
#define FIB_ZERK_EMPTY_SLOT 0xaff44400u       /* empty operation slot */
#define FIB_ZERK_NO_MEMORY 0xcff40800u        /* out of memory */
/* clang-format on */

#endif
