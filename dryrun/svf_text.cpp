#include "svf_text.h"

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
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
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
    while (at != std::string::npos && at > 0 && head[at - 1] != ' ' && head[at - 1] != ')') {
        at = head.find(name, at + 1);
    }
    if (at == std::string::npos) {
        return std::nullopt;
    }
    at = head.find_first_not_of(' ', at + name.size());
    if (at == std::string::npos || head[at] != '(') {
        return std::nullopt;
    }
    std::string digits;
    for (++at; at < head.size() && head[at] != ')'; ++at) {
        if (head[at] != ' ') {
            digits += head[at];
        }
    }
    if (at == head.size() || digits.empty() ||
        digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(digits.c_str(), nullptr, 16);
}

std::optional<IdCheck> IdCheckOf(const std::string &head, const std::vector<std::string> &words) {
    const std::optional<std::uint64_t> tdo = HexField(head, "TDO");
    if (Count(words, 1) != 32 || !tdo) {
        return std::nullopt;
    }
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
void AddWait(const std::vector<std::string> &words, SvfOutline &outline) {
    std::size_t at = 1;
    if (at < words.size() && !IsNumber(words[at])) {
        ++at;
    }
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
                  Padding &padding, SvfOutline &outline) {
    const std::vector<std::string> words = Words(head);
    const std::string keyword = words.empty() ? std::string() : words[0];
    if (keyword == "SDR") {
        outline.ScanTck += Count(words, 1) + padding.Hdr + padding.Tdr;
        if (played) {
            outline.Sdrs.push_back({line, outline.Statements, checksTdo});
            if (!outline.FirstIdCheck) {
                outline.FirstIdCheck = IdCheckOf(head, words);
            }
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
    }
}

void MarkUnplayed(SvfOutline &outline, UnplayedStatement unplayed) {
    if (!outline.FirstUnplayed || unplayed.Statement < outline.FirstUnplayed->Statement) {
        outline.FirstUnplayed = unplayed;
    }
}

} // namespace

SvfOutline OutlineSvf(std::istream &text) {
    SvfOutline outline;
    Padding padding;
    std::uint32_t line = 1;
    bool inComment = false;
    bool slash = false; // a '/' that may start a "//" comment
    // The statement being read.
    std::string head;
    bool hasText = false;
    std::uint32_t startLine = 0;
    char window[3] = {}; // its last three characters, for "TDO"
    bool checksTdo = false;
    // The first statement whose ';' stands on the current line, for a last line without a
    // line end.
    std::uint32_t lastSemicolonLine = 0;
    UnplayedStatement endsOnLine{};
    bool endedSdrOnLine = false;
    bool endedEmptyOnLine = false;
    bool lastWasLineEnd = false;

    const auto take = [&](char c) {
        if (!hasText && IsBlank(c)) {
            return;
        }
        if (!hasText) {
            hasText = true;
            startLine = line;
        }
        const char upper = IsBlank(c) ? ' ' : Upper(c);
        if (head.size() < HeadLimit && !(upper == ' ' && head.back() == ' ')) {
            head += upper;
        }
        window[0] = window[1];
        window[1] = window[2];
        window[2] = upper;
        // Hex digits never hold a T or an O, so the keyword cannot hide inside a value.
        checksTdo = checksTdo || (window[0] == 'T' && window[1] == 'D' && window[2] == 'O');
    };
    const auto endStatement = [&] {
        if (!hasText) {
            startLine = line;
            // An empty statement that OpenOCD drops, after another on its line, means nothing.
            if (startLine == lastSemicolonLine) {
                return;
            }
        }
        ++outline.Statements;
        const bool afterAnother = startLine == lastSemicolonLine;
        if (afterAnother) {
            MarkUnplayed(outline, {startLine, outline.Statements, Unplayed::AfterAnother});
        }
        const std::size_t sdrsBefore = outline.Sdrs.size();
        AddStatement(head, checksTdo, !afterAnother, line, padding, outline);
        if (lastSemicolonLine != line) {
            endsOnLine = {startLine, outline.Statements, Unplayed::NoLineEnd};
            endedSdrOnLine = outline.Sdrs.size() != sdrsBefore;
            endedEmptyOnLine = !hasText;
        }
        lastSemicolonLine = line;
        head.clear();
        hasText = false;
        window[0] = window[1] = window[2] = '\0';
        checksTdo = false;
    };

    char buffer[1 << 16];
    while (text.read(buffer, sizeof buffer), text.gcount() > 0) {
        const std::streamsize size = text.gcount();
        for (std::streamsize i = 0; i < size; ++i) {
            const char c = buffer[i];
            lastWasLineEnd = c == '\n';
            if (c == '\n') {
                ++line;
                inComment = false;
                slash = false;
                take(' ');
                continue;
            }
            if (inComment) {
                continue;
            }
            if (slash) {
                slash = false;
                if (c == '/') {
                    inComment = true;
                    continue;
                }
                take('/');
            }
            if (c == '!') {
                inComment = true;
            } else if (c == '/') {
                slash = true;
            } else if (c == ';') {
                endStatement();
            } else {
                take(c);
            }
        }
    }
    if (slash) {
        take('/');
    }
    if (hasText) {
        MarkUnplayed(outline, {startLine, outline.Statements + 1, Unplayed::NoSemicolon});
    }
    // OpenOCD drops a last line without a line end: the statement that ends on it is lost.
    if (!lastWasLineEnd && lastSemicolonLine == line) {
        if (endedSdrOnLine) {
            outline.Sdrs.pop_back();
        }
        if (endedEmptyOnLine) {
            --outline.Statements;
        } else {
            MarkUnplayed(outline, endsOnLine);
        }
    }
    return outline;
}

std::map<std::uint32_t, std::string> SvfLines(std::istream &text,
                                              const std::set<std::uint32_t> &lines) {
    std::map<std::uint32_t, std::string> found;
    std::uint32_t line = 1;
    std::string *folded = nullptr;
    bool cut = false;
    const auto finish = [&] {
        if (folded && !folded->empty() && folded->back() == ' ') {
            folded->pop_back();
        }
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
            if (!folded || cut) {
                continue;
            }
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
    return found;
}
