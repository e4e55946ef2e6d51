/*
 * Tests the shell's logic without a real window: which addresses count as the program's own page
 * or may open outside it, the content security policy, the embedded page table and PageBridge. The
 * bridge tests hand receive() JSON text with a sender's window and address, as a page would, and
 * read the outcome from a host that records deliveries and a console that records lines. Posted
 * work runs at once on the calling thread, so the replies are there when receive() returns. The
 * Toggle tests add a shortcut service made of a table and follow a key combination from the page's
 * request to its press and release.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "scripted_commands.h"
#include "shell/embedded_file.h"
#include "shell/page_bridge.h"
#include "shell/page_origin.h"
#include "shell/page_policy.h"
#include "shell/page_table.h"

namespace {

using namespace voxtari;
using namespace voxtari::shell;
using nlohmann::json;

TEST(PageOrigin, OnlyOurSchemeAndHostExactly) {
  struct Case {
    const char* uri;
    bool own;
  };
  // The refused addresses each defeat a looser check. "apps" and "app.evil.example" begin with the
  // right text, "evil@app" and "app:80" have the right host with a user or port added, and one
  // https address contains the whole prefix further on.
  const Case cases[] = {
      {"voxtari://app/index.html", true},
      {"voxtari://app/", true},
      {"voxtari://app", true},
      {"voxtari://app?x#y", true},
      {"voxtari://apps/index.html", false},
      {"voxtari://app.evil.example/index.html", false},
      {"voxtari://evil@app/index.html", false},
      {"voxtari://app:80/index.html", false},
      {"voxtari:app/index.html", false},
      {"voxtarix://app/index.html", false},
      {"https://app/index.html", false},
      {"https://evil.example/voxtari://app/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
}

TEST(PageOrigin, ExternalLinksFollowThePattern) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"https://voxtari.app/dashboard", true},
      {"http://example.com/x", true},
      {"mailto:someone@example.com", true},
      {"tel:0312345678", true},
      {"https:/x", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"mailto:", false},
      {"ftp://example.com/", false},
      {"https://a", false},
      {"https://ab", true},
      {"https://a\nb", false},
      {"tel:1\r2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_open_externally(c.uri), c.allowed) << c.uri;
  // A page may ask for any length.
  EXPECT_TRUE(may_open_externally("https://example.com/" + std::string(100'000, 'a')));
  // The same length behind another scheme stays refused, so size does not change the verdict
  // either way.
  EXPECT_FALSE(may_open_externally("javascript:" + std::string(100'000, 'a')));
}

TEST(PagePolicy, TheAccountServiceIsNamedByItsOriginOrNotAtAll) {
  struct Case {
    const char* url;
    const char* origin;  // null: none
  };
  const Case cases[] = {
      {"https://abcdefgh.supabase.co", "https://abcdefgh.supabase.co"},
      {"https://abcdefgh.supabase.co/", "https://abcdefgh.supabase.co"},
      {"HTTPS://Project.Example.COM/rest/v1?x#y", "https://project.example.com"},
      {"http://127.0.0.1:54321/project", "http://127.0.0.1:54321"},
      {"https://example.com:443", "https://example.com:443"},
      {"", nullptr},
      {"ftp://example.com/", nullptr},
      {"https://", nullptr},
      {"https://user@example.com/", nullptr},
      {"https://example.com:/", nullptr},
      {"https://example.com:123456/", nullptr},
      {"https://example.com:80x/", nullptr},
      {"https://*.example.com/", nullptr},
      {"https://[::1]:8000/", nullptr},
      {"https://example.com;script-src/", nullptr},
  };
  for (const auto& c : cases) {
    auto origin = web_origin(c.url);
    if (c.origin)
      EXPECT_EQ(origin, std::optional<std::string>(c.origin)) << c.url;
    else
      EXPECT_EQ(origin, std::nullopt) << c.url;
  }
}

TEST(PagePolicy, TheTemplateBecomesOneHeaderValue) {
  const std::string policy_template =
      "default-src 'self';\n  connect-src 'self' @ACCOUNT_SERVICE_ORIGIN@;\nframe-src 'none'\n";
  // A header value has to be one line, so each line break with its indentation becomes one space
  // and the final one disappears. The placeholder takes the origin alone, without "/rest".
  EXPECT_EQ(page_content_security_policy(policy_template, "https://p.example.co/rest"),
            "default-src 'self'; connect-src 'self' https://p.example.co; frame-src 'none'");
  // With no origin the space before the placeholder goes too, so the semicolon follows 'self'
  // directly.
  EXPECT_EQ(page_content_security_policy(policy_template, ""),
            "default-src 'self'; connect-src 'self'; frame-src 'none'");
  // A URL a policy cannot name opens nothing.
  EXPECT_EQ(page_content_security_policy(policy_template, "https://a.example; script-src *"),
            "default-src 'self'; connect-src 'self'; frame-src 'none'");
}

std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the room available and comes back as the number of bytes written, which is what the
  // buffer is cut to below.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

TEST(PageTable, ServesDecompressedContentAndNothingElse) {
  const auto hello = brotli("hello");
  const unsigned char broken[] = {0xff, 0x00, 0x12};
  // The last field is the size expected after decompression, 5 for "hello". The third entry has
  // the same valid bytes as the first but claims 9.
  const EmbeddedFile files[] = {
      {"/index.html", "text/html", hello, 5},
      {"/broken.js", "text/javascript", broken, 5},
      {"/short.css", "text/css", hello, 9},  // a size that does not match the content
  };
  PageTable table(files);
  auto page = table.find("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content, "hello");
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_FALSE(table.find("/missing.html"));
  // A path is compared as plain text: a missing slash is not added and ".." is not resolved, even
  // where that would lead to a known file.
  EXPECT_FALSE(table.find("index.html"));
  EXPECT_FALSE(table.find("/index.html/../index.html"));
  // Content that cannot be decompressed, or whose size is not the one declared, is treated like a
  // missing file and never served in part.
  EXPECT_FALSE(table.find("/broken.js"));
  EXPECT_FALSE(table.find("/short.css"));
}

// A host with two windows, "main" and "overlay". It parses each delivered message, so one that is
// not valid JSON throws and fails the test.
class RecordingHost : public ShellHost {
 public:
  void deliver(std::string_view label, const std::string& message) override {
    delivered.emplace_back(std::string(label), json::parse(message));
  }
  bool has_window(std::string_view label) const override {
    return label == "main" || label == "overlay";
  }
  // The order matters: an event for all windows reaches "main" first, and the expected lists below
  // depend on that.
  void for_each_window(const std::function<void(std::string_view)>& visit) const override {
    visit("main");
    visit("overlay");
  }
  // Every operation succeeds and is only noted with its window, which shows the label the bridge
  // chose.
  Result<void> window_operation(std::string_view label, WindowOperation operation) override {
    operations.emplace_back(std::string(label), operation);
    return {};
  }
  std::vector<std::pair<std::string, json>> delivered;
  std::vector<std::pair<std::string, WindowOperation>> operations;
};

class RecordingConsole : public Console {
 public:
  // Stores a string of its own, since the text behind the view may be gone after the call.
  void out(std::string_view line) override { out_lines.emplace_back(line); }
  void err(std::string_view line) override { err_lines.emplace_back(line); }
  std::vector<std::string> out_lines, err_lines;
};

// The bridge refers to the other members and is therefore declared last: it is built after them
// and destroyed before them. It gets no shortcut service here, so a request to register a shortcut
// is answered with kNoGlobalShortcuts.
class Bridge : public testing::Test {
 protected:
  fakes::ScriptedCommands commands;
  RecordingHost host;
  RecordingConsole console;
  // Runs posted work at once: these tests only use commands that answer on
  // the calling thread.
  PageBridge bridge{host, nullptr, commands, [](std::function<void()> work) { work(); }, console};
};

TEST_F(Bridge, MessagesFromOtherOriginsAreRefusedUnread) {
  for (const char* uri : {"https://evil.example/", "voxtari://apps/index.html", "about:blank"}) {
    // The message is well formed, so the sender's address is the only ground for refusing it. The
    // sender gets no reply; the refusal shows only as one console line per message.
    bridge.receive("main", uri,
                   R"({"id":1,"kind":"invoke","command":"check_auto_stopped","args":{}})");
  }
  EXPECT_TRUE(host.delivered.empty());
  ASSERT_EQ(console.err_lines.size(), 3u);
  EXPECT_EQ(console.err_lines[0], "Refused a page message from https://evil.example/");
}

TEST_F(Bridge, MalformedMessagesAreDroppedOrAnsweredWithAnError) {
  // None of these carries an id that a reply could use: it is missing, a string, a fraction or too
  // large, so nothing is sent back. 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer can hold.
  const char* dropped[] = {"", "not json", "[1,2]", R"({"kind":"invoke"})",
                           R"({"id":"7","kind":"emit"})", R"({"id":1.5,"kind":"emit"})",
                           // an id that a reply could not carry back unchanged
                           R"({"id":9223372036854775808,"kind":"emit"})",
                           R"({"id":18446744073709551615,"kind":"emit"})"};
  for (const char* message : dropped) bridge.receive("main", "voxtari://app/index.html", message);
  EXPECT_TRUE(host.delivered.empty());

  // These have a usable id, so the page gets an error for each. A missing kind is read as empty
  // text, which is why the second message ends after the colon.
  const std::pair<const char*, const char*> answered[] = {
      {R"({"id":1,"kind":"teleport"})", "unknown message kind: teleport"},
      {R"({"id":2})", "unknown message kind: "},
      {R"({"id":3,"kind":"invoke","command":5})", "invoke: missing command name"},
      {R"({"id":4,"kind":"window","op":"explode"})", "unknown window operation"},
      {R"({"id":5,"kind":"window","label":"nope","op":"hide"})", "window not found: nope"},
      {R"({"id":6,"kind":"shortcut.register","accelerator":"Ctrl+Space"})", kNoGlobalShortcuts},
  };
  for (const auto& [message, error] : answered) {
    // Leaves the reply to this message as the only entry.
    host.delivered.clear();
    bridge.receive("main", "voxtari://app/index.html", message);
    ASSERT_EQ(host.delivered.size(), 1u) << message;
    EXPECT_EQ(host.delivered[0].second["error"], error) << message;
  }
}

TEST_F(Bridge, CommandsEventsAndWindowOperationsAnswerWithTheirIds) {
  commands.answer("check_auto_stopped", nlohmann::json(true));
  bridge.receive("main", "voxtari://app/index.html",
                 R"({"id":11,"kind":"invoke","command":"check_auto_stopped"})");
  bridge.receive("overlay", "voxtari://app/overlay.html",
                 R"({"id":12,"kind":"emit","event":"overlay-restore"})");
  bridge.receive("main", "voxtari://app/index.html", R"({"id":13,"kind":"window","op":"hide"})");
  bridge.receive("main", "voxtari://app/index.html",
                 R"({"id":14,"kind":"window.exists","label":"settings"})");

  // The overlay's event goes to both windows, its sender included, before the reply to id 12.
  // "windowLabel" names the sender, and a payload that was not sent arrives as null. Request 13
  // names no window, so it acts on the one that sent it; request 14 asks about a window the host
  // does not know and gets false, not an error.
  std::vector<std::pair<std::string, json>> expected = {
      {"main", {{"kind", "reply"}, {"id", 11}, {"ok", true}}},
      {"main",
       {{"kind", "event"},
        {"event", "overlay-restore"},
        {"windowLabel", "overlay"},
        {"payload", nullptr}}},
      {"overlay",
       {{"kind", "event"},
        {"event", "overlay-restore"},
        {"windowLabel", "overlay"},
        {"payload", nullptr}}},
      {"overlay", {{"kind", "reply"}, {"id", 12}, {"ok", nullptr}}},
      {"main", {{"kind", "reply"}, {"id", 13}, {"ok", nullptr}}},
      {"main", {{"kind", "reply"}, {"id", 14}, {"ok", false}}},
  };
  EXPECT_EQ(host.delivered, expected);
  ASSERT_EQ(host.operations.size(), 1u);
  EXPECT_EQ(host.operations[0].first, "main");
  EXPECT_EQ(host.operations[0].second, WindowOperation::hide);
}

TEST(PageMessageText, IsAsciiAndSurvivesBrokenText) {
  // The second value is not valid UTF-8, which the JSON library by default refuses to write by
  // throwing. Here a message must still come out, with the first value intact.
  const std::string text =
      page_message_text({{"text", "結果\u2028</script>"}, {"bad", std::string("\xff\xfe")}});
  // The loop variable has to be unsigned: where char is signed, bytes from 0x80 up would be
  // negative and pass the comparison.
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
  EXPECT_EQ(json::parse(text)["text"], "結果\u2028</script>");
}

TEST_F(Bridge, OversizedOrDeeplyNestedMessagesAreAnsweredWithAnErrorAndGoNoFurther) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string just_deep_enough = std::string(63, '[') + std::string(63, ']');
  // The payload of the second message alone is 1 << 20, or 1,048,576, characters. Both messages
  // are events, which would reach two windows if they went through, so a single delivery shows
  // that they stopped at the check.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"id":21,"kind":"emit","event":"overlay-status","payload":)" + deep + "}",
       "the message is nested too deeply"},
      {R"({"id":22,"kind":"emit","event":"overlay-status","payload":")" +
           std::string(1 << 20, 'x') + "\"}",
       "the message is too large"},
  };
  for (const auto& [message, error] : refused) {
    host.delivered.clear();
    bridge.receive("main", "voxtari://app/index.html", message);
    ASSERT_EQ(host.delivered.size(), 1u) << error;  // the reply, no event
    EXPECT_EQ(host.delivered[0].second["error"], error);
  }
  // 64 levels, the message itself included, still go through.
  host.delivered.clear();
  bridge.receive(
      "main", "voxtari://app/index.html",
      R"({"id":23,"kind":"emit","event":"overlay-status","payload":)" + just_deep_enough + "}");
  EXPECT_EQ(host.delivered.size(), 3u);  // the event to both pages, then the reply
}

// Takes every accelerator but the refused ones, and presses them on request.
class TableShortcuts : public ShortcutService {
 public:
  Result<void> register_shortcut(const std::string& accelerator,
                                 std::function<void(const std::string&)> on_press) override {
    // A refused combination gets no handler, so the service itself can never press it.
    if (refused.count(accelerator)) return failure("Unable to register accelerator");
    // Registering the same combination again replaces its handler.
    handlers[accelerator] = std::move(on_press);
    return {};
  }
  // Erasing a name that is not there does nothing and still succeeds.
  Result<void> unregister_shortcut(const std::string& accelerator) override {
    handlers.erase(accelerator);
    return {};
  }
  void set_release_handler(Handler handler) override { on_release = std::move(handler); }
  // at() throws for a combination without a handler, so a test that presses one fails instead of
  // seeing no effect.
  void press(const std::string& accelerator) { handlers.at(accelerator)(accelerator); }
  std::set<std::string> refused;
  std::map<std::string, std::function<void(const std::string&)>> handlers;
  // Empty until a bridge sets it. The tests call it directly with any combination, registered or
  // not, so sorting out the unwanted ones is left to the bridge.
  Handler on_release;
};

class Toggle : public testing::Test {
 protected:
  // Has to be called before anything else in a test, as the bridge is null until then. On a second
  // call the new bridge is built first and the old one destroyed afterwards.
  void use(ShortcutService* service) {
    bridge = std::make_unique<PageBridge>(
        host, service, commands, [](std::function<void()> work) { work(); }, console);
  }
  // The answer to the page's request.
  json page_asks(const char* kind, const char* accelerator) {
    // The ids count from 1 within a test, so an expected reply can name its id.
    const json message = {{"id", ++id}, {"kind", kind}, {"accelerator", accelerator}};
    host.delivered.clear();
    bridge->receive("main", "voxtari://app/index.html", message.dump());
    // Throws when nothing was delivered, so a request left without an answer fails the test.
    return host.delivered.at(0).second;
  }
  // What a press from the command line delivers, if anything.
  std::vector<std::pair<std::string, json>> toggle() {
    host.delivered.clear();
    // The result is kept in a member because the return value already carries the deliveries;
    // tests look at it after the call.
    pressed = bridge->press_shortcut();
    return host.delivered;
  }
  // Only "main" appears, because page_asks() sends its requests from that window.
  static std::vector<std::pair<std::string, json>> press_of(const char* accelerator) {
    return {{"main", {{"kind", "shortcut"}, {"accelerator", accelerator}}}};
  }

  fakes::ScriptedCommands commands;
  RecordingHost host;
  RecordingConsole console;
  // Before the bridge, which lets go of it as it goes.
  TableShortcuts shortcuts;
  std::unique_ptr<PageBridge> bridge;
  Result<void> pressed;
  int id = 0;
};

TEST_F(Toggle, PressesTheLatestShortcutThePageAskedForWhateverTheSystemSaid) {
  use(&shortcuts);
  EXPECT_TRUE(toggle().empty());
  ASSERT_FALSE(pressed);
  EXPECT_EQ(pressed.error(), "no shortcut is registered");

  page_asks("shortcut.register", "CommandOrControl+Space");
  host.delivered.clear();
  // Goes through the handler the bridge gave the service, while toggle() goes through
  // press_shortcut(). Both have to deliver the same message.
  shortcuts.press("CommandOrControl+Space");
  EXPECT_EQ(host.delivered, press_of("CommandOrControl+Space")) << "the key's own press";
  EXPECT_EQ(toggle(), press_of("CommandOrControl+Space"));
  EXPECT_TRUE(pressed);

  // A combination the system refuses is the one the user binds elsewhere.
  shortcuts.refused.insert("Alt+F13");
  // The page gets an error, yet the bridge keeps the combination as the latest one asked for, and
  // the toggle uses it.
  EXPECT_TRUE(page_asks("shortcut.register", "Alt+F13").contains("error"));
  EXPECT_EQ(toggle(), press_of("Alt+F13"));

  // Giving up the latest combination brings back the one asked for before it. Once both are given
  // up, the toggle fails as it did at the start.
  page_asks("shortcut.unregister", "Alt+F13");
  EXPECT_EQ(toggle(), press_of("CommandOrControl+Space"));
  page_asks("shortcut.unregister", "CommandOrControl+Space");
  EXPECT_TRUE(toggle().empty());
  EXPECT_FALSE(pressed);
}

TEST_F(Toggle, ReleasesReachThePagesThatAskedForTheKeysUntilTheBridgeGoes) {
  use(&shortcuts);
  // The bridge sets the handler as it is built, before any page has asked for a shortcut.
  ASSERT_TRUE(shortcuts.on_release);
  const auto release_of = [](const char* accelerator) {
    return std::vector<std::pair<std::string, json>>{
        {"main", {{"kind", "shortcut.release"}, {"accelerator", accelerator}}}};
  };
  page_asks("shortcut.register", "CommandOrControl+Space");
  // A combination the system refused still belongs to the page.
  shortcuts.refused.insert("Alt+F13");
  page_asks("shortcut.register", "Alt+F13");

  host.delivered.clear();
  // Alt+F13 was asked for later, but a release is matched by its combination and not by which one
  // is the latest.
  shortcuts.on_release("CommandOrControl+Space");
  EXPECT_EQ(host.delivered, release_of("CommandOrControl+Space"));
  host.delivered.clear();
  shortcuts.on_release("Shift+F1");
  EXPECT_TRUE(host.delivered.empty()) << "no page asked for it";

  page_asks("shortcut.unregister", "CommandOrControl+Space");
  host.delivered.clear();
  shortcuts.on_release("CommandOrControl+Space");
  EXPECT_TRUE(host.delivered.empty()) << "the page gave the keys up";

  // Destroying the bridge must also take its handler out of the service, which lives on in the
  // fixture.
  bridge.reset();
  EXPECT_FALSE(shortcuts.on_release) << "the service would call into a bridge that is gone";
}

TEST_F(Toggle, WithoutAShortcutServiceTheRefusalPointsToTheToggle) {
  use(nullptr);
  // Giving up keys succeeds without a service, while asking for them is refused. The refused
  // combination is still remembered, so the toggle below presses it.
  EXPECT_EQ(page_asks("shortcut.unregister", "CommandOrControl+Space"),
            json({{"kind", "reply"}, {"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(page_asks("shortcut.register", "CommandOrControl+Space"),
            json({{"kind", "reply"}, {"id", 2}, {"error", kNoGlobalShortcuts}}));
  EXPECT_EQ(toggle(), press_of("CommandOrControl+Space"));
}

TEST_F(Toggle, TheProgramsOwnShortcutPressesAndReleasesNativelyWithoutAPage) {
  use(&shortcuts);
  int presses = 0, releases = 0;
  // From here on the two callbacks count what would otherwise be a message to a page.
  bridge->handle_shortcuts_natively([&] { ++presses; }, [&] { ++releases; });
  shortcuts.refused.insert("Alt+F13");
  // Unlike a page's request, a refused combination of the program's own is not kept, so its
  // release further down must not count.
  ASSERT_FALSE(bridge->register_own_shortcut("Alt+F13"));
  EXPECT_TRUE(shortcuts.on_release) << "a refusal leaves the release handler";
  ASSERT_TRUE(bridge->register_own_shortcut("CommandOrControl+Space"));

  shortcuts.press("CommandOrControl+Space");
  shortcuts.on_release("CommandOrControl+Space");
  shortcuts.on_release("Alt+F13");  // refused: not the program's keys
  EXPECT_TRUE(toggle().empty()) << "nothing reaches a page";
  EXPECT_TRUE(pressed);
  // One press came from the key and one from the toggle. Of the two releases only that of the
  // registered combination counts.
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(releases, 1);

  // The new bridge has no service, so the program's own request gets the same error text as a
  // page's.
  use(nullptr);
  EXPECT_EQ(bridge->register_own_shortcut("CommandOrControl+Space").error(), kNoGlobalShortcuts);
}

}  // namespace
