#pragma once

namespace voxtari::platform {

// The physical cores this process may run on: those of its CPU affinity
// (taskset, a container's limit), each core counted once however many
// hardware threads it has. At least 1.
//
// Thread safety: any thread.
int usable_physical_cores();

// Of the processors this process may run on, those that no other runnable
// task holds at this moment (at least 1, at most their number): the
// caller's own team (the threads it started, which bear its name) does not
// count. Where the system does not say, all of them. Work split across more
// threads than this waits at every join for threads the scheduler has put
// aside.
//
// Thread safety: any thread.
int processors_free_now();

// Lets the calling thread (and the threads it starts from now on) run only
// when the programs and threads of normal priority leave a processor free.
// Nothing where the system refuses.
//
// Thread safety: any thread; changes the caller only.
void lower_this_thread_priority();

}  // namespace voxtari::platform
