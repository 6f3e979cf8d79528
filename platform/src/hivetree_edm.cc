// The system database's registration side: bindings of paths, backend registrations, queries
// routed to the longest bound path, and the backend machinery that parses an item path with a
// process's generated tables and runs the item's handler.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hivetree_internal.h"
#include "plat/testing_hivetree.h"
#include "state.h"

namespace {

// Returned for null arguments by the bind, registration and backend calls below.
constexpr zerkno kBadArg = 22;
// Bound on the entries a parse visits: the tables are the caller's, a broken link must not loop.
constexpr unsigned kMaxParseSteps = 4096;

// The mutex guards every field. A handle in bindings is created by _hivetree_bind and deleted by
// _hivetree_unbind, while binds_made keeps its own record of each bind, so it still lists bindings
// that are gone.
struct Registry {
    std::mutex mu;
    std::vector<hivetree_handle *> bindings;  // live ones, in the order bound
    std::vector<plat::testing::HivetreeBinding> binds_made;
    int unbinds = 0;
    int next_coid = 1000;
    std::uint32_t next_reg = 1;
};

// The registry is built on first use and never deleted. The reset hook clears the bind history and
// the unbind count but keeps the live bindings and both number sequences, so a handle held across
// a reset stays usable. The hook calls registry() itself, so it must not run before this
// initializer has returned.
Registry &registry() {
    static Registry *r = [] {
        auto *created = new Registry;
        plat::detail::add_reset_hook([] {
            Registry &g = registry();
            std::lock_guard lock(g.mu);
            g.binds_made.clear();
            g.unbinds = 0;
        });
        return created;
    }();
    return *r;
}

// Empty pieces are dropped, so leading, trailing and doubled slashes make no difference:
// "/oper/x/&&/" gives "oper", "x", "&&". The views point into the caller's string, which must
// outlive the result.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // After a trailing slash start equals the size; find and substr accept that position and yield
    // one last empty piece, which is dropped.
    while (start <= path.size()) {
        const std::size_t at = path.find('/', start);
        const std::string_view seg = path.substr(start, at == std::string_view::npos ? at : at - start);
        if (!seg.empty()) {
            out.push_back(seg);
        }
        if (at == std::string_view::npos) {
            break;
        }
        start = at + 1;
    }
    return out;
}

// A hexadecimal argument; absent when empty or "*"; false when it is not a number.
bool parse_arg(std::string_view text, bool *absent, std::uint32_t *value) {
    *absent = text.empty() || text == "*";
    *value = 0;
    if (*absent) {
        return true;
    }
    // The size must exceed 2, so a bare "0x" keeps its "x" and is refused as a non-digit in the
    // loop below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // Eight hexadecimal digits fill 32 bits, so the sum below cannot overflow. A ninth digit is
    // refused even when it is a leading zero.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    std::uint32_t v = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        if (d < 0) {
            return false;
        }
        // For "1f" v goes from 1 to 1 * 16 + 15 = 31.
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    *value = v;
    return true;
}

// After a parse, args.value points into values of this same object, so a Parsed must stay where it
// was filled: a copy would still point at the original's numbers.
struct Parsed {
    const bgen_term_entry_td *term = nullptr;
    bgen_args_td args{};
    std::uint32_t values[BGEN_MAX_ARGS] = {};
};

