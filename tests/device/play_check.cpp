// play-check: prepares the model's memories for a play and checks what a play left in them.
//   play-check expect-flash OUT [--hex FILE] [--flip OFFSET]
//       the flash that programming the HEX file should leave: its image on every page it
//       touches, the model's pattern elsewhere; --flip inverts one byte of it
//   play-check random-hex flash|eeprom SEED OUT
//       a HEX file with random bytes on every page of the memory
//   play-check verify DIR [--hex FILE] [--eeprom-hex FILE] [--fuses TEXT] [--lock HH]
//       checks a dump of the model: flash and EEPROM as programming the HEX files leaves
//       them, fuses as "-f" TEXT gives them, the lock byte HH (without it, untouched), no
//       unexpected event, reset and PDI released
#include "hex_record.h"
#include "ihex/ihex.h"
#include "nvm.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Usage() {
    std::cerr << "usage: play-check expect-flash OUT [--hex FILE] [--flip OFFSET]\n"
                 "       play-check random-hex flash|eeprom SEED OUT\n"
                 "       play-check verify DIR [--hex FILE] [--eeprom-hex FILE] [--fuses TEXT]"
                 " [--lock HH]\n";
    std::exit(2);
}

[[noreturn]] void Fail(const std::string &message) {
    std::cerr << "play-check: " << message << "\n";
    std::exit(2);
}

std::uint32_t Number(const std::string &text, int base) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        Fail("not a number: " + text);
    }
    return value;
}

std::string ReadFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        Fail("cannot read " + name);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes ReadBinary(const std::string &name) {
    const std::string text = ReadFile(name);
    return {text.begin(), text.end()};
}

void WriteFile(const std::string &name, const std::string &text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        Fail("cannot write " + name);
    }
}

const xmega::Memories &DefaultMemories() {
    static const auto memories = [] {
        auto m = std::make_unique<xmega::Memories>();
        xmega::FillDefault(*m);
        return m;
    }();
    return *memories;
}

// A paged memory of the model and the model's dump of it.
struct PagedMemory {
    std::string name;
    std::string dumpFile;
    std::span<const std::uint8_t> defaults;
    std::uint32_t pageSize;
};

PagedMemory Flash() {
    return {"flash", "flash.bin", DefaultMemories().flash, xmega::FlashPageSize};
}

PagedMemory Eeprom() {
    return {"EEPROM", "eeprom.bin", DefaultMemories().eeprom, xmega::EepromPageSize};
}

// The memory after programming `hexFile` (none: an empty name) into the model's default
// contents: a touched page is written whole, so its bytes the file did not set read 0xFF.
Bytes ExpectedMemory(const PagedMemory &memory, const std::string &hexFile) {
    Bytes bytes(memory.defaults.begin(), memory.defaults.end());
    if (hexFile.empty()) {
        return bytes;
    }
    const auto image = std::make_unique<MemoryImage>();
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (LoadHexFile(hexFile, *image, size).Outcome != HexLoadOutcome::Loaded) {
        Fail(hexFile + ": not a HEX file that loads");
    }
    for (std::uint32_t first = 0; first < size; first += memory.pageSize) {
        if (ImageHasData(*image, first, memory.pageSize)) {
            std::copy(image->Data + first, image->Data + first + memory.pageSize,
                      bytes.begin() + first);
        }
    }
    return bytes;
}

std::string RandomHex(std::uint32_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string hex;
    constexpr std::uint32_t RecordSize = 32;
    std::uint8_t data[RecordSize];
    for (std::uint32_t address = 0; address < size; address += RecordSize) {
        if (address % 0x10000 == 0) {
            const std::uint16_t segment = static_cast<std::uint16_t>(address >> 4);
            const std::uint8_t segmentBytes[2] = {static_cast<std::uint8_t>(segment >> 8),
                                                  static_cast<std::uint8_t>(segment)};
            hex += HexRecord(2, 0, segmentBytes);
        }
        for (std::uint8_t &b : data) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        hex += HexRecord(0, static_cast<std::uint16_t>(address), data);
    }
    return hex + HexRecord(1, 0, {});
}

class Verdict {
public:
    void Mismatch(const std::string &what) {
        std::cout << "MISMATCH: " << what << "\n";
        ok_ = false;
    }
    bool Ok() const { return ok_; }

private:
    bool ok_ = true;
};

