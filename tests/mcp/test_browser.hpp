// A stand-in for the system browser in connector sign-in tests.
#pragma once

#include <httplib.h>

#include <boost/url.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/opener.hpp"

namespace vantrel::test {

using namespace std::chrono_literals;

// Stands in for the system browser: opens the authorize URL, follows the service's redirect
// to our listener and keeps the page it ends on. With `follow` off it only notes the URL.
class TestBrowser : public platform::Opener {
  public:
    explicit TestBrowser(bool follow = true) : follow_(follow) {}
    ~TestBrowser() override {
        for (auto& t : threads_) t.join();
    }
    Status open_url(std::string_view url) override {
        std::lock_guard lock(mu_);
        urls_.emplace_back(url);
        cv_.notify_all();
        if (follow_) threads_.emplace_back([this, u = std::string(url)] { visit(u); });
        return {};
    }
    Status open_path(const std::filesystem::path&) override { return {}; }

    // Waits until `n` URLs were opened.
    std::string url(std::size_t n = 1) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 30s, [&] { return urls_.size() >= n; });
        return urls_.size() >= n ? urls_[n - 1] : "";
    }
    std::size_t opened() {
        std::lock_guard lock(mu_);
        return urls_.size();
    }
    std::string page() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 30s, [&] { return !page_.empty(); });
        return page_;
    }

  private:
    static httplib::Result get(const std::string& url) {
        auto u = boost::urls::parse_uri(url);
        httplib::Client c(std::string(u->host()), std::stoi(std::string(u->port())));
        c.set_read_timeout(30, 0);
        std::string target(u->encoded_target());
        return c.Get(target);
    }
    void visit(const std::string& url) {
        auto first = get(url);
        std::string out = "authorize failed";
        if (first && first->status == 302) {
            auto page = get(first->get_header_value("Location"));
            out = page ? std::to_string(page->status) + " " + page->body : "callback failed";
        } else if (first) {
            out = std::to_string(first->status) + " " + first->body;
        }
        std::lock_guard lock(mu_);
        page_ = out;
        cv_.notify_all();
    }

    bool follow_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> urls_;  // guarded by mu_
    std::string page_;               // guarded by mu_
    std::vector<std::thread> threads_;
};

}  // namespace vantrel::test
