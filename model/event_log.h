// What the model says about a play besides the memories: the events a correct programming file
// would not cause, and the lines of its text files.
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

} // namespace model
