#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxtari {

// Environment variables that this process reads but the programs it starts
// (the web engine's processes, the user's browser) must not inherit: they are
// taken out of the environment into the process's own memory. Only a new copy
// of this program, started after an update, is given them back.

// Takes `names` out of the environment. Later calls do nothing.
//
// Thread safety: at the start of main, before any other thread exists, since
// taking a variable out of the environment races with every reader of it.
void keep_out_of_environment(std::span<const char* const> names);

// Whether `name` was taken out; its value then comes from kept_variable.
//
// Thread safety: any thread, after keep_out_of_environment.
bool is_kept_variable(std::string_view name);

// The value `name` had when it was taken out, or nullopt when it was unset or
// never taken out.
//
// Thread safety: any thread, after keep_out_of_environment.
std::optional<std::string> kept_variable(std::string_view name);

// "NAME=value" for each kept variable that was set, for the environment of a
// new copy of this program.
//
// Thread safety: any thread, after keep_out_of_environment.
std::vector<std::string> kept_assignments();

}  // namespace voxtari
