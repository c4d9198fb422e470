#pragma once
// One launcher per session: the first start owns a well-known name on the session
// bus; a second start asks the owner to show its window and ends itself.
#include <functional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace vh::shell {

class SingleInstance {
public:
    using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

    // Claims the name. When another process owns it, calls its ExecuteCallback and
    // exits this process with status 0. Without a session bus, starts unguarded.
    static void start(const std::string& bus_id, std::vector<std::string> argv, Callback on_second_start);
    // Gives the name up (before a relaunch, so the new process is not turned away).
    static void release();
};

} // namespace vh::shell
