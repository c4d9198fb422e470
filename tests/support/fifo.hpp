#pragma once
// Named pipes put where a file is expected, without letting a faulty version of the
// code hang the suite.
#include <chrono>
#include <filesystem>
#include <functional>

namespace vh::test {

// Makes a named pipe at `path`, runs `action` on a thread and answers whether it
// finished within `patience` (a generous bound: it should not wait at all). If it did
// not, the pipe's other ends are opened to release an action stuck in open(2) on it,
// so that the test fails instead of hanging.
bool finishes_without_waiting_on_pipe(const std::filesystem::path& path, const std::function<void()>& action,
                                      std::chrono::milliseconds patience = std::chrono::seconds(20));

} // namespace vh::test
