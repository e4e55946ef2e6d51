#pragma once

namespace voxtari::platform {

// The physical cores this process may run on: those of its CPU affinity
// (taskset, a container's limit), each core counted once however many
// hardware threads it has. At least 1.
//
// Thread safety: any thread.
int usable_physical_cores();

}  // namespace voxtari::platform
