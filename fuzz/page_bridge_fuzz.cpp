// A message posted by a page: the first byte picks the window and whether
// the sender is one of our pages or the address on the first line; the rest
// is the message. Whatever a page posts, what goes back into the pages is
// ASCII JSON (it is placed into a script as it is), a message with a usable
// id gets exactly one reply with that id, and a stranger gets nothing.

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "fuzz_support.h"
#include "scripted_commands.h"
#include "shell/accelerator.h"
#include "shell/page_bridge.h"
#include "shell/page_origin.h"

namespace {

using namespace voxtari;
using nlohmann::json;

class Pages final : public shell::ShellHost {
 public:
  void deliver(std::string_view, const std::string& message) override {
    fuzz::expect(std::all_of(message.begin(), message.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
                 "messages for a page are ASCII");
    json parsed = json::parse(message, nullptr, /*allow_exceptions=*/false);
    fuzz::expect(parsed.is_object(), "messages for a page are JSON objects");
    delivered.push_back(std::move(parsed));
  }
  bool has_window(std::string_view label) const override {
    return label == "main" || label == "overlay";
  }
  void for_each_window(const std::function<void(std::string_view)>& visit) const override {
    visit("main");
    visit("overlay");
  }
  Result<void> window_operation(std::string_view, shell::WindowOperation) override { return {}; }

  std::vector<json> delivered;
};

class Shortcuts final : public shell::ShortcutService {
 public:
  Result<void> register_shortcut(const std::string& accelerator,
                                 std::function<void(const std::string&)> on_press) override {
    if (auto parsed = shell::parse_accelerator(accelerator); !parsed)
      return failure(parsed.error());
    registered[accelerator] = std::move(on_press);
    return {};
  }
  Result<void> unregister_shortcut(const std::string& accelerator) override {
    registered.erase(accelerator);
    return {};
  }

  std::map<std::string, std::function<void(const std::string&)>> registered;
};

class Quiet final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view kLabels[] = {"main", "overlay"};
  std::string_view rest = fuzz::as_text(data, size);
  const uint8_t how = fuzz::take_byte(rest);
  const std::string_view label = kLabels[how & 1];
  const std::string own = shell::page_uri("index.html");
  const std::string_view sender = (how & 2) ? fuzz::take_line(rest) : std::string_view(own);
  const std::string_view message = rest;
  const bool own_sender = shell::is_own_page(sender);
  fuzz::expect(!own_sender || sender.starts_with("voxtari://app"),
               "only our scheme and host are our pages");
  shell::may_open_externally(sender);

  Pages pages;
  Shortcuts shortcuts;
  fakes::ScriptedCommands commands;
  commands.answer("fail", failure("\xff not UTF-8"));
  Quiet console;
  shell::PageBridge bridge(
      pages, &shortcuts, commands, [](std::function<void()> work) { work(); }, console);
  bridge.receive(label, sender, message);

  const json parsed = json::parse(message, nullptr, /*allow_exceptions=*/false);
  // A usable id is a whole number that a reply can carry back unchanged.
  const bool has_id =
      parsed.is_object() && parsed.contains("id") && parsed["id"].is_number_integer() &&
      (!parsed["id"].is_number_unsigned() || parsed["id"].get<uint64_t>() <= uint64_t{INT64_MAX});
  size_t replies = 0;
  for (const json& sent : pages.delivered) {
    if (sent.value("kind", "") != "reply") continue;
    ++replies;
    // As text: JSON's own comparison would take 2^64 - 1 for -1.
    fuzz::expect(has_id && sent["id"].dump() == parsed["id"].dump(),
                 "a reply carries the message's id");
  }
  if (!own_sender)
    fuzz::expect(pages.delivered.empty(), "a stranger gets nothing back");
  else
    fuzz::expect(replies == (has_id ? 1 : 0), "one reply to each message with an id");

  // A registered shortcut's press reaches its page too.
  for (const auto& [accelerator, press] : shortcuts.registered) press(accelerator);
  return 0;
}
