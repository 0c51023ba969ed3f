// The records that cross between the service, the native side and the page,
// and their JSON form: six decoders that read a whole reply body, two writers
// for the page's replies and the writer of the booking body.
//
// Every record's fields are declared once, in its RecordDescription below
// (key, member, reading rule). The decoders' object and array forms and the
// writers all walk that one table, and so can a reader over another JSON
// representation (the booking command reads TimeEntryInput from an already
// parsed nlohmann::json value). Such a reader walks the table like this:
//
//   vark::for_each_field<vark::TimeEntryInput>([&](const auto& field, std::size_t index) {
//     // field.name: the JSON key; field.rule: Required, Optional or Defaulted;
//     // field.kind: Text, OptionalText, Number, Flag or U32;
//     // input.*field.member: the member, of type std::string,
//     //   std::optional<std::string>, double, bool or std::uint32_t;
//     // index: the field's position in the array form.
//   });
//
// `field_count<R>` is the number of fields, `record_name<R>` the record's name
// as the messages use it ("TimeEntryInput").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vark/http.hpp"
#include "vark/result.hpp"

namespace vark {

// A project of the service.
struct Project {
  std::string id;
  std::string company_id;
  std::optional<std::string> company_name;
  std::string name;
  std::optional<std::string> default_description;
  std::optional<std::string> color;
  std::optional<std::string> archived_at;

  friend bool operator==(const Project&, const Project&) = default;
};

// A booked time entry.
struct TimeEntry {
  std::string id;
  std::string company_id;
  std::string project_id;
  std::optional<std::string> user_id;
  std::string date;
  double hours = 0;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<std::string> description;
  bool billable = false;

  friend bool operator==(const TimeEntry&, const TimeEntry&) = default;
};

// A booking as the page builds it and the service receives it.
struct TimeEntryInput {
  std::string company_id;
  std::string project_id;
  std::string date;
  double hours = 0;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<std::string> description;
  bool billable = false;
  std::optional<std::string> client_uuid;

  friend bool operator==(const TimeEntryInput&, const TimeEntryInput&) = default;
};

// The signed-in user, as far as the application needs it.
struct User {
  std::optional<std::string> id;
  std::optional<std::string> preferred_lang;

  friend bool operator==(const User&, const User&) = default;
};

struct MintedToken {
  std::string token;

  friend bool operator==(const MintedToken&, const MintedToken&) = default;
};

// The service's reply to the password step.
struct LoginBody {
  bool requires_2fa = false;

  friend bool operator==(const LoginBody&, const LoginBody&) = default;
};

struct PageMeta {
  std::uint32_t last_page = 0;

  friend bool operator==(const PageMeta&, const PageMeta&) = default;
};

// One page of a paged list reply.
template <class T>
struct ApiPage {
  std::vector<T> data;
  std::optional<PageMeta> meta;

  friend bool operator==(const ApiPage&, const ApiPage&) = default;
};

// A reply that carries one record.
template <class T>
struct ApiItem {
  T data;

  friend bool operator==(const ApiItem&, const ApiItem&) = default;
};

// ---------------------------------------------------------------------------
// Field descriptions

enum class FieldRule : std::uint8_t {
  Required,   // key present, value of the field's type; null refused
  Optional,   // absent or null gives none
  Defaulted,  // absent gives the default; null refused
};

// The scalar kinds a record field can have. Nested records (the envelopes'
// `data` and `meta`) have kind Record.
enum class FieldKind : std::uint8_t { Text, OptionalText, Number, Flag, U32, Record };

template <class Member>
constexpr FieldKind field_kind_of() {
  if constexpr (std::is_same_v<Member, std::string>) {
    return FieldKind::Text;
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    return FieldKind::OptionalText;
  } else if constexpr (std::is_same_v<Member, double>) {
    return FieldKind::Number;
  } else if constexpr (std::is_same_v<Member, bool>) {
    return FieldKind::Flag;
  } else if constexpr (std::is_same_v<Member, std::uint32_t>) {
    return FieldKind::U32;
  } else {
    return FieldKind::Record;
  }
}

// How an absent optional value is written: as null (the records' replies) or
// not at all (some members of the booking body).
enum class WhenAbsent : std::uint8_t { WriteNull, Omit };

template <class Record, class Member>
struct Field {
  using record_type = Record;
  using member_type = Member;

