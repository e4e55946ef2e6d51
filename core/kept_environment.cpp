/*
 * Moves named environment variables into one process-wide table and answers later lookups from it.
 * The table is filled by a single call and only read afterwards, so the lookups take no lock.
 */
#include "core/kept_environment.h"

#include <cstdlib>

namespace voxtari {
namespace {

// A `value` of nullopt marks a variable that was unset, as distinct from one set to an empty text.
struct KeptVariable {
  std::string name;
  std::optional<std::string> value;
};

// Written once, before any other thread exists, and only read after.
struct KeptVariables {
  bool taken = false;
  std::vector<KeptVariable> variables;
};

KeptVariables& kept() {
  static KeptVariables variables;
  return variables;
}

void remove_from_environment(const char* name) {
#ifdef _WIN32
  // An empty value removes the variable there.
  ::_putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

const KeptVariable* find(std::string_view name) {
  for (const KeptVariable& variable : kept().variables)
    if (variable.name == name) return &variable;
  return nullptr;
}

}  // namespace

void keep_out_of_environment(std::span<const char* const> names) {
  KeptVariables& variables = kept();
  if (variables.taken) return;
  for (const char* name : names) {
    KeptVariable variable{name, std::nullopt};
    // The value is copied before the removal, which may invalidate the pointer from getenv. An
    // unset name is recorded too, so is_kept_variable is true for it.
    if (const char* value = std::getenv(name)) variable.value = value;
    remove_from_environment(name);
    variables.variables.push_back(std::move(variable));
  }
  variables.taken = true;
}

bool is_kept_variable(std::string_view name) {
  return find(name) != nullptr;
}

std::optional<std::string> kept_variable(std::string_view name) {
  const KeptVariable* variable = find(name);
  return variable ? variable->value : std::nullopt;
}

std::vector<std::string> kept_assignments() {
  std::vector<std::string> assignments;
  for (const KeptVariable& variable : kept().variables)
    if (variable.value) assignments.push_back(variable.name + "=" + *variable.value);
  return assignments;
}

}  // namespace voxtari
