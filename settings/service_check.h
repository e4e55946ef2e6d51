#pragma once

#include <optional>
#include <string>

#include "core/console.h"
#include "core/result.h"
#include "pipeline/endpoint_transcriber.h"
#include "pipeline/transcribe_recording.h"
#include "settings/service_config.h"

namespace voxtari::settings {

inline constexpr const char* kOwnEndpointUnreachable = pipeline::kOwnEndpointUnreachable;

// Sends one second of a test tone (silence would be dropped before any
// service saw it) to the setup's transcriber, with its prompt and language,
// and gives back the service's answer text, or its error text.
//
// Thread safety: blocks for the whole request; any thread but the desktop's.
Result<std::string> test_connection(const pipeline::TranscriptionSetup& setup, Console& console);

// Why no dictation can be transcribed as things are (no key, no URL, the own
// endpoint out of reach), in one line that says what to do; nullopt when the
// chosen service may work (the transcriber's own word on that).
//
// Thread safety: as test_connection.
std::optional<std::string> service_problem(ServiceConfig& config);

}  // namespace voxtari::settings