// Walks the tables along the item path: names match a fixed entry of the level, anything else
// the level's argument entry; arguments of one segment are split at ",". At the end of the path
// the remaining argument entries are taken as absent down to the first terminal.
bool parse(const bgen_data_td *bgen, std::string_view item_path, Parsed *out) {
    if (bgen->parse == nullptr || bgen->terms == nullptr) {
        return false;
    }
    // "pair/1f,2" becomes "pair", "1f", "2". Unlike an empty path segment, an empty piece beside a
    // comma is kept, so ",7" gives "" and "7" and the first argument counts as absent. Names and
    // arguments share this one list, so "pair,1,2" parses just like "pair/1,2".
    std::vector<std::string_view> tokens;
    for (std::string_view seg : segments(item_path)) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t at = seg.find(',', start);
            tokens.push_back(seg.substr(start, at == std::string_view::npos ? at : at - start));
            if (at == std::string_view::npos) {
                break;
            }
            start = at + 1;
        }
    }
    // A query for the bound path itself leaves no item to look up. Past this check the loop runs
    // at least once, so at is set before the descent uses it.
    if (tokens.empty()) {
        return false;
    }
    // One budget covers both the sibling scans and the descent at the end, so a cycle in either
    // kind of link ends in a failed parse.
    unsigned steps = 0;
    std::uint32_t level = 0;  // first entry of the level being matched
    const bgen_parse_entry_td *at = nullptr;
    // Appends one argument and fails when the handler's array is full. An absent one still takes
    // its position: it gets a null pointer and its bit in the mask. For ",7" count ends at 2,
    // absent at 1, value[0] is null and value[1] points to 7.
    auto add_arg = [&](bool absent, std::uint32_t value) {
        const std::uint32_t n = out->args.count;
        if (n >= BGEN_MAX_ARGS) {
            return false;
        }
        out->values[n] = value;
        out->args.value[n] = absent ? nullptr : &out->values[n];
        out->args.absent |= absent ? (1u << n) : 0u;
        out->args.count = n + 1;
        return true;
    };
    for (std::string_view token : tokens) {
        // Tokens are left but the last matched entry has no children, as for the third argument of
        // "pair/1,2,3" when the table takes two.
        if (level == BGEN_NONE) {
            return false;
        }
        const bgen_parse_entry_td *name_match = nullptr, *arg_entry = nullptr;
        // The scan goes on past an argument entry because a name later in the level takes
        // precedence over it. Of several argument entries the first one counts.
        for (std::uint32_t i = level; i != BGEN_NONE; i = bgen->parse[i].sibling) {
            if (++steps > kMaxParseSteps) {
                return false;
            }
            const bgen_parse_entry_td &e = bgen->parse[i];
            if (e.kind == BGEN_KIND_NAME && e.name != nullptr && token == e.name) {
                name_match = &e;
                break;
            }
            if (e.kind == BGEN_KIND_ARG && arg_entry == nullptr) {
                arg_entry = &e;
            }
        }
        if (name_match != nullptr) {
            at = name_match;
        } else if (arg_entry != nullptr) {
            bool absent = false;
            std::uint32_t value = 0;
            // There is no backtracking: a token that matches no name and is not a hexadecimal
            // number fails the whole parse.
            if (!parse_arg(token, &absent, &value) || !add_arg(absent, value)) {
                return false;
            }
            at = arg_entry;
        } else {
            return false;
        }
        level = at->child;
    }
    // Fills in what the path left out. "pair" with two argument levels below it adds two absent
    // arguments, giving a mask of 3. An entry that has a terminal ends the walk even if it also
    // has children.
    while (at->terminal == BGEN_NONE) {
        if (at->child == BGEN_NONE || ++steps > kMaxParseSteps) {
            return false;
        }
        // Just the first entry of the child level is looked at, so a level that begins with a name
        // cannot be skipped over as absent.
        at = &bgen->parse[at->child];
        if (at->kind != BGEN_KIND_ARG || !add_arg(true, 0)) {
            return false;
        }
    }
    // The index comes from the caller's table, so it is checked before it is used on terms.
    if (at->terminal >= bgen->term_count) {
        return false;
    }
    out->term = &bgen->terms[at->terminal];
    return true;
}

// The registered binding a query goes to, and the item path below it.
hivetree_handle *route(const std::string &query, std::string *item_path) {
    // These views refer to query, which stays alive for the whole call, so the item path can be
    // built from them at the end.
    const auto q = segments(query);
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    hivetree_handle *best = nullptr;
    std::size_t best_len = 0;
    for (hivetree_handle *h : r.bindings) {
        // A path that is bound but has no handlers yet must not hide a shorter one that can
        // answer.
        if (!h->registered) {
            continue;
        }
        const auto b = segments(h->path);
        // A binding longer than the query cannot match. Between equal lengths the one bound first
        // stays, and a literal segment gets no preference over "&&". The null test on best lets a
        // binding with no segments, such as "/", be chosen at all.
        if (b.size() > q.size() || (best != nullptr && b.size() <= best_len)) {
            continue;
        }
        bool ok = true;
        for (std::size_t i = 0; i < b.size() && ok; ++i) {
            ok = b[i] == "&&" || b[i] == q[i];
        }
        if (ok) {
            best = h;
            best_len = b.size();
        }
    }
    if (best != nullptr) {
        item_path->clear();
        // Joins the remaining segments with single slashes, so "/oper/x/a//pair/1,2" below
        // "/oper/x/&&/" gives "pair/1,2". Without a match item_path is left as it was.
        for (std::size_t i = best_len; i < q.size(); ++i) {
            *item_path += (i > best_len ? "/" : "");
            *item_path += q[i];
        }
    }
    return best;
}

}  // namespace

