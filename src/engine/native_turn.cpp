/*
 * Answers a native turn with status Error and a 501 NOT_IMPLEMENTED error, without reading its
 * input.
 */
#include "engine/native_turn.hpp"

namespace vantrel::engine {

NativeTurnOutcome run_native_turn(NativeTurnInput) {
    NativeTurnOutcome out;
    out.status = NativeTurnOutcome::Status::Error;
    out.error = AppError::make("NOT_IMPLEMENTED", "The native engine is not available yet", 501);
    return out;
}

}  // namespace vantrel::engine
