// The environment variables of the run.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ferrix::dos {

class Environment {
  public:
    virtual ~Environment() = default;
    // Value of the variable whose name equals `name` when both are upper
    // cased; empty when absent.
    [[nodiscard]] virtual std::string Get(std::string_view name) const = 0;
};

// A fixed set of variables (tests, and the host's environment copied at start).
class MapEnvironment final : public Environment {
  public:
    MapEnvironment() = default;
    explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
    void Set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
    std::string Get(std::string_view name) const override;

  private:
    std::map<std::string, std::string> vars_;
};

// The process's environment.
class HostEnvironment final : public Environment {
  public:
    std::string Get(std::string_view name) const override;
};

}  // namespace ferrix::dos
