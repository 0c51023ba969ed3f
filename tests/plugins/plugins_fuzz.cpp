// The updater's readers of what comes from the network (the manifest, the
// versions in it, a signature file) and the autostart entry's writer and
// reader, under libFuzzer: none may crash, and a package never verifies
// against a signature the fuzzer made up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/plugins/desktop_entry.hpp"
#include "lib/plugins/minisign.hpp"
#include "lib/plugins/semver.hpp"
#include "lib/plugins/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vark::plugins;

  if (auto manifest = parse_update_manifest(text)) {
    auto again = parse_semver(manifest->version);
    if (!again || compare_semver(*again, manifest->semver) != 0) __builtin_trap();
  }
  auto a = parse_semver(text.substr(0, size / 2));
  auto b = parse_semver(text.substr(size / 2));
  if (a && b && compare_semver(*a, *b) != -compare_semver(*b, *a)) __builtin_trap();

  // A fixed key (its secret is unknown): no input verifies.
  static const MinisignPublicKey key = [] {
    MinisignPublicKey k;
    for (std::size_t i = 0; i < k.key.size(); ++i) k.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
  }();
  const std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
  if (verify_minisign({data, split}, text.substr(split), key)) __builtin_trap();
  (void)parse_minisign_public_key(text);
  (void)base64_decode(text);

  if (auto exec = desktop_exec_value(text)) {
    if (exec->find('\n') != std::string::npos) __builtin_trap();
  }
  (void)autostart_entry_active(text);
  return 0;
}
