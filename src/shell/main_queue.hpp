#pragma once
// The one way to run code on the main thread: a FIFO drained from the GLib main loop,
// so that events reach the page in the order they were sent.
#include <functional>

namespace vh::shell {

void post_to_main(std::function<void()> fn);

} // namespace vh::shell
