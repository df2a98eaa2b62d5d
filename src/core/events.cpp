#include "core/events.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/agent_tasks.hpp"
#include "core/core.hpp"
#include "core/service_detection.hpp"
#include "util/json_read.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::core {
namespace {

constexpr std::size_t kNoteChars = 140;
constexpr std::size_t kKeptPayloadBytes = 64 * 1024;
constexpr std::size_t kStepSummaryChars = 90;
constexpr std::string_view kStepSeparator = " \xC2\xB7 ";  // " · "
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // "…"

// ---- compact JSON writing, fields in declared order ----

// Printable ASCII with nothing to escape, as most texts are (a streamed piece, a key, an id).
// Eight bytes at a time: a byte is flagged when it is a control character, not ASCII, '"'
// or '\\' (exact per byte: no carry crosses into the next byte).
bool plain_text(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    // High bit of each byte set where the byte (below 0x80) equals `c`.
    auto equal_to = [](std::uint64_t w, unsigned char c) {
        std::uint64_t x = w ^ (kOnes * c);
        return ~(((x & kLow7) + kLow7) | x) & kHigh;
    };
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // Bytes below 0x20: adding 0x60 to the low seven bits leaves their high bit clear.
        std::uint64_t control = ~((w & kLow7) + kOnes * 0x60) & kHigh;
        if ((w & kHigh) | control | equal_to(w, '"') | equal_to(w, '\\')) return false;
    }
    bool plain = true;
    for (; n > 0; ++p, --n) {
        const auto c = static_cast<unsigned char>(*p);
        plain &= c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }
    return plain;
}

void append_string(std::string& out, std::string_view s) {
    if (plain_text(s)) {
        out += '"';
        out.append(s);
        out += '"';
        return;
    }
    if (util::utf8_valid(s)) {
        util::json_read::append_string_literal(out, s);
    } else {
        util::json_read::append_string_literal(out, util::utf8_lossy(s));
    }
}

class ObjectWriter {
  public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ObjectWriter& key(std::string_view k) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_.append(k);
        out_ += "\":";
        return *this;
    }
    ObjectWriter& str(std::string_view k, std::string_view v) {
        key(k);
        append_string(out_, v);
        return *this;
    }
    ObjectWriter& opt_str(std::string_view k, const std::optional<std::string>& v) {
        if (v) return str(k, *v);
        key(k);
        out_ += "null";
        return *this;
    }
    ObjectWriter& boolean(std::string_view k, bool v) {
        key(k);
        out_ += v ? "true" : "false";
        return *this;
    }
    template <typename I>
    ObjectWriter& integer(std::string_view k, I v) {
        key(k);
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
        return *this;
    }
    void close() { out_ += '}'; }

  private:
    std::string& out_;
    bool first_ = true;
};

struct EventWriter {
    std::string& out;

