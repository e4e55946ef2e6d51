/*
 * Answers one command itself and passes the rest along, so it can sit in front of another handler.
 * A paste key choice goes to the shared paster only after its name has been read and recognised.
 */
#include "app/paste_keys_command.h"

#include "app/command_args.h"

namespace voxtari::app {
namespace {

constexpr std::string_view kSetPasteKeys = "set_paste_keys";

}  // namespace

PasteKeysCommand::PasteKeysCommand(std::shared_ptr<platform::ClipboardPaster> paster,
                                   std::shared_ptr<const shell::CommandHandler> others)
    : paster_(std::move(paster)), others_(std::move(others)) {}

void PasteKeysCommand::invoke(std::string_view command, const nlohmann::json& args,
                              shell::CommandReply reply) const {
  if (command != kSetPasteKeys) {
    // The other handler takes over the reply here, so this method must not answer as well.
    if (others_) return others_->invoke(command, args, std::move(reply));
    return reply(failure("command " + std::string(command) + " not found"));
  }
  auto name = read_string(args, kSetPasteKeys, "pasteKeys");
  if (!name) return reply(failure(name.error()));
  const auto choice = platform::paste_keys_choice_from_name(*name);
  if (!choice) {
    return reply(
        failure("invalid args `pasteKeys` for command `set_paste_keys`: "
                "unknown paste keys " +
                describe_json_value(*name)));
  }
  // Reached only with a recognised name, so a rejected request leaves the earlier choice in place.
  paster_->set_paste_keys(*choice);
  reply(nlohmann::json(nullptr));
}

}  // namespace voxtari::app
