// A megaAVR's flash and EEPROM: each page with data programmed whole, unset bytes as 0xFF, or
// read back byte by byte and compared.
#pragma once

#include "base/device.h"
#include "base/memory_image.h"
#include "jtag/operations.h"
#include "sections/megaavr/commands.h"

#include <cstdint>

namespace sections::megaavr {

namespace page_detail {

// The extended address byte reaches past 64 Ki words of flash.
inline bool ExtendedAddress(const DeviceParams &device) {
    return FlashSize(device) > 0x20000;
}

// `send` gets the offset of each page of the memory that the image gives a byte of.
template <typename Send>
void ForEachPageWithData(const MemoryImage &image, std::uint32_t size, std::uint32_t pageSize,
                         Send send) {
    for (std::uint32_t offset = 0; offset < size; offset += pageSize) {
        if (ImageHasData(image, offset, pageSize))
            send(offset);
    }
}

// The page goes into the page buffer a byte a scan through PROG_PAGELOAD, which loads it under
// both of the datasheets' readings of that register, from the page's first word.
template <jtag::OperationSink Sink>
void SendFlashPage(Sink &out, const DeviceParams &device, const MemoryImage &image,
                   std::uint32_t offset) {
    const std::uint32_t word = offset / 2;
    out(jtag::Comment{"Load and write a flash page"});
    out(Command(commands::EnterFlashWrite));
    SendAddressHigh(out, word, ExtendedAddress(device));
    out(Command(commands::LoadAddressLow, static_cast<std::uint8_t>(word)));
    out(Instruction(commands::ProgPageLoad));
    const std::uint8_t *data = image.Data + offset;
    for (const std::uint8_t *end = data + device.PageSize; data != end; ++data)
        out(jtag::DrScan{.Bits = 8, .Tdi = *data});
    out(Instruction(commands::ProgCommands));
    SendCommands(out, commands::WriteFlashPage);
    SendWaitAndPoll(out, WriteWait, commands::PollFlashWrite);
    out(jtag::BlankLine{});
}

// A word a read: its low byte comes out with the second scan, its high byte with the third.
// PROG_PAGEREAD would read a page in fewer scans, but no form of scan reads alike under both of
// the datasheets' readings of it.
template <jtag::OperationSink Sink>
void SendFlashPageCheck(Sink &out, const DeviceParams &device, const MemoryImage &image,
                        std::uint32_t offset) {
    const std::uint32_t word = offset / 2;
    out(jtag::Comment{"Read back a flash page"});
    SendAddressHigh(out, word, ExtendedAddress(device));
    const std::uint8_t *data = image.Data + offset;
    for (std::uint32_t w = 0; w < device.PageSize / 2; ++w, data += 2) {
        out(Command(commands::LoadAddressLow, static_cast<std::uint8_t>(word + w)));
        out(Command(commands::ReadFlashWord[0]));
        out(ReadCheck(commands::ReadFlashWord[1], data[0]));
        out(ReadCheck(commands::ReadFlashWord[2], data[1]));
    }
    out(jtag::BlankLine{});
}

// An EEPROM page write erases and writes the bytes latched since the last one: all of them,
// so that the whole page is the image's.
template <jtag::OperationSink Sink>
void SendEepromPage(Sink &out, const DeviceParams &device, const MemoryImage &image,
                    std::uint32_t offset) {
    out(jtag::Comment{"Load and write an EEPROM page"});
    out(Command(commands::EnterEepromWrite));
    out(Command(commands::LoadAddressHigh, static_cast<std::uint8_t>(offset >> 8)));
    for (std::uint32_t address = offset; address < offset + device.EepromPageSize; ++address) {
        out(Command(commands::LoadAddressLow, static_cast<std::uint8_t>(address)));
        out(Command(commands::LoadDataLow, image.Data[address]));
        SendCommands(out, commands::LatchData);
    }
    SendCommands(out, commands::WriteEepromPage);
    SendWaitAndPoll(out, WriteWait, commands::PollEepromWrite);
    out(jtag::BlankLine{});
}

template <jtag::OperationSink Sink>
void SendEepromPageCheck(Sink &out, const DeviceParams &device, const MemoryImage &image,
                         std::uint32_t offset) {
    out(jtag::Comment{"Read back an EEPROM page"});
    out(Command(commands::LoadAddressHigh, static_cast<std::uint8_t>(offset >> 8)));
    for (std::uint32_t address = offset; address < offset + device.EepromPageSize; ++address) {
        const auto low = static_cast<std::uint8_t>(address);
        out(Command(commands::LoadAddressLow, low));
        out(Command(commands::ReadEepromByte[0], low));
        out(Command(commands::ReadEepromByte[1]));
        out(ReadCheck(commands::ReadEepromByte[2], image.Data[address]));
    }
    out(jtag::BlankLine{});
}

} // namespace page_detail

template <jtag::OperationSink Sink>
void SendFlashProgramming(Sink &out, const DeviceParams &device, const MemoryImage &image) {
    page_detail::ForEachPageWithData(
        image, FlashSize(device), device.PageSize,
        [&](std::uint32_t offset) { page_detail::SendFlashPage(out, device, image, offset); });
}

// The read command stays in force for every read that follows, so it is sent once.
template <jtag::OperationSink Sink>
void SendFlashVerification(Sink &out, const DeviceParams &device, const MemoryImage &image) {
    out(jtag::Comment{"Verify Flash"});
    out(Command(commands::EnterFlashRead));
    page_detail::ForEachPageWithData(
        image, FlashSize(device), device.PageSize,
        [&](std::uint32_t offset) { page_detail::SendFlashPageCheck(out, device, image, offset); });
}

template <jtag::OperationSink Sink>
void SendEepromProgramming(Sink &out, const DeviceParams &device, const MemoryImage &image) {
    page_detail::ForEachPageWithData(
        image, device.EepromSize, device.EepromPageSize,
        [&](std::uint32_t offset) { page_detail::SendEepromPage(out, device, image, offset); });
}

template <jtag::OperationSink Sink>
void SendEepromVerification(Sink &out, const DeviceParams &device, const MemoryImage &image) {
    out(jtag::Comment{"Verify EEPROM"});
    out(Command(commands::EnterEepromRead));
    page_detail::ForEachPageWithData(
        image, device.EepromSize, device.EepromPageSize, [&](std::uint32_t offset) {
            page_detail::SendEepromPageCheck(out, device, image, offset);
        });
}

} // namespace sections::megaavr
