#include "server/DevicesManager.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

using Clock = std::chrono::system_clock;

// "2026-12-17T19:41:23Z": UTC, whole seconds.
std::string iso8601(Clock::time_point time) {
    const std::time_t seconds = Clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

Clock::time_point parseISO8601(const std::string& text) {
    std::tm parts{};
    char zone = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone, &consumed) != 7 ||
        zone != 'Z' || static_cast<size_t>(consumed) != text.size() || text.size() != 20) {
        throw std::runtime_error("The date \"" + text + "\" is not in ISO 8601 format.");
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return Clock::from_time_t(timegm(&parts));
}

const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        throw std::runtime_error(std::string("No value associated with key \"") + key + "\".");
    }
    return *found;
}

std::string requiredString(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = requiredMember(object, key);
    if (!value.is_string()) throw std::runtime_error(std::string("Expected a string for key \"") + key + "\".");
    return value.get<std::string>();
}

std::vector<std::string> stringList(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    return found->get<std::vector<std::string>>();
}

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

std::string maskedInviteCode(const std::string& code) { return code.substr(0, 2) + "****"; }

KnownDevice decodeDevice(const nlohmann::json& object) {
    if (!object.is_object()) throw std::runtime_error("Expected to decode a device object.");
    KnownDevice device;
    device.id = requiredString(object, "id");
    device.name = DevicesManager::boundedDeviceName(requiredString(object, "name"));
    device.identifier = requiredString(object, "identifier");
    device.lastConnected = parseISO8601(requiredString(object, "lastConnected"));
    if (const auto found = object.find("isAdmin"); found != object.end() && !found->is_null()) {
        device.isAdmin = found->get<bool>();
    }
    device.knownIPAddresses = stringList(object, "knownIPAddresses");
    device.deviceType = optionalString(object, "deviceType").value_or("");
    device.alias = optionalString(object, "alias");
    device.defaultProfileId = optionalString(object, "defaultProfileId");
    device.rememberedProfileUnlockIds =
        KnownDevice::normalizedStringList(stringList(object, "rememberedProfileUnlockIds"));
    return device;
}

}  // namespace

const std::unordered_set<std::string>& DevicesManager::genericDeviceNames() {
    static const std::unordered_set<std::string> names{"iPad",        "iPhone",           "iPod touch", "Apple TV",
                                                       "Apple Watch", "Apple Vision Pro", "Mac",        "Web Browser"};
    return names;
}

DevicesManager::DevicesManager(UserDefaults& userDefaults) : userDefaults_(userDefaults) {
    loadDevices();
    loadInviteCodeAliases();
}

std::vector<KnownDevice> DevicesManager::devices() const { return devices_.get(); }

void DevicesManager::performExclusively(const std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    work();
}

std::string DevicesManager::boundedDeviceName(const std::string& name) {
    // Counts code points by their first bytes; the cut falls before the first byte of the
    // character past the limit, so a valid name stays valid.
    std::size_t characters = 0;
    for (std::size_t index = 0; index < name.size(); ++index) {
        if ((static_cast<unsigned char>(name[index]) & 0xC0) == 0x80) continue;
        if (characters == kMaxDeviceNameCharacters) return name.substr(0, index);
        ++characters;
    }
    return name;
}

std::string DevicesManager::encodeDevices(const std::vector<KnownDevice>& devices,
                                          const std::vector<std::string>& keptEntries) {
    nlohmann::json array = nlohmann::json::array();
    for (const KnownDevice& device : devices) {
        nlohmann::json object{{"id", device.id},
                              {"name", device.name},
                              {"identifier", device.identifier},
                              {"lastConnected", iso8601(device.lastConnected)},
                              {"isAdmin", device.isAdmin},
                              {"knownIPAddresses", device.knownIPAddresses},
                              {"deviceType", device.deviceType},
                              {"rememberedProfileUnlockIds", device.rememberedProfileUnlockIds}};
        if (device.alias) object["alias"] = *device.alias;
        if (device.defaultProfileId) object["defaultProfileId"] = *device.defaultProfileId;
        array.push_back(std::move(object));
    }
    for (const std::string& entry : keptEntries) array.push_back(nlohmann::json::parse(entry));
    return array.dump();
}

