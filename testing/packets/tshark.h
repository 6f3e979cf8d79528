// Reading a pcap file back through tshark, the independent dissector the packet tests check
// their bytes against.
#pragma once

#include <string>
#include <vector>

namespace pkt {

// Whether tshark can be run here (tests skip their dissection when it cannot).
bool tshark_available();

// One row per frame with the values of `fields` (repeated occurrences joined by ','), IPv4, TCP
// and UDP checksums checked; no rows when tshark cannot be run. `status`, when given, gets
// tshark's exit status as pclose reports it (-1 when it could not be started).
std::vector<std::vector<std::string>> tshark_fields(const std::string &pcap,
                                                    const std::vector<std::string> &fields,
                                                    int *status = nullptr);

}  // namespace pkt
