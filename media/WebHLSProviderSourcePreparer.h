#pragma once

// The web transcode pipeline reads a local file, so a library file on remote storage is copied
// whole, in reads of at most 4 MiB, into "<temp>/quillmoor-web-hls-source/<session>/source<.ext>"
// before the transcode starts. Local files are read in place. Keeps no state.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillmoor {

class FileAccessProvider;

struct WebHLSPreparedSource {
    std::string filePath;
    // Deletes the copy (nothing for a local source); throws when the deletion fails.
    std::function<void()> cleanup;
};

class WebHLSProviderSourcePreparer {
  public:
    static constexpr int64_t kReadChunkBytes = 4'194'304;
    static constexpr const char* kErrorDomain = "WebHLSProviderSourcePreparer";

    // Throws WebHLSError (codes 1 and 2), the provider's errors and file-system errors; a failure
    // leaves no copy behind.
    static WebHLSPreparedSource prepareSource(FileAccessProvider& provider, const std::string& providerPath,
                                              const std::string& sessionID,
                                              const std::filesystem::path& temporaryDirectory);
    // "." and the lower-cased extension of the path before its first "#" when it is all letters
    // and digits; otherwise "".
    static std::string spoolFileExtension(std::string_view providerPath);
};

}  // namespace quillmoor
