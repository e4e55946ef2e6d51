/*
 * Routes a page command by name and answers it through the reply callback. Arguments are read on
 * the calling thread, and the first bad one ends the command with its error before work is queued.
 * Recording start is posted to the worker executor and recording stop is spawned there as a
 * coroutine, whereas the auto-stop check is answered in place. Unknown names go to the next
 * handler if there is one.
 */
#include "app/command_dispatcher.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <exception>

#include "app/command_args.h"
#include "audio/recording_commands.h"

namespace voxtari::app {
namespace {

constexpr std::string_view kStart = "start_recording";
constexpr std::string_view kStop = "stop_recording";
constexpr std::string_view kCheck = "check_auto_stopped";

Result<nlohmann::json> to_reply(Result<std::string> result) {
  if (!result) return failure(std::move(result.error()));
  return nlohmann::json(std::move(*result));
}

}  // namespace

CommandDispatcher::CommandDispatcher(AppState state,
                                     std::shared_ptr<audio::SilenceDetector> detector,
                                     asio::any_io_executor workers,
                                     StopRecordingBody stop_recording,
                                     std::shared_ptr<const shell::CommandHandler> others)
    : state_(std::move(state)),
      detector_(std::move(detector)),
      workers_(std::move(workers)),
      stop_recording_(std::move(stop_recording)),
      others_(std::move(others)) {}

void CommandDispatcher::invoke(std::string_view command, const nlohmann::json& args,
                               shell::CommandReply reply) const {
  if (command == kCheck) {
    reply(nlohmann::json(audio::check_auto_stopped(state_)));
    return;
  }

  if (command == kStart) {
    auto duration = read_f32(args, kStart, "autoStopDuration");
    if (!duration) return reply(failure(duration.error()));
    auto threshold = read_i16(args, kStart, "silenceThreshold");
    if (!threshold) return reply(failure(threshold.error()));
    // The task owns copies of the state, the detector pointer and the two numbers, so it needs
    // neither this dispatcher nor args after invoke returns. The reply is moved last, once the
    // early error returns above no longer need it.
    asio::post(workers_, [state = state_, detector = detector_, d = *duration, t = *threshold,
                          reply = std::move(reply)] {
      reply(to_reply(audio::start_recording(state, *detector, d, t)));
    });
    return;
  }

  if (command == kStop) {
    auto user_id = read_optional_string(args, kStop, "userId");
    if (!user_id) return reply(failure(user_id.error()));
    // When the coroutine ends with an exception, the result is just a default-constructed value
    // that would look like success, so the handler has to test error first.
    asio::co_spawn(
        workers_, stop_recording_(std::move(*user_id)),
        [reply = std::move(reply)](std::exception_ptr error, Result<std::string> result) {
          // Nothing in the pipeline throws by design; an escaped
          // exception (out of memory) still answers the page.
          if (error) return reply(failure("internal error in stop_recording"));
          reply(to_reply(std::move(result)));
        });
    return;
  }

  if (others_) return others_->invoke(command, args, std::move(reply));
  reply(failure("command " + std::string(command) + " not found"));
}

}  // namespace voxtari::app
