#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// One entry of a directory listing. All fields are fixed at creation.
struct FileEntry {
    // The entry's own name, without any directory part.
    std::string name;
    // The path to hand back to the same provider to reach this entry: an absolute path for the
    // local provider, a path inside the location for remote providers.
    std::string providerPath;
    // A symbolic link is not a directory for this purpose.
    bool isDirectory = false;
    // The size attribute in bytes; 0 when the provider has none.
    int64_t size = 0;

    bool operator==(const FileEntry&) const = default;
};

// The attributes of one file. Callers build content fingerprints from all four fields; the shared
// read-ahead block cache shares bytes between readers only when an entity tag is present.
struct FileProviderInfo {
    int64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
    // Changes whenever the content changes (remote providers that have one); absent for local files.
    std::optional<std::string> entityTag;
    // The media type the storage reports; absent for local files.
    std::optional<std::string> contentType;

    bool operator==(const FileProviderInfo&) const = default;
};

// A random-access reader of one file. The owner closes it; no read is issued after close.
// Operations block: callers run them on the blocking worker pool, never on an I/O thread.
class ProviderFileReader {
  public:
    virtual ~ProviderFileReader() = default;

    // At most `length` bytes from byte `offset`; fewer bytes than asked may come back, and no bytes
    // (without an error) only at or beyond the end of the file. Throws the provider's own error.
    virtual std::vector<uint8_t> read(int64_t offset, int64_t length) = 0;
    // Releases what the reader holds (for SMB readers their connection lease). Never fails;
    // closing a reader that holds nothing does nothing.
    virtual void close() noexcept = 0;
    // The number of bytes the reader handles best in one read.
    virtual int64_t preferredReadSize() const = 0;
};

// The one storage interface over local folders and remote locations. Implementations are shared by
// many concurrent callers and keep no per-call state; every method is safe from any thread.
// All path arguments are provider paths: the `providerPath` of a ResolvedFile or of a FileEntry
// from the same provider. Operations that may fail throw the provider's own error type (a
// std::exception whose what() is the description shown to the owner or the client). Operations
// block: callers run them on the blocking worker pool, never on an I/O thread.
class FileAccessProvider {
  public:
    virtual ~FileAccessProvider() = default;

    // True only for the local file-system provider: its provider paths are local file paths that
    // callers may check or open directly.
    virtual bool isLocal() const = 0;
    // A text naming the storage source. Callers join it, a NUL character and a provider path into
    // the source name of a file for the shared block cache. The local provider returns a new
    // random UUID text on every read, so no two local readers share a source name.
    virtual std::string sourceIdentityKey() const = 0;

    // Whether something exists at the path (a directory counts).
    virtual bool fileExists(std::string_view path) = 0;
    // At most `length` bytes from byte `offset` (both 0 or more); may return fewer bytes than
    // asked, and no bytes (without an error) only at or beyond the end of the file.
    virtual std::vector<uint8_t> readData(std::string_view path, int64_t offset, int64_t length) = 0;
    // The whole file.
    virtual std::vector<uint8_t> readFile(std::string_view path) = 0;
    // The direct children of a directory, in no particular order.
    virtual std::vector<FileEntry> listDirectory(std::string_view path) = 0;
    virtual int64_t fileSize(std::string_view path) = 0;
    virtual FileProviderInfo fileInfo(std::string_view path) = 0;
    // A reader of the file; the caller owns it and must close it.
    virtual std::unique_ptr<ProviderFileReader> makeFileReader(std::string_view path) = 0;
    // Never fails: nullopt when the storage is reachable and usable, otherwise one sentence for
    // the owner that says what is wrong.
    virtual std::optional<std::string> checkConnection() noexcept = 0;
};

// A provider with the path to hand it: the result of resolving a stored path.
struct ResolvedFile {
    std::shared_ptr<FileAccessProvider> provider;
    std::string providerPath;
};

}  // namespace quillmoor
