/*
 * Asks the operating system for this process's id and widens it to 64 bits.
 */
#include "core/process_id.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace voxtari {

uint64_t process_id() {
#ifdef _WIN32
  return static_cast<uint64_t>(::_getpid());
#else
  return static_cast<uint64_t>(::getpid());
#endif
}

}  // namespace voxtari
