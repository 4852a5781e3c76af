// Names meet the system here. Inside the program a name is the UTF-8 text the user typed, and
// messages show it so; every call that gives a name to the system takes its path from here.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The system's path of a name. On Windows, its UTF-16 text, in the long-path form (\\?\) when
// its full path is longer than the plain calls take; elsewhere the bytes as they are.
std::filesystem::path SystemPath(const std::string &name);

// A name as a path to take apart or join, and a path as the name reports show. The narrow
// forms of std::filesystem::path are no use for that: MinGW's take the code page in and give
// UTF-8 out.
std::filesystem::path PathOf(const std::string &name);
std::string TextOf(const std::filesystem::path &path);

// Whether the name opens a device rather than a file or folder. On Windows: the names that
// every folder holds (NUL, CON, COM1, aux.txt, C:\NUL) and the \\.\ names of devices, but not a
// file's path spelled with \\.\ (\\.\C:\dir\file); elsewhere a device is a file with a path
// (/dev/null), so none.
bool IsDeviceName(const std::string &name);

// std::fopen of the name for reading bytes; errno says why it failed.
std::FILE *OpenForReading(const std::string &name);

#ifdef _WIN32
std::wstring WideText(std::string_view utf8);
std::string Utf8Text(std::wstring_view wide);
// None where the text holds half of a surrogate pair: no UTF-8 spells it, and Utf8Text's
// U+FFFD in its place would make a name nobody typed.
std::optional<std::string> ExactUtf8Text(std::wstring_view wide);
#endif
