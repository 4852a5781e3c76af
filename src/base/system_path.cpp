#include "base/system_path.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwctype>

namespace {

// The plain calls take a full path of MAX_PATH characters with its end; the folder calls 12
// fewer, so that a 8.3 name still fits.
constexpr std::size_t PlainPathLimit = MAX_PATH - 12;

constexpr std::wstring_view LongPrefix = L"\\\\?\\";
constexpr std::wstring_view DevicePrefix = L"\\\\.\\";

// The full path the system makes of a name, "." and ".." resolved; empty where it makes none.
std::wstring FullPath(const std::wstring &name) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// A path of a file system spelled in the device namespace, \\.\C:\dir\file or
// \\.\UNC\server\share\file, names the file that the path without the prefix names: it is
// no device, and every call is given the plain path. A device (\\.\COM1, \\.\C: itself, a
// pipe) keeps its name.
std::wstring WithoutDeviceNamespace(const std::wstring &wide) {
    if (!wide.starts_with(DevicePrefix))
        return wide;
    const std::wstring_view rest = std::wstring_view(wide).substr(DevicePrefix.size());
    const bool drivePath = rest.size() > 3 && std::iswalpha(rest[0]) && rest[1] == L':' &&
                           (rest[2] == L'\\' || rest[2] == L'/');
    if (drivePath)
        return std::wstring(rest);
    if (rest.size() > 4 && (rest.starts_with(L"UNC\\") || rest.starts_with(L"UNC/")))
        return L"\\" + std::wstring(rest.substr(3));
    return wide;
}

// With WC_ERR_INVALID_CHARS, false for text that holds half of a surrogate pair; without it,
// each such half becomes U+FFFD.
bool ConvertToUtf8(std::wstring_view wide, DWORD flags, std::string &utf8) {
    if (wide.empty())
        return true;
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length == 0)
        return false;
    utf8.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return true;
}

} // namespace

std::wstring WideText(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string Utf8Text(std::wstring_view wide) {
    std::string utf8;
    ConvertToUtf8(wide, 0, utf8);
    return utf8;
}

std::optional<std::string> ExactUtf8Text(std::wstring_view wide) {
    std::string utf8;
    if (!ConvertToUtf8(wide, WC_ERR_INVALID_CHARS, utf8))
        return std::nullopt;
    return utf8;
}

std::filesystem::path SystemPath(const std::string &name) {
    std::wstring wide = WithoutDeviceNamespace(WideText(name));
    if (wide.starts_with(LongPrefix) || wide.starts_with(DevicePrefix))
        return wide;
    std::wstring full = FullPath(wide);
    if (full.size() < PlainPathLimit || full.starts_with(DevicePrefix))
        return wide;
    // The long form takes the path as it stands: nothing in it is resolved any more.
    if (full.starts_with(L"\\\\"))
        return std::wstring(LongPrefix) + L"UNC" + full.substr(1);
    return std::wstring(LongPrefix) + full;
}

std::filesystem::path PathOf(const std::string &name) {
    return WideText(name);
}

std::string TextOf(const std::filesystem::path &path) {
    return Utf8Text(path.native());
}

bool IsDeviceName(const std::string &name) {
    const std::wstring wide = WithoutDeviceNamespace(WideText(name));
    return wide.starts_with(DevicePrefix) || FullPath(wide).starts_with(DevicePrefix);
}

std::FILE *OpenForReading(const std::string &name) {
    return _wfopen(SystemPath(name).c_str(), L"rb");
}
#else
std::filesystem::path SystemPath(const std::string &name) {
    return name;
}

std::filesystem::path PathOf(const std::string &name) {
    return name;
}

std::string TextOf(const std::filesystem::path &path) {
    return path.native();
}

bool IsDeviceName(const std::string &) {
    return false;
}

std::FILE *OpenForReading(const std::string &name) {
    return std::fopen(name.c_str(), "rb");
}
#endif
