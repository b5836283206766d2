#include "foundation/CustomServerName.h"

#include "foundation/UserDefaults.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

std::string storedCustomServerName() {
    return storedCustomServerName(UserDefaults::standard());
}

std::string storedCustomServerName(const UserDefaults& userDefaults) {
    return trimmingWhitespaceAndNewlines(userDefaults.stringForKey(kCustomServerNameKey).value_or(""));
}

void storeCustomServerName(std::string_view name) {
    storeCustomServerName(name, UserDefaults::standard());
}

void storeCustomServerName(std::string_view name, UserDefaults& userDefaults) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty())
        userDefaults.removeObject(kCustomServerNameKey);
    else
        userDefaults.set(kCustomServerNameKey, trimmed);
}

}  // namespace quillmoor
