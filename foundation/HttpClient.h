#pragma once

#include "foundation/AppLogger.h"
#include "foundation/SSRFRedirectValidator.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor {

// Header fields in the order given or received; names compare without regard to case.
class HttpHeaders {
  public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

    void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    // Replaces every field of that name with one field.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string> value(std::string_view name) const;  // first field of that name
    bool contains(std::string_view name) const { return value(name).has_value(); }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    void clear() { fields_.clear(); }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// Decides whether a connection may be made to a numeric address ("203.0.113.5", "2001:db8::1").
using AddressRule = std::function<bool(const std::string& address)>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;

    // Idle limit: the exchange fails with HttpError::Kind::timedOut when no byte arrives (or the
    // connection is not made) for this long.
    std::chrono::milliseconds requestTimeout{60'000};
    // Limit on the whole exchange, redirects included; none when absent.
    std::optional<std::chrono::milliseconds> resourceTimeout;

    // Redirects (301, 302, 303, 307, 308 with a Location) followed by HttpClient itself, each target
    // first offered to `redirectValidator` when one is set. 0: a 3xx is returned as it is.
    int maxRedirects = 10;
    std::shared_ptr<const SSRFRedirectValidator> redirectValidator;

    // Tested against the address of every connection, on every hop, before anything is sent. The
    // default allows only public addresses (those isDisallowedRemoteHost lets through, so the
    // test-only loopback switch applies). A feature that may reach its home network passes its own
    // rule; HttpClient::anyAddress() switches the test off.
    AddressRule isAddressAllowed;

    // send(): a larger body fails with HttpError::Kind::bodyTooLarge. stream() leaves caps to the caller.
    std::optional<uint64_t> maxBodyBytes;
};

// Status line and header of the final response.
struct HttpResponseHead {
    long status = 0;
    std::string url;  // the URL that answered (after followed redirects)
    HttpHeaders headers;
    std::string remoteAddress;  // the numeric address connected to

    // The announced Content-Length when it is a valid number.
    std::optional<uint64_t> contentLength() const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

struct HttpResponse : HttpResponseHead {
    std::string body;
};

// Failure of an HTTP exchange. Cancellation is reported as CancellationError instead.
class HttpError : public std::runtime_error {
  public:
    enum class Kind {
        invalidURL,      // not an absolute http or https URL
        addressRefused,  // every address of the host failed the request's address rule
        cannotConnect,   // name not resolved or connection not made
        timedOut,        // idle or total limit reached
        tooManyRedirects,
        bodyTooLarge,  // send() with maxBodyBytes
        transport,     // any other transfer failure (TLS, protocol)
    };

    HttpError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Outbound HTTP(S) on libcurl. Each exchange uses its own connection (nothing is shared between
// requests: no cookies, no cache, no credentials, no proxy), follows redirects in our own code so
// that the caller's rules see every hop, and honours the caller's stop token at once.
// Safe to use from any thread; calls block, so run them on a worker thread.
class HttpClient {
  public:
    using HeadHandler = std::function<void(const HttpResponseHead&)>;
    using ChunkHandler = std::function<void(std::string_view chunk)>;

    // Test-only settings: a host-to-address map ("host:port:address" entries, as CURLOPT_RESOLVE)
    // and an extra trusted CA file, so a test can serve a fixed public https name from loopback.
    // Read at start from QUILLMOOR_TEST_HOST_MAP (entries separated by ",") and
    // QUILLMOOR_TEST_CA_FILE, only when the test-only loopback switch is on.
    struct TestOverrides {
        std::vector<std::string> hostMap;
        std::string extraCAFile;
    };

    HttpClient();
    virtual ~HttpClient() = default;

    // The process-wide client.
    static std::shared_ptr<HttpClient> shared();

    // Performs the exchange and returns the final response with its whole body.
    HttpResponse send(const HttpRequest& request, std::stop_token stopToken = {}) const;

    // Performs the exchange, handing the final response's head to `onHead` once, then each body
    // chunk to `onChunk` as it arrives. A handler may throw to end the exchange; the exception
    // reaches the caller unchanged. Returns the head.
    virtual HttpResponseHead stream(const HttpRequest& request, const HeadHandler& onHead,
                                    const ChunkHandler& onChunk, std::stop_token stopToken = {}) const;

    static AddressRule anyAddress();

    static TestOverrides testOverrides();
    static void setTestOverrides(TestOverrides overrides);
    // Test-only, beside the host map: "host:port:connect-host:connect-port" entries (as
    // CURLOPT_CONNECT_TO), so a fixed public address such as https://api.example.com/ reaches a
    // stand-in on another port. The connected address still passes the request's address rule.
    static std::vector<std::string> testConnectTo();
    static void setTestConnectTo(std::vector<std::string> entries);

  private:
    AppLogger logger_{"HttpClient"};
};

}  // namespace quillmoor
