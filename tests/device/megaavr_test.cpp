// The megaAVR model driven as its TAP drives it through a player's scans: the registers, the
// programming commands of the datasheets' table, both readings of the page registers, the AND
// of a page write, the lock bits, the chip erase and the busy times.
#include "megaavr.h"

#include "base/megaavr_jtag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace megaavr {
namespace {

namespace jtag = megaavr_jtag;

// The name has to be one in Devices. The reference points into that table, and Player keeps it,
// together with the address handed to the part's Config, for as long as it lives.
const DeviceParams &Row(std::string_view name) {
    const auto row = std::ranges::find(Devices, name, &DeviceParams::Name);
    EXPECT_NE(row, std::end(Devices)) << name;
    return *row;
}

// The part is configured with these and the helpers wait by them, so a changed number reaches both
// sides. A PROG_COMMANDS scan takes 1 + 2 + 15 + 2 = 20 TCK, so even the shortest time, 300,
// outlasts the few scans BusyTest makes while a write runs; much smaller values would break that
// test.
constexpr BusyTimes Times{1000, 800, 300, 5000};

// The calls of the TAP as a player's scans make them, each scan from Run-Test/Idle back to it:
// a TCK in Run-Test/Idle, 2 to Shift-DR (Capture-DR at the second), one a bit, and 2 back
// (Update-DR at the first).
class Player {
public:
    // The part begins with start_ as its contents, and the tests take start_ as the state before
    // any write when they check what a write changed or left alone.
    explicit Player(const DeviceParams &device = Row("atmega128"),
                    PageRegisters form = PageRegisters::DataByte)
        : device_(device), start_(DefaultMemories(device)),
          part_(std::make_unique<Part>(
              Config{.Device = &device, .JtagId = {}, .Times = Times, .PageForm = form}, start_)) {}

    std::uint64_t Now() const { return now_; }

    // The way to Shift-IR is one state longer than to Shift-DR, hence 3 TCK and not 2. The leading
    // TCK in Run-Test/Idle also runs a command still waiting from the scan before, so an address
    // loaded last is in place when the part sees the new instruction.
    void Ir(std::uint8_t instruction) {
        IdleTck();
        now_ += 3 + jtag::InstructionBits + 1;
        part_->Select(instruction, now_);
        // Capture, Stream and Update take the instruction with each call, so the player has to
        // remember it between scans.
        instruction_ = instruction;
        ++now_;
    }

    // What the part shifted out while `in` went in, first bit lowest; `idle` TCK in
    // Run-Test/Idle after it, besides the one the next scan starts with.
    std::uint64_t Dr(std::uint64_t in, unsigned bits, unsigned idle = 0) {
        IdleTck();
        return Scan(in, bits, idle);
    }

    // A scan that leaves the last one's Update-DR straight for Select-DR-Scan, with no TCK in
    // Run-Test/Idle between them.
    std::uint64_t DrStraightOn(std::uint64_t in, unsigned bits) {
        // The clock count moves on as in Dr, but the part gets no Idle call. That is the whole
        // difference: a command waiting since the last Update-DR is still waiting when this scan
        // captures.
        ++now_;
        return Scan(in, bits, 0);
    }

    // One scan of 8 bits a byte.
    std::vector<std::uint8_t> DrBytes(const std::vector<std::uint8_t> &in) {
        // For scans longer than the 64 bits that Scan can carry. Bytes go in and come out in
        // order, lowest bit first, as one scan with one Capture and one Update.
        IdleTck();
        now_ += 2;
        Register reg = part_->Capture(instruction_, now_);
        std::vector<std::uint8_t> out;
        for (const std::uint8_t byte : in) {
            std::uint8_t shiftedOut = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                ShiftBit(reg, byte >> bit & 1, shiftedOut, bit);
                // The count restarts with every byte, so this suits a Length that divides 8; with
                // 8 it streams once a byte, after bit 7. Scan counts over the whole scan instead.
                if (reg.Streams && (bit + 1) % reg.Length == 0)
                    reg.Value = part_->Stream(instruction_, reg.Value, now_);
            }
            out.push_back(shiftedOut);
        }
        ++now_;
        // The part is told the number of bits shifted, not the register's length; a difference
        // between the two is what it notes as a scan of the wrong length.
        part_->Update(instruction_, reg.Value, static_cast<unsigned>(8 * in.size()), now_);
        ++now_;
        return out;
    }

    // The TCK are given one by one, not added to now_ in one step, so the part sees an Idle call
    // for each and a waiting command runs at the first.
    void Wait(std::uint64_t tck) {
        for (std::uint64_t i = 0; i < tck; ++i)
            IdleTck();
    }

    // The reset bit has to be set before the signature goes in, or the part refuses it.
    // PROG_COMMANDS is left selected, so callers can send commands at once. The ASSERT returns
    // from this helper alone; the calling test goes on.
    void EnterProgramming() {
        Ir(jtag::AvrReset);
        Dr(1, 1);
        Ir(jtag::ProgEnable);
        Dr(jtag::ProgEnableSignature, jtag::ProgEnableBits);
        ASSERT_TRUE(part_->ProgrammingEnabled());
        Ir(jtag::ProgCommands);
    }

    // A PROG_COMMANDS scan: what Capture-DR loaded, the result of the command before.
    std::uint16_t Command(std::uint16_t command) {
        return static_cast<std::uint16_t>(Dr(command, jtag::CommandBits));
    }

