#pragma once
// Benchmark labels on turns and tasks, and their statistics.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

void start_set_benchmark(Call&& call, std::shared_ptr<CommandHost> host);
void start_set_task_benchmark(Call&& call, std::shared_ptr<CommandHost> host);
void start_benchmarks(Call&& call, std::shared_ptr<CommandHost> host);
void start_benchmark_labels(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
