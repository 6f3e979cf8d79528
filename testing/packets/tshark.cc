/*
 * Runs tshark through the shell and turns its tab-separated output into rows of cells, one row per
 * output line and one cell per requested field.
 */
#include "tshark.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace pkt {

bool tshark_available() { return std::system("tshark -v >/dev/null 2>&1") == 0; }

std::vector<std::vector<std::string>> tshark_fields(const std::string &pcap,
                                                    const std::vector<std::string> &fields, int *status) {
    // Checksum checking is switched on explicitly so that the status fields say good or bad;
    // occurrence=a keeps every repeat of a field, as a label stack needs.
    std::string cmd = "tshark -n -r " + pcap +
                      " -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE"
                      " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string &f : fields) {
        cmd += " -e " + f;
    }
    cmd += " 2>/dev/null";
    std::vector<std::vector<std::string>> rows;
    std::FILE *out = popen(cmd.c_str(), "r");
    if (out == nullptr) {
        if (status != nullptr) {
            *status = -1;
        }
        return rows;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::vector<std::string> row;
        std::stringstream in(text);
        for (std::string cell; std::getline(in, cell, '\t');) {
            row.push_back(cell);
        }
        // getline yields no cell for an empty last field; padding keeps the row as long as fields,
        // so callers can index it by field position.
        row.resize(fields.size());
        rows.push_back(row);
    }
    const int rc = pclose(out);
    if (status != nullptr) {
        *status = rc;
    }
    return rows;
}

}  // namespace pkt