    // The results of the commands, each captured by the scan after it.
    std::vector<std::uint16_t> Commands(std::span<const std::uint16_t> commands) {
        // The first scan captures the result of whatever ran before the sequence, so it is
        // dropped, and the last command's own result is not fetched. Three commands thus give two
        // results, and back() is the result of the last but one. The sequence must hold at least
        // one command, since begin() + 1 needs an element.
        std::vector<std::uint16_t> results;
        for (const std::uint16_t command : commands)
            results.push_back(Command(command));
        return std::vector<std::uint16_t>(results.begin() + 1, results.end());
    }

    std::vector<std::uint16_t> Commands(std::initializer_list<std::uint16_t> commands) {
        return Commands(std::span(commands.begin(), commands.size()));
    }

    // The address is in the units of the mode entered before: words for flash, so callers halve
    // the byte address, and bytes for EEPROM. Word 0x1FF80 goes out as extended 0x01, high 0xFF,
    // low 0x80. The low byte is still waiting on return and takes effect at the first TCK of the
    // next Command or Ir.
    void LoadAddress(std::uint32_t address) {
        Commands({static_cast<std::uint16_t>(jtag::LoadExtendedAddress | (address >> 16 & 0xFF)),
                  static_cast<std::uint16_t>(jtag::LoadAddressHigh | (address >> 8 & 0xFF)),
                  static_cast<std::uint16_t>(jtag::LoadAddressLow | (address & 0xFF))});
    }

    // Two scans are needed because a result comes out one scan late: the first sends the poll, the
    // second captures its answer.
    bool Polled(std::uint16_t poll) {
        Command(poll);
        return Command(poll) & jtag::PollBit;
    }

    void EraseChip() {
        Commands(jtag::ChipErase);
        // The strobe ran inside the sequence, before this wait starts, so the full erase time has
        // passed when the poll goes out.
        Wait(Times.ChipEraseTck);
        ASSERT_TRUE(Polled(jtag::PollChipErase));
    }

    // The page at `byteAddress` loaded word by word through PROG_COMMANDS and written.
    void WriteFlashPageByCommands(std::uint32_t byteAddress,
                                  const std::vector<std::uint8_t> &page) {
        // The mode comes before the address and data. The page needs an even number of bytes, as
        // they are loaded in pairs, low byte first.
        Command(jtag::EnterFlashWrite);
        LoadAddress(byteAddress / 2);
        for (std::uint32_t i = 0; i < page.size(); i += 2) {
            // Reloading the low address byte is enough within a page. For the page at byte 1280
            // the words run from 0x280 to 0x2FF: the high byte stays 0x02 and the low one goes
            // from 0x80 to 0xFF. The last word still lies in the page, so the write command that
            // follows picks the right one.
            Commands(
                {static_cast<std::uint16_t>(jtag::LoadAddressLow | ((byteAddress + i) / 2 & 0xFF)),
                 static_cast<std::uint16_t>(jtag::LoadDataLow | page[i]),
                 static_cast<std::uint16_t>(jtag::LoadDataHigh | page[i + 1])});
            Commands(jtag::LatchData);
        }
        Commands(jtag::WriteFlashPage);
        Wait(Times.FlashPageTck);
        ASSERT_TRUE(Polled(jtag::PollFlashWrite));
    }

    // The page at `byteAddress` loaded with one 8-bit PROG_PAGELOAD scan a byte.
    void WriteFlashPageByPageLoad(std::uint32_t byteAddress,
                                  const std::vector<std::uint8_t> &page) {
        // Mode and address have to be set through PROG_COMMANDS before PROG_PAGELOAD is selected,
        // because the part checks them on selection. The address is loaded once; the part moves on
        // by itself with each byte.
        Command(jtag::EnterFlashWrite);
        LoadAddress(byteAddress / 2);
        Ir(jtag::ProgPageLoad);
        for (const std::uint8_t byte : page)
            Dr(byte, 8);
        // The write strobe is a programming command, so the instruction has to go back before the
        // page can be written.
        Ir(jtag::ProgCommands);
        Commands(jtag::WriteFlashPage);
        Wait(Times.FlashPageTck);
        ASSERT_TRUE(Polled(jtag::PollFlashWrite));
    }

