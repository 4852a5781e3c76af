/*
 * Sorts the bytes of a build's file into the device's memories by address, and words the refusal
 * of data that fits none. A MappedFile is cleared first; then StoreByte keeps Low's bytes itself
 * and hands the rest to StorePartByte. That fills the other parts or notes the lowest stray
 * address, which DescribeOutside later explains by walking the same boundaries.
 */
#include "base/address_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The parts with a fixed size, by base; what lies after one and before the next is between
// the parts.
struct SmallPart {
    std::uint32_t Base;
    std::uint32_t Size;
    // cppcheck-suppress unusedStructMember
    std::string_view Name; // read through an iterator, which cppcheck does not follow
};

// Bases must ascend: DescribeOutside takes the first one above an address as the next part and the
// entry before it as the previous.
constexpr SmallPart SmallParts[] = {
    {FusePartBase, FuseCount, "fuses"},
    {LockPartBase, 1, "lock byte"},
    {SignaturePartBase, SignatureLength, "signature"},
};

std::string HexNumber(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

void NoteOutside(MappedFile &file, std::uint32_t address) {
    // Files need not give addresses in order, so the minimum is kept; the flag tells a real
    // 0xFFFFFFFF from the initial value.
    file.Outside = std::min(file.Outside, address);
    file.OutsideGiven = true;
}

// A part without an image is noted, and its bytes kept nowhere.
void StoreInPart(MemoryImage *part, std::uint32_t offset, std::uint8_t byte, bool &given) {
    if (part) {
        part->Data[offset] = byte;
        part->Used[offset] = 1;
    }
    given = true;
}

} // namespace

void ClearMappedFile(MappedFile &file) {
    // Low may also be the EEPROM or user signature image; clearing it twice does no harm.
    for (MemoryImage *image : {file.Low, file.EepromPart, file.UserSignaturePart}) {
        if (image) {
            std::memset(image->Data, 0xFF, sizeof image->Data);
            std::memset(image->Used, 0, sizeof image->Used);
        }
    }
    file.LowData = file.EepromPartData = file.UserSignaturePartData = false;
    file.Fuses.fill(0xFF);
    file.FusesGiven = 0;
    file.Lock = 0xFF;
    file.LockGiven = false;
    file.Signature.fill(0xFF);
    file.SignatureGiven = 0;
    file.Outside = NoAddress;
    file.OutsideGiven = false;
}

void StorePartByte(MappedFile &file, std::uint32_t address, std::uint8_t byte) {
    if (!file.WholeMap || address < EepromPartBase) {
        // Without a Low image these bytes are skipped silently, not counted as outside.
        if (file.Low)
            NoteOutside(file, address);
        return;
    }
    // Offsets are unsigned, so an address under a part's base wraps and fails the size test:
    // 0x810900 less FusePartBase is 0xFFFF0900. A part of size 0 accepts nothing.
    if (address - EepromPartBase < file.EepromSize) {
        StoreInPart(file.EepromPart, address - EepromPartBase, byte, file.EepromPartData);
    } else if (address - FusePartBase < file.FuseSize) {
        file.Fuses[address - FusePartBase] = byte;
        // A byte at 0x820004 sets bit 4, 0x10.
        file.FusesGiven |= static_cast<std::uint8_t>(1u << (address - FusePartBase));
    } else if (address == LockPartBase) {
        file.Lock = byte;
        file.LockGiven = true;
    } else if (address - SignaturePartBase < SignatureLength) {
        file.Signature[address - SignaturePartBase] = byte;
        file.SignatureGiven |= static_cast<std::uint8_t>(1u << (address - SignaturePartBase));
    } else if (address - UserSignaturePartBase < file.UserSignatureSize) {
        StoreInPart(file.UserSignaturePart, address - UserSignaturePartBase, byte,
                    file.UserSignaturePartData);
    } else {
        NoteOutside(file, address);
    }
}

std::string DescribeBeyond(std::uint32_t address, std::string_view memory,
                           std::uint32_t memorySize) {
    // The size says which device the data was checked against, as the address alone cannot.
    return "data at " + HexNumber(address) + " is beyond the device's " + std::string(memory) +
           " (" + HexNumber(memorySize) + " bytes)";
}

std::string DescribeOutside(const MappedFile &file, std::string_view lowMemory) {
    // Meaningful only when OutsideGiven is set.
    const std::uint32_t address = file.Outside;
    if (address < EepromPartBase || !file.WholeMap)
        return DescribeBeyond(address, lowMemory, file.LowSize);
    if (address < FusePartBase)
        return DescribeBeyond(address, "EEPROM", file.EepromSize);
    const std::string data = "data at " + HexNumber(address) + " is ";
    if (address >= AddressMapEnd)
        return data + "past the user signature";
    // Must precede the next test, which takes a size of 0 for granted.
    if (address >= UserSignaturePartBase && file.UserSignatureSize != 0)
        return DescribeBeyond(address, "user signature", file.UserSignatureSize);
    if (address >= UserSignaturePartBase)
        return data + "in the user signature, which Tolvane programs with -pu";
    // The address is at least FusePartBase here, so the first entry never matches and std::prev is
    // valid. 0x820006 finds the lock byte and gives "between the fuses and the lock byte";
    // 0x840003 finds no entry, and the user signature stands in as next.
    const auto next = std::ranges::find_if(
        SmallParts, [address](const SmallPart &part) { return address < part.Base; });
    return data + "between the " + std::string(std::prev(next)->Name) + " and the " +
           std::string(next == std::end(SmallParts) ? "user signature" : next->Name);
}
