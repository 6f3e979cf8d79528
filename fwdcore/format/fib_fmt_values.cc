// Value and id formatters, converters between object types and data types.
#include "fib_fmt_values.h"

#include <sys/socket.h>

#include <array>
#include <cstring>
#include <ctime>
#include <span>

#include "diag/report.h"
#include "fib_assert.h"
#include "fib_format.h"
#include "fib_vocab.h"
#include "plat/zu_inet.h"

FIB_DEFINE_PATH_COPY();

namespace {

// One entry of a sparse name list. Lookups do not search these pairs; dense_names spreads them
// into an indexed table first.
struct NamedValue {
    uint32_t value;
    const char *name;
};

#include "fib_fmt_names.def"

using Names = std::span<const char *const>;
using FamilyName = const char *(*)(uint32_t);

// A dense name table, holes null, from the (value, name) pairs of a sparse list.
template <size_t N, size_t M>
constexpr std::array<const char *, N> dense_names(const NamedValue (&pairs)[M]) {
    // Starts with null in every slot, so values absent from the list stay holes that listed_name
    // reports as null.
    std::array<const char *, N> table{};
    for (const NamedValue &p : pairs) {
        // The value is the index, so N must exceed the largest one. The tables are built as
        // constants, so a pair beyond N stops the build instead of writing past the array. If a
        // value is listed twice, the later name wins.
        table[p.value] = p.name;
    }
    return table;
}

// The name of `value` in a table starting at `first`, or null (outside the table or a hole).
const char *listed_name(Names names, uint32_t first, uint32_t value) {
    // The first test keeps the subtraction from wrapping below the table's start. With five names
    // starting at 1, values 1 to 5 map to indexes 0 to 4, while 0 and 6 give null.
    if (value < first || value - first >= names.size()) {
        return nullptr;
    }
    return names[value - first];
}

// A name form: listed names, or a vocabulary family's names over [first, last].
struct NameForm {
    // Used when family is null. Its size, not the field last, then decides which values have a
    // name.
    Names names;
    // When set, this function supplies the names and the list is ignored.
    FamilyName family;
    // The lowest value with a name. For a list it is also the value of the first element, so lists
    // need not start at 0.
    uint32_t first;
    // Inclusive upper bound, consulted for family forms alone.
    uint32_t last;
    // Goes into the fallback text for a value without a name, to tell the reader what kind of
    // value it was.
    const char *type_word;
    // Looks at the low eight bits alone: 0x103 is treated as 3, and a fallback text also shows the
    // cut value.
    bool low_byte;
};

constexpr NameForm listed(Names names, uint32_t first, const char *word, bool low_byte = false) {
    // The upper bound is inclusive, hence the minus one: 100 names starting at 1 end at 100. The
    // list must not be empty, or a start of 0 would wrap to the largest 32-bit value.
    return {names, nullptr, first, first + static_cast<uint32_t>(names.size()) - 1, word, low_byte};
}

constexpr NameForm family(FamilyName fn, uint32_t first, uint32_t last, const char *word,
                          bool low_byte = false) {
    // The names stay empty and the range has to be given by hand, because the size of a family
    // cannot be read from its function. A name added to the vocabulary outside this range still
    // prints as unknown.
    return {{}, fn, first, last, word, low_byte};
}

const char *name_of(const NameForm &form, uint32_t value) {
    if (form.low_byte) {
        // Cut before the lookup, so that the range test, the name and the fallback text agree on
        // one value.
        value &= 0xffu;
    }
    const char *name = nullptr;
    if (form.family != nullptr) {
        // The family function is not called outside the range, so its own text for strange values
        // does not appear here. Retry types 0 and 37, for example, both take the common fallback
        // below.
        name = value >= form.first && value <= form.last ? form.family(value) : nullptr;
    } else {
        name = listed_name(form.names, form.first, value);
    }
    // A hole, a value out of range and a null from a family all end here. The cast makes large
    // values negative, so 0xffffffff is passed on as -1.
    return name != nullptr ? name : fib_fmt_unknown_value(static_cast<int>(value), form.type_word);
}

// The text goes through "%s" so that a percent sign in it is not taken for a conversion. Callers
// that chain writers add the returned count to buf and subtract it from size, which relies on the
// count being no larger than size.
size_t put(char *buf, size_t size, const char *text) { return fib_snprintf(buf, size, "%s", text); }

// The pooled text form of a writer: one small ring buffer per call.
template <typename... Args>
const char *pooled(size_t (*writer)(char *, size_t, Args...), Args... args) {
    // The result points into a shared ring, so it holds until later calls bring the ring round to
    // this buffer again. A caller that needs the text for longer must copy it.
    char *buf = fib_fmt_get_buffer();
    // A writer that writes nothing then yields an empty string rather than the text of an earlier
    // call.
    buf[0] = '\0';
    writer(buf, FIB_FMT_BUF_SIZE, args...);
    return buf;
}

// In this and the following plain lists, an element's position plus the start given in its form is
// its value. Inserting or reordering a name therefore changes the text of the values behind it.
constexpr const char *kLdiTypeNames[] = {"eos0",     "imp",           "eos1",     "ip",
                                         "imp-eos1", "imp-eos0-eos1", "eos0-eos1"};
constexpr const char *kVtnRoleNames[] = {"invalid", "standard", "core", "cust", "no-interest", "vpn-cust"};
// The fourth name is for the form that accepts the maximum value. The ordinary protocol form takes
// the first three.
constexpr const char *kProtocolNames[] = {"IPv4", "IPv6", "MPLS", "Common"};
constexpr const char *kLinktypeNames[] = {"link_IPv4", "link_IPv6", "link_MPLS"};
constexpr const char *kProducerNames[] = {"invalid", "RIBv4",   "RIBv6",     "RIBunkn", "LSD",
                                          "LMRIBv4", "LMRIBv6", "LMRIBunkn", "UT"};
constexpr const char *kNhinfoRetryRemoveNames[] = {"PD update",
                                                   "ADJ delete",
                                                   "ADJ update",
                                                   "sweep",
                                                   "sweep all",
                                                   "NHID delete",
                                                   "no idb_ext on process",
                                                   "no nhinfo on process",
                                                   "PROCESS PD MOD",
                                                   "free nhinfo obj"};
constexpr const char *kRetryRetNames[] = {"del", "destroy", "continue"};
constexpr const char *kIgnoreVbrNames[] = {"invalid", "shutting down", "invalid message"};
constexpr const char *kPlRetryReasonNames[] = {
    "success", "async-lwldi-error", "async-ldi-error",    "oor",
    "fixup",   "resolve",           "adjfib-resolve",     "encap-id-change",
    "error",   "delayed-pd-bw",     "long-delayed-pd-bw", "max"};
constexpr const char *kNhTypeNames[] = {"tx", "rx", "special"};
constexpr const char *kMarkSweepNames[] = {"Mark", "Sweep"};
constexpr const char *kFrrTypeNames[] = {"TE_FRR_NODE",
                                         "TE_FRR_INTF",
                                         "TE_FRR_PROTECTED_NH",
                                         "TE_FRR_BACKUP_NH",
                                         "PER_LINK_FRR_PROTECTED_NH",
                                         "PER_LINK_FRR_BACKUP_NH",
                                         "PREFIX_FRR_PROTECTED_NH",
                                         "PREFIX_FRR_BACKUP_NH",
                                         "PIC_FRR_PROTECTED_NH",
                                         "PIC_FRR_BACKUP_NH",
                                         "P2MP_FRR_PROTECTED_NH",
                                         "P2MP_FRR_BACKUP_NH",
                                         "BGP_FRR_PROT_NH",
                                         "BGP_FRR_BACKUP_NH"};
constexpr const char *kRouteSourceNames[] = {"none",  "special", "interface", "aib",     "lisp-hi",
                                             "lsd",   "ea",      "rib",       "lisp-lo", "fallback-vrf",
                                             "dummy", "site",    "internal",  "default", "mrib"};
constexpr const char *kSvdTableInfoNames[] = {
    "local-route",     "remote-route",     "local-buf",         "remote-buf",      "mix-buf",
    "local-route_upd", "remote-route_upd", "preroute2cust-pkt", "preroute2rp-pkt", "cust2core-pkt"};
constexpr const char *kKalpGrpnames[] = {"ipv4_rib",    "ipv6_rib",   "mpls_lsd_v4",
                                         "mpls_lsd_v6", "ipv4_lmrib", "none"};
constexpr const char *kUpdRouteTypeNames[] = {"default", "MPLS mcast P2MP", "TE head"};
constexpr const char *kUpdMsgIdNames[] = {
    "invalid",      "hdr",       "global", "table_route_hdr",    "table",       "route",    "attribute",
    "nhid",         "intf_list", "opaque", "route_label_verify", "rcmd_marker", "ext_intf", "srv6_gbl_upd",
    "ecd_intf_list"};
constexpr const char *kNotifEventNames[] = {"UPD", "DEL"};
constexpr const char *kPulseOpcNames[] = {
    "PulsePlatformReady", "PulseRPForwarding",         "PulseResetProducer", "PulseTableAdd",
    "PulseEOD",           "PulseSintExtCreate",        "PulseSintExtDelete", "PulseExit",
    "PulsePbtsFBConfig",  "PulsePathlistExtDisableCfg"};

constexpr NameForm kLdiType = listed(kLdiTypeNames, 0, "ldi_type");
constexpr NameForm kIdbExtId = family(fib_idb_ext_id_t_get_string, 0, 3, "idb_ext_id", true);
// Three ids, 4 to 6, tested after the cut to a byte: 0x104 is named as 4, while 3 and 7 are
// unknown.
constexpr NameForm kRetryQueueId = family(fib_retry_queue_id_t_get_string, 4, 6, "retry queue id", true);
// The upper bound belongs with kRetryTypes, which is one more than 36, and with the main-thread
// table. A new retry type has to be added in these places together.
constexpr NameForm kRetryType = family(fib_retry_type_get_string, 1, 36, "retry type", true);
constexpr NameForm kVtnRole = listed(kVtnRoleNames, 0, "role");
// Leaves out "Common", so protocol 3 is unknown in this form but named in the next one.
constexpr NameForm kProtocol = listed(Names(kProtocolNames).first(3), 0, "protocol");
constexpr NameForm kProtocolInclMax = listed(kProtocolNames, 0, "protocol");
constexpr NameForm kLinktype = listed(kLinktypeNames, 0, "linktype");
constexpr NameForm kProducer = listed(kProducerNames, 0, "producer", true);
constexpr NameForm kRinglogBufferId = family(fib_ringlog_buffer_id_t_get_string, 0, 28, "trace buffer id");
constexpr NameForm kDltType = family(fib_dlt_type_get_string, 0, 40, "debug flag");
constexpr NameForm kNhinfoRetryRemove = listed(kNhinfoRetryRemoveNames, 0, "reason");
constexpr NameForm kRetryRet = listed(kRetryRetNames, 0, "return_value");
constexpr NameForm kRetryOperation = family(fib_retry_operation_t_get_string, 1, 2, "operation");
constexpr NameForm kIgnoreVbr = listed(kIgnoreVbrNames, 0, "reason", true);
constexpr NameForm kPlRetryReason = listed(kPlRetryReasonNames, 0, "pl_retry_reason");
constexpr NameForm kNhType = listed(kNhTypeNames, 0, "nh_type");
constexpr NameForm kMarkSweep = listed(kMarkSweepNames, 0, "action");
constexpr NameForm kFrrType = listed(kFrrTypeNames, 0, "frr type");
constexpr NameForm kRouteSource = listed(kRouteSourceNames, 0, "route source");
constexpr NameForm kSvdTableInfo = listed(kSvdTableInfoNames, 0, "svd idx");
constexpr NameForm kMgrThreadId = family(fib_mgr_thread_id_t_get_string, 30, 35, "thread-id");
// Starts at 1, so data type 0, which the converters return for a type with no counterpart, has no
// name and takes the fallback text.
constexpr NameForm kDataType = listed(kDataTypeNames, 1, "data type");
constexpr NameForm kKalpGrpname = listed(kKalpGrpnames, 0, "KALP grpname");
constexpr NameForm kUpdRouteType = listed(kUpdRouteTypeNames, 0, "upd rt type");
constexpr NameForm kUpdMsgId = listed(kUpdMsgIdNames, 0, "upd msg id");
constexpr NameForm kNhidIgnoreReason = family(fib_nhid_ignore_reason_t_get_string, 1, 15, "ignore reason");
constexpr NameForm kNhidDeleteReason = family(fib_nhid_delete_reason_t_get_string, 1, 6, "delete reason");
constexpr NameForm kNotifEvent = listed(kNotifEventNames, 0, "UNKNOWN");
// The list has ten names for values 1 to 10. Value 0 and negative values, which arrive as large
// unsigned ones, are unknown.
constexpr NameForm kPulseOpc = listed(kPulseOpcNames, 1, "PulseUnknown");
constexpr NameForm kFieldType = listed(kFieldNames, 0, "FieldTypeUnknown");

// Ties the included name list to its expected length. A name lost or added there would shift or
// extend the values, and this stops the build before such texts can appear.
static_assert(std::size(kDataTypeNames) == 100);
static_assert(std::size(kFieldNames) == 179);

// Names with a fixed fallback text.
constexpr const char *kRecNhStateNames[] = {"resolved", "unresolved", "drop"};
constexpr const char *kAftNhObjTypeNames[] = {"AFT Invalid", "NH", "NHG", "NH_BACKUP", "AFT Max"};
constexpr const char *kLabelTypeNames[] = {"TE_MIDPT", "PW", "VPN", "BGP", "LDP"};  // from 1
// The unused values 8 to 10 and 17 to 19 are filled with the same word that the fallback uses.
// They must stay in place, or LAST_GENERIC at 11, FRR at 12 and LAST at 20 would move.
constexpr const char *kWalkReasonNames[] = {
    "NONE",        "GENERIC",     "DELETE_PARENT", "MARK",    "SWEEP",        "CLEAR",   "RETRY",
    "PD_ACCESSOR", "UNKNOWN",     "UNKNOWN",       "UNKNOWN", "LAST_GENERIC", "FRR",     "BFC_FRR",
    "ADJ_CHANGE",  "NHID_CHANGE", "FRR_EVENT",     "UNKNOWN", "UNKNOWN",      "UNKNOWN", "LAST"};
// The numbers are the Linux errno values that pthread mutex calls return, such as 16 for busy and
// 35 for deadlock.
constexpr NamedValue kMutexErrorPairs[] = {{0, "ok"},
                                           {1, "mutex not held by thread"},
                                           {11, "temporarily out of resources"},
                                           {12, "unable to allocate memory"},
                                           {16, "busy"},
                                           {22, "mutex invalid"},
                                           {35, "deadlock"}};
// The size is the largest value plus one: 35 needs 36 slots. A larger error number in the list
// requires a larger size here.
constexpr auto kMutexErrorNames = dense_names<36>(kMutexErrorPairs);
constexpr const char *kIdbOpNames[] = {"none", "create", "delete", "modify", "max"};
constexpr const char *kImStateNames[] = {"Not Ready",
                                         "Admin Down",
                                         "DOWN",
                                         "UP",
                                         "Shutdown",
                                         "Error Disable",
                                         "Down Immediate",
                                         "Down Immediate Admin",
                                         "Down Graceful",
                                         "Begin Shutdown",
                                         "End Shutdown",
                                         "Begin Error Disable",
                                         "End Error Disable",
                                         "Begin Down Graceful",
                                         "State Reset",
                                         "State Operational",
                                         "Not Operational",
                                         "Unknown"};
// Covers types 0 to 210. The numbers between the listed ones stay null and are printed as plain
// decimals by the interface type writers.
constexpr auto kIftypeNames = dense_names<211>(kIftypeNamePairs);

const char *name_or(Names names, uint32_t first, uint32_t value, const char *fallback) {
    // A hole and a value outside the table get the same fixed text. Unlike name_of, the result
    // does not show the number, and it uses no ring buffer.
    const char *name = listed_name(names, first, value);
    return name != nullptr ? name : fallback;
}

// Flag-word forms: a vocabulary list printer, its separator, its text for 0 and the width
// of the word it looks at.
using ListPrinter = size_t (*)(char *, uint32_t, uint32_t, const char *, const char *);

struct FlagForm {
    // Takes its room as 32 bits and without the terminator, so it is called through write_flags,
    // which converts a normal buffer size.
    ListPrinter print;
    const char *separator;
    const char *empty_text;
    // Drops the bits above the width of the field. With the low-byte mask a word of 0x100 becomes
    // 0 and gets the text for no flags, not a stray unknown bit.
    uint32_t width_mask;
};

constexpr uint32_t kLowByte = 0xffu;
constexpr uint32_t kWord = 0xffffffffu;

constexpr FlagForm kTableUpdateFlags{fib_update_table_flag_t_bitmask_snprint_string, ", ", "", kLowByte};
constexpr FlagForm kUpdatePathFlags{fib_update_path_flags_t_bitmask_snprint_string, ",", "none", kWord};
constexpr FlagForm kPlFlagsExtn{fib_pl_flags_extn_bitmask_snprint_string, ", ", "", kWord};
constexpr FlagForm kPlFlagsIntn{fib_pl_flags_intn_bitmask_snprint_string, ", ", "", kWord};
constexpr FlagForm kIdbFlags{fib_idb_flags_t_bitmask_snprint_string, ",", "none", kWord};
constexpr FlagForm kIdbExtFlags{fib_idb_ext_flags_bitmask_snprint_string, ",", "none", kWord};
constexpr FlagForm kRouteFlag2{fib_update_route_flag2_t_bitmask_snprint_string, ",", "", kLowByte};
constexpr FlagForm kBaseFlagsExt{fib_base_flags_ext_t_bitmask_snprint_string, ", ", "", kLowByte};
constexpr FlagForm kMolFlags{fib_mpls_mol_flags_t_bitmask_snprint_string, ", ", "none", kWord};
constexpr FlagForm kMpiFlags{fib_mpls_mpi_flags_t_bitmask_snprint_string, ", ", "none", kWord};
// The flag field is 16 bits wide here, so the upper half of the argument is ignored.
constexpr FlagForm kP2mpFlags{fib_upd_msg_route_mpls_p2mp_flags_t_bitmask_snprint_string_short, ", ", "none",
                              0xffffu};
constexpr FlagForm kNhRetryType{fib_nh_retry_type_bitmask_snprint_string, ":", "unknown", kWord};
constexpr FlagForm kBackwalkReason{fib_backwalk_reason_t_bitmask_snprint_string, ", ", "none", kLowByte};
constexpr FlagForm kFwdwalkReason{fib_fwdwalk_reason_t_bitmask_snprint_string, ", ", "none", kLowByte};
constexpr FlagForm kEncapIdArrItemFlags{fib_ti_encap_id_arr_item_flags_t_bitmask_snprint_string, ", ", "none",
                                        kLowByte};
constexpr FlagForm kAibEodFlags{fib_aib_adj_reg_eod_t_bitmask_snprint_string, ", ", "none", kWord};
constexpr FlagForm kRouteUpdateFlags{fib_update_route_flag_t_bitmask_snprint_string, ", ", "", kWord};
constexpr FlagForm kRouteUpdateExtnFlags{fib_update_route_extn_flag_t_bitmask_snprint_string, ", ", "",
                                         kWord};
constexpr FlagForm kPlRetryReasonFlags{fib_path_list_retry_flag_type_bitmask_snprint_string, ", ", "none",
                                       kWord};

// The list printer writes at most `length` characters and a terminator: pass the room less one.
size_t write_flags(const FlagForm &form, char *buf, size_t size, uint32_t flags) {
    // Has to come first: with size 0 the size - 1 below would wrap to a huge room, and the printer
    // would run past the buffer.
    if (buf == nullptr || size == 0) {
        return 0;
    }
    // Clamps before the narrowing cast. Without it a size of 0x100000001 gives a room of
    // 0x100000000, which the cast would turn into 0.
    const size_t room = size - 1 < kWord ? size - 1 : kWord;
    return form.print(buf, static_cast<uint32_t>(room), flags & form.width_mask, form.separator,
                      form.empty_text);
}

const char *flags_text(const FlagForm &form, uint32_t flags) {
    // The returned text lies in the shared ring, as with pooled, and has the same limited life.
    char *buf = fib_fmt_get_buffer();
    write_flags(form, buf, FIB_FMT_BUF_SIZE, flags);
    return buf;
}

// MPLS labels.
constexpr uint32_t kLabelFirstPlain = 16;
// The largest label that fits in 20 bits. Labels from 16 up to here print as plain decimals.
constexpr uint32_t kLabelMax = 0xfffffu;
// One above the largest 20-bit label, so an internal marker cannot collide with a label carried in
// a packet.
constexpr uint32_t kLabelFirstInternal = 0x100000u;
constexpr NamedValue kReservedLabelPairs[] = {
    {0, "explicit-null"},           {1, "router-alert"}, {2, "ipv6-explicit-null"}, {3, "implicit-null"},
    {7, "entropy-label-indicator"}, {13, "gal"},         {14, "oam-alert-label"}};
// Has a slot for each value below the first plain label. The gaps 4 to 6, 8 to 12 and 15 stay null
// and are written as unknown labels.
constexpr auto kReservedLabelNames = dense_names<kLabelFirstPlain>(kReservedLabelPairs);
// Stand for 0x100000 to 0x100006 in this order. A new marker goes at the end, since the position
// is the value.
constexpr const char *kInternalLabelNames[] = {"any-label", "no-label",       "unknown-label",  "pop-to-mpls",
                                               "pop",       "pop-to-optical", "pop-to-vc-label"};

const char *label_name(uint32_t label) {
    // The reserved and the internal tables cover separate ranges, so a label is found in at most
    // one. Null also comes back for an ordinary label, which write_label has to handle before it
    // asks here.
    if (const char *name = listed_name(kReservedLabelNames, 0, label); name != nullptr) {
        return name;
    }
    return listed_name(kInternalLabelNames, kLabelFirstInternal, label);
}

size_t write_label(char *buf, size_t size, uint32_t label, bool with_value) {
    // Ordinary labels are the common case and need no name. Testing them first also keeps them
    // from reaching the unknown form below.
    if (label >= kLabelFirstPlain && label <= kLabelMax) {
        return fib_snprintf(buf, size, "%u", label);
    }
    const char *name = label_name(label);
    if (name == nullptr) {
        return fib_snprintf(buf, size, "??%s:%d??", "label", static_cast<int>(label));
    }
    // The value is added to named labels alone, since a plain label is its own value. Label 3
    // gives "implicit-null(0x3)", and label 0 gives "explicit-null(0)" because %#x prints zero
    // without a prefix.
    return with_value ? fib_snprintf(buf, size, "%s(%#x)", name, label) : put(buf, size, name);
}

// Interface handles.
constexpr char kNullIfh[] = "NULLIFHNDL";

// The interface name from the format hook, 0 when there is no hook or no name.
size_t hook_ifh_name(char *buf, size_t size, ifhtype ifh) {
    // Read on each call rather than kept, so a hook installed or removed at run time takes effect
    // at the next name.
    auto hook = fib_format_lib_get_hooks()->ifh_name;
    if (hook == nullptr || buf == nullptr || size == 0) {
        return 0;
    }
    // Cleared beforehand in case the hook writes nothing; the buffer then holds an empty string
    // instead of old bytes.
    buf[0] = '\0';
    const size_t n = hook(buf, size, ifh);
    return n < size ? n : size;  // a hook's count never advances a chain past the buffer
}

// Addresses: converted into scratch so that a short caller's buffer truncates the text as
// every other writer does, instead of failing the conversion.
size_t write_inet(char *buf, size_t size, int af, const uint8_t *addr) {
    // Larger than the longest IPv6 text, so the conversion is not limited by the caller's size;
    // put does the cutting afterwards.
    char text[64];
    if (zu_inet_ntop(af, addr, text, sizeof text) == nullptr) {
        // Writes to the buffer without a check of its own, so the caller must have ruled out a
        // null buffer and size 0, as write_addr does. The count 0 tells callers that there is no
        // address to add a suffix to.
        buf[0] = '\0';
        return 0;
    }
    return put(buf, size, text);
}

// A link-local key is 20 bytes, or 160 bits: a 4-byte interface handle followed by the 16 bytes of
// the IPv6 address.
constexpr uint16_t kLinkLocalKeyLength = 160;
constexpr uint32_t kLinkLocalKeyBytes = 20;

// held: how many address bytes the pointer holds, when the record says so (0: the protocol's
// address size). A length of 160 alone does not vouch for the 20 bytes of a link-local key: it
// comes from the wire and from shared memory, where an address of 16 bytes can carry it.
size_t write_addr(char *buf, size_t size, uint32_t proto, uint32_t length, const uint8_t *addr,
                  uint32_t held = 0) {
    // Protects the code below that writes the first byte or computes buf + n and size - n.
    if (buf == nullptr || size == 0) {
        return 0;
    }
    // Tested before the protocol, so a missing address reads NULL even where the protocol is
    // unknown, and no branch below has to check the pointer.
    if (addr == nullptr) {
        return put(buf, size, "NULL");
    }
    switch (proto) {
        case FIB_PROTOCOL_IPV4:
            return write_inet(buf, size, AF_INET, addr);
        case FIB_PROTOCOL_IPV6: {
            // Both conditions are needed. A record with length 160 that vouches for 0 or 16 bytes
            // is printed as a plain address from its first 16 bytes, because reading it as a key
            // would go four bytes too far.
            if (length != kLinkLocalKeyLength || held < kLinkLocalKeyBytes) {
                return write_inet(buf, size, AF_INET6, addr);
            }
            ifhtype ifh = 0;
            // Copied bytewise because the key need not be aligned for a handle. The handle is
            // taken in the machine's own byte order, unlike the address behind it.
            std::memcpy(&ifh, addr, sizeof ifh);
            size_t n = write_inet(buf, size, AF_INET6, addr + sizeof ifh);
            // Stops here so that a failed conversion does not leave a lone "%" and an interface
            // name.
            if (n == 0) {
                return 0;
            }
            // Builds the address, the separator and then the name, such as "fe80::1%NULLIFHNDL"
            // for handle 0. If the buffer is already full, n equals size and the remaining writers
            // get a room of 0.
            n += put(buf + n, size - n, "%");
            return n + fib_fmt_ifh_name(buf + n, size - n, ifh);
        }
        case FIB_PROTOCOL_MPLS: {
            // The key is in network byte order, with the label in the top 20 bits and the
            // bottom-of-stack bit at bit 11. Bytes 00 01 08 00 make 0x10800, which is label 16
            // with the bit set and prints as "16/1". The client prefix formatter builds its label
            // keys in this layout.
            const uint32_t key =
                (uint32_t{addr[0]} << 24) | (uint32_t{addr[1]} << 16) | (uint32_t{addr[2]} << 8) | addr[3];
            // After the shift at most 20 bits remain, so the internal marker names cannot result
            // from a key.
            const size_t n = write_label(buf, size, key >> 12, false);
            return n + fib_snprintf(buf + n, size - n, "/%u", (key >> 11) & 1u);
        }
        default:
            // Prints the full number it was given, so a protocol too wide for a record's 16-bit
            // field stays visible as such.
            return fib_snprintf(buf, size, "??%s:%d??", "protocol", static_cast<int>(proto));
    }
}

// Converter tables, indexed by type - 2.
struct TypeRange {
    // Both ends belong to the range; a single type is written with first and last equal.
    uint32_t first;
    uint32_t last;
};

// Type 2 is at index 0 of the converter tables, so each access has to subtract this after checking
// the lower bound.
constexpr uint32_t kFirstConvType = 2;
// Together with the first type this covers 2 to 101. A range that goes further would index past
// the table and fail to compile.
constexpr uint32_t kConvTypes = 100;

template <size_t M>
constexpr std::array<uint32_t, kConvTypes> identity_on(const TypeRange (&ranges)[M]) {
    // Zero means that there is no counterpart. Types outside the ranges, such as 11 and 12, keep
    // it.
    std::array<uint32_t, kConvTypes> table{};
    for (const TypeRange &r : ranges) {
        for (uint32_t t = r.first; t <= r.last; ++t) {
            // A supported type converts to its own number, so the tables record which types are
            // allowed rather than a renumbering.
            table[t - kFirstConvType] = t;
        }
    }
    return table;
}

constexpr TypeRange kObjectToDataTypes[] = {{2, 10},  {13, 15}, {17, 21}, {23, 23}, {25, 31}, {33, 33},
                                            {35, 35}, {37, 37}, {39, 42}, {53, 53}, {57, 59}, {62, 69},
                                            {72, 74}, {77, 78}, {87, 88}, {97, 101}};
// The same but for 15, 25, 87, 99 and 100, which have no object type.
constexpr TypeRange kDataToObjectTypes[] = {{2, 10},  {13, 14}, {17, 21}, {23, 23}, {26, 31},  {33, 33},
                                            {35, 35}, {37, 37}, {39, 42}, {53, 53}, {57, 59},  {62, 69},
                                            {72, 74}, {77, 78}, {88, 88}, {97, 98}, {101, 101}};
constexpr auto kObjectToData = identity_on(kObjectToDataTypes);
// The two tables are not full inverses. Object type 15 converts to data type 15, but data type 15
// converts back to 0.
constexpr auto kDataToObject = identity_on(kDataToObjectTypes);

uint32_t convert(const std::array<uint32_t, kConvTypes> &table, uint32_t type) {
    // The lower bound is tested before the subtraction, so types 0 and 1 cannot wrap. Type 102
    // gives index 100, just outside, and also returns 0, so a caller cannot tell an invalid type
    // from one without a counterpart.
    return type >= kFirstConvType && type - kFirstConvType < table.size() ? table[type - kFirstConvType] : 0;
}

// KALP group name index -> route source: rib (7), lsd (5), mrib (14); internal (12) beyond.
constexpr uint32_t kKalpRouteSources[] = {7, 7, 5, 5, 14};
constexpr uint32_t kRouteSourceInternal = 12;

// Types 0 to 36. It sizes the exported main-thread table and bounds the lookup in it, which keeps
// the two in step.
constexpr uint32_t kRetryTypes = 37;

}  // namespace

