#include "foundation/BoundedRemoteImageFetcher.h"

#include "foundation/CancellationError.h"
#include "support/LoopbackSwitch.h"
#include "support/TestCertificate.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <chrono>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using Error = BoundedRemoteImageFetchError;
using Policy = BoundedRemoteImageFetcher::Policy;
using test::ScopedLoopbackSwitch;
using test::TestHttpServer;

enum class Format { jpeg, png, webp, gif };

// Encodes a grey image of the given size; `orientation` is written into the JPEG's EXIF data.
std::string makeImage(int width, int height, Format format = Format::jpeg, int orientation = 0) {
    VIPS_INIT("quillmoor-tests");
    VipsImage* black = nullptr;
    VipsImage* grey = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
    EXPECT_EQ(vips_linear1(black, &grey, 1.0, 128.0, "uchar", TRUE, nullptr), 0);
    g_object_unref(black);
    if (orientation) vips_image_set_int(grey, VIPS_META_ORIENTATION, orientation);
    void* buffer = nullptr;
    size_t length = 0;
    int status = -1;
    switch (format) {
        case Format::jpeg:
            status = vips_jpegsave_buffer(grey, &buffer, &length, nullptr);
            break;
        case Format::png:
            status = vips_pngsave_buffer(grey, &buffer, &length, nullptr);
            break;
        case Format::webp:
            status = vips_webpsave_buffer(grey, &buffer, &length, nullptr);
            break;
        case Format::gif:
            status = vips_gifsave_buffer(grey, &buffer, &length, nullptr);
            break;
    }
    g_object_unref(grey);
    EXPECT_EQ(status, 0) << vips_error_buffer();
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

std::pair<int, int> jpegSize(const std::string& bytes) {
    VipsImage* image = nullptr;
    EXPECT_EQ(vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &image, nullptr), 0);
    std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
    g_object_unref(image);
    return size;
}

template <class Operation>
Error captureError(Operation operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected a BoundedRemoteImageFetchError";
    return Error::rejectedURL();
}

TEST(BoundedRemoteImageFetcher, ErrorTextsAndEquality) {
    EXPECT_STREQ(Error::httpStatus(404).what(), "Remote image fetch failed (HTTP 404)");
    EXPECT_STREQ(Error::responseTooLarge(5000000).what(), "Remote image exceeds the 5000000-byte limit");
    EXPECT_STREQ(Error::dimensionsTooLarge(12000, 40000000).what(),
                 "Remote image exceeds the 12000-pixel dimension or 40000000-pixel area limit");
    EXPECT_STREQ(Error::notAnImage().what(), "Remote response is not a decodable image");
    EXPECT_EQ(Error::httpStatus(404), Error::httpStatus(404));
    EXPECT_FALSE(Error::httpStatus(404) == Error::httpStatus(500));
}

TEST(BoundedRemoteImageFetcher, PixelLimits) {
    const Policy& policy = Policy::standard();
    EXPECT_NO_THROW(BoundedRemoteImageFetcher::validateDimensions(makeImage(12000, 3333), policy));
    EXPECT_NO_THROW(BoundedRemoteImageFetcher::validateDimensions(makeImage(8000, 5000), policy));
    const auto tooLarge = Error::dimensionsTooLarge(12000, 40000000);
    EXPECT_EQ(
        captureError([&] { BoundedRemoteImageFetcher::validateDimensions(makeImage(12001, 1), policy); }),
        tooLarge);
    EXPECT_EQ(
        captureError([&] { BoundedRemoteImageFetcher::validateDimensions(makeImage(8000, 5001), policy); }),
        tooLarge);
    for (Format format : {Format::png, Format::webp, Format::gif})
        EXPECT_NO_THROW(BoundedRemoteImageFetcher::validateDimensions(makeImage(40, 30, format), policy));
}

