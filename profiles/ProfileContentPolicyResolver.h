#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "profiles/ProfileContentPolicy.h"

namespace quillmoor {

class ProfileContentAuthorizationStore;

// Turns a profile identifier into the policy snapshot in force for it and keeps the result until
// the profile's policy changes. Keys are the identifiers exactly as given.
//
// Safe from any thread. Store reads happen outside the lock, so loads of several profiles (and
// hits) proceed together. Each profile has a generation that invalidate() advances: a load that
// began before an invalidation returns its result to its caller but never stores it, so a snapshot
// read before a policy change cannot replace the fresh one.
class ProfileContentPolicyResolver {
  public:
    explicit ProfileContentPolicyResolver(std::shared_ptr<ProfileContentAuthorizationStore> store);

    // Throws the store's error unchanged; nothing is cached then.
    ProfileContentPolicySnapshot snapshot(const std::string& profileID);
    void invalidate(const std::string& profileID);

  private:
    ProfileContentPolicySnapshot load(const std::string& profileID);

    const std::shared_ptr<ProfileContentAuthorizationStore> store_;
    std::mutex mutex_;
    std::unordered_map<std::string, ProfileContentPolicySnapshot> cache_;
    std::unordered_map<std::string, uint64_t> generations_;
};

}  // namespace quillmoor
