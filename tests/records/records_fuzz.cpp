// Any body gives each decoder a record or a message: never a crash, a hang
// or a leak. Along the way: a message always ends in its position, and a
// decoded list written back by the page's writers reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vark/records.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void check_failure(const vark::Decoded<T>& result, std::string_view body) {
  if (result) return;
  const auto& error = result.error();
  const std::string suffix =
      " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
  require(error.message.size() > suffix.size());
  require(error.message.compare(error.message.size() - suffix.size(), suffix.size(), suffix) == 0);
  require(error.line >= 1);
  require(error.column <= body.size());
}

template <class Record, class Write, class Parse>
void check_round_trip(const std::vector<Record>& records, Write write, Parse parse) {
  std::string body = R"({"data":)";
  write(records, body);
  body += '}';
  const auto back = parse(body);
  require(static_cast<bool>(back));
  require(back->data == records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const auto projects = vark::parse_project_page(body);
  check_failure(projects, body);
  if (projects) check_round_trip(projects->data, vark::write_project_array, vark::parse_project_page);

  const auto entries = vark::parse_entry_page(body);
  check_failure(entries, body);
  if (entries) check_round_trip(entries->data, vark::write_entry_array, vark::parse_entry_page);

  const auto entry = vark::parse_entry_item(body);
  check_failure(entry, body);
  if (entry) {
    std::string written;
    vark::write_entry(entry->data, written);
    const auto back = vark::parse_entry_item(R"({"data":)" + written + "}");
    require(back && back->data == entry->data);
  }

  check_failure(vark::parse_login_body(body), body);
  check_failure(vark::parse_minted_token_item(body), body);
  check_failure(vark::parse_user_item(body), body);
  return 0;
}