TEST(BoundedRemoteImageFetcher, NonImageBytesAreRefused) {
    const Policy& policy = Policy::standard();
    const std::string jpeg = makeImage(200, 100);
    const std::vector<std::string> notImages = {
        "",
        "<html>not an image</html>",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>",
        std::string("BM") + std::string(60, '\0'),  // a format not accepted
        jpeg.substr(0, 3) + std::string(500, 'x'),  // JPEG magic, garbage after
        jpeg.substr(0, jpeg.size() / 2),            // truncated JPEG
    };
    for (const auto& bytes : notImages) {
        EXPECT_EQ(captureError([&] { BoundedRemoteImageFetcher::validateDimensions(bytes, policy); }),
                  Error::notAnImage())
            << bytes.size() << " bytes";
        EXPECT_FALSE(BoundedRemoteImageFetcher::isJPEGData(bytes, policy));
    }
    EXPECT_TRUE(BoundedRemoteImageFetcher::isJPEGData(jpeg, policy));
    EXPECT_FALSE(BoundedRemoteImageFetcher::isJPEGData(makeImage(20, 20, Format::png), policy));
}

TEST(BoundedRemoteImageFetcher, DownsampledJPEG) {
    const Policy& policy = Policy::standard();
    auto convert = [&](const std::string& bytes, int w, int h) {
        return jpegSize(BoundedRemoteImageFetcher::downsampledJPEG(bytes, w, h, 80, policy));
    };
    EXPECT_EQ(convert(makeImage(1000, 500), 300, 300), std::make_pair(300, 150));
    EXPECT_EQ(convert(makeImage(100, 50), 300, 300), std::make_pair(100, 50));
    EXPECT_EQ(convert(makeImage(1000, 500, Format::jpeg, 6), 300, 300), std::make_pair(150, 300));
    EXPECT_EQ(convert(makeImage(400, 400, Format::png), 100, 50), std::make_pair(50, 50));
    const std::string image = makeImage(100, 50);
    EXPECT_EQ(captureError([&] { BoundedRemoteImageFetcher::downsampledJPEG(image, 13000, 10, 80, policy); }),
              Error::thumbnailGenerationFailed());
    EXPECT_EQ(captureError([&] { BoundedRemoteImageFetcher::downsampledJPEG(image, 0, 10, 80, policy); }),
              Error::thumbnailGenerationFailed());
    EXPECT_EQ(captureError([&] { BoundedRemoteImageFetcher::downsampledJPEG("text", 10, 10, 80, policy); }),
              Error::thumbnailGenerationFailed());

    EXPECT_DOUBLE_EQ(BoundedRemoteImageFetcher::compressionQuality(80), 0.8);
    EXPECT_DOUBLE_EQ(BoundedRemoteImageFetcher::compressionQuality(150), 1.0);
    for (int quality : {1, 0, -5})
        EXPECT_DOUBLE_EQ(BoundedRemoteImageFetcher::compressionQuality(quality), 0.01);
}

