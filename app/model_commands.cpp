/*
 * Answers the page's commands about the on-device engine's model. A command is checked on the
 * calling thread, then run on a worker, where it may start a download, cancel one or remove a
 * model. Unless that step fails, the reply is a fresh status of the model named in the settings,
 * with the list of models on offer.
 */
#include "app/model_commands.h"

#include <asio/post.hpp>
#include <string>

#include "pipeline/local_models.h"

namespace voxtari::app {
namespace {

using nlohmann::json;
using pipeline::LocalModelState;

constexpr std::string_view kCommands[] = {"get_local_model", "download_local_model",
                                          "cancel_local_model_download", "remove_local_model"};

std::string_view state_name(LocalModelState state) {
  switch (state) {
    case LocalModelState::missing:
      return "missing";
    case LocalModelState::downloading:
      return "downloading";
    case LocalModelState::loading:
      return "loading";
    case LocalModelState::ready:
      return "ready";
    case LocalModelState::failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new state is not named.
  return "failed";
}

// The engine is told the settings' model before it is asked for its status, so even a plain status
// query can change which model the engine has chosen.
json status_json(pipeline::LocalSpeech& engine, const std::string& model) {
  engine.choose(model);
  const pipeline::LocalModelStatus status = engine.status();
  json offered = json::array();
  for (const pipeline::OfferedModel& entry : pipeline::offered_models())
    offered.push_back({{"id", entry.id},
                       {"label", entry.label},
                       {"downloadBytes", entry.download_bytes},
                       {"memoryBytes", entry.memory_bytes},
                       {"speed", entry.speed},
                       {"onDisk", engine.on_disk(std::string(entry.id))}});
  return json{{"model", model},
              {"state", status.model == model ? state_name(status.state) : "loading"},
              {"message", status.model == model ? status.message : std::string()},
              {"doneBytes", status.done_bytes},
              {"totalBytes", status.total_bytes},
              {"bytesPerSecond", status.bytes_per_second},
              {"weightBytes", status.weight_bytes},
              {"offered", std::move(offered)}};
}

// The string check must come before get_ref, which throws on a value of another type.
Result<std::string> model_arg(const json& args, std::string_view command) {
  const auto found = args.find("model");
  if (found == args.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
    return failure("invalid args `model` for command `" + std::string(command) + "`");
  return found->get<std::string>();
}

Result<json> run(std::string_view command, const json& args, settings::ServiceConfig& config,
                 pipeline::LocalSpeech& engine) {
  // The status is about this model, not the one in the arguments: downloading B while the settings
  // name A replies with A's state, and B shows up only among the offered entries.
  const std::string chosen = config.service().local_model;
  if (command == "download_local_model" || command == "remove_local_model") {
    VOXTARI_TRY(model, model_arg(args, command));
    auto done =
        command == "download_local_model" ? engine.start_download(*model) : engine.remove(*model);
    if (!done) return failure(done.error());
  } else if (command == "cancel_local_model_download") {
    engine.cancel_download();
  }
  // The query get_local_model matches no branch above and comes straight here.
  return status_json(engine, chosen);
}

}  // namespace

ModelCommands::ModelCommands(std::shared_ptr<settings::ServiceConfig> config,
                             pipeline::LocalSpeech& engine, asio::any_io_executor workers)
    : config_(std::move(config)), engine_(engine), workers_(std::move(workers)) {}

bool ModelCommands::handles(std::string_view command) {
  for (std::string_view known : kCommands)
    if (known == command) return true;
  return false;
}

void ModelCommands::invoke(std::string_view command, const nlohmann::json& args,
                           shell::CommandReply reply) const {
  if (!handles(command)) return reply(failure("command " + std::string(command) + " not found"));
  if (!args.is_object()) return reply(failure("invalid args for command " + std::string(command)));
  // The command's name is copied because its view may not outlive this call. The engine is
  // captured by reference, so it must outlive the posted work.
  asio::post(workers_, [config = config_, &engine = engine_, command = std::string(command), args,
                        reply = std::move(reply)] { reply(run(command, args, *config, engine)); });
}

}  // namespace voxtari::app