    // Address and size have to be even. The extended and high address bytes are loaded once, so
    // the range must stay within one block of 256 words, 512 bytes; past it the low byte would
    // wrap to the block's start.
    std::vector<std::uint8_t> ReadFlashByCommands(std::uint32_t byteAddress, std::uint32_t size) {
        Command(jtag::EnterFlashRead);
        LoadAddress(byteAddress / 2);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < size; i += 2) {
            Command(
                static_cast<std::uint16_t>(jtag::LoadAddressLow | ((byteAddress + i) / 2 & 0xFF)));
            // The sequence gives two results a word, the low byte and then the high one. The
            // status bits that come with them are masked off.
            for (const std::uint16_t result : Commands(jtag::ReadFlashWord))
                bytes.push_back(static_cast<std::uint8_t>(result & jtag::ReadByteMask));
        }
        return bytes;
    }

    // Reads one page, from its first word, with a separate 8-bit scan for each byte. This gives
    // the flash under PageRegisters::DataByte; under PageLong it gives other bytes, which
    // ByteScansReadNothingTrue relies on.
    std::vector<std::uint8_t> ReadFlashByPageRead(std::uint32_t byteAddress) {
        Command(jtag::EnterFlashRead);
        LoadAddress(byteAddress / 2);
        Ir(jtag::ProgPageRead);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < device_.PageSize; ++i)
            bytes.push_back(static_cast<std::uint8_t>(Dr(0, 8)));
        Ir(jtag::ProgCommands);
        return bytes;
    }

    // The value is loaded first and the sequence in `write` then picks the fuse it goes to.
    // Nothing is polled or asserted here, so the helper also serves writes that the part refuses;
    // callers look at the memory and the events.
    void WriteFuse(std::span<const std::uint16_t> write, std::uint8_t value) {
        Commands({jtag::EnterFuseWrite, static_cast<std::uint16_t>(jtag::LoadDataLow | value)});
        Commands(write);
        Wait(Times.FuseTck);
    }

    // One mode covers fuses and lock bits, so this reads the lock too when given ReadLockBits.
    std::uint8_t ReadFuse(std::span<const std::uint16_t> read) {
        Command(jtag::EnterFuseLockRead);
        return static_cast<std::uint8_t>(Commands(read).back() & jtag::ReadByteMask);
    }

    // The value is cut to the lock bits before it joins the command, so its upper two bits have no
    // effect: WriteLock(0x00) appears in Writes() as 0xC0.
    void WriteLock(std::uint8_t value) {
        Commands({jtag::EnterLockWrite,
                  static_cast<std::uint16_t>(jtag::LoadLockBits | (value & jtag::LockBits))});
        Commands(jtag::WriteLockBits);
        Wait(Times.FuseTck);
    }

    // 37 is odd, so 256 successive bytes are all different and a byte stored at the wrong place in
    // a page shows. With seed 0x5A the pattern starts 0x5A, 0x7F, 0xA4.
    std::vector<std::uint8_t> Pattern(std::uint32_t size, std::uint8_t seed) const {
        std::vector<std::uint8_t> bytes(size);
        for (std::uint32_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(seed + 37 * i);
        return bytes;
    }

    // Looks straight into the part's memory without clocking it, so checking does not run a
    // waiting command or end a busy time. The range has to lie within the flash.
    std::vector<std::uint8_t> Held(std::uint32_t byteAddress, std::uint32_t size) const {
        const auto start = part_->Memory().Flash.begin() + byteAddress;
        return {start, start + size};
    }

    // Looks at the newest event alone, which ties a note to the step just made where several are
    // expected in turn. With no events it is false.
    bool LastNoted(std::string_view text) const {
        return !part_->Events().empty() && part_->Events().back().find(text) != std::string::npos;
    }

    // Whether an event line holds `text`.
    bool Noted(std::string_view text) const {
        return std::ranges::any_of(part_->Events(), [&](const std::string &line) {
            return line.find(text) != std::string::npos;
        });
    }

    // The order of these members matters: start_ has to be built before part_, which is
    // constructed from it.
    const DeviceParams &device_;
    Memories start_;
    std::unique_ptr<Part> part_;

private:
    // The count goes up first, so the part is told the number of this TCK and not of the one
    // before.
    void IdleTck() { part_->Idle(++now_); }

    // The lowest bit leaves and TDI enters at the top of the register's Length. With a Length of 1
    // holding 0, the input 0, 1, 0, 1 comes out as 0, 0, 1, 0: each bit one TCK late. Length must
    // be 1 to 64.
    template <typename Out> void ShiftBit(Register &reg, bool tdi, Out &out, unsigned index) {
        ++now_;
        out = static_cast<Out>(out | (reg.Value & 1) << index);
        reg.Value = reg.Value >> 1 | std::uint64_t{tdi} << (reg.Length - 1);
    }

    // `in` and the result hold 64 bits, which is the longest scan possible here. If more bits go
    // in than a register holds and it does not stream, the earlier ones fall out at the low end
    // and Update sees the last ones.
    std::uint64_t Scan(std::uint64_t in, unsigned bits, unsigned idle) {
        now_ += 2;
        Register reg = part_->Capture(instruction_, now_);
        std::uint64_t out = 0;
        for (unsigned i = 0; i < bits; ++i) {
            ShiftBit(reg, in >> i & 1, out, i);
            // A streaming register hands over its value after each full Length of bits and takes
            // the next one to shift out. Bits after the last full Length stay in reg.Value for
            // Update.
            if (reg.Streams && (i + 1) % reg.Length == 0)
                reg.Value = part_->Stream(instruction_, reg.Value, now_);
        }
        ++now_;
        part_->Update(instruction_, reg.Value, bits, now_);
        ++now_;
        Wait(idle);
        return out;
    }

    // TCK counted since the player was made. The part's busy times are measured on this count, so
    // it must only grow.
    std::uint64_t now_ = 0;
    // Starts as the instruction the part has after reset, so that a Dr before the first Ir is
    // captured under the right one.
    std::uint8_t instruction_ = Part::ResetInstruction();
};

// GoogleTest makes a new fixture for each test, so each one starts with a fresh atmega128 using
// the one-byte page registers.
class MegaAvrTest : public ::testing::Test, public Player {};

TEST_F(MegaAvrTest, IdcodeAfterResetThenBypass) {
    EXPECT_EQ(Part::ResetInstruction(), jtag::Idcode);
    // No Ir comes before this scan; the instruction is the one reset leaves.
    EXPECT_EQ(Dr(0, 32), 0x0970203Fu);
    Ir(jtag::Bypass);
    EXPECT_EQ(Dr(0b1010, 4), 0b0100u); // one bit of delay
    EXPECT_TRUE(part_->Events().empty());
}

