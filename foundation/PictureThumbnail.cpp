#include "foundation/PictureThumbnail.h"

#include "foundation/ExifFields.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quillmoor {

namespace {

void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillmoor") != 0) vips_error_clear();
        vips_block_untrusted_set(TRUE);
    });
}

VipsImage* asImage(void* image) {
    return static_cast<VipsImage*>(image);
}

// "yyyy:MM:dd HH:mm:ss" in the local time zone; none when it does not parse.
std::optional<double> exifDate(const std::string& text) {
    std::tm parts{};
    char trailing = 0;
    if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &trailing) != 6 ||
        parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
        parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
        return std::nullopt;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(seconds);
}

}  // namespace

struct PictureThumbnailSource::ScaledImage {
    explicit ScaledImage(VipsImage* image) : image(image) {}
    ~ScaledImage() { g_object_unref(image); }
    ScaledImage(const ScaledImage&) = delete;
    ScaledImage& operator=(const ScaledImage&) = delete;
    VipsImage* image;
};

std::unique_ptr<PictureThumbnailSource> PictureThumbnailSource::open(const std::string& path) {
    ensureVips();
    VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!image) {
        vips_error_clear();
        return nullptr;
    }
    return std::unique_ptr<PictureThumbnailSource>(new PictureThumbnailSource(path, image));
}

PictureThumbnailSource::~PictureThumbnailSource() {
    g_object_unref(asImage(image_));
}

std::optional<PictureCaptureInfo> PictureThumbnailSource::captureInfo() const {
    VipsImage* image = asImage(image_);
    std::optional<double> date;
    if (const auto original = exifFieldText(image, "exif-ifd2-DateTimeOriginal")) {
        date = exifDate(*original);
    } else if (const auto digitized = exifFieldText(image, "exif-ifd2-DateTimeDigitized")) {
        date = exifDate(*digitized);
    }
    std::optional<double> latitude = exifDegrees(exifFieldText(image, "exif-ifd3-GPSLatitude"));
    std::optional<double> longitude = exifDegrees(exifFieldText(image, "exif-ifd3-GPSLongitude"));
    if (latitude && longitude) {
        if (exifFieldText(image, "exif-ifd3-GPSLatitudeRef") == "S") latitude = -*latitude;
        if (exifFieldText(image, "exif-ifd3-GPSLongitudeRef") == "W") longitude = -*longitude;
        return PictureCaptureInfo{date.value_or(0), *latitude, *longitude, true};
    }
    if (date) return PictureCaptureInfo{*date, 0, 0, false};
    return std::nullopt;
}

std::shared_ptr<PictureThumbnailSource::ScaledImage> PictureThumbnailSource::scaledToLongerSide(
    int maxPixelSize) const {
    if (maxPixelSize <= 0) return nullptr;
    // A fresh load: the thumbnail operation picks a shrink-on-load and turns the picture upright.
    VipsImage* out = nullptr;
    if (vips_thumbnail(path_.c_str(), &out, maxPixelSize, "height", maxPixelSize, "size", VIPS_SIZE_DOWN,
                       nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    return std::make_shared<ScaledImage>(out);
}

std::optional<std::string> PictureThumbnailSource::encodeJPEG(const ScaledImage& image, int quality) {
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_jpegsave_buffer(image.image, &buffer, &length, "Q", std::clamp(quality, 1, 100), "strip", TRUE,
                             nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

}  // namespace quillmoor
