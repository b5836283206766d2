#include "foundation/HttpClient.h"

#include "foundation/CancellationError.h"
#include "foundation/OutboundAddressGuard.h"
#include "foundation/URLComponents.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace quillmoor {
namespace {

using Clock = std::chrono::steady_clock;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex& overridesMutex() {
    static std::mutex mutex;
    return mutex;
}

HttpClient::TestOverrides& overridesStorage() {
    static HttpClient::TestOverrides overrides = [] {
        HttpClient::TestOverrides initial;
        if (!OutboundAddressGuard::isLoopbackAllowedForTesting()) return initial;
        if (const char* map = std::getenv("QUILLMOOR_TEST_HOST_MAP")) {
            std::string_view rest(map);
            while (!rest.empty()) {
                auto comma = rest.find(',');
                auto entry = trim(rest.substr(0, comma));
                if (!entry.empty()) initial.hostMap.emplace_back(entry);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        if (const char* ca = std::getenv("QUILLMOOR_TEST_CA_FILE")) initial.extraCAFile = ca;
        return initial;
    }();
    return overrides;
}

std::string numericAddress(const struct sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
    } else if (address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
    }
    return {};
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string hostForMessages(const std::string& url) {
    auto parts = URLComponents::parse(url);
    return parts && !parts->host.empty() ? parts->host : std::string("<unknown host>");
}

// State of one hop (one request and its response) shared with libcurl's callbacks.
struct Hop {
    CURL* easy = nullptr;
    const HttpRequest* request = nullptr;
    std::string url;
    const HttpClient::HeadHandler* onHead = nullptr;
    const HttpClient::ChunkHandler* onChunk = nullptr;
    const AddressRule* addressRule = nullptr;
    std::string extraCAFile;
    int redirectsLeft = 0;

    HttpResponseHead head;
    bool headComplete = false;
    bool follow = false;
    bool tooManyRedirects = false;
    std::optional<std::string> nextURL;
    bool addressRefused = false;
    std::string refusedAddress;
    std::exception_ptr error;
    Clock::time_point lastActivity = Clock::now();

    // Called once the final header block of this hop is in. False ends the transfer.
    bool headersComplete() {
        if (request->maxRedirects > 0 && isRedirectStatus(head.status)) {
            if (auto location = head.headers.value("Location")) {
                if (redirectsLeft <= 0) {
                    tooManyRedirects = true;
                    return false;
                }
                auto target = URLComponents::resolve(url, *location);
                const bool allowed = request->redirectValidator
                                         ? request->redirectValidator->willPerformHTTPRedirection(target)
                                         : target.has_value();
                if (allowed) {
                    follow = true;
                    nextURL = std::move(target);
                    return false;
                }
            }
        }
        if (onHead && *onHead) (*onHead)(head);
        return true;
    }

    static size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
        auto* hop = static_cast<Hop*>(user);
        const size_t length = size * count;
        hop->lastActivity = Clock::now();
        if (hop->headComplete) return length;  // trailers
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            hop->head.headers.clear();
            return length;
        }
        if (line.empty()) {
            long code = 0;
            curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code < 200) {  // interim response: another header block follows
                hop->head.headers.clear();
                return length;
            }
            hop->head.status = code;
            hop->head.url = hop->url;
            char* ip = nullptr;
            if (curl_easy_getinfo(hop->easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
                hop->head.remoteAddress = ip;
            hop->headComplete = true;
            try {
                return hop->headersComplete() ? length : 0;
            } catch (...) {
                hop->error = std::current_exception();
                return 0;
            }
        }
        if ((line.front() == ' ' || line.front() == '\t') && !hop->head.headers.fields().empty()) {
            auto fields = hop->head.headers.fields();
            fields.back().second += " " + std::string(trim(line));
            hop->head.headers.clear();
            for (auto& [name, value] : fields) hop->head.headers.add(name, value);
            return length;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return length;
        hop->head.headers.add(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
        return length;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* hop = static_cast<Hop*>(user);
        const size_t length = size * count;
        hop->lastActivity = Clock::now();
        if (!hop->headComplete || hop->follow) return 0;
        try {
            if (hop->onChunk && *hop->onChunk) (*hop->onChunk)(std::string_view(data, length));
        } catch (...) {
            hop->error = std::current_exception();
            return 0;
        }
        return length;
    }

    static curl_socket_t openSocket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
        auto* hop = static_cast<Hop*>(user);
        if (purpose == CURLSOCKTYPE_IPCXN && hop->addressRule && *hop->addressRule) {
            const std::string text = numericAddress(&address->addr);
            bool allowed = false;
            try {
                allowed = !text.empty() && (*hop->addressRule)(text);
            } catch (...) {
                allowed = false;
            }
            if (!allowed) {
                hop->addressRefused = true;
                hop->refusedAddress = text;
                return CURL_SOCKET_BAD;
            }
        }
        return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static CURLcode configureTLS(CURL*, void* sslContext, void* user) {
        auto* hop = static_cast<Hop*>(user);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        BIO* bio = BIO_new_file(hop->extraCAFile.c_str(), "r");
        if (!bio) return CURLE_SSL_CACERT_BADFILE;
        int added = 0;
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, cert) == 1) ++added;
            X509_free(cert);
        }
        BIO_free(bio);
        return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
    }
};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void setOption(CURL* easy, CURLoption option, auto value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw HttpError(HttpError::Kind::transport, "HTTP client could not configure a request");
}

void requireHTTPURL(const std::string& url) {
    auto parts = URLComponents::parse(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
        throw HttpError(HttpError::Kind::invalidURL, "Not an http or https URL");
}

// Runs one request to the end of its response (or to the point where its redirect is taken).
void runHop(Hop& hop, const std::string& method, const std::string& body, const HttpHeaders& headers,
            const HttpClient::TestOverrides& overrides, const std::vector<std::string>& connectTo,
            std::optional<Clock::time_point> deadline, const std::stop_token& stopToken) {
    const HttpRequest& request = *hop.request;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpError(HttpError::Kind::transport, "HTTP client could not start a request");
    hop.easy = easy.get();
    char errorText[CURL_ERROR_SIZE] = {};

    setOption(easy.get(), CURLOPT_URL, hop.url.c_str());
    setOption(easy.get(), CURLOPT_ERRORBUFFER, errorText);
    setOption(easy.get(), CURLOPT_NOSIGNAL, 1L);
    setOption(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy would resolve and connect on our behalf, out of reach of the address rule.
    setOption(easy.get(), CURLOPT_PROXY, "");
    setOption(easy.get(), CURLOPT_FORBID_REUSE, 1L);
    setOption(easy.get(), CURLOPT_HEADERFUNCTION, &Hop::onHeaderLine);
    setOption(easy.get(), CURLOPT_HEADERDATA, &hop);
    setOption(easy.get(), CURLOPT_WRITEFUNCTION, &Hop::onBody);
    setOption(easy.get(), CURLOPT_WRITEDATA, &hop);
    setOption(easy.get(), CURLOPT_OPENSOCKETFUNCTION, &Hop::openSocket);
    setOption(easy.get(), CURLOPT_OPENSOCKETDATA, &hop);

    std::unique_ptr<curl_slist, ListDeleter> headerList;
    for (const auto& [name, value] : headers.fields()) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* appended = curl_slist_append(headerList.get(), line.c_str());
        if (!appended) throw HttpError(HttpError::Kind::transport, "HTTP client could not build headers");
        headerList.release();
        headerList.reset(appended);
    }
    if (!headers.contains("Accept")) {
        curl_slist* appended = curl_slist_append(headerList.get(), "Accept: */*");
        if (appended) {
            headerList.release();
            headerList.reset(appended);
        }
    }
    setOption(easy.get(), CURLOPT_HTTPHEADER, headerList.get());

    if (method == "GET") {
        setOption(easy.get(), CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        setOption(easy.get(), CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST") setOption(easy.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
        setOption(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        setOption(easy.get(), CURLOPT_COPYPOSTFIELDS, body.c_str());
    }

    const auto toList = [](const std::vector<std::string>& entries) {
        std::unique_ptr<curl_slist, ListDeleter> list;
        for (const auto& entry : entries) {
            curl_slist* appended = curl_slist_append(list.get(), entry.c_str());
            if (!appended) continue;
            list.release();
            list.reset(appended);
        }
        return list;
    };
    const auto resolveList = toList(overrides.hostMap);
    if (resolveList) setOption(easy.get(), CURLOPT_RESOLVE, resolveList.get());
    const auto connectToList = toList(connectTo);
    if (connectToList) setOption(easy.get(), CURLOPT_CONNECT_TO, connectToList.get());
    if (!overrides.extraCAFile.empty()) {
        hop.extraCAFile = overrides.extraCAFile;
        setOption(easy.get(), CURLOPT_SSL_CTX_FUNCTION, &Hop::configureTLS);
        setOption(easy.get(), CURLOPT_SSL_CTX_DATA, &hop);
    }

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) throw HttpError(HttpError::Kind::transport, "HTTP client could not start a request");
    curl_multi_add_handle(multi.get(), easy.get());
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), easy.get()};
    std::stop_callback wakeOnStop(stopToken, [m = multi.get()] { curl_multi_wakeup(m); });

    hop.lastActivity = Clock::now();
    while (true) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            throw HttpError(HttpError::Kind::transport, "HTTP transfer failed");
        if (running == 0) break;
        if (stopToken.stop_requested()) throw CancellationError();
        const auto now = Clock::now();
        if (deadline && now >= *deadline)
            throw HttpError(HttpError::Kind::timedOut,
                            "The request to " + hostForMessages(hop.url) + " timed out");
        const auto idleEnd = hop.lastActivity + request.requestTimeout;
        if (now >= idleEnd)
            throw HttpError(HttpError::Kind::timedOut,
                            "The request to " + hostForMessages(hop.url) + " timed out");
        auto wait = std::min<Clock::duration>(idleEnd - now, std::chrono::seconds(1));
        if (deadline) wait = std::min<Clock::duration>(wait, *deadline - now);
        const int waitMs = std::max(
            1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
        curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
    }

    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending))
        if (message->msg == CURLMSG_DONE) result = message->data.result;

