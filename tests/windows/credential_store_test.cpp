// The Credential Manager backend against wine's real Credential Manager:
// the shared contract, the stored form another client sees, the length
// limit, secrets that are not UTF-16 text, and the status texts.
#include "platform/windows/credential_store.hpp"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keychain/keychain_cache.hpp"
#include "secret_store_contract.hpp"
#include "vark/api_error.hpp"

namespace {

using vark::SecretError;
using vark::win::CredentialManagerStore;

const std::vector<std::string> kEntryNames = {"api-token", "api-base-url"};

// Widens each byte of both names into one code unit and joins them with a dot, so "api-token" and
// "x.y" give L"api-token.x.y". This holds only for ASCII names, and it is the target form the raw
// Credential API calls below read and write.
std::wstring target_of(const std::string& entry, const std::string& service) {
  return std::wstring(entry.begin(), entry.end()) + L"." + std::wstring(service.begin(), service.end());
}

// The result is ignored, so deleting a credential that is not there is a no-op; that lets setup
// and cleanup run on an empty store.
void delete_credential(const std::wstring& target) { CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0); }

// Deletes both entry names under every given service. The contract suite uses it as its cleanup,
// and this file's fixture uses it before and after each test.
void wipe_services(const std::vector<std::string>& services) {
  for (const auto& service : services) {
    for (const auto& entry : kEntryNames) delete_credential(target_of(entry, service));
  }
}

// Runs the shared contract tests against this backend. Each test gets a fresh store from the
// factory, wipe_services as cleanup, and kMaxSecretUnits as the length limit to probe.
INSTANTIATE_TEST_SUITE_P(CredentialManager, SecretStoreContract,
                         testing::Values(SecretStoreBackend{
                             "CredentialManager", [] { return std::make_unique<CredentialManagerStore>(); },
                             wipe_services, vark::win::kMaxSecretUnits}),
                         backend_name);