TEST(MegaAvrJtagId, TheConfigsIfGiven) {
    const DeviceParams &device = Row("at90can128");
    Part part({.Device = &device, .JtagId = 0x3978103F}, DefaultMemories(device));
    // The part is driven without a Player here. TCK 3 is where the first Capture-DR of a scan from
    // Run-Test/Idle falls: one idle TCK and two more.
    EXPECT_EQ(part.Capture(jtag::Idcode, 3).Value, 0x3978103Fu);
    Part own({.Device = &device, .JtagId = {}}, DefaultMemories(device));
    // Without an id in the Config the part answers with the one of its device. The two differ in
    // the top four bits, the version field of an IDCODE.
    EXPECT_EQ(own.Capture(jtag::Idcode, 3).Value, 0x0978103Fu);
}

TEST_F(MegaAvrTest, AnInstructionOutsideTheModelIsNotedAndBypasses) {
    Ir(0x0); // EXTEST
    EXPECT_TRUE(Noted("instruction 0x0, which the model does not have"));
    // Two ones go in; the captured 0 comes out first and then the first 1, which gives 0b10.
    EXPECT_EQ(Dr(0b11, 2), 0b10u);
}

TEST_F(MegaAvrTest, ProgrammingNeedsTheResetHeldFirst) {
    Ir(jtag::ProgEnable);
    Dr(jtag::ProgEnableSignature, jtag::ProgEnableBits);
    EXPECT_FALSE(part_->ProgrammingEnabled());
    EXPECT_TRUE(Noted("not held in reset"));
    Ir(jtag::ProgCommands);
    Command(jtag::EnterChipErase);
    EXPECT_TRUE(Noted("PROG_COMMANDS scan while programming is not enabled"));
    Ir(jtag::ProgPageRead);
    EXPECT_TRUE(Noted("PROG_PAGEREAD while programming is not enabled"));
    for (int scan = 0; scan < 2; ++scan)
        EXPECT_EQ(Dr(0, 8), 0u) << scan; // the flash, 0x00 0x01 …, stays unread

    EnterProgramming();
    EXPECT_TRUE(part_->InReset());
    Ir(jtag::ProgEnable);
    // A wrong signature ends programming while the reset stays held. Because programming is off by
    // then, releasing the reset below adds no note, unlike in ReleasingTheResetEndsProgramming.
    Dr(0x0000, jtag::ProgEnableBits);
    EXPECT_FALSE(part_->ProgrammingEnabled());
    Ir(jtag::AvrReset);
    Dr(0, 1);
    EXPECT_FALSE(part_->InReset());
    // One note each for the refused signature, the PROG_COMMANDS scan and the PROG_PAGEREAD
    // selection. The count also shows that the empty reads and the proper entry and exit after
    // them add none.
    EXPECT_EQ(part_->Events().size(), 3u);
}

TEST_F(MegaAvrTest, ReleasingTheResetEndsProgramming) {
    EnterProgramming();
    Ir(jtag::AvrReset);
    Dr(0, 1);
    EXPECT_FALSE(part_->ProgrammingEnabled());
    EXPECT_TRUE(Noted("reset released while programming is enabled"));
}

TEST_F(MegaAvrTest, AScanOfTheWrongLengthIsNoted) {
    EnterProgramming();
    Dr(jtag::EnterChipErase, 16);
    EXPECT_TRUE(Noted("PROG_COMMANDS scan of 16 bits; the register has 15"));
}

// The signature through the command table, for parts of each size.
TEST(MegaAvrSignature, ReadsAsTheTableHasIt) {
    for (const char *name : {"atmega16", "atmega2560", "at90can128", "atmega32u4"}) {
        const DeviceParams &device = Row(name);
        Player player(device);
        player.EnterProgramming();
        player.Command(jtag::EnterSignatureRead);
        for (std::uint8_t i = 0; i < 3; ++i) {
            // The address low byte picks the signature byte. The mode holds from one read to the
            // next, so it is entered once before the loop.
            player.Command(static_cast<std::uint16_t>(jtag::LoadAddressLow | i));
            const std::vector<std::uint16_t> results = player.Commands(jtag::ReadSignatureByte);
            // The unary plus makes the index print as a number and not as a character.
            EXPECT_EQ(results.back() & jtag::ReadByteMask, device.Signature[i])
                << name << " " << +i;
        }
        EXPECT_TRUE(player.part_->Events().empty()) << name;
    }
}

// A command runs at the first TCK in Run-Test/Idle after its scan; a scan that starts from
// Update-DR straight away leaves it unexecuted.
TEST_F(MegaAvrTest, ACommandWithoutAnIdleClockIsNotExecuted) {
    EnterProgramming();
    Command(jtag::EnterFuseWrite);
    Command(static_cast<std::uint16_t>(jtag::LoadDataLow | 0x12));
    Command(jtag::WriteLowFuse[0]);
    Command(jtag::WriteLowFuse[1]);
    // The strobe, 0x3100, was the last command sent and waits for a TCK in Run-Test/Idle. Dr would
    // give it one before this scan; here the next command comes in first, so the fuse keeps 0xFF.
    DrStraightOn(jtag::WriteLowFuse[2], jtag::CommandBits);
    EXPECT_TRUE(Noted("command 0x3100 not executed"));
    EXPECT_EQ(part_->Memory().Fuses[jtag::LowFuse], 0xFF);
    EXPECT_TRUE(part_->Writes().empty());
}