extern "C" {

// Creates the handle that the other calls take; it lives until _hivetree_unbind. Binding alone
// answers no query, since route passes over it until hivetree_register_edm has run. The same path
// may be bound more than once, and each bind gives a separate handle.
zerkno _hivetree_bind(hivetree_handle_t **handle, const char *path, uint32_t flags) {
    std::uint32_t status = 0;
    // The requested failure is tested before the arguments, so it is reported even for a call that
    // would be refused anyway.
    if (plat::detail::should_fail("_hivetree_bind", &status)) {
        return status;
    }
    if (handle == nullptr || path == nullptr) {
        return kBadArg;
    }
    auto *h = new hivetree_handle;
    h->path = path;
    h->flags = flags;
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    h->coid = r.next_coid++;
    r.bindings.push_back(h);
    // The history entry holds the path and flags as they were at bind time; a later registration
    // does not change it.
    r.binds_made.push_back({h->path, flags});
    *handle = h;
    return 0;
}

void _hivetree_unbind(hivetree_handle_t *handle) {
    if (handle == nullptr) {
        return;
    }
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    // A handle that is not in the list is ignored and not counted.
    for (auto it = r.bindings.begin(); it != r.bindings.end(); ++it) {
        if (*it == handle) {
            r.bindings.erase(it);
            ++r.unbinds;
            delete handle;
            return;
        }
    }
}

// Attaches handlers to a bound path and makes it visible to route. The handler table is copied, so
// the caller's may be a temporary, but reg_ctx and evm are kept as bare pointers. Registering the
// same handle again replaces all of this and draws a new reg_word.
zerkno hivetree_register_edm(hivetree_handle_t *handle, const char *name,
                             const hivetree_edm_handlers_td *handlers, void *evm, uint32_t, uint32_t,
                             void *reg_ctx, uint32_t, uint32_t *reg_word) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("hivetree_register_edm", &status)) {
        return status;
    }
    if (handle == nullptr || handlers == nullptr) {
        return kBadArg;
    }
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    handle->registered = true;
    handle->name = name != nullptr ? name : "";
    handle->handlers = *handlers;
    handle->reg_ctx = reg_ctx;
    handle->evm = evm;
    // The sequence is shared by all handles and starts at 1; the caller may pass null if it does
    // not want the number.
    handle->reg_word = r.next_reg++;
    if (reg_word != nullptr) {
        *reg_word = handle->reg_word;
    }
    return 0;
}

// The number is assigned at bind, counting up from 1000, so this works before the handle is
// registered.
zerkno hivetree_conn_to_coid(hivetree_handle_t *handle, int *coid) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("hivetree_conn_to_coid", &status)) {
        return status;
    }
    if (handle == nullptr || coid == nullptr) {
        return kBadArg;
    }
    *coid = handle->coid;
    return 0;
}

// Meant to be called from a registered get handler, which supplies its process's tables. An item
// path that does not parse and a terminal without a get handler give the same no-match code;
// otherwise the result is the item handler's own.
zerkno backend_edm_get(const bgen_data_td *bgen, hivetree_handle_t *, const char *, const char *item_path,
                       hivetree_edm_get_info_td *info, uint32_t) {
    if (bgen == nullptr || item_path == nullptr || info == nullptr) {
        return kBadArg;
    }
    // The arguments live on this stack frame, so an item handler must copy any value it wants to
    // keep after it returns.
    Parsed p;
    if (!parse(bgen, item_path, &p) || p.term->get == nullptr) {
        return HIVETREE_E_NO_MATCH;
    }
    return p.term->get(info, &p.args);
}

// Parses just as backend_edm_get does; the operation decides which slot of the terminal is used,
// so an item may be readable and still give no match here.
zerkno backend_edm_set(const bgen_data_td *bgen, hivetree_handle_t *, const char *, const char *item_path,
                       hivetree_edm_set_info_td *info, uint32_t) {
    if (bgen == nullptr || item_path == nullptr || info == nullptr) {
        return kBadArg;
    }
    Parsed p;
    if (!parse(bgen, item_path, &p) || p.term->set == nullptr) {
        return HIVETREE_E_NO_MATCH;
    }
    return p.term->set(info, &p.args);
}

zerkno backend_edm_datalist(const bgen_data_td *bgen, hivetree_handle_t *, const char *,
                            const char *item_path, hivetree_edm_get_info_td *info, uint32_t) {
    if (bgen == nullptr || item_path == nullptr || info == nullptr) {
        return kBadArg;
    }
    Parsed p;
    // The item's handler is expected to put its list into info; a terminal without a datalist slot
    // is no match.
    if (!parse(bgen, item_path, &p) || p.term->datalist == nullptr) {
        return HIVETREE_E_NO_MATCH;
    }
    return p.term->datalist(info, &p.args);
}

// Each list made is counted as live until hivetree_datalist_free takes it back, so the caller must
// free it once.
zerkno hivetree_edm_datalist_create(hivetree_datalist_t **list) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("hivetree_edm_datalist_create", &status)) {
        return status;
    }
    if (list == nullptr) {
        return kBadArg;
    }
    *list = new hivetree_datalist;
    plat::detail::hivetree_list_made();
    return 0;
}

