#pragma once

// Writes small unencrypted Blu-ray folders for tests: index, movie objects, one playlist per
// title and one clip information file plus stream file per clip, with the durations the test
// chooses. Every clip declares one H.264 video (PID 0x1011), one AC-3 5.1 audio in English
// (0x1100) and one graphics subtitle in French (0x1200); the stream bytes are whatever transport
// stream the test hands over (192-byte packets), padded to whole 6144-byte units.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoor::test {

struct BlurayFixtureClip {
    std::string clipID;  // five digits: names BDMV/CLIPINF/<id>.clpi and BDMV/STREAM/<id>.m2ts
    double seconds = 0;
};

struct BlurayFixtureTitle {
    uint32_t playlist = 0;  // BDMV/PLAYLIST/<5 digits>.mpls
    std::vector<BlurayFixtureClip> clips;
    std::vector<double> chapterStarts;  // seconds from the title start; none gives no chapters
};

inline constexpr uint16_t kBlurayFixtureVideoPID = 0x1011;
inline constexpr uint16_t kBlurayFixtureAudioPID = 0x1100;
inline constexpr uint16_t kBlurayFixtureSubtitlePID = 0x1200;

class BlurayDiscWriter {
  public:
    // Writes <folder>/BDMV with every title; `m2ts` is copied (padded) into every clip's stream file.
    static void write(const std::filesystem::path& folder, const std::vector<BlurayFixtureTitle>& titles,
                      const std::string& m2ts) {
        const auto bdmv = folder / "BDMV";
        for (const char* sub : {"PLAYLIST", "CLIPINF", "STREAM", "BACKUP", "AUXDATA"})
            std::filesystem::create_directories(bdmv / sub);
        const std::string stream = padded(m2ts);
        writeFile(bdmv / "index.bdmv", index(titles.size()));
        writeFile(bdmv / "MovieObject.bdmv", movieObjects(titles));
        for (const auto& title : titles) {
            writeFile(bdmv / "PLAYLIST" / (fiveDigits(title.playlist) + ".mpls"), playlist(title));
            for (const auto& clip : title.clips) {
                writeFile(bdmv / "CLIPINF" / (clip.clipID + ".clpi"), clipInfo(clip, stream.size() / 192));
                writeFile(bdmv / "STREAM" / (clip.clipID + ".m2ts"), stream);
            }
        }
    }

  private:
    class Bytes {
      public:
        Bytes& u8(uint32_t v) {
            data.push_back(static_cast<char>(v & 0xFF));
            return *this;
        }
        Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
        Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
        Bytes& text(const std::string& s) {
            data += s;
            return *this;
        }
        Bytes& zeros(std::size_t n) {
            data.append(n, '\0');
            return *this;
        }
        Bytes& bytes(const std::string& s) {
            data += s;
            return *this;
        }
        void patch32(std::size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
        }
        std::size_t size() const { return data.size(); }
        std::string data;
    };

    static uint32_t ticks45k(double seconds) { return static_cast<uint32_t>(seconds * 45000.0 + 0.5); }

    static std::string fiveDigits(uint32_t n) {
        std::string s = std::to_string(n);
        return std::string(5 - std::min<std::size_t>(5, s.size()), '0') + s;
    }

    // A block preceded by its 32-bit length.
    static std::string sized32(const std::string& body) {
        Bytes b;
        b.u32(static_cast<uint32_t>(body.size())).bytes(body);
        return b.data;
    }

    static std::string index(std::size_t titleCount) {
        Bytes b;
        b.text("INDX0200").u32(0).u32(0).zeros(24);
        b.u32(34).zeros(34);  // application information: no preferences, no provider data
        b.patch32(8, static_cast<uint32_t>(b.size()));
        Bytes indexes;
        indexes.u8(0x40).zeros(3).u16(0).u16(0).u32(0);  // first play: movie object 0
        indexes.u8(0x40).zeros(3).u16(0).u16(0).u32(0);  // top menu: movie object 0
        indexes.u16(static_cast<uint32_t>(titleCount));
        for (std::size_t i = 0; i < titleCount; ++i)
            indexes.u8(0x40).zeros(3).u16(0).u16(static_cast<uint32_t>(i)).u32(0);
        b.bytes(sized32(indexes.data));
        return b.data;
    }

    static std::string movieObjects(const std::vector<BlurayFixtureTitle>& titles) {
        Bytes b;
        b.text("MOBJ0200").u32(0).zeros(28);
        Bytes objects;
        objects.u32(0).u16(static_cast<uint32_t>(titles.size()));
        for (const auto& title : titles) {
            // One navigation command each: play the title's playlist.
            objects.u16(0).u16(1);
            objects.u8(0x22).u8(0x80).u16(0).u32(title.playlist).u32(0);
        }
        b.bytes(sized32(objects.data));
        return b.data;
    }

