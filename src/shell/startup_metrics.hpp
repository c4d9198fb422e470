#pragma once
// Start-up figures for the benchmarks: milliseconds since the process started and
// the peak resident memory of this process and its web processes.
namespace vh::shell {
void print_startup_metrics();
}
