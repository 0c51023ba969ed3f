/*
 * Checks the embedded asset table against the fixture page on disk, and the app context built from
 * that table. Each regular file under the fixture directory must be found under its slash-rooted
 * path, decompress to exactly its bytes and match its recorded size, and the table may hold no
 * other files. Lookup is exact and case-sensitive, content types follow the extension, and a
 * damaged stream or a wrong size is an error. The script hash taken at build time goes into the
 * CSP that build_app_context attaches to every served answer, 404s included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "fixtures.hpp"
#include "lib/config.hpp"
#include "lib/shell_assets.hpp"

namespace vark {
namespace {

using namespace vark::shell;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes; binary mode keeps line endings as they are, so the comparison
// with decompressed assets is byte-exact.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SHA-256 of fixture_page/assets/index.js, computed with `openssl dgst`.
constexpr std::string_view kFixtureScriptHash = "'sha256-vhP0GMMnc5aqd5dWUj0HElw7VLcrd21vTcQWckDYbzE='";

TEST(AssetTable, EveryFileRoundTripsByteForByte) {
  const AssetTable& table = fixture_page_assets();
  const fs::path root = VARK_FIXTURE_PAGE_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Builds the table's key form, a leading slash plus the path relative to the root in forward
    // slashes, so fonts/x.woff2 becomes /fonts/x.woff2 on every platform.
    const std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    on_disk.insert(path);
    SCOPED_TRACE(path);
    const EmbeddedFile* file = find_asset(table, path);
    ASSERT_NE(file, nullptr);
    const std::string expected = read_file(entry.path());
    // The recorded size is the uncompressed length, and it is checked apart from the decoded body.
    EXPECT_EQ(file->size, expected.size());
    auto body = decompress_asset(*file);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, expected);
  }
  // The loop only looks up files found on disk, so this count catches table entries that have no
  // file behind them.
  EXPECT_EQ(table.files.size(), on_disk.size());
  // The fixture includes an empty file, so a zero-length asset is shown to round-trip.
  EXPECT_TRUE(on_disk.contains("/assets/empty.txt"));
}

TEST(AssetTable, LookupAndContentTypes) {
  const AssetTable& table = fixture_page_assets();
  struct Case {
    std::string path;
    std::string type;  // "" when absent
  };
  // Lookup is exact: a missing leading slash, a case change, a directory, a dot-dot segment or a
  // trailing slash each return null, which is compared here as an empty type.
  for (const Case& c : std::vector<Case>{{"/index.html", "text/html; charset=utf-8"},
                                         {"/assets/index.js", "text/javascript; charset=utf-8"},
                                         {"/assets/index.css", "text/css; charset=utf-8"},
                                         {"/fonts/Switzer-Regular.woff2", "font/woff2"},
                                         {"/vark-mark.svg", "image/svg+xml"},
                                         {"/vark-mark-dark.svg", "image/svg+xml"},
                                         {"index.html", ""},
                                         {"/INDEX.HTML", ""},
                                         {"/assets/", ""},
                                         {"/../index.html", ""},
                                         {"/assets/index.js/", ""},
                                         {"", ""}}) {
    const EmbeddedFile* f = find_asset(table, c.path);
    EXPECT_EQ(f == nullptr ? std::string() : std::string(f->content_type), c.type) << c.path;
  }
  // The extension match ignores case, and a dot inside a directory name does not count as an
  // extension.
  EXPECT_EQ(content_type_for_path("/a/b.PNG"), "image/png");
  EXPECT_EQ(content_type_for_path("/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("/dir.v2/file"), "application/octet-stream");
}

TEST(AssetTable, DamagedStreamIsAnError) {
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  // Bytes that are not a valid compressed stream must give an error rather than output or a crash.
  EXPECT_FALSE(decompress_asset(EmbeddedFile{"/x", "text/plain", junk, 10}));
  // A stream that decodes to another size than recorded is damaged too.
  const EmbeddedFile* real = find_asset(fixture_page_assets(), "/index.html");
  ASSERT_NE(real, nullptr);
  EmbeddedFile wrong = *real;
  // Both one byte short and one byte over the real size must fail, so the check is equality, not a
  // bound.
  wrong.size -= 1;
  EXPECT_FALSE(decompress_asset(wrong));
  wrong.size += 2;
  EXPECT_FALSE(decompress_asset(wrong));
}

TEST(AssetTable, ScriptHashIsComputedAtBuildTime) {
  const AssetTable& table = fixture_page_assets();
  // The fixture page has a single script, so there is exactly one hash; the empty fixture has
  // none.
  ASSERT_EQ(table.script_hashes.size(), 1u);
  EXPECT_EQ(table.script_hashes[0], kFixtureScriptHash);
  EXPECT_TRUE(fixture_empty_assets().files.empty());
  EXPECT_TRUE(fixture_empty_assets().script_hashes.empty());
}

TEST(AssetServing, ServesFilesWithPolicyAnd404) {
  auto context = build_app_context(fixture_page_assets());
  ASSERT_TRUE(context);
  // The expected policy is the configured CSP followed by script-src 'self' and the hash taken at
  // build time.
  const std::string csp =
      "default-src 'self'; connect-src 'self' vark:; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self'; script-src 'self' " +
      std::string(kFixtureScriptHash);
  EXPECT_EQ(context->csp_header(), csp);

  const std::string index = read_file(fs::path(VARK_FIXTURE_PAGE_DIR) / "index.html");
  // The root path and query or fragment suffixes all resolve to index.html; only the path part
  // picks the file.
  for (const std::string path : {"/index.html", "/", "/index.html?x=1", "/index.html#top"}) {
    const ServedFile served = context->serve(path);
    EXPECT_EQ(served.status, 200) << path;
    EXPECT_EQ(served.body, index) << path;
    EXPECT_EQ(served.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(served.csp, csp);
  }
  const ServedFile font = context->serve("/fonts/Switzer-Regular.woff2");
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.body, read_file(fs::path(VARK_FIXTURE_PAGE_DIR) / "fonts/Switzer-Regular.woff2"));

  // A not-found answer is a document of the page's origin too: the page's
  // script could frame it and fetch from there, so it carries the policy.
  for (const std::string path :
       {"/missing.js", "/assets", "/index.htm", "//index.html", "/assets/../index.html"}) {
    const ServedFile served = context->serve(path);
    EXPECT_EQ(served.status, 404) << path;
    EXPECT_EQ(served.csp, csp) << path;
  }
  EXPECT_EQ(context->not_found().status, 404);
  EXPECT_EQ(context->not_found().csp, csp);

  auto empty = build_app_context(fixture_empty_assets());
  ASSERT_TRUE(empty);
  // With no scripts, script-src ends with 'self' and no trailing space.
  EXPECT_EQ(empty->serve("/index.html").status, 404);
  EXPECT_EQ(
      empty->csp_header(),
      "default-src 'self'; connect-src 'self' vark:; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self'; script-src 'self'");
}

}  // namespace
}  // namespace vark
