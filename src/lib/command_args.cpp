/*
 * Turns the page's argument object into typed values and, on failure, into the texts the page is
 * rejected with. ArgReader looks a key up and reports a missing key through missing_key_message
 * and a wrong kind through invalid_type_message, which is built on describe_value.
 * invalid_args_text wraps each of these with the key and command. The booking's input record is
 * read field by field through the record's field list, from an object in name order or from an
 * array in field order. input_argument frames its errors the same way.
 */
#include "lib/command_args.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "vark/json_reader.hpp"
#include "vark/records.hpp"

namespace vark::args {

using Json = nlohmann::json;

// Key "from", command "book" and message "x" give "invalid args `from` for command `book`: x"; the
// reserve covers the three parts plus the fixed wording.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  std::string text;
  text.reserve(key.size() + command.size() + message.size() + 32);
  text += "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += message;
  return text;
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " missing required key ";
  text += key;
  return text;
}

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Numbers are handed to the JSON reader's own description, keeping the signed, unsigned and
    // float kinds as the parser stored them.
    case Json::value_t::number_integer: {
      vark::json::Number number;
      number.kind = vark::json::Number::Kind::Signed;
      number.i = value.get<std::int64_t>();
      return vark::json::describe_number(number);
    }
    case Json::value_t::number_unsigned: {
      vark::json::Number number;
      number.kind = vark::json::Number::Kind::Unsigned;
      number.u = value.get<std::uint64_t>();
      return vark::json::describe_number(number);
    }
    case Json::value_t::number_float: {
      vark::json::Number number;
      number.kind = vark::json::Number::Kind::Float;
      number.f = value.get<double>();
      return vark::json::describe_number(number);
    }
    case Json::value_t::string:
      return vark::json::describe_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
    // Binary values are reported like arrays, as a sequence.
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // A discarded value, the parser's mark of a failed parse, falls through to the generic
    // "value".
    case Json::value_t::discarded:
      break;
  }
  return "value";
}

std::string invalid_type_message(const Json& value, std::string_view expected) {
  std::string text = "invalid type: ";
  text += describe_value(value);
  text += ", expected ";
  text += expected;
  return text;
}

const Json* ArgReader::find(std::string_view key) const {
  // A non-object args (null, array, number) makes every key absent, so each reader reports it as
  // missing.
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string ArgReader::fail(std::string_view key, std::string_view message) const {
  return invalid_args_text(key, command_, message);
}

Arg<const Json*> ArgReader::required(std::string_view key) const {
  const Json* value = find(key);
  // The missing-key message names the command again inside the frame: "invalid args `x` for
  // command `c`: command c missing required key x".
  if (value == nullptr) return make_err(fail(key, missing_key_message(command_, key)));
  return value;
}

Arg<std::string> ArgReader::text(std::string_view key) const {
  auto value = required(key);
  if (!value) return make_err(std::move(value).error());
  // Null and every non-string kind are refused; an absent or null argument gets no default.
  if (!(*value)->is_string()) return make_err(fail(key, invalid_type_message(**value, kExpectString)));
  return (*value)->get<std::string>();
}

Arg<bool> ArgReader::flag(std::string_view key) const {
  auto value = required(key);
  if (!value) return make_err(std::move(value).error());
  if (!(*value)->is_boolean()) return make_err(fail(key, invalid_type_message(**value, kExpectBool)));
  return (*value)->get<bool>();
}

Arg<double> ArgReader::number(std::string_view key) const {
  auto value = required(key);
  if (!value) return make_err(std::move(value).error());
  // Any JSON number is accepted, integers included, and converted to double.
  if (!(*value)->is_number()) return make_err(fail(key, invalid_type_message(**value, kExpectF64)));
  return (*value)->get<double>();
}

Arg<std::vector<std::string>> ArgReader::text_list(std::string_view key) const {
  auto value = required(key);
  if (!value) return make_err(std::move(value).error());
  const Json& list = **value;
  if (!list.is_array()) return make_err(fail(key, invalid_type_message(list, kExpectSequence)));
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const Json& element : list) {
    // The first non-string element fails the whole list; the message names that element's kind but
    // not its position.
    if (!element.is_string()) return make_err(fail(key, invalid_type_message(element, kExpectString)));
    out.push_back(element.get<std::string>());
  }
  return out;
}

