#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// Rules for the folder texts of Dropbox and WebDAV locations.

// Every "/" removed from both ends; "" when nothing is left, otherwise "/" followed by the rest.
std::string canonicalFolderForm(std::string_view text);
// Every "/" removed from both ends.
std::string_view trimSlashes(std::string_view text);
// True when `folder` (without leading or trailing "/") has a backslash, a NUL character, or an
// empty, "." or ".." component. The empty text is the root and valid.
bool hasInvalidFolderComponents(std::string_view folder);

}  // namespace quillmoor