    void operator()(const ev::Started& e) {
        ObjectWriter w(out);
        w.str("type", "started").str("engine", e.engine).opt_str("model", e.model).close();
    }
    void operator()(const ev::Engine& e) {
        ObjectWriter w(out);
        w.str("type", "engine").str("agentId", e.agent_id).str("engine", e.engine).key("skipped");
        out += '[';
        for (std::size_t i = 0; i < e.skipped.size(); ++i) {
            if (i) out += ',';
            ObjectWriter s(out);
            s.str("engine", e.skipped[i].engine).str("reason", e.skipped[i].reason).close();
        }
        out += ']';
        w.close();
    }
    void operator()(const ev::Text& e) {
        ObjectWriter w(out);
        w.str("type", "text").str("text", e.text).close();
    }
    void operator()(const ev::TextDelta& e) {
        ObjectWriter w(out);
        w.str("type", "textDelta").str("delta", e.delta).close();
    }
    void operator()(const ev::ToolStart& e) {
        ObjectWriter w(out);
        w.str("type", "toolStart").str("id", e.id).str("name", e.name).str("summary", e.summary);
        w.close();
    }
    void operator()(const ev::ToolEnd& e) {
        ObjectWriter w(out);
        w.str("type", "toolEnd").str("id", e.id).str("output", e.output);
        w.boolean("isError", e.is_error).close();
    }
    void operator()(const ev::Approval& e) {
        ObjectWriter w(out);
        w.str("type", "approval").str("approvalId", e.approval_id).str("tool", e.tool);
        w.str("summary", e.summary).close();
    }
    void operator()(const ev::ApprovalResolved& e) {
        ObjectWriter w(out);
        w.str("type", "approvalResolved").str("approvalId", e.approval_id);
        w.boolean("approved", e.approved).close();
    }
    void operator()(const ev::Usage& e) {
        ObjectWriter w(out);
        w.str("type", "usage").integer("inputTokens", e.input_tokens);
        w.integer("outputTokens", e.output_tokens);
        if (e.credits) {
            w.integer("credits", *e.credits);
        } else {
            w.key("credits");
            out += "null";
        }
        w.key("costUsd");
        if (e.cost_usd && std::isfinite(*e.cost_usd))
            out += nlohmann::json(*e.cost_usd).dump();
        else
            out += "null";
        w.close();
    }
    void operator()(const ev::Notice& e) {
        ObjectWriter w(out);
        w.str("type", "notice").str("code", e.code).str("message", e.message).close();
    }
    void operator()(const ev::Compacted&) { ObjectWriter(out).str("type", "compacted").close(); }
    void operator()(const ev::Refresh&) { ObjectWriter(out).str("type", "refresh").close(); }
    void operator()(const ev::Speaker& e) {
        ObjectWriter w(out);
        w.str("type", "speaker").str("agentId", e.agent_id).str("name", e.name).close();
    }
    void operator()(const ev::Finished& e) {
        ObjectWriter w(out);
        w.str("type", "finished").str("status", e.status).str("text", e.text).close();
    }
};

struct TypeName {
    std::string_view operator()(const ev::Started&) const { return "started"; }
    std::string_view operator()(const ev::Engine&) const { return "engine"; }
    std::string_view operator()(const ev::Text&) const { return "text"; }
    std::string_view operator()(const ev::TextDelta&) const { return "textDelta"; }
    std::string_view operator()(const ev::ToolStart&) const { return "toolStart"; }
    std::string_view operator()(const ev::ToolEnd&) const { return "toolEnd"; }
    std::string_view operator()(const ev::Approval&) const { return "approval"; }
    std::string_view operator()(const ev::ApprovalResolved&) const { return "approvalResolved"; }
    std::string_view operator()(const ev::Usage&) const { return "usage"; }
    std::string_view operator()(const ev::Notice&) const { return "notice"; }
    std::string_view operator()(const ev::Compacted&) const { return "compacted"; }
    std::string_view operator()(const ev::Refresh&) const { return "refresh"; }
    std::string_view operator()(const ev::Speaker&) const { return "speaker"; }
    std::string_view operator()(const ev::Finished&) const { return "finished"; }
};

// ---- UTF-8 scanning for clip_text ----

// The texts a task change derives from an event, worked out before the live-task lock is
// taken so that the hold stays one look-up, the change and a copy.
struct Derived {
    std::optional<std::string> text;  // note, step label or waiting label
    std::vector<std::string> services;
};

Derived derive(const AgentEvent& event) {
    Derived d;
    if (auto* e = event.as<ev::Text>()) {
        d.text = clip_text(e->text, kNoteChars);
    } else if (auto* e = event.as<ev::ToolStart>()) {
        d.text = step_label(e->name, e->summary);
        d.services = services_for_tool(e->name, e->summary);
    } else if (auto* e = event.as<ev::Approval>()) {
        d.text = step_label(e->tool, e->summary);
    }
    return d;
}