TEST(BoundedRemoteImageFetcher, URLRulesOfThePolicies) {
    test::ScopedLoopbackSwitch off(false);
    for (const char* url :
         {"http://example.com/a.jpg", "HTTPS://cdn.example.org/x.png", " https://example.com/y "})
        EXPECT_TRUE(isAllowedByFeedURLRules(url)) << url;
    for (const char* url :
         {"ftp://example.com/a.jpg", "http://user:pw@example.com/a.jpg", "http://127.0.0.1/a.jpg",
          "http://nas/a.jpg", "http://[::1]/x", "http://169.254.169.254/latest", "file:///etc/passwd"})
        EXPECT_FALSE(isAllowedByFeedURLRules(url)) << url;
    for (const char* url : {"https://i.ytimg.com/vi/abc/hq720.jpg", "https://yt3.ggpht.com/a",
                            "https://lh3.googleusercontent.com/b"})
        EXPECT_TRUE(isAllowedByYouTubeImageRules(url)) << url;
    for (const char* url : {"http://i.ytimg.com/vi/abc/hq720.jpg", "https://evilytimg.com/x",
                            "https://u@i.ytimg.com/x", "https://example.com/x"})
        EXPECT_FALSE(isAllowedByYouTubeImageRules(url)) << url;
    const Policy& standard = Policy::standard();
    EXPECT_EQ(standard.maxBytes, 5000000);
    EXPECT_EQ(standard.maxPixelDimension, 12000);
    EXPECT_EQ(standard.maxPixels, 40000000);
    EXPECT_TRUE(standard.userAgent.starts_with("Quillmoor/"));
    EXPECT_EQ(Policy::youTubeImage().userAgent,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/605 Quillmoor/1");
}

// Downloads from a local server standing in for a remote one (test-only loopback switch on).
class RemoteFetchTest : public ::testing::Test {
  protected:
    RemoteFetchTest() {
        policy_ = Policy::standard();
        policy_.maxBytes = 100'000;
        policy_.requestTimeout = 0.4;
        policy_.resourceTimeout = 2;
        image_ = makeImage(64, 48);
        server_.serve("/image.jpg", 200, image_, "image/jpeg");
    }

    ScopedLoopbackSwitch loopback_{true};
    TestHttpServer server_;
    BoundedRemoteImageFetcher fetcher_;
    Policy policy_;
    std::string image_;
};

TEST_F(RemoteFetchTest, FetchesAndValidates) {
    EXPECT_EQ(fetcher_.fetchData(server_.url("/image.jpg"), policy_), image_);
    const auto request = server_.requests().back();
    EXPECT_EQ(request.headers.at("accept"), "image/*,*/*;q=0.8");
    EXPECT_EQ(request.headers.at("user-agent"), policy_.userAgent);

    server_.serve("/text", 200, "hello, I am text", "image/png");
    server_.serve("/huge-pixels.jpg", 200, makeImage(12001, 1), "image/jpeg");
    EXPECT_EQ(captureError([&] { fetcher_.fetchData(server_.url("/text"), policy_); }), Error::notAnImage());
    EXPECT_EQ(captureError([&] { fetcher_.fetchData(server_.url("/huge-pixels.jpg"), policy_); }),
              Error::dimensionsTooLarge(12000, 40000000));
    EXPECT_EQ(captureError([&] { fetcher_.fetchData(server_.url("/missing"), policy_); }),
              Error::httpStatus(404));
}

TEST_F(RemoteFetchTest, RefusedURLsMakeNoRequest) {
    ScopedLoopbackSwitch off(false);
    EXPECT_EQ(captureError([&] { fetcher_.fetchData(server_.url("/image.jpg"), policy_); }),
              Error::rejectedURL());
    EXPECT_EQ(captureError([&] { fetcher_.fetchValidatedImage({}, policy_); }), Error::rejectedURL());
    EXPECT_EQ(server_.requestCount("/image.jpg"), 0);
}

TEST_F(RemoteFetchTest, RedirectToRefusedHostEndsAsItsStatus) {
    server_.serve("/to-private", 302, "", "text/plain", {{"Location", "http://192.168.1.1/x.jpg"}});
    server_.serve("/to-image", 301, "", "text/plain", {{"Location", "/image.jpg"}});
    EXPECT_EQ(captureError([&] { fetcher_.fetchData(server_.url("/to-private"), policy_); }),
              Error::httpStatus(302));
    EXPECT_EQ(fetcher_.fetchData(server_.url("/to-image"), policy_), image_);
}

TEST_F(RemoteFetchTest, ByteCap) {
    const auto cap = Error::responseTooLarge(100'000);
    // Announced too large: refused before the body is read (the server never sends it).
    server_.route("/announced", [](const TestHttpServer::Request&, TestHttpServer::Connection& connection) {
        connection.write(TestHttpServer::headOnly(200, "image/jpeg", {{"Content-Length", "100001"}}));
        connection.sleepFor(5s);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(captureError([&] { fetcher_.fetchData(server_.url("/announced"), policy_); }), cap);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // Unannounced bodies: exactly the cap is accepted, one byte more is not.
    auto serveUnannounced = [&](const std::string& path, std::string body) {
        server_.route(path, [body](const TestHttpServer::Request&, TestHttpServer::Connection& connection) {
            connection.write(TestHttpServer::headOnly(200, "image/jpeg"));
            connection.write(body);
        });
    };
    std::string exact = image_ + std::string(100'000 - image_.size(), '\0');
    serveUnannounced("/exact", exact);
    serveUnannounced("/over", exact + "x");
    EXPECT_EQ(fetcher_.fetchData(server_.url("/exact"), policy_).size(), 100'000u);
    EXPECT_EQ(captureError([&] { fetcher_.fetchData(server_.url("/over"), policy_); }), cap);

    // A loader that returns more than the cap is caught too.
    BoundedRemoteImageFetcher generous(
        [&](const std::string&, const Policy&, std::stop_token) { return exact + "x"; });
    EXPECT_EQ(captureError([&] { generous.fetchData("http://example.com/a.jpg", policy_); }), cap);
}

TEST_F(RemoteFetchTest, TimeCapAndCancellation) {
    server_.route("/stall", [&](const TestHttpServer::Request&, TestHttpServer::Connection& connection) {
        connection.write(TestHttpServer::headOnly(200, "image/jpeg"));
        connection.write(image_.substr(0, 10));
        connection.sleepFor(5s);
    });
    try {
        fetcher_.fetchData(server_.url("/stall"), policy_);
        FAIL() << "expected a time-out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timedOut);
    }

    // Cancelling during the body ends with the cancellation and no further candidate is tried.
    policy_.requestTimeout = 5;
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    EXPECT_THROW(fetcher_.fetchValidatedImage({server_.url("/stall"), server_.url("/image.jpg")}, policy_,
                                              stop.get_token()),
                 CancellationError);
    canceller.join();
    EXPECT_EQ(server_.requestCount("/image.jpg"), 0);
}

TEST_F(RemoteFetchTest, CandidatesAreTriedInOrder) {
    EXPECT_EQ(fetcher_.fetchValidatedImage({server_.url("/missing"), "ftp://x/y", server_.url("/image.jpg")},
                                           policy_),
              image_);
    EXPECT_EQ(captureError([&] {
                  fetcher_.fetchValidatedImage({"ftp://example.com/x.jpg", server_.url("/missing")}, policy_);
              }),
              Error::httpStatus(404));
    EXPECT_EQ(captureError([&] {
                  fetcher_.fetchValidatedImage({server_.url("/missing"), "ftp://example.com/x.jpg"}, policy_);
              }),
              Error::rejectedURL());
}

// The YouTube image policy allows only https on fixed public hosts; the test host map and extra CA
// put a local stand-in under the real name.
TEST(BoundedRemoteImageFetcherTLS, YouTubeImagePolicyReachesStandInUnderItsRealName) {
    ScopedLoopbackSwitch on(true);
    test::TestCertificate certificate({"i.ytimg.com"});
    TestHttpServer server(&certificate);
    const std::string image = makeImage(32, 18);
    server.serve("/vi/abcdefghijk/hq720.jpg", 200, image, "image/jpeg");
    const std::string port = std::to_string(server.port());
    HttpClient::setTestOverrides({{"i.ytimg.com:" + port + ":127.0.0.1"}, certificate.caFile().string()});
    struct Restore {
        ~Restore() { HttpClient::setTestOverrides({}); }
    } restore;

    BoundedRemoteImageFetcher fetcher;
    const Policy policy = Policy::youTubeImage();
    EXPECT_EQ(fetcher.fetchData("https://i.ytimg.com:" + port + "/vi/abcdefghijk/hq720.jpg", policy), image);
    EXPECT_EQ(server.requests().back().headers.at("user-agent"), policy.userAgent);
    EXPECT_EQ(captureError([&] { fetcher.fetchData(server.url("/vi/abcdefghijk/hq720.jpg"), policy); }),
              Error::rejectedURL());
}

}  // namespace
}  // namespace quillmoor
