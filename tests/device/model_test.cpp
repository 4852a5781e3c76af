// The subtle parts of the device model: parity and BREAK, the half-duplex answer, DELAY, REPEAT
// counts, the NVM triggers that no play reaches yet, the lock bits and the chip erase. Plays
// through OpenOCD cover the rest.
#include "pdi.h"

#include "base/hex_digits.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace xmega {
namespace {

constexpr std::uint8_t StcsReset = 0xC1;
constexpr std::uint8_t LdcsReset = 0x81;
constexpr std::uint8_t StcsCtrl = 0xC2;
constexpr std::uint8_t LdcsCtrl = 0x82;
constexpr std::uint8_t StIncrement = 0x64;
constexpr std::uint8_t LdIncrement = 0x24;
// The PDI addresses are the family's: the 128A1's serve every device.
constexpr std::uint32_t FlashAddress = Xmega128A1.FlashBase;
constexpr std::uint32_t EepromAddress = Xmega128A1.EepromBase;
constexpr std::uint32_t FuseAddress = Xmega128A1.FuseBase;
constexpr std::uint32_t LockAddress = Xmega128A1.FuseBase + LockBitsOffset;
constexpr std::uint32_t RowAddress = Xmega128A1.UserSignatureBase;
constexpr std::uint32_t NvmRegister(std::uint32_t offset) {
    return Xmega128A1.NvmBase + offset;
}
constexpr std::uint32_t PageAddress = FlashAddress + 3 * Xmega128A1.PageSize;

class PdiTest : public ::testing::Test {
protected:
    explicit PdiTest(std::uint64_t answerDelayTck = 0)
        : memories_(std::make_unique<Memories>(DefaultMemories(Xmega128A1))),
          nvm_(Xmega128A1, *memories_, {100, 100, 300}, log_),
          pdi_(nvm_, pdi::NvmKey, answerDelayTck, log_) {}

    // One PDICOM scan `tck` cycles after the last: what the PDI put out while `in` went in.
    std::uint16_t Scan(std::uint16_t in, std::uint64_t tck = 20) {
        now_ += tck;
        const std::uint16_t out = pdi_.Capture(now_);
        pdi_.Update(in, 9, now_);
        return out;
    }

    // Bytes to a PDI that is listening, so each scan reads EMPTY.
    void Send(std::initializer_list<std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) {
            ASSERT_EQ(Scan(pdi::Character(byte)), pdi::Empty) << "sending " << HexNumber(byte, 2);
        }
    }

    void SendAddress(std::uint8_t opcode, std::uint32_t address) {
        Send({opcode, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
              static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)});
    }

    void SetNvmCommand(std::uint8_t command) {
        SendAddress(pdi::Sts, NvmRegister(nvm::CommandRegister));
        Send({command});
    }

    void HoldResetWithNvmAccess() {
        Send({StcsReset, 0x59, 0xE0, 0xFF, 0x88, 0xD8, 0xCD, 0x45, 0xAB, 0x89, 0x12});
        ASSERT_TRUE(pdi_.NvmEnabled());
    }

    // `count` scans while the PDI sends; what they shift in is ignored.
    std::vector<std::uint16_t> Read(std::size_t count) {
        std::vector<std::uint16_t> answers;
        while (answers.size() < count) {
            answers.push_back(Scan(pdi::Character(0xFF)));
        }
        return answers;
    }

    // A harmless instruction whose scans must read EMPTY.
    void ExpectListening() { Send({StcsCtrl, 0x00}); }

    std::unique_ptr<Memories> memories_;
    EventLog log_;
    Nvm nvm_;
    Pdi pdi_;
    std::uint64_t now_ = 0;
};

TEST_F(PdiTest, ParityBitMakesTheOnesEven) {
    EXPECT_EQ(pdi::Character(0x00), 0x000);
    EXPECT_EQ(pdi::Character(0x01), 0x101);
    EXPECT_EQ(pdi::Character(0xFE), 0x1FE);
    EXPECT_EQ(pdi::Character(0xFF), 0x0FF);
    EXPECT_EQ(pdi::Character(0xBB), 0x0BB); // so BREAK, 0x1BB, has a bad parity bit
}

TEST_F(PdiTest, ParityErrorIgnoresEverythingUntilBreak) {
    Scan(StcsReset); // parity bit missing
    ASSERT_EQ(log_.Lines().size(), 1u);
    EXPECT_NE(log_.Lines()[0].find("parity error"), std::string::npos);
    Send({StcsReset, 0x59});
    EXPECT_FALSE(pdi_.InReset());

    Scan(pdi::Break);
    Send({StcsReset, 0x59});
    EXPECT_TRUE(pdi_.InReset());
    EXPECT_EQ(log_.Lines().size(), 1u);
}

