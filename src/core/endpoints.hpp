// The addresses of outside services. Defaults are the real hosts; the binary takes an
// override only from VANTREL_ENDPOINT_<SERVICE>, read once, and only for https or for http
// to a loopback address (so no key ever travels in the clear). In-process tests set the
// record directly.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::core {

struct ServiceEndpoints {
    std::string anthropic = "https://api.anthropic.com";  // VANTREL_ENDPOINT_ANTHROPIC
    // The search and media services; set by tests only, never from the environment.
    std::string brave = "https://api.search.brave.com";
    std::string tavily = "https://api.tavily.com";
    std::string openai = "https://api.openai.com";
    std::string ddg_html = "https://html.duckduckgo.com/html/";
    std::string ddg_lite = "https://lite.duckduckgo.com/lite/";
};

// The record in force: the defaults with the accepted environment overrides, read on first use.
const ServiceEndpoints& service_endpoints();

// Replaces the record (tests).
void set_service_endpoints(ServiceEndpoints endpoints);

// https with a host, or http to 127.0.0.0/8, ::1 or localhost.
bool is_acceptable_endpoint(std::string_view url);

}  // namespace vantrel::core
