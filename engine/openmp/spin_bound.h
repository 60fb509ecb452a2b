// How long an idle OpenMP worker of our executables spins before it sleeps.
#pragma once

namespace engine::openmp {

/// GOMP_SPINCOUNT our executables hand libgomp when the environment sets neither GOMP_SPINCOUNT
/// nor OMP_WAIT_POLICY (a setting of the user's always wins): pause iterations an idle worker
/// spins before it sleeps, about 1 ms on a current core. libgomp's own default, 300000 (about
/// 10 ms), keeps every worker busy that long after each parallel region, taking the core from
/// the app's other threads and from other processes; much shorter bounds let workers fall
/// asleep between the nodes of one invoke, and waking them costs more than it saves.
inline constexpr char SPIN_COUNT[] = "30000";

/// What getenv(name) answers in an executable that links this library: the environment's
/// value, else SPIN_COUNT for "GOMP_SPINCOUNT" while OMP_WAIT_POLICY is unset, else null.
const char* EnvironmentValue(const char* name);

}  // namespace engine::openmp
