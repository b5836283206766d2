#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct _SMBCCTX;

namespace quillmoor {

// One libsmbclient context: one session with one server and credentials, used for one share (or,
// without a share, for listing the server's shares). libsmbclient contexts are not safe for
// concurrent use, so every call takes the connection's own lock: one call per context at a time.
// Calls block; callers run them on the worker pool. Failures throw std::system_error with the
// errno libsmbclient reports (ETIMEDOUT when a request gets no answer within the timeout).
class SMBShareConnection {
  public:
    struct FolderEntry {
        std::optional<std::string> name;
        bool isDirectory = false;
        std::optional<int64_t> size;
    };
    struct Attributes {
        std::optional<int64_t> size;
        std::optional<std::chrono::system_clock::time_point> modifiedAt;
    };
    struct Share {
        std::string name;
        std::string comment;
    };

    // An open file on the connection; it holds its connection alive.
    class FileHandle {
      public:
        ~FileHandle();
        std::vector<uint8_t> read(int64_t offset, int64_t length);
        void close();

      private:
        friend class SMBShareConnection;
        FileHandle(std::shared_ptr<SMBShareConnection> connection, void* file)
            : connection_(std::move(connection)), file_(file) {}
        std::shared_ptr<SMBShareConnection> connection_;
        void* file_;
    };

    static constexpr const char* kLibraryName = "libsmbclient";

    // nullptr when libsmbclient cannot make a context for the URL.
    static std::shared_ptr<SMBShareConnection> make(const std::string& serverURL, const std::string& domain,
                                                    const std::string& username, const std::string& password);
    ~SMBShareConnection();
    SMBShareConnection(const SMBShareConnection&) = delete;
    SMBShareConnection& operator=(const SMBShareConnection&) = delete;

    void setRequestTimeout(std::chrono::seconds timeout);
    // Opens the session on the share (SMB2 or later), demanding an encrypted session if asked.
    void connectShare(const std::string& shareName, bool requireEncryption);
    // Drops the session without a graceful logoff.
    void disconnect();

    std::vector<Share> listShares();
    std::vector<FolderEntry> listFolder(const std::string& path);
    Attributes attributes(const std::string& path);
    // Bytes [from, to) of the file; fewer at its end.
    std::vector<uint8_t> readRange(const std::string& path, int64_t from, int64_t to);
    std::unique_ptr<FileHandle> openFile(const std::string& path);

  private:
    SMBShareConnection(std::string serverURL, std::string domain, std::string username, std::string password);
    std::string urlFor(const std::string& path) const;
    std::vector<uint8_t> readOpenFile(void* file, int64_t offset, int64_t length);
    void closeFile(void* file);
    static void authenticate(_SMBCCTX* context, const char* server, const char* share, char* workgroup,
                             int workgroupLength, char* username, int usernameLength, char* password,
                             int passwordLength);

    const std::string serverURL_;  // "smb://host[:port]/"
    const std::string domain_;
    const std::string username_;
    const std::string password_;
    std::string shareName_;
    std::recursive_mutex mutex_;
    _SMBCCTX* context_ = nullptr;
    std::weak_ptr<SMBShareConnection> self_;
};

}  // namespace quillmoor
