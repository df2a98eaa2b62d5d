// Readable gtest output for the records the engine tests compare.
#pragma once

#include <ostream>

#include "util/app_error.hpp"

namespace vantrel {
inline void PrintTo(const AppError& e, std::ostream* os) {
    *os << e.code << " \"" << e.message << "\" " << (e.status ? int(*e.status) : -1);
}
}  // namespace vantrel
