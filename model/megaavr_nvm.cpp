/*
 * Runs commands and page scans against memories held by reference. Execute splits a command into
 * its lines: loads fill the address, the data latches or mode_, and later strobes act on what was
 * loaded, with Write and Read choosing the operation from mode_ and the byte select. A mode must
 * therefore be entered, and the address and data loaded, before the strobe. The page registers
 * bypass Execute but share its address, mode and flash buffer. Memory changes take effect at once;
 * busyUntil_ alone models how long they last.
 */
#include "megaavr_nvm.h"
#include "part.h"

#include "base/hex_digits.h"
#include "base/megaavr_jtag.h"

#include <algorithm>

namespace megaavr {
namespace {

namespace jtag = megaavr_jtag;

// A command is the parallel programming interface's lines in bits 14..8 and its data bus in
// bits 7..0. The lines marked low are active when 0.
constexpr unsigned OutputEnableLow = 0x01; // the part puts a byte out
constexpr unsigned WriteLow = 0x02;
constexpr unsigned ByteSelect1 = 0x04;
constexpr unsigned ByteSelect2 = 0x08;
constexpr unsigned PageLatch = 0x40;
// XA1:XA0 in bits 5:4 say what the data bus carries.
constexpr unsigned LoadAddress = 0;
constexpr unsigned LoadData = 1;
constexpr unsigned LoadCommand = 2;
constexpr unsigned Action = 3; // a write, a read, the latch, or nothing

// BS2:BS1, which byte an address, data, write or read names.
constexpr unsigned SelectLow = 0;
constexpr unsigned SelectHigh = 1;     // BS1
constexpr unsigned SelectExtended = 2; // BS2
constexpr unsigned SelectBoth = 3;     // the high fuse's read

// Lock bits are programmed at 0, so writes are free only while both are 1. A read lock therefore
// always locks writes too.
bool WriteLocked(std::uint8_t lock) {
    return (lock & (jtag::WriteLock | jtag::ReadLock)) != (jtag::WriteLock | jtag::ReadLock);
}
bool ReadLocked(std::uint8_t lock) {
    return (lock & jtag::ReadLock) == 0;
}

} // namespace

Memories DefaultMemories(const DeviceParams &device) {
    Memories memories{.Flash = std::vector<std::uint8_t>(FlashSize(device)),
                      .Eeprom = std::vector<std::uint8_t>(device.EepromSize),
                      .Fuses = {0xFF, 0xFF, 0xFF},
                      .Lock = 0xFF};
    model::FillStartPattern(memories.Flash);
    model::FillStartPattern(memories.Eeprom);
    // Clearing the bit programs JTAGEN; the other fuse bits stay 1.
    memories.Fuses[jtag::HighFuse] &= static_cast<std::uint8_t>(~jtag::JtagEnableBit);
    return memories;
}

// The flash buffer starts at 0xFF because the page write ANDs it into the page: a byte never
// loaded leaves the flash as it is. EEPROM bytes are replaced instead, so eepromLoaded_ has to
// record which ones were loaded.
Nvm::Nvm(const DeviceParams &device, Memories &memories, BusyTimes times, model::EventLog &log)
    : device_(device), memories_(memories), times_(times), log_(log),
      flashBuffer_(device.PageSize, 0xFF), eepromBuffer_(device.EepromPageSize, 0xFF),
      eepromLoaded_(device.EepromPageSize, false) {}

void Nvm::Execute(std::uint16_t command, std::uint64_t now) {
    const unsigned lines = command >> 8;
    const auto data = static_cast<std::uint8_t>(command);
    const unsigned xa = lines >> 4 & 3;
    const unsigned select = lines >> 2 & 3;
    const bool outputEnabled = !(lines & OutputEnableLow);
    const bool writing = !(lines & WriteLow);
    const bool latching = lines & PageLatch;
    // The select lines and the data byte do not matter here. Such a command must get through while
    // busy, since its scans are how a file polls for the end of a write.
    const bool idle = xa == Action && !outputEnabled && !writing && !latching;
    if (Busy(now) && !idle) {
        Unexpected("command " + HexNumber(command, 4) + " while a write runs (" +
                       std::to_string(busyUntil_ - now) + " TCK left): ignored",
                   now);
        return;
    }
    // An ignored command returns before this line, so Result keeps echoing the last command that
    // was taken.
    lastCommand_ = command;
    // Set back for every command taken; only a successful Read names a byte again.
    resultSource_ = model_protocol::PollSource;
    const bool strobes = outputEnabled || writing || latching;
    if (xa != Action && strobes) {
        Unexpected("command " + HexNumber(command, 4) + " loads and strobes at once", now);
    } else if (xa == LoadAddress && select == SelectExtended) {
        // Each address load replaces one byte and keeps the other two: 0x01, 0x23 and 0x45 loaded
        // as extended, high and low give 0x012345.
        address_ = (address_ & 0x00FFFF) | std::uint32_t{data} << 16;
    } else if (xa == LoadAddress && select == SelectHigh) {
        address_ = (address_ & 0xFF00FF) | std::uint32_t{data} << 8;
    } else if (xa == LoadAddress && select == SelectLow) {
        address_ = (address_ & 0xFFFF00) | data;
    } else if (xa == LoadData && select == SelectLow) {
        dataLow_ = data;
    } else if (xa == LoadData && select == SelectHigh) {
        dataHigh_ = data;
    } else if (xa == LoadCommand && select == SelectLow) {
        Enter(command, now);
    } else if (latching && command == jtag::LatchData[1]) {
        // The whole command is compared, data byte included, so a latch strobe with other lines or
        // data falls through to the note below.
        Latch(now);
    } else if (xa != Action || latching || (outputEnabled && writing)) {
        Unexpected("command " + HexNumber(command, 4) + ", which no operation uses", now);
    } else if (writing) {
        Write(select, now);
    } else if (outputEnabled) {
        Read(select, now);
    }
}

// Bits 14..0 echo the last command, except that the poll bit and the read byte are replaced.
// dataOut_ stays until the next read, so polling commands after a read still return its byte.
std::uint16_t Nvm::Result(std::uint64_t now) const {
    const auto answered = static_cast<std::uint16_t>(jtag::PollBit | jtag::ReadByteMask);
    return static_cast<std::uint16_t>((lastCommand_ & ~answered & 0x7FFF) |
                                      (Busy(now) ? 0 : jtag::PollBit) | dataOut_);
}

// Only the mode is dropped: the loaded address and data, the page buffers and a running busy time
// stay.
void Nvm::Leave() {
    mode_ = Mode::None;
}

// Entering only sets the mode; even a chip erase waits for its write strobe. An unknown command
// leaves the previous mode in force.
void Nvm::Enter(std::uint16_t command, std::uint64_t now) {
    switch (command) {
    case jtag::EnterChipErase:
        mode_ = Mode::ChipErase;
        break;
    case jtag::EnterFlashWrite:
        mode_ = Mode::FlashWrite;
        break;
    case jtag::EnterFlashRead:
        mode_ = Mode::FlashRead;
        break;
    case jtag::EnterEepromWrite:
        mode_ = Mode::EepromWrite;
        break;
    case jtag::EnterEepromRead:
        mode_ = Mode::EepromRead;
        break;
    case jtag::EnterFuseWrite:
        mode_ = Mode::FuseWrite;
        break;
    case jtag::EnterLockWrite:
        mode_ = Mode::LockWrite;
        break;
    case jtag::EnterFuseLockRead:
        mode_ = Mode::FuseLockRead;
        break;
    case jtag::EnterSignatureRead:
        mode_ = Mode::SignatureRead;
        break;
    case jtag::EnterNoOperation:
        mode_ = Mode::None;
        break;
    default:
        Unexpected("command " + HexNumber(command, 4) + " enters no operation the part has", now);
        break;
    }
}

// A flash latch takes both data bytes, an EEPROM latch only the low one. An address past the
// memory is noted by the address check, and the last branch excludes both write modes so that it
// is not noted twice.
void Nvm::Latch(std::uint64_t now) {
    std::uint32_t address = 0;
    if (mode_ == Mode::FlashWrite && FlashAddress(address, now)) {
        const std::uint32_t offset = address % device_.PageSize;
        flashBuffer_[offset] = dataLow_;
        // A flash byte address is twice a word address and so even, which puts the high byte right
        // after the low one.
        flashBuffer_[offset + 1] = dataHigh_;
    } else if (mode_ == Mode::EepromWrite && EepromAddress(address, now)) {
        const std::uint32_t offset = address % device_.EepromPageSize;
        eepromBuffer_[offset] = dataLow_;
        eepromLoaded_[offset] = true;
    } else if (mode_ != Mode::FlashWrite && mode_ != Mode::EepromWrite) {
        Unexpected("data latched into a page buffer outside flash or EEPROM writing", now);
    }
}

// The mode stays after a strobe, so further pages or fuses can be written without entering it
// again.
void Nvm::Write(unsigned select, std::uint64_t now) {
    if (mode_ == Mode::ChipErase && select == SelectLow)
        EraseChip(now);
    else if (mode_ == Mode::FlashWrite && select == SelectHigh)
        WriteFlashPage(now);
    else if (mode_ == Mode::EepromWrite && select == SelectLow)
        WriteEepromPage(now);
    else if (mode_ == Mode::FuseWrite && select == SelectLow)
        WriteFuse(jtag::LowFuse, now);
    else if (mode_ == Mode::FuseWrite && select == SelectHigh)
        WriteFuse(jtag::HighFuse, now);
    else if (mode_ == Mode::FuseWrite && select == SelectExtended)
        WriteFuse(jtag::ExtendedFuse, now);
    else if (mode_ == Mode::LockWrite && select == SelectLow)
        WriteLock(now);
    else
        Unexpected(
            "a write strobe (select " + std::to_string(select) + ") that writes nothing here", now);
}

void Nvm::Read(unsigned select, std::uint64_t now) {
    namespace protocol = model_protocol;
    std::uint32_t address = 0;
    if (mode_ == Mode::FlashRead && (select == SelectLow || select == SelectHigh)) {
        if (FlashAddress(address, now)) {
            // The comparison adds 0 or 1: word 0x10 is read as byte 0x20 with the low select and
            // 0x21 with the high one.
            address += select == SelectHigh;
            dataOut_ = AsRead(memories_.Flash[address], "flash byte " + HexNumber(address, 5), now);
            resultSource_ = std::string(protocol::FlashSource) + " " + HexNumber(address, 5);
        }
    } else if (mode_ == Mode::EepromRead && select == SelectLow) {
        if (EepromAddress(address, now)) {
            dataOut_ =
                AsRead(memories_.Eeprom[address], "EEPROM byte " + HexNumber(address, 3), now);
            resultSource_ = std::string(protocol::EepromSource) + " " + HexNumber(address, 3);
        }
    } else if (const int fuse = ReadFuseSelected(select);
               mode_ == Mode::FuseLockRead && fuse >= 0) {
        // Fuses, lock bits and signature are read without AsRead, so a read lock does not affect
        // them.
        dataOut_ = memories_.Fuses[static_cast<std::size_t>(fuse)];
        resultSource_ = std::string(protocol::FuseSource) + " " + std::to_string(fuse);
    } else if (mode_ == Mode::FuseLockRead && select == SelectHigh) {
        dataOut_ = memories_.Lock;
        resultSource_ = protocol::LockSource;
    } else if (mode_ == Mode::SignatureRead && select == SelectLow &&
               (address_ & 0xFF) < device_.Signature.size()) {
        dataOut_ = device_.Signature[address_ & 0xFF];
        resultSource_ =
            std::string(protocol::SignatureSource) + " " + std::to_string(address_ & 0xFF);
    } else {
        Unexpected("a read (select " + std::to_string(select) + ") of nothing the model holds",
                   now);
    }
}

// Reads select fuses differently from writes: the high fuse is written with BS1 alone but read
// with both selects. BS1 alone gives -1 here, which lets Read go on to the lock bits.
int Nvm::ReadFuseSelected(unsigned select) const {
    if (select == SelectLow)
        return jtag::LowFuse;
    if (select == SelectBoth)
        return jtag::HighFuse;
    if (select == SelectExtended && device_.FuseBytes == 3)
        return jtag::ExtendedFuse;
    return -1;
}

void Nvm::WriteFlashPage(std::uint64_t now) {
    std::uint32_t address = 0;
    if (!FlashAddress(address, now))
        return;
    // With 256-byte pages, word address 0x85 is byte 0x10A and so page 1; any address within the
    // page selects it.
    const std::uint32_t page = address / device_.PageSize;
    if (WriteAllowed("flash page " + std::to_string(page), now)) {
        const auto start = memories_.Flash.begin() + page * device_.PageSize;
        // Programming only clears bits: 0xF0 held and 0x3C written leave 0x30.
        std::transform(start, start + device_.PageSize, flashBuffer_.begin(), start,
                       [](std::uint8_t held, std::uint8_t written) { return held & written; });
        writes_.push_back(std::string(model_protocol::FlashPageWritten) + " " +
                          std::to_string(page));
        StartBusy(times_.FlashPageTck, now);
    }
    // The buffer is emptied after a refused write too, but an address past the flash returns
    // earlier and keeps it.
    std::ranges::fill(flashBuffer_, 0xFF);
}

void Nvm::WriteEepromPage(std::uint64_t now) {
    std::uint32_t address = 0;
    if (!EepromAddress(address, now))
        return;
    const std::uint32_t page = address / device_.EepromPageSize;
    if (WriteAllowed("EEPROM page " + std::to_string(page), now)) {
        for (std::uint32_t i = 0; i < device_.EepromPageSize; ++i) {
            // Bytes not loaded keep their value; loaded ones are replaced outright, so bits can go
            // from 0 to 1 without a chip erase.
            if (eepromLoaded_[i])
                memories_.Eeprom[page * device_.EepromPageSize + i] = eepromBuffer_[i];
        }
        writes_.push_back(std::string(model_protocol::EepromPageWritten) + " " +
                          std::to_string(page));
        StartBusy(times_.EepromPageTck, now);
    }
    std::ranges::fill(eepromBuffer_, 0xFF);
    eepromLoaded_.assign(eepromLoaded_.size(), false);
}

void Nvm::WriteFuse(int fuse, std::uint64_t now) {
    // Checked before the lock bits, so a fuse the part lacks is reported as such even under a
    // write lock.
    if (static_cast<std::uint32_t>(fuse) >= device_.FuseBytes) {
        Unexpected("a write of fuse " + std::to_string(fuse) + ", which the part does not have",
                   now);
        return;
    }
    if (!WriteAllowed("fuse " + std::to_string(fuse), now))
        return;
    // This is only a warning: the fuse is still written and the session goes on.
    if (fuse == jtag::HighFuse && (dataLow_ & jtag::JtagEnableBit))
        Unexpected("high fuse written with JTAGEN unprogrammed: the JTAG port shuts when "
                   "programming ends",
                   now);
    memories_.Fuses[static_cast<std::size_t>(fuse)] = dataLow_;
    writes_.push_back(std::string(model_protocol::FuseWritten) + " " + std::to_string(fuse) + " " +
                      HexNumber(dataLow_, 2));
    StartBusy(times_.FuseTck, now);
}

// The OR with ~LockBits sets the bits outside the lock bits to 1, so the AND cannot clear them.
void Nvm::WriteLock(std::uint64_t now) {
    // Unprogrammed bits of the written value leave programmed ones as they are.
    memories_.Lock &= static_cast<std::uint8_t>(dataLow_ | ~jtag::LockBits);
    // The log holds the value asked for, which can differ from the lock byte that results.
    writes_.push_back(std::string(model_protocol::LockWritten) + " " + HexNumber(dataLow_, 2));
    StartBusy(times_.FuseTck, now);
}

void Nvm::EraseChip(std::uint64_t now) {
    std::ranges::fill(memories_.Flash, 0xFF);
    // A set EESAVE bit is unprogrammed, so the EEPROM is erased as well. The fuses themselves
    // survive the erase.
    if (memories_.Fuses[jtag::HighFuse] & jtag::EesaveBit)
        std::ranges::fill(memories_.Eeprom, 0xFF);
    memories_.Lock = 0xFF;
    std::ranges::fill(flashBuffer_, 0xFF);
    std::ranges::fill(eepromBuffer_, 0xFF);
    eepromLoaded_.assign(eepromLoaded_.size(), false);
    writes_.push_back(std::string(model_protocol::ChipErased));
    StartBusy(times_.ChipEraseTck, now);
}

// A wrong mode or a start inside the page is noted, but the walk is set up all the same. With
// 256-byte pages, word address 0x81 is byte 0x102: the page starts at 0x100, the offset is 2, and
// the note says word 1.
void Nvm::StartPageWalk(Mode wanted, std::string_view instruction, std::string_view wantedName,
                        std::uint64_t now) {
    const std::string name(instruction);
    if (mode_ != wanted)
        Unexpected(name + " outside " + std::string(wantedName), now);
    std::uint32_t address = 0;
    // FlashAddress stores the address even when it fails, so it is set back to 0 to keep the
    // walk's later indexing inside the flash.
    if (!FlashAddress(address, now))
        address = 0;
    pageStart_ = address - address % device_.PageSize;
    pageOffset_ = address - pageStart_;
    if (pageOffset_ != 0)
        Unexpected(name + " from word " + std::to_string(pageOffset_ / 2) +
                       " of its page, not from the first",
                   now);
}

void Nvm::StartPageLoad(std::uint64_t now) {
    StartPageWalk(Mode::FlashWrite, "PROG_PAGELOAD", "flash writing", now);
    pageBytes_ = 0;
}

void Nvm::LoadPageByte(std::uint8_t byte, std::uint64_t now) {
    // An ignored byte does not move the walk, so the next accepted byte takes its place.
    if (Busy(now)) {
        Unexpected("PROG_PAGELOAD byte while a write runs: ignored", now);
        return;
    }
    // Testing for equality notes the overrun once per walk, at byte 257 of a 256-byte page, rather
    // than at every further byte.
    if (++pageBytes_ == device_.PageSize + 1)
        Unexpected("PROG_PAGELOAD of more bytes than a page: the buffer starts over", now);
    flashBuffer_[pageOffset_] = byte;
    pageOffset_ = (pageOffset_ + 1) % device_.PageSize;
}

void Nvm::StartPageRead(std::uint64_t now) {
    StartPageWalk(Mode::FlashRead, "PROG_PAGEREAD", "flash reading", now);
}

std::uint8_t Nvm::ReadPageByte(std::uint64_t now) {
    const std::uint32_t address = pageStart_ + pageOffset_;
    // The offset moves on before the busy test, so a byte read while busy is used up. It wraps
    // within the page, so reading never runs into the next one.
    pageOffset_ = (pageOffset_ + 1) % device_.PageSize;
    if (Busy(now)) {
        Unexpected("PROG_PAGEREAD byte while a write runs", now);
        return static_cast<std::uint8_t>(~memories_.Flash[address]);
    }
    return AsRead(memories_.Flash[address], "flash byte " + HexNumber(address, 5), now);
}

// Unlike ReadPageByte, this neither moves the walk nor logs, so the byte peeked at is still the
// next one to be read.
std::uint8_t Nvm::NotNextPageByte() const {
    return static_cast<std::uint8_t>(~memories_.Flash[pageStart_ + pageOffset_]);
}

// A write of 50 cycles started at 1000 is busy up to 1049 and done at 1050.
void Nvm::StartBusy(std::uint64_t duration, std::uint64_t now) {
    busyUntil_ = now + duration;
}

bool Nvm::WriteAllowed(const std::string &what, std::uint64_t now) {
    if (!WriteLocked(memories_.Lock))
        return true;
    Unexpected("write of " + what + " refused: the lock bits are " + HexNumber(memories_.Lock, 2),
               now);
    return false;
}

std::uint8_t Nvm::AsRead(std::uint8_t byte, const std::string &what, std::uint64_t now) {
    if (!ReadLocked(memories_.Lock))
        return byte;
    Unexpected("read of " + what + " refused: the lock bits are " + HexNumber(memories_.Lock, 2),
               now);
    // A refused read answers with the complement: a held 0xFF reads as 0x00.
    return static_cast<std::uint8_t>(~byte);
}

bool Nvm::FlashAddress(std::uint32_t &address, std::uint64_t now) {
    // The loaded address counts 16-bit words. It has at most 24 bits, so doubling it cannot
    // overflow 32.
    address = 2 * address_;
    if (address < memories_.Flash.size())
        return true;
    Unexpected("flash word address " + HexNumber(address_, 5) + " past the flash", now);
    return false;
}

bool Nvm::EepromAddress(std::uint32_t &address, std::uint64_t now) {
    // The EEPROM is addressed by byte, and the extended address byte is ignored: 0x010010 names
    // byte 0x0010.
    address = address_ & 0xFFFF;
    if (address < memories_.Eeprom.size())
        return true;
    Unexpected("EEPROM address " + HexNumber(address, 4) + " past the EEPROM", now);
    return false;
}

void Nvm::Unexpected(const std::string &what, std::uint64_t now) {
    log_.Add(now, what);
}

} // namespace megaavr
