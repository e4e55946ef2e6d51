// The Windows system stores the program keeps things in: API keys in the
// Credential Manager (the secret store's contract), the login start under
// the user's Run key, the toggle command's pipe name, and files for this user
// alone (the settings file).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/instance_socket.h"
#include "platform/login_start.h"
#include "platform/private_file.h"
#include "platform/secret_store.h"

namespace {

using namespace voxtari::platform;
using namespace std::chrono_literals;

// Each call works out a new deadline five seconds ahead, so a limit must be made per call and not
// kept. The empty stop token can never ask for a stop.
SecretCallLimit soon() {
  return {std::chrono::steady_clock::now() + 5s, {}};
}

constexpr const char* kName = "voxtari-test/openai";

// Credentials outlive the process, and both tests share one name. It is therefore cleared before
// each test, in case an earlier run was cut short, and again afterwards, even when an assertion
// has failed.
class CredentialManager : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store->remove(kName, soon())); }
  void TearDown() override { (void)store->remove(kName, soon()); }
  std::unique_ptr<SecretStore> store = make_system_secret_store();
};

TEST_F(CredentialManager, KeepsReplacesAndRemovesOneSecretPerName) {
  auto found = store->lookup(kName, soon());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->state, StoredSecret::State::kNone);

  // Bytes as they are: non-ASCII text and an embedded NUL.
  const std::string secret = std::string("sk-テスト\0key", 14);
  ASSERT_EQ(store->store(kName, "Voxtari: OpenAI API key", secret, soon()), SecretChange::kDone);
  found = store->lookup(kName, soon());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->state, StoredSecret::State::kFound);
  // The whole string is compared, length included, so a value cut off at the NUL would fail here.
  EXPECT_EQ(found->secret, secret);
  EXPECT_EQ(store->lookup("voxtari-test/other", soon())->state, StoredSecret::State::kNone);

  // Same name, different label: the label does not make a second entry, and the new secret takes
  // the place of the old one.
  ASSERT_EQ(store->store(kName, "label", "second", soon()), SecretChange::kDone);
  EXPECT_EQ(store->lookup(kName, soon())->secret, "second");
  EXPECT_TRUE(store->unlock(kName)) << "nothing to unlock after the logon";

  ASSERT_EQ(store->remove(kName, soon()), SecretChange::kDone);
  EXPECT_EQ(store->lookup(kName, soon())->state, StoredSecret::State::kNone);
  EXPECT_EQ(store->remove(kName, soon()), SecretChange::kDone) << "removing nothing is done";
}

TEST_F(CredentialManager, ACallPastItsLimitOrGivenUpAnswersAnErrorWithoutTheSecret) {
  const SecretCallLimit past{std::chrono::steady_clock::now() - 1s, {}};
  std::stop_source stop;
  stop.request_stop();
  const SecretCallLimit given_up{std::chrono::steady_clock::now() + 5s, stop.get_token()};
  // Each limit has one reason to fail: the first has a deadline a second ago and no stop, the
  // second has time left but a stop already requested.
  for (const auto& limit : {past, given_up}) {
    auto stored = store->store(kName, "label", "sk-secret-value", limit);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().find("sk-secret-value"), std::string::npos);
    EXPECT_FALSE(store->lookup(kName, limit));
    EXPECT_FALSE(store->remove(kName, limit));
  }
  // A fresh limit lets this lookup through, which shows that the refused calls wrote nothing.
  EXPECT_EQ(store->lookup(kName, soon())->state, StoredSecret::State::kNone);
  EXPECT_FALSE(store->lookup("", soon())) << "a secret needs a name";
}

// The Run key's value as the shell reads it.
std::wstring run_value() {
  // The size goes in as bytes (1024 wide characters, 2048 bytes), not as characters. A missing
  // value, one that is not REG_SZ and one too long for the buffer all come back as "(none)".
  wchar_t value[1024] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   L"Voxtari", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return L"(none)";
  return value;
}

