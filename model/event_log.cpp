#include "event_log.h"

#include <cstdio>

namespace model {

void AddEvent(EventLog &log, std::uint64_t tck, const std::string &what) {
    log.Lines.push_back("tck " + std::to_string(tck) + ": " + what);
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

} // namespace model
