#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// A failure of web playback with its domain ("WebTranscodeHLSSession",
// "WebHLSProviderSourcePreparer", "WebPlayback"), an integer code and the user-facing
// description as what().
class WebHLSError : public std::runtime_error {
  public:
    WebHLSError(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

  private:
    std::string domain_;
    int code_;
};

}  // namespace quillmoor
