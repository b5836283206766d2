#pragma once

namespace quillmoor {

// Team notification channels for server events. An optional component
// outside this program, found through EditionFeatureRegistry; the subsystem that calls it
// declares its operations in a subclass of this interface.
class TeamNotificationSupport {
public:
    virtual ~TeamNotificationSupport() = default;
};

}  // namespace quillmoor