// Writes a generic credential the way another program might, blob as given.
void write_raw(const std::wstring& target, const std::string& blob, const wchar_t* user = L"someone",
               DWORD persist = CRED_PERSIST_LOCAL_MACHINE) {
  // CREDENTIALW holds non-const pointers, so the target, user and blob are copied into locals that
  // live until CredWriteW returns.
  std::wstring target_copy = target;
  std::wstring user_copy = user;
  std::string blob_copy = blob;
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target_copy.data();
  credential.UserName = user_copy.data();
  // The size is the byte count as given, with no terminator or re-encoding. This lets tests store
  // odd byte counts or bytes that are not UTF-16.
  credential.CredentialBlobSize = static_cast<DWORD>(blob_copy.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(blob_copy.data());
  credential.Persist = persist;
  // On failure, the Windows error code from GetLastError is printed with the assertion.
  ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

// UTF-16LE bytes of a text given as code units.
std::string le_bytes(const std::u16string& units) {
  // Writes the low byte first for each unit, so u"ab" becomes 'a',0,'b',0. A character outside the
  // BMP stays two units, which is four bytes.
  std::string bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

class CredentialStoreTest : public testing::Test {
 protected:
  // SetUp and TearDown also wipe kKeychainServiceId, because some tests write under the app's own
  // service id through the store or KeychainCache.
  static constexpr const char* kService = "app.quenbrook.timer.wintest";

  void SetUp() override { wipe_services({kService, std::string(vark::kKeychainServiceId)}); }
  void TearDown() override { wipe_services({kService, std::string(vark::kKeychainServiceId)}); }

  // When the store refuses to open the entry, this records a non-fatal failure and returns null.
  std::unique_ptr<vark::SecretEntry> open(const std::string& entry, const std::string& service = kService) {
    auto opened = store_.open(service, entry);
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  CredentialManagerStore store_;
};

TEST_F(CredentialStoreTest, StoredFormIsWhatOtherClientsRead) {
  // "tökén ✓ 🔑": one character outside the BMP, so a surrogate pair.
  const std::string value = "t\xc3\xb6k\xc3\xa9n \xe2\x9c\x93 \xf0\x9f\x94\x91";
  // Written under the app's service id, so the target is "api-token." followed by that id, which
  // CredReadW below reads by its literal name.
  ASSERT_TRUE(open("api-token", std::string(vark::kKeychainServiceId))->write(value).ok());

  CREDENTIALW* raw = nullptr;
  ASSERT_TRUE(CredReadW(L"api-token.app.quenbrook.timer", CRED_TYPE_GENERIC, 0, &raw)) << GetLastError();
  // CredFree releases the buffer CredReadW allocated, even when a later ASSERT leaves the test
  // early.
  std::unique_ptr<CREDENTIALW, decltype(&CredFree)> credential(raw, &CredFree);
  EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(std::wstring(credential->TargetName), L"api-token.app.quenbrook.timer");
  ASSERT_NE(credential->UserName, nullptr);
  EXPECT_EQ(std::wstring(credential->UserName), L"api-token");
  // The store writes with enterprise persistence and sets the user name to the entry name,
  // whatever another writer may have used.
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(credential->Flags, 0U);
  EXPECT_EQ(credential->AttributeCount, 0U);
  ASSERT_NE(credential->Comment, nullptr);
  EXPECT_NE(std::wstring(credential->Comment).find(L"Vark Timer"), std::wstring::npos);
  // A null alias and an empty alias are both accepted.
  if (credential->TargetAlias != nullptr) {
    EXPECT_EQ(std::wstring(credential->TargetAlias), L"");
  }
  const std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                         credential->CredentialBlobSize);
  // The text has 9 characters but 10 code units, because of the surrogate pair, so the blob must
  // be exactly 20 bytes with no zero unit at the end.
  EXPECT_EQ(blob, le_bytes(u"t\u00f6k\u00e9n \u2713 \U0001F511")) << "UTF-16LE without a terminator";
}

TEST_F(CredentialStoreTest, ReadFindsAnEntryByTypeAndTargetAlone) {
  // A different user name and a different persistence from what the store writes itself. The read
  // still finds the entry, so the lookup uses only type and target.
  write_raw(L"api-base-url.app.quenbrook.timer.wintest", le_bytes(u"https://api.example.test"), L"other-user",
            CRED_PERSIST_LOCAL_MACHINE);
  auto read = open("api-base-url")->read();
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(*read, "https://api.example.test");
}

// The cases put the limit at 1,280 UTF-16 units and not at UTF-8 bytes. 640 key emoji are 2,560
// UTF-8 bytes but 1,280 units and fit, and 1,280 two-byte characters fit as well. One unit more
// fails.
TEST_F(CredentialStoreTest, LengthLimitCountsUtf16CodeUnits) {
  struct Case {
    const char* what;
    std::string value;
    bool fits;
  };
  std::string emoji_640;
  for (int i = 0; i < 640; ++i) emoji_640 += "\xf0\x9f\x94\x91";  // two units each
  const std::vector<Case> cases = {
      {"1,280 ASCII", std::string(1280, 'a'), true},
      {"1,281 ASCII", std::string(1281, 'a'), false},
      {"640 surrogate pairs", emoji_640, true},
      {"640 surrogate pairs and one more unit", emoji_640 + "a", false},
      {"1,280 two-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 1280; ++i) s += "\xc3\xa9";
         return s;
       }(),
       true},
  };
  auto entry = open("api-token");
  // Seeds a known value so that each refused case can check it is still there.
  ASSERT_TRUE(entry->write("before").ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto written = entry->write(c.value);
    if (c.fits) {
      ASSERT_TRUE(written.ok()) << written.error().text;
      auto read = open("api-token")->read();
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, c.value);
      // Puts "before" back after a value that fits, so the next refused case compares against it
      // and not against the long value.
      ASSERT_TRUE(entry->write("before").ok());
    } else {
      ASSERT_FALSE(written.ok());
      // Each refused length gives this exact failure, whatever the UTF-8 length of the value.
      EXPECT_EQ(written.error(),
                SecretError::failure(
                    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"));
      auto read = open("api-token")->read();
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, "before") << "a refused value must not replace the stored one";
    }
  }
}

// Each blob is written raw and read back through the store. Every case that is not well-formed
// UTF-16LE must fail with the same text.
TEST_F(CredentialStoreTest, SecretsThatAreNoUtf16TextAreRefusedOnRead) {
  struct Case {
    const char* what;
    std::string blob;
  };
  const std::vector<Case> cases = {
      {"odd number of bytes", le_bytes(u"abc") + "d"},
      {"a single byte", "x"},
      {"lone high surrogate", le_bytes(u"a") + std::string("\x3D\xD8", 2)},
      {"lone low surrogate", std::string("\x11\xDC", 2) + le_bytes(u"b")},
      {"reversed pair", std::string("\x11\xDC\x3D\xD8", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // write_raw overwrites the same target each round, so the cases need no wipe in between.
    write_raw(L"api-token.app.quenbrook.timer.wintest", c.blob);
    auto read = open("api-token")->read();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), SecretError::failure("Data is not UTF-8 encoded"));
  }
  // An empty secret is the empty text, not a failure.
  write_raw(L"api-token.app.quenbrook.timer.wintest", "");
  auto read = open("api-token")->read();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "");
}

// A value with a byte that is not valid UTF-8 is refused before anything is stored.
TEST_F(CredentialStoreTest, ValuesThatAreNoUtf8AreNeverWritten) {
  auto entry = open("api-token");
  const auto written = entry->write(std::string("ab\xff", 3));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text, "Data is not UTF-8 encoded");
  // SetUp wiped the entry, so still reading no_entry shows the refused write left nothing behind.
  EXPECT_TRUE(entry->read().error().is_no_entry());
}

