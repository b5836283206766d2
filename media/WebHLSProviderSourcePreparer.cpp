#include "media/WebHLSProviderSourcePreparer.h"

#include <algorithm>
#include <fstream>

#include "foundation/Text.h"
#include "library/FileAccessProvider.h"
#include "media/WebHLSError.h"

namespace quillmoor {

namespace fs = std::filesystem;

std::string WebHLSProviderSourcePreparer::spoolFileExtension(std::string_view providerPath) {
    const std::string_view beforeFragment = providerPath.substr(0, providerPath.find('#'));
    const std::string extension = text::lowercase(fs::path(std::string(beforeFragment)).extension().string());
    if (extension.size() < 2 || !text::isAlphanumeric(std::string_view(extension).substr(1))) return {};
    return extension;
}

WebHLSPreparedSource WebHLSProviderSourcePreparer::prepareSource(FileAccessProvider& provider,
                                                                 const std::string& providerPath,
                                                                 const std::string& sessionID,
                                                                 const fs::path& temporaryDirectory) {
    if (provider.isLocal()) return {providerPath, [] {}};
    const fs::path directory = temporaryDirectory / "quillmoor-web-hls-source" / sessionID;
    const fs::path file = directory / ("source" + spoolFileExtension(providerPath));
    try {
        fs::create_directories(directory);
        std::ofstream output(file, std::ios::binary | std::ios::trunc);
        if (!output.is_open()) {
            throw fs::filesystem_error("cannot create the spool file", file,
                                       std::make_error_code(std::errc::io_error));
        }
        const int64_t size = provider.fileSize(providerPath);
        if (size <= 0)
            throw WebHLSError(kErrorDomain, 1, "Remote provider source file is empty or has unknown size");
        int64_t offset = 0;
        while (offset < size) {
            const std::vector<uint8_t> data =
                provider.readData(providerPath, offset, std::min(kReadChunkBytes, size - offset));
            if (data.empty()) {
                throw WebHLSError(
                    kErrorDomain, 2,
                    "Remote provider returned no data at byte offset " + std::to_string(offset));
            }
            output.write(reinterpret_cast<const char*>(data.data()),
                         static_cast<std::streamsize>(data.size()));
            if (!output) {
                throw fs::filesystem_error("cannot write the spool file", file,
                                           std::make_error_code(std::errc::io_error));
            }
            offset += static_cast<int64_t>(data.size());
        }
        output.close();
        if (!output) {
            throw fs::filesystem_error("cannot write the spool file", file,
                                       std::make_error_code(std::errc::io_error));
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        throw;
    }
    return {file.string(), [directory] { fs::remove_all(directory); }};
}

}  // namespace quillmoor
