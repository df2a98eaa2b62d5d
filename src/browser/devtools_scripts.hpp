// The scripts the browser tools run in the page (snapshot with numbered elements, element
// lookup, inspection, click, focus) and the snapshot's text for the agent.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::browser {

inline constexpr const char* kElementNotFound =
    "Element not found. Call browser_read to refresh the element list (refs change after the "
    "page changes).";

// {title, url, text, truncated, elements} of the page, or {error} when the selector matches
// nothing. Numbers the listed elements with data-zqv-ref (at most 80).
std::string snapshot_script(const std::optional<std::string>& selector, std::size_t budget);

// "Title: ...\nURL: ...\n\n{text}" with the truncation note and the element list, or the
// script's error.
std::expected<std::string, std::string> page_snapshot_text(const nlohmann::json& value);

// The element lookup every element script begins with, from the tool's arguments (ref,
// selector, text_match).
std::string resolve_element_target(const nlohmann::json& args);

// {tag, type, submit, secret, label, editable} of the target, or {error}.
std::string inspect_target_script(const nlohmann::json& args);
// Scrolls the target into view and clicks it: {ok: true} or {error}.
std::string click_script(const nlohmann::json& args);
// Scrolls and focuses the target, selecting its content when `clear`: {ok} or {error}.
std::string focus_script(const nlohmann::json& args, bool clear);

}  // namespace vantrel::browser
