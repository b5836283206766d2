#include "foundation/URLRedactor.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/Digest.h"
#include "foundation/Text.h"

namespace quillmoor {
namespace {

TEST(URLRedactorTests, RedactURLKeepsSchemeHostAndPort) {
    struct Case {
        const char* url;
        const char* redacted;
    } cases[] = {
        {"rtsp://admin:secret@192.168.1.20:554/stream1?token=abc", "rtsp://192.168.1.20:554/<redacted>"},
        {"https://example.com", "https://example.com"},
        {"https://example.com/", "https://example.com/<redacted>"},
        {"https://example.com?key=1", "https://example.com"},
        {"https://example.com#frag", "https://example.com"},
        {"http://[fe80::1]:8080/path", "http://[fe80::1]:8080/<redacted>"},
        {"http://[::1]/", "http://[::1]/<redacted>"},
        {"HTTP://Example.COM:0080/x", "HTTP://Example.COM:80/<redacted>"},
        {"smb://user:pass@nas.local/share/Movies", "smb://nas.local/<redacted>"},
        {"mailto:someone@example.com", "mailto://<redacted>"},
        {"file:///home/me/secret.mkv", "file://<redacted>"},
        {"not a url", "?://<redacted>"},
        {"", "?://<redacted>"},
    };
    for (const auto& c : cases) EXPECT_EQ(URLRedactor::redactURL(c.url), c.redacted) << c.url;
}

TEST(URLRedactorTests, RedactTextReplacesAddressesInsideSentences) {
    struct Case {
        const char* text;
        const char* redacted;
    } cases[] = {
        // A whole URL with a host goes through redactURL.
        {"rtsp://admin:pw@cam.local:554/live", "rtsp://cam.local:554/<redacted>"},
        {"https://example.com", "https://example.com"},
        {"smb://user:pass@nas/share", "smb://nas/<redacted>"},
        {"wss://relay.example.net/socket?t=1", "wss://relay.example.net/<redacted>"},
        // Addresses inside text: every match gets the marker, words stay.
        {"Opening rtsp://admin:pw@10.0.0.5:554/h264 now", "Opening rtsp://10.0.0.5:554/<redacted> now"},
        {"Feed https://example.com failed", "Feed https://example.com/<redacted> failed"},
        {"Feed https://example.com/ failed", "Feed https://example.com/<redacted> failed"},
        {"a HTTPS://Host.Example/x and Rtsps://cam:322/y",
         "a HTTPS://Host.Example/<redacted> and Rtsps://cam:322/<redacted>"},
        {"see http://host?token=1 and http://host#f end",
         "see http://host/<redacted> and http://host/<redacted> end"},
        {"two http://a/1,http://b/2 stuck", "two http://a/<redacted> stuck"},
        {"ipv6 http://[::1]:8080/x here", "ipv6 http://[::1]:8080/<redacted> here"},
        // Other schemes inside text keep their address; only user information goes.
        {"mount smb://nas/share failed", "mount smb://nas/share failed"},
        {"mount smb://user:pass@nas/share failed", "mount smb://nas/share failed"},
        {"ws://relay:9000/x and file:///tmp/a", "ws://relay:9000/x and file:///tmp/a"},
        {"plain words only", "plain words only"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(URLRedactor::redact(c.text), c.redacted) << c.text;
}

TEST(URLRedactorTests, LongTextIsCutToFourThousandNinetySixCharacters) {
    std::string exact(4096, 'x');
    EXPECT_EQ(URLRedactor::redact(exact), exact);

    std::string longer(4097, 'x');
    EXPECT_EQ(URLRedactor::redact(longer), std::string(4096, 'x') + "\xE2\x80\xA6");

    // Characters, not bytes: 4,096 accented letters in decomposed form are not cut.
    std::string accented;
    for (int i = 0; i < 4096; ++i) accented += "e\xCC\x81";
    EXPECT_EQ(URLRedactor::redact(accented), accented);
    std::string cut = URLRedactor::redact(accented + "e\xCC\x81");
    EXPECT_EQ(text::graphemeCount(cut), 4097u);  // 4,096 plus the ellipsis
    EXPECT_EQ(cut, accented + "\xE2\x80\xA6");

    // The cut happens first: an address beyond it never appears, one before it is redacted.
    std::string tail = std::string(4090, 'y') + " http://user:pw@host/secret";
    std::string redacted = URLRedactor::redact(tail);
    EXPECT_EQ(redacted.find("secret"), std::string::npos);
    EXPECT_EQ(redacted.find("pw"), std::string::npos);
}

TEST(URLRedactorTests, DescriptionsKeepTheShapeOfTheURLButNoSecrets) {
    const std::string fixed =
        "url=<nil> url_hash=none resource_kind=unknown path_ext=none path_depth=0 has_query=false";
    EXPECT_EQ(redactedURLDescription(std::nullopt), fixed);
    EXPECT_EQ(redactedURLDescription(""), fixed);

    const std::string playlist = "https://user:pw@tv.example:8443/live/chan/index.M3U8?token=secret";
    const std::string line = redactedURLDescription(playlist);
    EXPECT_EQ(line, "url=https://tv.example:8443/<redacted> url_hash=" + shortSHA256Hex(playlist, 12) +
                        " resource_kind=playlist path_ext=m3u8 path_depth=3 has_query=true");
    EXPECT_EQ(line.find("secret"), std::string::npos);
    // The hash tells two tokens apart.
    EXPECT_NE(redactedURLDescription("https://tv.example/a.ts?token=1").substr(0, 60),
              redactedURLDescription("https://tv.example/a.ts?token=2").substr(0, 60));

    EXPECT_NE(redactedURLDescription("http://h/seg/12.ts?")
                  .find("resource_kind=segment path_ext=ts path_depth=2 has_query=false"),
              std::string::npos);
    EXPECT_NE(
        redactedURLDescription("http://h/a//b/").find("resource_kind=resource path_ext=none path_depth=2"),
        std::string::npos);
    const std::string text = redactedURLDescription("not a url");
    EXPECT_NE(text.find("url=not a url url_hash="), std::string::npos);
    EXPECT_NE(text.find(" resource_kind=resource path_ext=none path_depth=0 has_query=false"),
              std::string::npos);
}

TEST(DigestTests, HexDigestsAreLowerCaseAndCutToLength) {
    EXPECT_EQ(sha256Hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(shortSHA256Hex("", 12), "e3b0c44298fc");
    EXPECT_EQ(shortSHA256Hex("abc", 100).size(), 64u);
}

}  // namespace
}  // namespace quillmoor
