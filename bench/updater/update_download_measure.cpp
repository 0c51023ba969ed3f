// The peak memory of an update's download, install included: a package of
// N MiB (default 256) is served from a loopback HTTPS server that makes it
// as it sends it, then fetched, checked against its minisign signature and
// written over a stand-in executable in a temporary directory.
//
//   measure_update_download [MiB]
//
// Prints the peak resident size during the download against the size
// before it. A package held whole in memory shows as a peak of at least
// its own size; written as it arrives, the peak stays a few MiB.
#include <httplib.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lib/plugins/updater.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "platform/linux/plugins/linux_plugins.hpp"
#include "signing.hpp"
#include "tls_server.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBlock = std::size_t{1} << 20;

// The package's bytes from `offset` on: the same every time, made on demand.
void package_bytes(std::uint64_t offset, char* out, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t at = offset + i;
    out[i] = static_cast<char>((at * 2654435761u) >> 13);
  }
}

// "VmRSS" or "VmHWM" (the peak) of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::string(field).size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t size = mib << 20;
  if (sodium_init() < 0) return 1;

  vark::testing::TestKey key;
  std::array<std::uint8_t, 64> digest{};
  {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    std::string block(kBlock, '\0');
    for (std::uint64_t at = 0; at < size; at += kBlock) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
      package_bytes(at, block.data(), n);
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()), n);
    }
    crypto_generichash_final(&state, digest.data(), digest.size());
  }
  const std::string target = vark::linux_plugins::ExecutableReplacer("").target();
  const std::string signature = key.sign_digest(digest, "version:1.0.3 platform:" + target);

  vark::testing::ThrowAwayCa ca;
  httplib::SSLServer server(ca.server_cert.get(), ca.server_key.get());
  server.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::string block(std::min(length, kBlock), '\0');
                               package_bytes(offset, block.data(), block.size());
                               return sink.write(block.data(), block.size());
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  const fs::path dir = fs::temp_directory_path() / ("vark-update-measure-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ca.write_ca_pem((dir / "ca.pem").string());
  const fs::path exe = dir / "vark-timer";
  std::ofstream(exe) << "old";

  vark::platform::CurlClientFactory http(
      vark::platform::CurlClientFactory::TestTrust{(dir / "ca.pem").string()});
  vark::plugins::UpdaterSettings settings;
  settings.pubkey = key.public_key_config();
  settings.current_version = "1.0.2";
  settings.target = target;
  settings.user_agent = "vark-timer/1.0.2";
  settings.max_package_bytes = static_cast<std::size_t>(size);
  const vark::plugins::Updater updater(http, settings);
  const vark::plugins::FoundUpdate update{
      "1.0.3", "1.0.2", std::nullopt, std::nullopt,
      vark::plugins::PackageRef{"https://127.0.0.1:" + std::to_string(port) + "/pkg",
                                vark::plugins::base64_encode(vark::testing::as_bytes(signature))}};
  vark::linux_plugins::ExecutableReplacer installer(exe.string());

  // The peak from here on: writing 5 resets it.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS");
  std::string outcome = "installed";
  auto file = installer.begin_package();
  if (!file) {
    outcome = file.error();
  } else if (auto verified = updater.download_verified(update, {}, **file); !verified) {
    outcome = verified.error();
  } else if (auto installed = (*file)->install(); !installed) {
    outcome = installed.error();
  }
  const long peak = status_kib("VmHWM");
  const bool whole = fs::exists(exe) && fs::file_size(exe) == size;

  server.stop();
  serving.join();
  fs::remove_all(dir);
  std::printf("package %llu MiB: %s%s\n", static_cast<unsigned long long>(mib), outcome.c_str(),
              whole ? "" : " (the program's file is not the package)");
  std::printf("resident before %ld MiB, peak during download and install %ld MiB (%+ld MiB)\n", before / 1024,
              peak / 1024, (peak - before) / 1024);
  return outcome == "installed" && whole ? 0 : 1;
}
