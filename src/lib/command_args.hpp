// Reading a command's arguments from the page's already parsed argument
// object, with the texts the page sees when an argument is missing or of the
// wrong kind. Shared by the service commands and the synchronous commands of
// the dispatcher, so both word their failures alike.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vark/result.hpp"

namespace vark {
struct TimeEntryInput;  // vark/records.hpp
}

namespace vark::args {

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);

// "command {command} missing required key {key}"
std::string missing_key_message(std::string_view command, std::string_view key);

// The JSON reader's description of a value found: "null", "boolean `true`",
// "integer `17`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

// "invalid type: {description}, expected {expected}"
std::string invalid_type_message(const nlohmann::json& value, std::string_view expected);

// The expectations of the kinds the commands read.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectSequence = "a sequence";

// The failure of one argument: the whole rejection text (invalid_args_text).
using ArgResult = Result<std::string, std::string>;
template <class T>
using Arg = Result<T, std::string>;

// Reads one command's arguments by key. Each reader gives the value or the
// full rejection text; the caller stops at the first failure. JSON null is the
// wrong kind for every argument. A non-object argument value reads as an
// object without keys.
class ArgReader {
 public:
  // Keeps references: `command` and `args` must outlive the reader.
  ArgReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}
  ArgReader(std::string_view command, const nlohmann::json&& args) = delete;

  // The raw value under key, or nullptr when the key is absent.
  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;

  // The value under key, or the missing-key rejection.
  [[nodiscard]] Arg<const nlohmann::json*> required(std::string_view key) const;

  [[nodiscard]] Arg<std::string> text(std::string_view key) const;
  [[nodiscard]] Arg<bool> flag(std::string_view key) const;
  [[nodiscard]] Arg<double> number(std::string_view key) const;
  [[nodiscard]] Arg<std::vector<std::string>> text_list(std::string_view key) const;

  // The rejection text for key with the given reader message.
  [[nodiscard]] std::string fail(std::string_view key, std::string_view message) const;

  [[nodiscard]] std::string_view command() const noexcept { return command_; }

 private:
  std::string_view command_;
  const nlohmann::json& args_;
};

// The `input` argument of the booking: a TimeEntryInput in object or array
// form, read with the record's field rules (keys in ascending byte order,
// missing required fields reported after every present key). The error is the
// JSON reader's message, without the invalid-args frame.
Result<TimeEntryInput, std::string> time_entry_input_from_value(const nlohmann::json& value);

// The argument reading of the booking: the value under "input", or the full
// rejection text.
Arg<TimeEntryInput> input_argument(std::string_view command, const nlohmann::json& args);

}  // namespace vark::args