// One exported text form and writer over a name form.
#define FIB_NAME_FORM(name, form)                                                   \
    const char *fib_dbg_fmt_##name(uint32_t value) { return name_of(form, value); } \
    size_t fib_fmt_##name(char *buf, size_t size, uint32_t value) {                 \
        return put(buf, size, name_of(form, value));                                \
    }

// One exported text form (and writer) straight from a vocabulary family's name function.
#define FIB_FAMILY_TEXT(name, family_fn) \
    const char *fib_dbg_fmt_##name(uint32_t value) { return family_fn(value); }
// The value goes to the family function unchecked, with no range or byte cut as in the name forms.
// The text for an unknown value is therefore whatever the family itself returns.
#define FIB_FAMILY_FORM(name, family_fn) \
    FIB_FAMILY_TEXT(name, family_fn)     \
    size_t fib_fmt_##name(char *buf, size_t size, uint32_t value) { return put(buf, size, family_fn(value)); }

// One exported flag-word text form, or writer, over a flag form.
#define FIB_FLAG_TEXT(name, form) \
    const char *fib_dbg_fmt_##name(uint32_t flags) { return flags_text(form, flags); }
// Kept apart from the text form because some flag words are exported in one form alone, and a few
// use different names for the two.
#define FIB_FLAG_WRITER(name, form)                                 \
    size_t fib_fmt_##name(char *buf, size_t size, uint32_t flags) { \
        return write_flags(form, buf, size, flags);                 \
    }