TEST(LoginStart, TheRunKeyStartsTheProgramHiddenUntilTurnedOff) {
  // This works on the current user's real Run key, so the value is removed first to start from a
  // known state.
  ASSERT_TRUE(set_start_at_login(false, ""));
  EXPECT_FALSE(starts_at_login());
  EXPECT_EQ(run_value(), L"(none)");

  const std::string program = "C:\\Users\\テスト\\AppData\\Local\\Programs\\Voxtari\\voxtari.exe";
  ASSERT_TRUE(set_start_at_login(true, program));
  EXPECT_TRUE(starts_at_login());
  // The UTF-8 path arrives as wide text, in quotes so that a folder name with spaces stays one
  // argument.
  EXPECT_EQ(run_value(),
            L"\"C:\\Users\\テスト\\AppData\\Local\\Programs\\Voxtari\\voxtari.exe\" --hidden");
  // Again: replaced, not added.
  ASSERT_TRUE(set_start_at_login(true, "C:\\Voxtari\\voxtari.exe"));
  EXPECT_EQ(run_value(), L"\"C:\\Voxtari\\voxtari.exe\" --hidden");

  EXPECT_FALSE(set_start_at_login(true, "voxtari.exe")) << "a relative path";
  // The refused call leaves the earlier entry as it was.
  EXPECT_EQ(run_value(), L"\"C:\\Voxtari\\voxtari.exe\" --hidden");

  ASSERT_TRUE(set_start_at_login(false, ""));
  EXPECT_FALSE(starts_at_login());
  EXPECT_TRUE(set_start_at_login(false, "")) << "removing what is not there";
}

TEST(TogglePipe, IsTheUsersOwnAndSaysWhenNobodyListens) {
  const auto pipe = instance_socket_path();
  ASSERT_TRUE(pipe) << pipe.error();
  const std::wstring name = pipe->wstring();
  // Searching backwards from position 0 can only match at the start, so this is a prefix check;
  // the rest of the name varies by user.
  EXPECT_EQ(name.rfind(L"\\\\.\\pipe\\voxtari-toggle-S-1-5-", 0), 0u) << pipe->string();
  // Nothing in this test listens on the pipe, so the result depends on no running instance of this
  // user doing so.
  auto sent = send_toggle(*pipe, 2s);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), kNotRunning);
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string contents_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  return read.str();
}

TEST(PrivateFile, MadeWithItsFoldersForThisUserAloneReplacedWholeAndMovedAsideUnderFreeNames) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("voxtari-private-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  const auto file = folder / "設定" / "settings.json";
  // Neither the folder nor its non-ASCII subfolder exists yet, so this call has to make both.
  ASSERT_TRUE(replace_private_file(file, "{\"a\": 1}"));
  EXPECT_EQ(contents_of(file), "{\"a\": 1}");
  // Not checked here: the access lists, which wine does not keep on its
  // files (it answers with lists made from the Unix modes).
  ASSERT_TRUE(replace_private_file(file, "{}"));
  EXPECT_EQ(contents_of(file), "{}");
  // Counts the entries beside the file: exactly one means only settings.json itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1)
      << "no temporary file is left";

  auto aside = move_aside(file, ".broken");
  ASSERT_TRUE(aside) << aside.error();
  EXPECT_EQ(aside->filename(), "settings.json.broken");
  ASSERT_TRUE(replace_private_file(file, "second"));
  aside = move_aside(file, ".broken");
  ASSERT_TRUE(aside) << aside.error();
  // The first move already took ".broken", so the next free name gets a number and the earlier
  // copy is kept.
  EXPECT_EQ(aside->filename(), "settings.json.broken.1");
  EXPECT_EQ(contents_of(*aside), "second");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(move_aside(file, ".broken")) << "nothing to move";
  std::filesystem::remove_all(folder);
}

}  // namespace
