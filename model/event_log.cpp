#include "event_log.h"

#include <cstdio>

namespace model {

void EventLog::Add(std::uint64_t tck, const std::string &what) {
    lines_.push_back("tck " + std::to_string(tck) + ": " + what);
}

std::string TextOf(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

} // namespace model
