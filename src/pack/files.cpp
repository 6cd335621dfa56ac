#include "pack/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pack/zip.hpp"

namespace rubric::pack {

namespace fs = std::filesystem;

FileError::FileError(int error, std::string path)
    : std::runtime_error(std::generic_category().message(error) + ": " + printable(path)),
      error_(error),
      path_(std::move(path)) {}

PathKind kind_of(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) throw FileError(ENOENT, path);
    if (ec) throw FileError(ec.value(), path);
    if (status.type() == fs::file_type::regular) return PathKind::File;
    if (status.type() == fs::file_type::directory) return PathKind::Folder;
    return PathKind::Other;
}

bool is_folder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string joined(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

std::vector<std::string> folder_names(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) throw FileError(ec.value(), path);
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path, std::uint64_t limit) {
    // Devices and pipes could block or never end: only regular files.
    if (kind_of(path) != PathKind::File) throw Error(printable(path) + ": not a regular file");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw FileError(errno, path);
    struct Close {
        std::FILE* f;
        ~Close() { std::fclose(f); }
    } close{file};
    const auto too_large = [&] {
        return Error(printable(path) + ": more than " + std::to_string(limit) + " bytes, the limit for one file");
    };
    std::string out;
    std::error_code ec;
    const std::uintmax_t expected = fs::file_size(path, ec);
    if (!ec && expected > limit) throw too_large();
    if (!ec) out.reserve(static_cast<std::size_t>(expected));
    char chunk[1 << 16];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file)) {
        if (got > limit - out.size()) throw too_large();
        out.append(chunk, got);
    }
    if (std::ferror(file)) throw FileError(errno ? errno : EIO, path);
    return out;
}

}  // namespace rubric::pack
