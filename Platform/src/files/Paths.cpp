/*
 * Maps Windows paths onto a host directory tree under MachineRoot and reads and writes host files.
 * The root comes from an environment variable, otherwise a folder under HOME, otherwise /tmp.
 * Drive letters become lowercase folders, UNC names go under "unc", and rooted paths go under "c".
 * ReadDiskFile reads a whole file, and WriteDiskFile replaces a file through a temporary followed
 * by a rename.
 */
#include "Platform/Paths.h"

#include "DiskFile.h"
#include "Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace Platform {
namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Joins the components of a rooted path below `base`, resolving "." and
// ".." without climbing above `base`.
std::string JoinBelow(std::string base, std::u16string_view rest) {
    std::vector<std::u16string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        std::size_t end = i;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const auto part = rest.substr(i, end - i);
        i = end;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    for (auto part : parts) {
        base += '/';
        base += Utf16ToUtf8(part);
    }
    return base;
}

}  // namespace

std::string MachineRoot() {
    if (auto root = Env("VELMO_MACHINE_ROOT"); !root.empty()) return StripTrailingSlashes(root);
    // HOME is used only when the root variable is unset or empty.
    if (auto home = Env("HOME"); !home.empty()) return StripTrailingSlashes(home) + "/.velmo-machine";
    return "/tmp/velmo-machine";
}

// Examples: "C:\Windows\..\x" maps to the root plus "/c/x", and "\temp" maps to the root plus
// "/c/temp". A drive-relative "C:foo" is treated as if rooted on that drive.
std::string MapPath(LPCWSTR windowsPath) {
    if (windowsPath == nullptr) return {};
    std::u16string_view path(windowsPath);

    if (path.starts_with(u"\\\\?\\UNC\\")) {
        path.remove_prefix(8);
        return JoinBelow(MachineRoot() + "/unc", path);
    }
    if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);

    const bool driveForm = path.size() >= 2 && path[1] == u':' &&
                           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (driveForm) {
        // OR-ing with 0x20 lowercases an ASCII letter, so "C:" and "c:" map to the same folder.
        const char drive = static_cast<char>(path[0] | 0x20);
        return JoinBelow(MachineRoot() + '/' + drive, path.substr(2));
    }
    // For example, "\\srv\share\..\x" maps to the root plus "/unc/srv/share/x". If a server or
    // share is missing, the loop stops early and the rest is joined below whatever base was
    // reached.
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        // The server and share are the floor that ".." cannot climb above.
        std::u16string_view rest = path.substr(2);
        std::string base = MachineRoot() + "/unc";
        for (int level = 0; level < 2; ++level) {
            while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
            std::size_t end = 0;
            while (end < rest.size() && !IsSeparator(rest[end])) ++end;
            if (end == 0) break;
            base = JoinBelow(base, rest.substr(0, end));
            rest.remove_prefix(end);
        }
        return JoinBelow(base, rest);
    }
    if (!path.empty() && path[0] == u'\\') return JoinBelow(MachineRoot() + "/c", path);

    // Native or relative: only the separators change.
    std::string out = Utf16ToUtf8(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// readlink adds no terminator and silently cuts a long result, so a result that fills the buffer
// may be cut; the buffer is doubled and the call retried. A failure gives an empty string.
std::string ProgramFile() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// For example, "/a/b" gives "/a", "/b" gives "/", and an empty or slash-free result gives ".".
std::string ProgramDirectory() {
    std::string file = ProgramFile();
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// The loop tests the size only before each read, so up to limit plus 65536 bytes can come back,
// and a result longer than limit tells the caller the file is too large. Interrupted reads are
// retried.
std::string ReadOpenFile(int fd, const std::string& path, std::size_t limit) {
    std::string text;
    char buffer[65536];
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<std::string> ReadDiskFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file gives an empty optional; every other open failure throws.
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    const ClosedAtEnd closed{fd};
    return ReadOpenFile(fd, path, std::numeric_limits<std::size_t>::max());
}

// Writing to a temporary named after the process id and then renaming it means readers see either
// the old whole file or the new one. A target that is a directory is refused with EISDIR.
void WriteDiskFile(const std::string& path, std::string_view bytes) {
    // The reasons are told for the file given, never for the temporary one.
    const auto fail = [&](int error) {
        throw std::system_error(error, std::generic_category(), "cannot write " + path);
    };
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) fail(EISDIR);
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        const auto slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat parent {};
        // A folder that is there but makes no files, as /proc.
        if (error == ENOENT && ::stat(folder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode))
            throw std::runtime_error("cannot write " + path + ": its folder " + folder + " takes no new files");
        fail(error);
    }
    const auto failWritten = [&](int error) {
        ::unlink(temporary.c_str());
        fail(error);
    };
    // Short writes continue from where they stopped, and a write that returns 0 is treated as EIO.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n == 0 ? EIO : errno;
            ::close(fd);
            failWritten(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) failWritten(errno);
    // If the rename fails, the temporary is removed, and the file at `path` keeps its old
    // contents.
    if (::rename(temporary.c_str(), path.c_str()) != 0) failWritten(errno);
}

}  // namespace Platform
