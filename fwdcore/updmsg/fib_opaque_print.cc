// Decode and show text of the opaque objects of libopaquewire and of the encap-id objects of
// libencapwire. Every message is decoded with copies through the update decoder's heap hooks and
// released with the same hooks, also when a printer returns early.
#include "fib_opaque_print.h"

#include <cinttypes>
#include <cstring>

#include "diag/report.h"
#include "fib_assert.h"
#include "fib_fmt_values.h"
#include "fib_upd_msg.h"
#include "plat/ip_addr_pfx.h"
#include "plat/ip_addr_string.h"
#include "plat/rib_lib.h"

// Opaque blobs are turned into messages, and messages into bounded one-buffer text. A blob printer
// goes through print(), which decodes into a scoped message, hands it to a writer that appends to
// a Text, and releases the message on every way out. The exported message printers use the same
// writers on a message the caller has already decoded, and return the number of characters
// written. Callers of the exported decodes own the result and must call the matching cleanup, also
// after a failed decode. Errors inside a decoded message, such as a missing sub-key, appear in the
// text and do not change the return code.
FIB_DEFINE_PATH_COPY();

namespace {

// The same value goes to the decode and to the free functions, so a message is released in the
// mode in which it was decoded.
constexpr uint32_t kCopy = 0;
constexpr unsigned kIpv6Bytes = 16;

// Presence bit of the field declared at `index` (0-based declaration order).
template <class M>
bool has(const M &m, unsigned index) {
    // For example, a presence word of 0b0101 has fields 0 and 2 set, so index 2 gives true and
    // index 1 false. The widening to 64 bits keeps the shift defined for indexes up to 63.
    return (uint64_t(m.presence) >> index & 1u) != 0;
}

template <class M>
zerkno decode(int (*dec)(M *, const uint8_t *, size_t, vexl_alloc_fn_t, void *, uint32_t),
              const uint8_t *blob, uint32_t len, M *msg) {
    if (msg == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // Zeroed before the decoder runs, so callers need not initialise the message and a cleanup
    // after a failure finds only null or valid pointers. Old contents are overwritten without
    // being freed, so a message must be cleaned up before it is decoded into again.
    std::memset(static_cast<void *>(msg), 0, sizeof *msg);
    const int rc = dec(msg, blob, len, fib_upd_msg_decode_vexl_alloc, nullptr, kCopy);
    if (rc != VEXL_OK) {
        // The codec's own code appears only in this report; callers get one common error. What was
        // allocated before the failure stays attached to the message until its cleanup.
        FIB_REPORT("rc %d unexpected", rc);
        return FIB_ZERK_INCONSISTENT;
    }
    return ZERK_OK;
}

// Frees what hangs off the message and zeroes it, so that a second cleanup frees nothing twice.
template <class M>
void release(void (*free_ext)(M *, vexl_free_fn_t, void *, uint32_t), M *msg) {
    if (msg == nullptr) {
        return;
    }
    free_ext(msg, fib_upd_msg_decode_vexl_free, nullptr, kCopy);
    std::memset(static_cast<void *>(msg), 0, sizeof *msg);
}

// A message decoded for one printer call and released when it leaves scope.
template <class M>
struct Scoped {
    // The destructor releases whatever msg points to, so a Scoped must not be copied: two copies
    // would free the same memory twice.
    M msg{};
    void (*cleanup)(M *);
    explicit Scoped(void (*c)(M *)) : cleanup(c) {}
    ~Scoped() { cleanup(&msg); }
};

// Bounded appends with fib_snprintf: `used` never passes `size`.
struct Text {
    char *buf;
    size_t size;
    size_t used = 0;
    // A null buffer or a size of 0 or less becomes size 0, which turns each later append into a
    // no-op. Otherwise the text is terminated at once, so a writer that adds nothing leaves an
    // empty string.
    Text(char *b, int s) : buf(b), size(b == nullptr || s <= 0 ? 0 : size_t(s)) {
        if (size != 0) {
            buf[0] = '\0';
        }
    }
    template <class... A>
    void add(const char *fmt, A... args) {
        if (used < size) {
            // Text without arguments is passed as data, not as a format, so a '%' in it is printed
            // literally.
            if constexpr (sizeof...(A) == 0) {
                used += fib_snprintf(buf + used, size - used, "%s", fmt);
            } else {
                used += fib_snprintf(buf + used, size - used, fmt, args...);
            }
        }
    }
    // When cut, the hex writer counts one less than the room it had. With 2 bytes left it adds 1,
    // and a later append then has room for the terminator only.
    void hex(const vexl_bytes &b) {
        if (used < size) {
            used +=
                size_t(fib_encap_id_decode_hex_to_str(b.data, uint32_t(b.len), buf + used, int(size - used)));
        }
    }
    // A used count that has reached size means the text was cut, and the last byte holds the
    // terminator: size 12 then gives 11. With size 0 the result is 0.
    int written() const { return used >= size && size != 0 ? int(size - 1) : int(used); }
};

// The blob printers take the low 16 bits as the size: 0x10010 gives 16, and 0x10000 gives 0, so
// nothing is written. The printers of decoded messages use the full size instead.
int low16(int size) { return size & 0xffff; }

// An IPv6 field of any length as 16 address bytes: shorter fields are zero-filled, longer ones
// reported and cut.
void take_ipv6(uint8_t (&out)[kIpv6Bytes], const vexl_bytes &b) {
    std::memset(out, 0, sizeof out);
    // A null pointer counts as length 0 whatever len says, so the copy below never reads from
    // null.
    size_t n = b.data == nullptr ? 0 : b.len;
    if (n > kIpv6Bytes) {
        FIB_REPORT("Invalid IPv6 address length: %d", int(n));
        n = kIpv6Bytes;
    }
    if (n != 0) {
        std::memcpy(out, b.data, n);
    }
}

// The two codecs' address messages: the same fields under their own member names.
uint32_t bits(const vexl_fib_ip_addr &a) { return a.length; }
uint32_t bits(const vexl_fib_encap_ip_addr &a) { return a.len; }

template <class A>
void to_ip_addr(ip_addr_t *out, const A *in) {
    if (out == nullptr || in == nullptr) {
        return;
    }
    // The address bytes behind an IPv4 address have to be zero, because the gRIBI key writer reads
    // ids out of the whole address.
    std::memset(out, 0, sizeof *out);
    // The message gives the length in bits and ip_addr_t holds it in bytes: 32 becomes 4 and 128
    // becomes 16.
    out->length = uint8_t(bits(*in) / 8);
    // IPv4 wins when both addresses are present. With neither, the family stays 0 and the address
    // all zero, and a report is made. Families 2 and 10 are the Linux values of AF_INET and
    // AF_INET6.
    if (has(*in, 1)) {
        out->family = 2;
        const uint32_t a = in->ipv4_addr;
        // Shifting gives network order on any host: 0xc0a80001 becomes c0 a8 00 01.
        const uint8_t be[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        std::memcpy(out->addr, be, sizeof be);
    } else if (has(*in, 2)) {
        out->family = 10;
        take_ipv6(reinterpret_cast<uint8_t(&)[kIpv6Bytes]>(out->addr), in->ipv6_addr);
    } else {
        FIB_REPORT("Neither IPv4 nor IPv6 is set");
    }
}

template <class A>
const char *addr_text(const A &a) {
    ip_addr_t ip;
    to_ip_addr(&ip, &a);
    return ip_addr_string(&ip);
}

constexpr const char *kTunnelTypes[] = {"l2tpv3",   "mgre",         "vxlan-l2", "gre",   "ip",       "te",
                                        "vxlan-l3", "vxlan-l3-sfi", "mpls-udp", "ip-nh", "ip-nh-tbl"};
// The lookup below bounds the type with the literal 11, so a new name needs the table, this check
// and that bound changed together.
static_assert(sizeof kTunnelTypes / sizeof kTunnelTypes[0] == 11);
constexpr const char *kGribiTypes[] = {"N/A", "GRE", "IPV4", "IPV6", "MPLS"};
static_assert(sizeof kGribiTypes / sizeof kGribiTypes[0] == 5);

// Tunnel types 1..11 ("unknown" otherwise), gRIBI encap/decap types 0..4.
const char *tunnel_type_name(uint32_t type) {
    // Types start at 1 and the table at 0: type 3 reads entry 2, "vxlan-l2". Type 0, which is also
    // what an absent field reads as, gives "unknown".
    return type >= 1 && type <= 11 ? kTunnelTypes[type - 1] : "unknown";
}
const char *gribi_type_name(uint32_t type) { return type <= 4 ? kGribiTypes[type] : "INVALID TYPE"; }

}  // namespace

// ---- converters ---------------------------------------------------------------------------------

FWD_EXPORT void fib_opaque_decode_ip_addr2ip_addr_t(ip_addr_t *out, const vexl_fib_ip_addr *in) {
    to_ip_addr(out, in);
}

FWD_EXPORT void fib_encap_id_decode_ip_addr2ip_addr_t(ip_addr_t *out, const vexl_fib_ip_addr *in) {
    to_ip_addr(out, in);
}

// The address bytes go to the caller's storage and out->addr points there, so the storage must
// live as long as the prefix is used.
FWD_EXPORT void fib_encap_id_decode_ip_addr2fib_pfx(fib_prefix_st *out, const vexl_fib_ip_addr *in,
                                                    uint8_t *storage, uint32_t storage_size) {
    // Sixteen bytes are demanded even for an IPv4 address. The check comes before anything is
    // stored, so a refused call leaves out as it was.
    if (storage == nullptr || storage_size < kIpv6Bytes) {
        FIB_REPORT("Invalid buffer (%p) length: %d", static_cast<void *>(storage), int(storage_size));
        return;
    }
    if (out == nullptr || in == nullptr) {
        return;
    }
    // Here the length stays in bits, 24 for a /24, unlike in ip_addr_t, which counts bytes.
    out->length = uint16_t(in->length & 0xffff);
    if (has(*in, 1)) {
        out->protocol = 0;
        const uint32_t a = in->ipv4_addr;
        const uint8_t be[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        // Only the first four bytes of the storage are written for IPv4; the other twelve keep
        // what they held.
        std::memcpy(storage, be, sizeof be);
    } else if (has(*in, 2)) {
        out->protocol = 1;
        take_ipv6(*reinterpret_cast<uint8_t(*)[kIpv6Bytes]>(storage), in->ipv6_addr);
    } else {
        FIB_REPORT("Neither IPv4 nor IPv6 is set");
    }
    out->addr = storage;
}

// Writes bytes as two hex digits joined by dots, for example 0a.1b.2c. Uncut, n bytes take 3n - 1
// characters plus the terminator, so a six-byte MAC needs a size of 18. The result counts
// characters without the terminator.
FWD_EXPORT int fib_encap_id_decode_hex_to_str(const uint8_t *bytes, uint32_t len, char *text, int size) {
    if (text == nullptr || size <= 0) {
        return 0;
    }
    // Emptied before the input is looked at, so null or zero-length bytes still leave a valid
    // empty string.
    text[0] = '\0';
    if (bytes == nullptr || len == 0) {
        return 0;
    }
    size_t used = 0;
    // The loop stops once the buffer is full, and a cut may fall inside a byte: 0a 1b with size 5
    // gives "0a.1" and the result 4.
    for (uint32_t i = 0; i < len && used < size_t(size); i++) {
        used += fib_snprintf(text + used, size_t(size) - used, i == 0 ? "%02x" : ".%02x", unsigned(bytes[i]));
    }
    return used >= size_t(size) ? size - 1 : int(used);
}

// ---- decodes and cleanups ---------------------------------------------------------------------

#define FIB_OPAQUE_PAIR(decode_name, msgtype)                                        \
    FWD_EXPORT zerkno decode_name(const uint8_t *blob, uint32_t len, msgtype *msg) { \
        return decode(msgtype##_decode_ext, blob, len, msg);                         \
    }                                                                                \
    FWD_EXPORT void decode_name##_cleanup(msgtype *msg) { release(msgtype##_free_ext, msg); }

// Each line defines an exported decode and its cleanup, named by adding _cleanup. The codec
// functions are formed from the message type, so the pair cannot mix the decoder of one message
// with the free function of another.
FIB_OPAQUE_PAIR(fib_opaque_decode_ltep_key, vexl_fib_opaque_ltep_key)
FIB_OPAQUE_PAIR(fib_opaque_decode_ltep_data, vexl_fib_opaque_ltep_data)
FIB_OPAQUE_PAIR(fib_opaque_decode_rtep_key, vexl_fib_opaque_rtep_key)
FIB_OPAQUE_PAIR(fib_opaque_decode_rtep_data, vexl_fib_opaque_rtep_data)
FIB_OPAQUE_PAIR(fib_opaque_decode_policy_key, vexl_fib_opaque_policy_key)
FIB_OPAQUE_PAIR(fib_opaque_decode_policy_data, vexl_fib_opaque_policy_data)
FIB_OPAQUE_PAIR(fib_opaque_gribi_decode_key, vexl_fib_opaque_gribi_key)
FIB_OPAQUE_PAIR(fib_opaque_gribi_decode_nh_data, vexl_fib_opaque_gribi_nh_data)
FIB_OPAQUE_PAIR(fib_encap_id_decode_opaque_key, vexl_fib_encap_key)
FIB_OPAQUE_PAIR(fib_encap_id_decode_opaque_data, vexl_fib_opaque_encap_data)
#undef FIB_OPAQUE_PAIR

// ---- writers of decoded messages ------------------------------------------------------------------

namespace {

void ltep_key_text(Text &t, const vexl_fib_opaque_ltep_key &m) {
    // These two values are printed whether present or not; an absent one reads as 0 because the
    // message was zeroed before decoding.
    t.add("LTEP Overlay Table: 0x%x, IF ID: %u", m.overlay_table, m.intf_id);
    if (has(m, 2)) {
        t.add(", VNI: %u", m.vni);
    }
}

void ltep_data_text(Text &t, const vexl_fib_opaque_ltep_data &m) {
    t.add("LTEP Type: %s, NVE IFH: 0x%x, Source: %s, Underlay Table: 0x%x", tunnel_type_name(m.ltep_type),
          m.nve_ifh, addr_text(m.src), m.underlay_table);
    // The rate is shown when the field is marked present, or when the sub-message has a field of
    // its own set. A message whose outer presence bit was not set is thus still printed, and a
    // present but empty rate limit shows 0.
    if (has(m, 4) || m.rate_limit.presence != 0) {
        t.add(", ");
        t.add("Rate: %" PRIu64, m.rate_limit.rate);
    }
    if (has(m, 5)) {
        t.add(", UDP Dest. Port: %u", m.udp_dport);
    }
    if (has(m, 6)) {
        t.add(", GW MAC: ");
        t.hex(m.gw_mac);
    }
    if (has(m, 7)) {
        t.add(", Source MAC: ");
        t.hex(m.src_mac);
    }
    if (has(m, 8)) {
        t.add(", Dest. MAC: ");
        t.hex(m.dst_mac);
    }
    if (has(m, 9)) {
        t.add(", Service IFH: 0x%x", m.svc_ifh);
    }
}

constexpr const char kRtepKeyLine[] = ", print support for rtep key not ready";

void policy_data_text(Text &t, const vexl_fib_opaque_policy_data &m) {
    // The policy type alone decides which sub-message is read; the presence bits of the
    // sub-messages are not consulted.
    switch (m.policy_type) {
        case 1: {
            const vexl_fib_opaque_policy_pfx_list_data &l = m.pfx_list;
            t.add("Policy Type: DECAP PFX LIST");
            t.add(", Table: 0x%x\n", l.table);
            // The pointer is tested as well as the count, so a list without an array prints as an
            // empty one.
            for (uint32_t i = 0; l.prefixes != nullptr && i < l.prefixes_count; i++) {
                t.add("  %s", addr_text(l.prefixes[i]));
            }
            break;
        }
        case 2:
            t.add("Policy Type: RATE LIMIT, Rate: %" PRIu64, m.rate_limit.rate);
            break;
        // Type 3 is a known type without text of its own: the result is an empty string and not
        // the error used for unsupported types.
        case 3:
            break;
        default:
            t.add(" [ERROR: Unsupported Policy type (%u)]", m.policy_type);
            break;
    }
}

void gribi_nh_data_text(Text &t, const vexl_fib_opaque_gribi_nh_data &m) {
    if (has(m, 1)) {
        t.add("I/F: 0x%x", m.intf);
    }
    // Every further piece is preceded by ", " once something has been written.
    auto sep = [&t] { return t.used == 0 ? "" : ", "; };
    // As with the rate limit, a next hop with any field of its own set is printed even if the
    // outer presence bit is missing.
    if (has(m, 2) || m.nh.presence != 0) {
        t.add("%sNH: %s", sep(), addr_text(m.nh));
    }
    if (has(m, 3)) {
        ip_addr_t ip;
        to_ip_addr(&ip, &m.dst);
        t.add("%sDST IP: %s/%d", sep(), ip_addr_string(&ip), int(ip.length));
    }
    if (has(m, 4)) {
        ip_addr_t ip;
        to_ip_addr(&ip, &m.src);
        t.add("%sSRC IP: %s/%d", sep(), ip_addr_string(&ip), int(ip.length));
    }
    if (has(m, 6)) {
        t.add("%sDECAP Type: %s", sep(), gribi_type_name(m.decap_type));
    }
    if (has(m, 7)) {
        t.add("%sENCAP Type: %s", sep(), gribi_type_name(m.encap_type));
    }
}

void gribi_key_text(Text &t, const vexl_fib_opaque_gribi_key &m) {
    ip_addr_t ip;
    to_ip_addr(&ip, &m.iid_prefix);
    // The IID prefix carries the ids in its address bytes (zero beyond an IPv4 address).
    uint32_t vrf_id = 0;
    uint64_t aft_id = 0;
    rib_lib_iid_get_vrf_aft_ids_from_prefix(ip.addr, &vrf_id, &aft_id);
    // The length shown after the slash is asked for from the converted address and cut to its low
    // byte, since ip.length holds bytes and not a prefix length.
    const int max_len = int(ip_addr_get_max_pfx_length(&ip) & 0xff);
    // The '#' flag adds 0x only to non-zero values, so an AFT ID of 0 prints as 0 while a VRF ID
    // of 0 prints as 0x0.
    t.add("IID: %s/%d, AFT ID: %#" PRIx64 ", VRF ID: 0x%x", ip_addr_string(&ip), max_len, aft_id, vrf_id);
}

void encap_rtep_text(Text &t, const vexl_fib_encap_key_rtep &k) {
    t.add("[RTEP]");
    // These four appear on every line, with absent ones read as zero: an absent type shows as
    // "unknown" and an absent table as 0x0. The pieces that follow are added only when present.
    t.add(", Type: %s, Destination: %s, Overlay Table: 0x%x, Underlay Table: 0x%x",
          tunnel_type_name(k.tunnel_type), addr_text(k.dst), k.overlay_table, k.underlay_table);
    if (has(k, 4)) {
        t.add(", eVNI: %u", k.evni);
    }
    if (has(k, 5)) {
        t.add(", OBJ ID: %" PRIu64, k.obj_id);
    }
    if (has(k, 6)) {
        t.add(", VRF ID: 0x%x", k.vrf_id);
    }
}

void encap_ltep_text(Text &t, const vexl_fib_encap_key_ltep &k) {
    t.add("[LTEP]");
    t.add(", Type: %s, Proto: %s, Source: %s, Underlay Table: 0x%x", tunnel_type_name(k.tunnel_type),
          fib_dbg_fmt_protocol(k.proto), addr_text(k.src), k.underlay_table);
    if (has(k, 4)) {
        t.add(", VNI: %u", k.vni);
    }
}

void encap_adj_text(Text &t, const vexl_fib_encap_key_adj &k) {
    t.add("[ADJ]");
    // One of the two flags is enough to print the protocol, the other then reading as false:
    // is_mpls alone gives "MPLS-IPv4". With neither present the piece is left out, so IPv4 is not
    // claimed without cause.
    if (has(k, 0) || has(k, 1)) {
        t.add(", Protocol: %s%s", k.is_mpls ? "MPLS-" : "", k.is_ipv6 ? "IPv6" : "IPv4");
    }
    if (has(k, 2)) {
        t.add(", Type: %u", k.type);
    }
    if (has(k, 3)) {
        t.add(", Repl. Type: %u", k.repl_type);
    }
    t.add(", IFH: 0x%x", k.ifh);
    // The next hop follows the same rule as in the gRIBI text: outer presence, or any field set
    // inside it.
    if (has(k, 5) || k.next_hop.presence != 0) {
        t.add(", NH: %s", addr_text(k.next_hop));
    }
    if (has(k, 6)) {
        t.add(", Encap: ");
        t.hex(k.encap);
    }
}

void encap_key_text(Text &t, const vexl_fib_encap_key &m) {
    t.add("Type: %u", m.type);
    // The type selects the sub-key to print, and that sub-key must be present. If an RTEP type
    // comes with only an LTEP key, the text says that the RTEP key is missing and the other key is
    // ignored.
    switch (m.type) {
        case VEXL_FIB_ENCAP_KEY_RTEP:
            if (has(m, 3)) {
                encap_rtep_text(t, m.rtep);
            } else {
                t.add(" [ERROR: RTEP key is missing]");
            }
            break;
        case VEXL_FIB_ENCAP_KEY_LTEP:
            if (has(m, 2)) {
                encap_ltep_text(t, m.ltep);
            } else {
                t.add(" [ERROR: LTEP key is missing]");
            }
            break;
        case VEXL_FIB_ENCAP_KEY_ADJ:
            if (has(m, 1)) {
                encap_adj_text(t, m.adj);
            } else {
                t.add(" [ERROR: ADJ key is missing]");
            }
            break;
        default:
            t.add(" [ERROR: Unsupported key type]");
            break;
    }
}

}  // namespace

// Returns the characters written without the terminator, at most size - 1. A null message gives an
// empty text and 0.
FWD_EXPORT int fib_opaque_decode_ltep_key_to_str(const vexl_fib_opaque_ltep_key *msg, char *text, int size) {
    Text t(text, size);
    if (msg != nullptr) {
        ltep_key_text(t, *msg);
    }
    return t.written();
}

FWD_EXPORT int fib_opaque_decode_ltep_data_to_str(const vexl_fib_opaque_ltep_data *msg, char *text,
                                                  int size) {
    Text t(text, size);
    if (msg != nullptr) {
        ltep_data_text(t, *msg);
    }
    return t.written();
}

// The message is not looked at, so a null one gives the same line, whereas the other message
// printers write nothing for null.
FWD_EXPORT int fib_opaque_decode_rtep_key_to_str(const vexl_fib_opaque_rtep_key *, char *text, int size) {
    Text t(text, size);
    t.add("%s", kRtepKeyLine);
    return t.written();
}

FWD_EXPORT int fib_opaque_decode_policy_data_to_str(const vexl_fib_opaque_policy_data *msg, char *text,
                                                    int size) {
    Text t(text, size);
    if (msg != nullptr) {
        policy_data_text(t, *msg);
    }
    return t.written();
}

FWD_EXPORT int fib_opaque_gribi_decode_nh_data_to_str(const vexl_fib_opaque_gribi_nh_data *msg, char *text,
                                                      int size) {
    Text t(text, size);
    if (msg != nullptr) {
        gribi_nh_data_text(t, *msg);
    }
    return t.written();
}

FWD_EXPORT int fib_opaque_gribi_decode_key_to_str(const vexl_fib_opaque_gribi_key *msg, char *text,
                                                  int size) {
    Text t(text, size);
    if (msg != nullptr) {
        gribi_key_text(t, *msg);
    }
    return t.written();
}

FWD_EXPORT int fib_encap_id_decode_key_to_str(const vexl_fib_encap_key *msg, char *text, int size) {
    Text t(text, size);
    if (msg != nullptr) {
        encap_key_text(t, *msg);
    }
    return t.written();
}

// ---- printers of blobs ------------------------------------------------------------------------------

namespace {

// Decodes the blob into a scoped message and, on success, writes its line with `body`.
template <class M, class Body>
zerkno print(zerkno (*dec)(const uint8_t *, uint32_t, M *), void (*cleanup)(M *), const uint8_t *blob,
             uint32_t len, char *text, int size, Body body) {
    // Created before the decode, so that whatever a failing decode has allocated is released by
    // the early return below.
    Scoped<M> s(cleanup);
    const zerkno rc = dec(blob, len, &s.msg);
    // On failure the Text is not created yet, so the caller's buffer is left as it was, without
    // even a terminator.
    if (rc != ZERK_OK) {
        return rc;
    }
    // If the low 16 bits of the size are 0 the body still runs, but nothing is stored and the
    // result is ZERK_OK. Cut text is not reported through the code either.
    Text t(text, low16(size));
    body(t, s.msg);
    return ZERK_OK;
}

// The SFI kinds have no exported decode: the same pair, kept inside.
zerkno sfi_key_decode(const uint8_t *blob, uint32_t len, vexl_fib_opaque_sfi_key *msg) {
    return decode(vexl_fib_opaque_sfi_key_decode_ext, blob, len, msg);
}
void sfi_key_cleanup(vexl_fib_opaque_sfi_key *msg) { release(vexl_fib_opaque_sfi_key_free_ext, msg); }
zerkno sfi_data_decode(const uint8_t *blob, uint32_t len, vexl_fib_opaque_sfi_data *msg) {
    return decode(vexl_fib_opaque_sfi_data_decode_ext, blob, len, msg);
}
void sfi_data_cleanup(vexl_fib_opaque_sfi_data *msg) { release(vexl_fib_opaque_sfi_data_free_ext, msg); }

}  // namespace

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_sfi_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                           int size) {
    return print(sfi_key_decode, sfi_key_cleanup, blob, len, text, size,
                 [](Text &t, const vexl_fib_opaque_sfi_key &m) { t.add("SFI ID: %u", m.sfi_id); });
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_sfi_data_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                            int size) {
    return print(sfi_data_decode, sfi_data_cleanup, blob, len, text, size,
                 [](Text &t, const vexl_fib_opaque_sfi_data &m) {
                     t.add("SFI IFH: 0x%x", m.sfi_ifh);
                     if (has(m, 1)) {
                         t.add(", MPLS LBL: %u", m.mpls_label);
                     }
                     if (has(m, 2)) {
                         t.add(", VNI: %u", m.vni);
                     }
                     if (has(m, 3)) {
                         // The SID is a plain bytes field without a family, so the family and the
                         // 16-byte length are filled in here, not by to_ip_addr. A shorter SID is
                         // zero-filled at its end.
                         ip_addr_t ip{};
                         ip.family = 10;
                         ip.length = kIpv6Bytes;
                         take_ipv6(reinterpret_cast<uint8_t(&)[kIpv6Bytes]>(ip.addr), m.srv6_sid);
                         t.add(", SRV6 SID: %s", ip_addr_string(&ip));
                     }
                     if (has(m, 4)) {
                         // A null string must not reach %s, so it is shown as an empty group name.
                         t.add(", Group: %s", m.group != nullptr ? m.group : "");
                     }
                 });
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_ltep_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                            int size) {
    return print(fib_opaque_decode_ltep_key, fib_opaque_decode_ltep_key_cleanup, blob, len, text, size,
                 ltep_key_text);
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_ltep_data_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                             int size) {
    return print(fib_opaque_decode_ltep_data, fib_opaque_decode_ltep_data_cleanup, blob, len, text, size,
                 ltep_data_text);
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_rtep_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                            int size) {
    // The line is fixed, but the blob is decoded all the same, so a malformed key gives an error
    // and no text.
    return print(fib_opaque_decode_rtep_key, fib_opaque_decode_rtep_key_cleanup, blob, len, text, size,
                 [](Text &t, const vexl_fib_opaque_rtep_key &) { t.add("%s", kRtepKeyLine); });
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_rtep_data_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                             int size) {
    return print(fib_opaque_decode_rtep_data, fib_opaque_decode_rtep_data_cleanup, blob, len, text, size,
                 [](Text &t, const vexl_fib_opaque_rtep_data &) {
                     t.add("RTEP Data ");
                     t.add("TODO");
                 });
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_policy_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                              int size) {
    return print(fib_opaque_decode_policy_key, fib_opaque_decode_policy_key_cleanup, blob, len, text, size,
                 [](Text &t, const vexl_fib_opaque_policy_key &m) {
                     // A key without a name prints as "Policy: " with nothing after it, since a
                     // null pointer cannot be given to %s.
                     t.add("Policy: %s", m.name != nullptr ? m.name : "");
                 });
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_policy_data_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                               int size) {
    return print(fib_opaque_decode_policy_data, fib_opaque_decode_policy_data_cleanup, blob, len, text, size,
                 policy_data_text);
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_gribi_nh_data_to_str(const uint8_t *blob, uint32_t len,
                                                                 char *text, int size) {
    return print(fib_opaque_gribi_decode_nh_data, fib_opaque_gribi_decode_nh_data_cleanup, blob, len, text,
                 size, gribi_nh_data_text);
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_gribi_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                             int size) {
    return print(fib_opaque_gribi_decode_key, fib_opaque_gribi_decode_key_cleanup, blob, len, text, size,
                 gribi_key_text);
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_encap_id_key_to_str_v1(const uint8_t *blob, uint32_t len,
                                                                   char *text, int size, uint16_t *written) {
    // Cleared before decoding, so a caller reads 0 characters when the decode fails and the body
    // below never runs.
    if (written != nullptr) {
        *written = 0;
    }
    return print(fib_encap_id_decode_opaque_key, fib_encap_id_decode_opaque_key_cleanup, blob, len, text,
                 size, [written](Text &t, const vexl_fib_encap_key &m) {
                     encap_key_text(t, m);
                     // The count has to be taken inside the body, because the Text is gone once
                     // print() returns. The size was cut to 16 bits, so the count is at most 65534
                     // and fits.
                     if (written != nullptr) {
                         *written = uint16_t(t.written());
                     }
                 });
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_encap_id_key_to_str(const uint8_t *blob, uint32_t len, char *text,
                                                                int size) {
    // The count is taken and dropped; this form serves callers that need only the text and the
    // code.
    uint16_t written = 0;
    return fib_upd_msg_decode_opaque_encap_id_key_to_str_v1(blob, len, text, size, &written);
}

FWD_EXPORT zerkno fib_upd_msg_decode_opaque_encap_id_data_to_str(const uint8_t *blob, uint32_t len,
                                                                 char *text, int size) {
    return print(fib_encap_id_decode_opaque_data, fib_encap_id_decode_opaque_data_cleanup, blob, len, text,
                 size, [](Text &t, const vexl_fib_opaque_encap_data &m) {
                     // The three values are printed without presence checks, so an absent object
                     // id or context shows as 0x0.
                     t.add("ENCAP ID: %s, OID: 0x%" PRIx64 ", PD-ALLOC-CTX 0x%" PRIx64,
                           fib_dbg_fmt_encap_id(m.encap_id), m.obj_id, m.pd_alloc_ctx);
                 });
}
