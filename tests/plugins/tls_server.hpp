// A loopback HTTPS server for the updater's tests, with a throw-away CA made
// at run time: the CA's certificate goes to a PEM file that the HTTP client
// is told to trust; the server presents a certificate for 127.0.0.1 and
// localhost signed by it.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vark::testing {

// Lets Pkey own an EVP_PKEY, so every key made here is freed with EVP_PKEY_free when its holder
// goes away.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// Lets Cert own an X509, so each certificate is freed with X509_free.
struct X509Deleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;

// Builds one extension from OpenSSL's configuration text, such as "critical,CA:TRUE", and appends
// it to `cert`. The context is given both issuer and subject so that values that refer to either
// can be worked out. Text OpenSSL rejects throws instead of leaving the certificate without the
// extension. The local extension is freed once it has been added.
inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With `issuer` null, the certificate is self-signed: its issuer name is its own subject and it is
// signed with `key`. Otherwise both come from `issuer` and `issuer_key`. `ca` picks between CA
// extensions and server extensions.
inline Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                      long serial) {
  Cert cert(X509_new());
  // The value is zero-based, so 2 means X.509 version 3, the version that can carry the extensions
  // added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now until 24 hours after now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last: any field or extension changed after this point would no longer match the
  // signature.
  X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return cert;
}

// A CA and a server certificate signed by it.
struct ThrowAwayCa {
  // The CA must be made first because the server certificate names it as issuer and is signed with
  // its key. The two certificates get different serials.
  ThrowAwayCa() {
    ca_key.reset(EVP_EC_gen("P-256"));
    ca_cert = make_cert(ca_key.get(), "Vark test CA", nullptr, nullptr, true, 1);
    server_key.reset(EVP_EC_gen("P-256"));
    server_cert = make_cert(server_key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), false, 2);
  }
  // Writes only the CA certificate, not the server's, so a client that trusts this file accepts
  // the server through the chain.
  void write_ca_pem(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    PEM_write_X509(f, ca_cert.get());
    std::fclose(f);
  }
  Pkey ca_key;
  Cert ca_cert;
  Pkey server_key;
  Cert server_cert;
};

// What the server answers for one path.
struct Route {
  // With no arguments, the route answers 200 with an empty octet-stream body, no Location header
  // and no hook.
  Route(int status = 200, std::string body = {}, std::string content_type = "application/octet-stream",
        std::string location = {}, std::function<void()> before = {})
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        location(std::move(location)),
        before(std::move(before)) {}
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  // Sent as a Location header only when non-empty; used together with a redirect status.
  std::string location;
  // Runs before the answer is sent (e.g. to hold it back).
  std::function<void()> before;
};

// Every GET goes through one handler. It counts the request, looks the path up among the
// registered routes by exact match, and answers 404 for any path not registered.
class LoopbackServer {
 public:
  // With a CA: HTTPS with its server certificate; without: plain HTTP.
  explicit LoopbackServer(const ThrowAwayCa* ca) {
    if (ca != nullptr) {
      server_ = std::make_unique<httplib::SSLServer>(ca->server_cert.get(), ca->server_key.get());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    // The pattern ".*" matches every path; the exact match against routes_ happens inside the
    // handler.
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Route route;
      {
        // The lock covers only the count and the copy of the route. `before` then runs unlocked,
        // so a hook that blocks does not hold up route(), requests() or other requests.
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so requests for unknown paths are counted too.
        ++requests_;
        auto it = routes_.find(req.path);
        if (it == routes_.end()) {
          res.status = 404;
          return;
        }
        route = it->second;
      }
      if (route.before) route.before();
      res.status = route.status;
      if (!route.location.empty()) res.set_header("Location", route.location);
      res.set_content(route.body, route.content_type.c_str());
    });
    // Picks a free port on the loopback address; url() builds addresses from it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The listen loop runs on its own thread for the server's whole life.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Bound and listening already; connections wait until the loop runs.
  }
  ~LoopbackServer() {
    // stop() ends listen_after_bind(), so the join below can return.
    server_->stop();
    thread_.join();
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  // Not const because it locks mutex_.
  [[nodiscard]] int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The caller picks the scheme, so it must match how the server was built: "https" with a CA,
  // "http" without.
  [[nodiscard]] std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Holds either an SSLServer or a plain Server through the common base.
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  int requests_ = 0;
};

}  // namespace vark::testing