DevicesManager::DecodedDevices DevicesManager::decodeDeviceEntries(const std::string& json) {
    const nlohmann::json array = nlohmann::json::parse(json);
    if (!array.is_array()) throw std::runtime_error("Expected to decode an array but found another value.");
    DecodedDevices decoded;
    for (const nlohmann::json& object : array) {
        try {
            decoded.devices.push_back(decodeDevice(object));
        } catch (const std::exception& error) {
            decoded.undecodedEntries.push_back(object.dump());
            decoded.reasons.push_back(error.what());
        }
    }
    return decoded;
}

std::vector<KnownDevice> DevicesManager::decodeDevices(const std::string& json) {
    DecodedDevices decoded = decodeDeviceEntries(json);
    if (!decoded.reasons.empty()) throw std::runtime_error(decoded.reasons.front());
    return std::move(decoded.devices);
}

void DevicesManager::loadDevices() {
    const auto stored = userDefaults_.objectForKey(kKnownDevicesKey);
    if (!stored) {
        logger_.debug("No saved devices found");
        return;
    }
    try {
        if (!stored->is_string()) throw std::runtime_error("The stored value is not encoded JSON data.");
        DecodedDevices decoded = decodeDeviceEntries(stored->get<std::string>());
        for (std::size_t index = 0; index < decoded.reasons.size(); ++index) {
            logger_.warning("Skipped a stored device that cannot be decoded (" + decoded.reasons[index] +
                            "); it is kept as stored");
        }
        const size_t count = decoded.devices.size();
        undecodedEntries_ = std::move(decoded.undecodedEntries);
        devices_.set(std::move(decoded.devices));
        logger_.info("Loaded " + std::to_string(count) + " devices");
    } catch (const std::exception& error) {
        // Kept apart for recovery by hand; the first device to sign in is not made administrator.
        storedListUnreadable_ = true;
        userDefaults_.set(kDamagedKnownDevicesKey, *stored);
        logger_.error(std::string("Failed to decode devices: ") + error.what() +
                      "; kept the stored list under " + kDamagedKnownDevicesKey +
                      " and no device becomes administrator by signing in first");
        devices_.set({});
    }
}

void DevicesManager::loadInviteCodeAliases() {
    const auto stored = userDefaults_.objectForKey(kInviteCodeAliasesKey);
    if (!stored) return;
    try {
        if (!stored->is_string()) throw std::runtime_error("The stored value is not encoded JSON data.");
        inviteCodeAliases_ = nlohmann::json::parse(stored->get<std::string>()).get<std::map<std::string, std::string>>();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to decode invite code aliases: ") + error.what());
        inviteCodeAliases_.clear();
    }
}

void DevicesManager::saveDevicesLocked() {
    const std::vector<KnownDevice> devices = devices_.get();
    try {
        userDefaults_.set(kKnownDevicesKey, encodeDevices(devices, undecodedEntries_));
        logger_.debug("Saved " + std::to_string(devices.size()) + " devices");
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to encode devices: ") + error.what());
    }
}

void DevicesManager::saveInviteCodeAliasesLocked() {
    try {
        userDefaults_.set(kInviteCodeAliasesKey, nlohmann::json(inviteCodeAliases_).dump());
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to encode invite code aliases: ") + error.what());
    }
}

bool DevicesManager::addDevice(const KnownDevice& device, const std::optional<std::string>& connectingIP) {
    std::lock_guard lock(mutex_);
    std::vector<KnownDevice> devices = devices_.get();
    std::optional<KnownDevice> existing;
    for (const KnownDevice& candidate : devices) {
        if (candidate.id == device.id) {
            existing = candidate;
            break;
        }
    }
    KnownDevice merged;
    merged.id = device.id;
    merged.identifier = device.identifier;
    merged.lastConnected = device.lastConnected;
    merged.name = (existing && genericDeviceNames().contains(device.name)) ? existing->name
                                                                           : boundedDeviceName(device.name);
    std::set<std::string> addresses;
    if (existing) addresses.insert(existing->knownIPAddresses.begin(), existing->knownIPAddresses.end());
    if (connectingIP) addresses.insert(*connectingIP);
    merged.knownIPAddresses.assign(addresses.begin(), addresses.end());
    merged.deviceType = !device.deviceType.empty() ? device.deviceType : (existing ? existing->deviceType : "");
    // The first device that ever signs in becomes administrator: only when the stored list is
    // really empty, never because stored devices could not be read.
    merged.isAdmin =
        existing ? existing->isAdmin : devices.empty() && undecodedEntries_.empty() && !storedListUnreadable_;
    if (existing) {
        merged.alias = existing->alias;
        merged.defaultProfileId = existing->defaultProfileId;
        merged.rememberedProfileUnlockIds = existing->rememberedProfileUnlockIds;
    }
    std::erase_if(devices, [&](const KnownDevice& candidate) { return candidate.id == device.id; });
    devices.push_back(merged);
    devices_.set(std::move(devices));
    saveDevicesLocked();
    logger_.info("Added device: " + merged.name);
    return !existing.has_value();
}

