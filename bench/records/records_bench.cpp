// Decoding a realistic project page and a booking reply: the records'
// decoders against nlohmann::json parse plus field extraction, in the same
// run. The "allocs" counter is heap allocations per decode; beyond the record
// vector's growth only texts longer than the small-string buffer allocate.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "vark/records.hpp"

namespace {

// Writes the tag letter, n as seven zero-padded hex digits and a fixed suffix, 36 characters in
// all, within the 40-byte buffer; uuid(7, 'c') starts with "c0000007".
std::string uuid(int n, char tag) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%07x-3b7d-4bad-9bdd-2b0d7b3dcb6d", tag, n);
  return buf;
}

// Fifty projects as the service lists them: the seven fields the application
// reads and the keys it does not (timestamps, a budget, a nested member list),
// then `links` and `meta`.
std::string project_page() {
  std::string body = R"({"data":[)";
  for (int i = 0; i < 50; ++i) {
    if (i != 0) body += ',';
    body += R"({"id":")" + uuid(i, 'p') + R"(","company_id":")" + uuid(7, 'c') +
            R"(","company_name":"Quenbrook B.V.","name":"Project )" + std::to_string(i) +
            R"( \u2014 onderhoud","default_description":)" +
            (i % 3 == 0 ? std::string("null") : R"("Werkzaamheden volgens afspraak")") +
            R"(,"color":"#3b82f6","archived_at":null,"created_at":"2024-01-15T09:30:00.000000Z",)"
            R"("updated_at":"2024-03-01T16:45:12.000000Z","budget_hours":)" +
            std::to_string(100 + i) + R"(.5,"members":[{"id":")" + uuid(i, 'u') +
            R"(","name":"Anna de Vries","role":"owner"}]})";
  }
  // links and meta come after the array, so a decoder still has to pass over them once the data is
  // read.
  body +=
      R"(],"links":{"first":"https://api.vark.example/api/projects?page=1","last":"https://api.vark.example/api/projects?page=1","prev":null,"next":null},)";
  body +=
      R"("meta":{"current_page":1,"from":1,"last_page":1,"path":"https://api.vark.example/api/projects","per_page":50,"to":50,"total":50}})";
  return body;
}

// A single booking wrapped in data, with decimal hours, a true billable flag and two timestamps
// that the record does not keep.
std::string entry_item() {
  return R"({"data":{"id":")" + uuid(1, 'e') + R"(","company_id":")" + uuid(7, 'c') + R"(","project_id":")" +
         uuid(3, 'p') + R"(","user_id":")" + uuid(9, 'u') +
         R"(","date":"2024-03-01","hours":1.75,"start_time":"09:00","end_time":"10:45",)"
         R"("description":"Overleg met klant","billable":true,"created_at":"2024-03-01T10:45:00.000000Z",)"
         R"("updated_at":"2024-03-01T10:45:00.000000Z"}})";
}

// A missing key and a JSON null both give nullopt; a value of any other non-string type makes get
// throw nlohmann's type_error.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<vark::Project> nlohmann_projects(const std::string& body) {
  const auto doc = nlohmann::json::parse(body);
  std::vector<vark::Project> out;
  for (const auto& p : doc.at("data")) {
    // The fields go in vark::Project's member order; at() throws for a missing required key, while
    // optional_text lets the others be absent.
    out.push_back(vark::Project{p.at("id").get<std::string>(), p.at("company_id").get<std::string>(),
                                optional_text(p, "company_name"), p.at("name").get<std::string>(),
                                optional_text(p, "default_description"), optional_text(p, "color"),
                                optional_text(p, "archived_at")});
  }
  return out;
}

vark::TimeEntry nlohmann_entry(const std::string& body) {
  const auto doc = nlohmann::json::parse(body);
  const auto& e = doc.at("data");
  const auto billable = e.find("billable");
  // billable counts as false when the key is absent.
  return vark::TimeEntry{e.at("id").get<std::string>(),         e.at("company_id").get<std::string>(),
                         e.at("project_id").get<std::string>(), optional_text(e, "user_id"),
                         e.at("date").get<std::string>(),       e.at("hours").get<double>(),
                         optional_text(e, "start_time"),        optional_text(e, "end_time"),
                         optional_text(e, "description"),       billable != e.end() && billable->get<bool>()};
}

// Counts only the allocations made inside decode, sums them, and divides by the iterations to give
// a per-decode average.
template <class Fn>
void run(benchmark::State& state, const std::string& body, Fn decode) {
  long allocations = 0;
  for (auto _ : state) {
    const long before = bench::allocations();
    auto result = decode(body);
    allocations += bench::allocations() - before;
    benchmark::DoNotOptimize(result);
  }
  // Throughput is the iteration count times the body's size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void BM_ProjectPage_Records(benchmark::State& state) {
  const std::string body = project_page();
  // One decode before timing, so a body the decoder rejects marks the run as an error instead of
  // timing failures.
  if (!vark::parse_project_page(body)) state.SkipWithError("page does not decode");
  run(state, body, [](const std::string& b) { return vark::parse_project_page(b); });
}

void BM_ProjectPage_Nlohmann(benchmark::State& state) {
  const std::string body = project_page();
  run(state, body, nlohmann_projects);
}

void BM_EntryItem_Records(benchmark::State& state) {
  const std::string body = entry_item();
  if (!vark::parse_entry_item(body)) state.SkipWithError("item does not decode");
  run(state, body, [](const std::string& b) { return vark::parse_entry_item(b); });
}

void BM_EntryItem_Nlohmann(benchmark::State& state) {
  const std::string body = entry_item();
  run(state, body, nlohmann_entry);
}

// Writing the page's reply for a full page of projects.
void BM_ProjectListReply_Write(benchmark::State& state) {
  // Decoded once outside the timing, so only the writing is measured.
  const auto projects = vark::parse_project_page(project_page())->data;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    // The reserve is small, so the writer's growth to the full array's size stays inside the
    // timing.
    out.reserve(128);
    vark::write_project_array(projects, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  // bytes sums the output of every iteration, which is the total that throughput needs.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_ProjectPage_Records);
BENCHMARK(BM_ProjectPage_Nlohmann);
BENCHMARK(BM_EntryItem_Records);
BENCHMARK(BM_EntryItem_Nlohmann);
BENCHMARK(BM_ProjectListReply_Write);

}  // namespace

BENCHMARK_MAIN();
