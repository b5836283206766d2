#pragma once

namespace quillmoor {

// Support for one camera RAW video format (registered per lower-case file extension). An optional component
// outside this program, found through EditionFeatureRegistry; the subsystem that calls it
// declares its operations in a subclass of this interface.
class CameraRawCodecSupport {
public:
    virtual ~CameraRawCodecSupport() = default;
};

}  // namespace quillmoor
