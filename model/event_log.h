// What the model says about a play besides the memories: the events a correct programming file
// would not cause, and the hex numbers its words use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {

// Everything a correct programming file would not make the device do, with the TCK count at
// which it happened.
class EventLog {
public:
    void Add(std::uint64_t tck, const std::string &what);
    const std::vector<std::string> &Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// The lines as the dump's text files hold them, each ended by a line feed.
std::string TextOf(const std::vector<std::string> &lines);

// "0x" and at least `digits` upper-case hex digits.
std::string Hex(std::uint32_t value, int digits);

} // namespace model
