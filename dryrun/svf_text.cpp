#include "svf_text.h"

#include "printable.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

// Enough of a statement for its keyword and numbers; only scan data runs longer.
constexpr std::size_t HeadLimit = 256;
// A reported line longer than this is cut, so that a huge line stays one readable line.
constexpr std::size_t ShownLineLimit = 200;

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::vector<std::string> Words(const std::string &head) {
    std::vector<std::string> words;
    std::istringstream in(head);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::uint64_t Count(const std::vector<std::string> &words, std::size_t at) {
    return at < words.size() ? std::strtoull(words[at].c_str(), nullptr, 10) : 0;
}

bool IsNumber(const std::string &word) {
    return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.');
}

// The hex digits in the parentheses after the word `name` in a statement's head, blanks
// skipped; none when the head holds no such field. Hex digits never hold the letters of TDO
// or MASK, but SMASK ends in MASK.
std::optional<std::uint64_t> HexField(const std::string &head, std::string_view name) {
    std::size_t at = head.find(name);
    while (at != std::string::npos && at > 0 && head[at - 1] != ' ' && head[at - 1] != ')')
        at = head.find(name, at + 1);
    if (at == std::string::npos)
        return std::nullopt;
    at = head.find_first_not_of(' ', at + name.size());
    if (at == std::string::npos || head[at] != '(')
        return std::nullopt;
    std::string digits;
    for (++at; at < head.size() && head[at] != ')'; ++at)
        if (head[at] != ' ')
            digits += head[at];
    if (at == head.size() || digits.empty() ||
        digits.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return std::nullopt;
    return std::strtoull(digits.c_str(), nullptr, 16);
}

std::optional<IdCheck> IdCheckOf(const std::string &head, const std::vector<std::string> &words) {
    const std::optional<std::uint64_t> tdo = HexField(head, "TDO");
    if (Count(words, 1) != 32 || !tdo)
        return std::nullopt;
    const std::uint64_t mask = HexField(head, "MASK").value_or(0xFFFFFFFF);
    return IdCheck{static_cast<std::uint32_t>(*tdo), static_cast<std::uint32_t>(mask)};
}

// The padding that HIR, TIR, HDR and TDR put around every later scan.
struct Padding {
    std::uint64_t Hir = 0;
    std::uint64_t Tir = 0;
    std::uint64_t Hdr = 0;
    std::uint64_t Tdr = 0;
};

// RUNTEST [state] [count TCK|SCK] [time SEC] [MAXIMUM time SEC] [ENDSTATE state]
void AddWait(const std::vector<std::string> &words, FileOutline &outline) {
    std::size_t at = 1;
    if (at < words.size() && !IsNumber(words[at]))
        ++at;
    for (; at + 1 < words.size() && IsNumber(words[at]); at += 2) {
        const std::string &unit = words[at + 1];
        if (unit == "TCK") {
            outline.WaitTck += Count(words, at);
        } else if (unit == "SEC") {
            outline.WaitSeconds += std::strtod(words[at].c_str(), nullptr);
            break; // a MAXIMUM after the time bounds it, and takes nothing more
        }
    }
}

// What one statement adds to the outline; `head` is its start, blanks folded, upper case.
void AddStatement(const std::string &head, bool checksTdo, bool played, std::uint32_t line,
                  Padding &padding, FileOutline &outline) {
    const std::vector<std::string> words = Words(head);
    const std::string keyword = words.empty() ? std::string() : words[0];
    if (keyword == "SDR") {
        outline.ScanTck += Count(words, 1) + padding.Hdr + padding.Tdr;
        if (played) {
            outline.Sdrs.push_back({line, outline.Statements, checksTdo});
            if (!outline.FirstIdCheck)
                outline.FirstIdCheck = IdCheckOf(head, words);
        }
    } else if (keyword == "SIR") {
        outline.ScanTck += Count(words, 1) + padding.Hir + padding.Tir;
    } else if (keyword == "HIR") {
        padding.Hir = Count(words, 1);
    } else if (keyword == "TIR") {
        padding.Tir = Count(words, 1);
    } else if (keyword == "HDR") {
        padding.Hdr = Count(words, 1);
    } else if (keyword == "TDR") {
        padding.Tdr = Count(words, 1);
    } else if (keyword == "RUNTEST") {
        AddWait(words, outline);
    } else if (keyword == "FREQUENCY" && played) {
        ++outline.Frequencies;
    }
}

void MarkUnplayed(FileOutline &outline, UnplayedStatement unplayed) {
    if (!outline.FirstUnplayed || unplayed.Statement < outline.FirstUnplayed->Statement)
        outline.FirstUnplayed = unplayed;
}

// The outline as far as the text has been read, and the statement being read.
struct OutlineReader {
    FileOutline Outline;
    Padding Pad;
    std::uint32_t Line = 1;
    bool InComment = false;
    bool Slash = false; // a '/' that may start a "//" comment
    bool LastWasLineEnd = false;
    bool AfterNul = false; // OpenOCD reads no further
    // The statement being read.
    std::string Head;
    bool HasText = false;
    std::uint32_t StartLine = 0;
    char Window[3] = {}; // its last three characters, for "TDO"
    bool ChecksTdo = false;
    // The line of the last ';', and what the first statement that ended on it was, for a last
    // line without a line end.
    std::uint32_t LastSemicolonLine = 0;
    UnplayedStatement EndsOnLine{};
    bool EndedSdrOnLine = false;
    bool EndedEmptyOnLine = false;
};

void Take(OutlineReader &reader, char c) {
    if (!reader.HasText && IsBlank(c))
        return;
    if (!reader.HasText) {
        reader.HasText = true;
        reader.StartLine = reader.Line;
    }
    const char upper = IsBlank(c) ? ' ' : Upper(c);
    if (reader.Head.size() < HeadLimit && !(upper == ' ' && reader.Head.back() == ' '))
        reader.Head += upper;
    char *window = reader.Window;
    window[0] = window[1];
    window[1] = window[2];
    window[2] = upper;
    // Hex digits never hold a T or an O, so the keyword cannot hide inside a value.
    reader.ChecksTdo =
        reader.ChecksTdo || (window[0] == 'T' && window[1] == 'D' && window[2] == 'O');
}

void EndStatement(OutlineReader &reader) {
    FileOutline &outline = reader.Outline;
    if (!reader.HasText) {
        reader.StartLine = reader.Line;
        // An empty statement that OpenOCD drops, after another on its line, means nothing.
        if (reader.StartLine == reader.LastSemicolonLine)
            return;
    }
    ++outline.Statements;
    const bool afterAnother = reader.StartLine == reader.LastSemicolonLine;
    if (afterAnother)
        MarkUnplayed(outline, {reader.StartLine, outline.Statements, Unplayed::AfterAnother});
    const std::size_t sdrsBefore = outline.Sdrs.size();
    AddStatement(reader.Head, reader.ChecksTdo, !afterAnother && !reader.AfterNul, reader.Line,
                 reader.Pad, outline);
    if (reader.LastSemicolonLine != reader.Line) {
        reader.EndsOnLine = {reader.StartLine, outline.Statements, Unplayed::NoLineEnd};
        reader.EndedSdrOnLine = outline.Sdrs.size() != sdrsBefore;
        reader.EndedEmptyOnLine = !reader.HasText;
    }
    reader.LastSemicolonLine = reader.Line;
    reader.Head.clear();
    reader.HasText = false;
    reader.Window[0] = reader.Window[1] = reader.Window[2] = '\0';
    reader.ChecksTdo = false;
}

void ReadByte(OutlineReader &reader, char c) {
    reader.LastWasLineEnd = c == '\n';
    if (c == '\n') {
        ++reader.Line;
        reader.InComment = false;
        reader.Slash = false;
        Take(reader, ' ');
        return;
    }
    if (reader.InComment)
        return;
    if (c == '\0') {
        if (reader.Line != reader.LastSemicolonLine && !reader.AfterNul) {
            reader.AfterNul = true;
            MarkUnplayed(reader.Outline,
                         {reader.Line, reader.Outline.Statements + 1, Unplayed::AfterNul});
        }
        return;
    }
    if (reader.Slash) {
        reader.Slash = false;
        if (c == '/') {
            reader.InComment = true;
            return;
        }
        Take(reader, '/');
    }
    if (c == '!')
        reader.InComment = true;
    else if (c == '/')
        reader.Slash = true;
    else if (c == ';')
        EndStatement(reader);
    else
        Take(reader, c);
}

void FinishOutline(OutlineReader &reader) {
    FileOutline &outline = reader.Outline;
    if (reader.Slash)
        Take(reader, '/');
    // A NUL that no statement follows loses nothing.
    if (const std::optional<UnplayedStatement> &first = outline.FirstUnplayed;
        first && first->Why == Unplayed::AfterNul && first->Statement > outline.Statements &&
        !reader.HasText)
        outline.FirstUnplayed.reset();
    if (reader.HasText)
        MarkUnplayed(outline, {reader.StartLine, outline.Statements + 1, Unplayed::NoSemicolon});
    // OpenOCD drops a last line without a line end: the statement that ends on it is lost.
    if (!reader.LastWasLineEnd && reader.LastSemicolonLine == reader.Line) {
        if (reader.EndedSdrOnLine)
            outline.Sdrs.pop_back();
        if (reader.EndedEmptyOnLine)
            --outline.Statements;
        else
            MarkUnplayed(outline, reader.EndsOnLine);
    }
}

} // namespace

FileOutline OutlineSvf(std::istream &text) {
    OutlineReader reader;
    char buffer[1 << 16];
    while (text.read(buffer, sizeof buffer), text.gcount() > 0)
        for (std::streamsize i = 0; i < text.gcount(); ++i)
            ReadByte(reader, buffer[i]);
    FinishOutline(reader);
    return reader.Outline;
}

std::map<std::uint32_t, std::string> SvfLines(std::istream &text,
                                              const std::set<std::uint32_t> &lines) {
    std::map<std::uint32_t, std::string> found;
    std::uint32_t line = 1;
    std::string *folded = nullptr;
    bool cut = false;
    const auto finish = [&] {
        if (folded && !folded->empty() && folded->back() == ' ')
            folded->pop_back();
    };
    const auto startLine = [&] {
        folded = lines.contains(line) ? &found[line] : nullptr;
        cut = false;
    };
    startLine();
    char buffer[1 << 16];
    while (text.read(buffer, sizeof buffer), text.gcount() > 0) {
        for (std::streamsize i = 0; i < text.gcount(); ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                finish();
                ++line;
                startLine();
                continue;
            }
            if (!folded || cut)
                continue;
            if (folded->size() >= ShownLineLimit) {
                *folded += " …";
                cut = true;
            } else if (!IsBlank(c)) {
                *folded += c;
            } else if (!folded->empty() && folded->back() != ' ') {
                *folded += ' ';
            }
        }
    }
    finish();
    for (auto &[number, shown] : found)
        shown = Printable(shown);
    return found;
}