    if (hop.error) std::rethrow_exception(hop.error);
    if (hop.follow) return;
    if (hop.tooManyRedirects)
        throw HttpError(HttpError::Kind::tooManyRedirects,
                        "Too many redirects from " + hostForMessages(hop.url));
    if (result != CURLE_OK) {
        if (hop.addressRefused && !hop.headComplete)
            throw HttpError(HttpError::Kind::addressRefused, "Refused to connect to " +
                                                                 hostForMessages(hop.url) + ": address " +
                                                                 hop.refusedAddress + " is not allowed");
        const std::string detail =
            errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
        switch (result) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
                throw HttpError(HttpError::Kind::cannotConnect, detail);
            case CURLE_OPERATION_TIMEDOUT:
                throw HttpError(HttpError::Kind::timedOut, detail);
            default:
                throw HttpError(HttpError::Kind::transport, detail);
        }
    }
    if (!hop.headComplete)
        throw HttpError(HttpError::Kind::transport, "No HTTP response from " + hostForMessages(hop.url));
}

bool sameOrigin(const std::string& a, const std::string& b) {
    auto left = URLComponents::parse(a);
    auto right = URLComponents::parse(b);
    return left && right && left->scheme == right->scheme && left->host == right->host &&
           left->port == right->port;
}

}  // namespace