    static std::string streamEntries() {
        Bytes s;
        s.u8(9).u8(1).u16(kBlurayFixtureVideoPID).zeros(6);
        s.u8(5).u8(0x1B).u8(0x61).zeros(3);  // H.264, 1080p, 23.976
        s.u8(9).u8(1).u16(kBlurayFixtureAudioPID).zeros(6);
        s.u8(5).u8(0x81).u8(0x61).text("eng");  // AC-3, 5.1, 48 kHz
        s.u8(9).u8(1).u16(kBlurayFixtureSubtitlePID).zeros(6);
        s.u8(5).u8(0x90).text("fra").zeros(1);  // graphics subtitles
        return s.data;
    }

    static std::string playlist(const BlurayFixtureTitle& title) {
        Bytes b;
        b.text("MPLS0200").u32(0).u32(0).u32(0).zeros(20);
        b.u32(14).u8(0).u8(1).u16(0).zeros(8).u16(0);  // sequential playback
        b.patch32(8, static_cast<uint32_t>(b.size()));
        Bytes list;
        list.u16(0).u16(static_cast<uint32_t>(title.clips.size())).u16(0);
        for (const auto& clip : title.clips) {
            Bytes stn;
            stn.u16(0).u8(1).u8(1).u8(1).u8(0).u8(0).u8(0).u8(0).zeros(5).bytes(streamEntries());
            Bytes item;
            item.text(clip.clipID).text("M2TS").u16(0x0001).u8(0).u32(0).u32(ticks45k(clip.seconds));
            item.zeros(8).u8(0).u8(0).u16(0);
            item.u16(static_cast<uint32_t>(stn.size())).bytes(stn.data);
            list.u16(static_cast<uint32_t>(item.size())).bytes(item.data);
        }
        b.bytes(sized32(list.data));
        b.patch32(12, static_cast<uint32_t>(b.size()));
        Bytes marks;
        marks.u16(static_cast<uint32_t>(title.chapterStarts.size()));
        for (double start : title.chapterStarts) {
            // Find the play item holding the chapter start and the time inside it.
            uint32_t item = 0;
            double rest = start;
            while (item + 1 < title.clips.size() && rest >= title.clips[item].seconds) {
                rest -= title.clips[item].seconds;
                ++item;
            }
            marks.u8(0).u8(1).u16(item).u32(ticks45k(rest)).u16(0xFFFF).u32(0);
        }
        b.bytes(sized32(marks.data));
        return b.data;
    }

    static std::string clipInfo(const BlurayFixtureClip& clip, std::size_t packets) {
        Bytes b;
        b.text("HDMV0200").zeros(20).zeros(12);
        Bytes info;
        info.u16(0).u8(1).u8(1).u32(0).u32(48'000'000).u32(static_cast<uint32_t>(packets)).zeros(128).u16(0);
        b.bytes(sized32(info.data));
        b.patch32(8, static_cast<uint32_t>(b.size()));
        Bytes sequence;
        sequence.u8(0)
            .u8(1)
            .u32(0)
            .u8(1)
            .u8(0)
            .u16(kBlurayFixtureVideoPID)
            .u32(0)
            .u32(0)
            .u32(ticks45k(clip.seconds));
        b.bytes(sized32(sequence.data));
        b.patch32(12, static_cast<uint32_t>(b.size()));
        Bytes program;
        program.u8(0).u8(1).u32(0).u16(0x0100).u8(3).u8(0);
        program.u16(kBlurayFixtureVideoPID).u8(5).u8(0x1B).u8(0x61).u8(0x30).zeros(2);  // 16:9
        program.u16(kBlurayFixtureAudioPID).u8(5).u8(0x81).u8(0x61).text("eng");
        program.u16(kBlurayFixtureSubtitlePID).u8(5).u8(0x90).text("fra").zeros(1);
        b.bytes(sized32(program.data));
        b.patch32(16, static_cast<uint32_t>(b.size()));
        // An entry-point map with one entry point, at the first packet, for the video stream.
        Bytes cpi;
        cpi.u16(0x0001);  // type: entry-point map
        cpi.u8(0).u8(1);  // one stream
        const uint64_t counts =
            (uint64_t{1} << 34) | (uint64_t{1} << 18) | 1;  // stream type 1, 1 coarse, 1 fine
        cpi.u16(kBlurayFixtureVideoPID)
            .u16(static_cast<uint32_t>(counts >> 32))
            .u32(static_cast<uint32_t>(counts));
        cpi.u32(14);  // the stream's map follows this header
        cpi.u32(12);  // its fine table follows the one coarse entry
        cpi.u32(0).u32(0);
        cpi.u32(0x10000000);
        b.bytes(sized32(cpi.data));
        b.patch32(20, static_cast<uint32_t>(b.size()));
        b.u32(0);  // no clip marks
        return b.data;
    }

    // Fills the stream up to whole aligned units (32 packets) with null packets.
    static std::string padded(std::string m2ts) {
        if (m2ts.size() % 192 != 0) throw std::invalid_argument("stream bytes are not 192-byte packets");
        std::string nullPacket(4, '\0');
        nullPacket += "\x47\x1F\xFF\x10";
        nullPacket.append(184, '\xFF');
        while (m2ts.size() % 6144 != 0) m2ts += nullPacket;
        return m2ts;
    }

    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
};

}  // namespace quillmoor::test
