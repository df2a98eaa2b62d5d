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

}  // namespace vantrel::computer