// Changes the live task for one event; true when the event is one that touches the task.
bool apply_event(LiveTaskEntry& entry, const AgentEvent& event, Derived& d) {
    AgentTask& t = entry.task;
    bool touched = true;
    if (event.as<ev::Text>()) {
        if (!d.text->empty()) t.note = std::move(*d.text);
    } else if (event.as<ev::ToolStart>()) {
        ++t.tool_count;
        t.steps.push_back(std::move(*d.text));
        if (t.steps.size() > kMaxTaskSteps)
            t.steps.erase(t.steps.begin(), t.steps.begin() + static_cast<std::ptrdiff_t>(
                                                                 t.steps.size() - kMaxTaskSteps));
        for (auto& s : d.services) {
            bool seen = false;
            for (const auto& have : t.services) seen = seen || have == s;
            if (!seen) t.services.push_back(std::move(s));
        }
    } else if (auto* e = event.as<ev::ToolEnd>()) {
        if (!e->is_error) return false;
        ++t.error_count;
    } else if (event.as<ev::Approval>()) {
        t.status = "needs_you";
        t.waiting = std::move(*d.text);
    } else if (event.as<ev::ApprovalResolved>()) {
        t.status = "running";
        t.waiting.reset();
    } else if (auto* e = event.as<ev::Usage>()) {
        t.input_tokens = static_cast<std::int64_t>(e->input_tokens);
        t.output_tokens = static_cast<std::int64_t>(e->output_tokens);
    } else {
        touched = false;
    }
    if (touched) {
        t.updated_at = util::now_ms();
        entry.changed = true;
    }
    return touched;
}

}  // namespace

std::string_view AgentEvent::type() const {
    return std::visit(TypeName{}, kind);
}

std::string agent_event_json(const AgentEvent& event) {
    std::string out;
    out.reserve(64);
    std::visit(EventWriter{out}, event.kind);
    return out;
}

namespace {

// A streamed piece's payload when the id and the piece need no escapes: written in one go.
bool write_plain_delta_payload(std::string& out, std::string_view session_id,
                               std::string_view delta) {
    if (!plain_text(session_id) || !plain_text(delta)) return false;
    constexpr std::string_view head = "{\"sessionId\":\"";
    constexpr std::string_view middle = "\",\"event\":{\"type\":\"textDelta\",\"delta\":\"";
    constexpr std::string_view tail = "\"}}";
    const std::size_t size =
        head.size() + session_id.size() + middle.size() + delta.size() + tail.size();
    // The size written is returned, not the one handed in: g++ 12's library hands in the
    // grown capacity when the string has to grow.
    out.resize_and_overwrite(size, [&](char* p, std::size_t) {
        auto put = [&p](std::string_view part) {
            std::memcpy(p, part.data(), part.size());
            p += part.size();
        };
        put(head);
        put(session_id);
        put(middle);
        put(delta);
        put(tail);
        return size;
    });
    return true;
}

void write_payload_with(std::string& out, std::string_view session_id, const AgentEvent& event) {
    out.reserve(64 + session_id.size());
    out += "{\"sessionId\":";
    append_string(out, session_id);
    out += ",\"event\":";
    std::visit(EventWriter{out}, event.kind);
    out += '}';
}

// Emits `write(payload)` as "agent-event" through a buffer the thread keeps, so a stream of
// pieces costs no allocation each; a publish from inside a back end's emit writes its own.
template <typename Write>
void emit_agent_event(Core& core, Write&& write) {
    thread_local std::string buffer;
    thread_local bool buffer_in_use = false;
    std::string own;
    std::string& payload = buffer_in_use ? own : buffer;
    const bool took_buffer = !buffer_in_use;
    buffer_in_use = true;
    try {
        write(payload);
        core.app->emit(kAgentEventName, payload);
    } catch (...) {
    }
    if (took_buffer) {
        // One large payload (a whole reply) does not stay held by the thread.
        if (buffer.capacity() > kKeptPayloadBytes) std::string().swap(buffer);
        buffer_in_use = false;
    }
}

void notify_observer(const RunContext& ctx, const AgentEvent& event) {
    try {
        (*ctx.observer)(ctx.session_id, event);
    } catch (...) {
    }
}

}  // namespace

void write_agent_event_payload(std::string& out, std::string_view session_id,
                               const AgentEvent& event) {
    out.clear();
    if (auto* d = event.as<ev::TextDelta>();
        d && write_plain_delta_payload(out, session_id, d->delta))
        return;
    write_payload_with(out, session_id, event);
}

std::string agent_event_payload(std::string_view session_id, const AgentEvent& event) {
    std::string out;
    write_agent_event_payload(out, session_id, event);
    return out;
}

