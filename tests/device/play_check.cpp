// play-check: prepares the device for a play with tolvane-dryrun and checks what it left.
//   play-check [--device NAME] COMMAND …
//       for that device of the table (default xmega128a1):
//   play-check start-hex flash|eeprom|usersig OUT [--hex FILE] [--flip OFFSET]
//       the memory as the model's pattern, with the pages that programming the HEX file
//       touches as it leaves them; --flip inverts one byte of it; written as a HEX file
//   play-check random-hex flash|eeprom|usersig SEED OUT
//       a HEX file with random bytes on every page of the memory
//   play-check verify REPORT FLASH-OUT EEPROM-OUT USERSIG-OUT --start-flash HEX
//                     --start-eeprom HEX --start-usersig HEX [--start-fuses TEXT] [--erase]
//                     [--hex FILE] [--eeprom-hex FILE] [--usersig-hex FILE] [--fuses TEXT]
//                     [--lock HH]
//       checks tolvane-dryrun's report and the memories it wrote after a play that started
//       from the START memories (fuses as "-f" gives them, the highest first; without them
//       as the dry run starts them): flash and EEPROM as a chip erase (--erase: flash 0xFF,
//       EEPROM 0xFF unless the start fuses program EESAVE) and then programming the HEX files
//       leave them, the user signature row as programming its file leaves it (the erase
//       leaves it), fuses as "-f" TEXT gives them, the lock byte HH (without it, untouched),
//       reset released and PDI released or programming disabled
#include "fuses.h"
#include "hex_image.h"
#include "nvm.h"

#include "base/hex_digits.h"
#include "base/megaavr_jtag.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Usage() {
    std::cerr << "usage: play-check [--device NAME] COMMAND …, the COMMAND one of:\n"
                 "       start-hex flash|eeprom|usersig OUT [--hex FILE] [--flip OFFSET]\n"
                 "       random-hex flash|eeprom|usersig SEED OUT\n"
                 "       verify REPORT FLASH-OUT EEPROM-OUT USERSIG-OUT --start-flash HEX"
                 " --start-eeprom HEX --start-usersig HEX [--start-fuses TEXT] [--erase]"
                 " [--hex FILE] [--eeprom-hex FILE] [--usersig-hex FILE] [--fuses TEXT]"
                 " [--held-fuses TEXT] [--lock HH] [--held-in-reset]\n";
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

void WriteFile(const std::string &name, const std::string &text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        Fail("cannot write " + name);
    }
}

// The model's lock byte at the start of a play, the same on every device.
const xmega::Memories &DefaultMemories() {
    static const xmega::Memories memories = xmega::DefaultMemories(Xmega128A1);
    return memories;
}

// A paged memory of the model and its pattern at the start of a play.
struct PagedMemory {
    std::string name;
    Bytes defaults;
    std::uint32_t pageSize;
    const DeviceParams &device;
    DeviceMemory memory;
};

PagedMemory Flash(const DeviceParams &device) {
    return {"flash", xmega::DefaultMemories(device).Flash, device.PageSize, device,
            DeviceMemory::Flash};
}

PagedMemory Eeprom(const DeviceParams &device) {
    return {"EEPROM", xmega::DefaultMemories(device).Eeprom, device.EepromPageSize, device,
            DeviceMemory::Eeprom};
}

// The row is one page.
PagedMemory UserSignature(const DeviceParams &device) {
    return {"user signature", xmega::DefaultMemories(device).UserSignature,
            UserSignatureSize(device), device, DeviceMemory::UserSignature};
}

PagedMemory MemoryNamed(const DeviceParams &device, const std::string &name) {
    if (name == "flash") {
        return Flash(device);
    }
    if (name == "eeprom") {
        return Eeprom(device);
    }
    if (name == "usersig") {
        return UserSignature(device);
    }
    Usage();
}

MemoryContents LoadHex(const PagedMemory &memory, const std::string &hexFile) {
    MemoryContents contents;
    std::string error;
    if (!ReadImageFile(hexFile, memory.device, memory.memory, contents, error)) {
        Fail(error);
    }
    return contents;
}

// The memory after programming `hexFile` (none: an empty name) into `bytes`: a touched page
// is written whole, so its bytes the file did not set read 0xFF.
Bytes ExpectedMemory(const PagedMemory &memory, Bytes bytes, const std::string &hexFile) {
    if (hexFile.empty()) {
        return bytes;
    }
    const MemoryContents image = LoadHex(memory, hexFile);
    for (std::uint32_t first = 0; first < bytes.size(); first += memory.pageSize) {
        const auto page = image.Used.begin() + first;
        if (std::find(page, page + memory.pageSize, 1) != page + memory.pageSize) {
            std::copy_n(image.Data.begin() + first, memory.pageSize, bytes.begin() + first);
        }
    }
    return bytes;
}

