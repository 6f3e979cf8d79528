// The statistics bags as data: per record its members (name and offset, from the record
// itself), per bag its compact schema; the field offsets and the long schemas are derived from
// those at compile time, so a schema cannot drift from its record.
//
// Long schema rule: the compact schema with each field's name in braces in front of its type
// (in front of a 'P' attribute too) and without the dots that mark directly embedded records.
#include "fib_stats_bags.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "plat/bag.h"

namespace {

// Pairs a field's name with its byte offset in the record. Both halves come from one token in the
// macro M, so renaming a field in the record breaks the build here instead of leaving a stale name
// in the long schema.
struct Member {
    std::string_view name;
    std::uint64_t offset;
};

// The # operator turns the field token into the text that ends up between braces in the long
// schema, while offsetof takes the same token for the position. The offset is counted from the
// start of the type given, also when that type is later embedded in a larger bag.
#define M(type, field) \
    Member { #field, offsetof(type, field) }

// clang-format off
#define E(f) M(fib_statistics_bag_exceptions, f)
// The order of a member list must follow the type letters of the DEF string with the same number,
// because names and letters are paired purely by position. The build checks how many there are,
// not whether a name stands beside the right letter: two swapped names would still compile.
constexpr Member k1[] = {
    E(fsbe_switch), E(fsbe_receive), E(fsbe_broadcast), E(fsbe_max_deliver_type), E(fsbe_noroute),
    E(fsbe_ttl_expired), E(fsbe_redirect), E(fsbe_frag_with_df), E(fsbe_max_icmp_type), E(fsbe_ip_options),
    E(fsbe_unsupported), E(fsbe_max_punt_type), E(fsbe_fragmented), E(fsbe_slow_encap), E(fsbe_consumed)};
#undef E
#define E(f) M(fib_statistics_bag_drops, f)
constexpr Member k2[] = {
    E(NoRoutePackets), E(PuntUnreachablePackets), E(TTLExpired), E(DFUnreachablePackets),
    E(EncapsulationFailurePackets), E(IncompleteAdjacencyPackets), E(UnresolvedPrefixPackets),
    E(UnsupportedFeaturePackets), E(DiscardPackets), E(ChecksumErrorPackets), E(FragmenationConsumedPackets),
    E(FragmenationFailurePackets), E(NullPackets), E(NoFIBTablePackets), E(RPFCheckFailurePackets),
    E(ACLInRPFPackets), E(RPDestinationDropPackets), E(TotalNumberOfDropPackets), E(MPLSDisabledInterface),
    E(GRELookupFailedDrop), E(GREErrorDrop), E(LISPPuntDrops), E(LispEncapErrorDrops), E(LispDecapErrorDrops),
    E(MultiLabelDrops), E(UnreachableSRLabelDrops), E(TTLExpiredSRLabelDrops)};
#undef E
#define E(f) M(fib_statistics_bag_traffic, f)
constexpr Member k3[] = {
    E(fsbt_hop_count), E(fsbt_format_error), E(fsbt_bad_source), E(fsbt_bad_header), E(fsbt_no_protocol),
    E(fsbt_no_gateway), E(fsbt_broadcast_in), E(fsbt_broadcast_out), E(fsbt_num_fragments), E(fsbt_unresolved),
    E(fsbt_no_route), E(fsbt_no_route_drop), E(fsbt_fragfailed_drop), E(fsbt_unicast_rpf_drop),
    E(fsbt_no_adj_drop), E(fsbt_forced_drop), E(fsbt_encap_failed), E(fsbt_fragmented), E(fsbt_frag_with_df),
    E(fsbt_bad_checksum_err), E(fsbt_rpf_configured), E(fsbt_acl_name),
    E(Received), E(ChecksumError), E(Unknown), E(Output), E(AdminUnreachableSent), E(NetworkUnreachableSent),
    E(HostUnreachableSent), E(ProtocolUnreachableSent), E(PortUnreachableSent), E(FragmentUnreachableSent),
    E(AdminUnreachableReceived), E(NetworkUnreachableReceived), E(HostUnreachableReceived),
    E(ProtocolUnreachableReceived), E(PortUnreachableReceived), E(FragmentUnreachableReceived),
    E(HopcountSent), E(ReassemblySent), E(HopcountReceived), E(ReasseblyReceived), E(ParamErrorReceived),
    E(ParamErrorSend), E(EchoRequestSent), E(EchoRequestReceived), E(EchoReplySent), E(EchoReplyReceived),
    E(MaskRequestSent), E(MaskRequestReceived), E(MaskReplySent), E(MaskReplyReceived),
    E(SourceQuenchReceived), E(RedirectReceived), E(RedirectSend), E(TimestampReceived),
    E(TimestampReplyReceived), E(RouterAdvertReceived), E(RouterSolicitReceived),
    E(LispV4Encap), E(LispV4Decap), E(LispV6Encap), E(LispV6Decap)};
#undef E
#define E(f) M(fib_statistics_bag_mpls_lsp, f)
constexpr Member k4[] = {
    E(fsm_label), E(fsm_path_cnt), E(fsm_stats_pkts), E(fsm_stats_bytes), E(fsm_stats_tm_pkts),
    E(fsm_stats_tm_bytes), E(fsm_stats_path_key), E(fsm_stats_pkts_sum), E(fsm_stats_bytes_sum)};
#undef E
// This small record is the nested type $5 of several larger bags. Changing its fields means
// changing DEF5 too, and through it the compact schema of those bags.
constexpr Member k5[] = {M(fib_statistics_bag_counter, fsc_packets), M(fib_statistics_bag_counter, fsc_bytes)};
constexpr Member k6[] = {M(fib_statistics_bag_bgppa, fsbb)};
constexpr Member k7[] = {M(fib_statistics_bag_bgp_pa_direction, fsbbd_destination),
                         M(fib_statistics_bag_bgp_pa_direction, fsbbd_source)};
#define E(f) M(fib_statistics_bag_bgp_pa, f)
constexpr Member k8[] = {
    E(fsbb_ifhandle), E(fsbb_input_configured), E(fsbb_input_source_configured),
    E(fsbb_input_destination_configured), E(fsbb_output_configured), E(fsbb_output_source_configured),
    E(fsbb_output_destination_configured), E(fsbb_src_dst_based_stats_not_avail), E(fsbb_input),
    E(fsbb_output)};
#undef E
#define E(f) M(fib_statistics_bag_bgp_pa_single, f)
constexpr Member k9[] = {E(fsbbs_input_packets), E(fsbbs_input_bytes), E(fsbbs_output_packets),
                         E(fsbbs_output_bytes)};
#undef E
#define E(f) M(fib_statistics_bag_rpf, f)
constexpr Member k10[] = {E(fsbr_perif_supported), E(fsbr_enable), E(fsbr_drops), E(fsbr_ifh)};
#undef E
#define E(f) M(fib_statistics_bag_extended_rpf, f)
constexpr Member k11[] = {E(fsbl_rpf), E(fsbl_perif_multi_label_supported), E(fsbl_multi_label_drops)};
#undef E
#define E(f) M(fib_statistics_bag_ext_path, f)
constexpr Member k12[] = {E(fsep_key), E(fsep_outprot), E(fsep_feature)};
#undef E
#define E(f) M(fib_statistics_bag_ext_inprot, f)
constexpr Member k13[] = {E(fsei_path_cnt), E(fsei_path), E(fsei_summary), E(fsei_has_per_path),
                          E(fsei_has_summary)};
#undef E
constexpr Member k14[] = {M(fib_statistics_bag_ext, fse_inprot)};
#undef M

// Each bag's own definition; a compact schema is the bag's definition followed by those of the
// nested types it uses, in bag-number order.
#define DEF1 "$1=HHHHHHHHHHHHHHH;"
// A 'P' belongs to the letter after it, so the two make one field. Here the third field is "PH"
// and takes the third name of k2, giving "{TTLExpired}PH" in the long form.
#define DEF2 "$2=HHPHHHHHHHHHHHPHHHHHHHHHHHHHH;"
// The twenty leading H fields end at fsbt_bad_checksum_err. Then 'b' pairs with
// fsbt_rpf_configured and "20s", a length with its letter, with fsbt_acl_name, so those four
// characters consume just two names.
#define DEF3 "$3=HHHHHHHHHHHHHHHHHHHHb20sDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDHHHH;"
// An array counts as one field however many elements it has: "256A(H)" takes a single name. The
// string thus has 2 + 5 + 2 = 9 fields, the length of k4.
#define DEF4 "$4=DD256A(H)256A(H)256A(H)256A(H)256A(H)HH;"
#define DEF5 "$5=HH;"
#define DEF6 "$6=64A($5);"
#define DEF7 "$7=64A($5)64A($5);"
// The dot after $7 marks a record embedded directly. It stays in this compact form and disappears
// in the long one, where the last field becomes "{fsbb_output}$7".
#define DEF8 "$8=Dbbbbbbb$7.$7.;"
#define DEF9 "$9=HHHH;"
#define DEF10 "$10=bbHD%h;"
#define DEF11 "$11=$10.bH;"
#define DEF12 "$12=H3A($5)2A($5);"
#define DEF13 "$13=D256A($12)$5.bb;"
#define DEF14 "$14=3A($13);"
// The bag's own definition has to come first in these strings, and the nested ones must keep the
// order of the kInfo entries below. A nested type that itself uses another needs that one as well:
// bag 14 names only $13, yet carries $5, $12 and $13.
#define COMPACT1 DEF1
#define COMPACT2 DEF2
#define COMPACT3 DEF3
#define COMPACT4 DEF4
#define COMPACT5 DEF5
#define COMPACT6 DEF6 DEF5
#define COMPACT7 DEF7 DEF5
#define COMPACT8 DEF8 DEF5 DEF7
#define COMPACT9 DEF9
#define COMPACT10 DEF10
#define COMPACT11 DEF11 DEF10
#define COMPACT12 DEF12 DEF5
#define COMPACT13 DEF13 DEF5 DEF12
#define COMPACT14 DEF14 DEF5 DEF12 DEF13
// clang-format on

constexpr std::span<const Member> members_of(std::uint32_t bag) {
    // The table is indexed by bag number. Numbers start at 1, so slot 0 is an empty placeholder. A
    // number beyond the table also yields an empty list, which makes build_long hit its mismatch
    // check at the first field of such a definition.
    constexpr std::span<const Member> all[] = {{}, k1, k2,  k3,  k4,  k5,  k6, k7,
                                               k8, k9, k10, k11, k12, k13, k14};
    return bag < std::size(all) ? all[bag] : std::span<const Member>{};
}

// Not constexpr: reaching it while a schema is built at compile time stops the build.
void schema_does_not_match_record() {}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes the long form of `compact` to `out` (when not null); returns its length.
constexpr std::size_t build_long(std::string_view compact, char *out) {
    std::size_t n = 0;
    // Counting goes on even without an output buffer, so the measuring pass and the writing pass
    // run the same code and cannot disagree about the length.
    auto put = [&](std::string_view s) {
        for (char c : s) {
            if (out != nullptr) {
                out[n] = c;
            }
            ++n;
        }
    };
    std::size_t i = 0;
    while (i < compact.size()) {
        // "$N=" of one definition
        std::size_t start = i++;
        // Reads the decimal number after '$'. For "$10=" the value goes 0, 1, then 1 * 10 + 0 =
        // 10, and selects the member list k10.
        std::uint32_t bag = 0;
        while (is_digit(compact[i])) {
            bag = bag * 10 + static_cast<std::uint32_t>(compact[i++] - '0');
        }
        // The increment inside the call steps over '=' before the length is worked out, so the
        // copied piece includes it: "$10=" is written as four characters and i is left on the
        // first type letter.
        put(compact.substr(start, ++i - start));
        const std::span<const Member> members = members_of(bag);
        std::size_t field = 0;
        while (compact[i] != ';') {
            // Catches a schema with more fields than its record has members, before members[field]
            // would be read past its end. The opposite case, a member left without a type, is
            // caught after the loop.
            if (field >= members.size()) {
                schema_does_not_match_record();
            }
            put("{");
            put(members[field++].name);
            put("}");
            start = i;
            // Stepping over 'P' without moving start keeps the attribute in the piece that is
            // copied later, behind the name.
            if (compact[i] == 'P') {
                ++i;
            }
            // A nested type is copied up to its last digit, then the dot is skipped. Because start
            // moves beyond the dot, the common put at the end of the field adds nothing more here:
            // "$10." in DEF11 becomes "{fsbl_rpf}$10".
            if (compact[i] == '$') {
                for (++i; is_digit(compact[i]); ++i) {
                }
                put(compact.substr(start, i - start));
                if (compact[i] == '.') {
                    ++i;  // dropped in the long form
                }
                start = i;
            } else if (is_digit(compact[i])) {
                while (is_digit(compact[i])) {
                    ++i;
                }
                // Scans to the parenthesis that closes the array. The second half of the loop
                // condition keeps it going on the 'A' itself, where depth is still 0. For
                // "64A($5)" the depth goes 0, 1, stays 1 over "$5" and returns to 0 at ')'.
                if (compact[i] == 'A') {
                    int depth = 0;
                    do {
                        depth += compact[i] == '(' ? 1 : compact[i] == ')' ? -1 : 0;
                        ++i;
                    } while (depth > 0 || compact[i - 1] != ')');
                } else {
                    ++i;  // 's'
                }
            } else {
                ++i;  // H, D, b
            }
            // A display suffix of two characters, such as "%h" in DEF10, belongs to the field
            // before it, giving "{fsbr_ifh}D%h".
            if (compact[i] == '%') {
                i += 2;
            }
            put(compact.substr(start, i - start));
        }
        if (field != members.size()) {
            schema_does_not_match_record();
        }
        put(";");
        ++i;
    }
    return n;
}

// Runs build_long twice at compile time: once with no buffer to size the array, once to fill it.
// The extra element stays zero from the initialisation and is the terminator, so data() can be
// used as a C string.
#define LONG_SCHEMA(compact)                                \
    [] {                                                    \
        constexpr std::string_view c = compact;             \
        std::array<char, build_long(c, nullptr) + 1> out{}; \
        build_long(c, out.data());                          \
        return out;                                         \
    }()

// Splits the offsets from the names, because the field information needs a plain array of 64-bit
// offsets. N comes from the member list, so the two have the same length.
template <std::size_t N>
constexpr std::array<std::uint64_t, N> offsets_of(const Member (&members)[N]) {
    std::array<std::uint64_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = members[i].offset;
    }
    return out;
}

#define BAG_DATA(number, name)                               \
    constexpr auto kOffsets##number = offsets_of(k##number); \
    constexpr auto kLong##number = LONG_SCHEMA(COMPACT##number);
// Expands to kOffsetsN and kLongN for the bags of the list. It must stand before the kInfo tables
// and the descriptors, which keep pointers into these arrays; being namespace-scope constants,
// they outlive any user of a descriptor.
FIB_STATISTICS_BAGS(BAG_DATA)
#undef BAG_DATA

// Field information: the bag's own record (number: nested types that follow), then each nested
// type in the order of its definition in the compact schema.
#define INFO(number, type) \
    bag_field_info_st { number, sizeof(type), kOffsets##number.data() }
#define OWN(number, nested, type) \
    bag_field_info_st { nested, sizeof(type), kOffsets##number.data() }
constexpr bag_field_info_st kInfo1[] = {OWN(1, 0, fib_statistics_bag_exceptions)};
constexpr bag_field_info_st kInfo2[] = {OWN(2, 0, fib_statistics_bag_drops)};
constexpr bag_field_info_st kInfo3[] = {OWN(3, 0, fib_statistics_bag_traffic)};
constexpr bag_field_info_st kInfo4[] = {OWN(4, 0, fib_statistics_bag_mpls_lsp)};
constexpr bag_field_info_st kInfo5[] = {OWN(5, 0, fib_statistics_bag_counter)};
// The first entry's leading number is how many nested entries follow, here 1. In the later entries
// the same position holds the bag number, here 5.
constexpr bag_field_info_st kInfo6[] = {OWN(6, 1, fib_statistics_bag_bgppa),
                                        INFO(5, fib_statistics_bag_counter)};
constexpr bag_field_info_st kInfo7[] = {OWN(7, 1, fib_statistics_bag_bgp_pa_direction),
                                        INFO(5, fib_statistics_bag_counter)};
// Two nested types follow, in the order 5 then 7 that COMPACT8 uses for DEF5 and DEF7. Changing
// one order without the other would attach the wrong size and offsets to a nested definition.
constexpr bag_field_info_st kInfo8[] = {OWN(8, 2, fib_statistics_bag_bgp_pa),
                                        INFO(5, fib_statistics_bag_counter),
                                        INFO(7, fib_statistics_bag_bgp_pa_direction)};
constexpr bag_field_info_st kInfo9[] = {OWN(9, 0, fib_statistics_bag_bgp_pa_single)};
constexpr bag_field_info_st kInfo10[] = {OWN(10, 0, fib_statistics_bag_rpf)};
constexpr bag_field_info_st kInfo11[] = {OWN(11, 1, fib_statistics_bag_extended_rpf),
                                         INFO(10, fib_statistics_bag_rpf)};
constexpr bag_field_info_st kInfo12[] = {OWN(12, 1, fib_statistics_bag_ext_path),
                                         INFO(5, fib_statistics_bag_counter)};
constexpr bag_field_info_st kInfo13[] = {OWN(13, 2, fib_statistics_bag_ext_inprot),
                                         INFO(5, fib_statistics_bag_counter),
                                         INFO(12, fib_statistics_bag_ext_path)};
// The count of 3 covers $12 and $5 too, though the record reaches them only through $13.
constexpr bag_field_info_st kInfo14[] = {
    OWN(14, 3, fib_statistics_bag_ext), INFO(5, fib_statistics_bag_counter),
    INFO(12, fib_statistics_bag_ext_path), INFO(13, fib_statistics_bag_ext_inprot)};
#undef INFO
#undef OWN

}  // namespace

extern "C" {

// Defines the descriptor and a getter for it. The descriptor holds only pointers to constants, so
// the getter hands out the same static object on each call and the caller has nothing to free.
#define BAG_DESC(number, name)                                                        \
    const bag_desc_st fib_statistics_bag_##name##_bag = {1,                           \
                                                         "fib_statistics_bag_" #name, \
                                                         0,                           \
                                                         3,                           \
                                                         FIB_STATS_BAG_DESC_LIBRARY,  \
                                                         kInfo##number,               \
                                                         kLong##number.data(),        \
                                                         COMPACT##number};            \
    const bag_desc_st *fib_statistics_bag_##name##_bag_getfn(void) {                  \
        return &fib_statistics_bag_##name##_bag;                                      \
    }
FIB_STATISTICS_BAGS(BAG_DESC)
#undef BAG_DESC

zerkno bag_register_all_fib_statistics_bags(void) {
    // Registration is bracketed: a failed start returns at once with nothing to undo, whereas a
    // failure after it has to go through bag_register_abort.
    if (const zerkno rc = bag_register_start(); rc != 0) {
        return rc;
    }
#define BAG_REF(number, name) &fib_statistics_bag_##name##_bag,
    static constexpr const bag_desc_st *kAll[] = {FIB_STATISTICS_BAGS(BAG_REF)};
#undef BAG_REF
    for (const bag_desc_st *desc : kAll) {
        // The first failing bag ends the loop, and its code is what the caller gets; whatever the
        // abort might report does not replace it.
        if (const zerkno rc = bag_register(desc); rc != 0) {
            bag_register_abort();
            return rc;
        }
    }
    return bag_register_end();
}

}  // extern "C"
