/*
 * Pins down the exact texts and counts of the formatting library: names, flag lists, numbers,
 * times, interface handles, labels and prefixes. Many forms come as a pair, one returning a string
 * that may sit in a ring buffer and one writing into the caller's buffer and returning a count, so
 * tables of cases drive both against the same expected text. Small helpers run a writer into a
 * buffer filled with 'X' and check its count before the text is compared. The converters between
 * type numbers and the reporters that log bad values are tested at the end. Tests share the
 * process-wide hook record, the recorded log lines, the injected failures and the time zone, so
 * those that depend on such state set or clear it themselves.
 */
#include "fib_fmt_values.h"

// An includer of the vocabulary (here through fib_fmt_values.h) keeps none of its generators.
#if defined(VOCAB_FNS_ENUM_LONG) || defined(VOCAB_FNS_MASK_BOTH) || defined(VOCAB_DECL_ITER) || \
    defined(VOCAB_DECL_COUNT) || defined(VOCAB_TYPE)
#error "fib_vocab.h leaves its generator macros defined"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

#include "fib_assert.h"
#include "fib_format.h"
#include "plat/testing.h"

namespace {

using TextForm = const char *(*)(uint32_t);
using Writer = size_t (*)(char *, size_t, uint32_t);

// A writer's count is its text's length, or the size when the text was cut.
void expect_saturated_count(size_t n, const char *buf, size_t size) {
    const size_t len = std::strlen(buf);
    EXPECT_TRUE(n == len || (n == size && len + 1 == size)) << n << " for \"" << buf << "\"";
}

// Runs a writer into a fresh buffer and checks that its count matches its text.
std::string written(Writer writer, uint32_t value, size_t size = 128) {
    // The size handed to the writer may differ from the real array, so a caller must keep it
    // between 1 and 512. The fill has no zero byte, which means that the terminator found by
    // strlen has to come from the writer.
    char buf[512];
    std::memset(buf, 'X', sizeof buf);
    const size_t n = writer(buf, size, value);
    // This is stricter than the saturated check: a cut name returns the size, one more than its
    // length, and fails here. Use this helper just for texts that fit whole.
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

// One value with the single text that both of its forms must give, so the pair cannot drift apart
// unnoticed.
struct NameCase {
    TextForm text;
    Writer writer;  // null for forms without one
    uint32_t value;
    const char *expected;
};

TEST(FmtNameForms, NamesAndUnknownForms) {
    // Many rows sit on both sides of a limit: trace buffer 28 is "error" and 29 is unknown. For
    // low-byte forms 0x125 keeps 0x25, which is 37, one past "IPC" at 36; a whole-value form shows
    // 0x121 as 289, not 33. Unknown values print as signed int, hence 0xffffffff gives -1.
    const NameCase cases[] = {
        {fib_dbg_fmt_ldi_type, fib_fmt_ldi_type, 6, "eos0-eos1"},
        {fib_dbg_fmt_ldi_type, fib_fmt_ldi_type, 7, "??ldi_type:7??"},
        {fib_dbg_fmt_protocol, fib_fmt_protocol, 2, "MPLS"},
        {fib_dbg_fmt_protocol, fib_fmt_protocol, 3, "??protocol:3??"},
        {fib_dbg_fmt_protocol_incl_max, fib_fmt_protocol_incl_max, 3, "Common"},
        {fib_dbg_fmt_protocol_incl_max, fib_fmt_protocol_incl_max, 4, "??protocol:4??"},
        {fib_dbg_fmt_linktype, fib_fmt_linktype, 0xffffffffu, "??linktype:-1??"},
        // Low-byte forms: the low byte is named, and is what the unknown form shows.
        {fib_dbg_fmt_retry_type, fib_fmt_retry_type, 0x125, "??retry type:37??"},
        {fib_dbg_fmt_retry_type, fib_fmt_retry_type, 0x101, "TEST1"},
        {fib_dbg_fmt_retry_type, fib_fmt_retry_type, 36, "IPC"},
        {fib_dbg_fmt_retry_type, fib_fmt_retry_type, 0, "??retry type:0??"},
        {fib_dbg_fmt_retry_queue_id, fib_fmt_retry_queue_id, 0x106, "Main thread"},
        {fib_dbg_fmt_retry_queue_id, fib_fmt_retry_queue_id, 3, "??retry queue id:3??"},
        {fib_dbg_fmt_idb_ext_id, fib_fmt_idb_ext_id, 0x203, "IPv6"},
        {fib_dbg_fmt_idb_ext_id, fib_fmt_idb_ext_id, 4, "??idb_ext_id:4??"},
        {fib_dbg_fmt_upd_msg_producer, fib_fmt_upd_msg_producer, 0x108, "UT"},
        {fib_dbg_fmt_upd_msg_producer, fib_fmt_upd_msg_producer, 0x1ff, "??producer:255??"},
        {fib_dbg_fmt_feature_blk_server_ignore_vbr_reason, fib_fmt_feature_blk_server_ignore_vbr_reason,
         0x302, "invalid message"},
        // Forms not marked low byte compare the whole value, even over an 8-bit family.
        {fib_dbg_fmt_fib_mgr_thread_id, fib_fmt_fib_mgr_thread_id, 35, "fib_zol"},
        {fib_dbg_fmt_fib_mgr_thread_id, fib_fmt_fib_mgr_thread_id, 29, "??thread-id:29??"},
        {fib_dbg_fmt_fib_mgr_thread_id, fib_fmt_fib_mgr_thread_id, 0x121, "??thread-id:289??"},
        // A family's own name outside the form's range is not used.
        {fib_dbg_fmt_nhid_ignore_reason, fib_fmt_nhid_ignore_reason, 0, "??ignore reason:0??"},
        {fib_dbg_fmt_nhid_ignore_reason, fib_fmt_nhid_ignore_reason, 15, "Table ID has changed"},
        {fib_dbg_fmt_nhid_delete_reason, fib_fmt_nhid_delete_reason, 7, "??delete reason:7??"},
        {fib_dbg_fmt_retry_operation, fib_fmt_retry_operation, 0, "??operation:0??"},
        {fib_dbg_fmt_retry_operation, fib_fmt_retry_operation, 2, "Update"},
        {fib_dbg_fmt_dlt_type, fib_fmt_dlt_type, 33, "openconfig aft"},
        {fib_dbg_fmt_dlt_type, fib_fmt_dlt_type, 41, "??debug flag:41??"},
        {fib_dbg_fmt_ringlog_buffer_id, fib_fmt_ringlog_buffer_id, 28, "error"},
        {fib_dbg_fmt_ringlog_buffer_id, fib_fmt_ringlog_buffer_id, 29, "??trace buffer id:29??"},
        {fib_dbg_fmt_kalp_grpname, fib_fmt_kalp_grpname, 5, "none"},
        {fib_dbg_fmt_kalp_grpname, fib_fmt_kalp_grpname, 6, "??KALP grpname:6??"},
        {fib_dbg_fmt_route_source, fib_fmt_route_source, 14, "mrib"},
        {fib_dbg_fmt_route_source, fib_fmt_route_source, 15, "??route source:15??"},
        {fib_dbg_fmt_mpls_plat_frr_type, fib_fmt_mpls_plat_frr_type, 13, "BGP_FRR_BACKUP_NH"},
        {fib_dbg_fmt_upd_msg_id, fib_fmt_upd_msg_id, 14, "ecd_intf_list"},
        {fib_dbg_fmt_svd_table_info, fib_fmt_svd_table_info, 10, "??svd idx:10??"},
        {fib_dbg_fmt_pl_retry_reason, fib_fmt_pl_retry_reason, 11, "max"},
        {fib_dbg_fmt_retry_ret, fib_fmt_retry_ret, 3, "??return_value:3??"},
        {fib_dbg_fmt_vtn_c_notif_event, nullptr, 1, "DEL"},
        {fib_dbg_fmt_vtn_c_notif_event, nullptr, 2, "??UNKNOWN:2??"},
        {fib_dbg_fmt_pulse_opc, fib_fmt_pulse_opc, 0, "??PulseUnknown:0??"},
        {fib_dbg_fmt_pulse_opc, fib_fmt_pulse_opc, 10, "PulsePathlistExtDisableCfg"},
        // Enumerations that are a family's own name function keep its illegal texts.
        {fib_dbg_fmt_nh_special_type, fib_fmt_nh_special_type, 9, "lookup"},
        {fib_dbg_fmt_nh_special_type, fib_fmt_nh_special_type, 10, "illegal-10"},
        {fib_dbg_fmt_mpls_li_type, fib_fmt_mpls_li_type, 18, "deag-to-intf"},
        {fib_dbg_fmt_mpls_li_type, fib_fmt_mpls_li_type, 19, "?19?"},
        {fib_dbg_fmt_nhid_app, fib_fmt_nhid_app, 3, "sr-mpls"},
        {fib_dbg_fmt_idb_error_trace, nullptr, 0, "IdbExt->Tbl:DepAdd"},
    };
    for (const NameCase &c : cases) {
        EXPECT_STREQ(c.text(c.value), c.expected) << c.value;
        // Some forms exist only as a returned string; their rows carry a null writer, which must
        // not be called.
        if (c.writer != nullptr) {
            EXPECT_EQ(written(c.writer, c.value), c.expected) << c.value;
        }
    }
    // The signed entry point takes a negative value directly and must show it as it is, not as a
    // large unsigned number.
    EXPECT_STREQ(fib_dbg_fmt_pulse_opc_int(-1), "??PulseUnknown:-1??");
}

TEST(FmtNameForms, NamesAreConstantsAndUnknownTextsArePooled) {
    // On plain char pointers EXPECT_EQ compares addresses, not characters. Equal addresses show
    // that a known name is handed out without taking a ring buffer for each call.
    EXPECT_EQ(fib_dbg_fmt_protocol(1), fib_dbg_fmt_protocol(1));
    const char *first = fib_dbg_fmt_protocol(3);
    const char *second = fib_dbg_fmt_protocol(3);
    EXPECT_NE(first, second);  // two ring buffers
    // The first text is read after the second was made, so it also proves that a later take leaves
    // earlier buffers alone until the ring comes round.
    EXPECT_STREQ(first, "??protocol:3??");
}

TEST(FmtNameForms, WritersStayWithinTheirSize) {
    // Seven 'X' and a terminator: a call with size 0 must leave this string as it is, without even
    // writing an empty text.
    char buf[8] = "XXXXXXX";
    EXPECT_EQ(fib_fmt_route_source(buf, 0, 6), 0u);
    EXPECT_STREQ(buf, "XXXXXXX");
    EXPECT_EQ(fib_fmt_route_source(buf, 4, 9), 4u);  // saturated: "fallback-vrf" cut
    EXPECT_STREQ(buf, "fal");
    // The object type form goes through the data type names, and cuts like the others: "TABLE" in
    // 4 bytes keeps three characters and the terminator, and returns the size.
    EXPECT_EQ(fib_fmt_object_type(buf, 4, 2), 4u);
    EXPECT_STREQ(buf, "TAB");
}

TEST(FmtNameForms, DataTypeAndFieldTypeEndsAndHoles) {
    // Data types are named from 1 to 100. Field types are named up to 170 and again at 177 and
    // 178, with a hole between. Object type 11 has no data type and so prints as data type 0,
    // while 101 maps to data type 101, which has no name.
    const NameCase cases[] = {
        {fib_dbg_fmt_data_type, fib_fmt_data_type, 0, "??data type:0??"},
        {fib_dbg_fmt_data_type, fib_fmt_data_type, 1, "TABLE_SET"},
        {fib_dbg_fmt_data_type, fib_fmt_data_type, 50, "NH-TRKR-SHARE-V6-NH"},
        {fib_dbg_fmt_data_type, fib_fmt_data_type, 100, "EVNI-TBL"},
        {fib_dbg_fmt_data_type, fib_fmt_data_type, 101, "??data type:101??"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 0, "FIB_FIELD_PLATFORM_DATA"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 40, "FIB_FIELD_NH_L3_ADDRESS"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 41, "FIB_FIELDS_NH_L3_ADDR_AND_LINKT"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 42, "FIB_FIELD_TUNNEL_WEIGHT"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 170, "FIB_FIELD_IDB_FLAGS"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 171, "??FieldTypeUnknown:171??"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 176, "??FieldTypeUnknown:176??"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 177, "FIB_FIELD_TEP_RESOLVING_LEAF_CTX"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 178, "FIB_FIELD_LI_IS_REDIRECT"},
        {fib_dbg_fmt_field_type, fib_fmt_field_type, 179, "??FieldTypeUnknown:179??"},
        // Object types name their data type; one without a data type is data type 0.
        {fib_dbg_fmt_object_type, fib_fmt_object_type, 2, "TABLE"},
        {fib_dbg_fmt_object_type, fib_fmt_object_type, 87, "BAK_GRP_EXT"},
        {fib_dbg_fmt_object_type, fib_fmt_object_type, 11, "??data type:0??"},
        {fib_dbg_fmt_object_type, fib_fmt_object_type, 101, "??data type:101??"},
    };
    // Each row here has a writer, so unlike the other tables there is no null check; a row without
    // one would crash the test.
    for (const NameCase &c : cases) {
        EXPECT_STREQ(c.text(c.value), c.expected) << c.value;
        EXPECT_EQ(written(c.writer, c.value), c.expected) << c.value;
    }
    // The table covers 171 and 176, the ends of the hole; this loop fills in the values between
    // them.
    for (uint32_t t = 172; t <= 175; ++t) {
        EXPECT_EQ(std::string(fib_dbg_fmt_field_type(t)), "??FieldTypeUnknown:" + std::to_string(t) + "??");
    }
    EXPECT_STREQ(fib_dbg_fmt_field_type_int(-5), "??FieldTypeUnknown:-5??");
}

TEST(FmtNameForms, FixedFallbackTexts) {
    const NameCase cases[] = {
        {fib_dbg_fmt_rec_nh_state, nullptr, 2, "drop"},
        {fib_dbg_fmt_rec_nh_state, nullptr, 3, "unknown"},
        {fib_dbg_fmt_aft_nh_obj_type, nullptr, 4, "AFT Max"},
        {fib_dbg_fmt_aft_nh_obj_type, nullptr, 5, "unknown"},
        {fib_fmt_label_type, nullptr, 0, "Unknown"},
        {fib_fmt_label_type, nullptr, 1, "TE_MIDPT"},
        {fib_fmt_label_type, nullptr, 5, "LDP"},
        {fib_fmt_label_type, nullptr, 6, "Unknown"},
        {fib_dbg_fmt_walk_reason_type, nullptr, 9, "UNKNOWN"},
        {fib_dbg_fmt_walk_reason_type, nullptr, 11, "LAST_GENERIC"},
        {fib_dbg_fmt_walk_reason_type, nullptr, 20, "LAST"},
        {fib_dbg_fmt_walk_reason_type, nullptr, 21, "UNKNOWN"},
        {fib_dbg_fmt_vdq_im_state, nullptr, 17, "Unknown"},
        {fib_dbg_fmt_vdq_im_state, nullptr, 18, "18"},
        {fib_dbg_fmt_vdq_hemlo_iftype, fib_fmt_vdq_hemlo_iftype, 0, "none"},
        {fib_dbg_fmt_vdq_hemlo_iftype, fib_fmt_vdq_hemlo_iftype, 1, "1"},
        {fib_dbg_fmt_vdq_hemlo_iftype, fib_fmt_vdq_hemlo_iftype, 203, "12in1-T"},
        {fib_dbg_fmt_vdq_hemlo_iftype, fib_fmt_vdq_hemlo_iftype, 210, "GCC2"},
        {fib_dbg_fmt_vdq_hemlo_iftype, fib_fmt_vdq_hemlo_iftype, 211, "211"},
    };
    for (const NameCase &c : cases) {
        EXPECT_STREQ(c.text(c.value), c.expected) << c.value;
        if (c.writer != nullptr) {
            EXPECT_EQ(written(c.writer, c.value), c.expected) << c.value;
        }
    }
    // The literals match Linux errno numbers, 35 for EDEADLK and 16 for EBUSY, so these
    // expectations are tied to that numbering. Other errors, and negative values, share one
    // fallback word.
    EXPECT_STREQ(fib_dbg_fmt_mutex_error(35), "deadlock");
    EXPECT_STREQ(fib_dbg_fmt_mutex_error(36), "unknown");
    EXPECT_STREQ(fib_dbg_fmt_mutex_error(2), "unknown");
    EXPECT_STREQ(fib_dbg_fmt_mutex_error(-1), "unknown");
    char buf[32] = "";
    EXPECT_EQ(fib_fmt_mutex_error(buf, sizeof buf, 16), 4u);
    EXPECT_STREQ(buf, "busy");
}

TEST(FmtNameForms, InterfaceOperation) {
    // The operation is an 8-bit value, and an unnamed one is shown in hex without padding, 5 as
    // "0x5", unlike the decimal unknown texts of the enumerations.
    const struct {
        uint8_t op;
        const char *expected;
    } cases[] = {{0, "none"}, {4, "max"}, {5, "unknown 0x5"}, {0xff, "unknown 0xff"}};
    for (const auto &c : cases) {
        char buf[32] = "";
        EXPECT_EQ(fib_fmt_idb_op(buf, sizeof buf, c.op), std::strlen(c.expected));
        EXPECT_STREQ(buf, c.expected);
    }
    // Size 0 and a null buffer are separate refusals. The null call passes a size of 16, so the
    // pointer itself has to be checked before anything is written.
    char buf[4] = "XX";
    EXPECT_EQ(fib_fmt_idb_op(buf, 0, 1), 0u);
    EXPECT_EQ(fib_fmt_idb_op(nullptr, 16, 1), 0u);
    EXPECT_STREQ(buf, "XX");
}

TEST(FmtFlagForms, ListsWithTheirSeparatorAndZeroText) {
    // The texts are made while the array is initialised and compared afterwards, so one held in a
    // ring buffer must survive the calls that follow it; keep the table short for that reason.
    // Masks are cut to their width first: 0x10081 in 16 bits is 0x0081, two bits and two names,
    // and 0x100 in 8 bits is empty.
    const struct {
        const char *got;
        const char *expected;
    } cases[] = {
        {fib_dbg_fmt_table_update_flags_bitmask(0x3), "filter-enable, remote"},
        {fib_dbg_fmt_table_update_flags_bitmask(0x100), ""},  // low byte only
        {fib_dbg_fmt_nh_retry_type(0x6), "create:modify"},
        {fib_dbg_fmt_nh_retry_type(0), "unknown"},
        {fib_dbg_fmt_backwalk_reason_bitmask(0x200), "none"},
        {fib_dbg_fmt_backwalk_reason_bitmask(0x6), "leaf change, pathlist change"},
        {fib_dbg_fmt_mpls_p2mp_flags_bitmask(0x10081), "lkup, head"},  // short names, 16 bits
        {fib_dbg_fmt_mpls_p2mp_flags_bitmask(0), "none"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.got, c.expected);
    }
    char buf[64];
    // This list is joined by a comma without a space, so the count is 13 + 1 + 5 = 19.
    EXPECT_EQ(fib_fmt_update_path_flags_t_bitmask(buf, sizeof buf, 0x3), 19u);
    EXPECT_STREQ(buf, "filter-enable,local");
    EXPECT_EQ(fib_fmt_update_path_flags_t_bitmask(buf, sizeof buf, 0), 4u);
    EXPECT_STREQ(buf, "none");
}

TEST(FmtFlagForms, RoomTooSmallEndsInDots) {
    // "filter-enable, remote" is 21 characters: a room of 10 keeps 9 and a terminator.
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    // A cut flag list differs from a cut name: it returns the length it kept, here 9, not the size
    // 10. The dots take three of those nine characters, which leaves "filter".
    EXPECT_EQ(fib_fmt_table_update_flags_bitmask(buf, 10, 0x3), 9u);
    EXPECT_STREQ(buf, "filter...");
    // Index 10 is the first byte past the stated room; the 'X' there shows that the terminator
    // went in at index 9.
    EXPECT_EQ(buf[10], 'X');

    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(fib_fmt_table_update_flags_bitmask(buf, 0, 0x3), 0u);
    EXPECT_EQ(buf[0], 'X');
    // A room of 1 has space for the terminator alone, so the text is empty, with no dots, and the
    // count is 0. With a room of 0 not even that byte may be written.
    EXPECT_EQ(fib_fmt_table_update_flags_bitmask(buf, 1, 0x3), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(fib_fmt_nh_retry_type(nullptr, 10, 0x2), 0u);
}

TEST(FmtNumberForms, Texts) {
    char buf[64];
    // The writer call is this lambda's argument, so the shared buffer is already filled when the
    // body runs. Returning a copy lets the next line reuse the buffer.
    const auto w = [&buf](size_t n) {
        EXPECT_EQ(n, std::strlen(buf));
        return std::string(buf);
    };
    EXPECT_EQ(w(fib_fmt_tableid(buf, sizeof buf, 0xe0000000u)), "0xe0000000");
    // Zero prints without the "0x" prefix that other table ids get.
    EXPECT_EQ(w(fib_fmt_tableid(buf, sizeof buf, 0)), "0");
    EXPECT_EQ(w(fib_fmt_vrfid(buf, sizeof buf, 0x60000000u)), "0x60000000");
    EXPECT_EQ(w(fib_fmt_vr_id(buf, sizeof buf, 1)), "0x1");
    EXPECT_EQ(w(fib_fmt_route_version(buf, sizeof buf, 0xffffffffffffffffull)), "18446744073709551615");
    EXPECT_EQ(w(fib_fmt_pthread(buf, sizeof buf, 140000000000ull)), "140000000000");
    EXPECT_EQ(w(fib_fmt_route_forward_class(buf, sizeof buf, 0)), "N/A");
    EXPECT_EQ(w(fib_fmt_route_forward_class(buf, sizeof buf, 255)), "255");
    EXPECT_EQ(w(fib_fmt_nhid(buf, sizeof buf, 0)), "DISABLED(0)");
    EXPECT_EQ(w(fib_fmt_nhid(buf, sizeof buf, 0x20)), "0x20");
    // The two highest 64-bit values are reserved and have words of their own. The value just below
    // them, ending in fd, must still print as an ordinary hex number.
    EXPECT_EQ(w(fib_fmt_encap_id(buf, sizeof buf, 0xfffffffffffffffeull)), "N/A");
    EXPECT_EQ(w(fib_fmt_encap_id(buf, sizeof buf, 0xffffffffffffffffull)), "INVALID");
    EXPECT_EQ(w(fib_fmt_encap_id(buf, sizeof buf, 0x10)), "0x10");
    EXPECT_EQ(w(fib_fmt_encap_id(buf, sizeof buf, 0xfffffffffffffffdull)), "0xfffffffffffffffd");

    EXPECT_STREQ(fib_dbg_fmt_tableid(0x10), "0x10");
    EXPECT_STREQ(fib_dbg_fmt_nhid(0), "DISABLED(0)");
    EXPECT_STREQ(fib_dbg_fmt_encap_id(0xfffffffffffffffeull), "N/A");
    EXPECT_STREQ(fib_dbg_fmt_route_forward_class(0), "N/A");
}

TEST(FmtNumberForms, TimeInLocalTime) {
    // The form prints local time, so the zone is fixed to make the expected texts hold on each
    // machine; tzset makes the C library take up the change. The setting stays in force for later
    // tests in the process.
    setenv("TZ", "UTC", 1);
    tzset();
    // Only a zero stamp means "not recorded": 1 ns is a real time and prints as the epoch with 000
    // ms. In the second row 1700000000 s gives 22:13:20 on 14 November, and 123456789 ns gives
    // .123.
    const struct {
        uint64_t nsec;
        const char *expected;
    } cases[] = {
        {0, "Not Yet Recorded"},
        {1700000000ull * 1000000000ull + 123456789ull, "Nov 14 22:13:20.123"},
        {1699000000ull * 1000000000ull + 7000000ull, "Nov  3 08:26:40.007"},  // day padded, ms 3 digits
        {1, "Jan  1 00:00:00.000"},
    };
    for (const auto &c : cases) {
        char buf[64] = "";
        EXPECT_EQ(fib_fmt_time_nsec(buf, sizeof buf, c.nsec), std::strlen(c.expected));
        EXPECT_STREQ(buf, c.expected);
        EXPECT_STREQ(fib_dbg_fmt_time_nsec(c.nsec), c.expected);
    }
    // Seven bytes hold "Nov 14" and its terminator, so the count saturates at 7.
    char small[7];
    EXPECT_EQ(fib_fmt_time_nsec(small, sizeof small, 1700000000ull * 1000000000ull), sizeof small);
    EXPECT_STREQ(small, "Nov 14");
}

// Installs an interface-name hook that names 0x40 only, and removes it afterwards.
class FmtInterfaceNames : public ::testing::Test {
protected:
    // The hook returns the number of characters it wrote, and 0 stands for no name, on which the
    // forms fall back to the handle. It is static because the hook record holds a plain function
    // pointer.
    static size_t name_hook(char *buf, size_t size, uint32_t ifh) {
        if (ifh == 0x40) {
            return fib_snprintf(buf, size, "Gi0/0/0/1");
        }
        return ifh == 0x99 ? 1000 : 0;  // 0x99: a hook that claims more than it was given
    }
    // The record is shared by the whole process. Without the reset in TearDown, tests outside this
    // fixture would see the made-up interface name.
    void SetUp() override { fib_format_lib_get_hooks()->ifh_name = name_hook; }
    void TearDown() override { fib_format_lib_get_hooks()->ifh_name = nullptr; }
};

using IfhWriter = size_t (*)(char *, size_t, ifhtype);

// Accepts cut texts as well as whole ones. The size must lie between 1 and 64, the real size of
// the buffer. The order in which the arguments are evaluated does not matter, because the text is
// read inside the check, after the writer has returned.
std::string ifh_text(IfhWriter writer, ifhtype ifh, size_t size = 64) {
    char buf[64];
    std::memset(buf, 'X', sizeof buf);
    expect_saturated_count(writer(buf, size, ifh), buf, size);
    return buf;
}

TEST_F(FmtInterfaceNames, HandleForms) {
    EXPECT_EQ(ifh_text(fib_fmt_ifh_short, 0), "NULLIFHNDL");
    EXPECT_EQ(ifh_text(fib_fmt_ifh_short, 0x40), "0x40");
    EXPECT_EQ(ifh_text(fib_fmt_ifhtype, 0), "ifh:NULLIFHNDL");
    EXPECT_EQ(ifh_text(fib_fmt_ifhtype, 0x40), "ifh:0x40");
    EXPECT_EQ(ifh_text(fib_fmt_ifh_name, 0), "NULLIFHNDL");
    EXPECT_EQ(ifh_text(fib_fmt_ifh_name, 0x40), "Gi0/0/0/1");
    EXPECT_EQ(ifh_text(fib_fmt_ifh_name, 0x41), "0x41");  // the hook writes nothing
    EXPECT_EQ(ifh_text(fib_fmt_ifh_and_name, 0), "NULLIFHNDL");
    EXPECT_EQ(ifh_text(fib_fmt_ifh_and_name, 0x40), "Gi0/0/0/1(0x40)");
    EXPECT_EQ(ifh_text(fib_fmt_ifh_and_name, 0x41), "0x41");
    // The name and the handle together do not fit in 5 bytes; what remains is the first four
    // characters of the name.
    EXPECT_EQ(ifh_text(fib_fmt_ifh_and_name, 0x40, 5), "Gi0/");
    EXPECT_STREQ(fib_dbg_fmt_ifh_and_name(0x40), "Gi0/0/0/1(0x40)");
    EXPECT_STREQ(fib_dbg_fmt_ifhtype(0x41), "ifh:0x41");

    char buf[8];
    // The hook claims 1000 characters for an 8-byte buffer, and the count must be held to 8. The
    // text is not compared, since the hook wrote none.
    EXPECT_EQ(fib_fmt_ifh_and_name(buf, sizeof buf, 0x99), sizeof buf);  // never past the buffer
    EXPECT_EQ(fib_fmt_ifh_name(buf, 0, 0x40), 0u);

    // Removing the hook in mid-test checks the path with no hook at all, apart from a hook that
    // returns 0. TearDown sets the same null again, which changes nothing.
    fib_format_lib_get_hooks()->ifh_name = nullptr;
    EXPECT_EQ(ifh_text(fib_fmt_ifh_name, 0x40), "0x40");
    EXPECT_EQ(ifh_text(fib_fmt_ifh_and_name, 0x40), "0x40");
}

TEST(FmtLabelForms, NumbersNamesAndUnknown) {
    // Values below 16 are special and show as unknown when unnamed; 16 to 1048575, the 20-bit
    // maximum, print as numbers; from 0x100000 on, named values start again. The hex value is
    // added only behind a name: 14 becomes "oam-alert-label(0xe)", but 16 stays "16".
    const struct {
        uint32_t label;
        const char *plain;
        const char *with_value;
    } cases[] = {
        {0, "explicit-null", "explicit-null(0)"},
        {3, "implicit-null", "implicit-null(0x3)"},
        {4, "??label:4??", "??label:4??"},
        {14, "oam-alert-label", "oam-alert-label(0xe)"},
        {15, "??label:15??", "??label:15??"},
        {16, "16", "16"},
        {1048575, "1048575", "1048575"},
        {0x100000, "any-label", "any-label(0x100000)"},
        {0x100004, "pop", "pop(0x100004)"},
        {0x100006, "pop-to-vc-label", "pop-to-vc-label(0x100006)"},
        {0x100007, "??label:1048583??", "??label:1048583??"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(written(fib_fmt_mpls_label, c.label), c.plain);
        EXPECT_EQ(written(fib_fmt_mpls_label_and_value, c.label), c.with_value);
        EXPECT_STREQ(fib_dbg_fmt_mpls_label(c.label), c.plain);
        EXPECT_STREQ(fib_dbg_fmt_mpls_label_and_value(c.label), c.with_value);
    }
}

using PrefixWriter = size_t (*)(char *, size_t, const fib_prefix_st *);

// The size must lie between 1 and 128. The prefix may be null, which the writers turn into a text
// of their own.
std::string prefix_text(PrefixWriter writer, const fib_prefix_st *pfx, size_t size = 128) {
    char buf[128];
    std::memset(buf, 'X', sizeof buf);
    expect_saturated_count(writer(buf, size, pfx), buf, size);
    return buf;
}

// Address bytes are in network order. Prefix records just point at their address, so these arrays
// must outlive the records built on them.
constexpr uint8_t kV4[4] = {10, 1, 0, 0};
constexpr uint8_t kV6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST_F(FmtInterfaceNames, PrefixForms) {
    // A link-local key is 20 bytes: a 4-byte interface handle, then the 16-byte IPv6 address. That
    // is the 160 bits given as its length.
    uint8_t link_local[20] = {0, 0, 0, 0, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint32_t ifh = 0x40;
    std::memcpy(link_local, &ifh, sizeof ifh);  // host byte order
    // Read as a big-endian word this is 0x00010800. Its top 20 bits are 0x10, label 16, and the
    // next bit is 1, so the text is "16/1"; those 21 bits are the length in the table.
    const uint8_t mpls_16_eos[4] = {0x00, 0x01, 0x08, 0x00};
    // The word is 0x00003000: label 3, shown by its name, with the following bit 0.
    const uint8_t mpls_3[4] = {0x00, 0x00, 0x30, 0x00};

    // The third field is the number of bytes held at the address. The full form adds "/length" for
    // IP only: an MPLS text already ends in its bit, and an unknown protocol shows no length. A
    // null address still gets its length, "NULL/16".
    const struct {
        fib_prefix_st pfx;
        const char *addr;
        const char *prefix;
    } cases[] = {
        {{0, 16, 0, kV4}, "10.1.0.0", "10.1.0.0/16"},
        {{1, 64, 0, kV6}, "2001:db8::1", "2001:db8::1/64"},
        {{1, 160, 20, link_local}, "fe80::1%Gi0/0/0/1", "fe80::1%Gi0/0/0/1/160"},
        {{2, 21, 0, mpls_16_eos}, "16/1", "16/1"},
        {{2, 21, 0, mpls_3}, "implicit-null/0", "implicit-null/0"},
        {{3, 8, 0, kV4}, "??protocol:3??", "??protocol:3??"},
        {{0, 16, 0, nullptr}, "NULL", "NULL/16"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(prefix_text(fib_fmt_prefix_addr, &c.pfx), c.addr);
        EXPECT_EQ(prefix_text(fib_fmt_prefix, &c.pfx), c.prefix);
        EXPECT_STREQ(fib_dbg_fmt_prefix(&c.pfx), c.prefix);
    }
    // A null record, unlike a null address, has no length to show, so both forms give the bare
    // word.
    EXPECT_EQ(prefix_text(fib_fmt_prefix_addr, nullptr), "NULL");
    EXPECT_EQ(prefix_text(fib_fmt_prefix, nullptr), "NULL");
    EXPECT_STREQ(fib_dbg_fmt_prefix_addr(nullptr), "NULL");

    // Without a name the link-local key shows the handle.
    fib_format_lib_get_hooks()->ifh_name = nullptr;
    const fib_prefix_st ll{1, 160, 20, link_local};
    EXPECT_EQ(prefix_text(fib_fmt_prefix_addr, &ll), "fe80::1%0x40");
}

TEST(FmtPrefixForms, LengthOf160OnA16ByteAddressReadsOnlyThoseBytes) {
    // A length of 160 from the wire on an address of 16 bytes, in a block of exactly that size
    // (under ASan a read of the 20 bytes of a link-local key fails).
    const std::unique_ptr<uint8_t[]> addr(
        new uint8_t[16]{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    // 19 is the largest count that still falls short of the 20 bytes of a link-local key. The form
    // must go by the count held and not by the length, though the length is still printed as 160.
    for (uint32_t held : {0u, 16u, 19u}) {
        const fib_prefix_st pfx{1, 160, held, addr.get()};
        EXPECT_EQ(prefix_text(fib_fmt_prefix_addr, &pfx), "fe80::1") << held;
        EXPECT_EQ(prefix_text(fib_fmt_prefix, &pfx), "fe80::1/160") << held;
    }
}

TEST(FmtPrefixForms, SizesAndFailedConversion) {
    const fib_prefix_st v4{0, 16, 0, kV4};
    const fib_prefix_st v6{1, 64, 0, kV6};
    char buf[8] = "XXXXXXX";
    EXPECT_EQ(fib_fmt_prefix_addr(buf, 0, &v4), 0u);
    // Size 0 wins over the null prefix: not even "NULL" may be written.
    EXPECT_EQ(fib_fmt_prefix(buf, 0, nullptr), 0u);
    EXPECT_STREQ(buf, "XXXXXXX");
    // A short buffer cuts the text like any other writer.
    EXPECT_EQ(prefix_text(fib_fmt_prefix, &v4, 5), "10.1");

    // The failure is armed afresh before each call. A failed conversion must leave an empty text
    // with count 0, and the full form must not add a lone "/16" or "/64".
    for (const fib_prefix_st *pfx : {&v4, &v6}) {
        plat::testing::fail_call("zu_inet_ntop");
        EXPECT_EQ(prefix_text(fib_fmt_prefix_addr, pfx), "");
        plat::testing::fail_call("zu_inet_ntop");
        EXPECT_EQ(prefix_text(fib_fmt_prefix, pfx), "");
    }
    // Drops any failure still armed, so that it cannot hit a conversion in a later test.
    plat::testing::clear_failures();
}

TEST(FmtPrefixForms, NextHopAddress) {
    char buf[64];
    EXPECT_EQ(fib_fmt_nh_addr_buf(buf, sizeof buf, 0, kV4), 8u);
    EXPECT_STREQ(buf, "10.1.0.0");
    // The low 16 bits of 0x10000 are 0, the IPv4 protocol, so a narrowed value would wrongly print
    // 10.1.0.0.
    fib_fmt_nh_addr_buf(buf, sizeof buf, 0x10000, kV4);  // not cut to 16 bits
    EXPECT_STREQ(buf, "??protocol:65536??");
    EXPECT_STREQ(fib_dbg_fmt_nh_addr_buf(1, kV6), "2001:db8::1");
    EXPECT_STREQ(fib_dbg_fmt_nh_addr_buf(1, nullptr), "NULL");
}

TEST(FmtConverters, TypeTablesAtTheirBoundaries) {
    // 0 means no counterpart. The two directions are not mirror images: 15, 25, 87, 99 and 100
    // convert from object type to data type but give 0 the other way.
    const struct {
        uint32_t type, data_of_object, object_of_data;
    } cases[] = {
        {0, 0, 0},    {1, 0, 0},     {2, 2, 2},       {10, 10, 10}, {11, 0, 0},          {12, 0, 0},
        {13, 13, 13}, {15, 15, 0},   {16, 0, 0},      {24, 0, 0},   {25, 25, 0},         {26, 26, 26},
        {42, 42, 42}, {43, 0, 0},    {87, 87, 0},     {88, 88, 88}, {96, 0, 0},          {98, 98, 98},
        {99, 99, 0},  {100, 100, 0}, {101, 101, 101}, {102, 0, 0},  {0xffffffffu, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fib_object_type2data_type(c.type), c.data_of_object) << c.type;
        EXPECT_EQ(fib_data_type2object_type(c.type), c.object_of_data) << c.type;
    }
    // Every data type with an object type goes back to itself.
    for (uint32_t t = 0; t < 110; ++t) {
        const uint32_t o = fib_data_type2object_type(t);
        EXPECT_TRUE(o == 0 || (o == t && fib_object_type2data_type(t) == t)) << t;
    }
}

TEST(FmtConverters, KalpGroupNameToRouteSource) {
    // The index is the group name and the entry its route source. Index 5 is the group called
    // "none" and 6 is already unnamed; both give 12, as do larger values.
    const uint32_t expected[] = {7, 7, 5, 5, 14, 12, 12};
    for (uint32_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(fib_kalp_grpname2route_src(i), expected[i]) << i;
    }
    EXPECT_EQ(fib_kalp_grpname2route_src(9), 12u);
    EXPECT_EQ(fib_kalp_grpname2route_src(0xffffffffu), 12u);
}

bool logged(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        // rfind with position 0 matches only at the start of the line, so just lines with this
        // library's prefix count. The text itself may stand anywhere in the line.
        if (line.text.rfind("fmt values ", 0) == 0 && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(FmtReporters, UnmappedLinkTypeAndProtocol) {
    // Clears lines logged by earlier tests; the exact count at the end depends on it.
    plat::testing::reset();
    fib_linktype2proto_error(7);
    fib_proto2linktype_error(9);
    EXPECT_TRUE(logged("Unexpected linktype 7"));
    EXPECT_TRUE(logged("Unexpected protocol 9"));
    EXPECT_EQ(plat::testing::syslog_lines().size(), 2u);
}

TEST(FmtReporters, RetryTypeValidInMainThread) {
    plat::testing::reset();
    // The function and the table it is compared with must agree for types 0 to 36. The table is
    // indexed directly here, so the loop must not run to 37, the first value that the function
    // rejects.
    for (uint32_t t = 0; t < 37; ++t) {
        const bool main = t == 10 || t == 19 || t == 29;
        EXPECT_EQ(fib_retry_type_valid_main_thread(t), main) << t;
        EXPECT_EQ(FIB_RETRY_TYPE_VALID_IN_MAIN_THREAD[t], main ? 1 : 0) << t;
    }
    // Checked before the bad values are tried: a type in range must log nothing, even when the
    // answer is false.
    EXPECT_TRUE(plat::testing::syslog_lines().empty());
    EXPECT_FALSE(fib_retry_type_valid_main_thread(37));
    EXPECT_FALSE(fib_retry_type_valid_main_thread(0xffffffffu));
    EXPECT_TRUE(logged("Retry type 37 out of range"));
    // Two rejected values leave two lines, so a repeated report is not suppressed.
    EXPECT_EQ(plat::testing::syslog_lines().size(), 2u);
}

}  // namespace
