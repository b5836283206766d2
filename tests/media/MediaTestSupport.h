#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "library/FileAccessProvider.h"
#include "media/GStreamerInitializer.h"
#include "support/GStreamerTestPipeline.h"
#include "support/TestDirectories.h"

namespace quillmoor::testing {

// Polls `condition` until it holds or 30 seconds have passed; true when it held.
inline bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Small media files made once per test program: H.264 video with two audio tracks and a text
// subtitle in Matroska and MP4, tagged MP3 and FLAC, a 3GPP file with location tags.
class MediaFixtures {
  public:
    static MediaFixtures& shared() {
        static MediaFixtures fixtures;
        return fixtures;
    }
    std::filesystem::path folder() const { return folder_.path(); }
    std::filesystem::path mkv() const { return folder_.path() / "movie.mkv"; }
    std::filesystem::path mp4() const { return folder_.path() / "movie.mp4"; }
    std::filesystem::path mp3() const { return folder_.path() / "song.mp3"; }
    std::filesystem::path flac() const { return folder_.path() / "song.flac"; }
    std::filesystem::path gpp() const { return folder_.path() / "clip.3gp"; }
    // 4 seconds of 640x360 video, 10 frames a second, a key frame every second.
    std::filesystem::path longVideo() const { return folder_.path() / "long.mkv"; }

  private:
    MediaFixtures() {
        const std::string dir = folder_.path().string();
        writeFile(folder_.path() / "subs.srt",
                  "1\n00:00:00,000 --> 00:00:00,500\nHello\n\n2\n00:00:00,600 --> 00:00:00,900\nWorld\n");
        const std::string video =
            "videotestsrc num-buffers=10 ! video/x-raw,width=320,height=180,framerate=10/1 ! "
            "x264enc speed-preset=ultrafast key-int-max=5 ! h264parse ! ";
        const std::string subtitles = " filesrc location=" + dir + "/subs.srt ! subparse ! m. ";
        EXPECT_TRUE(runPipeline(
            video + "matroskamux name=m ! filesink location=" + mkv().string() +
            " audiotestsrc num-buffers=10 ! audioconvert ! vorbisenc ! m." +
            " audiotestsrc num-buffers=10 ! audio/x-raw,channels=2 ! audioconvert ! vorbisenc ! m." +
            subtitles));
        EXPECT_TRUE(runPipeline(video + "mp4mux name=m ! filesink location=" + mp4().string() +
                                " audiotestsrc num-buffers=10 ! audioconvert ! avenc_aac ! m." +
                                " audiotestsrc num-buffers=10 ! audioconvert ! avenc_aac ! m." + subtitles));
        EXPECT_TRUE(runPipeline(
            "audiotestsrc num-buffers=40 ! audioconvert ! taginject "
            "tags=\"artist=(string)Ann,title=(string)Song,"
            "album=(string)Record,track-number=(uint)3,album-disc-number=(uint)2,genre=(string)Jazz\" ! "
            "lamemp3enc ! id3v2mux ! filesink location=" +
            mp3().string()));
        EXPECT_TRUE(runPipeline(
            "audiotestsrc num-buffers=40 ! audioconvert ! "
            "taginject tags=\"artist=(string)Bo,title=(string)Tune\" ! flacenc ! filesink location=" +
            flac().string()));
        EXPECT_TRUE(runPipeline(
            "videotestsrc num-buffers=5 ! video/x-raw,width=160,height=90 ! x264enc speed-preset=ultrafast ! "
            "h264parse ! taginject tags=\"geo-location-latitude=48.5,geo-location-longitude=2.25,"
            "geo-location-elevation=35.0\" ! 3gppmux ! filesink location=" +
            gpp().string()));
        EXPECT_TRUE(
            runPipeline("videotestsrc num-buffers=40 pattern=ball ! video/x-raw,width=640,height=360,"
                        "framerate=10/1 ! x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! "
                        "matroskamux ! filesink location=" +
                        longVideo().string()));
    }
    test::TemporaryFolder folder_;
};

// A storage provider over local files. With `remote` it behaves like remote storage (not local,
// fixed source identity), so callers take their streaming paths over real bytes.
class LocalFolderProvider : public FileAccessProvider {
  public:
    explicit LocalFolderProvider(bool remote, std::string identity = "smb://nas/share")
        : remote_(remote), identity_(std::move(identity)) {}

    bool isLocal() const override { return !remote_; }
    std::string sourceIdentityKey() const override { return identity_; }
    bool fileExists(std::string_view path) override {
        std::error_code error;
        return std::filesystem::exists(std::string(path), error);
    }
    std::vector<uint8_t> readData(std::string_view path, int64_t offset, int64_t length) override {
        std::ifstream in(std::string(path), std::ios::binary);
        if (!in) throw std::runtime_error("No such file: " + std::string(path));
        in.seekg(offset);
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        in.read(reinterpret_cast<char*>(bytes.data()), length);
        bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        return bytes;
    }
    std::vector<uint8_t> readFile(std::string_view path) override {
        return readData(path, 0, static_cast<int64_t>(fileSize(path)));
    }
    std::vector<FileEntry> listDirectory(std::string_view) override { return {}; }
    int64_t fileSize(std::string_view path) override {
        return static_cast<int64_t>(std::filesystem::file_size(std::string(path)));
    }
    FileProviderInfo fileInfo(std::string_view path) override {
        ++fileInfoCalls;
        if (sizeOverride) return FileProviderInfo{*sizeOverride, std::nullopt, std::nullopt, std::nullopt};
        std::error_code error;
        const auto size = std::filesystem::file_size(std::string(path), error);
        if (error) throw std::runtime_error("No such object");
        return FileProviderInfo{static_cast<int64_t>(size), std::nullopt, std::nullopt, std::nullopt};
    }
    std::unique_ptr<ProviderFileReader> makeFileReader(std::string_view path) override;
    std::optional<std::string> checkConnection() noexcept override { return std::nullopt; }

    std::atomic<int> fileInfoCalls{0};
    std::atomic<int> readersOpened{0};
    // Shared with the readers, which may be closed after the provider is gone (a thumbnail's
    // pipeline is released in the background).
    std::shared_ptr<std::atomic<int>> readersClosedCount = std::make_shared<std::atomic<int>>(0);
    int readersClosed() const { return *readersClosedCount; }
    std::optional<int64_t> sizeOverride;

  private:
    bool remote_;
    std::string identity_;
};

class LocalFileReader : public ProviderFileReader {
  public:
    LocalFileReader(std::shared_ptr<std::atomic<int>> closedCount, std::string path)
        : closedCount_(std::move(closedCount)), path_(std::move(path)) {}
    std::vector<uint8_t> read(int64_t offset, int64_t length) override {
        return LocalFolderProvider(true).readData(path_, offset, length);
    }
    void close() noexcept override {
        if (!closed_.exchange(true)) ++*closedCount_;
    }
    int64_t preferredReadSize() const override { return 64 * 1024; }

  private:
    std::shared_ptr<std::atomic<int>> closedCount_;
    std::string path_;
    std::atomic<bool> closed_{false};
};

inline std::unique_ptr<ProviderFileReader> LocalFolderProvider::makeFileReader(std::string_view path) {
    ++readersOpened;
    return std::make_unique<LocalFileReader>(readersClosedCount, std::string(path));
}

}  // namespace quillmoor::testing
