#pragma once

#include <string_view>

namespace quillmoor {

// The file kinds the library knows by extension. Each takes an extension with or without its
// leading "." in any letter case; an empty extension is none of them.
bool isVideoFileExtension(std::string_view extension);
bool isAudioFileExtension(std::string_view extension);
bool isImageFileExtension(std::string_view extension);

// The extension of a path's last component (the text after its last "."), "" when it has none.
std::string_view pathExtension(std::string_view path);

}  // namespace quillmoor
