#include "foundation/ExifFields.h"

#include <vips/vips.h>

#include <cstdio>

namespace quillmoor {

std::optional<std::string> exifFieldText(VipsImage* image, const char* name) {
    if (vips_image_get_typeof(image, name) == 0) return std::nullopt;
    const char* value = nullptr;
    if (vips_image_get_string(image, name, &value) != 0 || !value) {
        vips_error_clear();
        return std::nullopt;
    }
    std::string text(value);
    if (const auto bracket = text.find(" ("); bracket != std::string::npos) text.resize(bracket);
    return text;
}

std::optional<double> exifDegrees(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    double parts[3] = {0, 0, 0};
    std::size_t index = 0;
    std::size_t start = 0;
    while (index < 3 && start < value->size()) {
        std::size_t end = value->find(' ', start);
        if (end == std::string::npos) end = value->size();
        const std::string part = value->substr(start, end - start);
        double numerator = 0, denominator = 1;
        if (std::sscanf(part.c_str(), "%lf/%lf", &numerator, &denominator) < 1 || denominator == 0)
            return std::nullopt;
        parts[index++] = numerator / denominator;
        start = end + 1;
    }
    if (index == 0) return std::nullopt;
    return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
}

}  // namespace quillmoor
