/*
 * Sends one model call over the cloud account client, the Anthropic API or an OpenAI-compatible
 * server and turns the answer into a ModelReply. Streaming calls build a body, then let exchange()
 * decide at the response head whether the bytes go through a ModelStreamReader or into a buffer;
 * the parsers take the finished reader or the buffered JSON, and other statuses become errors. The
 * OpenAI route can fall back from streaming to send_model_request, which never calls back into
 * streaming.
 */
#include "native/model_request.hpp"

#include <nlohmann/json.hpp>

#include "core/account.hpp"
#include "core/core.hpp"
#include "native/anthropic_body.hpp"
#include "native/history_forms.hpp"
#include "native/model_errors.hpp"
#include "native/replies.hpp"
#include "native/stream_reader.hpp"
#include "net/http_client.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"

namespace vantrel::native {

using nlohmann::json;

namespace {

constexpr std::string_view kCloudMessagesPath = "/api/agent/messages";
// The same 600 s as kModelRequestTimeout, written as the millisecond count handed to the account
// client.
constexpr std::uint64_t kCloudTimeoutMs = 600'000;

bool is_2xx(int status) {
    return status >= 200 && status <= 299;
}

// Loses the parse error: an HTML error page becomes null, for which the mappers in
// model_errors.cpp use their fixed message.
json body_or_null(std::string_view body) {
    auto j = util::parse_json(body);
    return j ? std::move(*j) : json(nullptr);
}

// A 2xx body that must be one JSON reply; its parse error is the message otherwise.
Result<json> reply_json(std::string_view body) {
    auto j = util::parse_json(body);
    // Status 502 makes a garbled 2xx body count as a passing fault in is_retryable_model_error,
    // which MODEL_ERROR alone would not.
    if (!j) return fail(AppError::make("MODEL_ERROR", j.error().message, 502));
    return std::move(*j);
}

// Transport failures: NETWORK_ERROR 503 with the client's text; a cancel stays a cancel.
AppError transport_error(const AppError& e) {
    // NETWORK_ERROR counts as retryable and CANCELLED does not, so the code has to survive here.
    if (e.code == "CANCELLED") return e;
    return model_network_error(e.message);
}

net::HttpClientRequest anthropic_http_request(const model::AnthropicBackend& b, const json& body,
                                              const rt::CancelToken* cancel) {
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = b.base_url + "/v1/messages";
    req.header("x-api-key", b.api_key);
    req.header("anthropic-version", kAnthropicVersion);
    // With the replace handler, invalid UTF-8 in the history or a tool result goes out as U+FFFD;
    // the default handler would make dump() throw.
    req.json(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    req.timeout = kModelRequestTimeout;
    // The header is derived from the body, so the body has to be complete before this function is
    // called.
    if (auto beta = anthropic_beta_headers(body)) req.header("anthropic-beta", *beta);
    if (cancel) req.cancel = *cancel;
    return req;
}

net::HttpClientRequest openai_http_request(const model::OpenAiBackend& b, const json& body,
                                           const rt::CancelToken* cancel) {
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = b.base_url + "/chat/completions";
    req.json(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    req.timeout = kModelRequestTimeout;
    if (b.api_key) req.header("Authorization", "Bearer " + *b.api_key);
    for (const auto& [name, value] : b.headers) req.header(name, value);
    if (cancel) req.cancel = *cancel;
    return req;
}

json openai_body(const model::OpenAiBackend& b, const model::ModelRequest& r, bool stream) {
    json body = {{"model", b.model},
                 {"messages", history_to_openai_messages(r.system, r.history, load_image_base64)},
                 {"tools", tools_to_provider_form(r.tools)}};
    if (stream) {
        body["stream"] = true;
        // Without this option an OpenAI-style stream carries no token counts; with it they arrive
        // in a last chunk before the end marker.
        body["stream_options"] = {{"include_usage", true}};
    }
    return body;
}

// What exchange() hands back once a response head was seen. When `streamed` is true the content
// sits in the reader and the caller must call finish() on it.
struct StreamOutcome {
    net::HttpHead head;
    bool streamed = false;  // the body went through the reader
    std::string body;       // buffered otherwise
};

// Sends `req`; the body of a response that `stream_if` accepts goes through `reader`, any
// other response is buffered, or dropped unread when `drop_if` says so.
using Sender = std::function<Result<net::HttpClientResponse>(net::HttpClientRequest)>;

Result<StreamOutcome> exchange(net::HttpClientRequest req, ModelStreamReader& reader,
                               const std::function<bool(const net::HttpHead&)>& stream_if,
                               const std::function<bool(const net::HttpHead&)>& drop_if,
                               const Sender& send = {}) {
    // The callbacks capture these locals by reference, so they must not run after send() returns.
    // The locals record how far the exchange got, which decides how a failure is reported.
    bool streaming = false;
    std::optional<int> answered;  // the status of the answer whose body is being read
    std::optional<AppError> reader_error;
    req.on_head = [&](const net::HttpHead& head) {
        answered = head.status;
        // Asked before stream_if, so a dropped answer leaves `streaming` false and its status
        // still reaches the caller.
        if (drop_if && drop_if(head)) return net::BodyMode::stop;
        streaming = stream_if(head);
        return streaming ? net::BodyMode::stream : net::BodyMode::buffer;
    };
    req.on_body = [&](std::string_view chunk) {
        if (auto st = reader.push(chunk); !st) {
            // Returning false only tells the client to stop, so the reader's own error is kept
            // here and takes precedence over whatever send() reports for the aborted body.
            reader_error = st.error();
            return false;
        }
        return true;
    };
    auto res = send ? send(std::move(req)) : model_http_client().send(std::move(req));
    if (reader_error) return fail(*reader_error);
    if (!res) {
        // Before an answer: the sender's own error (the account client's carries no status).
        if (send && !answered) return fail(res.error());
        // No head means no status to map, and a broken stream may already have delivered text, so
        // both end as transport errors.
        if (res.error().code == "CANCELLED" || !answered || streaming)
            return fail(transport_error(res.error()));
        // A whole body that broke off: an unreadable reply, or an error answer without body.
        if (is_2xx(*answered)) return fail(AppError::make("MODEL_ERROR", res.error().message, 502));
        // An error status is worth more than its lost body: a 429 that broke off comes back with
        // status 429 and an empty body, so the route's mapper still sees the rate limit.
        net::HttpHead head;
        head.status = *answered;
        return StreamOutcome{std::move(head), false, std::string()};
    }
    return StreamOutcome{std::move(res->head), streaming, std::move(res->body)};
}

Result<model::ModelReply> stream_anthropic(const model::AnthropicBackend& b,
                                           const model::ModelRequest& r,
                                           const rt::CancelToken* cancel) {
    json body = build_anthropic_body(b.model, b.effort, r.system, r.history, r.tools, true);
    body["stream"] = true;
    ModelStreamReader reader(StreamFormat::anthropic, r.on_text_delta);
    // Any 2xx is streamed here without a look at Content-Type, so an unstreamed answer is an error
    // answer.
    auto out = VTRY(exchange(
        anthropic_http_request(b, body, cancel), reader,
        [](const net::HttpHead& h) { return is_2xx(h.status); }, nullptr));
    if (!out.streamed) return fail(map_model_http_error(out.head.status, body_or_null(out.body)));
    return parse_anthropic_reply(VTRY(reader.finish()));
}

// The cloud route: the Anthropic body without the direct-only parts, through the account
// client (its credential and refresh), with no Anthropic headers of its own.
Result<model::ModelReply> stream_cloud(core::Core& core, const model::CloudBackend& b,
                                       const model::ModelRequest& r,
                                       const rt::CancelToken* cancel) {
    json body = build_anthropic_body(b.model, b.effort, r.system, r.history, r.tools, false);
    body["stream"] = true;
    ModelStreamReader reader(StreamFormat::anthropic, r.on_text_delta);
    // Carries only the cancel token and the callbacks exchange() adds; method, path, body and
    // time-out go in through `send`.
    net::HttpClientRequest hooks;
    if (cancel) hooks.cancel = *cancel;
    auto send = [&core, &body](net::HttpClientRequest req) {
        return core::cloud_stream_request(*core.account_api, "POST", kCloudMessagesPath, body,
                                          kCloudTimeoutMs, std::move(req));
    };
    auto out = VTRY(exchange(
        std::move(hooks), reader,
        [](const net::HttpHead& h) { return is_2xx(h.status) && is_event_stream(h); }, nullptr,
        send));
    if (out.streamed) return parse_anthropic_reply(VTRY(reader.finish()));
    // A 2xx without an event stream is taken as one whole JSON reply.
    if (is_2xx(out.head.status)) return parse_anthropic_reply(VTRY(reply_json(out.body)));
    return fail(core::api_error_from_body(out.head.status, body_or_null(out.body)));
}

Result<model::ModelReply> stream_openai(core::Core& core, const model::OpenAiBackend& b,
                                        const model::ModelRequest& r,
                                        const rt::CancelToken* cancel) {
    // send_model_request answers a blank model name with MODEL_REQUIRED before any request goes
    // out.
    if (util::trim(b.model).empty()) return send_model_request(core, r, cancel);
    ModelStreamReader reader(StreamFormat::openai, r.on_text_delta);
    // A 400 or 404 may mean that the server rejects the streaming fields, so it is asked again
    // without them. A 401 or 429 would not be cured by that, and 5xx is left to the retry loop.
    auto refuses_stream = [](const net::HttpHead& h) {
        return h.status >= 400 && h.status <= 499 && h.status != 401 && h.status != 429;
    };
    auto out = VTRY(exchange(
        openai_http_request(b, openai_body(b, r, true), cancel), reader,
        [](const net::HttpHead& h) { return is_2xx(h.status) && is_event_stream(h); },
        refuses_stream));
    // The refusal was seen at the head, so no text has been delivered and the second request
    // cannot repeat any.
    if (refuses_stream(out.head)) return send_model_request(core, r, cancel);
    if (out.streamed) return parse_openai_reply(VTRY(reader.finish()));
    if (is_2xx(out.head.status)) return parse_openai_reply(VTRY(reply_json(out.body)));
    return fail(map_openai_http_error(out.head.status, body_or_null(out.body)));
}

}  // namespace

net::HttpClient& model_http_client() {
    // Built once, on first use, and thread-safe by the rules for local statics; callers share its
    // idle connections.
    static net::HttpClient client([] {
        net::HttpClientOptions o;
        o.idle_close = std::chrono::seconds(90);
        return o;
    }());
    return client;
}

bool is_event_stream(const net::HttpHead& head) {
    auto ct = head.header("Content-Type");
    if (!ct) return false;
    // Bytes of 0x80 and above are rejected too; a suffix such as "; charset=utf-8" passes.
    for (unsigned char c : *ct)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return ct->find("text/event-stream") != std::string_view::npos;
}

Result<model::ModelReply> stream_model_request(core::Core& core, const model::ModelRequest& request,
                                               const rt::CancelToken* cancel) {
    if (const auto* c = std::get_if<model::CloudBackend>(&request.backend))
        return stream_cloud(core, *c, request, cancel);
    if (const auto* a = std::get_if<model::AnthropicBackend>(&request.backend))
        return stream_anthropic(*a, request, cancel);
    // std::get throws std::bad_variant_access for another alternative, so a new backend kind needs
    // its own branch above.
    return stream_openai(core, std::get<model::OpenAiBackend>(request.backend), request, cancel);
}

Result<model::ModelReply> send_model_request(core::Core& core, const model::ModelRequest& r,
                                             const rt::CancelToken* cancel) {
    if (const auto* c = std::get_if<model::CloudBackend>(&r.backend)) {
        json body = build_anthropic_body(c->model, c->effort, r.system, r.history, r.tools, false);
        auto reply = VTRY(core::cloud_request(*core.account_api, "POST", kCloudMessagesPath, body,
                                              kCloudTimeoutMs));
        return parse_anthropic_reply(reply);
    }
    if (const auto* a = std::get_if<model::AnthropicBackend>(&r.backend)) {
        json body = build_anthropic_body(a->model, a->effort, r.system, r.history, r.tools, true);
        auto res = model_http_client().send(anthropic_http_request(*a, body, cancel));
        if (!res) return fail(transport_error(res.error()));
        if (!is_2xx(res->status()))
            return fail(map_model_http_error(res->status(), body_or_null(res->body)));
        // A 2xx answer that is not JSON is a failure here as on the other routes, not an
        // empty reply.
        return parse_anthropic_reply(VTRY(reply_json(res->body)));
    }
    const auto& o = std::get<model::OpenAiBackend>(r.backend);
    if (util::trim(o.model).empty())
        return fail(AppError::make("MODEL_REQUIRED", kOpenAiModelRequired, 400));
    auto res = model_http_client().send(openai_http_request(o, openai_body(o, r, false), cancel));
    if (!res) return fail(transport_error(res.error()));
    json body = body_or_null(res->body);
    if (!is_2xx(res->status())) return fail(map_openai_http_error(res->status(), body));
    return parse_openai_reply(body);
}

}  // namespace vantrel::native
