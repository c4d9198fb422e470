#pragma once
// One launcher per session: the first start owns a well-known name on the session
// bus; a second start asks the owner to show its window and ends itself.
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace vh::shell {

enum class NameClaim { Owner, TakenByAnother, Failed };

// The steps of taking the name, in the order that keeps a second start from ever
// finding the name before the object that answers it: the object is offered first,
// and withdrawn again when the name is not ours. Without the object, no claim.
struct ClaimSteps {
    std::function<bool()> offer_object;
    std::function<NameClaim()> claim_name;
    std::function<void()> withdraw_object;
};
NameClaim claim_in_order(const ClaimSteps& steps);

// The guard of one process: its own session-bus connection, the object with the
// method "ExecuteCallback" and the well-known name.
class InstanceGuard {
  public:
    using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

    InstanceGuard(const std::string& bus_id, Callback on_second_start);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Connects, offers the object, then claims the name. Calls of the method are
    // answered on the main context of the calling thread.
    NameClaim claim();
    // Gives the name up for a process that `spawn` starts; when `spawn` fails, claims
    // the name back (so that a later start still finds this one) and answers the failure.
    Result<> hand_over(const std::function<Result<>()>& spawn);

    // A second start: calls "ExecuteCallback" on the owner and waits for the answer.
    static void call_owner(const std::string& bus_id, const std::vector<std::string>& argv);

  private:
    NameClaim request_name();

    std::string name_;
    std::string object_path_;
    Callback callback_;
    GDBusConnection* connection_ = nullptr;
    unsigned registration_ = 0;
    bool owner_ = false;
};

// The program's one guard.
class SingleInstance {
  public:
    using Callback = InstanceGuard::Callback;

    // Claims the name. When another process owns it, calls its ExecuteCallback and
    // exits this process with status 0. Without a session bus, starts unguarded.
    static void start(const std::string& bus_id, std::vector<std::string> argv, Callback on_second_start);
    // Starts `program` as the next launcher, handing it the name; the failure to start
    // it, with the name kept.
    static Result<> relaunch(const std::string& program);
};

} // namespace vh::shell
