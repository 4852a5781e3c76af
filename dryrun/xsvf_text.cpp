#include "xsvf_text.h"

#include "formats/xsvf.h"

#include <cstdio>
#include <optional>

namespace {

// The bytes of the file in order, and where the next one is.
struct Reader {
    std::istream &In;
    std::uint64_t Offset = 0;
    bool Short = false; // the file ended inside the instruction

    // `count` bytes as a number, most significant first: of a longer vector, its last 64 bits.
    std::uint64_t Number(std::uint64_t count) {
        std::uint64_t value = 0;
        if (count > 8) {
            Skip(count - 8);
            count = 8;
        }
        for (; count > 0 && !Short; --count) {
            const int byte = In.get();
            if (byte == std::char_traits<char>::eof()) {
                Short = true;
                break;
            }
            value = value << 8 | static_cast<unsigned>(byte);
            ++Offset;
        }
        return value;
    }
    std::uint64_t Vector(std::uint64_t bits) { return Number((bits + 7) / 8); }
    void Skip(std::uint64_t count) {
        In.ignore(static_cast<std::streamsize>(count));
        Offset += static_cast<std::uint64_t>(In.gcount());
        Short = static_cast<std::uint64_t>(In.gcount()) < count;
    }
};

// What the player holds from one instruction to the next. XSDRSIZE leaves the mask and the
// expected value unset: OpenOCD makes new buffers for them.
struct Held {
    std::uint64_t SdrSize = 0;
    std::optional<std::uint64_t> Mask{};
    std::optional<std::uint64_t> Expected{};
    std::uint64_t RunTest = 0; // microseconds after each scan
};

// One instruction as read, and what it makes the player do.
struct Instruction {
    std::uint64_t Offset = 0;
    std::uint8_t Opcode = 0;
    std::optional<Unplayed> Stop{}; // the play ends here, short of what the file means
    bool DataScan = false;
    std::uint64_t Bits = 0; // shifted, by an instruction scan or a data scan
    std::uint64_t Tdi = 0;  // the last 64 bits, as of every vector below
    std::optional<std::uint64_t> Tdo{};
    std::optional<std::uint64_t> Mask{};
    std::uint64_t WaitMicroseconds = 0;
};

bool Compares(const Instruction &scan) {
    return scan.DataScan && (!scan.Mask || *scan.Mask != 0);
}

void ReadScan(Reader &in, Held &held, Instruction &instruction) {
    instruction.DataScan = true;
    instruction.Bits = held.SdrSize;
    instruction.Tdi = in.Vector(held.SdrSize);
    if (instruction.Opcode == xsvf::SdrTdo)
        held.Expected = in.Vector(held.SdrSize);
    instruction.Tdo = held.Expected;
    instruction.Mask = held.Mask;
    instruction.WaitMicroseconds = held.RunTest;
}

// Reads the instruction at the reader's offset, the file's end not included.
Instruction ReadInstruction(Reader &in, Held &held, std::uint8_t opcode) {
    Instruction instruction{.Offset = in.Offset - 1, .Opcode = opcode};
    switch (opcode) {
    case xsvf::Complete:
        break;
    case xsvf::TdoMask:
        held.Mask = in.Vector(held.SdrSize);
        break;
    case xsvf::Sir:
    case xsvf::Sir2:
        instruction.Bits = in.Number(opcode == xsvf::Sir ? 1 : 2);
        instruction.Tdi = in.Vector(instruction.Bits);
        // OpenOCD waits XRUNTEST after an instruction scan too.
        instruction.WaitMicroseconds = held.RunTest;
        break;
    case xsvf::Sdr:
    case xsvf::SdrTdo:
        ReadScan(in, held, instruction);
        break;
    case xsvf::RunTest:
        held.RunTest = in.Number(4);
        break;
    case xsvf::SdrSize:
        held = {.SdrSize = in.Number(4), .RunTest = held.RunTest};
        break;
    case xsvf::Repeat:
    case xsvf::State:
    case xsvf::EndIr:
    case xsvf::EndDr:
    case xsvf::Trst:
        in.Number(1);
        break;
    case xsvf::Comment:
        while (!in.Short && in.Number(1) != 0) {
        }
        break;
    case xsvf::Wait:
        in.Number(2);
        instruction.WaitMicroseconds = in.Number(4);
        break;
    default:
        instruction.Stop = Unplayed::NotEverywhere;
        break;
    }
    if (in.Short)
        instruction.Stop = Unplayed::CutShort;
    return instruction;
}

// Calls `each` with every instruction the player reads, up to the one it stops at; then, for
// a file that ends with no XCOMPLETE or goes on after it, with a stop at that offset.
template <typename Each> void WalkXsvf(std::istream &file, Each each) {
    Reader in{file};
    Held held;
    for (;;) {
        const int opcode = file.get();
        if (opcode == std::char_traits<char>::eof()) {
            each(Instruction{.Offset = in.Offset, .Stop = Unplayed::NoComplete});
            return;
        }
        ++in.Offset;
        const Instruction instruction =
            ReadInstruction(in, held, static_cast<std::uint8_t>(opcode));
        each(instruction);
        if (instruction.Stop)
            return;
        if (instruction.Opcode == xsvf::Complete) {
            if (file.peek() != std::char_traits<char>::eof())
                each(Instruction{.Offset = in.Offset, .Stop = Unplayed::AfterComplete});
            return;
        }
    }
}

constexpr const char *Names[] = {
    "XCOMPLETE",   "XTDOMASK", "XSIR",     "XSDR",     "XRUNTEST",     "opcode 0x05",
    "opcode 0x06", "XREPEAT",  "XSDRSIZE", "XSDRTDO",  "XSETSDRMASKS", "XSDRINC",
    "XSDRB",       "XSDRC",    "XSDRE",    "XSDRTDOB", "XSDRTDOC",     "XSDRTDOE",
    "XSTATE",      "XENDIR",   "XENDDR",   "XSIR2",    "XCOMMENT",     "XWAIT",
    "XWAITSTATE",  "LCOUNT",   "LDELAY",   "LSDR",     "XTRST"};

// A value as `digits` upper-case hex digits at least.
std::string Hex(std::uint64_t value, std::uint64_t digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(digits),
                  static_cast<unsigned long long>(value));
    return text;
}