// Flash pages are written, never erased, by the page command: a page programmed without a
// chip erase holds the AND of old and new.
TEST_F(MegaAvrTest, PageWriteAndsIntoTheFlashUntilAChipErase) {
    constexpr std::uint32_t page = 5 * 256;
    const std::vector<std::uint8_t> image = Pattern(256, 0x5A);
    EnterProgramming();
    WriteFlashPageByCommands(page, image);
    std::vector<std::uint8_t> anded(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        anded[i] = static_cast<std::uint8_t>(start_.Flash[page + i] & image[i]);
    EXPECT_EQ(Held(page, 256), anded);
    EXPECT_EQ(ReadFlashByCommands(page, 256), anded);

    // After the erase the old bytes are 0xFF, and 0xFF AND a byte is that byte, so the same write
    // now gives the image itself.
    EraseChip();
    EXPECT_EQ(Held(0, 2 * 256), std::vector<std::uint8_t>(2 * 256, 0xFF));
    WriteFlashPageByCommands(page, image);
    EXPECT_EQ(Held(page, 256), image);
    // The pages on both sides show that the write touched page 5 alone.
    EXPECT_EQ(Held(page - 256, 256), std::vector<std::uint8_t>(256, 0xFF));
    EXPECT_EQ(Held(page + 256, 256), std::vector<std::uint8_t>(256, 0xFF));
    EXPECT_EQ(part_->Writes(),
              (std::vector<std::string>{"flash-page 5", "chip-erase", "flash-page 5"}));
    EXPECT_TRUE(part_->Events().empty());
}

// Above 128 KiB the extended address byte picks the page.
TEST(MegaAvrExtendedAddress, ReachesTheTopPageOfAnAtmega2560) {
    Player player(Row("atmega2560"));
    constexpr std::uint32_t top = 0x40000 - 256;
    const std::vector<std::uint8_t> image = player.Pattern(256, 3);
    player.EnterProgramming();
    player.EraseChip();
    player.WriteFlashPageByPageLoad(top, image);
    EXPECT_EQ(player.Held(top, 256), image);
    // Were the extended byte lost, word 0x1FF80 would become 0xFF80, which is byte 0x1FF00,
    // 0x20000 below the top page. That page must still be erased.
    EXPECT_EQ(player.Held(top - 0x20000, 256), std::vector<std::uint8_t>(256, 0xFF));
    EXPECT_EQ(player.ReadFlashByCommands(top, 256), image);
    EXPECT_EQ(player.part_->Writes().back(), "flash-page 1023");
}

class PageFormTest : public ::testing::TestWithParam<PageRegisters>, public Player {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() may be used
    // here already.
    PageFormTest() : Player(Row("atmega128"), GetParam()) {}
};

// One 8-bit scan a byte loads a page alike under both readings.
TEST_P(PageFormTest, ByteScansLoadAPage) {
    constexpr std::uint32_t page = 7 * 256;
    const std::vector<std::uint8_t> image = Pattern(256, 0x11);
    EnterProgramming();
    EraseChip();
    WriteFlashPageByPageLoad(page, image);
    EXPECT_EQ(Held(page, 256), image);
    EXPECT_TRUE(part_->Events().empty());
}

INSTANTIATE_TEST_SUITE_P(BothReadings, PageFormTest,
                         testing::Values(PageRegisters::DataByte, PageRegisters::PageLong));

TEST_F(MegaAvrTest, DataByteRegisterReadsAByteAScan) {
    const std::uint32_t page = 9 * 256;
    EnterProgramming();
    // The first scan already returns the first byte of the page; this reading has no leading bits
    // to ignore, unlike the page-long register.
    EXPECT_EQ(ReadFlashByPageRead(page), Held(page, 256));
    EXPECT_TRUE(part_->Events().empty());
}

// The 8-bit register takes only the last byte of a longer scan.
TEST_F(MegaAvrTest, DataByteRegisterTakesTheLastByteOfALongScan) {
    EnterProgramming();
    EraseChip();
    Command(jtag::EnterFlashWrite);
    LoadAddress(0);
    Ir(jtag::ProgPageLoad);
    // The low byte goes in first: 0x12 fills the register and is then pushed out by 0x34, so one
    // byte is loaded, into the first place of the page.
    Dr(0x3412, 16);
    Ir(jtag::ProgCommands);
    Commands(jtag::WriteFlashPage);
    // There is no wait before this check: the flash holds the page from the strobe on, and the
    // busy time shows only in the poll bit and in commands lost. The second byte was not loaded
    // and keeps the erased 0xFF.
    EXPECT_EQ(Held(0, 2), (std::vector<std::uint8_t>{0x34, 0xFF}));
    EXPECT_TRUE(Noted("PROG_PAGELOAD scan of 16 bits; the register has 8"));
}

class PageLongTest : public ::testing::Test, public Player {
protected:
    PageLongTest() : Player(Row("atmega128"), PageRegisters::PageLong) {}

    // One scan of the page's bits and 8 more; the page from the ninth bit on.
    std::vector<std::uint8_t> ReadWholePage(std::uint32_t byteAddress) {
        Command(jtag::EnterFlashRead);
        LoadAddress(byteAddress / 2);
        Ir(jtag::ProgPageRead);
        // For a page of 256 bytes, 257 go in as a single scan of 2056 bits. The first byte out is
        // the part to ignore, so the return drops it.
        const std::vector<std::uint8_t> bytes =
            DrBytes(std::vector<std::uint8_t>(device_.PageSize + 1, 0x00));
        Ir(jtag::ProgCommands);
        return {bytes.begin() + 1, bytes.end()};
    }
};

TEST_F(PageLongTest, OneScanLoadsAPage) {
    constexpr std::uint32_t page = 3 * 256;
    const std::vector<std::uint8_t> image = Pattern(256, 0x77);
    EnterProgramming();
    EraseChip();
    Command(jtag::EnterFlashWrite);
    LoadAddress(page / 2);
    Ir(jtag::ProgPageLoad);
    // Loading takes exactly the page's bits; the 8 extra bits belong to reading alone.
    DrBytes(image);
    Ir(jtag::ProgCommands);
    Commands(jtag::WriteFlashPage);
    Wait(Times.FlashPageTck);
    EXPECT_EQ(Held(page, 256), image);
}

TEST_F(PageLongTest, OneScanReadsAPageAfterEightBitsToIgnore) {
    constexpr std::uint32_t page = 11 * 256;
    EnterProgramming();
    EXPECT_EQ(ReadWholePage(page), Held(page, 256));
    EXPECT_TRUE(part_->Events().empty());
}

// A byte a scan reads only the bits to be ignored from a page-long register: each one fails
// a check of the byte it is taken for.
TEST_F(PageLongTest, ByteScansReadNothingTrue) {
    constexpr std::uint32_t page = 2 * 256;
    EnterProgramming();
    const std::vector<std::uint8_t> read = ReadFlashByPageRead(page);
    for (std::uint32_t i = 0; i < 256; ++i)
        EXPECT_NE(read[i], start_.Flash[page + i]) << i;
}

TEST_F(MegaAvrTest, LoadingMoreThanAPageIsNoted) {
    EnterProgramming();
    Command(jtag::EnterFlashWrite);
    LoadAddress(0);
    Ir(jtag::ProgPageLoad);
    for (std::uint32_t i = 0; i < device_.PageSize; ++i)
        Dr(0x00, 8);
    // A full page is still silent, so the note below comes from the one byte beyond it.
    EXPECT_TRUE(part_->Events().empty());
    Dr(0x00, 8);
    EXPECT_TRUE(LastNoted("PROG_PAGELOAD of more bytes than a page"));
}

TEST_F(MegaAvrTest, PageRegistersWantTheirModeAndTheFirstWord) {
    EnterProgramming();
    Command(jtag::EnterFlashRead);
    LoadAddress(0);
    Ir(jtag::ProgPageLoad);
    EXPECT_TRUE(Noted("PROG_PAGELOAD outside flash writing"));
    Ir(jtag::ProgCommands);
    // The part is still in flash read mode from above, so the mode is right this time and the word
    // address is what gets noted.
    LoadAddress(3);
    Ir(jtag::ProgPageRead);
    EXPECT_TRUE(Noted("PROG_PAGEREAD from word 3 of its page"));
}

TEST_F(MegaAvrTest, EepromPageWritesTheBytesLoadedAndReadsBack) {
    // EEPROM is addressed in bytes, so the page address goes to LoadAddress without halving.
    const std::uint32_t page = 6 * device_.EepromPageSize;
    EnterProgramming();
    Command(jtag::EnterEepromWrite);
    LoadAddress(page);
    // All bytes of the page but the last.
    for (std::uint32_t i = 0; i + 1 < device_.EepromPageSize; ++i) {
        // Each byte is latched at its own address. The value shares the command with its opcode
        // bits, so 0xA0 + i must stay below 0x100, which holds while i is under 0x60.
        Commands({static_cast<std::uint16_t>(jtag::LoadAddressLow | ((page + i) & 0xFF)),
                  static_cast<std::uint16_t>(jtag::LoadDataLow | (0xA0 + i))});
        Commands(jtag::LatchData);
    }
    Commands(jtag::WriteEepromPage);
    Wait(Times.EepromPageTck);
    ASSERT_TRUE(Polled(jtag::PollEepromWrite));

    Command(jtag::EnterEepromRead);
    for (std::uint32_t i = 0; i < device_.EepromPageSize; ++i) {
        const auto low = static_cast<std::uint16_t>((page + i) & 0xFF);
        Commands({static_cast<std::uint16_t>(jtag::LoadAddressHigh | (page + i) >> 8),
                  static_cast<std::uint16_t>(jtag::LoadAddressLow | low)});
        // The first command of the read sequence carries the low address byte in its data bits.
        // The EEPROM byte is the last result, that of the second command.
        const std::vector<std::uint16_t> results =
            Commands({static_cast<std::uint16_t>(jtag::ReadEepromByte[0] | low),
                      jtag::ReadEepromByte[1], jtag::ReadEepromByte[2]});
        // The last byte of the page was not loaded, and the page write must leave it as it was.
        const std::uint8_t expected = i + 1 < device_.EepromPageSize
                                          ? static_cast<std::uint8_t>(0xA0 + i)
                                          : start_.Eeprom[page + i];
        EXPECT_EQ(results.back() & jtag::ReadByteMask, expected) << i;
    }
    EXPECT_EQ(part_->Writes(), std::vector<std::string>{"eeprom-page 6"});
    EXPECT_TRUE(part_->Events().empty());
}

struct FuseCase {
    // GoogleTest takes this as the end of the test's name through the lambda at the instantiation,
    // so it may hold only letters, digits and underscores and must be unique in its suite.
    const char *Name;
    int Fuse;
    std::span<const std::uint16_t> Write;
    std::span<const std::uint16_t> Read;
};

class FuseTest : public Player, public ::testing::TestWithParam<FuseCase> {};

TEST_P(FuseTest, WrittenAndReadBackAlone) {
    const FuseCase &c = GetParam();
    EnterProgramming();
    WriteFuse(c.Write, 0x95);
    EXPECT_EQ(ReadFuse(c.Read), 0x95);
    // The two other fuses have to keep their starting values, which catches a write that reaches
    // the wrong one.
    for (int fuse = 0; fuse < 3; ++fuse) {
        EXPECT_EQ(part_->Memory().Fuses[static_cast<std::size_t>(fuse)],
                  fuse == c.Fuse ? 0x95 : start_.Fuses[static_cast<std::size_t>(fuse)])
            << fuse;
    }
    EXPECT_EQ(part_->Writes(),
              std::vector<std::string>{"fuse " + std::to_string(c.Fuse) + " 0x95"});
    EXPECT_TRUE(part_->Events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fuses, FuseTest,
    testing::Values(FuseCase{"low", jtag::LowFuse, jtag::WriteLowFuse, jtag::ReadLowFuse},
                    FuseCase{"high", jtag::HighFuse, jtag::WriteHighFuse, jtag::ReadHighFuse},
                    FuseCase{"extended", jtag::ExtendedFuse, jtag::WriteExtendedFuse,
                             jtag::ReadExtendedFuse}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(MegaAvrTest, HighFuseWithJtagenUnprogrammedIsNoted) {
    EnterProgramming();
    // JTAGEN is bit 6 of the high fuse and 0 means programmed. 0xDD has that bit at 1, while the
    // 0x95 of FuseTest has it at 0 and brings no note. The write is carried out all the same.
    WriteFuse(jtag::WriteHighFuse, 0xDD); // avr-libc's default for the ATmega32U4
    EXPECT_EQ(part_->Memory().Fuses[jtag::HighFuse], 0xDD);
    EXPECT_TRUE(Noted("JTAGEN unprogrammed"));
}

TEST(MegaAvrFuses, APartWithTwoHasNoExtendedFuse) {
    Player player(Row("atmega16"));
    player.EnterProgramming();
    // Fuses count from 0, so a part with two has 0 and 1, and the extended one would be 2. The
    // write is noted and leaves no entry in Writes().
    player.WriteFuse(jtag::WriteExtendedFuse, 0x00);
    EXPECT_TRUE(player.Noted("fuse 2, which the part does not have"));
    EXPECT_TRUE(player.part_->Writes().empty());
    player.ReadFuse(jtag::ReadExtendedFuse);
    EXPECT_TRUE(player.Noted("a read (select 2) of nothing the model holds"));
}

// Lock bits only go from 1 to 0; the upper two read 1.
TEST_F(MegaAvrTest, LockBitsAreOnlyProgrammed) {
    EnterProgramming();
    WriteLock(0xF3);
    WriteLock(0xFE);
    // The stored value is the AND of both writes: 0xF3 & 0xFE = 0xF2. Writes() below lists the
    // values sent, so it shows 0xFE and not 0xF2.
    EXPECT_EQ(ReadFuse(jtag::ReadLockBits), 0xF2);
    WriteLock(0x00);
    EXPECT_EQ(ReadFuse(jtag::ReadLockBits), 0xC0);
    EXPECT_EQ(part_->Writes(), (std::vector<std::string>{"lock 0xF3", "lock 0xFE", "lock 0xC0"}));
}

struct LockCase {
    const char *Name;
    std::uint8_t Lock;
    // Reads are refused when bit 1 of the lock is 0, as in 0xFC and 0xFD; 0xFE clears bit 0 alone
    // and refuses writes only. The cases below expect writes refused in all three.
    bool ReadsRefused;
};

class LockedTest : public Player, public ::testing::TestWithParam<LockCase> {};

// Under a write lock flash, EEPROM and fuses keep what they hold; under a read lock reads
// give the complement. Lock writes still go through, and a chip erase lifts it all.
TEST_P(LockedTest, RefusesWhatTheLockForbids) {
    const LockCase &c = GetParam();
    constexpr std::uint32_t page = 4 * 256;
    EnterProgramming();
    WriteLock(c.Lock);
    ASSERT_TRUE(part_->Events().empty());
    // The helper asserts that the poll reports done, and it has to hold here too: a refused write
    // does not leave the part busy.
    WriteFlashPageByCommands(page, Pattern(256, 0));
    EXPECT_EQ(Held(page, 256), std::vector<std::uint8_t>(start_.Flash.begin() + page,
                                                         start_.Flash.begin() + page + 256));
    EXPECT_TRUE(Noted("write of flash page 4 refused"));
    WriteFuse(jtag::WriteLowFuse, 0x00);
    EXPECT_EQ(part_->Memory().Fuses[jtag::LowFuse], 0xFF);
    EXPECT_TRUE(Noted("write of fuse 0 refused"));

    const std::vector<std::uint8_t> read = ReadFlashByCommands(page, 2);
    // ~ works on int, so the cast brings the complement back to 8 bits: 0x00 is expected as 0xFF
    // and not as -1.
    EXPECT_EQ(read[0],
              c.ReadsRefused ? static_cast<std::uint8_t>(~start_.Flash[page]) : start_.Flash[page]);
    // Compared with the flag and not just expected, so the write lock case also checks that no
    // refusal of a read is noted. 4 * 256 is 0x00400, a byte address.
    EXPECT_EQ(Noted("read of flash byte 0x00400 refused"), c.ReadsRefused);

    // Clearing the remaining lock bits still works under the lock, and the erase then has the
    // strictest setting to lift.
    WriteLock(0x00);
    EXPECT_EQ(part_->Memory().Lock, 0xC0);
    EraseChip();
    EXPECT_EQ(part_->Memory().Lock, 0xFF);
    const std::vector<std::uint8_t> image = Pattern(256, 9);
    WriteFlashPageByCommands(page, image);
    EXPECT_EQ(ReadFlashByCommands(page, 256), image);
}

INSTANTIATE_TEST_SUITE_P(Modes, LockedTest,
                         testing::Values(LockCase{"write", 0xFE, false},
                                         LockCase{"read_and_write", 0xFC, true},
                                         LockCase{"undefined_01", 0xFD, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

struct EraseCase {
    const char *Name;
    std::uint8_t HighFuse;
    bool EepromKept;
};

class ChipEraseTest : public Player, public ::testing::TestWithParam<EraseCase> {};

TEST_P(ChipEraseTest, ErasesFlashLockAndEepromUnlessEesave) {
    const EraseCase &c = GetParam();
    EnterProgramming();
    // The fuse has to be written before the lock, since 0xFC refuses fuse writes.
    WriteFuse(jtag::WriteHighFuse, c.HighFuse);
    WriteLock(0xFC);
    EraseChip();
    const Memories &held = part_->Memory();
    EXPECT_TRUE(std::ranges::all_of(held.Flash, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(held.Eeprom,
              c.EepromKept ? start_.Eeprom : std::vector<std::uint8_t>(held.Eeprom.size(), 0xFF));
    EXPECT_EQ(held.Lock, 0xFF);
    // The fuse outlives the erase, unlike the lock bits.
    EXPECT_EQ(held.Fuses[jtag::HighFuse], c.HighFuse);
}

// The two values differ in bit 3 alone, EESAVE, where 0 means programmed and keeps the EEPROM.
// Both have bit 6, JTAGEN, at 0.
INSTANTIATE_TEST_SUITE_P(Eesave, ChipEraseTest,
                         testing::Values(EraseCase{"unprogrammed", 0x99, false},
                                         EraseCase{"programmed", 0x91, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

struct BusyCase {
    const char *Name;
    std::uint16_t Enter;
    std::span<const std::uint16_t> Write;
    std::uint16_t Poll;
    std::uint64_t Tck;
};

class BusyTest : public Player, public ::testing::TestWithParam<BusyCase> {};

// The poll bit reads 0 while the write runs, and commands other than those that do nothing
// are lost meanwhile; it reads 1 from the write's time on.
TEST_P(BusyTest, PollBitShowsTheWriteDoneAfterItsTime) {
    const BusyCase &c = GetParam();
    EnterProgramming();
    Commands({c.Enter, static_cast<std::uint16_t>(jtag::LoadDataLow | 0x99)});
    // The first two commands of a sequence end with the write strobe, which is then left waiting;
    // stopping here is what lets the test know the TCK it runs at.
    Commands(c.Write.first(2));
    // The write strobe runs at the next TCK, in Run-Test/Idle.
    const std::uint64_t started = Now() + 1;
    Commands(c.Write.subspan(2));
    // This command, 0x2302, would change the mode, so it is lost and noted while the write runs.
    // It is tried at the first TCK of the poll's scan.
    Command(jtag::EnterFlashRead);
    Command(c.Poll);
    EXPECT_TRUE(Noted("command 0x2302 while a write runs"));
    // Capture is called directly to choose the TCK, without moving the player's clock. For a
    // strobe at TCK s and a time of 1000, the bit is still 0 at s + 999 and 1 at s + 1000.
    EXPECT_EQ(part_->Capture(jtag::ProgCommands, started + c.Tck - 1).Value & jtag::PollBit, 0u);
    EXPECT_EQ(part_->Capture(jtag::ProgCommands, started + c.Tck).Value & jtag::PollBit,
              jtag::PollBit);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, BusyTest,
    testing::Values(BusyCase{"flash_page", jtag::EnterFlashWrite, jtag::WriteFlashPage,
                             jtag::PollFlashWrite, Times.FlashPageTck},
                    BusyCase{"eeprom_page", jtag::EnterEepromWrite, jtag::WriteEepromPage,
                             jtag::PollEepromWrite, Times.EepromPageTck},
                    BusyCase{"fuse", jtag::EnterFuseWrite, jtag::WriteHighFuse,
                             jtag::PollFlashWrite, Times.FuseTck},
                    BusyCase{"lock", jtag::EnterLockWrite, jtag::WriteLockBits,
                             jtag::PollEepromWrite, Times.FuseTck},
                    BusyCase{"chip_erase", jtag::EnterChipErase, jtag::ChipErase,
                             jtag::PollChipErase, Times.ChipEraseTck}),
    [](const auto &info) { return std::string(info.param.Name); });

// Values outside the datasheets' table are noted and do nothing.
TEST_F(MegaAvrTest, CommandsOutsideTheTableAreNoted) {
    EnterProgramming();
    struct Case {
        std::uint16_t Command;
        const char *Note;
    };
    for (const Case &c :
         {Case{0x2399, "enters no operation the part has"},
          Case{0x0300 & ~0x0100, "loads and strobes at once"},
          Case{0x3000, "which no operation uses"}, Case{0x7300, "which no operation uses"}}) {
        Command(c.Command);
        // The command under test runs at the first TCK of this scan. A command that does nothing
        // follows, so the newest note remains the one being checked.
        Command(jtag::LoadNoOperation[1]);
        EXPECT_TRUE(LastNoted(c.Note)) << std::hex << c.Command;
    }
    // The poll at the end gives the strobe before it the TCK it needs to run. Its select does not
    // belong to flash writing, so it writes nothing.
    Commands({jtag::EnterFlashWrite, 0x3D00, jtag::PollFlashWrite});
    EXPECT_TRUE(LastNoted("a write strobe (select 3) that writes nothing here"));
    // Latching is valid in the flash and EEPROM write modes, so the mode is changed to reading
    // first.
    Commands({jtag::EnterFlashRead});
    Commands(jtag::LatchData);
    EXPECT_TRUE(LastNoted("data latched into a page buffer outside flash or EEPROM writing"));
    EXPECT_TRUE(part_->Writes().empty());
}

} // namespace
} // namespace megaavr
