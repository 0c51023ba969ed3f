// Shared test fixtures: the packed fixture page and icons, and an HTTP
// factory for tests in which no service command may reach the network.
#pragma once

#include <memory>
#include <string>

#include "lib/shell_assets.hpp"
#include "vark/http.hpp"

namespace vark::shell {
const AssetTable& fixture_page_assets();
const AssetTable& fixture_icon_assets();
const AssetTable& fixture_empty_assets();
}  // namespace vark::shell

namespace vark::testing {

class NoHttp final : public http::ClientFactory {
 public:
  Result<std::unique_ptr<http::Client>, std::string> build(const http::ClientSettings&) override {
    return make_err(std::string("no network in this test"));
  }
};

}  // namespace vark::testing
