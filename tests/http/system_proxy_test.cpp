// The libcurl client takes each request's proxy from GLib's resolver, which
// follows the desktop's proxy settings: here GNOME's, held in GSettings'
// memory backend, with a second fake service on loopback as the proxy.
#include "platform/linux/http/system_proxy.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "vark/clients.hpp"

namespace vark {
namespace {

// Before GLib reads any of it: GNOME's resolver over settings in memory. The
// environment keeps loopback off proxies, as every HTTP test here does, so
// only the desktop's settings can send a request to the proxy.
[[maybe_unused]] const bool kDesktop = [] {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  return fake::keep_loopback_off_proxies();
}();

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;

class SystemProxy : public ::testing::Test {
 protected:
  // GNOME's proxy settings: the mode, the hosts that go direct, the HTTP proxy.
  void desktop_settings(const char* mode, const std::vector<const char*>& ignore_hosts) {
    SettingsPtr proxy(g_settings_new("org.gnome.system.proxy"));
    SettingsPtr http(g_settings_new("org.gnome.system.proxy.http"));
    std::vector<const char*> hosts = ignore_hosts;
    hosts.push_back(nullptr);
    ASSERT_TRUE(g_settings_set_strv(proxy.get(), "ignore-hosts", hosts.data()));
    ASSERT_TRUE(g_settings_set_string(http.get(), "host", "127.0.0.1"));
    ASSERT_TRUE(g_settings_set_int(http.get(), "port", proxy_.port()));
    ASSERT_TRUE(g_settings_set_value(proxy.get(), "mode", g_variant_new_string(mode)));
    // The resolver hears of changes through the main context.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
  }

  http::SendResult get_user() {
    auto client = build_api_client(factory_);
    EXPECT_TRUE(client.ok());
    http::Request request;
    request.url = service_.base_url() + "/api/user";
    return (*client)->send(request);
  }

  fake::FakeService service_;
  fake::FakeService proxy_;
  platform::CurlClientFactory factory_;
};

TEST_F(SystemProxy, TheDesktopsProxySettingsDecideWhereARequestGoes) {
  struct Case {
    const char* name;
    const char* mode;
    std::vector<const char*> ignore_hosts;
    bool through_proxy;
  };
  const Case cases[] = {
      // Although no_proxy in the environment names loopback: the desktop decides.
      {"a manual proxy", "manual", {}, true},
      {"a manual proxy that skips loopback", "manual", {"localhost", "127.0.0.0/8"}, false},
      {"no proxy", "none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_settings(c.mode, c.ignore_hosts);
    service_.clear_requests();
    proxy_.clear_requests();
    auto reply = get_user();
    ASSERT_TRUE(reply.ok()) << reply.error().description;
    if (c.through_proxy) {
      ASSERT_EQ(proxy_.requests().size(), 1u);
      EXPECT_EQ(proxy_.requests()[0].target, service_.base_url() + "/api/user");
      EXPECT_TRUE(service_.requests().empty());
    } else {
      EXPECT_TRUE(proxy_.requests().empty()) << proxy_.requests()[0].target;
      ASSERT_EQ(service_.requests().size(), 1u);
      EXPECT_EQ(service_.requests()[0].target, "/api/user");
    }
  }
}

// A session whose data directories hold no settings schemas (GLib would end
// the process on reading the desktop's proxy settings): libcurl decides, and
// the program goes on. In a process of its own, since the resolver is looked
// up once.
TEST(SystemProxyWithoutSchemas, LeavesTheChoiceToLibcurl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string empty = ::testing::TempDir() + "/no-data";
        ::mkdir(empty.c_str(), 0755);
        ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
        ::unsetenv("GSETTINGS_SCHEMA_DIR");
        std::exit(platform::system_proxy_for("http://example.invalid/") ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vark
