// An owned JSON value that keeps nlohmann/json.hpp out of record headers. Copies are deep.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::store {

class JsonValue {
  public:
    JsonValue();                         // null
    JsonValue(const nlohmann::json& v);  // NOLINT: implicit on purpose, records take values
    JsonValue(nlohmann::json&& v);       // NOLINT
    JsonValue(const JsonValue& o);
    JsonValue(JsonValue&& o) noexcept;
    JsonValue& operator=(const JsonValue& o);
    JsonValue& operator=(JsonValue&& o) noexcept;
    ~JsonValue();

    const nlohmann::json& get() const { return *v_; }
    nlohmann::json& get() { return *v_; }
    const nlohmann::json& operator*() const { return *v_; }
    nlohmann::json& operator*() { return *v_; }
    const nlohmann::json* operator->() const { return v_.get(); }
    nlohmann::json* operator->() { return v_.get(); }

    bool operator==(const JsonValue& o) const;

  private:
    std::unique_ptr<nlohmann::json> v_;  // never null
};

}  // namespace vantrel::store
