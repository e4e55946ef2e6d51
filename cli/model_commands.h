#pragma once

#include <string>
#include <vector>

// voxtari-cli models …: the speech models in the hub's cache.
namespace voxtari::cli {

// `arguments` are those after "models". Prints to standard output and, for
// progress and failures, standard error; gives back the exit status (0, 1
// on a failure, 2 on a usage error).
//
// Thread safety: the main thread (it installs a Ctrl+C handler while a
// download runs).
int run_models_command(const std::vector<std::string>& arguments);

}  // namespace voxtari::cli
