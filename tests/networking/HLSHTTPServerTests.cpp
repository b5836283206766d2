// The HLS file server over real loopback connections, and the request-head rules every HTTP
// listener shares.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "foundation/MediaResourceResponder.h"
#include "networking/HLSHTTPServer.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A raw client: writes bytes as given and reads what comes back.
class RawClient {
  public:
    explicit RawClient(uint16_t port) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    void write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    void shutdownSending() { socket_.shutdown(tcp::socket::shutdown_send); }

    // One response: its head and the Content-Length bytes after it.
    std::string readResponse() {
        while (buffer_.find("\r\n\r\n") == std::string::npos) {
            if (!readMore()) return {};
        }
        const std::size_t headEnd = buffer_.find("\r\n\r\n") + 4;
        const std::size_t lengthAt = buffer_.find("Content-Length: ");
        const std::size_t length = std::stoul(buffer_.substr(lengthAt + 16));
        while (buffer_.size() < headEnd + length) {
            if (!readMore()) return {};
        }
        std::string response = buffer_.substr(0, headEnd + length);
        buffer_.erase(0, headEnd + length);
        return response;
    }

    // True when the server closed the connection (reads end) within the time.
    bool closedWithin(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (!readMore()) return true;
        }
        return false;
    }

  private:
    bool readMore() {
        char chunk[4096];
        boost::system::error_code error;
        const std::size_t count = socket_.read_some(asio::buffer(chunk), error);
        if (error) return false;
        buffer_.append(chunk, count);
        return true;
    }

    asio::io_context context_;
    tcp::socket socket_{context_};
    std::string buffer_;
};

std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

std::string bodyOf(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
}

class HLSHTTPServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.path() / "session-1");
        write("session-1/playlist.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:4.0,\nsegment0.ts\n");
        write("session-1/fixed.m3u8", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n");
        write("session-1/segment0.ts", std::string(20'000, 'G'));
        HLSHTTPServer::Options options;
        options.root = folder.path();
        options.bindAddress = "127.0.0.1";
        options.headTimeoutSeconds = 0.5;
        server = std::make_unique<HLSHTTPServer>(options);
        ServerConfiguration configuration;
        configuration.hlsPort = 0;
        port = server->start(configuration);
    }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(folder.path() / name, std::ios::binary) << content;
    }

    test::TemporaryFolder folder;
    std::unique_ptr<HLSHTTPServer> server;
    uint16_t port = 0;
};