  std::string_view name;
  Member Record::*member;
  FieldRule rule;
  FieldKind kind = field_kind_of<Member>();
  WhenAbsent when_absent = WhenAbsent::WriteNull;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member, FieldRule rule,
                                      WhenAbsent when_absent = WhenAbsent::WriteNull) {
  return Field<Record, Member>{name, member, rule, field_kind_of<Member>(), when_absent};
}

// Specialised once per record: `name` and `fields`, in declaration order.
template <class Record>
struct RecordDescription;

template <>
struct RecordDescription<Project> {
  static constexpr std::string_view name = "Project";
  static constexpr auto fields = std::make_tuple(  //
      field("id", &Project::id, FieldRule::Required),
      field("company_id", &Project::company_id, FieldRule::Required),
      field("company_name", &Project::company_name, FieldRule::Optional),
      field("name", &Project::name, FieldRule::Required),
      field("default_description", &Project::default_description, FieldRule::Optional),
      field("color", &Project::color, FieldRule::Optional),
      field("archived_at", &Project::archived_at, FieldRule::Optional));
};

template <>
struct RecordDescription<TimeEntry> {
  static constexpr std::string_view name = "TimeEntry";
  static constexpr auto fields = std::make_tuple(  //
      field("id", &TimeEntry::id, FieldRule::Required),
      field("company_id", &TimeEntry::company_id, FieldRule::Required),
      field("project_id", &TimeEntry::project_id, FieldRule::Required),
      field("user_id", &TimeEntry::user_id, FieldRule::Optional),
      field("date", &TimeEntry::date, FieldRule::Required),
      field("hours", &TimeEntry::hours, FieldRule::Required),
      field("start_time", &TimeEntry::start_time, FieldRule::Optional),
      field("end_time", &TimeEntry::end_time, FieldRule::Optional),
      field("description", &TimeEntry::description, FieldRule::Optional),
      field("billable", &TimeEntry::billable, FieldRule::Defaulted));
};

// In the booking body an absent start, end or idempotency key is left out,
// while the description is always sent (null when absent): the service
// reads the two forms differently.
template <>
struct RecordDescription<TimeEntryInput> {
  static constexpr std::string_view name = "TimeEntryInput";
  static constexpr auto fields = std::make_tuple(  //
      field("company_id", &TimeEntryInput::company_id, FieldRule::Required),
      field("project_id", &TimeEntryInput::project_id, FieldRule::Required),
      field("date", &TimeEntryInput::date, FieldRule::Required),
      field("hours", &TimeEntryInput::hours, FieldRule::Required),
      field("start_time", &TimeEntryInput::start_time, FieldRule::Optional, WhenAbsent::Omit),
      field("end_time", &TimeEntryInput::end_time, FieldRule::Optional, WhenAbsent::Omit),
      field("description", &TimeEntryInput::description, FieldRule::Optional),
      field("billable", &TimeEntryInput::billable, FieldRule::Defaulted),
      field("client_uuid", &TimeEntryInput::client_uuid, FieldRule::Optional, WhenAbsent::Omit));
};

template <>
struct RecordDescription<User> {
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::make_tuple(  //
      field("id", &User::id, FieldRule::Optional),
      field("preferred_lang", &User::preferred_lang, FieldRule::Optional));
};

template <>
struct RecordDescription<MintedToken> {
  static constexpr std::string_view name = "MintedToken";
  static constexpr auto fields = std::make_tuple(field("token", &MintedToken::token, FieldRule::Required));
};

template <>
struct RecordDescription<LoginBody> {
  static constexpr std::string_view name = "LoginBody";
  static constexpr auto fields =
      std::make_tuple(field("requires_2fa", &LoginBody::requires_2fa, FieldRule::Defaulted));
};

template <>
struct RecordDescription<PageMeta> {
  static constexpr std::string_view name = "PageMeta";
  static constexpr auto fields =
      std::make_tuple(field("last_page", &PageMeta::last_page, FieldRule::Defaulted));
};

// The envelopes are named without the record they carry, as the messages
// name them.
template <class T>
struct RecordDescription<ApiPage<T>> {
  static constexpr std::string_view name = "ApiPage";
  static constexpr auto fields = std::make_tuple(  //
      field("data", &ApiPage<T>::data, FieldRule::Required),
      field("meta", &ApiPage<T>::meta, FieldRule::Optional));
};

template <class T>
struct RecordDescription<ApiItem<T>> {
  static constexpr std::string_view name = "ApiItem";
  static constexpr auto fields = std::make_tuple(field("data", &ApiItem<T>::data, FieldRule::Required));
};

template <class Record>
concept DescribedRecord = requires {
  RecordDescription<Record>::fields;
};

template <class Record>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(RecordDescription<Record>::fields)>;

template <class Record>
inline constexpr std::string_view record_name = RecordDescription<Record>::name;

// Calls fn(field, index) for every field of Record, in declaration order.
template <class Record, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply(
      [&](const auto&... fields) {
        std::size_t index = 0;
        (fn(fields, index++), ...);
      },
      RecordDescription<Record>::fields);
}

// ---------------------------------------------------------------------------
// Decoders

// Why a body did not decode. `message` is the whole text the callers carry
// into UnexpectedResponse, " at line L column C" included; line counts from 1,
// column counts bytes from the start of the line.
struct DecodeError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using Decoded = Result<T, DecodeError>;

// Each reads one whole body: one JSON value, only white space after it.
Decoded<ApiPage<Project>> parse_project_page(std::string_view body);
Decoded<ApiPage<TimeEntry>> parse_entry_page(std::string_view body);
Decoded<ApiItem<TimeEntry>> parse_entry_item(std::string_view body);
Decoded<LoginBody> parse_login_body(std::string_view body);
Decoded<ApiItem<MintedToken>> parse_minted_token_item(std::string_view body);
Decoded<ApiItem<User>> parse_user_item(std::string_view body);

// ---------------------------------------------------------------------------
// Writers: compact JSON, keys in field order, every key written (an absent
// optional as null); they cannot fail.

void write_project(const Project& project, std::string& out);
void write_entry(const TimeEntry& entry, std::string& out);
// "[" records joined by "," "]".
void write_project_array(const std::vector<Project>& projects, std::string& out);
void write_entry_array(const std::vector<TimeEntry>& entries, std::string& out);

// Gives the booking request its JSON body, and the Content-Type
// "application/json" unless the request already carries one.
void entry_input_body(http::Request& request, const TimeEntryInput& input);

// A request that may already have failed to be built; such a failure stays in
// place and surfaces when the request would be sent, and nothing is written.
using RequestDraft = Result<http::Request, http::TransportFailure>;
void entry_input_body(RequestDraft& draft, const TimeEntryInput& input);

}  // namespace vark
