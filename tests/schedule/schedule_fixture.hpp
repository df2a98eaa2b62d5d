// Shared pieces of the schedule tests: a time zone for one scope, UTC instants, a Core with
// an agent, and recorders standing in for the run entry, the chat gateways and notifications.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/run_fixture.hpp"
#include "schedule/schedule_runs.hpp"
#include "schedule/schedules.hpp"
#include "store/agents.hpp"

namespace vantrel::schedule::testing {

// Sets TZ for the scope (the C library reads it again at tzset).
class ScopedZone {
  public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

  private:
    std::optional<std::string> old_;
};

// Milliseconds of a UTC date and time.
inline std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + ms;
}

// The refusal text of a check, empty when it passed.
template <typename T>
std::string refusal(const std::expected<T, std::string>& r) {
    return r ? std::string() : r.error();
}

// Collects calls from any thread; waits for what a user would see.
template <typename T>
class Recorder {
  public:
    void add(T item) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(item));
        cv_.notify_all();
    }
    std::vector<T> items() const {
        std::lock_guard lock(mu_);
        return items_;
    }
    // The first n items; fails the test when they do not come (a broken run only).
    std::vector<T> wait_for(std::size_t n) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return items_.size() >= n; }))
            ADD_FAILURE() << "waited for " << n << " calls, got " << items_.size();
        return items_;
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<T> items_;  // guarded by mu_
};

struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
};

struct Sent {
    std::string platform;
    std::string chat_id;
    std::string text;
    bool operator==(const Sent&) const = default;
};

// A Core, one agent, and ports whose services are recorders: the run answers with `reply`
// (or fails with `error`), chats are sent only to `send_ok`, the clock stands at `now`.
struct ScheduleCore {
    test_support::RunFixture fx;
    Recorder<Shown> shown;
    Recorder<Sent> sent;
    Recorder<run::RunMessageRequest> runs;
    std::function<Result<std::string>(const run::RunMessageRequest&)> answer = [](auto&) {
        return Result<std::string>("All quiet today.");
    };
    bool send_ok = true;
    std::int64_t now = utc(2026, 3, 2, 7);

    ScheduleCore() {
        store::Agent a;
        a.id = "agent-1";
        a.name = "Assistant";
        a.color = "indigo";
        a.priority = {"ollama"};
        EXPECT_TRUE(store::insert_agent(*fx.core, a));
    }

    SchedulePorts ports() {
        SchedulePorts p = schedule_ports();
        p.run = [this](const std::shared_ptr<core::Core>&, run::RunMessageRequest r) {
            auto out = answer(r);
            runs.add(std::move(r));
            return out;
        };
        p.notify = [this](const std::string& t, const std::string& b) { shown.add({t, b}); };
        p.chats.send = [this](const std::shared_ptr<core::Core>&, const std::string& platform,
                              const std::string& chat,
                              const std::string& text) -> std::expected<void, std::string> {
            sent.add({platform, chat, text});
            if (!send_ok) return std::unexpected("The bot is not running");
            return {};
        };
        p.now = [this] { return now; };
        return p;
    }

    template <typename F>
    auto db(F&& fn) {
        auto guard = fx.core->lock_db();
        if (!guard) throw std::runtime_error(guard.error().message);
        return fn(**guard);
    }
    void save(const Schedule& s) {
        auto st = db([&](core::Db& d) { return save_schedule(d, s); });
        ASSERT_TRUE(st) << st.error().message;
    }
    std::optional<Schedule> get(const std::string& id) {
        return db([&](core::Db& d) { return get_schedule(d, id); }).value();
    }
};

// An enabled daily schedule for the agent, delivered as a notification.
inline Schedule daily(std::string id, std::string name, std::string time = "09:00") {
    Schedule s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.prompt = "Check the news";
    s.kind = "daily";
    s.time_hhmm = std::move(time);
    s.engine = "ollama";
    s.deliver = nlohmann::json{{"kind", "notify"}};
    s.created_at = 1;
    s.agent_id = "agent-1";
    return s;
}

}  // namespace vantrel::schedule::testing
