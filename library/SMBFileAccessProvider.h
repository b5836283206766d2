#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/AppLogger.h"
#include "library/FileAccessProvider.h"
#include "library/SMBClient.h"

namespace quillmoor {

// The storage interface over one SMB location: every provider path is confined to the configured
// share folder (no empty, "." or ".." segments, backslashes or NUL characters ever reach the
// server) and forwarded to the shared SMB client. Immutable; safe from any thread.
class SMBFileAccessProvider final : public FileAccessProvider {
  public:
    SMBFileAccessProvider(std::shared_ptr<SMBClient> client, SMBLocationConfig config, std::string password);

    // The path relative to the share folder, or nullopt (with a warning) for a rejected path.
    std::optional<std::string> resolveRelativePath(std::string_view path) const;

    bool isLocal() const override { return false; }
    std::string sourceIdentityKey() const override;
    bool fileExists(std::string_view path) override;
    std::vector<uint8_t> readData(std::string_view path, int64_t offset, int64_t length) override;
    std::vector<uint8_t> readFile(std::string_view path) override;
    std::vector<FileEntry> listDirectory(std::string_view path) override;
    int64_t fileSize(std::string_view path) override;
    FileProviderInfo fileInfo(std::string_view path) override;
    // Opened once before it is returned.
    std::unique_ptr<ProviderFileReader> makeFileReader(std::string_view path) override;
    std::optional<std::string> checkConnection() noexcept override;

    const SMBLocationConfig& config() const { return config_; }

  private:
    std::string resolvedOrThrow(std::string_view path) const;

    const std::shared_ptr<SMBClient> client_;
    const SMBLocationConfig config_;
    const std::string password_;
    AppLogger logger_{"com.obrik.Quillmoor", "SMBFileAccess"};
};

}  // namespace quillmoor
