#include "media/NativeRemuxV2Index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

namespace quillmoor {

namespace {

// Matroska element IDs, with their length markers.
constexpr uint64_t kEBML = 0x1A45DFA3;
constexpr uint64_t kSegment = 0x18538067;
constexpr uint64_t kSeekHead = 0x114D9B74;
constexpr uint64_t kSeek = 0x4DBB;
constexpr uint64_t kSeekID = 0x53AB;
constexpr uint64_t kSeekPosition = 0x53AC;
constexpr uint64_t kInfo = 0x1549A966;
constexpr uint64_t kTimecodeScale = 0x2AD7B1;
constexpr uint64_t kDuration = 0x4489;
constexpr uint64_t kTracks = 0x1654AE6B;
constexpr uint64_t kTrackEntry = 0xAE;
constexpr uint64_t kTrackNumber = 0xD7;
constexpr uint64_t kTrackType = 0x83;
constexpr uint64_t kCues = 0x1C53BB6B;
constexpr uint64_t kCuePoint = 0xBB;
constexpr uint64_t kCueTime = 0xB3;
constexpr uint64_t kCueTrackPositions = 0xB7;
constexpr uint64_t kCueTrack = 0xF7;
constexpr uint64_t kCueClusterPosition = 0xF1;
constexpr uint64_t kCueRelativePosition = 0xF0;
constexpr uint64_t kCueBlockNumber = 0x5378;

[[noreturn]] void invalid(const char* message) {
    throw NativeRemuxV2IndexError::invalidSource(message);
}

// The data range of an element found during the scan.
struct Range {
    int64_t start = 0;
    int64_t end = 0;
};

}  // namespace

const NativeRemuxV2Segment& NativeRemuxV2Index::segment(double seconds) const {
    const double t = std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
    const auto after =
        std::upper_bound(segments.begin(), segments.end(), t,
                         [](double time, const NativeRemuxV2Segment& s) { return time < s.startSeconds; });
    const auto k = static_cast<std::size_t>(after - segments.begin());
    return segments[k == 0 ? 0 : k - 1];
}

std::pair<uint64_t, int> NativeRemuxV2EBMLReader::readVariableInteger(int64_t offset, int64_t limit,
                                                                      bool keepingMarker) {
    if (offset >= limit) invalid("Truncated EBML integer.");
    const uint8_t first = source_.byte(offset);
    if (first == 0) invalid("Invalid EBML integer.");
    const int length = std::countl_zero(first) + 1;
    if (offset + length > limit) invalid("Truncated EBML integer.");
    uint64_t value = keepingMarker ? first : (first & (0xFFu >> length));
    for (int i = 1; i < length; ++i) value = (value << 8) | source_.byte(offset + i);
    return {value, length};
}

NativeRemuxV2EBMLReader::ElementHeader NativeRemuxV2EBMLReader::readElementHeader(int64_t offset,
                                                                                  int64_t parentEnd) {
    if (offset < 0 || offset >= parentEnd || parentEnd > source_.count())
        invalid("Invalid EBML element offset.");
    const auto [id, idLength] = readVariableInteger(offset, parentEnd, true);
    const auto [size, sizeLength] = readVariableInteger(offset + idLength, parentEnd, false);
    ElementHeader header{id, offset, offset + idLength + sizeLength, 0};
    const uint64_t unknown = (uint64_t{1} << (7 * sizeLength)) - 1;
    if (size == unknown) {
        header.dataEnd = parentEnd;
    } else {
        if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - header.dataStart) ||
            header.dataStart + static_cast<int64_t>(size) > parentEnd) {
            invalid("EBML element extends beyond its parent.");
        }
        header.dataEnd = header.dataStart + static_cast<int64_t>(size);
    }
    return header;
}

uint64_t NativeRemuxV2EBMLReader::readUnsigned(const ElementHeader& element) {
    const int64_t length = element.dataEnd - element.dataStart;
    if (length < 1 || length > 8) invalid("Invalid EBML unsigned integer.");
    uint64_t value = 0;
    for (int64_t i = 0; i < length; ++i) value = (value << 8) | source_.byte(element.dataStart + i);
    return value;
}

double NativeRemuxV2EBMLReader::readFloat(const ElementHeader& element) {
    const int64_t length = element.dataEnd - element.dataStart;
    if (length < 1 || length > 8) invalid("Invalid EBML unsigned integer.");
    if (length != 4 && length != 8) invalid("Unsupported EBML float size.");
    const uint64_t bits = readUnsigned(element);
    if (length == 4) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits)));
    return std::bit_cast<double>(bits);
}

// Calls `visit` with each child header of [start, end).
template <class Visit>
void forEachChild(NativeRemuxV2EBMLReader& reader, int64_t start, int64_t end, Visit visit) {
    for (int64_t at = start; at < end;) {
        const auto child = reader.readElementHeader(at, end);
        visit(child);
        at = child.dataEnd;
    }
}

