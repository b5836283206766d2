#pragma once

#include <optional>
#include <string>

struct _VipsImage;

namespace quillmoor {

// The value of an EXIF field as libvips shows it ("exif-ifd2-DateTimeOriginal" and the like),
// without the readable part in brackets; none when the image has no such text field.
std::optional<std::string> exifFieldText(_VipsImage* image, const char* name);

// Degrees from an EXIF position "d/1 m/1 s/100" (rationals or decimals); none when it does not
// read. The hemisphere reference is the caller's.
std::optional<double> exifDegrees(const std::optional<std::string>& value);

}  // namespace quillmoor
