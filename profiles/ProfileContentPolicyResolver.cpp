#include "profiles/ProfileContentPolicyResolver.h"

#include "profiles/ProfileContentAuthorizationStore.h"

namespace quillmoor {

ProfileContentPolicyResolver::ProfileContentPolicyResolver(
    std::shared_ptr<ProfileContentAuthorizationStore> store)
    : store_(std::move(store)) {}

ProfileContentPolicySnapshot ProfileContentPolicyResolver::snapshot(const std::string& profileID) {
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!cache_.empty()) {
            if (auto found = cache_.find(profileID); found != cache_.end()) return found->second;
        }
        if (auto found = generations_.find(profileID); found != generations_.end())
            generation = found->second;
    }
    ProfileContentPolicySnapshot loaded = load(profileID);
    std::lock_guard lock(mutex_);
    const auto current = generations_.find(profileID);
    const uint64_t now = current == generations_.end() ? 0 : current->second;
    if (now == generation) cache_.insert_or_assign(profileID, loaded);
    return loaded;
}

void ProfileContentPolicyResolver::invalidate(const std::string& profileID) {
    std::lock_guard lock(mutex_);
    cache_.erase(profileID);
    ++generations_[profileID];
}

ProfileContentPolicySnapshot ProfileContentPolicyResolver::load(const std::string& profileID) {
    ProfileContentPolicySnapshot snapshot;
    snapshot.profileID = profileID;
    snapshot.policy = store_->getAccessPolicy(profileID);
    if (snapshot.policy && snapshot.policy->restrictionsEnabled) {
        snapshot.folderRules = store_->listFolderRules(profileID);
    }
    snapshot.hash = profileContentPolicyDescription(snapshot.policy, snapshot.folderRules);
    return snapshot;
}

}  // namespace quillmoor
