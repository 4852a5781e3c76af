// What avr-model and tolvane-dryrun say to each other through files: the model writes these
// words, the dry run reads them, and neither spells them anywhere else.
#pragma once

#include <cstdint>
#include <string_view>

namespace model_protocol {

// The options that start the model, each with its value in the next argument.
inline constexpr std::string_view DeviceOption = "--device"; // a name of the device table
inline constexpr std::string_view PortFileOption = "--port-file";
inline constexpr std::string_view DumpOption = "--dump";
inline constexpr std::string_view ScanLogOption = "--scan-log";
// Raw binary files of the memory's size for the device, to start from.
inline constexpr std::string_view FlashOption = "--flash";
inline constexpr std::string_view EepromOption = "--eeprom";
inline constexpr std::string_view FusesOption = "--fuses";
inline constexpr std::string_view LockOption = "--lock";
inline constexpr std::string_view UserSignatureOption = "--usersig";
// A megaAVR's reading of its page registers (megaavr.h): a byte register, or one a page long.
inline constexpr std::string_view PageRegistersOption = "--page-registers";
inline constexpr std::string_view DataBytePageRegisters = "data-byte";
inline constexpr std::string_view PageLongPageRegisters = "page-long";

// The options that set a number of the device, and the largest value each takes. The dry run
// reads them as its user spells them and gives them to the model in decimal.
struct NumberOption {
    std::string_view Name;
    std::uint64_t Most;
};
inline constexpr NumberOption JtagIdOption{"--jtag-id", 0xFFFFFFFF}; // none: the device's own
inline constexpr NumberOption NvmKeyOption{"--nvm-key", ~std::uint64_t{0}}; // none: the published
// Times in TCK cycles. Bounded so that the model's clock, counting on from any of them, never
// wraps.
inline constexpr std::uint64_t MostTck = std::uint64_t{1} << 40;
inline constexpr NumberOption PageWriteTckOption{"--page-write-tck", MostTck}; // a flash page
inline constexpr NumberOption FuseWriteTckOption{"--fuse-write-tck", MostTck}; // or lock bits
inline constexpr NumberOption ChipEraseTckOption{"--chip-erase-tck", MostTck};
// How long the PDI takes to have an answer byte ready; a scan that comes earlier reads DELAY.
inline constexpr NumberOption AnswerDelayTckOption{"--answer-delay-tck", MostTck};
// A megaAVR's EEPROM page write; an XMEGA's takes the flash page's time.
inline constexpr NumberOption EepromWriteTckOption{"--eeprom-write-tck", MostTck};

// The XMEGA's times without those options. A page write takes about 12 ms, 60000 TCK at 5
// MHz; fuses and lock bits are quicker. The chip erase runs from the internal oscillator: 50
// ms, at the fastest TCK a file is written for (50 MHz). The real PDI answers at once.
inline constexpr std::uint64_t PageWriteTck = 60000;
inline constexpr std::uint64_t FuseWriteTck = 20000;
inline constexpr std::uint64_t ChipEraseTck = 2500000;
inline constexpr std::uint64_t AnswerDelayTck = 0;

// The megaAVR's and AT90's, at 50 MHz too. The ATmega644A's datasheet gives at most 4.5 ms for
// a page, fuse or lock write (tWLRH) and 12 ms for a chip erase (tWLRH_CE); avrdude waits 55 ms
// for the chip erase of the ATmega164P to 1284 family, where 9 ms proved too short.
inline constexpr std::uint64_t MegaAvrFlashPageTck = 225000;
inline constexpr std::uint64_t MegaAvrEepromPageTck = 225000;
inline constexpr std::uint64_t MegaAvrFuseTck = 225000;
inline constexpr std::uint64_t MegaAvrChipEraseTck = 2750000;

// The files of the dump folder, written when the connection ends: the memories as raw binary
// (fuses FUSE0, or a megaAVR's low fuse, first), then text files of a line each.
inline constexpr std::string_view FlashDump = "flash.bin";
inline constexpr std::string_view EepromDump = "eeprom.bin";
inline constexpr std::string_view FusesDump = "fuses.bin";
inline constexpr std::string_view LockDump = "lock.bin";
inline constexpr std::string_view UserSignatureDump = "usersig.bin";
inline constexpr std::string_view EventsDump = "events.txt"; // what a correct file would not do
inline constexpr std::string_view WritesDump = "writes.txt"; // what reached the memories
inline constexpr std::string_view FinalDump = "final.txt";   // the state the play left

// The lines of FinalDump: the reset first, then the PDI (an XMEGA) or the programming mode (a
// megaAVR).
inline constexpr std::string_view ResetReleased = "reset released";
inline constexpr std::string_view ResetHeld = "reset held";
inline constexpr std::string_view PdiReleased = "pdi released";
inline constexpr std::string_view PdiConnected = "pdi connected";
inline constexpr std::string_view ProgrammingDisabled = "programming disabled";
inline constexpr std::string_view ProgrammingEnabled = "programming enabled";

// The first word of each line of WritesDump: "flash-page N", "eeprom-page N", "fuse N 0xVV",
// "lock 0xVV" (the value written), "usersig-erase", "usersig-write" and "chip-erase".
inline constexpr std::string_view FlashPageWritten = "flash-page";
inline constexpr std::string_view EepromPageWritten = "eeprom-page";
inline constexpr std::string_view FuseWritten = "fuse";
inline constexpr std::string_view LockWritten = "lock";
inline constexpr std::string_view UserSignatureErased = "usersig-erase";
inline constexpr std::string_view UserSignatureWritten = "usersig-write";
inline constexpr std::string_view ChipErased = "chip-erase";

// The scan log has a line for each DR scan: "BITS TDI TDO SOURCE [NUMBER]", BITS in decimal,
// TDI (its first 64 bits, first bit lowest) and TDO (what Capture-DR loaded) in hex. SOURCE
// says where the device took TDO from; NUMBER, where given, says which one.
inline constexpr std::string_view JtagIdSource = "id";
inline constexpr std::string_view BypassSource = "bypass";
inline constexpr std::string_view PdiEmptySource = "empty";
inline constexpr std::string_view PdiDelaySource = "delay";
inline constexpr std::string_view PdiRegisterSource = "pdi-register"; // N: 0 STATUS, 1 RESET
inline constexpr std::string_view PdiPointerSource = "pdi-pointer";
inline constexpr std::string_view FlashSource = "flash";   // 0xN: the flash byte address
inline constexpr std::string_view EepromSource = "eeprom"; // 0xN: the EEPROM byte address
inline constexpr std::string_view FuseSource = "fuse";     // N: the fuse byte
inline constexpr std::string_view LockSource = "lock";
inline constexpr std::string_view UserSignatureSource = "usersig";    // 0xN: the byte of the row
inline constexpr std::string_view NvmRegisterSource = "nvm-register"; // 0xN: from NvmBase
inline constexpr std::string_view UnmappedSource = "unmapped";        // 0xN: the PDI address
// A megaAVR's: the registers of AVR_RESET and PROG_ENABLE; a page register that gives nothing
// (PROG_PAGELOAD, or PROG_PAGEREAD while programming is off); a PROG_COMMANDS result whose low
// byte no read filled, which is checked for its poll bit; a signature byte; and the 8 bits a
// page-long PROG_PAGEREAD shifts out first, to be ignored. A read of flash, EEPROM, fuses (N:
// 0 low, 1 high, 2 extended) or lock bits is named as above.
inline constexpr std::string_view AvrResetSource = "avr-reset";
inline constexpr std::string_view ProgEnableSource = "prog-enable";
inline constexpr std::string_view PageRegisterSource = "page-register";
inline constexpr std::string_view PollSource = "poll";
inline constexpr std::string_view SignatureSource = "signature"; // N: the byte's index
inline constexpr std::string_view IgnoredSource = "ignored";

// After the line of a scan, what its update made happen, so that it can be put at a line of
// the file: "write WHAT" for each line of WritesDump it added, and "write reset released"
// (ResetReleased) when it let the device out of reset; "events N" when the model has noted N
// lines of EventsDump by then, written whenever N has grown.
inline constexpr std::string_view ScanWrite = "write";
inline constexpr std::string_view ScanEvents = "events";

} // namespace model_protocol