template <class Change>
void DevicesManager::changeDevice(const std::string& id, Change&& change) {
    std::lock_guard lock(mutex_);
    std::vector<KnownDevice> devices = devices_.get();
    for (KnownDevice& device : devices) {
        if (device.id != id) continue;
        const std::string oldName = device.name;
        KnownDevice updated = device;
        // Returns the log line, or none when nothing changes.
        std::optional<std::string> line = change(updated, oldName);
        if (!line) return;
        updated.rememberedProfileUnlockIds = KnownDevice::normalizedStringList(updated.rememberedProfileUnlockIds);
        device = std::move(updated);
        devices_.set(std::move(devices));
        saveDevicesLocked();
        logger_.info(*line);
        return;
    }
}

void DevicesManager::updateDeviceName(const std::string& id, const std::string& requestedName) {
    const std::string name = boundedDeviceName(requestedName);
    changeDevice(id, [&](KnownDevice& device, const std::string& oldName) -> std::optional<std::string> {
        if (device.name == name) return std::nullopt;
        device.name = name;
        return "Updated device name from '" + oldName + "' to '" + name + "'";
    });
}

void DevicesManager::addDeviceIPAddresses(const std::string& id, const std::vector<std::string>& addresses) {
    changeDevice(id, [&](KnownDevice& device, const std::string& oldName) -> std::optional<std::string> {
        std::set<std::string> known(device.knownIPAddresses.begin(), device.knownIPAddresses.end());
        size_t added = 0;
        for (const std::string& address : addresses) added += known.insert(address).second ? 1 : 0;
        if (added == 0) return std::nullopt;
        device.knownIPAddresses.assign(known.begin(), known.end());
        return "Added " + std::to_string(added) + " IP address(es) to device '" + oldName + "'";
    });
}

void DevicesManager::updateDeviceAdmin(const std::string& id, bool isAdmin) {
    changeDevice(id, [&](KnownDevice& device, const std::string& oldName) -> std::optional<std::string> {
        if (device.isAdmin == isAdmin) return std::nullopt;
        device.isAdmin = isAdmin;
        return "Updated device '" + oldName + "' admin status to " + (isAdmin ? "true" : "false");
    });
}

void DevicesManager::updateDeviceAlias(const std::string& id, const std::optional<std::string>& alias) {
    std::optional<std::string> trimmed;
    if (alias) {
        std::string text = trimmingWhitespaceAndNewlines(*alias);
        if (!text.empty()) trimmed = std::move(text);
    }
    changeDevice(id, [&](KnownDevice& device, const std::string& oldName) -> std::optional<std::string> {
        if (device.alias == trimmed) return std::nullopt;
        device.alias = trimmed;
        return "Updated device '" + oldName + "' alias to '" + trimmed.value_or("none") + "'";
    });
}

void DevicesManager::updateDeviceDefaultProfile(const std::string& id,
                                                const std::optional<std::string>& defaultProfileId) {
    changeDevice(id, [&](KnownDevice& device, const std::string& oldName) -> std::optional<std::string> {
        if (device.defaultProfileId == defaultProfileId) return std::nullopt;
        device.defaultProfileId = defaultProfileId;
        return "Updated device '" + oldName + "' default profile to " + defaultProfileId.value_or("none");
    });
}

void DevicesManager::updateDeviceRememberedProfileUnlock(const std::string& id, const std::string& profileID,
                                                         bool isRemembered) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(profileID);
    if (trimmed.empty()) return;
    changeDevice(id, [&](KnownDevice& device, const std::string& oldName) -> std::optional<std::string> {
        auto& ids = device.rememberedProfileUnlockIds;
        const bool present = std::find(ids.begin(), ids.end(), trimmed) != ids.end();
        if (present == isRemembered) return std::nullopt;
        if (isRemembered)
            ids.push_back(trimmed);
        else
            std::erase(ids, trimmed);
        ids = KnownDevice::normalizedStringList(ids);
        return "Updated device '" + oldName + "' remembered profile unlock count to " + std::to_string(ids.size());
    });
}