void NativeRemuxV2EBMLReader::parseSeekHead(int64_t dataStart, int64_t dataEnd) {
    forEachChild(*this, dataStart, dataEnd, [&](const ElementHeader& seek) {
        if (seek.id != kSeek) return;
        std::optional<uint64_t> id;
        std::optional<uint64_t> position;
        forEachChild(*this, seek.dataStart, seek.dataEnd, [&](const ElementHeader& field) {
            if (field.id == kSeekID) id = readUnsigned(field);
            if (field.id == kSeekPosition) position = readUnsigned(field);
        });
        if (!id || !position) return;
        if (*position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - segmentDataStart_))
            return;
        seekPositions_[*id] = segmentDataStart_ + static_cast<int64_t>(*position);
    });
}

void NativeRemuxV2EBMLReader::followChainedSeekHeads() {
    std::set<int64_t> visited;
    for (int hop = 0; hop < kMaxSeekHeadHops; ++hop) {
        const auto found = seekPositions_.find(kSeekHead);
        if (found == seekPositions_.end()) return;
        const int64_t position = found->second;
        if (visited.contains(position) || position < segmentDataStart_ || position >= segmentEnd_) return;
        visited.insert(position);
        const ElementHeader header = readElementHeader(position, segmentEnd_);
        if (header.id != kSeekHead) return;
        parseSeekHead(header.dataStart, header.dataEnd);
    }
}

std::pair<uint64_t, double> NativeRemuxV2EBMLReader::parseInfo(int64_t dataStart, int64_t dataEnd) {
    uint64_t scale = 1'000'000;
    double duration = 0;
    forEachChild(*this, dataStart, dataEnd, [&](const ElementHeader& child) {
        if (child.id == kTimecodeScale) scale = readUnsigned(child);
        if (child.id == kDuration) duration = readFloat(child);
    });
    return {scale, duration * static_cast<double>(scale) / 1e9};
}

std::vector<uint64_t> NativeRemuxV2EBMLReader::parseVideoTrackNumbers(int64_t dataStart, int64_t dataEnd) {
    std::vector<uint64_t> numbers;
    forEachChild(*this, dataStart, dataEnd, [&](const ElementHeader& entry) {
        if (entry.id != kTrackEntry) return;
        std::optional<uint64_t> number;
        std::optional<uint64_t> type;
        forEachChild(*this, entry.dataStart, entry.dataEnd, [&](const ElementHeader& field) {
            if (field.id == kTrackNumber) number = readUnsigned(field);
            if (field.id == kTrackType) type = readUnsigned(field);
        });
        if (number && type == 1u) numbers.push_back(*number);
    });
    return numbers;
}

std::vector<double> NativeRemuxV2EBMLReader::parseCueTimes(int64_t dataStart, int64_t dataEnd,
                                                           uint64_t videoTrackNumber,
                                                           uint64_t timecodeScaleNanoseconds) {
    std::vector<NativeRemuxV2Cue> cues;
    forEachChild(*this, dataStart, dataEnd, [&](const ElementHeader& point) {
        if (point.id != kCuePoint) return;
        std::optional<uint64_t> time;
        std::vector<NativeRemuxV2CueAddress> addresses;
        forEachChild(*this, point.dataStart, point.dataEnd, [&](const ElementHeader& child) {
            if (child.id == kCueTime) time = readUnsigned(child);
            if (child.id != kCueTrackPositions) return;
            std::optional<uint64_t> track, cluster, relative, block;
            forEachChild(*this, child.dataStart, child.dataEnd, [&](const ElementHeader& field) {
                if (field.id == kCueTrack) track = readUnsigned(field);
                if (field.id == kCueClusterPosition) cluster = readUnsigned(field);
                if (field.id == kCueRelativePosition) relative = readUnsigned(field);
                if (field.id == kCueBlockNumber) block = readUnsigned(field);
            });
            if (track != videoTrackNumber || !cluster || static_cast<int64_t>(*cluster) < 0) return;
            NativeRemuxV2CueAddress address{*cluster, NativeRemuxV2CueAddress::BlockNumber{1}};
            if (relative && *relative < (uint64_t{1} << 32)) {
                address.locator = NativeRemuxV2CueAddress::RelativePosition{*relative};
            } else if (block && *block >= 1 && *block <= 65'535) {
                address.locator = NativeRemuxV2CueAddress::BlockNumber{*block};
            }
            addresses.push_back(address);
        });
        if (!time) return;
        for (const auto& address : addresses) cues.push_back({*time, address});
    });
    std::stable_sort(cues.begin(), cues.end(),
                     [](const auto& a, const auto& b) { return a.timeUnits < b.timeUnits; });
    std::set<NativeRemuxV2CueAddress> seenAddresses;
    std::set<uint64_t> seenTimes;
    std::vector<double> times;
    for (const NativeRemuxV2Cue& cue : cues) {
        if (!seenAddresses.insert(cue.address).second) continue;
        if (!seenTimes.insert(cue.timeUnits).second) continue;
        times.push_back(static_cast<double>(cue.timeUnits) * static_cast<double>(timecodeScaleNanoseconds) /
                        1e9);
    }
    if (times.size() < 2) throw NativeRemuxV2IndexError::missingCues();
    return times;
}

