// One call of a page command as the shell hands it over: the command's name,
// its argument object (already parsed), and an answer that is given exactly
// once, either resolve with a compact JSON text or reject with one text.
//
// The shell's bridge implements it; tests implement it directly. An answer
// may be given from any thread: the implementation takes it to where the page
// lives.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vark {

class CommandCall {
 public:
  virtual ~CommandCall() = default;

  [[nodiscard]] virtual const std::string& command() const = 0;
  // The argument object; keys are the argument names (camelCase).
  [[nodiscard]] virtual const nlohmann::json& args() const = 0;

  // Exactly one of the two, exactly once, from any thread.
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string text) = 0;
};

using CallPtr = std::unique_ptr<CommandCall>;

}  // namespace vark
