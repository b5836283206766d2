#include "foundation/MediaResourceResponder.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using Kind = MediaResourceRangeRequest::Kind;

TEST(MediaResourceResponderTests, ParsesResourcePaths) {
    const std::vector<std::string> native{"native"};
    EXPECT_EQ(parseMediaResourcePath("/native/s-1/tok_2/video_00001.m4s", native),
              (MediaResourcePath{"s-1", "tok_2", "video_00001.m4s"}));
    for (const char* path : {"native/s/t/a.m4s", "/native/s/t/a.m4s/", "/native//t/a.m4s",
                             "/Native/s/t/a.m4s", "/native/s/t", "/native/s/t/.hidden", "/native/s/t/..",
                             "/native/s%2F/t/a.m4s", "/native/s.1/t/a.m4s", "/native/s/t/x/a.m4s"}) {
        EXPECT_FALSE(parseMediaResourcePath(path, native)) << path;
    }
    EXPECT_TRUE(parseMediaResourcePath("/media/web/s/t/a.ts", {"media", "web"}));
}

TEST(MediaResourceResponderTests, InterpretsRangeHeaders) {
    struct Case {
        std::optional<std::string> header;
        int64_t size;
        Kind kind;
        int64_t offset, length;
    } cases[] = {
        {std::nullopt, 100, Kind::whole, 0, 0},
        {" ", 100, Kind::whole, 0, 0},
        {"bytes=0-", 100, Kind::partial, 0, 100},
        {"BYTES= 10 - 19 ", 100, Kind::partial, 10, 10},
        {"bytes=90-500", 100, Kind::partial, 90, 10},
        {"bytes=-30", 100, Kind::partial, 70, 30},
        {"bytes=-500", 100, Kind::partial, 0, 100},
        {"bytes=+5-5", 100, Kind::partial, 5, 1},
        {"bytes=100-", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=20-10", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=0-1,5-6", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=-", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=-0", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=a-", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=99999999999999999999-", 100, Kind::unsatisfiable, 0, 0},
        {"items=0-1", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
    };
    for (const auto& c : cases) {
        const auto result = parseByteRange(c.header, c.size);
        EXPECT_EQ(result.kind, c.kind) << c.header.value_or("<none>");
        if (c.kind == Kind::partial) {
            EXPECT_EQ(result.range, (MediaResourceByteRange{c.offset, c.length})) << *c.header;
        }
    }
}

TEST(MediaResourceResponderTests, BuildsHeadsForWholeRangeUnsatisfiableAndHEAD) {
    auto [partial, partialBody] = makeFileResponse(false, "bytes=10-19", 100, "video/mp4", "no-cache");
    EXPECT_EQ(
        serializedResponseHead(partial),
        "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 10\r\nAccept-Ranges: "
        "bytes\r\nContent-Range: bytes 10-19/100\r\nCache-Control: no-cache\r\nConnection: "
        "keep-alive\r\n\r\n");
    EXPECT_EQ(partialBody, (MediaResourceByteRange{10, 10}));
    auto [whole, wholeBody] = makeFileResponse(true, std::nullopt, 100, "video/mp4", "no-cache");
    EXPECT_EQ(whole.statusCode, 200);
    EXPECT_EQ(headerValue("content-length", whole.headers), "100");
    EXPECT_FALSE(wholeBody);
    auto [refused, refusedBody] = makeFileResponse(false, "bytes=200-", 100, "video/mp4", "no-cache");
    EXPECT_EQ(refused.statusCode, 416);
    EXPECT_EQ(headerValue("Content-Range", refused.headers), "bytes */100");
    EXPECT_FALSE(headerValue("Content-Type", refused.headers));
    EXPECT_FALSE(refusedBody);
    auto [data, body] = makeDataResponse(false, "#EXTM3U\n", "application/vnd.apple.mpegurl");
    EXPECT_EQ(headerValue("Content-Length", data.headers), "8");
    EXPECT_EQ(body, "#EXTM3U\n");
    EXPECT_FALSE(makeDataResponse(true, "x", "text/plain").second);
}

TEST(MediaResourceResponderTests, ContentTypesAndHostLiterals) {
    EXPECT_EQ(mimeType("video_00001.M4S"), "video/iso.segment");
    EXPECT_EQ(mimeType("audio_00000.ts"), "video/MP2T");
    EXPECT_EQ(mimeType("playlist.m3u8"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(mimeType("dir.d/noextension"), "application/octet-stream");
    EXPECT_EQ(urlHostLiteral(" "), "127.0.0.1");
    EXPECT_EQ(urlHostLiteral("media.local"), "media.local");
    EXPECT_EQ(urlHostLiteral("[fe80::1%eth0]"), "[fe80::1%25eth0]");
}

}  // namespace
}  // namespace quillmoor
