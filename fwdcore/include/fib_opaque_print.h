/* Decode and show text of opaque objects: SFI, local and remote tunnel endpoint (LTEP, RTEP),
 * policy and gRIBI key and data blobs (libopaquewire), encap-id key and data blobs
 * (libencapwire), and the address helpers of the encap-id text.
 *
 * Decodes take (blob, length, message), clear the message, decode with copies through the
 * update decoder's heap hooks and return 0 or 0x4ff47200 (reported "rc %d unexpected");
 * cleanups release what a decode left. Writers take a decoded message and return the characters
 * written. Printers decode a blob, write one line (cut at the low 16 bits of `size`), free the
 * message and return 0 or the decode's code; a blob that does not decode writes nothing. */
#ifndef FIB_OPAQUE_PRINT_H
#define FIB_OPAQUE_PRINT_H

#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"
#include "plat/encapwire.h"
#include "plat/pak.h"
#include "vexl_fib_opaque.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Address converters; the output is zeroed first (ip_addr_t). */
FWD_EXPORT void fib_opaque_decode_ip_addr2ip_addr_t(ip_addr_t *out, const vexl_fib_ip_addr *in);
FWD_EXPORT void fib_encap_id_decode_ip_addr2ip_addr_t(ip_addr_t *out, const vexl_fib_ip_addr *in);
FWD_EXPORT void fib_encap_id_decode_ip_addr2fib_pfx(fib_prefix_st *out, const vexl_fib_ip_addr *in,
                                                    uint8_t *storage, uint32_t storage_size);
/* "%02x" then ".%02x" per byte; an empty input writes the empty string and returns 0. */
FWD_EXPORT int fib_encap_id_decode_hex_to_str(const uint8_t *bytes, uint32_t len, char *text, int size);

/* Decodes and cleanups. */
FWD_EXPORT zerkno fib_opaque_decode_ltep_key(const uint8_t *blob, uint32_t len,
                                             vexl_fib_opaque_ltep_key *msg);
FWD_EXPORT void fib_opaque_decode_ltep_key_cleanup(vexl_fib_opaque_ltep_key *msg);
FWD_EXPORT zerkno fib_opaque_decode_ltep_data(const uint8_t *blob, uint32_t len,
                                              vexl_fib_opaque_ltep_data *msg);
FWD_EXPORT void fib_opaque_decode_ltep_data_cleanup(vexl_fib_opaque_ltep_data *msg);
FWD_EXPORT zerkno fib_opaque_decode_rtep_key(const uint8_t *blob, uint32_t len,
                                             vexl_fib_opaque_rtep_key *msg);
FWD_EXPORT void fib_opaque_decode_rtep_key_cleanup(vexl_fib_opaque_rtep_key *msg);
FWD_EXPORT zerkno fib_opaque_decode_rtep_data(const uint8_t *blob, uint32_t len,
                                              vexl_fib_opaque_rtep_data *msg);
FWD_EXPORT void fib_opaque_decode_rtep_data_cleanup(vexl_fib_opaque_rtep_data *msg);
FWD_EXPORT zerkno fib_opaque_decode_policy_key(const uint8_t *blob, uint32_t len,
                                               vexl_fib_opaque_policy_key *msg);
FWD_EXPORT void fib_opaque_decode_policy_key_cleanup(vexl_fib_opaque_policy_key *msg);
FWD_EXPORT zerkno fib_opaque_decode_policy_data(const uint8_t *blob, uint32_t len,
                                                vexl_fib_opaque_policy_data *msg);
FWD_EXPORT void fib_opaque_decode_policy_data_cleanup(vexl_fib_opaque_policy_data *msg);
FWD_EXPORT zerkno fib_opaque_gribi_decode_key(const uint8_t *blob, uint32_t len,
                                              vexl_fib_opaque_gribi_key *msg);
FWD_EXPORT void fib_opaque_gribi_decode_key_cleanup(vexl_fib_opaque_gribi_key *msg);
FWD_EXPORT zerkno fib_opaque_gribi_decode_nh_data(const uint8_t *blob, uint32_t len,
                                                  vexl_fib_opaque_gribi_nh_data *msg);
FWD_EXPORT void fib_opaque_gribi_decode_nh_data_cleanup(vexl_fib_opaque_gribi_nh_data *msg);
FWD_EXPORT zerkno fib_encap_id_decode_opaque_key(const uint8_t *blob, uint32_t len, vexl_fib_encap_key *msg);
FWD_EXPORT void fib_encap_id_decode_opaque_key_cleanup(vexl_fib_encap_key *msg);
FWD_EXPORT zerkno fib_encap_id_decode_opaque_data(const uint8_t *blob, uint32_t len,
                                                  vexl_fib_opaque_encap_data *msg);
FWD_EXPORT void fib_encap_id_decode_opaque_data_cleanup(vexl_fib_opaque_encap_data *msg);

/* Writers of decoded messages. */
FWD_EXPORT int fib_opaque_decode_ltep_key_to_str(const vexl_fib_opaque_ltep_key *msg, char *text, int size);
FWD_EXPORT int fib_opaque_decode_ltep_data_to_str(const vexl_fib_opaque_ltep_data *msg, char *text, int size);
FWD_EXPORT int fib_opaque_decode_rtep_key_to_str(const vexl_fib_opaque_rtep_key *msg, char *text, int size);
FWD_EXPORT int fib_opaque_decode_policy_data_to_str(const vexl_fib_opaque_policy_data *msg, char *text,
                                                    int size);
FWD_EXPORT int fib_opaque_gribi_decode_nh_data_to_str(const vexl_fib_opaque_gribi_nh_data *msg, char *text,
                                                      int size);
/* "IID: <address>/<max length>, AFT ID: <id>, VRF ID: <id>", the ids from the RIB library. */
FWD_EXPORT int fib_opaque_gribi_decode_key_to_str(const vexl_fib_opaque_gribi_key *msg, char *text, int size);
/* "Type: <key type>" and the adjacency (1), LTEP (6) or RTEP (7) sub-key. */
FWD_EXPORT int fib_encap_id_decode_key_to_str(const vexl_fib_encap_key *msg, char *text, int size);

/* Printers of blobs. */
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_sfi_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                           int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_sfi_data_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                            int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_ltep_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                            int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_ltep_data_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                             int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_rtep_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                            int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_rtep_data_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                             int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_policy_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                              int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_policy_data_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                               int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_gribi_nh_data_to_str(const uint8_t *blob, uint32_t len,
                                                                 char *text, int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_gribi_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                             int size);
/* `written` (may be null) receives the length of the text, 0 when nothing is written. */
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_encap_id_key_to_str_v1(const uint8_t *blob, uint32_t len,
                                                                   char *text, int size, uint16_t *written);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_encap_id_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                                int size);
FWD_EXPORT zerkno fib_upd_msg_decode_opaque_encap_id_data_to_str(const uint8_t *blob, uint32_t len,
                                                                 char *text, int size);

FWD_END_C

#endif
