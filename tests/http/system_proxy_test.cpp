// The libcurl client takes each request's proxy from GLib's resolver, which
// follows the desktop's proxy settings: here GNOME's, held in GSettings'
// memory backend, with a second fake service on loopback as the proxy.
#include "platform/linux/http/system_proxy.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connect_proxy.hpp"
#include "fake_service.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "tls_server.hpp"
#include "vark/api_error.hpp"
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

  // The proxy GNOME's settings name for https URLs.
  static void https_proxy(std::uint16_t port) {
    SettingsPtr https(g_settings_new("org.gnome.system.proxy.https"));
    ASSERT_TRUE(g_settings_set_string(https.get(), "host", "127.0.0.1"));
    ASSERT_TRUE(g_settings_set_int(https.get(), "port", port));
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

// Behind a proxy the TLS handshake with the server follows the proxy's
// "200 Connection established": a failure there (here the server's
// certificate, from a CA the client does not trust) is the request's
// failure, never a reply of the proxy's.
TEST_F(SystemProxy, ATlsFailureBehindTheProxyIsANetworkFailure) {
  vark::testing::ThrowAwayCa ca;
  const std::string ca_file = ::testing::TempDir() + "/proxy-test-ca.pem";
  ca.write_ca_pem(ca_file);
  vark::testing::LoopbackServer server(&ca);
  server.route("/api/projects", {200, "[]", "application/json"});
  vark::testing::ConnectProxy tunnel;
  desktop_settings("manual", {});
  https_proxy(tunnel.port());

  platform::CurlClientFactory trusting(platform::CurlClientFactory::TestTrust{ca_file});
  struct Case {
    const char* name;
    http::ClientFactory& factory;
    bool trusted;
  };
  const Case cases[] = {
      {"a server the client trusts", trusting, true},
      {"a server with an unknown certificate", factory_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int tunnels_before = tunnel.tunnels();
    auto client = build_api_client(c.factory);
    ASSERT_TRUE(client.ok());
    http::Request request;
    request.url = server.url("https", "/api/projects");
    const auto reply = (*client)->send(request);
    EXPECT_EQ(tunnel.tunnels(), tunnels_before + 1) << "the request did not go through the proxy";
    if (c.trusted) {
      ASSERT_TRUE(reply.ok()) << reply.error().description;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "[]");
      continue;
    }
    ASSERT_FALSE(reply.ok()) << "a reply with status " << reply->status;
    const std::string text = api_error_message(network_error(reply.error()));
    EXPECT_TRUE(text.starts_with("netwerkfout: ")) << text;
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  }
}

// A proxy resolver of another kind than GNOME's, the way libproxy's or the
// portal's reaches GLib: registered for the extension point, ranked above
// the installed ones. It answers `answer`, or, when that is null, hangs
// like a PAC runner that never replies (until cancelled, or a minute).
const char* test_resolver_answer = nullptr;

struct TestResolver {
  GObject parent;
};
struct TestResolverClass {
  GObjectClass parent_class;
};

gchar** test_resolver_lookup(GProxyResolver*, const gchar*, GCancellable* cancellable, GError** error) {
  if (test_resolver_answer == nullptr) {
    for (int waited_ms = 0; waited_ms < 60'000 && g_cancellable_is_cancelled(cancellable) == FALSE;
         waited_ms += 10) {
      g_usleep(10'000);
    }
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    return nullptr;
  }
  const gchar* answer[] = {test_resolver_answer, nullptr};
  return g_strdupv(const_cast<gchar**>(answer));
}

void test_resolver_lookup_async(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable,
                                GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  g_task_set_task_data(task, g_strdup(uri), g_free);
  g_task_run_in_thread(
      task, +[](GTask* t, gpointer source, gpointer uri_data, GCancellable* c) {
        GError* error = nullptr;
        gchar** proxies =
            test_resolver_lookup(G_PROXY_RESOLVER(source), static_cast<const gchar*>(uri_data), c, &error);
        if (proxies == nullptr) {
          g_task_return_error(t, error);
        } else {
          g_task_return_pointer(t, proxies, reinterpret_cast<GDestroyNotify>(g_strfreev));
        }
      });
  g_object_unref(task);
}

gchar** test_resolver_lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void test_resolver_iface_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<GProxyResolverInterface*>(g_iface);
  iface->is_supported = [](GProxyResolver*) -> gboolean { return TRUE; };
  iface->lookup = test_resolver_lookup;
  iface->lookup_async = test_resolver_lookup_async;
  iface->lookup_finish = test_resolver_lookup_finish;
}

GType test_resolver_type() {
  static const GType type = [] {
    const GTypeInfo info = {sizeof(TestResolverClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                            sizeof(TestResolver),      0,       nullptr, nullptr};
    const GType made = g_type_register_static(G_TYPE_OBJECT, "VarkTestProxyResolver", &info, GTypeFlags{});
    const GInterfaceInfo resolver = {test_resolver_iface_init, nullptr, nullptr};
    g_type_add_interface_static(made, G_TYPE_PROXY_RESOLVER, &resolver);
    return made;
  }();
  return type;
}

// Before the first lookup of the process: the test resolver is GLib's
// choice, whatever the environment named.
void use_test_resolver(const char* answer) {
  test_resolver_answer = answer;
  ::unsetenv("GIO_USE_PROXY_RESOLVER");
  (void)g_tls_backend_get_default();  // GIO registers its extension points with its modules
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, test_resolver_type(), "vark-test",
                                 1000);
}

// A session whose data directories hold no settings schemas: reading
// GNOME's proxy settings there would end the process. Each case runs in a
// process of its own, since the resolver is looked up once.
const char* no_schemas() {
  static const std::string empty = ::testing::TempDir() + "/no-data";
  ::mkdir(empty.c_str(), 0755);
  ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
  ::unsetenv("GSETTINGS_SCHEMA_DIR");
  return empty.c_str();
}

TEST(SystemProxyWithoutSchemas, TheProgramGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        no_schemas();
        (void)platform::system_proxy_for("http://example.invalid/",
                                         std::chrono::steady_clock::now() + std::chrono::seconds(30));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Without GNOME's settings another resolver still decides, as it does for
// every other GLib program of the session.
TEST(SystemProxyWithoutSchemas, AnotherKindOfResolverStillDecides) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        no_schemas();
        fake::FakeService service;
        fake::FakeService proxy;
        const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
        use_test_resolver(proxy_url.c_str());
        platform::CurlClientFactory factory;
        auto client = build_api_client(factory);
        http::Request request;
        request.url = service.base_url() + "/api/user";
        const bool sent = client.ok() && (*client)->send(request).ok();
        std::exit(sent && proxy.requests().size() == 1 && service.requests().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A lookup that never answers (a PAC runner that hangs) counts against the
// request's time limit and ends it as a transport failure; it never holds
// the request beyond the limit.
TEST(SystemProxyThatHangs, EndsTheRequestAsANetworkFailureWithinTheLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        use_test_resolver(nullptr);
        fake::FakeService service;
        platform::CurlClientFactory factory(std::chrono::milliseconds(300));
        auto client = build_api_client(factory);
        http::Request request;
        request.url = service.base_url() + "/api/user";
        const auto reply = (*client)->send(request);
        if (reply.ok()) std::exit(2);
        const std::string text = api_error_message(network_error(reply.error()));
        std::fprintf(stderr, "%s\n", text.c_str());
        std::exit(text.starts_with("netwerkfout: Timeout was reached") && service.requests().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "netwerkfout: Timeout was reached");
}

}  // namespace
}  // namespace vark