void CompareMemory(Verdict &verdict, const std::string &name, const Bytes &held,
                   const Bytes &expected, std::uint32_t pageSize) {
    if (held.size() != expected.size()) {
        verdict.Mismatch(name + " holds " + std::to_string(held.size()) + " bytes, not " +
                         std::to_string(expected.size()));
        return;
    }
    int shown = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i] != expected[i] && shown++ < 10) {
            verdict.Mismatch(name + " offset " + xmega::Hex(static_cast<std::uint32_t>(i), 5) +
                             " (page " + std::to_string(i / pageSize) + ") holds " +
                             xmega::Hex(held[i], 2) + ", expected " + xmega::Hex(expected[i], 2));
        }
    }
}

// "-f" gives FUSE5 first; FUSE3 is never written and FUSE4's JTAG enable bit is always cleared.
Bytes ExpectedFuses(const std::string &text) {
    Bytes fuses(DefaultMemories().fuses.begin(), DefaultMemories().fuses.end());
    if (text.empty()) {
        return fuses;
    }
    if (text.size() < 12) {
        Fail("fuse text needs twelve hex digits: " + text);
    }
    for (std::uint32_t n = 0; n < xmega::FuseCount; ++n) {
        if (n != 3) {
            fuses[n] = static_cast<std::uint8_t>(Number(text.substr(10 - 2 * n, 2), 16));
        }
    }
    fuses[4] &= 0xFE;
    return fuses;
}

void CheckMemory(Verdict &verdict, const std::string &dir, const PagedMemory &memory,
                 const std::string &hexFile) {
    CompareMemory(verdict, memory.name, ReadBinary(dir + "/" + memory.dumpFile),
                  ExpectedMemory(memory, hexFile), memory.pageSize);
}

struct VerifyArgs {
    std::string hexFile;
    std::string eepromHexFile;
    std::string fuseText;
    std::string lockText;
};

std::uint8_t ExpectedLock(const std::string &text) {
    if (text.empty()) {
        return DefaultMemories().lock;
    }
    const std::uint32_t lock = Number(text, 16);
    if (lock > 0xFF) {
        Fail("not a lock byte: " + text);
    }
    return static_cast<std::uint8_t>(lock);
}

int Verify(const std::string &dir, const VerifyArgs &args) {
    Verdict verdict;
    CheckMemory(verdict, dir, Flash(), args.hexFile);
    CheckMemory(verdict, dir, Eeprom(), args.eepromHexFile);
    CompareMemory(verdict, "fuse", ReadBinary(dir + "/fuses.bin"), ExpectedFuses(args.fuseText), 1);
    CompareMemory(verdict, "lock bits", ReadBinary(dir + "/lock.bin"),
                  Bytes{ExpectedLock(args.lockText)}, 1);
    std::istringstream events(ReadFile(dir + "/events.txt"));
    for (std::string line; std::getline(events, line);) {
        verdict.Mismatch("unexpected event, " + line);
    }
    const std::string final = ReadFile(dir + "/final.txt");
    if (final.find("reset released\npdi released\n") != 0) {
        verdict.Mismatch("the device did not end out of reset with PDI released:\n" + final);
    }
    return verdict.Ok() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        Usage();
    }
    VerifyArgs verify;
    std::uint32_t flip = 0;
    bool flipped = false;
    std::size_t i = args[0] == "random-hex" ? 4 : 2;
    for (; i + 1 < args.size(); i += 2) {
        if (args[i] == "--hex") {
            verify.hexFile = args[i + 1];
        } else if (args[i] == "--eeprom-hex") {
            verify.eepromHexFile = args[i + 1];
        } else if (args[i] == "--fuses") {
            verify.fuseText = args[i + 1];
        } else if (args[i] == "--lock") {
            verify.lockText = args[i + 1];
        } else if (args[i] == "--flip") {
            flip = Number(args[i + 1], 16);
            flipped = true;
        } else {
            Usage();
        }
    }
    if (i != args.size()) {
        Usage();
    }
    if (args[0] == "expect-flash") {
        Bytes flash = ExpectedMemory(Flash(), verify.hexFile);
        if (flipped) {
            flash.at(flip) ^= 0xFF;
        }
        WriteFile(args[1], std::string(flash.begin(), flash.end()));
        return 0;
    }
    if (args[0] == "random-hex" && args.size() == 4 &&
        (args[1] == "flash" || args[1] == "eeprom")) {
        const PagedMemory memory = args[1] == "flash" ? Flash() : Eeprom();
        WriteFile(args[3], RandomHex(static_cast<std::uint32_t>(memory.defaults.size()),
                                     Number(args[2], 10)));
        return 0;
    }
    if (args[0] == "verify") {
        return Verify(args[1], verify);
    }
    Usage();
}
