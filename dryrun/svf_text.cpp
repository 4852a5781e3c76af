#include "svf_text.h"

#include <cctype>

namespace {

bool StartsWithWord(std::string_view statement, std::string_view word) {
    std::size_t at = 0;
    while (at < statement.size() && std::isspace(static_cast<unsigned char>(statement[at]))) {
        ++at;
    }
    if (statement.size() - at < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(statement[at + i])) != word[i]) {
            return false;
        }
    }
    const std::size_t after = at + word.size();
    return after == statement.size() || !std::isalnum(static_cast<unsigned char>(statement[after]));
}

// Hex digits never hold a T or an O, so the keyword cannot hide inside a value.
bool HoldsTdo(std::string_view statement) {
    for (std::size_t i = 0; i + 3 <= statement.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(statement[i])) == 'T' &&
            std::toupper(static_cast<unsigned char>(statement[i + 1])) == 'D' &&
            std::toupper(static_cast<unsigned char>(statement[i + 2])) == 'O') {
            return true;
        }
    }
    return false;
}

} // namespace

SvfOutline OutlineSvf(std::string_view text) {
    SvfOutline outline;
    std::string statement;
    std::uint32_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool comment = c == '!' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/');
        if (comment) {
            while (i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
            }
        } else if (c == '\n') {
            ++line;
            statement += ' ';
        } else if (c == ';') {
            ++outline.Statements;
            if (StartsWithWord(statement, "SDR")) {
                outline.Sdrs.push_back({line, outline.Statements, HoldsTdo(statement)});
            }
            statement.clear();
        } else {
            statement += c;
        }
    }
    return outline;
}

std::string SvfLine(std::string_view text, std::uint32_t line) {
    std::size_t start = 0;
    for (std::uint32_t n = 1; n < line; ++n) {
        start = text.find('\n', start);
        if (start == std::string_view::npos) {
            return {};
        }
        ++start;
    }
    std::string folded;
    for (std::size_t i = start; i < text.size() && text[i] != '\n'; ++i) {
        if (!std::isspace(static_cast<unsigned char>(text[i]))) {
            folded += text[i];
        } else if (!folded.empty() && folded.back() != ' ') {
            folded += ' ';
        }
    }
    if (!folded.empty() && folded.back() == ' ') {
        folded.pop_back();
    }
    return folded;
}
