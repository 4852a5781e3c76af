// A player that compares every scan as it plays it, as libxsvf and most production testers
// do, driving the device model's TAP in the test's own process through remote_bitbang requests.
#pragma once

#include "tap.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace model_test {

// What the play did: the line of the first failed check (0: none) and, for a statement the
// player does not know, its text.
struct StrictPlay {
    int FailedLine = 0;
    std::string Refused;
};

// A bit vector as SVF writes it: hex digits, the last one holding the first bits shifted.
inline std::vector<bool> Bits(const std::string &hex, unsigned length) {
    std::vector<bool> bits(length);
    for (unsigned i = 0; i < length && i / 4 < hex.size(); ++i) {
        const char digit = hex[hex.size() - 1 - i / 4];
        const unsigned value = static_cast<unsigned>(std::stoi(std::string(1, digit), nullptr, 16));
        bits[i] = value >> (i % 4) & 1;
    }
    return bits;
}

// The text in KEY(...) of a statement, or "" where it has none.
inline std::string Field(const std::string &statement, const std::string &key) {
    const std::size_t at = statement.find(" " + key + "(");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + key.size() + 2;
    return statement.substr(from, statement.find(')', from) - from);
}

class StrictPlayer {
public:
    explicit StrictPlayer(model::Tap &tap) : tap_(tap) {}

    StrictPlay Play(const std::string &svf) {
        std::istringstream lines(svf);
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            line = line.substr(0, std::min(line.find("//"), line.find('!')));
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (line.empty())
                continue;
            switch (Statement(line)) {
            case Outcome::Played:
                break;
            case Outcome::Failed:
                return {.FailedLine = number, .Refused = ""};
            case Outcome::Unknown:
                return {.FailedLine = number, .Refused = line};
            }
        }
        return {};
    }

private:
    enum class Outcome { Played, Failed, Unknown };

    // One TCK cycle as remote_bitbang spells it, TDO read between the edges.
    void Clock(bool tms, bool tdi = false) {
        const char pins = static_cast<char>('0' + (tms << 1 | tdi));
        requests_ += {pins, 'R', static_cast<char>(pins | 4)};
    }

    // The TDO bits of the cycles since the last call, in order.
    std::string Run() {
        std::string replies;
        tap_.Serve(requests_, replies);
        requests_.clear();
        return replies;
    }

    void ToIdle() {
        if (inReset_)
            Clock(false);
        inReset_ = false;
    }

    // From Run-Test/Idle through Shift-xR and back, TDO compared where the file gives it.
    bool Scan(bool instruction, const std::string &statement) {
        const unsigned length = static_cast<unsigned>(std::stoul(statement.substr(4)));
        const std::vector<bool> tdi = Bits(Field(statement, "TDI"), length);
        const std::string tdoText = Field(statement, "TDO");
        if (!Field(statement, "MASK").empty())
            mask_ = Bits(Field(statement, "MASK"), length);
        if (mask_.size() != length)
            mask_.assign(length, true);
        const std::vector<bool> expected = Bits(tdoText, length);
        ToIdle();
        Clock(true);
        if (instruction)
            Clock(true);
        Clock(false);
        Clock(false);
        Run(); // on the way to Shift-xR TDO means nothing
        for (unsigned i = 0; i < length; ++i)
            Clock(i + 1 == length, tdi[i]);
        Clock(true);
        Clock(false);
        const std::string tdo = Run();
        for (unsigned i = 0; i < length; ++i) {
            if (!tdoText.empty() && mask_[i] && (tdo[i] == '1') != expected[i])
                return false;
        }
        return true;
    }

    Outcome Statement(const std::string &statement) {
        if (statement.starts_with("SIR ") || statement.starts_with("SDR "))
            return Scan(statement[1] == 'I', statement) ? Outcome::Played : Outcome::Failed;
        if (statement.starts_with("RUNTEST ")) {
            ToIdle();
            Run();
            // In chunks, and without reading TDO: a chip erase waits 25 million cycles.
            for (unsigned long n = std::stoul(statement.substr(8)); n > 0; --n) {
                requests_ += "04";
                if (requests_.size() >= 1 << 20)
                    Run();
            }
            Run();
        } else if (statement == "STATE RESET;") {
            for (int i = 0; i < 5; ++i)
                Clock(true);
            inReset_ = true;
        } else if (statement == "STATE IDLE;") {
            ToIdle();
        } else if (statement != "TRST OFF;" && statement != "ENDIR IDLE;" &&
                   statement != "ENDDR IDLE;" && statement != "HIR 0;" && statement != "HDR 0;" &&
                   statement != "TIR 0;" && statement != "TDR 0;") {
            // Scans end in Run-Test/Idle, and no other device stands in the chain.
            return Outcome::Unknown;
        }
        return Outcome::Played;
    }

    model::Tap &tap_;
    std::string requests_;
    bool inReset_ = false;
    std::vector<bool> mask_;
};

} // namespace model_test
