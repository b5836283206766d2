#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

// Capture time (seconds since 1970, 0 when unknown) and place of a picture.
struct PictureCaptureInfo {
    double dateTaken = 0;
    double latitude = 0;
    double longitude = 0;
    bool hasLocation = false;
};

// A picture file opened for scaling: its first image, upright, scaled down so its longer side
// fits a bound, as JPEG; and its capture date and GPS position from its EXIF data. Loaders that
// libvips marks unfit for untrusted input are never run.
class PictureThumbnailSource {
  public:
    // None when the file cannot be opened as a picture.
    static std::unique_ptr<PictureThumbnailSource> open(const std::string& path);
    ~PictureThumbnailSource();
    PictureThumbnailSource(const PictureThumbnailSource&) = delete;
    PictureThumbnailSource& operator=(const PictureThumbnailSource&) = delete;

    // The date from DateTimeOriginal (else DateTimeDigitized), read in the local time zone, and
    // the position when both coordinates are present; none when the picture has neither.
    std::optional<PictureCaptureInfo> captureInfo() const;

    // The scaled first image; none when it cannot be made.
    struct ScaledImage;
    std::shared_ptr<ScaledImage> scaledToLongerSide(int maxPixelSize) const;
    // The scaled image as JPEG at quality percent `quality` (kept within 1 to 100); none when the
    // encoder fails.
    static std::optional<std::string> encodeJPEG(const ScaledImage& image, int quality);

  private:
    PictureThumbnailSource(std::string path, void* image) : path_(std::move(path)), image_(image) {}
    std::string path_;
    void* image_;
};

}  // namespace quillmoor
