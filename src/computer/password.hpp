// The password-field check before text or keys go out: the focused element of the app in
// front, asked over AT-SPI on the "computer-uia" worker, within 800 ms. Every doubt
// refuses (PASSWORD_FIELD).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "computer/types.hpp"
#include "computer/worker.hpp"

namespace vantrel::computer {

inline constexpr std::chrono::milliseconds kPasswordCheckLimit{800};

// The accessibility worker, started on first use.
ComputerWorker& uia_worker();

// The decision from the job's answer: none when the reply never came ("Timed out."), a
// failure text, or yes/no.
Done password_decision(const std::optional<std::expected<bool, std::string>>& reply);

// Whether the focus in the app of that process is a password field (on the uia worker).
Done check_password_field_of(std::uint32_t pid);
// The same for the window in front.
Done check_password_field();

// Around a key that may move the focus (U'\t', or U'\n' for a line end) in the app in
// front, when more input follows it. X input and the accessibility bus travel apart, so
// the check before the next input could still see the focus from before the key and let
// that input into a password field the key moved to. Before the key: notes the focused
// element (refuses as the password check does when it is a password field or cannot be
// told). After it: waits, within kFocusKeyLimit (a loaded machine can take a while to act
// on a key), until the app shows it took that key (another element gained the focus, or
// the focused one took the key as text); when it does not, stops with a text of its own
// (no code: nothing says a password field is there).
inline constexpr std::chrono::milliseconds kFocusKeyLimit{2000};
Done mark_before_focus_key(char32_t key);
Done await_focus_key(char32_t key);
// The text of that stop: the key, why, and what to do.
std::string focus_key_stop_text(char32_t key, const std::string& reason);

// Around text whose characters are bound to spare keys for the step: before it goes out,
// starts watching the app in front's text insertions (false when it cannot); after, waits
// until the app has inserted `needle` `times` times, at most kTypedTextLimit.
inline constexpr std::chrono::milliseconds kTypedTextLimit{1500};
bool mark_typed_text();
void await_typed_text(const std::string& needle, std::size_t times);

}  // namespace vantrel::computer