std::string RandomHex(std::uint32_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size);
    for (std::uint8_t &b : bytes) {
        b = static_cast<std::uint8_t>(byte(random));
    }
    return HexText(bytes);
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
    int shown = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i] != expected[i] && shown++ < 10) {
            verdict.Mismatch(name + " offset " + HexNumber(static_cast<std::uint32_t>(i), 5) +
                             " (page " + std::to_string(i / pageSize) + ") holds " +
                             HexNumber(held[i], 2) + ", expected " + HexNumber(expected[i], 2));
        }
    }
}

Bytes Erased(const PagedMemory &memory) {
    return Bytes(memory.defaults.size(), 0xFF);
}

bool MegaAvr(const DeviceParams &device) {
    return device.Interface == Protocol::MegaAvrJtag;
}

// Fuse n of a fuse text as "-f" gives it, the highest first; none: what the dry run starts
// the device with.
std::uint8_t FuseOf(const DeviceParams &device, const std::string &text, int n) {
    if (text.empty()) {
        return UntouchedFuses(device)[static_cast<std::size_t>(n)];
    }
    const int count = static_cast<int>(device.FuseBytes);
    if (text.size() != 2 * device.FuseBytes) {
        Fail("fuse text needs " + std::to_string(2 * count) + " hex digits: " + text);
    }
    return static_cast<std::uint8_t>(Number(text.substr(2 * (count - 1 - n), 2), 16));
}

// As the report's "held:" shows them, the highest first: the start fuses, and over them those
// that "-f" writes. An XMEGA's FUSE3 is never written; its FUSE4's JTAG enable bit, a megaAVR's
// high fuse's, is always written programmed.
std::string ExpectedFuses(const DeviceParams &device, const std::string &start,
                          const std::string &written) {
    const int jtagEnableFuse = MegaAvr(device) ? megaavr_jtag::HighFuse : JtagEnableFuse;
    const std::uint8_t jtagEnableBit =
        MegaAvr(device) ? megaavr_jtag::JtagEnableBit : JtagEnableBit;
    std::string fuses;
    for (int n = static_cast<int>(device.FuseBytes); n-- > 0;) {
        std::uint8_t fuse = FuseOf(device, start, n);
        if (!written.empty() && (MegaAvr(device) || n != ReservedFuse)) {
            fuse = FuseOf(device, written, n);
            if (n == jtagEnableFuse)
                fuse &= static_cast<std::uint8_t>(~jtagEnableBit);
        }
        fuses += HexNumber(fuse, 2).substr(2);
    }
    return fuses;
}

// Whether the start fuses keep the EEPROM through a chip erase.
bool Eesave(const DeviceParams &device, const std::string &startFuses) {
    if (MegaAvr(device))
        return !(FuseOf(device, startFuses, megaavr_jtag::HighFuse) & megaavr_jtag::EesaveBit);
    return !(FuseOf(device, startFuses, EesaveFuse) & EesaveBit);
}

void CheckMemory(Verdict &verdict, const std::string &outFile, const PagedMemory &memory,
                 Bytes start, const std::string &hexFile) {
    CompareMemory(verdict, memory.name, LoadHex(memory, outFile).Data,
                  ExpectedMemory(memory, std::move(start), hexFile), memory.pageSize);
}

struct VerifyArgs {
    std::string startFlash;
    std::string startEeprom;
    std::string startUserSignature;
    std::string startFuses;
    bool erase = false;
    std::string hexFile;
    std::string eepromHexFile;
    std::string userSignatureHexFile;
    std::string fuseText;
    std::string heldFuses; // as the report shows them, where no -f text says what they are
    std::string lockText;
    bool heldInReset = false; // a play that failed: the device must not have been let go
};

std::string ExpectedLock(const std::string &text) {
    if (text.empty()) {
        return HexNumber(DefaultMemories().Lock, 2).substr(2);
    }
    const std::uint32_t lock = Number(text, 16);
    if (lock > 0xFF) {
        Fail("not a lock byte: " + text);
    }
    return HexNumber(lock, 2).substr(2);
}

// The value after "held: " on the report line that starts with `start`.
std::string Held(const std::string &report, const std::string &start) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("; held: ");
        if (line.starts_with(start) && at != std::string::npos) {
            const std::string held = line.substr(at + 8);
            return held.substr(0, held.find(' '));
        }
    }
    Fail("the report has no line " + start + "…; held: …");
}

