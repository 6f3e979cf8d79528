// Test controls of the card trace service and of the card information queries.
#ifndef PLAT_TESTING_BOXLOG_H
#define PLAT_TESTING_BOXLOG_H

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "plat/boxlog.h"

namespace plat::testing {

struct BoxlogRecord {
    std::uint32_t site;
    std::string types;  // one letter per argument
    std::string format;
    std::string text;  // the format filled with the arguments
};

struct BoxlogBuffer {
    const boxlog_hdl_t *handle;
    std::string name;
    std::uint32_t size;
    int mode;
    std::string dir, component;
    int opens;            // boxlog_open_internal calls that found or made it
    const void *control;  // the last control it was enabled for, null before
    std::vector<BoxlogRecord> records;
};

// Buffers opened since the last reset (reset_boxlog), in open order.
FWD_EXPORT std::vector<BoxlogBuffer> boxlog_buffers();
// The records of the buffer of that name (empty when none is open).
FWD_EXPORT std::vector<BoxlogRecord> boxlog_records(const std::string &name);
// Forgets every buffer; handles callers still hold stay valid, their records go nowhere seen.
FWD_EXPORT void reset_boxlog();
// boxlog_open_internal and boxlog_enable_configuration fail through fail_call() as usual.

// Answers of the card information queries (defaults: slot 0, not simulated, node id n as
// "0/<n>/CPU0"); a node-id text set here is answered for every node id, and
// set_nodeid_fails(true) makes nodeid_to_str_external fail.
FWD_EXPORT void set_pd_slot_num(std::uint32_t slot);
FWD_EXPORT void set_sim_platform(bool sim);
FWD_EXPORT void set_nodeid_text(const std::string &text);
FWD_EXPORT void set_nodeid_fails(bool fails);
FWD_EXPORT void reset_cardinfo();

}  // namespace plat::testing

#endif
