#pragma once

namespace quillmoor {

// Support for cloud storage locations (S3, Dropbox, WebDAV). An optional component
// outside this program, found through EditionFeatureRegistry; the subsystem that calls it
// declares its operations in a subclass of this interface.
class CloudLocationSupport {
public:
    virtual ~CloudLocationSupport() = default;
};

}  // namespace quillmoor