TEST_F(HLSHTTPServerTest, ServesPlaylistsAndSegmentsOverOneKeptConnection) {
    RawClient client(port);
    client.write(get("/session-1/playlist.m3u8?token=1"));
    const std::string playlist = client.readResponse();
    EXPECT_EQ(statusLine(playlist), "HTTP/1.1 200 OK");
    const std::string expected =
        "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXT-X-VERSION:3\n#EXTINF:4.0,\nsegment0.ts\n";
    EXPECT_EQ(bodyOf(playlist), expected);
    EXPECT_NE(playlist.find("Content-Type: application/vnd.apple.mpegurl\r\n"), std::string::npos);
    EXPECT_NE(playlist.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(
        playlist.find("Cache-Control: no-cache\r\nAccess-Control-Allow-Origin: *\r\nConnection: keep-alive"),
        std::string::npos);

    // A playlist with a type is unchanged; doubled slashes are tolerated.
    client.write(get("//session-1//fixed.m3u8"));
    EXPECT_EQ(bodyOf(client.readResponse()), "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n");

    // A missing file keeps the connection open; two pipelined requests are both answered.
    client.write(get("/session-1/missing.ts") + get("/session-1/segment0.ts"));
    const std::string missing = client.readResponse();
    EXPECT_EQ(statusLine(missing), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(bodyOf(missing), "404 Not Found");
    const std::string segment = client.readResponse();
    EXPECT_EQ(statusLine(segment), "HTTP/1.1 200 OK");
    EXPECT_NE(segment.find("Content-Type: video/MP2T\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(segment).size(), 20'000u);
}

TEST_F(HLSHTTPServerTest, RefusesOtherMethodsPathsAndUnsafeNames) {
    struct Case {
        std::string request;
        std::string status;
    };
    const Case cases[] = {
        {"HEAD /session-1/playlist.m3u8 HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"get /session-1/playlist.m3u8 HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {get("/session-1/a/playlist.m3u8"), "HTTP/1.1 404 Not Found"},
        {get("/session-1/.hidden"), "HTTP/1.1 403 Forbidden"},
        {get("/session-1/play%2flist.m3u8"), "HTTP/1.1 403 Forbidden"},
        {get("/session.1/playlist.m3u8"), "HTTP/1.1 403 Forbidden"},
        {get("/session-1/.."), "HTTP/1.1 403 Forbidden"},
    };
    RawClient client(port);
    for (const Case& c : cases) {
        client.write(c.request);
        EXPECT_EQ(statusLine(client.readResponse()), c.status) << c.request;
    }
}

TEST_F(HLSHTTPServerTest, UnreadableRequestsAreAnsweredAndClosed) {
    {
        // A head that never ends within 16,384 bytes.
        RawClient client(port);
        client.write("GET /" + std::string(20'000, 'a'));
        EXPECT_EQ(statusLine(client.readResponse()), "HTTP/1.1 431 Request Header Fields Too Large");
        EXPECT_TRUE(client.closedWithin(std::chrono::seconds(10)));
    }
    {
        // A peer that stops sending halfway through the request line.
        RawClient client(port);
        client.write("GET /sess");
        client.shutdownSending();
        const std::string response = client.readResponse();
        EXPECT_EQ(statusLine(response), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(response.find("Connection: close"), std::string::npos);
        EXPECT_TRUE(client.closedWithin(std::chrono::seconds(10)));
    }
}

TEST_F(HLSHTTPServerTest, TheWholeHeadMustArriveWithinTheDeadline) {
    // A peer that trickles its head, one byte at a time, is cut off although it never paused long.
    RawClient trickler(port);
    const std::string request = get("/session-1/playlist.m3u8");
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    for (char byte : request.substr(0, request.size() - 1)) {
        try {
            trickler.write(std::string(1, byte));
        } catch (const boost::system::system_error&) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(cut || trickler.closedWithin(std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // An idle connection is closed; a prompt one is served.
    RawClient idle(port);
    EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(10)));
    RawClient prompt(port);
    prompt.write(request);
    EXPECT_EQ(statusLine(prompt.readResponse()), "HTTP/1.1 200 OK");
}

TEST(HTTPRequestReadingTest, HeadLimitCountsTheBytesBeforeTheBlankLine) {
    struct Case {
        std::size_t headBytes;
        bool terminated;
        HTTPHeaderAccumulation::Kind expected;
    };
    using Kind = HTTPHeaderAccumulation::Kind;
    const Case cases[] = {{16'384, true, Kind::complete},
                          {16'385, true, Kind::rejected},
                          {16'384, false, Kind::needsMoreData},
                          {16'385, false, Kind::rejected}};
    for (const Case& c : cases) {
        std::string accumulator;
        const std::string bytes = std::string(c.headBytes, 'h') + (c.terminated ? "\r\n\r\n" : "");
        const HTTPHeaderAccumulation result =
            accumulateRequestHeader(bytes, accumulator, kHTTPRequestHeadLimit);
        EXPECT_EQ(result.kind, c.expected) << c.headBytes << " " << c.terminated;
        if (result.kind == Kind::rejected) {
            EXPECT_EQ(result.statusCode, 431);
        }
    }
    // A head split over several receives completes once the terminator arrives.
    std::string accumulator;
    EXPECT_EQ(accumulateRequestHeader("GET / HTTP/1.1\r\nA: b\r", accumulator, 100).kind,
              Kind::needsMoreData);
    EXPECT_EQ(accumulateRequestHeader("\n\r\n", accumulator, 100).kind, Kind::complete);
}

TEST(HTTPRequestReadingTest, HeadLinesNamesAndLengths) {
    const HTTPRequestHead head = parseHTTPRequestHead(
        "POST  /send?x=1 HTTP/1.1\r\n  X-Thing : a:b:c \r\nno colon here\r\nAUTHORIZATION: "
        "one\r\nauthorization: two");
    EXPECT_EQ(head.requestLine, (std::vector<std::string>{"POST", "/send?x=1", "HTTP/1.1"}));
    EXPECT_EQ(pathOfTarget(head.requestLine[1]), "/send");
    EXPECT_EQ(head.headers.at("x-thing"), "a:b:c");
    EXPECT_EQ(head.headers.at("authorization"), "two");
    EXPECT_EQ(head.headers.size(), 2u);
    EXPECT_FALSE(parseHTTPRequestHead("GET /\xff HTTP/1.1").isUTF8);

    const std::pair<std::string, int64_t> lengths[] = {
        {"65536", 65'536},           {"+12", 12}, {"-5", -5}, {"abc", 0},
        {"99999999999999999999", 0}, {"", 0},     {"12x", 0}};
    for (const auto& [text, value] : lengths) EXPECT_EQ(parseContentLength(&text), value) << text;
    EXPECT_EQ(parseContentLength(nullptr), 0);
}

TEST(HTTPRequestReadingTest, SafePathSegments) {
    EXPECT_TRUE(isSafeHTTPPathIdentifier("Session_1-\xc3\xa9"));  // letters of any script
    EXPECT_FALSE(isSafeHTTPPathIdentifier(""));
    EXPECT_FALSE(isSafeHTTPPathIdentifier("a.b"));
    EXPECT_FALSE(isSafeHTTPPathIdentifier("a b"));
    EXPECT_TRUE(isSafeHTTPFileName("segment0.ts"));
    EXPECT_FALSE(isSafeHTTPFileName(".m3u8"));
    EXPECT_FALSE(isSafeHTTPFileName("a/b"));
    EXPECT_FALSE(isSafeHTTPFileName("a\xff"));
}

}  // namespace
}  // namespace quillmoor
