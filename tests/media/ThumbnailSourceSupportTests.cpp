#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "foundation/EditionFeatureRegistry.h"
#include "media/CameraRawMediaSupport.h"
#include "media/GStreamerThumbnailError.h"
#include "media/ThumbnailBatchStream.h"
#include "media/ThumbnailDecoderFilter.h"
#include "media/ThumbnailRemoteSource.h"

namespace quillmoor {
namespace {

TEST(ThumbnailDecoderFilterTest, SkipsOnlyParsersAndDecodersOfNonVideoStreams) {
    GStreamerInitializer::shared().initialize();
    struct Case {
        const char* caps;
        const char* factory;
        gint expected;
    };
    const std::vector<Case> cases = {
        {"application/x-ssa", "ssaparse", kAutoplugSelectSkip},
        {"audio/x-vorbis", "vorbisdec", kAutoplugSelectSkip},
        {"text/x-raw", "subparse", kAutoplugSelectSkip},
        {"video/x-h264", "h264parse", kAutoplugSelectTry},
        {"video/x-h264", "avdec_h264", kAutoplugSelectTry},
        // A demuxer is neither a parser nor a decoder.
        {"audio/x-vorbis", "matroskademux", kAutoplugSelectTry},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.caps) + " " + item.factory);
        GstElementFactory* factory = gst_element_factory_find(item.factory);
        ASSERT_NE(factory, nullptr);
        GstCaps* caps = gst_caps_from_string(item.caps);
        EXPECT_EQ(videoOnlyAutoplugSelect(caps, factory), item.expected);
        gst_caps_unref(caps);
        gst_object_unref(factory);
    }
    GstElementFactory* factory = gst_element_factory_find("vorbisdec");
    EXPECT_EQ(videoOnlyAutoplugSelect(nullptr, factory), kAutoplugSelectTry);
    GstCaps* empty = gst_caps_new_empty();
    EXPECT_EQ(videoOnlyAutoplugSelect(empty, factory), kAutoplugSelectTry);
    gst_caps_unref(empty);
    gst_object_unref(factory);
}

// Remote storage that reports an entity tag, so the object has a shareable identity.
class TaggedProvider : public testing::LocalFolderProvider {
  public:
    TaggedProvider() : LocalFolderProvider(true, "s3://bucket") {}
    FileProviderInfo fileInfo(std::string_view path) override {
        auto info = LocalFolderProvider::fileInfo(path);
        info.entityTag = " \"abc\"\n";
        return info;
    }
};

TEST(ThumbnailRemoteSourceTest, ProbeReportsSizeIdentityAndMissingObjects) {
    test::TemporaryFolder folder;
    const auto file = (folder.path() / "clip.mkv").string();
    testing::writeFile(file, "12345");

    TaggedProvider tagged;
    const auto source = probeRemoteSource(tagged, file);
    EXPECT_EQ(source.size, 5);
    ASSERT_TRUE(source.identity);
    EXPECT_EQ(source.identity->sourceName, std::string("s3://bucket") + '\0' + file);

    testing::LocalFolderProvider untagged(true);
    EXPECT_FALSE(probeRemoteSource(untagged, file).identity);

    const auto missing = (folder.path() / "gone.mkv").string();
    try {
        probeRemoteSource(untagged, missing);
        FAIL() << "a missing object was probed";
    } catch (const GStreamerThumbnailError& error) {
        EXPECT_EQ(error.kind(), GStreamerThumbnailError::Kind::fileNotFound);
        EXPECT_EQ(std::string(error.what()),
                  "Media file not found: Remote object not found: " + missing + " (No such object)");
    }
}

class PreparingComponent : public CameraRawMediaSupport {
  public:
    pb::FileMetadataResponse extractMetadata(const std::string&, int64_t, const MetadataFallback&) override {
        return {};
    }
    std::string generateThumbnail(const std::string&, double, int32_t, int32_t, int32_t) override {
        return {};
    }
    std::unique_ptr<ThumbnailBatchStream> generateBatchThumbnails(const std::string&,
                                                                  const std::vector<double>&, int32_t,
                                                                  int32_t, int32_t,
                                                                  const std::string&) override {
        return nullptr;
    }
    RemotePreparation prepareRemoteSource(FileAccessProvider&, const std::string& path) override {
        ++preparations;
        if (fail) throw std::runtime_error("component refused " + path);
        return {"ready", handle};
    }
    bool canExtractMetadata() const override { return false; }
    FileMetadataProbeStatus probeStatus(const pb::FileMetadataResponse&) const override { return {}; }

    int preparations = 0;
    bool fail = false;
    std::shared_ptr<void> handle = std::make_shared<int>(7);
};

TEST(ThumbnailRemoteSourceTest, CameraRawPreparationOnlyForRemoteFilesWithAComponent) {
    testing::LocalFolderProvider local(false);
    testing::LocalFolderProvider remote(true);
    EXPECT_EQ(prepareCameraRawRemoteSource(remote, "/clips/a.r3d"), nullptr);

    auto component = std::make_shared<PreparingComponent>();
    auto& registry = EditionFeatureRegistry::shared();
    registry.registerCameraRawSupport("r3d", component);
    EXPECT_EQ(prepareCameraRawRemoteSource(local, "/clips/a.r3d"), nullptr);
    EXPECT_EQ(component->preparations, 0);
    EXPECT_EQ(prepareCameraRawRemoteSource(remote, "/clips/a.R3D"), component->handle);
    component->fail = true;
    EXPECT_THROW(prepareCameraRawRemoteSource(remote, "/clips/a.r3d"), std::runtime_error);
    registry.registerCameraRawSupport("r3d", nullptr);
}

}  // namespace
}  // namespace quillmoor