void HttpHeaders::set(std::string name, std::string value) {
    remove(name);
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& [fieldName, fieldValue] : fields_)
        if (equalsIgnoringCase(fieldName, name)) return fieldValue;
    return std::nullopt;
}

std::optional<uint64_t> HttpResponseHead::contentLength() const {
    auto value = headers.value("Content-Length");
    if (!value || value->empty()) return std::nullopt;
    uint64_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        if (length > (UINT64_MAX - 9) / 10) return std::nullopt;
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    return length;
}

HttpClient::HttpClient() {
    ensureCurlInitialised();
}

std::shared_ptr<HttpClient> HttpClient::shared() {
    static auto client = std::make_shared<HttpClient>();
    return client;
}

AddressRule HttpClient::anyAddress() {
    return [](const std::string&) { return true; };
}

HttpClient::TestOverrides HttpClient::testOverrides() {
    std::lock_guard lock(overridesMutex());
    return overridesStorage();
}

void HttpClient::setTestOverrides(TestOverrides overrides) {
    std::lock_guard lock(overridesMutex());
    overridesStorage() = std::move(overrides);
}

namespace {
std::vector<std::string>& connectToStorage() {
    static std::vector<std::string> entries;
    return entries;
}
}  // namespace

std::vector<std::string> HttpClient::testConnectTo() {
    std::lock_guard lock(overridesMutex());
    return connectToStorage();
}

