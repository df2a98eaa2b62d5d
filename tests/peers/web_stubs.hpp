// Bodies in the wire formats of the search and media services, for StubModelServer:
// DuckDuckGo's HTML and lite result pages, Brave, Tavily and SearXNG answers, OpenAI's
// images and speech answers.
#pragma once

#include <string>
#include <vector>

#include "peers/stub_model_server.hpp"

namespace vantrel::peers {

struct StubHit {
    std::string title;    // HTML
    std::string url;      // the target
    std::string snippet;  // HTML
    bool ad = false;      // served through the ad redirect
};

// The service's redirect link for a target: "//duckduckgo.com/l/?uddg=<enc>&amp;rut=..".
std::string ddg_redirect(const std::string& target);
std::string ddg_html_page(const std::vector<StubHit>& hits);
std::string ddg_lite_page(const std::vector<StubHit>& hits);
std::string ddg_no_results_page();
std::string ddg_bot_check_page();

StubReply html_reply(int status, std::string body);
StubReply json_reply(int status, const Json& body);

Json brave_answer(const std::vector<StubHit>& hits);
Json content_answer(const std::vector<StubHit>& hits);  // Tavily and SearXNG: {"results":[...]}

// OpenAI images: {"created":..,"data":[{"b64_json":..}]} or [{"url":..}].
Json openai_image_b64(const std::string& bytes);
Json openai_image_url(const std::string& url);

}  // namespace vantrel::peers
