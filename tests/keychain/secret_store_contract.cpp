/*
 * Backend-neutral cases that every secret store backend must pass, run once for each backend
 * instantiated on SecretStoreContract. Each case opens entries through the fixture's open(service,
 * name) and writes, reads and removes through them. A missing entry reports is_no_entry on both
 * read and remove, values come back exactly through a separately opened entry, a write replaces
 * the value and one remove clears it, and entries differing in service or name do not affect each
 * other. The cases use only the ids in kContractServiceIds.
 */
#include "secret_store_contract.hpp"

#include <string>
#include <vector>

namespace {

using vark::SecretError;

// The first contract id; the keep-apart case uses the second as the other service.
const std::string& kService = kContractServiceIds[0];

TEST_P(SecretStoreContract, MissingEntryIsToldApartOnReadAndRemove) {
  auto entry = open(kService, "api-token");
  ASSERT_TRUE(entry);
  auto read = entry->read();
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().is_no_entry()) << read.error().text;
  auto removed = entry->remove();
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(removed.error().is_no_entry()) << removed.error().text;
}

TEST_P(SecretStoreContract, ValuesComeBackByteForByte) {
  const std::vector<std::string> values = {
      "",
      "1|plain-token-40chars-aaaaaaaaaaaaaaaaaaaaaaa",
      "https://api.example.test///",
      "  leading and trailing spaces  ",
      "line\nbreak\ttab",
      "t\xc3\xb6k\xc3\xa9n \xe2\x9c\x93 \xf0\x9f\x94\x91",  // tökén ✓ 🔑
      std::string(4096, 'x'),
  };
  auto entry = open(kService, "api-token");
  ASSERT_TRUE(entry);
  for (const auto& value : values) {
    // Values longer than the backend's max_value_bytes are skipped, so a backend with a smaller
    // limit still runs the others.
    if (value.size() > GetParam().max_value_bytes) continue;
    SCOPED_TRACE(value.substr(0, 40));
    ASSERT_TRUE(entry->write(value).ok());
    // A freshly opened entry reads what another one wrote.
    auto again = open(kService, "api-token");
    ASSERT_TRUE(again);
    auto read = again->read();
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(*read, value);
  }
}

TEST_P(SecretStoreContract, WriteReplacesAndRemoveDeletes) {
  auto entry = open(kService, "api-base-url");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->write("https://one.test").ok());
  ASSERT_TRUE(entry->write("https://two.test").ok());
  auto read = entry->read();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "https://two.test");

  ASSERT_TRUE(entry->remove().ok());
  auto gone = entry->read();
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is_no_entry());
  // One remove took everything: a second finds nothing.
  auto second = entry->remove();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().is_no_entry());
}

TEST_P(SecretStoreContract, EntriesAreKeptApartByServiceAndName) {
  struct Slot {
    std::string service;
    std::string name;
    std::string value;
  };
  // Two entries share a service and differ by name; two share a name and differ by service.
  const std::vector<Slot> slots = {
      {kService, "api-token", "token-a"},
      {kService, "api-base-url", "https://a.test"},
      {kContractServiceIds[1], "api-token", "token-b"},
  };
  for (const auto& slot : slots) {
    auto entry = open(slot.service, slot.name);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->write(slot.value).ok());
  }
  for (const auto& slot : slots) {
    auto read = open(slot.service, slot.name)->read();
    ASSERT_TRUE(read.ok()) << slot.service << "/" << slot.name;
    EXPECT_EQ(*read, slot.value);
  }
  // Removing the first slot must leave the other two untouched, for both the same-service and the
  // same-name neighbour.
  ASSERT_TRUE(open(slots[0].service, slots[0].name)->remove().ok());
  for (std::size_t i = 1; i < slots.size(); ++i) {
    auto read = open(slots[i].service, slots[i].name)->read();
    ASSERT_TRUE(read.ok()) << "removing one entry took " << slots[i].service << "/" << slots[i].name;
    EXPECT_EQ(*read, slots[i].value);
  }
}

}  // namespace
