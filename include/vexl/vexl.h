/* The wire codec contract shared by every generated message family (update, cofo-update, IPC,
 * opaque objects, encap ids): record building blocks, hooks, flags, return codes and the varint
 * reader of the decoders. Plain C so that C callers can use the records. */
#ifndef VEXL_VEXL_H
#define VEXL_VEXL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes member: the data (owned, or pointing into the decode input under VEXL_FLAG_NO_COPY). */
typedef struct vexl_bytes {
    uint8_t *data;
    size_t len;
} vexl_bytes;

/* One scatter-gather entry of encoder output. */
typedef struct vexl_iovec {
    const uint8_t *base;
    size_t len;
} vexl_iovec;

/* Allocation hook: at least size bytes (also for size 0), or NULL when out of memory. */
typedef void *(*vexl_alloc_fn_t)(size_t size, void *ctx);
/* Release hook. */
typedef void (*vexl_free_fn_t)(void *ptr, void *ctx);

/* Flags word: bytes members point into the input (decode), are released by nobody (free), and
 * are passed by reference (encode with scatter-gather output). */
#define VEXL_FLAG_NO_COPY 0x1u

/* Results of decode and duplicate. A null record (to decode into, or either side of a
 * duplicate) is VEXL_ERR_MALFORMED; encode of a null record writes nothing and answers 0 with no
 * scatter-gather entry, free of one does nothing, compare orders it first. */
#define VEXL_OK 0
#define VEXL_ERR_MALFORMED (-1)
#define VEXL_ERR_WIRE_TYPE (-2)
#define VEXL_ERR_FIELD_TYPE (-3)
#define VEXL_ERR_NO_MEMORY (-4)

/* Reads a varint of up to 64 bits at *pos: at most ten bytes are assembled (the tenth gives bit
 * 63), further continuation bytes are skipped. Advances *pos and stores the value in *out (when
 * out is not NULL); returns 0, or -1 when the input ends inside the varint (nothing changed).
 * Exported by libfwdcore only. The engine carries its own inline copy (vexl::varint64_read in
 * vexl/engine.h), hidden in every library that compiles it, so no two libraries clash. */
int vexl_varint64_read(uint64_t *out, size_t *pos, const uint8_t *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
