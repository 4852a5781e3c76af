#include "nvm.h"

#include "base/xmega_pdi.h"
#include "model/protocol.h"

#include <algorithm>
#include <cstdio>

namespace xmega {
namespace {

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

enum class Region { Flash, Eeprom, Fuse, Lock, Register, Unknown };

struct Place {
    Region region;
    std::uint32_t offset;
};

Place Locate(const DeviceParams &device, std::uint32_t address) {
    if (address - device.FlashBase < FlashSize(device)) {
        return {Region::Flash, address - device.FlashBase};
    }
    if (address - device.EepromBase < device.EepromSize) {
        return {Region::Eeprom, address - device.EepromBase};
    }
    if (address - device.FuseBase < static_cast<std::uint32_t>(FuseCount)) {
        return {Region::Fuse, address - device.FuseBase};
    }
    if (address == device.FuseBase + LockBitsOffset) {
        return {Region::Lock, 0};
    }
    if (address - device.NvmBase - nvm::AddressRegister <=
        nvm::LockBitsRegister - nvm::AddressRegister) {
        return {Region::Register, address - device.NvmBase};
    }
    return {Region::Unknown, 0};
}

std::uint8_t PatternByte(std::uint32_t offset) {
    return static_cast<std::uint8_t>(offset % 251);
}

std::string Describe(const DeviceParams &device, std::uint32_t address) {
    static constexpr const char *names[] = {"flash",     "EEPROM",       "fuse",
                                            "lock bits", "NVM register", "unmodelled address"};
    return std::string(names[static_cast<int>(Locate(device, address).region)]) + " " +
           Hex(address, 8);
}

} // namespace

std::string Nvm::ReadSource(std::uint32_t address) const {
    const Place place = Locate(device_, address);
    switch (place.region) {
    case Region::Flash:
        return std::string(model_protocol::FlashSource) + " " + Hex(place.offset, 5);
    case Region::Eeprom:
        return std::string(model_protocol::EepromSource) + " " + Hex(place.offset, 3);
    case Region::Fuse:
        return std::string(model_protocol::FuseSource) + " " + std::to_string(place.offset);
    case Region::Lock:
        return std::string(model_protocol::LockSource);
    case Region::Register:
        return std::string(model_protocol::NvmRegisterSource) + " " + Hex(place.offset, 3);
    default:
        return std::string(model_protocol::UnmappedSource) + " " + Hex(address, 8);
    }
}

Memories DefaultMemories(const DeviceParams &device) {
    Memories memories{.flash = std::vector<std::uint8_t>(FlashSize(device)),
                      .eeprom = std::vector<std::uint8_t>(device.EepromSize),
                      .fuses = {},
                      .lock = 0xFF};
    for (std::uint32_t i = 0; i < memories.flash.size(); ++i) {
        memories.flash[i] = PatternByte(i);
    }
    for (std::uint32_t i = 0; i < memories.eeprom.size(); ++i) {
        memories.eeprom[i] = PatternByte(i);
    }
    memories.fuses.fill(0xFF);
    return memories;
}

void EventLog::Add(std::uint64_t tck, const std::string &what) {
    lines_.push_back("tck " + std::to_string(tck) + ": " + what);
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

Nvm::Nvm(const DeviceParams &device, Memories &memories, NvmTiming timing, EventLog &log)
    : device_(device), memories_(memories), timing_(timing), log_(log),
      flashBuffer_(device.PageSize, 0xFF), eepromBuffer_(device.EepromPageSize, 0xFF) {}

void Nvm::Unexpected(std::uint64_t now, const std::string &what) {
    log_.Add(now, what);
}

std::uint8_t Nvm::Read(std::uint32_t address, bool access, std::uint64_t now) {
    const Place place = Locate(device_, address);
    if (place.region == Region::Unknown) {
        Unexpected(now, "read of " + Describe(device_, address));
        return 0xFF;
    }
    if (!access) {
        Unexpected(now, "read of " + Describe(device_, address) + " without NVM access");
        return 0xFF;
    }
    if (place.region == Region::Register) {
        return ReadRegister(place.offset, now);
    }
    if (Busy(now)) {
        Unexpected(now,
                   "read of " + Describe(device_, address) + " while the NVM controller is busy");
        return 0xFF;
    }
    switch (place.region) {
    case Region::Flash:
        if (command_ == nvm::ReadNvm) {
            return ReadAllowed(now, address) ? memories_.flash[place.offset] : ReadLockedAnswer;
        }
        break;
    case Region::Eeprom:
        if (command_ == nvm::ReadNvm || command_ == nvm::ReadEeprom) {
            return ReadAllowed(now, address) ? memories_.eeprom[place.offset] : ReadLockedAnswer;
        }
        break;
    case Region::Fuse:
        if (command_ == nvm::ReadNvm || command_ == nvm::ReadFuses) {
            return memories_.fuses[place.offset];
        }
        break;
    default:
        if (command_ == nvm::ReadNvm) {
            return memories_.lock;
        }
        break;
    }
    Unexpected(now,
               "read of " + Describe(device_, address) + " under NVM command " + Hex(command_, 2));
    return 0xFF;
}

void Nvm::Write(std::uint32_t address, std::uint8_t value, bool access, std::uint64_t now) {
    const Place place = Locate(device_, address);
    const std::string what = "write of " + Hex(value, 2) + " to " + Describe(device_, address);
    if (place.region == Region::Unknown) {
        Unexpected(now, what);
        return;
    }
    if (!access) {
        Unexpected(now, what + " without NVM access");
        return;
    }
    if (place.region == Region::Register) {
        WriteRegister(place.offset, value, now);
        return;
    }
    if (Busy(now)) {
        Unexpected(now, what + " while the NVM controller is busy: lost");
        return;
    }
    switch (place.region) {
    case Region::Flash:
        if (command_ == nvm::LoadFlashBuffer) {
            flashBuffer_[place.offset % device_.PageSize] = value;
            flashLoaded_ = true;
            return;
        }
        if (command_ == nvm::WriteApplicationPage || command_ == nvm::WriteBootPage ||
            command_ == nvm::WriteFlashPage) {
            WriteFlashPage(place.offset, now);
            return;
        }
        break;
    case Region::Eeprom:
        if (command_ == nvm::LoadEepromBuffer) {
            eepromBuffer_[place.offset % device_.EepromPageSize] = value;
            eepromLoaded_ = true;
            return;
        }
        if (command_ == nvm::WriteEepromPage) {
            WriteEepromPage(place.offset, now);
            return;
        }
        break;
    case Region::Fuse:
        if (command_ == nvm::WriteFuse) {
            if (!WriteAllowed(now, what, memories_.fuses[place.offset] != value)) {
                return;
            }
            memories_.fuses[place.offset] = value;
            writes_.push_back(std::string(model_protocol::FuseWritten) + " " +
                              std::to_string(place.offset) + " " + Hex(value, 2));
            StartBusy(now, timing_.fuseWriteTck, false);
            return;
        }
        break;
    default:
        if (command_ == nvm::WriteLockBits) {
            WriteLock(value, now, what);
            return;
        }
        break;
    }
    Unexpected(now, what + " under NVM command " + Hex(command_, 2));
}

std::uint8_t Nvm::ReadRegister(std::uint32_t offset, std::uint64_t now) {
    switch (offset) {
    case nvm::AddressRegister:
    case nvm::AddressRegister + 1:
    case nvm::AddressRegister + 2:
        return addr_[offset - nvm::AddressRegister];
    case nvm::DataRegister:
    case nvm::DataRegister + 1:
    case nvm::DataRegister + 2:
        return data_[offset - nvm::DataRegister];
    case nvm::CommandRegister:
        return command_;
    case nvm::ControlRegisterA:
        return 0; // CMDEX clears itself
    case nvm::ControlRegisterB:
        return ctrlb_;
    case nvm::StatusRegister: {
        std::uint8_t status = (flashLoaded_ ? nvm::FlashBufferLoaded : 0) |
                              (eepromLoaded_ ? nvm::EepromBufferLoaded : 0);
        if (Busy(now)) {
            status |= nvm::Busy | (flashBusy_ ? nvm::FlashBusy : 0);
        }
        return status;
    }
    case nvm::LockBitsRegister:
        return memories_.lock;
    default:
        Unexpected(now, "read of " + Describe(device_, device_.NvmBase + offset));
        return 0;
    }
}

void Nvm::WriteRegister(std::uint32_t offset, std::uint8_t value, std::uint64_t now) {
    const std::string what =
        "write of " + Hex(value, 2) + " to " + Describe(device_, device_.NvmBase + offset);
    switch (offset) {
    case nvm::AddressRegister:
    case nvm::AddressRegister + 1:
    case nvm::AddressRegister + 2:
        addr_[offset - nvm::AddressRegister] = value;
        return;
    case nvm::DataRegister:
    case nvm::DataRegister + 1:
    case nvm::DataRegister + 2:
        data_[offset - nvm::DataRegister] = value;
        return;
    case nvm::ControlRegisterB:
        ctrlb_ = value;
        return;
    case nvm::CommandRegister:
    case nvm::ControlRegisterA:
        if (Busy(now)) {
            Unexpected(now, what + " while the NVM controller is busy: lost");
            return;
        }
        if (offset == nvm::CommandRegister) {
            command_ = value;
        } else if (value & nvm::ExecuteCommand) {
            Execute(now);
        }
        return;
    default:
        Unexpected(now, what);
        return;
    }
}

void Nvm::Execute(std::uint64_t now) {
    switch (command_) {
    case nvm::EraseFlashBuffer:
        std::ranges::fill(flashBuffer_, 0xFF);
        flashLoaded_ = false;
        return;
    case nvm::EraseEepromBuffer:
        std::ranges::fill(eepromBuffer_, 0xFF);
        eepromLoaded_ = false;
        return;
    case nvm::WriteLockBits:
        WriteLock(data_[0], now, "CMDEX of a lock write of " + Hex(data_[0], 2));
        return;
    case nvm::ChipErase:
        std::ranges::fill(memories_.flash, 0xFF);
        if (memories_.fuses[EesaveFuse] & EesaveBit) {
            std::ranges::fill(memories_.eeprom, 0xFF);
        }
        memories_.lock = 0xFF;
        writes_.push_back(std::string(model_protocol::ChipErased));
        StartBusy(now, timing_.chipEraseTck, true);
        chipErase_ = true;
        return;
    default:
        Unexpected(now, "CMDEX under NVM command " + Hex(command_, 2) +
                            (command_ == nvm::NoOperation ? " (no command)"
                                                          : ", which CMDEX does not run"));
        return;
    }
}

void Nvm::WriteFlashPage(std::uint32_t offset, std::uint64_t now) {
    const std::uint32_t page = offset / device_.PageSize;
    const bool bootPage = offset >= device_.AppSize;
    if ((command_ == nvm::WriteApplicationPage && bootPage) ||
        (command_ == nvm::WriteBootPage && !bootPage)) {
        Unexpected(now, "NVM command " + Hex(command_, 2) + " on " +
                            (bootPage ? "boot" : "application") + " page " + std::to_string(page) +
                            ": wrong section, nothing written");
        return;
    }
    if (!WriteAllowed(now, "erase & write of flash page " + std::to_string(page), true)) {
        return;
    }
    std::copy(flashBuffer_.begin(), flashBuffer_.end(),
              memories_.flash.begin() + page * device_.PageSize);
    writes_.push_back(std::string(model_protocol::FlashPageWritten) + " " + std::to_string(page));
    std::ranges::fill(flashBuffer_, 0xFF);
    flashLoaded_ = false;
    StartBusy(now, timing_.pageWriteTck, true);
}

void Nvm::WriteEepromPage(std::uint32_t offset, std::uint64_t now) {
    const std::uint32_t page = offset / device_.EepromPageSize;
    if (!WriteAllowed(now, "erase & write of EEPROM page " + std::to_string(page), true)) {
        return;
    }
    std::copy(eepromBuffer_.begin(), eepromBuffer_.end(),
              memories_.eeprom.begin() + page * device_.EepromPageSize);
    writes_.push_back(std::string(model_protocol::EepromPageWritten) + " " + std::to_string(page));
    std::ranges::fill(eepromBuffer_, 0xFF);
    eepromLoaded_ = false;
    StartBusy(now, timing_.pageWriteTck, false);
}

void Nvm::StartBusy(std::uint64_t now, std::uint64_t duration, bool flash) {
    busyUntil_ = now + duration;
    flashBusy_ = flash;
    chipErase_ = false;
}

// Lock bits only ever go from 1 to 0.
void Nvm::WriteLock(std::uint8_t value, std::uint64_t now, const std::string &what) {
    if (!WriteAllowed(now, what, (memories_.lock & value) != memories_.lock)) {
        return;
    }
    memories_.lock &= value;
    writes_.push_back(std::string(model_protocol::LockWritten) + " " + Hex(value, 2));
    StartBusy(now, timing_.fuseWriteTck, false);
}

// A refused write that would have left the byte as it was makes no difference that a file, or
// anyone, could see: it is let through.
bool Nvm::WriteAllowed(std::uint64_t now, const std::string &what, bool changes) {
    if (!WriteLocked(memories_.lock) || !changes) {
        return true;
    }
    Unexpected(now, what + " refused: lock bits " + Hex(memories_.lock, 2) +
                        " lock the device against writing");
    return false;
}

bool Nvm::ReadAllowed(std::uint64_t now, std::uint32_t address) {
    if (!ReadLocked(memories_.lock)) {
        return true;
    }
    Unexpected(now, "read of " + Describe(device_, address) + " refused: lock bits " +
                        Hex(memories_.lock, 2) + " lock the device against reading");
    return false;
}

} // namespace xmega
