// The subtle parts of the device model: parity and BREAK, the half-duplex answer, DELAY and
// REPEAT counts. Plays through OpenOCD cover the rest.
#include "pdi.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace xmega {
namespace {

constexpr std::uint8_t StcsReset = 0xC1;
constexpr std::uint8_t LdcsReset = 0x81;
constexpr std::uint8_t StcsCtrl = 0xC2;
constexpr std::uint8_t LdcsCtrl = 0x82;
constexpr std::uint8_t Sts = 0x4C;       // 4-byte address, 1 byte
constexpr std::uint8_t StPointer = 0x6B; // 4 bytes
constexpr std::uint8_t StIncrement = 0x64;
constexpr std::uint8_t LdIncrement = 0x24;
constexpr std::uint32_t NvmCmd = NvmRegisterAddress + 0x0A;
constexpr std::uint32_t PageAddress = FlashAddress + 3 * FlashPageSize;

class PdiTest : public ::testing::Test {
protected:
    explicit PdiTest(std::uint64_t answerDelayTck = 0)
        : memories_(std::make_unique<Memories>()), nvm_(*memories_, {100, 100}, log_),
          pdi_(nvm_, NvmKey, answerDelayTck, log_) {
        FillDefault(*memories_);
    }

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
            ASSERT_EQ(Scan(PdiChar(byte)), PdiEmpty) << "sending " << Hex(byte, 2);
        }
    }

    void SendAddress(std::uint8_t opcode, std::uint32_t address) {
        Send({opcode, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
              static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)});
    }

    void SetNvmCommand(std::uint8_t command) {
        SendAddress(Sts, NvmCmd);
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
            answers.push_back(Scan(PdiChar(0xFF)));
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
    EXPECT_EQ(PdiChar(0x00), 0x000);
    EXPECT_EQ(PdiChar(0x01), 0x101);
    EXPECT_EQ(PdiChar(0xFE), 0x1FE);
    EXPECT_EQ(PdiChar(0xFF), 0x0FF);
    EXPECT_EQ(PdiChar(0xBB), 0x0BB); // so BREAK, 0x1BB, has a bad parity bit
}

TEST_F(PdiTest, ParityErrorIgnoresEverythingUntilBreak) {
    Scan(StcsReset); // parity bit missing
    ASSERT_EQ(log_.Lines().size(), 1u);
    EXPECT_NE(log_.Lines()[0].find("parity error"), std::string::npos);
    Send({StcsReset, 0x59});
    EXPECT_FALSE(pdi_.InReset());

    Scan(PdiBreak);
    Send({StcsReset, 0x59});
    EXPECT_TRUE(pdi_.InReset());
    EXPECT_EQ(log_.Lines().size(), 1u);
}

TEST_F(PdiTest, BreakDropsAHalfReceivedInstruction) {
    Send({Sts, 0xCA, 0x01}); // two of the four address bytes
    Scan(PdiBreak);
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
    EXPECT_EQ(Scan(PdiChar(StcsReset)), 0x101);
    Send({StcsCtrl, 0x00, LdcsReset});
    EXPECT_EQ(Read(1), std::vector<std::uint16_t>{0x101});
    ExpectListening();
    EXPECT_TRUE(pdi_.InReset());
}

class SlowPdiTest : public PdiTest {
protected:
    SlowPdiTest() : PdiTest(50) {}
};

TEST_F(SlowPdiTest, DelayUntilTheAnswerIsReady) {
    Send({StcsCtrl, 0x42, LdcsCtrl});
    EXPECT_EQ(Scan(PdiChar(0xFF), 10), PdiDelay);
    EXPECT_EQ(Scan(PdiChar(0xFF), 30), PdiDelay);
    EXPECT_EQ(Scan(PdiChar(0xFF), 10), 0x042);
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
    SetNvmCommand(0x26); // erase the page buffer
    SendAddress(Sts, NvmRegisterAddress + 0x0B);
    Send({0x01});
    SetNvmCommand(0x23); // load the page buffer
    SendAddress(StPointer, PageAddress);
    repeat();
    Send({StIncrement});
    for (std::uint32_t i = 0; i < c.items; ++i) {
        Send({static_cast<std::uint8_t>(i)});
    }
    // One item too many would take this opcode for data.
    SetNvmCommand(0x25);
    SendAddress(StPointer, PageAddress);
    Send({StIncrement, 0x55});
    now_ += 200; // the page write

    SetNvmCommand(0x43); // read NVM
    SendAddress(StPointer, PageAddress);
    repeat();
    Send({LdIncrement});
    const std::vector<std::uint16_t> answers = Read(c.items);
    ExpectListening();
    for (std::uint32_t i = 0; i < FlashPageSize; ++i) {
        const std::uint8_t expected = i < c.items ? static_cast<std::uint8_t>(i) : 0xFF;
        ASSERT_EQ(memories_->flash[PageAddress - FlashAddress + i], expected) << "byte " << i;
        if (i < c.items) {
            ASSERT_EQ(answers[i], PdiChar(expected)) << "answer " << i;
        }
    }
    EXPECT_TRUE(log_.Lines().empty()) << log_.Lines().front();
}

INSTANTIATE_TEST_SUITE_P(Counts, RepeatTest,
                         ::testing::Values(RepeatCase{0xA0, {0x00}, 1}, RepeatCase{0xA0, {0x05}, 6},
                                           RepeatCase{0xA1, {0xFF, 0x01}, 512},
                                           RepeatCase{0xA3, {0x02, 0x00, 0x00, 0x00}, 3}));

} // namespace
} // namespace xmega