// A vector in parentheses, as SVF writes it; one longer than the bits kept, by its length.
// Put together piece by piece: "literal" + std::string trips a false -Wrestrict in g++ 12.
std::string VectorText(std::uint64_t value, std::uint64_t bits) {
    std::string text = "(";
    text += bits > 64 ? std::to_string(bits) + " bits" : Hex(value, (bits + 3) / 4);
    text += ')';
    return text;
}

// Nothing for where the file ends or goes on after XCOMPLETE: the reason says it all.
std::string Describe(const Instruction &instruction) {
    if (instruction.Stop == Unplayed::NoComplete || instruction.Stop == Unplayed::AfterComplete)
        return {};
    std::string text = instruction.Opcode < std::size(Names)
                           ? Names[instruction.Opcode]
                           : "opcode 0x" + Hex(instruction.Opcode, 2);
    if (instruction.Stop == Unplayed::CutShort)
        return text + ", cut short by the end of the file";
    if (!instruction.DataScan)
        return text;
    const std::uint64_t bits = instruction.Bits;
    text += ", " + std::to_string(bits) + " bits: TDI" + VectorText(instruction.Tdi, bits);
    if (!Compares(instruction))
        return text;
    const std::string tdo = instruction.Tdo ? VectorText(*instruction.Tdo, bits) : "(unset)";
    const std::string mask = instruction.Mask ? VectorText(*instruction.Mask, bits) : "(unset)";
    return text +
           (instruction.Opcode == xsvf::Sdr ? ", compared with the last XSDRTDO's TDO" : " TDO") +
           tdo + " MASK" + mask;
}

} // namespace

bool StartsXsvf(unsigned char first) {
    return first < 0x20 && first != '\t' && first != '\n' && first != '\v' && first != '\f' &&
           first != '\r';
}

FileOutline OutlineXsvf(std::istream &file) {
    FileOutline outline;
    outline.Format = FileFormat::Xsvf;
    double microseconds = 0;
    WalkXsvf(file, [&](const Instruction &instruction) {
        const auto offset = static_cast<std::uint32_t>(instruction.Offset);
        if (instruction.Stop) {
            outline.FirstUnplayed = {offset, outline.Statements + 1, *instruction.Stop};
            return;
        }
        ++outline.Statements;
        outline.ScanTck += instruction.Bits;
        microseconds += static_cast<double>(instruction.WaitMicroseconds);
        if (!instruction.DataScan)
            return;
        const bool compares = Compares(instruction);
        outline.Sdrs.push_back({offset, outline.Statements, compares});
        if (!outline.FirstIdCheck && compares && instruction.Bits == 32 && instruction.Tdo)
            outline.FirstIdCheck =
                IdCheck{static_cast<std::uint32_t>(*instruction.Tdo),
                        static_cast<std::uint32_t>(instruction.Mask.value_or(0xFFFFFFFF))};
    });
    outline.WaitSeconds = microseconds / 1e6;
    return outline;
}

std::map<std::uint32_t, std::string> XsvfInstructions(std::istream &file,
                                                      const std::set<std::uint32_t> &offsets) {
    std::map<std::uint32_t, std::string> found;
    WalkXsvf(file, [&](const Instruction &instruction) {
        const auto offset = static_cast<std::uint32_t>(instruction.Offset);
        if (offsets.contains(offset))
            found[offset] = Describe(instruction);
    });
    return found;
}