void HttpClient::setTestConnectTo(std::vector<std::string> entries) {
    std::lock_guard lock(overridesMutex());
    connectToStorage() = std::move(entries);
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stopToken) const {
    HttpResponse response;
    const auto onHead = [&](const HttpResponseHead& head) {
        static_cast<HttpResponseHead&>(response) = head;
        if (auto length = head.contentLength()) {
            if (request.maxBodyBytes && *length > *request.maxBodyBytes)
                throw HttpError(HttpError::Kind::bodyTooLarge, "The response body is larger than allowed");
            response.body.reserve(static_cast<size_t>(std::min<uint64_t>(*length, 64ULL << 20)));
        }
    };
    const auto onChunk = [&](std::string_view chunk) {
        if (request.maxBodyBytes && response.body.size() + chunk.size() > *request.maxBodyBytes)
            throw HttpError(HttpError::Kind::bodyTooLarge, "The response body is larger than allowed");
        response.body.append(chunk);
    };
    static_cast<HttpResponseHead&>(response) = stream(request, onHead, onChunk, stopToken);
    return response;
}

HttpResponseHead HttpClient::stream(const HttpRequest& request, const HeadHandler& onHead,
                                    const ChunkHandler& onChunk, std::stop_token stopToken) const {
    requireHTTPURL(request.url);
    const TestOverrides overrides = testOverrides();
    const std::vector<std::string> connectTo = testConnectTo();
    const AddressRule defaultRule = [](const std::string& address) {
        return OutboundAddressGuard::isPublicAddress(address);
    };
    const AddressRule& addressRule = request.isAddressAllowed ? request.isAddressAllowed : defaultRule;
    std::optional<Clock::time_point> deadline;
    if (request.resourceTimeout) deadline = Clock::now() + *request.resourceTimeout;

    std::string url = request.url;
    std::string method = request.method;
    std::string body = request.body;
    HttpHeaders headers = request.headers;
    for (int redirects = 0;; ++redirects) {
        CancellationError::checkCancellation(stopToken);
        Hop hop;
        hop.request = &request;
        hop.url = url;
        hop.onHead = &onHead;
        hop.onChunk = &onChunk;
        hop.addressRule = &addressRule;
        hop.redirectsLeft = request.maxRedirects - redirects;
        try {
            runHop(hop, method, body, headers, overrides, connectTo, deadline, stopToken);
        } catch (const HttpError& error) {
            if (error.kind() == HttpError::Kind::addressRefused) logger_.warning(error.what());
            throw;
        }
        if (!hop.follow) return hop.head;

        requireHTTPURL(*hop.nextURL);
        const long status = hop.head.status;
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
            headers.remove("Content-Type");
            headers.remove("Content-Length");
        }
        if (!sameOrigin(url, *hop.nextURL)) {
            headers.remove("Authorization");
            headers.remove("Cookie");
            headers.remove("Proxy-Authorization");
        }
        url = *hop.nextURL;
    }
}

}  // namespace quillmoor
