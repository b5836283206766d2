#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "foundation/AppLogger.h"
#include "networking/CoordinatedListener.h"
#include "networking/HTTPListener.h"

namespace quillmoor {

// Serves the HLS output of streaming sessions over plain HTTP/1.1 on the HLS port: GET
// "/<session>/<file>" answers the file <temporary folder>/quillmoor-hls/<session>/<file>.
// Playlists without a playlist type are served as EVENT playlists. Requests carry no
// credentials; connections stay open between requests.
class HLSHTTPServer final : public CoordinatedListener {
  public:
    enum class State { stopped, starting, running, failed };

    struct Options {
        // Where the session folders are; <temporary folder>/quillmoor-hls when empty.
        std::filesystem::path root;
        std::string bindAddress = "::";
        double headTimeoutSeconds = 15;
    };

    HLSHTTPServer();
    explicit HLSHTTPServer(Options options);
    ~HLSHTTPServer() override;

    // Throws std::runtime_error when the port cannot be listened on (state `failed`); logs a
    // warning and returns the running port when not stopped.
    uint16_t start(const ServerConfiguration& configuration) override;
    void stop() override;
    State state() const;
    std::optional<uint16_t> port() const;

    std::string listenerName() const override { return "HLS HTTP server"; }
    bool isEnabled(const ServerConfiguration& configuration) const override {
        return configuration.hlsEnabled;
    }
    bool stopsBeforeRestart() const override { return true; }

    // The folder served for session folders by default.
    static std::filesystem::path defaultRoot();
    // The content type and body a file is served with.
    static std::pair<std::string, std::string> hlsContentTypeAndBody(const std::string& fileName,
                                                                     std::string data);
    static std::string makeOKHeader(const std::string& contentType, std::size_t bodySize);
    static std::string errorResponse(int statusCode);

  private:
    void handle(const HTTPRequestHead& head, const std::shared_ptr<HTTPConnection>& connection) const;
    void serveFile(const std::shared_ptr<HTTPConnection>& connection, const std::string& sessionID,
                   const std::string& fileName) const;

    const Options options_;
    AppLogger logger_{"HLSHTTPServer"};
    mutable std::mutex mutex_;
    State state_ = State::stopped;
    std::unique_ptr<HTTPListener> listener_;
};

}  // namespace quillmoor
