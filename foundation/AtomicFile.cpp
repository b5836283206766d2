#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "foundation/WriteAll.h"
namespace quillmoor {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr std::size_t kSuffixLength = 10;

bool isSuffixCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

// ".<name>.tmp-" followed by exactly the random suffix that write() draws.
bool isTemporaryName(std::string_view name, std::string_view fileName) {
    if (name.size() < 1 + kTemporaryMarker.size() + kSuffixLength + 1 || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - kSuffixLength);
    for (char c : suffix)
        if (!isSuffixCharacter(c)) return false;
    const std::string_view rest = name.substr(1, name.size() - 1 - kSuffixLength);
    if (!rest.ends_with(kTemporaryMarker)) return false;
    const std::string_view target = rest.substr(0, rest.size() - kTemporaryMarker.size());
    return fileName.empty() ? !target.empty() : target == fileName;
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (std::size_t i = 0; i < kSuffixLength; ++i) suffix += kDigits[generator() % 36];
    return suffix;
}

}  // namespace

void AtomicFile::write(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary =
            folder / ("." + path.filename().string() + std::string(kTemporaryMarker) + randomSuffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) throwErrno("cannot create " + temporary.string());
    }
    if (fd < 0) throwErrno("cannot create a temporary file beside " + path.string());

    auto fail = [&](const std::string& what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        throwErrno(what);
    };
    // The umask may have narrowed the mode given to open; set it exactly.
    if (::fchmod(fd, mode) != 0) fail("cannot set the mode of " + temporary.string());
    if (!writeAll(fd, bytes)) fail("cannot write " + temporary.string());
    if (::fsync(fd) != 0) fail("cannot sync " + temporary.string());
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throwErrno("cannot close " + temporary.string());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throwErrno("cannot replace " + path.string());
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

int AtomicFile::removeLeftovers(const std::filesystem::path& folder, std::string_view fileName) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return 0;
    int removed = 0;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!isTemporaryName(name, fileName)) continue;
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) continue;
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError)) ++removed;
    }
    return removed;
}

}  // namespace quillmoor