void CompareText(Verdict &verdict, const std::string &name, const std::string &held,
                 const std::string &expected) {
    if (held != expected) {
        verdict.Mismatch(name + " hold " + held + ", expected " + expected);
    }
}

int Verify(const DeviceParams &device, const std::vector<std::string> &outputs,
           const VerifyArgs &args) {
    Verdict verdict;
    const std::string report = ReadFile(outputs[0]);
    if (args.startFlash.empty() || args.startEeprom.empty() || args.startUserSignature.empty()) {
        Usage();
    }
    const PagedMemory flash = Flash(device);
    const PagedMemory eeprom = Eeprom(device);
    const PagedMemory row = UserSignature(device);
    const bool eesave = Eesave(device, args.startFuses);
    CheckMemory(verdict, outputs[1], flash,
                args.erase ? Erased(flash) : LoadHex(flash, args.startFlash).Data, args.hexFile);
    CheckMemory(verdict, outputs[2], eeprom,
                args.erase && !eesave ? Erased(eeprom) : LoadHex(eeprom, args.startEeprom).Data,
                args.eepromHexFile);
    CheckMemory(verdict, outputs[3], row, LoadHex(row, args.startUserSignature).Data,
                args.userSignatureHexFile);
    CompareText(verdict, "fuses", Held(report, "fuses written: "),
                args.heldFuses.empty() ? ExpectedFuses(device, args.startFuses, args.fuseText)
                                       : args.heldFuses);
    CompareText(verdict, "lock bits", Held(report, "lock bits written: "),
                ExpectedLock(args.lockText));
    if (args.heldInReset) {
        if (report.find("\ndevice: still held in reset") == std::string::npos)
            verdict.Mismatch("a failed play released the device from reset:\n" + report);
    } else if (const std::string released =
                   MegaAvr(device) ? "programming disabled" : "PDI released";
               report.find("\ndevice: released from reset, " + released + "\n") ==
               std::string::npos) {
        verdict.Mismatch("the device did not end out of reset with " + released + ":\n" + report);
    }
    return verdict.Ok() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const DeviceParams *device = &Xmega128A1;
    if (args.size() > 1 && args[0] == "--device") {
        device = FindDevice(args[1]);
        if (!device) {
            Fail("unknown device " + args[1]);
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) {
        Usage();
    }
    VerifyArgs verify;
    std::uint32_t flip = 0;
    bool flipped = false;
    std::size_t i = args[0] == "verify" ? 5 : args[0] == "random-hex" ? 4 : 3;
    while (i < args.size()) {
        const std::string &option = args[i++];
        if (option == "--erase" || option == "--held-in-reset") {
            (option == "--erase" ? verify.erase : verify.heldInReset) = true;
            continue;
        }
        if (i == args.size()) {
            Usage();
        }
        const std::string &value = args[i++];
        if (option == "--start-flash") {
            verify.startFlash = value;
        } else if (option == "--start-eeprom") {
            verify.startEeprom = value;
        } else if (option == "--start-usersig") {
            verify.startUserSignature = value;
        } else if (option == "--start-fuses") {
            verify.startFuses = value;
        } else if (option == "--hex") {
            verify.hexFile = value;
        } else if (option == "--eeprom-hex") {
            verify.eepromHexFile = value;
        } else if (option == "--usersig-hex") {
            verify.userSignatureHexFile = value;
        } else if (option == "--fuses") {
            verify.fuseText = value;
        } else if (option == "--held-fuses") {
            verify.heldFuses = value;
        } else if (option == "--lock") {
            verify.lockText = value;
        } else if (option == "--flip") {
            flip = Number(value, 16);
            flipped = true;
        } else {
            Usage();
        }
    }
    if (args[0] == "verify" && args.size() >= 5) {
        return Verify(*device, {args[1], args[2], args[3], args[4]}, verify);
    }
    const PagedMemory memory = MemoryNamed(*device, args[1]);
    if (args[0] == "start-hex") {
        Bytes bytes = ExpectedMemory(memory, memory.defaults, verify.hexFile);
        if (flipped) {
            bytes.at(flip) ^= 0xFF;
        }
        WriteFile(args[2], HexText(bytes));
        return 0;
    }
    if (args[0] == "random-hex") {
        WriteFile(args[3], RandomHex(static_cast<std::uint32_t>(memory.defaults.size()),
                                     Number(args[2], 10)));
        return 0;
    }
    Usage();
}