// Name and bytes are copied, so the caller may reuse its buffer at once. Null data with length 0
// is stored as no value, while a non-null pointer with length 0 is stored as a value of no bytes.
zerkno hivetree_edm_datalist_add(hivetree_datalist_t *list, const char *name, uint32_t, uint32_t,
                                 const void *data, uint32_t len) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("hivetree_edm_datalist_add", &status)) {
        return status;
    }
    if (list == nullptr || name == nullptr || (data == nullptr && len != 0)) {
        return kBadArg;
    }
    list->paths.emplace_back(name);
    if (data != nullptr) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        list->data.emplace_back(std::vector<std::uint8_t>(bytes, bytes + len));
    } else {
        list->data.emplace_back(std::nullopt);
    }
    // Growing the vectors can move the strings and bytes they hold, which would leave the items
    // pointing at old storage.
    list->relink();
    return 0;
}

}  // extern "C"

namespace plat::testing {

std::vector<HivetreeBinding> hivetree_bindings() {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    std::vector<HivetreeBinding> out;
    for (const hivetree_handle *h : r.bindings) {
        out.push_back({h->path, h->flags, h->registered, h->name, h->reg_ctx, h->evm, h->reg_word});
    }
    return out;
}

// Includes bindings that have been unbound since, back to the last reset.
std::vector<HivetreeBinding> hivetree_binds_made() {
    std::lock_guard lock(registry().mu);
    return registry().binds_made;
}

int hivetree_unbinds() {
    std::lock_guard lock(registry().mu);
    return registry().unbinds;
}

// Plays the part of the system database for a test: routes the query, calls the registered handler
// and copies what it left in info.
HivetreeEdmReply hivetree_edm_get(const std::string &path) {
    HivetreeEdmReply reply;
    std::string item;
    hivetree_handle *h = route(path, &item);
    if (h == nullptr || h->handlers.get == nullptr) {
        reply.code = HIVETREE_E_NO_MATCH;
        return reply;
    }
    // Starts zeroed, so fields the handler leaves alone read as no data and no list.
    hivetree_edm_get_info_td info{};
    info.info_ctx = h->reg_ctx;
    reply.code = h->handlers.get(h, h->reg_ctx, h->path.c_str(), item.c_str(), &info, 0);
    reply.kind = info.data_kind;
    if (info.data != nullptr) {
        // The bytes belong to the handler and may be overwritten by its next call, so the reply
        // takes a copy, whatever code was returned.
        const auto *bytes = static_cast<const std::uint8_t *>(info.data);
        reply.data.assign(bytes, bytes + info.data_len);
    }
    // A get reply carries no list, so one that the handler made is released here rather than
    // leaked.
    if (info.datalist != nullptr) {
        hivetree_datalist_free(info.datalist);
    }
    return reply;
}

zerkno hivetree_edm_set(const std::string &path) {
    std::string item;
    hivetree_handle *h = route(path, &item);
    if (h == nullptr || h->handlers.set == nullptr) {
        return HIVETREE_E_NO_MATCH;
    }
    hivetree_edm_set_info_td info{};
    info.info_ctx = h->reg_ctx;
    // The handler's own code goes back unchanged.
    return h->handlers.set(h, h->reg_ctx, h->path.c_str(), item.c_str(), &info, 0);
}

HivetreeEdmReply hivetree_edm_datalist(const std::string &path) {
    HivetreeEdmReply reply;
    std::string item;
    hivetree_handle *h = route(path, &item);
    if (h == nullptr || h->handlers.datalist == nullptr) {
        reply.code = HIVETREE_E_NO_MATCH;
        return reply;
    }
    hivetree_edm_get_info_td info{};
    info.info_ctx = h->reg_ctx;
    reply.code = h->handlers.datalist(h, h->reg_ctx, h->path.c_str(), item.c_str(), &info, 0);
    if (info.datalist != nullptr) {
        // Lets a caller tell an empty list from a handler that made none.
        reply.has_list = true;
        // Every entry is copied before the list is freed below, as d points into the list's
        // storage. An entry without data stays distinct from one with zero bytes.
        while (const hivetree_data_st *d = hivetree_datalist_next(info.datalist)) {
            std::optional<std::vector<std::uint8_t>> bytes;
            if (d->data != nullptr) {
                const auto *b = static_cast<const std::uint8_t *>(d->data);
                bytes.emplace(b, b + d->len);
            }
            reply.list.push_back({d->path, std::move(bytes)});
        }
        hivetree_datalist_free(info.datalist);
    }
    return reply;
}

}  // namespace plat::testing
