// The stores of the keys the players find by themselves: the files, read
// back as they were stored, and several stores seen as one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "client/file_key_store.h"
#include "client/joined_key_store.h"
#include "client/key_file.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::string_view_literals;
using qel_test::TempFolder;
using qel_test::WriteFile;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// label: key, for each key a store uses.
std::vector<std::string> KeysOf(const KeyStore& store) {
  std::vector<StoredKey> keys;
  EXPECT_EQ(store.Keys(keys), "");
  std::vector<std::string> listed;
  for (const StoredKey& key : keys) listed.push_back(key.label + ": " + std::string(View(key.key)));
  return listed;
}

TEST(FileKeyStore, AKeyReadsBackByteForByte) {
  const std::string_view keys[] = {"secret"sv, "secret\r"sv, "secret\n"sv, "secret\r\n"sv, "a\0b\r"sv, "\r"sv};
  for (const std::string_view key : keys) {
    TempFolder folder;
    const FileKeyStore store(folder / "keys");
    ASSERT_EQ(store.Add("music", std::string(key)), "");
    EXPECT_EQ(KeysOf(store), std::vector<std::string>{"music: " + std::string(key)});
    // As a key file too, as `qel -k` and qelsrc read it.
    int error = 0;
    EXPECT_EQ(ReadKeyFile(folder / "keys/music", error), std::string(key));
  }
}

// Entries placed by hand: each is listed with why it is not used, or, with
// a name that breaks the label rule, only counted.
TEST(FileKeyStore, ListsWhyAKeyIsNotUsed) {
  TempFolder folder;
  const std::string keys = folder / "keys";
  const FileKeyStore store(keys);
  ASSERT_EQ(store.Add("mine", "k"), "");
  struct Case {
    const char* name;
    mode_t mode;  // 0: a folder
    std::string unused;
  } cases[] = {
      {"shared", 0644, "others can read it; chmod 600 it to use it"},
      {"group", 0640, "others can read it; chmod 600 it to use it"},
      {"folder", 0, "not a regular file"},
  };
  for (const Case& c : cases) {
    if (c.mode == 0) {
      std::filesystem::create_directory(keys + "/" + c.name);
    } else {
      WriteFile(keys + "/" + c.name, Bytes("k"));
      ::chmod((keys + "/" + c.name).c_str(), c.mode);
    }
  }
  std::filesystem::create_symlink(keys + "/mine", keys + "/link");
  for (const char* name : {"a b", "x$(touch${IFS}pwned)", "caf\xc3\xa9", ".hidden"}) WriteFile(keys + "/" + name, {});

  StoredLabels held;
  ASSERT_EQ(store.Labels(held), "");
  std::vector<std::string> listed;
  for (const StoredLabel& stored : held.labels) {
    EXPECT_EQ(stored.store, keys);
    listed.push_back(stored.label + ": " + stored.unused);
  }
  const std::string shared = "others can read it; chmod 600 it to use it";
  EXPECT_EQ(listed, (std::vector<std::string>{"folder: not a regular file", "group: " + shared,
                                              "link: not a regular file", "mine: ", "shared: " + shared}));
  EXPECT_EQ(held.skipped, 3);
  EXPECT_EQ(KeysOf(store), std::vector<std::string>{"mine: k"});
}

// What a killed `qel key add` left under the hidden name blocks nothing.
TEST(FileKeyStore, AStaleTemporaryIsReplaced) {
  TempFolder folder;
  const FileKeyStore store(folder / "keys");
  ASSERT_EQ(store.Add("other", "o"), "");  // makes the folder
  WriteFile(folder / "keys/.music.new", Bytes("half a key"));
  ::chmod((folder / "keys/.music.new").c_str(), 0600);
  EXPECT_EQ(store.Add("music", "the key"), "");
  EXPECT_EQ(KeysOf(store), (std::vector<std::string>{"music: the key", "other: o"}));
  EXPECT_FALSE(std::filesystem::exists(folder / "keys/.music.new"));
}

// A key stored over SSH (the files) is found in a desktop session (the
// keyring first), and a label is one key's, whichever store holds it.
TEST(JoinedKeyStore, SeesEveryStore) {
  TempFolder folder;
  std::vector<std::unique_ptr<KeyStore>> stores;
  stores.push_back(std::make_unique<FileKeyStore>(folder / "first"));
  stores.push_back(std::make_unique<FileKeyStore>(folder / "second"));
  ASSERT_EQ(stores[1]->Add("key-1", "over ssh"), "");
  ASSERT_EQ(stores[1]->Add("both", "second's"), "");
  ASSERT_EQ(stores[0]->Add("both", "first's"), "");
  const JoinedKeyStore joined(std::move(stores));

  EXPECT_EQ(KeysOf(joined), (std::vector<std::string>{"both: first's", "both: second's", "key-1: over ssh"}));
  EXPECT_NE(joined.Add("key-1", "again"), "");
  EXPECT_EQ(joined.FreeLabel(), "key-2");
  EXPECT_EQ(joined.Add("key-2", "new"), "");
  StoredLabels held;
  ASSERT_EQ(joined.Labels(held), "");
  std::vector<std::string> listed;
  for (const StoredLabel& stored : held.labels) listed.push_back(stored.label + " in " + stored.store);
  const std::string first = folder / "first", second = folder / "second";
  EXPECT_EQ(listed, (std::vector<std::string>{"both in " + first, "both in " + second, "key-1 in " + second,
                                              "key-2 in " + first}));

  EXPECT_EQ(joined.Remove("both"), "");
  EXPECT_EQ(joined.Remove("key-1"), "");
  EXPECT_EQ(KeysOf(joined), std::vector<std::string>{"key-2: new"});
  EXPECT_NE(joined.Remove("key-1"), "");
}

}  // namespace
