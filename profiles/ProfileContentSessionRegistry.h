#pragma once

#include <string>
#include <vector>

#include "profiles/ProfileContentPolicy.h"

namespace quillmoor {

// The running sessions (playing sessions, or source-file copy streams) that were started for a
// profile, each with what it was authorised for. A policy change re-decides them and stops those
// the new policy no longer allows. Implementations are safe from any thread.
class ProfileContentSessionRegistry {
  public:
    virtual ~ProfileContentSessionRegistry() = default;
    // The sessions registered with profile content for exactly this profile id, in table order.
    virtual std::vector<ProfileContentSessionRecord> profileContentSessions(const std::string& profileID) const = 0;
    // Stops the session and removes it with everything kept for it; false when it was no longer
    // registered (it ended meanwhile).
    virtual bool stopSession(const std::string& sessionID) = 0;
};

}  // namespace quillmoor