extern "C" {

// Retry types 10 (IDB), 19 (ANCESTOR_IDB) and 29 (TM-EXTERNAL-INTERFACE-SETTING).
const uint8_t FIB_RETRY_TYPE_VALID_IN_MAIN_THREAD[kRetryTypes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  0..9
                                                                  1, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // 10..19
                                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // 20..29
                                                                  0, 0, 0, 0, 0, 0, 0};          // 30..36

// Each of these lines defines two functions, here fib_dbg_fmt_ldi_type and fib_fmt_ldi_type. The
// full names do not occur in the source, so search for the part after the prefix.
FIB_NAME_FORM(ldi_type, kLdiType)
FIB_NAME_FORM(idb_ext_id, kIdbExtId)
FIB_NAME_FORM(retry_queue_id, kRetryQueueId)
FIB_NAME_FORM(retry_type, kRetryType)
FIB_NAME_FORM(vtn_c_role, kVtnRole)
FIB_NAME_FORM(protocol, kProtocol)
FIB_NAME_FORM(protocol_incl_max, kProtocolInclMax)
FIB_NAME_FORM(linktype, kLinktype)
FIB_NAME_FORM(upd_msg_producer, kProducer)
FIB_NAME_FORM(ringlog_buffer_id, kRinglogBufferId)
FIB_NAME_FORM(dlt_type, kDltType)
FIB_NAME_FORM(nhinfo_retry_remove_reason, kNhinfoRetryRemove)
FIB_NAME_FORM(retry_ret, kRetryRet)
FIB_NAME_FORM(retry_operation, kRetryOperation)
FIB_NAME_FORM(feature_blk_server_ignore_vbr_reason, kIgnoreVbr)
FIB_NAME_FORM(pl_retry_reason, kPlRetryReason)
FIB_NAME_FORM(nh_type, kNhType)
FIB_NAME_FORM(route_mark_sweep_action, kMarkSweep)
FIB_NAME_FORM(mpls_plat_frr_type, kFrrType)
FIB_NAME_FORM(route_source, kRouteSource)
FIB_NAME_FORM(svd_table_info, kSvdTableInfo)
FIB_NAME_FORM(fib_mgr_thread_id, kMgrThreadId)
FIB_NAME_FORM(data_type, kDataType)
FIB_NAME_FORM(kalp_grpname, kKalpGrpname)
FIB_NAME_FORM(upd_msg_route_type, kUpdRouteType)
FIB_NAME_FORM(upd_msg_id, kUpdMsgId)
FIB_NAME_FORM(nhid_ignore_reason, kNhidIgnoreReason)
FIB_NAME_FORM(nhid_delete_reason, kNhidDeleteReason)

const char *fib_dbg_fmt_vtn_c_notif_event(uint32_t value) { return name_of(kNotifEvent, value); }

// A negative opcode becomes a large unsigned value in the cast, falls past the table and is
// reported as unknown.
const char *fib_dbg_fmt_pulse_opc_int(int value) { return name_of(kPulseOpc, static_cast<uint32_t>(value)); }
const char *fib_dbg_fmt_pulse_opc(uint32_t value) {
    return fib_dbg_fmt_pulse_opc_int(static_cast<int>(value));
}
size_t fib_fmt_pulse_opc(char *buf, size_t size, uint32_t value) {
    return put(buf, size, fib_dbg_fmt_pulse_opc(value));
}

const char *fib_dbg_fmt_field_type_int(int value) {
    // The same cast as for pulse opcodes: -1 turns into 0xffffffff, far beyond the 179 field
    // names, and cannot index before the table.
    return name_of(kFieldType, static_cast<uint32_t>(value));
}
const char *fib_dbg_fmt_field_type(uint32_t value) {
    return fib_dbg_fmt_field_type_int(static_cast<int>(value));
}
size_t fib_fmt_field_type(char *buf, size_t size, uint32_t value) {
    return put(buf, size, fib_dbg_fmt_field_type(value));
}

const char *fib_dbg_fmt_rec_nh_state(uint32_t value) {
    return name_or(kRecNhStateNames, 0, value, "unknown");
}
const char *fib_dbg_fmt_aft_nh_obj_type(uint32_t value) {
    return name_or(kAftNhObjTypeNames, 0, value, "unknown");
}
// Counts from 1: 1 is TE_MIDPT and 5 is LDP, while 0 and 6 give "Unknown".
const char *fib_fmt_label_type(uint32_t value) { return name_or(kLabelTypeNames, 1, value, "Unknown"); }
const char *fib_dbg_fmt_walk_reason_type(uint32_t value) {
    return name_or(kWalkReasonNames, 0, value, "UNKNOWN");
}

const char *fib_dbg_fmt_mutex_error(int err) {
    // Negative errors become large values and are unknown, as are the holes: error 2 lies inside
    // the table but has no name.
    return name_or(kMutexErrorNames, 0, static_cast<uint32_t>(err), "unknown");
}
size_t fib_fmt_mutex_error(char *buf, size_t size, int err) {
    return put(buf, size, fib_dbg_fmt_mutex_error(err));
}

size_t fib_fmt_idb_op(char *buf, size_t size, uint8_t op) {
    if (const char *name = listed_name(kIdbOpNames, 0, op); name != nullptr) {
        return put(buf, size, name);
    }
    // Keeps the number in the text, so operation 5 reads "unknown 0x5".
    return fib_snprintf(buf, size, "unknown %#x", op);
}

const char *fib_dbg_fmt_vdq_im_state(uint32_t state) {
    // A known state returns a constant string that needs no buffer. State 18, the first past the
    // list, is printed as "18" in a ring buffer with a limited life.
    if (const char *name = listed_name(kImStateNames, 0, state); name != nullptr) {
        return name;
    }
    char *buf = fib_fmt_get_buffer();
    fib_snprintf(buf, FIB_FMT_BUF_SIZE, "%d", static_cast<int>(state));
    return buf;
}

size_t fib_fmt_vdq_hemlo_iftype(char *buf, size_t size, uint32_t iftype) {
    // A listed type is written by name. A hole or a type from 211 up falls through to its decimal
    // number, so the output shows a bare number rather than a word for unknown.
    if (const char *name = listed_name(kIftypeNames, 0, iftype); name != nullptr) {
        return put(buf, size, name);
    }
    return fib_snprintf(buf, size, "%d", static_cast<int>(iftype));
}
const char *fib_dbg_fmt_vdq_hemlo_iftype(uint32_t iftype) {
    // The lookup is repeated here so that a named type returns its constant string and does not
    // use up a ring buffer. The writer is then needed for numbers alone.
    if (const char *name = listed_name(kIftypeNames, 0, iftype); name != nullptr) {
        return name;
    }
    return pooled(fib_fmt_vdq_hemlo_iftype, iftype);
}

FIB_FAMILY_FORM(nh_special_type, fib_nh_special_type_get_string)
FIB_FAMILY_FORM(mpls_li_type, fib_mpls_li_type_get_string_short)
FIB_FAMILY_FORM(mpls_upd_li_type, fib_mpls_upd_li_type_get_string_short)
FIB_FAMILY_FORM(upd_msg_route_mpls_p2mp_type, fib_upd_msg_route_mpls_p2mp_type_t_get_string)
FIB_FAMILY_FORM(nhid_app, fib_nhid_app_t_get_string)

FIB_FAMILY_TEXT(adj_pref, fib_adj_pref_t_get_string)
FIB_FAMILY_TEXT(feature_type, fib_feature_type_get_string)
FIB_FAMILY_TEXT(feature_action_type, fib_feature_action_type_get_string)
FIB_FAMILY_TEXT(nhinfo_error_trace, fib_nhinfo_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(pathlist_error_trace, fib_pathlist_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(table_error_trace, fib_table_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(idb_error_trace, fib_idb_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(recursive_nh_db_error_trace, fib_recursive_nh_db_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(edm_error_trace, fib_edm_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(tunnel_endpoint_error_trace, fib_tunnel_endpoint_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(retry_array_error_trace, fib_retry_array_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(plat_api_pvt_error_trace, fib_plat_api_pvt_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(rcc_error_trace, fib_rcc_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(loadinfo_error_trace, fib_loadinfo_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(retry_error_trace, fib_retry_err_trace_id_t_get_string)
FIB_FAMILY_TEXT(tm_ext_intf_trace, fib_tm_ext_intf_err_trace_id_t_get_string)

FIB_FLAG_TEXT(table_update_flags_bitmask, kTableUpdateFlags)
FIB_FLAG_WRITER(table_update_flags_bitmask, kTableUpdateFlags)
FIB_FLAG_WRITER(update_path_flags_t_bitmask, kUpdatePathFlags)
FIB_FLAG_TEXT(pl_flags_extn_bitmask, kPlFlagsExtn)
FIB_FLAG_TEXT(pl_flags_intn_bitmask, kPlFlagsIntn)
FIB_FLAG_TEXT(idb_flags_t_bitmask, kIdbFlags)
FIB_FLAG_TEXT(idb_ext_flags_bitmask, kIdbExtFlags)
FIB_FLAG_WRITER(update_route_flag2_bitmask, kRouteFlag2)
FIB_FLAG_WRITER(base_flags_ext_t_bitmask, kBaseFlagsExt)
FIB_FLAG_TEXT(mpls_p2mp_mol_bitmask, kMolFlags)
FIB_FLAG_WRITER(mpls_p2mp_mol_flags_bitmask, kMolFlags)
FIB_FLAG_TEXT(mpls_p2mp_mpi_bitmask, kMpiFlags)
FIB_FLAG_WRITER(mpls_p2mp_mpi_flags_bitmask, kMpiFlags)
FIB_FLAG_TEXT(mpls_p2mp_flags_bitmask, kP2mpFlags)
FIB_FLAG_WRITER(mpls_p2mp_flags_bitmask, kP2mpFlags)
FIB_FLAG_TEXT(nh_retry_type, kNhRetryType)
FIB_FLAG_WRITER(nh_retry_type, kNhRetryType)
FIB_FLAG_TEXT(backwalk_reason_bitmask, kBackwalkReason)
FIB_FLAG_WRITER(backwalk_reason_bitmask, kBackwalkReason)
FIB_FLAG_TEXT(fwdwalk_reason_bitmask, kFwdwalkReason)
FIB_FLAG_WRITER(fwdwalk_reason_bitmask, kFwdwalkReason)
FIB_FLAG_WRITER(encap_id_arr_item_flags_bitmask, kEncapIdArrItemFlags)
FIB_FLAG_TEXT(aib_eod_flag_bitmask, kAibEodFlags)
FIB_FLAG_WRITER(aib_eod_flag_bitmask, kAibEodFlags)
FIB_FLAG_TEXT(route_update_flags_bitmask, kRouteUpdateFlags)
FIB_FLAG_WRITER(route_update_flags_bitmask, kRouteUpdateFlags)
FIB_FLAG_WRITER(route_update_extn_flags_bitmask, kRouteUpdateExtnFlags)
FIB_FLAG_TEXT(pl_retry_reason_flag_bitmask, kPlRetryReasonFlags)
FIB_FLAG_WRITER(pl_retry_reason_flag_bitmask, kPlRetryReasonFlags)

// Numbers.
size_t fib_fmt_tableid(char *buf, size_t size, uint32_t table_id) {
    // The # flag adds 0x to nonzero values alone, so table 0 reads "0". The vrf and vr ids behave
    // alike.
    return fib_snprintf(buf, size, "%#x", table_id);
}
// The template takes its argument types from both the writer and the value passed, and they must
// agree exactly. An int literal would not compile here; it has to be a uint32_t.
const char *fib_dbg_fmt_tableid(uint32_t table_id) { return pooled(fib_fmt_tableid, table_id); }
size_t fib_fmt_vrfid(char *buf, size_t size, uint32_t vrf_id) {
    return fib_snprintf(buf, size, "%#x", vrf_id);
}
const char *fib_dbg_fmt_vrfid(uint32_t vrf_id) { return pooled(fib_fmt_vrfid, vrf_id); }
size_t fib_fmt_vr_id(char *buf, size_t size, uint32_t vr_id) { return fib_snprintf(buf, size, "%#x", vr_id); }
const char *fib_dbg_fmt_vr_id(uint32_t vr_id) { return pooled(fib_fmt_vr_id, vr_id); }

size_t fib_fmt_route_version(char *buf, size_t size, uint64_t version) {
    // The cast gives %lu the type it requires, as uint64_t is not unsigned long on every platform.
    return fib_snprintf(buf, size, "%lu", static_cast<unsigned long>(version));
}
const char *fib_dbg_fmt_route_version(uint64_t version) { return pooled(fib_fmt_route_version, version); }
size_t fib_fmt_pthread(char *buf, size_t size, uint64_t thread) {
    return fib_snprintf(buf, size, "%lu", static_cast<unsigned long>(thread));
}
const char *fib_dbg_fmt_pthread(uint64_t thread) { return pooled(fib_fmt_pthread, thread); }

size_t fib_fmt_route_forward_class(char *buf, size_t size, uint8_t fwd_class) {
    // Class 0 stands for no class and is not printed as a number.
    return fwd_class == 0 ? put(buf, size, "N/A") : fib_snprintf(buf, size, "%u", fwd_class);
}
const char *fib_dbg_fmt_route_forward_class(uint8_t fwd_class) {
    return pooled(fib_fmt_route_forward_class, fwd_class);
}

size_t fib_fmt_nhid(char *buf, size_t size, uint32_t nhid) {
    // Both formats consume the same single argument. Id 0 reads "DISABLED(0)", without 0x, because
    // the # flag adds no prefix to zero.
    return fib_snprintf(buf, size, nhid == 0 ? "DISABLED(%#x)" : "%#x", nhid);
}
const char *fib_dbg_fmt_nhid(uint32_t nhid) { return pooled(fib_fmt_nhid, nhid); }

size_t fib_fmt_encap_id(char *buf, size_t size, uint64_t encap_id) {
    // Two ids are reserved and get words instead of numbers; they are tested first, or they would
    // appear as ordinary hex ids.
    if (encap_id == FIB_ENCAP_ID_INVALID) {
        return put(buf, size, "INVALID");
    }
    if (encap_id == FIB_ENCAP_ID_NONE) {
        return put(buf, size, "N/A");
    }
    return fib_snprintf(buf, size, "%#lx", static_cast<unsigned long>(encap_id));
}
const char *fib_dbg_fmt_encap_id(uint64_t encap_id) { return pooled(fib_fmt_encap_id, encap_id); }

size_t fib_fmt_time_nsec(char *buf, size_t size, uint64_t nsec) {
    // Zero marks a time that was not taken. Without this test it would print as the start of the
    // epoch in local time.
    if (nsec == 0) {
        return put(buf, size, "Not Yet Recorded");
    }
    constexpr uint64_t kNsecPerSec = 1000000000;
    constexpr uint64_t kNsecPerMsec = 1000000;
    const time_t secs = static_cast<time_t>(nsec / kNsecPerSec);
    struct tm local {};
    char when[32];
    // The _r variant fills the caller's own struct, so threads that format times together do not
    // disturb each other. strftime returns 0 if the text does not fit, and both failures give the
    // same fixed word.
    if (localtime_r(&secs, &local) == nullptr ||
        std::strftime(when, sizeof when, "%b %e %H:%M:%S", &local) == 0) {
        return put(buf, size, "unknown_time");
    }
    // The remainder is cut, not rounded: 1999999999 ns gives second 1 and 999 ms. Rounding up
    // could yield 1000, which would need a carry into the seconds already formatted. The %03lu
    // keeps leading zeros, so 5 ms prints as .005.
    const auto msec = static_cast<unsigned long>((nsec % kNsecPerSec) / kNsecPerMsec);
    return fib_snprintf(buf, size, "%s.%03lu", when, msec);
}
const char *fib_dbg_fmt_time_nsec(uint64_t nsec) { return pooled(fib_fmt_time_nsec, nsec); }

// Interface handles.
size_t fib_fmt_ifh_short(char *buf, size_t size, ifhtype ifh) {
    // Handle 0 is the null handle and gets a word. The other interface writers fall back on this
    // function when no name is known.
    return ifh == 0 ? put(buf, size, kNullIfh) : fib_snprintf(buf, size, "%#x", ifh);
}
const char *fib_dbg_fmt_ifh_short(ifhtype ifh) { return pooled(fib_fmt_ifh_short, ifh); }

size_t fib_fmt_ifhtype(char *buf, size_t size, ifhtype ifh) {
    const size_t n = put(buf, size, "ifh:");
    // Continues behind the prefix with the room that is left, for example "ifh:0x20". If the
    // prefix was cut, the room is 0 and the handle is dropped.
    return n + fib_fmt_ifh_short(buf + n, size - n, ifh);
}
const char *fib_dbg_fmt_ifhtype(ifhtype ifh) { return pooled(fib_fmt_ifhtype, ifh); }

size_t fib_fmt_ifh_name(char *buf, size_t size, ifhtype ifh) {
    // Tested before the hook, so an installed hook is not asked about the null handle and cannot
    // give it a name.
    if (ifh == 0) {
        return put(buf, size, kNullIfh);
    }
    // A count of 0 covers both a missing hook and a handle that the hook does not know. The hex
    // form then overwrites the buffer from its start.
    if (const size_t n = hook_ifh_name(buf, size, ifh); n > 0) {
        return n;
    }
    return fib_fmt_ifh_short(buf, size, ifh);
}
const char *fib_dbg_fmt_ifh_name(ifhtype ifh) { return pooled(fib_fmt_ifh_name, ifh); }

size_t fib_fmt_ifh_and_name(char *buf, size_t size, ifhtype ifh) {
    if (ifh == 0) {
        return put(buf, size, kNullIfh);
    }
    // Used directly, rather than through fib_fmt_ifh_name, because the parentheses belong only
    // after a real name. With a hook the text is like "Gi0/0(0x20)"; without a name it is "0x20",
    // not "0x20(0x20)".
    size_t n = hook_ifh_name(buf, size, ifh);
    if (n == 0) {
        return fib_fmt_ifh_short(buf, size, ifh);
    }
    n += put(buf + n, size - n, "(");
    n += fib_fmt_ifh_short(buf + n, size - n, ifh);
    // The three appends share one running count. Once the buffer is full, n stays at size and the
    // later pieces, including this bracket, are lost.
    return n + put(buf + n, size - n, ")");
}
const char *fib_dbg_fmt_ifh_and_name(ifhtype ifh) { return pooled(fib_fmt_ifh_and_name, ifh); }

// MPLS labels.
size_t fib_fmt_mpls_label(char *buf, size_t size, uint32_t label) {
    return write_label(buf, size, label, false);
}
const char *fib_dbg_fmt_mpls_label(uint32_t label) { return pooled(fib_fmt_mpls_label, label); }
size_t fib_fmt_mpls_label_and_value(char *buf, size_t size, uint32_t label) {
    // Differs from the form above for named labels: 3 gives "implicit-null(0x3)" here and
    // "implicit-null" there. Plain and unknown labels read the same in both.
    return write_label(buf, size, label, true);
}
const char *fib_dbg_fmt_mpls_label_and_value(uint32_t label) {
    return pooled(fib_fmt_mpls_label_and_value, label);
}

// Prefixes and addresses.
size_t fib_fmt_prefix_addr(char *buf, size_t size, const fib_prefix_st *pfx) {
    if (pfx == nullptr) {
        return put(buf, size, "NULL");
    }
    // An IPv6 record's reserved word tells how many address bytes it holds (see fib_prefix_st);
    // MPLS records keep their key there instead.
    return write_addr(buf, size, pfx->protocol, pfx->length, pfx->addr,
                      pfx->protocol == FIB_PROTOCOL_IPV6 ? pfx->reserved : 0);
}
const char *fib_dbg_fmt_prefix_addr(const fib_prefix_st *pfx) { return pooled(fib_fmt_prefix_addr, pfx); }

size_t fib_fmt_prefix(char *buf, size_t size, const fib_prefix_st *pfx) {
    // The count is needed twice: it tells whether there is an address at all and where the length
    // is appended.
    const size_t n = fib_fmt_prefix_addr(buf, size, pfx);
    // A failed conversion leaves the whole prefix empty rather than a bare "/len". A link-local
    // key is an IPv6 prefix too and keeps its length (/160).
    if (n == 0 || pfx == nullptr ||
        (pfx->protocol != FIB_PROTOCOL_IPV4 && pfx->protocol != FIB_PROTOCOL_IPV6)) {
        // A label prefix also leaves here, because its text already ends in a slash and the
        // bottom-of-stack bit. A second suffix would give something like "16/1/20".
        return n;
    }
    return n + fib_snprintf(buf + n, size - n, "/%d", pfx->length);
}
const char *fib_dbg_fmt_prefix(const fib_prefix_st *pfx) { return pooled(fib_fmt_prefix, pfx); }

// The protocol is not cut to the record's 16 bits, so that 0x10000 is unknown rather than IPv4.
size_t fib_fmt_nh_addr_buf(char *buf, size_t size, fib_protocol_type proto, const void *addr) {
    // Passes length 0 and no held size, so an IPv6 next hop is read as a plain 16-byte address and
    // not as a 20-byte link-local key.
    return write_addr(buf, size, proto, 0, static_cast<const uint8_t *>(addr));
}
const char *fib_dbg_fmt_nh_addr_buf(fib_protocol_type proto, const void *addr) {
    return pooled(fib_fmt_nh_addr_buf, proto, addr);
}

// Converters and reporters.
uint32_t fib_object_type2data_type(uint32_t object_type) { return convert(kObjectToData, object_type); }
uint32_t fib_data_type2object_type(uint32_t data_type) { return convert(kDataToObject, data_type); }

const char *fib_dbg_fmt_object_type(uint32_t object_type) {
    // An object type without a data type converts to 0 and gets the fallback text. That text
    // speaks of a data type and of 0, so the number passed in does not show.
    return fib_dbg_fmt_data_type(fib_object_type2data_type(object_type));
}
size_t fib_fmt_object_type(char *buf, size_t size, uint32_t object_type) {
    return put(buf, size, fib_dbg_fmt_object_type(object_type));
}

uint32_t fib_kalp_grpname2route_src(uint32_t grpname) {
    // The five groups before "none" have a source of their own. Index 5, "none", and larger values
    // all give internal, so the table is not read past its end.
    return grpname < std::size(kKalpRouteSources) ? kKalpRouteSources[grpname] : kRouteSourceInternal;
}

void fib_linktype2proto_error(uint32_t linktype) {
    // Reports and returns nothing, so the caller must still choose a result for the linktype it
    // could not convert. The protocol reporter below works the same way.
    FIB_REPORT("Unexpected linktype %d", static_cast<int>(linktype));
}
void fib_proto2linktype_error(uint32_t protocol) {
    FIB_REPORT("Unexpected protocol %d", static_cast<int>(protocol));
}

bool fib_retry_type_valid_main_thread(uint32_t retry_type) {
    // Guards the table read below. Type 37 is reported and refused, whereas an in-range type that
    // is not allowed returns false without a report.
    if (retry_type >= kRetryTypes) {
        FIB_REPORT("Retry type %u out of range", retry_type);
        return false;
    }
    return FIB_RETRY_TYPE_VALID_IN_MAIN_THREAD[retry_type] != 0;
}

}  // extern "C"