void DevicesManager::clearRememberedProfileUnlocks(const std::string& profileID) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(profileID);
    if (trimmed.empty()) return;
    std::lock_guard lock(mutex_);
    std::vector<KnownDevice> devices = devices_.get();
    size_t changed = 0;
    for (KnownDevice& device : devices) {
        if (std::erase(device.rememberedProfileUnlockIds, trimmed) > 0) ++changed;
    }
    if (changed == 0) return;
    devices_.set(std::move(devices));
    saveDevicesLocked();
    logger_.info("Cleared remembered profile unlock '" + trimmed + "' from " + std::to_string(changed) + " device(s)");
}

DevicesManager::AssignmentResult DevicesManager::applyDefaultProfileAssignments(
    const std::map<std::string, std::string>& assignments, bool onlyWhenUnset) {
    std::lock_guard lock(mutex_);
    AssignmentResult result;
    std::vector<KnownDevice> devices = devices_.get();
    for (const auto& [key, profileID] : assignments) {
        auto device = std::find_if(devices.begin(), devices.end(), [&](const KnownDevice& d) { return d.id == key; });
        if (device == devices.end()) {
            device = std::find_if(devices.begin(), devices.end(), [&](const KnownDevice& d) { return d.identifier == key; });
        }
        if (device == devices.end()) {
            result.unresolved.push_back(key);
            continue;
        }
        if (device->defaultProfileId == profileID) continue;
        if (onlyWhenUnset && device->defaultProfileId) {
            ++result.skipped;
            continue;
        }
        device->defaultProfileId = profileID;
        ++result.applied;
    }
    if (result.applied > 0) {
        devices_.set(std::move(devices));
        saveDevicesLocked();
        logger_.info("Applied " + std::to_string(result.applied) + " migrated default profile assignment(s)");
    }
    if (!result.unresolved.empty()) {
        logger_.warning("Skipped " + std::to_string(result.unresolved.size()) +
                        " migrated assignment(s): no matching device id/identifier");
    }
    return result;
}

void DevicesManager::updateDevice(const KnownDevice& device) {
    std::lock_guard lock(mutex_);
    std::vector<KnownDevice> devices = devices_.get();
    for (KnownDevice& existing : devices) {
        if (existing.id != device.id) continue;
        existing = device;
        existing.name = boundedDeviceName(existing.name);
        existing.rememberedProfileUnlockIds = KnownDevice::normalizedStringList(existing.rememberedProfileUnlockIds);
        devices_.set(std::move(devices));
        saveDevicesLocked();
        return;
    }
}

void DevicesManager::removeDevice(const std::string& id) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(mutex_);
        std::vector<KnownDevice> devices = devices_.get();
        const auto found = std::find_if(devices.begin(), devices.end(), [&](const KnownDevice& d) { return d.id == id; });
        if (found == devices.end()) {
            logger_.warning("Device not found for removal: " + id);
            return;
        }
        const std::string name = found->name;
        devices.erase(found);
        devices_.set(std::move(devices));
        saveDevicesLocked();
        logger_.info("Removed device: " + name);
        callback = onDeviceRemoved_;
    }
    if (callback) callback(id);
}

void DevicesManager::setOnDeviceRemoved(std::function<void(const std::string& id)> callback) {
    std::lock_guard lock(mutex_);
    onDeviceRemoved_ = std::move(callback);
}

void DevicesManager::setAliasForInviteCode(const std::string& alias, const std::string& inviteCode) {
    std::lock_guard lock(mutex_);
    inviteCodeAliases_[inviteCode] = alias;
    saveInviteCodeAliasesLocked();
    logger_.info("Stored alias '" + alias + "' for invite code " + maskedInviteCode(inviteCode));
}

std::optional<std::string> DevicesManager::consumeAliasForInviteCode(const std::string& inviteCode) {
    std::lock_guard lock(mutex_);
    const auto found = inviteCodeAliases_.find(inviteCode);
    if (found == inviteCodeAliases_.end()) return std::nullopt;
    std::string alias = found->second;
    inviteCodeAliases_.erase(found);
    saveInviteCodeAliasesLocked();
    logger_.info("Consumed alias '" + alias + "' for invite code " + maskedInviteCode(inviteCode));
    return alias;
}

}  // namespace quillmoor
