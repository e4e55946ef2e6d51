/*
 * Carries out the service panel's commands against one shared ServiceConfig and answers each
 * through its reply. invoke turns away unknown names and arguments that are not an object, then
 * posts a closure that passes run's result to the reply. Commands that change settings go through
 * a single strand, the others straight to the workers. A successful change answers with a view
 * read back from the config, so the page needs no second request to refresh.
 */
#include "app/service_commands.h"

#include <asio/post.hpp>
#include <string>

#include "settings/service_check.h"
#include "settings/service_table.h"

namespace voxtari::app {
namespace {

using nlohmann::json;
using settings::KeyPlace;

// run takes a name it does not test for as check_service, so a name added here needs a branch of
// its own there.
constexpr std::string_view kCommands[] = {
    "get_service_settings", "save_service_settings",   "save_dictionary", "set_api_key",
    "remove_api_key",       "test_service_connection", "check_service"};

json view(settings::ServiceConfig& config, const std::string& file_problem) {
  json out = to_json(config.service());
  out["dictionary"] = to_json(config.dictionary());
  out["services"] = settings::services_json();
  json keys = json::object();
  bool this_run = false;
  for (const settings::ServiceEntry& service : settings::service_table()) {
    if (service.key == settings::KeyNeed::kNone) continue;
    const KeyPlace place = config.key_place(service);
    keys[std::string(service.id)] = settings::key_place_name(place);
    // One key held for this run only is enough to show the note.
    this_run = this_run || place == KeyPlace::kThisRun;
  }
  out["keys"] = std::move(keys);
  out["keyringNote"] = this_run ? json(settings::kNoKeyringNote) : json(nullptr);
  out["environment"] = config.environment_overrides();
  out["fileProblem"] = file_problem.empty() ? json(nullptr) : json(file_problem);
  return out;
}

// The commands that write the settings file or the keyring.
bool changes_settings(std::string_view command) {
  // A writing command left out here would skip the strand and could overlap another write or
  // overtake it.
  return command == "save_service_settings" || command == "save_dictionary" ||
         command == "set_api_key" || command == "remove_api_key";
}

// A missing or non-string `service` is a malformed call; an unknown id and a service without a key
// get the same answer. The pointer in a success is never null, so run dereferences it unchecked.
Result<const settings::ServiceEntry*> keyed_service(const json& args, std::string_view command) {
  const auto found = args.find("service");
  if (found == args.end() || !found->is_string())
    return failure("invalid args `service` for command `" + std::string(command) + "`");
  const settings::ServiceEntry* service =
      settings::find_service(found->get_ref<const std::string&>());
  if (!service || service->key == settings::KeyNeed::kNone)
    return failure("このサービスに API キーはありません");
  return service;
}

// Needs args to be an object, which invoke has checked: json's value() throws on other types.
Result<json> run(std::string_view command, const json& args, settings::ServiceConfig& config,
                 Console& console, const std::string& file_problem) {
  if (command == "get_service_settings") return view(config, file_problem);

  if (command == "save_service_settings") {
    // A missing member reaches the reader as null, which leaves the verdict to it.
    auto read = settings::read_service_settings(args.value("settings", json()));
    if (!read) return failure(read.error());
    if (auto saved = config.save_service(*read); !saved) return failure(saved.error());
    return view(config, file_problem);
  }

  if (command == "save_dictionary") {
    auto read = settings::read_dictionary(args.value("dictionary", json()));
    if (!read) return failure(read.error());
    if (auto saved = config.save_dictionary(*read); !saved) return failure(saved.error());
    return view(config, file_problem);
  }

  if (command == "set_api_key" || command == "remove_api_key") {
    auto service = keyed_service(args, command);
    if (!service) return failure(service.error());
    if (command == "remove_api_key") {
      if (auto removed = config.remove_key(**service); !removed) return failure(removed.error());
      return view(config, file_problem);
    }
    const auto key = args.find("key");
    if (key == args.end() || !key->is_string())
      return failure("invalid args `key` for command `set_api_key`");
    if (auto set = config.set_key(**service, key->get<std::string>()); !set)
      return failure(set.error());
    return view(config, file_problem);
  }

  if (command == "test_service_connection") {
    auto setup = config.setup();
    if (!setup) return failure(setup.error());
    auto answer = settings::test_connection(*setup, console);
    if (!answer) return failure(answer.error());
    return json(std::move(*answer));
  }

  // check_service
  const auto problem = settings::service_problem(config);
  // A service that is not ready is still a successful answer: {"ready": false, "problem": text}.
  return json{{"ready", !problem}, {"problem", problem ? json(*problem) : json(nullptr)}};
}

}  // namespace

// changes_ is built from the member workers_, since the parameter has been moved from; this relies
// on workers_ being declared before changes_.
ServiceCommands::ServiceCommands(std::shared_ptr<settings::ServiceConfig> config,
                                 asio::any_io_executor workers, Console& console,
                                 std::string file_problem)
    : config_(std::move(config)),
      workers_(std::move(workers)),
      changes_(asio::make_strand(workers_)),
      console_(console),
      file_problem_(std::move(file_problem)) {}

bool ServiceCommands::handles(std::string_view command) {
  for (std::string_view known : kCommands)
    if (known == command) return true;
  return false;
}

void ServiceCommands::invoke(std::string_view command, const nlohmann::json& args,
                             shell::CommandReply reply) const {
  if (!handles(command)) return reply(failure("command " + std::string(command) + " not found"));
  if (!args.is_object()) return reply(failure("invalid args for command " + std::string(command)));
  // The closure owns copies of the command and arguments, because the caller's view and reference
  // may end before a worker runs it. The console is held by reference and must outlive the queued
  // work.
  auto work = [config = config_, &console = console_, problem = file_problem_,
               command = std::string(command), args,
               reply = std::move(reply)] { reply(run(command, args, *config, console, problem)); };
  // Reading and the network need no order: they stay free to run side by
  // side, and a slow connection test holds no save up.
  if (changes_settings(command))
    asio::post(changes_, std::move(work));
  else
    asio::post(workers_, std::move(work));
}

}  // namespace voxtari::app
