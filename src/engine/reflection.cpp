/*
 * Does nothing: the arguments are taken by value and dropped.
 */
#include "engine/reflection.hpp"

namespace vantrel::engine {

void reflect_on_task(std::shared_ptr<core::Core>, std::string, std::string, std::int64_t) {}

}  // namespace vantrel::engine