std::string clip_text(std::string_view text, std::size_t n) {
    std::string lossy;
    if (!util::utf8_valid(text)) {
        lossy = util::utf8_lossy(text);
        text = lossy;
    }
    std::string out;
    out.reserve(std::min(text.size(), n * 4 + kEllipsis.size()));
    std::size_t chars = 0;
    bool pending_space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t cp = util::utf8_next(text, i);
        if (util::is_white_space(cp)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            if (chars == n) return out.append(kEllipsis);
            out += ' ';
            ++chars;
            pending_space = false;
        }
        if (chars == n) return out.append(kEllipsis);
        out.append(text.substr(start, i - start));
        ++chars;
    }
    return out;
}

std::string step_label(std::string_view name, std::string_view summary) {
    if (name.size() > 4 && name.starts_with("mcp__")) name.remove_prefix(5);
    std::string label;
    while (!name.empty()) {
        auto cut = name.find("__");
        auto piece = name.substr(0, cut);
        if (!piece.empty()) {
            if (!label.empty()) label.append(kStepSeparator);
            label.append(piece);
        }
        if (cut == std::string_view::npos) break;
        name.remove_prefix(cut + 2);
    }
    auto s = clip_text(summary, kStepSummaryChars);
    if (!s.empty()) label.append(kStepSeparator).append(s);
    return label;
}

namespace {

// The session's live task after one event, saved when the event was an approval's.
void update_live_task(Core& core, const RunContext& ctx, const AgentEvent& event) {
    const bool approval_kind = event.as<ev::Approval>() || event.as<ev::ApprovalResolved>();
    std::optional<AgentTask> to_write;
    Derived derived = derive(event);
    if (auto tasks = core.live_tasks.lock()) {
        auto it = (*tasks)->find(ctx.session_id);
        if (it != (*tasks)->end()) {
            apply_event(it->second, event, derived);
            if (approval_kind) to_write = it->second.task;
        }
    }
    // Written after the map's lock is released; a failure leaves the changed flag set, so
    // the monitor's sampler writes the task later.
    if (to_write && core.db) {
        (void)save_agent_task(*core.db, *to_write);
        (void)insert_task_sample(*core.db, *to_write, to_write->updated_at);
    }
}

}  // namespace

void publish_agent_event(Core& core, const RunContext& ctx, AgentEvent event) {
    // A streamed piece of text, the most frequent event, changes no task and takes no lock.
    if (!event.as<ev::TextDelta>()) update_live_task(core, ctx, event);
    if (core.app)
        emit_agent_event(core, [&](std::string& payload) {
            write_agent_event_payload(payload, ctx.session_id, event);
        });
    if (ctx.observer && *ctx.observer) notify_observer(ctx, event);
}

TextDeltaPublisher::TextDeltaPublisher(Core& core, const RunContext& ctx) : core_(core), ctx_(ctx) {
    head_ = "{\"sessionId\":";
    append_string(head_, ctx_.session_id);
    head_ += ",\"event\":{\"type\":\"textDelta\",\"delta\":";
    payload_ = head_;
}

void TextDeltaPublisher::publish(std::string_view delta) {
    if (core_.app) {
        try {
            // payload_ always starts with the head: only the piece and the end are written.
            const std::size_t at = head_.size();
            if (plain_text(delta)) {
                const std::size_t size = at + delta.size() + 4;
                payload_.resize_and_overwrite(size, [&](char* p, std::size_t) {
                    p += at;
                    *p++ = '"';
                    std::memcpy(p, delta.data(), delta.size());
                    std::memcpy(p + delta.size(), "\"}}", 3);
                    return size;  // not the size handed in (see write_plain_delta_payload)
                });
            } else {
                payload_.resize(at);
                append_string(payload_, delta);
                payload_ += "}}";
            }
            core_.app->emit(kAgentEventName, payload_);
        } catch (...) {
        }
        // One large piece does not stay held.
        if (payload_.capacity() > kKeptPayloadBytes) {
            payload_.assign(head_);
            payload_.shrink_to_fit();
        }
    }
    // The event object is made only for an observer (a chat gateway, remote control).
    if (ctx_.observer && *ctx_.observer) notify_observer(ctx_, ev::TextDelta{std::string(delta)});
}

}  // namespace vantrel::core
