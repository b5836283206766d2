#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmoor {

// Failure of a bounded remote image fetch or conversion. Equal when case and payload are equal.
class BoundedRemoteImageFetchError : public std::runtime_error {
  public:
    enum class Kind {
        httpStatus,
        responseTooLarge,
        dimensionsTooLarge,
        rejectedURL,
        notHTTP,
        notAnImage,
        invalidDimensions,
        thumbnailGenerationFailed,
    };

    static BoundedRemoteImageFetchError httpStatus(int64_t code);
    static BoundedRemoteImageFetchError responseTooLarge(int64_t maxBytes);
    static BoundedRemoteImageFetchError dimensionsTooLarge(int64_t maxDimension, int64_t maxPixels);
    static BoundedRemoteImageFetchError rejectedURL();
    static BoundedRemoteImageFetchError notHTTP();
    static BoundedRemoteImageFetchError notAnImage();
    static BoundedRemoteImageFetchError invalidDimensions();
    static BoundedRemoteImageFetchError thumbnailGenerationFailed();

    Kind kind() const { return kind_; }
    // httpStatus: the code; responseTooLarge: maxBytes; dimensionsTooLarge: maxDimension and maxPixels.
    int64_t first() const { return first_; }
    int64_t second() const { return second_; }

    friend bool operator==(const BoundedRemoteImageFetchError& a, const BoundedRemoteImageFetchError& b) {
        return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

  private:
    BoundedRemoteImageFetchError(Kind kind, std::string description, int64_t first = 0, int64_t second = 0)
        : std::runtime_error(std::move(description)), kind_(kind), first_(first), second_(second) {}

    Kind kind_;
    int64_t first_;
    int64_t second_;
};

}  // namespace quillmoor
