#include <gst/gst.h>
#include <gst/video/video.h>

#include "media/CapsVocabulary.h"
#include "media/NativeVideoTrackMetadata.h"
#include "tracks.pb.h"

namespace quillmoor {

namespace {

std::optional<std::string> primariesName(GstVideoColorPrimaries primaries) {
    switch (primaries) {
        case GST_VIDEO_COLOR_PRIMARIES_BT709:
            return "bt709";
        case GST_VIDEO_COLOR_PRIMARIES_BT470M:
            return "bt470m";
        case GST_VIDEO_COLOR_PRIMARIES_BT470BG:
            return "bt470bg";
        case GST_VIDEO_COLOR_PRIMARIES_SMPTE170M:
            return "smpte170m";
        case GST_VIDEO_COLOR_PRIMARIES_SMPTE240M:
            return "smpte240m";
        case GST_VIDEO_COLOR_PRIMARIES_FILM:
            return "film";
        case GST_VIDEO_COLOR_PRIMARIES_BT2020:
            return "bt2020";
        case GST_VIDEO_COLOR_PRIMARIES_ADOBERGB:
            return "adobergb";
        case GST_VIDEO_COLOR_PRIMARIES_SMPTEST428:
            return "smptest428";
        case GST_VIDEO_COLOR_PRIMARIES_SMPTERP431:
            return "smpterp431";
        case GST_VIDEO_COLOR_PRIMARIES_SMPTEEG432:
            return "smpteeg432";
        case GST_VIDEO_COLOR_PRIMARIES_EBU3213:
            return "ebu3213";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> transferName(GstVideoTransferFunction transfer) {
    switch (transfer) {
        case GST_VIDEO_TRANSFER_GAMMA10:
            return "gamma10";
        case GST_VIDEO_TRANSFER_GAMMA18:
            return "gamma18";
        case GST_VIDEO_TRANSFER_GAMMA20:
            return "gamma20";
        case GST_VIDEO_TRANSFER_GAMMA22:
            return "gamma22";
        case GST_VIDEO_TRANSFER_BT709:
            return "bt709";
        case GST_VIDEO_TRANSFER_SMPTE240M:
            return "smpte240m";
        case GST_VIDEO_TRANSFER_SRGB:
            return "srgb";
        case GST_VIDEO_TRANSFER_GAMMA28:
            return "gamma28";
        case GST_VIDEO_TRANSFER_LOG100:
            return "log100";
        case GST_VIDEO_TRANSFER_LOG316:
            return "log316";
        case GST_VIDEO_TRANSFER_BT2020_12:
            return "bt2020-12";
        case GST_VIDEO_TRANSFER_ADOBERGB:
            return "adobergb";
        case GST_VIDEO_TRANSFER_BT2020_10:
            return "bt2020-10";
        case GST_VIDEO_TRANSFER_SMPTE2084:
            return "smpte2084";
        case GST_VIDEO_TRANSFER_ARIB_STD_B67:
            return "arib-std-b67";
        case GST_VIDEO_TRANSFER_BT601:
            return "bt601";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> matrixName(GstVideoColorMatrix matrix) {
    switch (matrix) {
        case GST_VIDEO_COLOR_MATRIX_RGB:
            return "rgb";
        case GST_VIDEO_COLOR_MATRIX_FCC:
            return "fcc";
        case GST_VIDEO_COLOR_MATRIX_BT709:
            return "bt709";
        case GST_VIDEO_COLOR_MATRIX_BT601:
            return "bt601";
        case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
            return "smpte240m";
        case GST_VIDEO_COLOR_MATRIX_BT2020:
            return "bt2020";
        default:
            return std::nullopt;
    }
}

}  // namespace

VideoColorimetryInfo VideoColorimetryInfo::parse(const std::string& caps) {
    VideoColorimetryInfo info;
    GstCaps* parsed = gst_caps_from_string(caps.c_str());
    if (!parsed) return info;
    if (gst_caps_get_size(parsed) > 0) {
        const GstStructure* structure = gst_caps_get_structure(parsed, 0);
        const gchar* text = gst_structure_get_string(structure, "colorimetry");
        GstVideoColorimetry colorimetry;
        if (text && gst_video_colorimetry_from_string(&colorimetry, text)) {
            info.colorPrimaries = primariesName(colorimetry.primaries);
            info.transferCharacteristics = transferName(colorimetry.transfer);
            info.matrixCoefficients = matrixName(colorimetry.matrix);
            if (colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255) info.colorRange = "full";
            if (colorimetry.range == GST_VIDEO_COLOR_RANGE_16_235) info.colorRange = "limited";
        }
    }
    gst_caps_unref(parsed);
    return info;
}

void applyVideoCaps(const std::string& caps, pb::VideoTrackInfo& track) {
    track.set_codec(codecNameFromCaps(caps));
    const auto colorimetry = VideoColorimetryInfo::parse(caps);
    track.set_color_primaries(colorimetry.colorPrimaries.value_or(""));
    track.set_transfer_characteristics(colorimetry.transferCharacteristics.value_or(""));
    track.set_matrix_coefficients(colorimetry.matrixCoefficients.value_or(""));
    track.set_color_range(colorimetry.colorRange.value_or(""));
    track.set_is_hdr(hdrTransferKind(track.color_primaries(), track.transfer_characteristics()));
    applyNativeVideoTrackMetadata(nativeVideoTrackMetadataFromCaps(caps, track.codec(), colorimetry), track);
}

}  // namespace quillmoor