TEST_F(PdiTest, BreakDropsAHalfReceivedInstruction) {
    Send({pdi::Sts, 0xCA, 0x01}); // two of the four address bytes
    Scan(pdi::Break);
    Send({StcsCtrl, 0x05, LdcsCtrl});
    EXPECT_EQ(Read(1), std::vector<std::uint16_t>{0x005});
    ExpectListening();
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(PdiTest, DataByteBbWithRightParityIsNoBreak) {
    Send({StcsCtrl, 0xBB, LdcsCtrl});
    EXPECT_EQ(Read(1), std::vector<std::uint16_t>{0x0BB});
    ExpectListening();
}

TEST_F(PdiTest, AnswerComesOutOnTheNextScanAndWhatGoesInMeanwhileIsLost) {
    Send({StcsReset, 0x59, LdcsReset});
    // Were this STCS of RESET taken, the STCS of CTRL after it would be its value and release
    // the reset.
    EXPECT_EQ(Scan(pdi::Character(StcsReset)), 0x101);
    Send({StcsCtrl, 0x00, LdcsReset});
    EXPECT_EQ(Read(1), std::vector<std::uint16_t>{0x101});
    ExpectListening();
    EXPECT_TRUE(pdi_.InReset());
}

class SlowPdiTest : public PdiTest {
protected:
    SlowPdiTest() : PdiTest(50) {}
};

// During a chip erase the PDI has no NVM access: NVMEN reads clear, NVM STATUS busy.
TEST_F(PdiTest, ChipEraseClearsNvmEnabledUntilItEnds) {
    constexpr std::uint8_t LdcsStatus = 0x80;
    constexpr std::uint32_t NvmStatus = NvmRegister(nvm::StatusRegister);
    HoldResetWithNvmAccess();
    SetNvmCommand(nvm::ChipErase);
    SendAddress(pdi::Sts, NvmRegister(nvm::ControlRegisterA));
    Send({0x01}); // CMDEX: the erase takes 300 TCK from here
    Send({LdcsStatus});
    EXPECT_EQ(Read(1), std::vector<std::uint16_t>{pdi::Character(0x00)});
    SendAddress(pdi::Lds, NvmStatus);
    EXPECT_EQ(Read(1), std::vector<std::uint16_t>{pdi::Character(0xC0)}); // NVMBUSY and FBUSY
    now_ += 300;
    Send({LdcsStatus});
    EXPECT_EQ(Read(1), std::vector<std::uint16_t>{pdi::Character(0x02)});
    SendAddress(pdi::Lds, NvmStatus);
    EXPECT_EQ(Read(1), std::vector<std::uint16_t>{pdi::Character(0x00)});
    ExpectListening();
    EXPECT_TRUE(log_.Lines().empty()) << log_.Lines().front();
    EXPECT_EQ(nvm_.Writes(), std::vector<std::string>{"chip-erase"});
}

TEST_F(SlowPdiTest, DelayUntilTheAnswerIsReady) {
    Send({StcsCtrl, 0x42, LdcsCtrl});
    EXPECT_EQ(Scan(pdi::Character(0xFF), 10), pdi::Delay);
    EXPECT_EQ(Scan(pdi::Character(0xFF), 30), pdi::Delay);
    EXPECT_EQ(Scan(pdi::Character(0xFF), 10), 0x042);
    ExpectListening();
}

struct RepeatCase {
    std::uint8_t opcode;
    std::vector<std::uint8_t> count; // least significant byte first
    std::uint32_t items;
};

class RepeatTest : public PdiTest, public ::testing::WithParamInterface<RepeatCase> {};

// The count field is one less than the number of items that the next ST or LD moves.
TEST_P(RepeatTest, MovesCountPlusOneItems) {
    const RepeatCase &c = GetParam();
    auto repeat = [&] {
        Send({c.opcode});
        for (const std::uint8_t byte : c.count) {
            Send({byte});
        }
    };
    HoldResetWithNvmAccess();
    SetNvmCommand(nvm::EraseFlashBuffer); // erase the page buffer
    SendAddress(pdi::Sts, NvmRegister(nvm::ControlRegisterA));
    Send({0x01});
    SetNvmCommand(nvm::LoadFlashBuffer); // load the page buffer
    SendAddress(pdi::StPointer, PageAddress);
    repeat();
    Send({StIncrement});
    for (std::uint32_t i = 0; i < c.items; ++i) {
        Send({static_cast<std::uint8_t>(i)});
    }
    // One item too many would take this opcode for data.
    SetNvmCommand(nvm::WriteApplicationPage);
    SendAddress(pdi::StPointer, PageAddress);
    Send({StIncrement, 0x55});
    now_ += 200; // the page write

    SetNvmCommand(nvm::ReadNvm); // read NVM
    SendAddress(pdi::StPointer, PageAddress);
    repeat();
    Send({LdIncrement});
    const std::vector<std::uint16_t> answers = Read(c.items);
    ExpectListening();
    for (std::uint32_t i = 0; i < Xmega128A1.PageSize; ++i) {
        const std::uint8_t expected = i < c.items ? static_cast<std::uint8_t>(i) : 0xFF;
        ASSERT_EQ(memories_->Flash[PageAddress - FlashAddress + i], expected) << "byte " << i;
        if (i < c.items) {
            ASSERT_EQ(answers[i], pdi::Character(expected)) << "answer " << i;
        }
    }
    EXPECT_TRUE(log_.Lines().empty()) << log_.Lines().front();
}

INSTANTIATE_TEST_SUITE_P(Counts, RepeatTest,
                         ::testing::Values(RepeatCase{0xA0, {0x00}, 1}, RepeatCase{0xA0, {0x05}, 6},
                                           RepeatCase{0xA1, {0xFF, 0x01}, 512},
                                           RepeatCase{0xA3, {0x02, 0x00, 0x00, 0x00}, 3}),
                         [](const auto &info) {
                             return "items" + std::to_string(info.param.items);
                         });

// The NVM controller's triggers that tolvane's flash and fuse sections do not reach.
class NvmTest : public ::testing::Test {
protected:
    explicit NvmTest(const DeviceParams &device = Xmega128A1)
        : memories_(std::make_unique<Memories>(DefaultMemories(device))),
          initial_(std::make_unique<Memories>(*memories_)),
          nvm_(device, *memories_, {100, 50, 400}, log_) {}

    void Store(std::uint32_t address, std::uint8_t value) {
        now_ += 10;
        nvm_.Write(address, value, true, now_);
    }
    void Command(std::uint8_t command) { Store(NvmRegister(nvm::CommandRegister), command); }
    void Cmdex() { Store(NvmRegister(nvm::ControlRegisterA), 0x01); }
    void WaitUntilDone() { now_ += 1000; }

    std::unique_ptr<Memories> memories_;
    std::unique_ptr<Memories> initial_;
    EventLog log_;
    Nvm nvm_;
    std::uint64_t now_ = 0;
};

struct SectionCase {
    std::string_view device;
    std::uint8_t command;
    std::uint32_t page;
    bool written;
};

class SectionTest : public NvmTest, public ::testing::WithParamInterface<SectionCase> {
protected:
    SectionTest() : NvmTest(*FindDevice(GetParam().device)) {}
};

// The boot section starts where the device's application section ends, on its page size.
TEST_P(SectionTest, PageCommandWritesOnlyItsOwnSection) {
    const SectionCase &c = GetParam();
    const std::uint32_t page = c.page * FindDevice(c.device)->PageSize;
    Command(nvm::EraseFlashBuffer);
    Cmdex();
    Command(nvm::LoadFlashBuffer);
    Store(FlashAddress + page + 7, 0x42);
    Command(c.command);
    Store(FlashAddress + page, 0x55); // the trigger: its value goes nowhere
    EXPECT_EQ(memories_->Flash[page + 7], c.written ? 0x42 : initial_->Flash[page + 7]);
    EXPECT_EQ(memories_->Flash[page], c.written ? 0xFF : initial_->Flash[page]);
    ASSERT_EQ(log_.Lines().size(), c.written ? 0u : 1u);
    if (!c.written) {
        EXPECT_NE(log_.Lines()[0].find("wrong section"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, SectionTest,
                         ::testing::Values(
                             // 128 + 8 KiB in 512-byte pages
                             SectionCase{"xmega128a1", nvm::WriteApplicationPage, 0, true},
                             SectionCase{"xmega128a1", nvm::WriteApplicationPage, 255, true},
                             SectionCase{"xmega128a1", nvm::WriteApplicationPage, 256, false},
                             SectionCase{"xmega128a1", nvm::WriteBootPage, 256, true},
                             SectionCase{"xmega128a1", nvm::WriteBootPage, 271, true},
                             SectionCase{"xmega128a1", nvm::WriteBootPage, 255, false},
                             SectionCase{"xmega128a1", nvm::WriteFlashPage, 255, true},
                             SectionCase{"xmega128a1", nvm::WriteFlashPage, 256, true},
                             // 64 + 4 KiB in 256-byte pages
                             SectionCase{"xmega64a3u", nvm::WriteApplicationPage, 255, true},
                             SectionCase{"xmega64a3u", nvm::WriteApplicationPage, 256, false},
                             SectionCase{"xmega64a3u", nvm::WriteBootPage, 256, true},
                             SectionCase{"xmega64a3u", nvm::WriteBootPage, 271, true},
                             // 128 + 8 KiB in 256-byte pages
                             SectionCase{"xmega128b1", nvm::WriteApplicationPage, 511, true},
                             SectionCase{"xmega128b1", nvm::WriteApplicationPage, 512, false},
                             SectionCase{"xmega128b1", nvm::WriteBootPage, 511, false},
                             SectionCase{"xmega128b1", nvm::WriteBootPage, 543, true},
                             // 192 + 8 KiB and 256 + 8 KiB in 512-byte pages
                             SectionCase{"xmega192a3u", nvm::WriteApplicationPage, 383, true},
                             SectionCase{"xmega192a3u", nvm::WriteBootPage, 384, true},
                             SectionCase{"xmega192a3u", nvm::WriteBootPage, 383, false},
                             SectionCase{"xmega256a3bu", nvm::WriteApplicationPage, 511, true},
                             SectionCase{"xmega256a3bu", nvm::WriteApplicationPage, 512, false},
                             SectionCase{"xmega256a3bu", nvm::WriteBootPage, 527, true}),
                         [](const auto &info) {
                             return std::string(info.param.device) + "command" +
                                    HexNumber(info.param.command, 2).substr(2) + "page" +
                                    std::to_string(info.param.page);
                         });

struct ExtentCase {
    std::string_view device;
    std::uint32_t address;
    std::string source; // as the scan log names it
};

class ExtentTest : public ::testing::TestWithParam<ExtentCase> {};

// A byte past the device's flash or EEPROM is no memory of it.
TEST_P(ExtentTest, MemoriesEndWhereTheDevicesDo) {
    const ExtentCase &c = GetParam();
    const DeviceParams &device = *FindDevice(c.device);
    Memories memories = DefaultMemories(device);
    EventLog log;
    const Nvm nvm(device, memories, {100, 50, 400}, log);
    EXPECT_EQ(nvm.ReadSource(c.address), c.source);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ExtentTest,
    ::testing::Values(ExtentCase{"xmega64a3u", FlashAddress + 0x10FFF, "flash 0x10FFF"},
                      ExtentCase{"xmega64a3u", FlashAddress + 0x11000, "unmapped 0x00811000"},
                      ExtentCase{"xmega128a1", FlashAddress + 0x21FFF, "flash 0x21FFF"},
                      ExtentCase{"xmega128a1", FlashAddress + 0x22000, "unmapped 0x00822000"},
                      ExtentCase{"xmega256a3bu", FlashAddress + 0x41FFF, "flash 0x41FFF"},
                      ExtentCase{"xmega256a3bu", FlashAddress + 0x42000, "unmapped 0x00842000"},
                      ExtentCase{"xmega128a1", EepromAddress + 0x7FF, "eeprom 0x7FF"},
                      ExtentCase{"xmega128a1", EepromAddress + 0x800, "unmapped 0x008C0800"},
                      ExtentCase{"xmega256a3bu", EepromAddress + 0xFFF, "eeprom 0xFFF"},
                      ExtentCase{"xmega256a3bu", EepromAddress + 0x1000, "unmapped 0x008C1000"},
                      ExtentCase{"xmega128a1", RowAddress - 1, "unmapped 0x008E03FF"},
                      ExtentCase{"xmega128a1", RowAddress + 0x1FF, "usersig 0x1FF"},
                      ExtentCase{"xmega128a1", RowAddress + 0x200, "unmapped 0x008E0600"},
                      ExtentCase{"xmega64a3u", RowAddress + 0xFF, "usersig 0x0FF"},
                      ExtentCase{"xmega64a3u", RowAddress + 0x100, "unmapped 0x008E0500"}),
    [](const auto &info) {
        return std::string(info.param.device) + HexNumber(info.param.address, 8).substr(2);
    });

class LockTest : public NvmTest, public ::testing::WithParamInterface<bool> {};

// Programmer firmware and the manual disagree on the trigger: both must work.
TEST_P(LockTest, BitsOnlyGoFromOneToZero) {
    const bool viaCmdex = GetParam();
    // LB stays 11: a write lock would refuse the second write.
    for (const std::uint8_t value : {0xCF, 0x3F}) {
        Command(nvm::WriteLockBits);
        if (viaCmdex) {
            Store(NvmRegister(nvm::DataRegister), value);
            Cmdex();
        } else {
            Store(LockAddress, value);
        }
        WaitUntilDone();
    }
    EXPECT_EQ(memories_->Lock, 0x0F);
    EXPECT_TRUE(log_.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Triggers, LockTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Cmdex" : "PdiWrite"; });

// A write-locked device takes a lock value that programs no bit the lock byte does not hold
// programmed already: it changes nothing anyone could see.
struct WeakerLockCase {
    std::uint8_t lock;
    std::uint8_t written;
};

class WeakerLockTest : public NvmTest,
                       public ::testing::WithParamInterface<std::tuple<WeakerLockCase, bool>> {};

TEST_P(WeakerLockTest, IsTakenAndLeavesTheLockAsItWas) {
    const auto [c, viaCmdex] = GetParam();
    memories_->Lock = c.lock;
    Command(nvm::WriteLockBits);
    if (viaCmdex) {
        Store(NvmRegister(nvm::DataRegister), c.written);
        Cmdex();
    } else {
        Store(LockAddress, c.written);
    }
    WaitUntilDone();
    EXPECT_EQ(memories_->Lock, c.lock);
    EXPECT_TRUE(log_.Lines().empty()) << log_.Lines().front();
    EXPECT_EQ(nvm_.Writes(), std::vector<std::string>{"lock " + HexNumber(c.written, 2)});
}

INSTANTIATE_TEST_SUITE_P(
    LockBits, WeakerLockTest,
    ::testing::Combine(::testing::Values(WeakerLockCase{0xFE, 0xFF}, WeakerLockCase{0xFC, 0xFE},
                                         WeakerLockCase{0xFC, 0xFF}, WeakerLockCase{0xFC, 0xFC},
                                         WeakerLockCase{0x3E, 0xFE}),
                       ::testing::Bool()),
    [](const auto &info) {
        const WeakerLockCase &c = std::get<0>(info.param);
        return "lock" + HexNumber(c.lock, 2).substr(2) + "written" +
               HexNumber(c.written, 2).substr(2) + (std::get<1>(info.param) ? "Cmdex" : "PdiWrite");
    });

// A page buffer emptied, by its erase command or by a page write, keeps nothing of what was
// loaded into it before: the next page written holds only what was loaded since.
struct EmptyBufferCase {
    std::string_view name;
    std::uint32_t base;
    std::uint32_t pageSize;
    std::uint8_t load;
    std::uint8_t eraseBuffer;
    std::uint8_t writePage;
    std::vector<std::uint8_t> Memories::*memory;
    bool byPageWrite; // else by the erase command
};

class EmptyBufferTest : public NvmTest, public ::testing::WithParamInterface<EmptyBufferCase> {};

TEST_P(EmptyBufferTest, KeepsNoStaleBytes) {
    const EmptyBufferCase &c = GetParam();
    const std::uint32_t first = 4 * c.pageSize;
    const std::uint32_t second = 5 * c.pageSize;
    Command(c.load);
    Store(c.base + first + 1, 0x11);
    Store(c.base + first + 2, 0x22);
    if (c.byPageWrite) {
        Command(c.writePage);
        Store(c.base + first, 0x55);
        WaitUntilDone();
    } else {
        Command(c.eraseBuffer);
        Cmdex();
    }
    EXPECT_EQ(nvm_.Read(NvmRegister(nvm::StatusRegister), true, now_), 0x00);
    Command(c.load);
    Store(c.base + second + 3, 0x33);
    Command(c.writePage);
    Store(c.base + second, 0x55);
    const std::vector<std::uint8_t> &memory = (*memories_).*c.memory;
    for (std::uint32_t i = 0; i < c.pageSize; ++i)
        ASSERT_EQ(memory[second + i], i == 3 ? 0x33 : 0xFF) << "byte " << i;
    EXPECT_TRUE(log_.Lines().empty()) << log_.Lines().front();
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, EmptyBufferTest,
    ::testing::Values(EmptyBufferCase{"FlashErased", FlashAddress, Xmega128A1.PageSize,
                                      nvm::LoadFlashBuffer, nvm::EraseFlashBuffer,
                                      nvm::WriteApplicationPage, &Memories::Flash, false},
                      EmptyBufferCase{"FlashWritten", FlashAddress, Xmega128A1.PageSize,
                                      nvm::LoadFlashBuffer, nvm::EraseFlashBuffer,
                                      nvm::WriteApplicationPage, &Memories::Flash, true},
                      EmptyBufferCase{"EepromErased", EepromAddress, Xmega128A1.EepromPageSize,
                                      nvm::LoadEepromBuffer, nvm::EraseEepromBuffer,
                                      nvm::WriteEepromPage, &Memories::Eeprom, false},
                      EmptyBufferCase{"EepromWritten", EepromAddress, Xmega128A1.EepromPageSize,
                                      nvm::LoadEepromBuffer, nvm::EraseEepromBuffer,
                                      nvm::WriteEepromPage, &Memories::Eeprom, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NvmTest, EepromPageWriteCopiesTheWholeBuffer) {
    constexpr std::uint32_t page = 5 * Xmega128A1.EepromPageSize;
    Command(nvm::EraseEepromBuffer);
    Cmdex();
    Command(nvm::LoadEepromBuffer);
    Store(EepromAddress + page + 3, 0x12);
    Command(nvm::WriteEepromPage);
    Store(EepromAddress + page + 31, 0x00);
    for (std::uint32_t i = 0; i < Xmega128A1.EepromSize; ++i) {
        const bool inPage = i >= page && i < page + Xmega128A1.EepromPageSize;
        const std::uint8_t expected = i == page + 3 ? 0x12 : inPage ? 0xFF : initial_->Eeprom[i];
        ASSERT_EQ(memories_->Eeprom[i], expected) << "EEPROM byte " << i;
    }
    EXPECT_TRUE(log_.Lines().empty());
}

// What each setting of LB, the lock bits for the programming interface, lets through.
struct LockedCase {
    std::uint8_t lock;
    bool writable;
    bool readable;
};

class LockedDeviceTest : public NvmTest, public ::testing::WithParamInterface<LockedCase> {
protected:
    std::uint8_t Load(std::uint32_t address, std::uint8_t command) {
        Command(command);
        now_ += 10;
        return nvm_.Read(address, true, now_);
    }
};

TEST_P(LockedDeviceTest, RefusesWhatItsLockBitsForbid) {
    const LockedCase &c = GetParam();
    memories_->Lock = c.lock;
    const std::uint32_t page = 3 * Xmega128A1.PageSize;
    Command(nvm::EraseFlashBuffer);
    Cmdex();
    Command(nvm::LoadFlashBuffer);
    Store(FlashAddress + page, 0x42);
    Command(nvm::WriteApplicationPage);
    Store(FlashAddress + page, 0x55);
    WaitUntilDone();
    Command(nvm::LoadEepromBuffer);
    Store(EepromAddress + 1, 0x24);
    Command(nvm::WriteEepromPage);
    Store(EepromAddress, 0x55);
    WaitUntilDone();
    Command(nvm::WriteFuse);
    Store(FuseAddress + 1, 0x12);
    WaitUntilDone();
    // Both triggers, with values that leave LB as it is.
    Command(nvm::WriteLockBits);
    Store(LockAddress, 0xF3);
    WaitUntilDone();
    Store(NvmRegister(nvm::DataRegister), 0xCF);
    Cmdex();
    WaitUntilDone();

    EXPECT_EQ(memories_->Flash[page], c.writable ? 0x42 : initial_->Flash[page]);
    EXPECT_EQ(memories_->Eeprom[1], c.writable ? 0x24 : initial_->Eeprom[1]);
    EXPECT_EQ(memories_->Fuses[1], c.writable ? 0x12 : 0xFF);
    EXPECT_EQ(memories_->Lock, c.writable ? c.lock & 0xC3 : c.lock);
    // A refused write leaves its page buffer loaded.
    EXPECT_EQ(Load(NvmRegister(nvm::StatusRegister), nvm::ReadNvm), c.writable ? 0x00 : 0x03);
    const std::size_t refusedWrites = c.writable ? 0 : 5;
    EXPECT_EQ(log_.Lines().size(), refusedWrites);

    memories_->Lock = c.lock; // the reads, with the lock bits as they were
    EXPECT_EQ(Load(FlashAddress + 5, nvm::ReadNvm), c.readable ? memories_->Flash[5] : 0x00);
    EXPECT_EQ(Load(EepromAddress + 5, nvm::ReadEeprom), c.readable ? memories_->Eeprom[5] : 0x00);
    EXPECT_EQ(Load(FuseAddress + 1, nvm::ReadFuses), memories_->Fuses[1]);
    EXPECT_EQ(Load(LockAddress, nvm::ReadNvm), c.lock);
    EXPECT_EQ(log_.Lines().size(), refusedWrites + (c.readable ? 0 : 2));
    for (const std::string &line : log_.Lines()) {
        EXPECT_NE(line.find(" refused: lock bits "), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(LockBits, LockedDeviceTest,
                         ::testing::Values(LockedCase{0xFF, true, true},
                                           LockedCase{0x03, true, true}, // BLB bits only
                                           LockedCase{0xFE, false, true},
                                           LockedCase{0xFC, false, false},
                                           LockedCase{0xFD, false, false}),
                         [](const auto &info) { return "lock" + HexNumber(info.param.lock, 2); });

// The user signature row: erased by a store anywhere in it, written from the flash page buffer
// by another, read by its own command and by read NVM.
class UserSignatureTest : public NvmTest {
protected:
    void EraseRow() {
        Command(nvm::EraseUserSignature);
        Store(RowAddress + 0x123, 0x00); // the trigger: its value goes nowhere
        WaitUntilDone();
    }
    // The flash page buffer loaded through the row's addresses, then the row written.
    void WriteRow(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> bytes) {
        Command(nvm::EraseFlashBuffer);
        Cmdex();
        Command(nvm::LoadFlashBuffer);
        for (const auto &[offset, value] : bytes)
            Store(RowAddress + offset, value);
        Command(nvm::WriteUserSignature);
        Store(RowAddress, 0x55);
        WaitUntilDone();
    }
    std::uint8_t Load(std::uint32_t address, std::uint8_t command) {
        Command(command);
        now_ += 10;
        return nvm_.Read(address, true, now_);
    }
    std::uint8_t Status() { return nvm_.Read(NvmRegister(nvm::StatusRegister), true, now_); }
};

TEST_F(UserSignatureTest, ErasedThenWrittenFromThePageBuffer) {
    EraseRow();
    WriteRow({{0x000, 0x12}, {0x1FF, 0x34}});
    const std::vector<std::uint8_t> &row = memories_->UserSignature;
    ASSERT_EQ(row.size(), Xmega128A1.PageSize);
    for (std::uint32_t i = 0; i < row.size(); ++i)
        ASSERT_EQ(row[i], i == 0 ? 0x12 : i == 0x1FF ? 0x34 : 0xFF) << "byte " << i;
    EXPECT_EQ(Status(), 0x00); // the buffer is empty again
    EXPECT_EQ(Load(RowAddress + 0x1FF, nvm::ReadUserSignature), 0x34);
    EXPECT_EQ(Load(RowAddress, nvm::ReadNvm), 0x12);
    EXPECT_EQ(memories_->Flash, initial_->Flash);
    EXPECT_TRUE(log_.Lines().empty()) << log_.Lines().front();
    EXPECT_EQ(nvm_.Writes(), (std::vector<std::string>{"usersig-erase", "usersig-write"}));
}

// Without its erase the write only programs the bits the buffer holds as 0.
TEST_F(UserSignatureTest, WriteWithoutEraseOnlyClearsBits) {
    WriteRow({{0x005, 0x0F}});
    for (std::uint32_t i = 0; i < memories_->UserSignature.size(); ++i) {
        const std::uint8_t was = initial_->UserSignature[i];
        ASSERT_EQ(memories_->UserSignature[i], i == 5 ? was & 0x0F : was) << "byte " << i;
    }
}

TEST_F(UserSignatureTest, BusyWhileErasedAndWritten) {
    Command(nvm::EraseUserSignature);
    Store(RowAddress, 0x00);
    EXPECT_EQ(Status(), nvm::Busy | nvm::FlashBusy);
    Command(nvm::ReadUserSignature); // lost: the erase needs 100 TCK, this comes after 10
    ASSERT_EQ(log_.Lines().size(), 1u);
    EXPECT_NE(log_.Lines()[0].find("busy"), std::string::npos);
    WaitUntilDone();
    EXPECT_EQ(Status(), 0x00);
}

// The row is no memory of the EEPROM or fuse commands.
TEST_F(UserSignatureTest, OtherCommandsReachNothing) {
    EXPECT_EQ(Load(RowAddress, nvm::ReadEeprom), 0xFF);
    Command(nvm::WriteFuse);
    Store(RowAddress, 0x00);
    EXPECT_EQ(memories_->UserSignature, initial_->UserSignature);
    ASSERT_EQ(log_.Lines().size(), 2u);
    EXPECT_NE(log_.Lines()[0].find("read of user signature 0x008E0400 under NVM command 0x06"),
              std::string::npos)
        << log_.Lines()[0];
    EXPECT_NE(log_.Lines()[1].find("to user signature 0x008E0400 under NVM command 0x4C"),
              std::string::npos)
        << log_.Lines()[1];
}

class LockedUserSignatureTest : public UserSignatureTest,
                                public ::testing::WithParamInterface<LockedCase> {};

// The lock bits treat the row as flash; a refused write leaves the page buffer loaded.
TEST_P(LockedUserSignatureTest, RefusedAsFlashIs) {
    const LockedCase &c = GetParam();
    memories_->Lock = c.lock;
    EraseRow();
    WriteRow({{0x001, 0x42}});
    for (std::uint32_t i = 0; i < memories_->UserSignature.size(); ++i) {
        const std::uint8_t written = i == 1 ? 0x42 : 0xFF;
        ASSERT_EQ(memories_->UserSignature[i], c.writable ? written : initial_->UserSignature[i])
            << "byte " << i;
    }
    EXPECT_EQ(Status(), c.writable ? 0x00 : nvm::FlashBufferLoaded);
    const std::size_t refused = c.writable ? 0 : 2;
    EXPECT_EQ(log_.Lines().size(), refused);
    EXPECT_EQ(Load(RowAddress + 1, nvm::ReadUserSignature),
              c.readable ? memories_->UserSignature[1] : 0x00);
    EXPECT_EQ(log_.Lines().size(), refused + (c.readable ? 0 : 1));
    for (const std::string &line : log_.Lines()) {
        EXPECT_NE(line.find(" refused: lock bits "), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(LockBits, LockedUserSignatureTest,
                         ::testing::Values(LockedCase{0xFF, true, true},
                                           LockedCase{0xFE, false, true},
                                           LockedCase{0xFC, false, false}),
                         [](const auto &info) { return "lock" + HexNumber(info.param.lock, 2); });

class ChipEraseTest : public NvmTest, public ::testing::WithParamInterface<bool> {};

// It runs on a locked device too, and clears the lock; the fuses stay.
TEST_P(ChipEraseTest, ErasesFlashLockAndEepromUnlessEesave) {
    const bool eesave = GetParam();
    memories_->Lock = 0xFC;
    memories_->Fuses = {0x12, 0x34, 0x56,
                        0x78, 0x9A, static_cast<std::uint8_t>(eesave ? 0xF7 : 0xFF)};
    const FuseValues fuses = memories_->Fuses;
    Command(nvm::ChipErase);
    Cmdex();
    EXPECT_TRUE(nvm_.ChipEraseRunning(now_ + 399));
    EXPECT_EQ(nvm_.Read(NvmRegister(nvm::StatusRegister), true, now_ + 399), 0xC0);
    EXPECT_FALSE(nvm_.ChipEraseRunning(now_ + 400));
    for (std::uint32_t i = 0; i < memories_->Flash.size(); ++i) {
        ASSERT_EQ(memories_->Flash[i], 0xFF) << "flash byte " << i;
    }
    for (std::uint32_t i = 0; i < memories_->Eeprom.size(); ++i) {
        ASSERT_EQ(memories_->Eeprom[i], eesave ? initial_->Eeprom[i] : 0xFF) << "EEPROM byte " << i;
    }
    EXPECT_EQ(memories_->Lock, 0xFF);
    EXPECT_EQ(memories_->Fuses, fuses);
    EXPECT_EQ(memories_->UserSignature, initial_->UserSignature);
    EXPECT_TRUE(log_.Lines().empty()) << log_.Lines().front();
}

INSTANTIATE_TEST_SUITE_P(Eesave, ChipEraseTest, ::testing::Bool(), [](const auto &info) {
    return info.param ? "Programmed" : "Unprogrammed";
});

// A page write or a fuse write is no chip erase: NVMEN stays set while it runs.
TEST_F(NvmTest, OnlyAChipEraseCutsTheAccessOff) {
    Command(nvm::WriteFuse);
    Store(FuseAddress + 1, 0x00);
    EXPECT_FALSE(nvm_.ChipEraseRunning(now_));
    Command(nvm::ChipErase);
    Cmdex(); // lost: the fuse write is still running
    EXPECT_FALSE(nvm_.ChipEraseRunning(now_));
}

TEST_F(NvmTest, CommandWhileBusyIsLost) {
    Command(nvm::WriteFuse);
    Store(FuseAddress + 1, 0x00);
    Command(nvm::ReadFuses); // the fuse write needs 50 TCK, this comes after 10
    ASSERT_EQ(log_.Lines().size(), 1u);
    EXPECT_NE(log_.Lines()[0].find("busy"), std::string::npos);
    EXPECT_EQ(nvm_.Read(NvmRegister(nvm::CommandRegister), true, now_), 0x4C);
    EXPECT_EQ(nvm_.Read(NvmRegister(nvm::StatusRegister), true, now_), 0x80); // NVMBUSY, not FBUSY
}

} // namespace
} // namespace xmega
