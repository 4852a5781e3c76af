// What a model of a part notes that a correct programming file would not make the part do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {

// One line each, "tck N: WHAT", N the TCK count at which it happened.
struct EventLog {
    std::vector<std::string> Lines;
};

void AddEvent(EventLog &log, std::uint64_t tck, const std::string &what);

// "0x" and `digits` upper-case hex digits at least: how the lines show addresses and values.
std::string Hex(std::uint32_t value, int digits);

} // namespace model
