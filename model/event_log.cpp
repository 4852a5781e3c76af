/*
 * Builds the model's log lines, each prefixed with its TCK count, and joins lines into text for
 * the dumps.
 */
#include "event_log.h"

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

} // namespace model
