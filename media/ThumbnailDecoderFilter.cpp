#include "media/ThumbnailDecoderFilter.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "media/GStreamerThumbnailGenerator.h"

namespace quillmoor {

gint videoOnlyAutoplugSelect(GstCaps* caps, GstElementFactory* factory) {
    if (!caps || !factory || gst_caps_get_size(caps) == 0) return kAutoplugSelectTry;
    const std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    if (name.starts_with("video/")) return kAutoplugSelectTry;
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (!klass) return kAutoplugSelectTry;
    std::string lower = klass;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.find("parser") != std::string::npos || lower.find("decoder") != std::string::npos) {
        return GStreamerThumbnailGenerator::isNonVideoStreamCaps(name) ? kAutoplugSelectSkip
                                                                       : kAutoplugSelectTry;
    }
    return kAutoplugSelectTry;
}

}  // namespace quillmoor
