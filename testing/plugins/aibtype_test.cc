// A platform library of an external adjacency type: programs and reads nothing, records every
// call with its arguments and answers 0 (or the first u32 argument when it is 0xBAD).
#include "aib_bundle.h"
#include "plugin_record.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

PLUGIN_EXPORT zerkno test_program(aib_entry_st *entry, std::uint64_t a, std::uint32_t b, std::uint8_t *data,
                                  std::uint32_t length, std::uint32_t c) {
    record("program", entry, a, b, c, 0, data, length);
    return b == 0xBAD ? b : 0;
}

PLUGIN_EXPORT zerkno test_program_rec(aib_ext_call_rec_st *rec) {
    record("program_rec", rec, rec->arg64, rec->arg32a, rec->arg32b, 0, rec->data, rec->data_length);
    return 0;
}

PLUGIN_EXPORT zerkno test_tunnel_read(aib_ext_call_rec_st *rec, std::uint64_t a, std::uint64_t b) {
    record("tunnel_read", rec, a, b, 0, 0, rec->data, rec->data_length);
    return 0;
}

PLUGIN_EXPORT zerkno test_tunnel_read_stats(aib_ext_call_rec_st *rec, std::uint64_t a, std::uint64_t b,
                                            std::uint64_t c, std::uint64_t d) {
    record("tunnel_read_stats", rec, a, b, c, d, rec->data, rec->data_length);
    return 0;
}
