#pragma once
// Runs a short outside program (a version probe, `git config`) to its end on
// the calling thread, with a time limit: a program that overruns is killed
// together with every process it started and reaped, so neither a hanging
// wrapper script nor its children outlive the call. Blocks; callers on the
// server's loop run it on the worker pool.
#include "core/program_run.h"

namespace orvik::agent {

// Standard input is the null device; the working folder is the process's own.
// Never throws for the program's faults: they are in the outcome.
core::ProgramOutcome run_program(const core::ProgramRun& run);

}  // namespace orvik::agent
