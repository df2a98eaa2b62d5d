/*
 * Turns the enums of computer use into fixed texts, joins an error's code and message, and picks
 * the tier an app kind starts with. Nothing here keeps state, so calls need no order and no
 * locking.
 */
#include "computer/types.hpp"

namespace vantrel::computer {

std::string_view code_name(ComputerErrorCode code) {
    switch (code) {
        case ComputerErrorCode::AppNotGranted: return "APP_NOT_GRANTED";
        case ComputerErrorCode::TierReadOnly: return "TIER_READ_ONLY";
        case ComputerErrorCode::TierClickOnly: return "TIER_CLICK_ONLY";
        case ComputerErrorCode::UserInterrupted: return "USER_INTERRUPTED";
        case ComputerErrorCode::PasswordField: return "PASSWORD_FIELD";
        case ComputerErrorCode::OsPermissionMissing: return "OS_PERMISSION_MISSING";
        case ComputerErrorCode::Unsupported: return "UNSUPPORTED";
        case ComputerErrorCode::ScreenshotRequired: return "SCREENSHOT_REQUIRED";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default label, so
    // a compiler can warn when a new enumerator lacks its case.
    return "UNSUPPORTED";
}

std::string ComputerError::text() const {
    // Tests whether a code is present, not its value: AppNotGranted is 0 and still gets its
    // prefix.
    if (!code) return message;
    std::string out(code_name(*code));
    out += ": ";
    out += message;
    return out;
}

std::string_view kind_name(ComputerAction::Kind kind) {
    switch (kind) {
        case ComputerAction::Kind::Click: return "click";
        case ComputerAction::Kind::Move: return "move";
        case ComputerAction::Kind::Drag: return "drag";
        case ComputerAction::Kind::Scroll: return "scroll";
        case ComputerAction::Kind::Type: return "type";
        case ComputerAction::Kind::Key: return "key";
    }
    return "click";
}

std::string_view app_kind_name(AppKind kind) {
    switch (kind) {
        case AppKind::Browser: return "browser";
        case AppKind::TerminalIde: return "terminal_ide";
        case AppKind::Other: return "other";
    }
    return "other";
}

std::string_view tier_name(GrantTier tier) {
    switch (tier) {
        case GrantTier::Read: return "read";
        case GrantTier::Click: return "click";
        case GrantTier::Full: return "full";
    }
    return "full";
}

// Maps by name, not by number, although both enums run 0, 1, 2: renumbering one must not shift the
// tiers.
GrantTier default_tier(AppKind kind) {
    switch (kind) {
        case AppKind::Browser: return GrantTier::Read;
        case AppKind::TerminalIde: return GrantTier::Click;
        case AppKind::Other: return GrantTier::Full;
    }
    return GrantTier::Full;
}

}  // namespace vantrel::computer