std::vector<double> NativeRemuxV2EBMLReader::trimCueBoundaries(std::vector<double> times,
                                                               double durationSeconds) {
    if (times.size() <= 1) return times;
    std::size_t i = 1;
    while (i < times.size()) {
        if (times[i] - times[i - 1] < kMinimumSegmentSeconds) {
            if (i == 1) {
                times.erase(times.begin() + 1);
            } else {
                times.erase(times.begin() + static_cast<std::ptrdiff_t>(i - 1));
                --i;
            }
        } else {
            ++i;
        }
    }
    while (times.size() > 1 && durationSeconds - times.back() < kMinimumSegmentSeconds) times.pop_back();
    return times;
}

NativeRemuxV2Index NativeRemuxV2EBMLReader::buildIndex(const std::string& cacheKey,
                                                       const pb::SourceFileFingerprint& fingerprint,
                                                       int32_t videoTrackOrdinal,
                                                       double fallbackDurationSeconds) {
    const int64_t count = source_.count();
    ElementHeader top = readElementHeader(0, count);
    if (top.id != kEBML) invalid("Remux HLS v2 currently supports Matroska/WebM sources only.");
    while (true) {
        if (top.dataEnd >= count) invalid("Matroska Segment element is missing.");
        top = readElementHeader(top.dataEnd, count);
        if (top.id == kSegment) break;
    }
    segmentDataStart_ = top.dataStart;
    segmentEnd_ = top.dataEnd;

    std::optional<Range> info, tracks, cues;
    for (int64_t at = segmentDataStart_; at < segmentEnd_;) {
        const ElementHeader child = readElementHeader(at, segmentEnd_);
        if (child.id == kSeekHead) parseSeekHead(child.dataStart, child.dataEnd);
        if (child.id == kInfo) info = Range{child.dataStart, child.dataEnd};
        if (child.id == kTracks) tracks = Range{child.dataStart, child.dataEnd};
        if (child.id == kCues) cues = Range{child.dataStart, child.dataEnd};
        at = child.dataEnd;
        if (info && tracks && seekPositions_.contains(kCues)) break;
    }
    followChainedSeekHeads();
    const auto resolve = [&](std::optional<Range>& range, uint64_t id) {
        if (range) return;
        const auto found = seekPositions_.find(id);
        if (found == seekPositions_.end() || found->second < segmentDataStart_ ||
            found->second >= segmentEnd_)
            return;
        const ElementHeader header = readElementHeader(found->second, segmentEnd_);
        if (header.id == id) range = Range{header.dataStart, header.dataEnd};
    };
    resolve(info, kInfo);
    resolve(tracks, kTracks);
    resolve(cues, kCues);
    if (!info || !tracks || !cues) throw NativeRemuxV2IndexError::missingCues();

    const auto [scale, infoDuration] = parseInfo(info->start, info->end);
    const std::vector<uint64_t> videoTracks = parseVideoTrackNumbers(tracks->start, tracks->end);
    if (videoTrackOrdinal < 0 || static_cast<std::size_t>(videoTrackOrdinal) >= videoTracks.size()) {
        invalid("Selected Matroska video track is unavailable.");
    }
    const uint64_t trackNumber = videoTracks[static_cast<std::size_t>(videoTrackOrdinal)];
    const std::vector<double> cueTimes = parseCueTimes(cues->start, cues->end, trackNumber, scale);

    const double first = cueTimes.front();
    const double last = cueTimes.back();
    const double previous = cueTimes[cueTimes.size() - 2];
    double duration = infoDuration > 0 ? infoDuration : fallbackDurationSeconds;
    if (!std::isfinite(duration) || duration <= first) invalid("Matroska duration is unavailable.");
    if (duration <= last) {
        if (std::isfinite(fallbackDurationSeconds) && fallbackDurationSeconds > last) {
            duration = fallbackDurationSeconds;
        } else {
            duration = last + (last - previous > 0 ? last - previous : kAssumedLastIntervalSeconds);
        }
    }
    const std::vector<double> boundaries = trimCueBoundaries(cueTimes, duration);
    if (boundaries.empty() || duration - first < kMinimumSegmentSeconds) {
        invalid("Matroska cue table has no interval long enough for independent A/V generation.");
    }

    NativeRemuxV2Index index;
    index.cacheKey = cacheKey;
    index.sourceSizeBytes = fingerprint.size_bytes();
    index.sourceModifiedAtUnixMs = fingerprint.modified_at_unix_ms();
    index.sourceEntityTag = fingerprint.entity_tag();
    index.durationSeconds = duration;
    index.videoTrackNumber = trackNumber;
    index.videoTrackOrdinal = videoTrackOrdinal;
    index.timecodeScaleNanoseconds = scale;
    for (std::size_t i = 0; i < boundaries.size(); ++i) {
        const double end = i + 1 < boundaries.size() ? boundaries[i + 1] : duration;
        index.segments.push_back({static_cast<int>(i), boundaries[i], end - boundaries[i]});
    }
    index.createdAt = std::chrono::system_clock::now();
    return index;
}

}  // namespace quillmoor
