// HTTP client over libcurl: time-outs, redirects, streaming bodies, cancellation, pinning.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.hpp"  // HeaderList, find_header
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::net {

// Host name lookup; answers numeric addresses ("127.0.0.1", "::1").
using Resolver =
    std::function<Result<std::vector<std::string>>(const std::string& host, std::uint16_t port)>;
// The system's lookup (getaddrinfo).
Result<std::vector<std::string>> system_resolve(const std::string& host, std::uint16_t port);

struct HttpClientOptions {
    std::string user_agent;  // no User-Agent header when empty
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Whole request, body included; a request may set its own.
    std::optional<std::chrono::milliseconds> timeout;
    bool follow_redirects = false;
    int max_redirects = 10;
    bool https_only_redirects = false;    // a redirect to anything but https fails
    std::string ca_bundle;                // PEM file of trusted roots; the system's when empty
    bool proxy_from_environment = true;   // http_proxy, https_proxy, all_proxy, no_proxy
    std::chrono::seconds idle_close{90};  // pooled connections idle longer are closed
    // Replaces the system lookup for every request (tests map names to 127.0.0.1).
    Resolver resolver;
    // Ends every request of this client, as the request's own token does (exit).
    std::optional<rt::CancelToken> cancel;
};

struct HttpHead {
    int status = 0;
    HeaderList headers;  // of the final response
    std::string url;     // after redirects
    std::optional<std::string_view> header(std::string_view name) const {
        return find_header(headers, name);
    }
};

enum class BodyMode { buffer, stream, stop };

struct HttpClientRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::string body;
    std::optional<std::chrono::milliseconds> timeout;  // overrides the client's
    std::optional<std::size_t> max_body_bytes;         // buffered or streamed; over it fails
    // Connect only to these addresses for the URL's host (already vetted by the caller):
    // no lookup is made, no proxy or pooled connection is used, redirects are not followed.
    std::vector<std::string> pinned_addresses;
    std::optional<rt::CancelToken> cancel;
    // Runs once the head of the final response is in, and chooses what happens to the
    // body (default: stream when on_body is set, else buffer). A failure after it is a
    // failure of the body; one before it means no response came.
    std::function<BodyMode(const HttpHead&)> on_head;
    // Body bytes in arrival order, on the calling thread; false stops the transfer (the
    // request then succeeds with what came).
    std::function<bool(std::string_view chunk)> on_body;

    // Body setters; a GET given a body becomes a POST.
    HttpClientRequest& json(std::string text);
    HttpClientRequest& form(const std::vector<std::pair<std::string, std::string>>& fields);
    HttpClientRequest& bytes(std::string data, std::string content_type);
    HttpClientRequest& header(std::string name, std::string value);
};

struct HttpClientResponse {
    HttpHead head;
    std::string body;      // empty when streamed
    bool stopped = false;  // the caller ended the body early
    int status() const { return head.status; }
};

// application/x-www-form-urlencoded text of the fields, in order.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

// Thread-safe; share one client to share its pooled connections.
class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks until the response is complete. Failures: TIMEOUT, NETWORK_ERROR (no status),
    // CANCELLED when the token fired.
    Result<HttpClientResponse> send(HttpClientRequest request) const;
    // The client's resolver (the seam, else the system's).
    Result<std::vector<std::string>> resolve(const std::string& host, std::uint16_t port) const;

    const HttpClientOptions& options() const;
    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantrel::net