// Status codes the store knows by name get their name in the text. Others get "error code N". One
// code gets the "Couldn't access" prefix, and one maps to no_entry instead of a failure.
TEST_F(CredentialStoreTest, StatusTexts) {
  struct Case {
    std::uint32_t status;
    SecretError error;
  };
  const std::vector<Case> cases = {
      {1168, SecretError::no_entry()},
      {1312,
       SecretError::failure("Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION")},
      {2202, SecretError::failure("Platform secure storage failure: Windows ERROR_BAD_USERNAME")},
      {1004, SecretError::failure("Platform secure storage failure: Windows ERROR_INVALID_FLAGS")},
      {87, SecretError::failure("Platform secure storage failure: Windows ERROR_INVALID_PARAMETER")},
      {5, SecretError::failure("Platform secure storage failure: Windows error code 5")},
      {1783, SecretError::failure("Platform secure storage failure: Windows error code 1783")},
  };
  for (const Case& c : cases) EXPECT_EQ(vark::win::credential_error(c.status), c.error) << c.status;
  // Checked on its own because the cases compare whole SecretError values and not the text of
  // no_entry.
  EXPECT_EQ(vark::win::credential_error(1168).text, "No matching entry found in secure storage");
}

TEST_F(CredentialStoreTest, TheCacheSignsInAndOutThroughTheCredentialManager) {
  {
    // This cache is destroyed at the end of its scope, before the next one is built. The next one
    // can find the entries only by loading them from the Credential Manager.
    vark::KeychainCache cache(store_);
    ASSERT_TRUE(cache.set_base_url("https://api.example.test").ok());
    ASSERT_TRUE(cache.set_token("1|token").ok());
  }
  // A new process: the cache loads both entries from the store.
  vark::KeychainCache later(store_);
  const auto credentials = later.load_credentials();
  ASSERT_TRUE(credentials.ok());
  EXPECT_EQ(credentials->base_url, "https://api.example.test");
  EXPECT_EQ(credentials->token, "1|token");
  ASSERT_TRUE(later.clear_credentials().ok());
  // Clearing removes both entries from the store itself, not just from the cache.
  EXPECT_FALSE(open("api-token", std::string(vark::kKeychainServiceId))->read().ok());
  EXPECT_FALSE(open("api-base-url", std::string(vark::kKeychainServiceId))->read().ok());
  // Deleting what is gone succeeds.
  vark::KeychainCache again(store_);
  // A fresh cache with nothing stored still clears without error.
  EXPECT_TRUE(again.clear_credentials().ok());
}

TEST_F(CredentialStoreTest, AnUnreadableTokenReachesThePageAsAKeychainText) {
  // Three bytes is an odd count, so the stored token cannot be read as UTF-16.
  write_raw(L"api-token.app.quenbrook.timer", "odd");
  vark::KeychainCache cache(store_);
  const auto credentials = cache.load_credentials();
  ASSERT_FALSE(credentials.ok());
  // The store's failure text reaches the page unchanged, behind the keychain prefix that
  // api_error_message adds.
  EXPECT_EQ(vark::api_error_message(credentials.error()), "keychain-fout: Data is not UTF-8 encoded");
}

}  // namespace
