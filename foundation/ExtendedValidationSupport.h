#pragma once

namespace quillmoor {

// An extended library validation run at server start. An optional component
// outside this program, found through EditionFeatureRegistry; the subsystem that calls it
// declares its operations in a subclass of this interface.
class ExtendedValidationSupport {
public:
    virtual ~ExtendedValidationSupport() = default;
};

}  // namespace quillmoor
