#include "library/LocalFileAccessProvider.h"

#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/LocationUUID.h"

namespace quillmoor {

namespace {

[[noreturn]] void throwErrno(int error) {
    throw std::system_error(error, std::generic_category());
}

// Closes the descriptor when the scope ends; an error while closing is ignored.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

Descriptor openForReading(std::string_view path) {
    const std::string text(path);
    const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno);
    return Descriptor{fd};
}

struct stat entryAttributes(std::string_view path) {
    struct stat attributes {};
    if (::lstat(std::string(path).c_str(), &attributes) != 0) throwErrno(errno);
    return attributes;
}

// Reads until `length` bytes have come or the file ends.
std::vector<uint8_t> readFrom(int fd, int64_t offset, int64_t length) {
    std::vector<uint8_t> bytes;
    int64_t done = 0;
    while (done < length) {
        const int64_t chunk = std::min<int64_t>(length - done, int64_t{1} << 24);
        bytes.resize(static_cast<size_t>(done + chunk));
        const ssize_t got = ::pread(fd, bytes.data() + done, static_cast<size_t>(chunk), offset + done);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno);
        }
        if (got == 0) break;
        done += got;
    }
    bytes.resize(static_cast<size_t>(done));
    return bytes;
}

}  // namespace

std::string LocalFileAccessProvider::sourceIdentityKey() const {
    return newLocationUUIDString();
}

bool LocalFileAccessProvider::fileExists(std::string_view path) {
    struct stat attributes {};
    return ::stat(std::string(path).c_str(), &attributes) == 0;
}

std::vector<uint8_t> LocalFileAccessProvider::readData(std::string_view path, int64_t offset,
                                                       int64_t length) {
    if (offset < 0 || length < 0) throwErrno(EINVAL);
    Descriptor file = openForReading(path);
    return readFrom(file.fd, offset, length);
}

std::vector<uint8_t> LocalFileAccessProvider::readFile(std::string_view path) {
    Descriptor file = openForReading(path);
    struct stat attributes {};
    if (::fstat(file.fd, &attributes) != 0) throwErrno(errno);
    if (S_ISDIR(attributes.st_mode)) throwErrno(EISDIR);
    // Read on past the size seen now, so a file that grows meanwhile is still read whole.
    std::vector<uint8_t> bytes = readFrom(file.fd, 0, attributes.st_size);
    while (true) {
        std::vector<uint8_t> more = readFrom(file.fd, static_cast<int64_t>(bytes.size()), 1 << 20);
        if (more.empty()) break;
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

std::vector<FileEntry> LocalFileAccessProvider::listDirectory(std::string_view path) {
    const std::string directory(path);
    DIR* handle = ::opendir(directory.c_str());
    if (!handle) throwErrno(errno);
    std::vector<FileEntry> entries;
    const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
    errno = 0;
    while (dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string entryPath = prefix + name;
        struct stat attributes {};
        if (::lstat(entryPath.c_str(), &attributes) != 0) continue;
        entries.push_back(FileEntry{name, entryPath, S_ISDIR(attributes.st_mode),
                                    static_cast<int64_t>(attributes.st_size)});
    }
    const int error = errno;
    ::closedir(handle);
    if (error != 0) throwErrno(error);
    return entries;
}

int64_t LocalFileAccessProvider::fileSize(std::string_view path) {
    return entryAttributes(path).st_size;
}

FileProviderInfo LocalFileAccessProvider::fileInfo(std::string_view path) {
    const struct stat attributes = entryAttributes(path);
    FileProviderInfo info;
    info.size = attributes.st_size;
    info.modifiedAt =
        std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds{attributes.st_mtim.tv_sec} +
            std::chrono::nanoseconds{attributes.st_mtim.tv_nsec})};
    return info;
}

std::unique_ptr<ProviderFileReader> LocalFileAccessProvider::makeFileReader(std::string_view path) {
    return std::make_unique<StatelessProviderFileReader>(shared_from_this(), std::string(path));
}

}  // namespace quillmoor
