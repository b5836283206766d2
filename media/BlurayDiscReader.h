#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/AppLogger.h"

struct bluray;

namespace quillmoor {

// One elementary stream of a title; the names come from the tables below.
struct BlurayStreamInfo {
    uint16_t pid = 0;
    std::string codecName;
    uint8_t codingType = 0;
    std::string formatName;
    std::string rateName;
    std::string language;
    std::optional<std::string> channelLayout;
    std::optional<std::string> resolution;
    std::optional<std::string> aspectRatio;

    bool operator==(const BlurayStreamInfo&) const = default;
};

struct BlurayChapterInfo {
    uint32_t index = 0;
    double startSeconds = 0;
    double durationSeconds = 0;
    uint32_t clipRef = 0;

    bool operator==(const BlurayChapterInfo&) const = default;
};

// One clip (stream file) of a title, in playback order.
struct BlurayClipInfo {
    std::string clipID;
    uint32_t packetCount = 0;
    double startTimeSeconds = 0;
    double inTimeSeconds = 0;
    double outTimeSeconds = 0;
    uint8_t videoStreamCount = 0;
    uint8_t audioStreamCount = 0;
    uint8_t pgStreamCount = 0;

    bool operator==(const BlurayClipInfo&) const = default;
};

// One title of a disc. `index` is the title number in the disc library's title list.
struct BlurayTitleInfo {
    uint32_t index = 0;
    uint32_t playlist = 0;
    double durationSeconds = 0;
    uint32_t clipCount = 0;
    uint8_t angleCount = 0;
    uint32_t chapterCount = 0;
    std::vector<BlurayChapterInfo> chapters;
    std::vector<BlurayClipInfo> clips;
    std::vector<BlurayStreamInfo> videoStreams;
    std::vector<BlurayStreamInfo> audioStreams;
    std::vector<BlurayStreamInfo> subtitleStreams;

    bool operator==(const BlurayTitleInfo&) const = default;
};

struct BlurayTocEntry {
    uint32_t titleNumber = 0;
    std::optional<std::string> titleName;

    bool operator==(const BlurayTocEntry&) const = default;
};

// Disc-level information.
struct BlurayDiscSummary {
    std::optional<std::string> discName;
    uint8_t discSetNumber = 1;
    uint8_t discSetCount = 1;
    uint32_t titleCount = 0;
    std::vector<BlurayTocEntry> tocEntries;

    bool operator==(const BlurayDiscSummary&) const = default;
};

enum class BlurayContentType { movie, tvSeason, ambiguous };

std::string_view rawValue(BlurayContentType type);

// Reads one unencrypted Blu-ray folder through libbluray: its titles, disc information and main
// title, and, once a title is selected, the title's transport-stream bytes with seeking by time.
// Calls are serialised on the reader; each caller opens a reader of its own. The disc is closed
// when the reader is destroyed.
class BlurayDiscReader {
  public:
    // Time values of the disc library count 90 kHz ticks.
    static constexpr double kTicksPerSecond = 90000.0;

    // Nothing (after one error line) when the folder cannot be opened as a disc.
    static std::unique_ptr<BlurayDiscReader> open(const std::string& path);
    ~BlurayDiscReader();

    BlurayDiscReader(const BlurayDiscReader&) = delete;
    BlurayDiscReader& operator=(const BlurayDiscReader&) = delete;

    // The relevant titles (duplicate titles and clips filtered out) of at least the given length;
    // titles whose information cannot be read are left out.
    std::vector<BlurayTitleInfo> titles(uint32_t minimumLength);
    // The main title of the last title list; 0 when the library names none.
    uint32_t mainTitleIndex();
    BlurayDiscSummary discInfo();

    bool selectTitle(uint32_t titleIndex);
    // At most `maxBytes` bytes of the selected title; empty at its end or on a read error.
    std::string read(int64_t maxBytes);
    // The library's result: the new byte position, negative on failure.
    int64_t seek(double seconds);
    uint64_t currentTimeTicks();

    const std::string& discPath() const { return discPath_; }

  private:
    BlurayDiscReader(::bluray* bd, std::string path);

    std::mutex lock_;
    AppLogger logger_{std::string(AppLogger::kSubsystem), "BlurayDiscReader"};
    ::bluray* const bd_;
    const std::string discPath_;
};

// Names of the disc library's stream codes.
std::string blurayCodecName(uint8_t codingType);
std::string blurayFormatName(uint8_t format, uint8_t codingType);
std::string blurayRateName(uint8_t rate, uint8_t codingType);
std::optional<std::string> blurayChannelLayout(uint8_t format, uint8_t codingType);
std::optional<std::string> blurayResolution(uint8_t format, uint8_t codingType);

// Decides whether a disc's titles make one movie or a season of a show.
BlurayContentType classifyBlurayContent(const std::vector<BlurayTitleInfo>& titles);

// True when the video elementary-stream bytes hold a random-access point for the codec
// ("h264", "hevc"/"h265", "mpeg1"/"mpeg2", "vc1"; any case).
bool containsVideoRandomAccessPoint(std::string_view bytes, std::string_view codecName);

}  // namespace quillmoor
