#include "nvm.h"
#include "part.h"

#include "base/hex_digits.h"
#include "base/xmega_pdi.h"
#include "model/protocol.h"

#include <algorithm>
#include <span>

namespace xmega {
namespace {

// Which pages a page write command takes: a section's command leaves the other's pages alone.
enum class Section { Any, Application, Boot };

struct PageWrite {
    std::uint8_t Command;
    // Read through the iterator that find gives, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    Section Pages;
};

enum class Region { Flash, Eeprom, Fuse, Lock, UserSignature, Register, Unknown };

} // namespace

struct PagedMemory {
    std::string_view Name;    // as the events name it
    std::string_view Written; // the word of its page writes in the dump
    std::uint8_t LoadBuffer;
    std::uint8_t EraseBuffer;
    std::uint8_t Read; // the command that reads it alone; ReadNvm reads every memory
    std::span<const PageWrite> Writes;
    std::uint8_t LoadedBit; // of the status register
    bool FlashBusy;         // its page writes show FBUSY
};

namespace {

constexpr PageWrite FlashWrites[] = {
    {nvm::WriteApplicationPage, Section::Application},
    {nvm::WriteBootPage, Section::Boot},
    {nvm::WriteFlashPage, Section::Any},
};
constexpr PageWrite EepromWrites[] = {{nvm::WriteEepromPage, Section::Any}};

constexpr PagedMemory Flash = {
    .Name = "flash",
    .Written = model_protocol::FlashPageWritten,
    .LoadBuffer = nvm::LoadFlashBuffer,
    .EraseBuffer = nvm::EraseFlashBuffer,
    .Read = nvm::ReadNvm,
    .Writes = FlashWrites,
    .LoadedBit = nvm::FlashBufferLoaded,
    .FlashBusy = true,
};
constexpr PagedMemory Eeprom = {
    .Name = "EEPROM",
    .Written = model_protocol::EepromPageWritten,
    .LoadBuffer = nvm::LoadEepromBuffer,
    .EraseBuffer = nvm::EraseEepromBuffer,
    .Read = nvm::ReadEeprom,
    .Writes = EepromWrites,
    .LoadedBit = nvm::EepromBufferLoaded,
    .FlashBusy = false,
};

// LB, bits 1:0 of the lock byte: 11 no lock, 10 write lock, 00 read and write lock. The
// undefined 01 is taken as the stronger lock.
bool WriteLocked(std::uint8_t lock) {
    return (lock & 0x03) != 0x03;
}
bool ReadLocked(std::uint8_t lock) {
    return (lock & 0x02) == 0;
}
// What a read-locked device answers in place of a flash or EEPROM byte. The silicon's answer
// is not documented; any fixed value makes a verification fail at its first compared byte.
constexpr std::uint8_t ReadLockedAnswer = 0x00;

// What a read answers that reaches no byte: no memory there, no NVM access or the controller
// busy.
constexpr std::uint8_t NothingThere = 0xFF;

// The end of the event of an access that reaches no memory at all; none for one that does.
std::optional<std::string_view> Unreached(Region kind, bool access) {
    if (kind == Region::Unknown)
        return "";
    if (!access)
        return " without NVM access";
    return std::nullopt;
}

// A store under a buffer's load command goes to the buffer at the address's place in a page.
void LoadBuffer(PageBuffer &buffer, std::uint32_t offset, std::uint8_t value) {
    buffer.Bytes[offset % buffer.PageSize] = value;
    buffer.Loaded = true;
}

} // namespace

struct Nvm::Place {
    Region Kind;
    std::uint32_t Offset; // from the region's first byte; a register's from NvmBase
};

Nvm::Place Nvm::Locate(std::uint32_t address) const {
    if (address - device_.FlashBase < FlashSize(device_))
        return {Region::Flash, address - device_.FlashBase};
    if (address - device_.EepromBase < device_.EepromSize)
        return {Region::Eeprom, address - device_.EepromBase};
    if (address - device_.FuseBase < static_cast<std::uint32_t>(FuseCount))
        return {Region::Fuse, address - device_.FuseBase};
    if (address == device_.FuseBase + LockBitsOffset)
        return {Region::Lock, 0};
    if (address - device_.UserSignatureBase < UserSignatureSize(device_))
        return {Region::UserSignature, address - device_.UserSignatureBase};
    if (address - device_.NvmBase - nvm::AddressRegister <=
        nvm::LockBitsRegister - nvm::AddressRegister)
        return {Region::Register, address - device_.NvmBase};
    return {Region::Unknown, 0};
}

std::string Nvm::Describe(std::uint32_t address) const {
    static constexpr const char *names[] = {"flash",
                                            "EEPROM",
                                            "fuse",
                                            "lock bits",
                                            "user signature",
                                            "NVM register",
                                            "unmodelled address"};
    return std::string(names[static_cast<int>(Locate(address).Kind)]) + " " + HexNumber(address, 8);
}

std::string Nvm::ReadSource(std::uint32_t address) const {
    const Place place = Locate(address);
    switch (place.Kind) {
    case Region::Flash:
        return std::string(model_protocol::FlashSource) + " " + HexNumber(place.Offset, 5);
    case Region::Eeprom:
        return std::string(model_protocol::EepromSource) + " " + HexNumber(place.Offset, 3);
    case Region::Fuse:
        return std::string(model_protocol::FuseSource) + " " + std::to_string(place.Offset);
    case Region::Lock:
        return std::string(model_protocol::LockSource);
    case Region::UserSignature:
        return std::string(model_protocol::UserSignatureSource) + " " + HexNumber(place.Offset, 3);
    case Region::Register:
        return std::string(model_protocol::NvmRegisterSource) + " " + HexNumber(place.Offset, 3);
    default:
        return std::string(model_protocol::UnmappedSource) + " " + HexNumber(address, 8);
    }
}

Memories DefaultMemories(const DeviceParams &device) {
    Memories memories{.Flash = std::vector<std::uint8_t>(FlashSize(device)),
                      .Eeprom = std::vector<std::uint8_t>(device.EepromSize),
                      .UserSignature = std::vector<std::uint8_t>(UserSignatureSize(device)),
                      .Fuses = {},
                      .Lock = 0xFF};
    for (std::vector<std::uint8_t> *memory :
         {&memories.Flash, &memories.Eeprom, &memories.UserSignature})
        model::FillStartPattern(*memory);
    memories.Fuses.fill(0xFF);
    return memories;
}

Nvm::Nvm(const DeviceParams &device, Memories &memories, NvmTiming timing, EventLog &log)
    : device_(device), memories_(memories), timing_(timing),
      log_(log), flash_{Flash, memories.Flash, device.PageSize, device.AppSize,
                        std::vector<std::uint8_t>(device.PageSize, 0xFF)},
      eeprom_{Eeprom, memories.Eeprom, device.EepromPageSize, device.EepromSize,
              std::vector<std::uint8_t>(device.EepromPageSize, 0xFF)} {}

PageBuffer *Nvm::BufferOf(const Place &place) {
    return place.Kind == Region::Flash    ? &flash_
           : place.Kind == Region::Eeprom ? &eeprom_
                                          : nullptr;
}

PageBuffer *Nvm::BufferErasedBy(std::uint8_t command) {
    return command == flash_.Kind.EraseBuffer    ? &flash_
           : command == eeprom_.Kind.EraseBuffer ? &eeprom_
                                                 : nullptr;
}

std::uint8_t Nvm::Read(std::uint32_t address, bool access, std::uint64_t now) {
    const Place place = Locate(address);
    // The event's words are made only when there is one: a verification reads every byte.
    const auto what = [&] { return "read of " + Describe(address); };
    if (const std::optional<std::string_view> why = Unreached(place.Kind, access)) {
        log_.Add(now, what() + std::string(*why));
        return NothingThere;
    }
    if (place.Kind == Region::Register)
        return ReadRegister(place.Offset, now);
    if (Busy(now)) {
        log_.Add(now, what() + " while the NVM controller is busy");
        return NothingThere;
    }
    if (const std::optional<std::uint8_t> byte = ReadMemory(place, address, now))
        return *byte;
    log_.Add(now, what() + " under NVM command " + HexNumber(command_, 2));
    return NothingThere;
}

// None when the command in force reads no such memory.
std::optional<std::uint8_t> Nvm::ReadMemory(const Place &place, std::uint32_t address,
                                            std::uint64_t now) {
    const bool readsAll = command_ == nvm::ReadNvm;
    if (const PageBuffer *buffer = BufferOf(place)) {
        if (!readsAll && command_ != buffer->Kind.Read)
            return std::nullopt;
        return ReadAllowed(now, address) ? buffer->Memory[place.Offset] : ReadLockedAnswer;
    }
    if (place.Kind == Region::Fuse && (readsAll || command_ == nvm::ReadFuses))
        return memories_.Fuses[place.Offset];
    if (place.Kind == Region::Lock && readsAll)
        return memories_.Lock;
    if (place.Kind == Region::UserSignature && (readsAll || command_ == nvm::ReadUserSignature))
        return ReadAllowed(now, address) ? memories_.UserSignature[place.Offset] : ReadLockedAnswer;
    return std::nullopt;
}

void Nvm::Write(std::uint32_t address, std::uint8_t value, bool access, std::uint64_t now) {
    const Place place = Locate(address);
    const std::string what = "write of " + HexNumber(value, 2) + " to " + Describe(address);
    if (const std::optional<std::string_view> why = Unreached(place.Kind, access))
        return log_.Add(now, what + std::string(*why));
    if (place.Kind == Region::Register)
        return WriteRegister(place.Offset, value, now);
    if (Busy(now))
        return log_.Add(now, what + " while the NVM controller is busy: lost");
    if (!WriteMemory(place, value, now, what))
        log_.Add(now, what + " under NVM command " + HexNumber(command_, 2));
}

// False when the command in force writes no such memory.
bool Nvm::WriteMemory(const Place &place, std::uint8_t value, std::uint64_t now,
                      const std::string &what) {
    if (PageBuffer *buffer = BufferOf(place))
        return WritePaged(*buffer, place.Offset, value, now);
    if (place.Kind == Region::Fuse && command_ == nvm::WriteFuse) {
        WriteFuse(place.Offset, value, now, what);
        return true;
    }
    if (place.Kind == Region::Lock && command_ == nvm::WriteLockBits) {
        WriteLock(value, now, what);
        return true;
    }
    if (place.Kind == Region::UserSignature)
        return WriteUserSignature(place.Offset, value, now);
    return false;
}

// A store into a paged memory loads its buffer or, under a page write command, triggers the
// write of the page it falls in; the value itself goes nowhere then.
bool Nvm::WritePaged(PageBuffer &buffer, std::uint32_t offset, std::uint8_t value,
                     std::uint64_t now) {
    if (command_ == buffer.Kind.LoadBuffer) {
        LoadBuffer(buffer, offset, value);
        return true;
    }
    const auto write = std::ranges::find(buffer.Kind.Writes, command_, &PageWrite::Command);
    if (write == buffer.Kind.Writes.end())
        return false;
    const std::uint32_t page = offset / buffer.PageSize;
    const bool bootPage = offset >= buffer.BootStart;
    if (write->Pages != Section::Any && (write->Pages == Section::Boot) != bootPage) {
        log_.Add(now, "NVM command " + HexNumber(command_, 2) + " on " +
                          (bootPage ? "boot" : "application") + " page " + std::to_string(page) +
                          ": wrong section, nothing written");
        return true;
    }
    WritePage(buffer, page, now);
    return true;
}

// The whole buffer replaces the page, and the buffer is empty again.
void Nvm::WritePage(PageBuffer &buffer, std::uint32_t page, std::uint64_t now) {
    const std::string what =
        "erase & write of " + std::string(buffer.Kind.Name) + " page " + std::to_string(page);
    if (!WriteAllowed(now, what, true))
        return;
    std::ranges::copy(buffer.Bytes, buffer.Memory.begin() + page * buffer.PageSize);
    writes_.push_back(std::string(buffer.Kind.Written) + " " + std::to_string(page));
    std::ranges::fill(buffer.Bytes, 0xFF);
    buffer.Loaded = false;
    StartBusy(now, timing_.PageWriteTck, buffer.Kind.FlashBusy);
}

// The row is flash outside the sections: the flash page buffer is loaded through it too, and a
// store anywhere in it starts its erase or its write. Its write has no erase of its own, so it
// only programs bits (1 to 0), as a flash write does; the erase sets the whole row to 0xFF.
bool Nvm::WriteUserSignature(std::uint32_t offset, std::uint8_t value, std::uint64_t now) {
    if (command_ == flash_.Kind.LoadBuffer) {
        LoadBuffer(flash_, offset, value);
        return true;
    }
    const bool erase = command_ == nvm::EraseUserSignature;
    if (!erase && command_ != nvm::WriteUserSignature)
        return false;
    if (!WriteAllowed(now,
                      erase ? "erase of the user signature row" : "write of the user signature row",
                      true))
        return true;
    std::vector<std::uint8_t> &row = memories_.UserSignature;
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = erase ? 0xFF : row[i] & flash_.Bytes[i];
    if (!erase) {
        std::ranges::fill(flash_.Bytes, 0xFF);
        flash_.Loaded = false;
    }
    writes_.push_back(std::string(erase ? model_protocol::UserSignatureErased
                                        : model_protocol::UserSignatureWritten));
    StartBusy(now, timing_.PageWriteTck, true);
    return true;
}

void Nvm::WriteFuse(std::uint32_t fuse, std::uint8_t value, std::uint64_t now,
                    const std::string &what) {
    if (!WriteAllowed(now, what, memories_.Fuses[fuse] != value))
        return;
    memories_.Fuses[fuse] = value;
    writes_.push_back(std::string(model_protocol::FuseWritten) + " " + std::to_string(fuse) + " " +
                      HexNumber(value, 2));
    StartBusy(now, timing_.FuseWriteTck, false);
}

// Lock bits only ever go from 1 to 0.
void Nvm::WriteLock(std::uint8_t value, std::uint64_t now, const std::string &what) {
    if (!WriteAllowed(now, what, (memories_.Lock & value) != memories_.Lock))
        return;
    memories_.Lock &= value;
    writes_.push_back(std::string(model_protocol::LockWritten) + " " + HexNumber(value, 2));
    StartBusy(now, timing_.FuseWriteTck, false);
}

std::uint8_t Nvm::ReadRegister(std::uint32_t offset, std::uint64_t now) {
    switch (offset) {
    case nvm::AddressRegister:
    case nvm::AddressRegister + 1:
    case nvm::AddressRegister + 2:
        return address_[offset - nvm::AddressRegister];
    case nvm::DataRegister:
    case nvm::DataRegister + 1:
    case nvm::DataRegister + 2:
        return data_[offset - nvm::DataRegister];
    case nvm::CommandRegister:
        return command_;
    case nvm::ControlRegisterA:
        return 0; // CMDEX clears itself
    case nvm::ControlRegisterB:
        return controlB_;
    case nvm::StatusRegister: {
        const auto loaded = [](const PageBuffer &buffer) {
            return buffer.Loaded ? buffer.Kind.LoadedBit : 0;
        };
        std::uint8_t status = loaded(flash_) | loaded(eeprom_);
        if (Busy(now))
            status |= nvm::Busy | (flashBusy_ ? nvm::FlashBusy : 0);
        return status;
    }
    case nvm::LockBitsRegister:
        return memories_.Lock;
    default:
        log_.Add(now, "read of " + Describe(device_.NvmBase + offset));
        return 0;
    }
}

void Nvm::WriteRegister(std::uint32_t offset, std::uint8_t value, std::uint64_t now) {
    const std::string what =
        "write of " + HexNumber(value, 2) + " to " + Describe(device_.NvmBase + offset);
    switch (offset) {
    case nvm::AddressRegister:
    case nvm::AddressRegister + 1:
    case nvm::AddressRegister + 2:
        address_[offset - nvm::AddressRegister] = value;
        return;
    case nvm::DataRegister:
    case nvm::DataRegister + 1:
    case nvm::DataRegister + 2:
        data_[offset - nvm::DataRegister] = value;
        return;
    case nvm::ControlRegisterB:
        controlB_ = value;
        return;
    case nvm::CommandRegister:
    case nvm::ControlRegisterA:
        if (Busy(now))
            return log_.Add(now, what + " while the NVM controller is busy: lost");
        if (offset == nvm::CommandRegister)
            command_ = value;
        else if (value & nvm::ExecuteCommand)
            Execute(now);
        return;
    default:
        log_.Add(now, what);
        return;
    }
}

// CMDEX: the commands that need no store into a memory to start.
void Nvm::Execute(std::uint64_t now) {
    if (PageBuffer *buffer = BufferErasedBy(command_)) {
        std::ranges::fill(buffer->Bytes, 0xFF);
        buffer->Loaded = false;
        return;
    }
    if (command_ == nvm::WriteLockBits)
        return WriteLock(data_[0], now, "CMDEX of a lock write of " + HexNumber(data_[0], 2));
    if (command_ == nvm::ChipErase)
        return EraseChip(now);
    log_.Add(now,
             "CMDEX under NVM command " + HexNumber(command_, 2) +
                 (command_ == nvm::NoOperation ? " (no command)" : ", which CMDEX does not run"));
}

// The lock bits do not stop it: it is how a locked device is recovered. The fuses stay.
void Nvm::EraseChip(std::uint64_t now) {
    std::ranges::fill(memories_.Flash, 0xFF);
    if (memories_.Fuses[EesaveFuse] & EesaveBit)
        std::ranges::fill(memories_.Eeprom, 0xFF);
    memories_.Lock = 0xFF;
    writes_.push_back(std::string(model_protocol::ChipErased));
    StartBusy(now, timing_.ChipEraseTck, true);
    chipErase_ = true;
}

void Nvm::StartBusy(std::uint64_t now, std::uint64_t duration, bool flash) {
    busyUntil_ = now + duration;
    flashBusy_ = flash;
    chipErase_ = false;
}

// A refused write that would have left the byte as it was makes no difference that a file, or
// anyone, could see: it is let through.
bool Nvm::WriteAllowed(std::uint64_t now, const std::string &what, bool changes) {
    if (!WriteLocked(memories_.Lock) || !changes)
        return true;
    log_.Add(now, what + " refused: lock bits " + HexNumber(memories_.Lock, 2) +
                      " lock the device against writing");
    return false;
}

bool Nvm::ReadAllowed(std::uint64_t now, std::uint32_t address) {
    if (!ReadLocked(memories_.Lock))
        return true;
    log_.Add(now, "read of " + Describe(address) + " refused: lock bits " +
                      HexNumber(memories_.Lock, 2) + " lock the device against reading");
    return false;
}

} // namespace xmega
