// The system database's registration side on a small generated table: queries routed to the
// longest registered bound path ("&&" for any one segment), item paths parsed into present and
// absent arguments, handlers chosen by operation, data lists that keep copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/hivetree.h"
#include "plat/testing.h"
#include "plat/testing_hivetree.h"

namespace {

using plat::testing::hivetree_edm_datalist;
using plat::testing::hivetree_edm_get;
using plat::testing::hivetree_edm_set;

// What the last handler saw.
std::string g_seen;
// Static storage, because get_pair hands out a pointer to it that is read after the handler has
// returned.
uint32_t g_answer[2];

// Writes its context number, the absent mask and each argument into g_seen, so one string
// comparison checks both the routing and the parse. The context must point to an int.
zerkno get_pair(hivetree_edm_get_info_td *info, bgen_args_td *args) {
    g_seen = "get ctx=" + std::to_string(*static_cast<int *>(info->info_ctx)) +
             " absent=" + std::to_string(args->absent);
    for (uint32_t i = 0; i < args->count; ++i) {
        // Values are printed in decimal although paths give them in hexadecimal: "1f" shows as 31,
        // and an absent one as "-".
        g_seen += args->value[i] != nullptr ? " " + std::to_string(*args->value[i]) : " -";
    }
    g_answer[0] = args->value[0] != nullptr ? *args->value[0] : 0;
    info->data_kind = HIVETREE_EDM_KIND_BAG;
    info->data = g_answer;
    info->data_len = sizeof g_answer;
    return 0;
}
// 77 is a code of the handler's own, so the test can tell that it ran and refused from a path that
// found no handler.
zerkno set_one(hivetree_edm_set_info_td *, bgen_args_td *args) { return args->absent == 0 ? 0 : 77; }
// Fills a list from a local buffer that is changed between the two adds and gone on return, so the
// test's later comparison holds only if each add copied its bytes.
zerkno list_pair(hivetree_edm_get_info_td *info, bgen_args_td *) {
    EXPECT_EQ(hivetree_edm_datalist_create(&info->datalist), 0u);
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(hivetree_edm_datalist_add(info->datalist, "pair/1,2", 7, 0, buf, 4), 0u);
    std::memset(buf, 'z', sizeof buf);  // the list holds its own copy
    EXPECT_EQ(hivetree_edm_datalist_add(info->datalist, "pair/3,4", 7, 0, buf, 2), 0u);
    return 0;
}

constexpr uint32_t N = BGEN_NONE;
// "pair/<a>,<b>" (get, data list) and "one/<a>" (set).
const bgen_parse_entry_td kParse[] = {
    {"pair", 0, BGEN_KIND_NAME, 2, 1, N, 0, 1, 0, {}}, {"one", 0, BGEN_KIND_NAME, 4, N, N, 0, 1, 0, {}},
    {nullptr, 0, BGEN_KIND_ARG, 3, N, N, 0, 2, 0, {}}, {nullptr, 0, BGEN_KIND_ARG, N, N, 0, 0, 0, 0, {}},
    {nullptr, 0, BGEN_KIND_ARG, N, N, 1, 0, 0, 0, {}},
};
// The order matters: terminal 0 is reached through both argument entries of "pair", terminal 1
// through the single one of "one". The null slots are what makes a get on "one" and a set on
// "pair" give no match.
const bgen_term_entry_td kTerms[] = {{{}, get_pair, nullptr, {}, list_pair},
                                     {{}, nullptr, set_one, {}, nullptr}};
const bgen_data_td kBgen = {kParse, kTerms, 2, 0, {}};

// Adds the table and forwards the rest. The context argument can be dropped here because the same
// pointer also travels in info->info_ctx.
zerkno get_cb(hivetree_handle_t *h, void *, const char *bound, const char *item,
              hivetree_edm_get_info_td *info, uint32_t flags) {
    return backend_edm_get(&kBgen, h, bound, item, info, flags);
}
zerkno set_cb(hivetree_handle_t *h, void *, const char *bound, const char *item,
              hivetree_edm_set_info_td *info, uint32_t flags) {
    return backend_edm_set(&kBgen, h, bound, item, info, flags);
}
zerkno list_cb(hivetree_handle_t *h, void *, const char *bound, const char *item,
               hivetree_edm_get_info_td *info, uint32_t flags) {
    return backend_edm_datalist(&kBgen, h, bound, item, info, flags);
}

TEST(HivetreeEdm, RoutesParsesAndCopies) {
    plat::testing::reset();
    const hivetree_edm_handlers_td handlers = {nullptr, get_cb, set_cb, {}, list_cb};
    // The two values show up as ctx=1 or ctx=2 in g_seen and so tell which binding answered.
    int main_ctx = 1, node_ctx = 2;
    hivetree_handle_t *main = nullptr, *node = nullptr;
    ASSERT_EQ(_hivetree_bind(&main, "/oper/x/&&/", 18), 0u);
    ASSERT_EQ(_hivetree_bind(&node, "/oper/x/node/5/", 2), 0u);
    // Not registered yet: nothing answers.
    EXPECT_EQ(hivetree_edm_get("/oper/x/a/pair/1,2").code, HIVETREE_E_NO_MATCH);
    // Both registrations write to the same word; its value is not checked.
    uint32_t word = 0;
    ASSERT_EQ(hivetree_register_edm(main, "", &handlers, nullptr, 0, 0, &main_ctx, 0, &word), 0u);
    ASSERT_EQ(hivetree_register_edm(node, "", &handlers, nullptr, 0, 0, &node_ctx, 0, &word), 0u);

    // An empty seen means that no item handler may have run.
    struct Case {
        const char *path;
        zerkno code;
        const char *seen;
    };
    const Case cases[] = {
        {"/oper/x/a/pair/1f,2", 0, "get ctx=1 absent=0 31 2"},
        {"/oper/x/node/5/pair/0x10,FF", 0, "get ctx=2 absent=0 16 255"},  // the longer bound path
        {"/oper/x/node/pair/1,2", 0, "get ctx=1 absent=0 1 2"},           // "&&" takes "node"
        {"/oper/x/a/pair/,7", 0, "get ctx=1 absent=1 - 7"},
        {"/oper/x/a/pair/*", 0, "get ctx=1 absent=3 - -"},
        {"/oper/x/a/pair", 0, "get ctx=1 absent=3 - -"},
        {"/oper/x/a/pair/1,2,3", HIVETREE_E_NO_MATCH, ""},
        {"/oper/x/a/pair/1g", HIVETREE_E_NO_MATCH, ""},
        {"/oper/x/a/pair/123456789", HIVETREE_E_NO_MATCH, ""},
        {"/oper/x/a/one/1", HIVETREE_E_NO_MATCH, ""},  // no get handler
        {"/oper/x/a/", HIVETREE_E_NO_MATCH, ""},
        {"/oper/y/a/pair/1", HIVETREE_E_NO_MATCH, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Without this a failed lookup would be compared with the text left by the case before it.
        g_seen.clear();
        const auto reply = hivetree_edm_get(c.path);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(g_seen, c.seen);
        if (c.code == 0) {
            // Two 32-bit values. The assertion stands inside the success branch because a failed
            // query returns no data.
            ASSERT_EQ(reply.data.size(), 8u);
            EXPECT_EQ(reply.kind, HIVETREE_EDM_KIND_BAG);
        }
    }
    EXPECT_EQ(hivetree_edm_set("/oper/x/a/one/1"), 0u);
    // The missing argument is filled in as absent, so the handler runs and gives its own 77. The
    // next query parses too but ends at a terminal without a set handler.
    EXPECT_EQ(hivetree_edm_set("/oper/x/a/one"), 77u);
    EXPECT_EQ(hivetree_edm_set("/oper/x/a/pair/1,2"), HIVETREE_E_NO_MATCH);

    // The arguments play no part in the answer; list_pair returns the same two entries for
    // whatever parses.
    const auto list = hivetree_edm_datalist("/oper/x/a/pair/1,2");
    ASSERT_EQ(list.code, 0u);
    ASSERT_EQ(list.list.size(), 2u);
    EXPECT_EQ(list.list[0].path, "pair/1,2");
    // The buffer held "zzzz" by the time the second entry was added, so the first must still read
    // "abcd".
    EXPECT_EQ(*list.list[0].data, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(*list.list[1].data, (std::vector<uint8_t>{'z', 'z'}));
    // The query must have freed the handler's list after copying it.
    EXPECT_EQ(plat::testing::hivetree_lists_live(), 0);

    // Unbound, the node path falls back to the main binding.
    _hivetree_unbind(node);
    g_seen.clear();
    // The main binding now takes "node" for "&&" and leaves "5/pair/1", whose first token is
    // neither a name nor an argument at the top level.
    EXPECT_EQ(hivetree_edm_get("/oper/x/node/5/pair/1").code, HIVETREE_E_NO_MATCH);
    EXPECT_EQ(hivetree_edm_get("/oper/x/node/pair/1").code, 0u);
    // The second argument is missing, so bit 1 is set and the mask is 2.
    EXPECT_EQ(g_seen, "get ctx=1 absent=2 1 -");
    int coid = 0;
    EXPECT_EQ(hivetree_conn_to_coid(main, &coid), 0u);
    EXPECT_GE(coid, 0);
    // A reset does not drop live bindings, so the test has to unbind its own.
    _hivetree_unbind(main);
    EXPECT_TRUE(plat::testing::hivetree_bindings().empty());
}

}  // namespace
