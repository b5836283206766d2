#pragma once

#include "protocol/BinaryCodingError.h"

#include <stdexcept>

namespace quillmoor {

// Failure of MessageSerializer: which direction failed, and the coding error underneath, unchanged.
class MessageSerializerError : public std::runtime_error {
  public:
    enum class Kind { encodingFailed, decodingFailed };

    MessageSerializerError(Kind kind, BinaryCodingError underlying);

    Kind kind() const { return kind_; }
    const BinaryCodingError& underlying() const { return underlying_; }

  private:
    Kind kind_;
    BinaryCodingError underlying_;
};

}  // namespace quillmoor