namespace {

// The number of fields the record lists, which sizes every per-field array below.
constexpr std::size_t kInputFieldCount = field_count<TimeEntryInput>;

// Reads one field's value into the input by the field's rule; the JSON
// reader's message on a value the rule rejects.
template <class F>
std::optional<std::string> read_input_field(TimeEntryInput& input, const F& field, const Json& value) {
  using Member = typename F::member_type;
  // The field descriptor's pointer-to-member picks which input member receives the value.
  auto& member = input.*field.member;
  if constexpr (std::is_same_v<Member, std::string>) {
    if (!value.is_string()) return invalid_type_message(value, kExpectString);
    member = value.template get<std::string>();
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    // Null clears an optional text; for the plain string, number and flag members null is the
    // wrong kind.
    if (value.is_null()) {
      member.reset();
    } else if (value.is_string()) {
      member = value.template get<std::string>();
    } else {
      return invalid_type_message(value, kExpectString);
    }
  } else if constexpr (std::is_same_v<Member, double>) {
    if (!value.is_number()) return invalid_type_message(value, kExpectF64);
    member = value.template get<double>();
  } else if constexpr (std::is_same_v<Member, bool>) {
    if (!value.is_boolean()) return invalid_type_message(value, kExpectBool);
    member = value.template get<bool>();
  } else {
    // A member of any other type stops compilation here, so a new kind of field needs a branch
    // above.
    static_assert(std::is_same_v<Member, void>, "TimeEntryInput holds only texts, a number and a flag");
  }
  return std::nullopt;
}

// Reads the field at `index` (record order).
std::optional<std::string> read_input_field_at(TimeEntryInput& input, std::size_t index, const Json& value) {
  std::optional<std::string> message;
  // Visits every field but reads only the one at index; an index past the end reads nothing and
  // reports no error.
  for_each_field<TimeEntryInput>([&](const auto& field, std::size_t i) {
    if (i == index) message = read_input_field(input, field, value);
  });
  return message;
}

struct InputFieldInfo {
  std::string_view name;
  bool required = false;
};

// Built at compile time from the record's field list; required is true only for fields whose rule
// is Required.
constexpr std::array<InputFieldInfo, kInputFieldCount> input_fields() {
  std::array<InputFieldInfo, kInputFieldCount> out{};
  for_each_field<TimeEntryInput>([&](const auto& field, std::size_t i) {
    out[i] = {field.name, field.rule == FieldRule::Required};
  });
  return out;
}

// Field indexes in ascending byte order of the names: the order in which an
// object-form input is read, whatever order the page wrote the keys in.
std::array<std::size_t, kInputFieldCount> input_fields_by_name() {
  std::array<std::size_t, kInputFieldCount> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto fields = input_fields();
  // Compares string_views, which is byte order, so capitals sort before lower-case letters ("Z"
  // before "a").
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return fields[a].name < fields[b].name; });
  return order;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

}  // namespace

Result<TimeEntryInput, std::string> time_entry_input_from_value(const Json& value) {
  // Both tables are built once, on the first call.
  static constexpr auto fields = input_fields();
  static const auto by_name = input_fields_by_name();
  const std::string expectation = "struct " + std::string(record_name<TimeEntryInput>);
  TimeEntryInput input{};
  if (value.is_object()) {
    std::array<bool, kInputFieldCount> seen{};
    // Keys are read in name order, so when two fields are wrong the one reported comes first by
    // name, whatever the page's key order; unknown keys are ignored.
    for (const std::size_t index : by_name) {
      const auto it = value.find(fields[index].name);
      if (it == value.end()) continue;
      seen[index] = true;
      if (auto message = read_input_field_at(input, index, *it)) return make_err(std::move(*message));
    }
    // Missing required fields are checked only after every present key has been read, so a wrong
    // kind in a present key is reported first.
    for (std::size_t index = 0; index < kInputFieldCount; ++index) {
      if (fields[index].required && !seen[index]) {
        return make_err("missing field `" + std::string(fields[index].name) + "`");
      }
    }
    return input;
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    // Positional, in record order. A short array passes only when each missing position is
    // optional: length 2 with a required third field fails as "invalid length 2, expected struct
    // <name> with N elements".
    for (std::size_t index = 0; index < kInputFieldCount; ++index) {
      if (index >= length) {
        if (fields[index].required) {
          return make_err(invalid_length(
              length, expectation + " with " + std::to_string(kInputFieldCount) + " elements"));
        }
        continue;
      }
      if (auto message = read_input_field_at(input, index, value[index]))
        return make_err(std::move(*message));
    }
    // Extra elements are refused only after every field position has been read, so a bad element
    // is reported before the excess length.
    if (length > kInputFieldCount) return make_err(invalid_length(length, "fewer elements in array"));
    return input;
  }
  // Any other kind, e.g. a string, fails with "invalid type: string \"...\", expected struct
  // <name>".
  return make_err(invalid_type_message(value, expectation));
}

Arg<TimeEntryInput> input_argument(std::string_view command, const Json& args) {
  const ArgReader reader(command, args);
  auto value = reader.required("input");
  if (!value) return make_err(std::move(value).error());
  auto input = time_entry_input_from_value(**value);
  // The reader's message is framed under the key "input", like the other arguments' rejections.
  if (!input) return make_err(reader.fail("input", input.error()));
  return std::move(input).value();
}

}  // namespace vark::args
