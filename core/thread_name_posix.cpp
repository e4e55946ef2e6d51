/*
 * Names the calling thread through pthreads.
 */
#include <pthread.h>

#include <string>

#include "core/thread_name.h"

namespace voxtari {

void name_this_thread(std::string_view name) {
  // The copy also supplies the terminating NUL that a string_view lacks.
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace voxtari
