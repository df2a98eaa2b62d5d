/*
 * Every constructor allocates a JSON value and every assignment writes into the existing one, so
 * the accessors can dereference v_ without a check.
 */
#include "store/json_value.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::store {

JsonValue::JsonValue() : v_(std::make_unique<nlohmann::json>()) {}
JsonValue::JsonValue(const nlohmann::json& v) : v_(std::make_unique<nlohmann::json>(v)) {}
JsonValue::JsonValue(nlohmann::json&& v) : v_(std::make_unique<nlohmann::json>(std::move(v))) {}
JsonValue::JsonValue(const JsonValue& o) : v_(std::make_unique<nlohmann::json>(*o.v_)) {}
// A moved-from value stays a valid null rather than an empty pointer.
JsonValue::JsonValue(JsonValue&& o) noexcept
    : v_(std::make_unique<nlohmann::json>(std::move(*o.v_))) {}
JsonValue& JsonValue::operator=(const JsonValue& o) {
    if (this != &o) *v_ = *o.v_;
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& o) noexcept {
    // Moves the JSON between the two allocations, not the pointers, so `o` keeps a valid value.
    if (this != &o) *v_ = std::move(*o.v_);
    return *this;
}
// Defined here because deleting the value needs the complete JSON type.
JsonValue::~JsonValue() = default;

bool JsonValue::operator==(const JsonValue& o) const {
    return *v_ == *o.v_;
}

}  // namespace vantrel::store
