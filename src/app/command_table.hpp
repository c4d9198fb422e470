#pragma once
// The named commands the page can invoke: argument decoding, dispatch to the
// operation, and exactly one answer per call.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/host.hpp"
#include "app/state.hpp"
#include "core/result.hpp"

namespace vh {
class TaskRuntime;
}

namespace vh::app {

using Json = nlohmann::ordered_json; // records keep their field order

struct CommandContext {
    Host& host;
    State& state;
};

// The page's argument object, read key by key with the command's error texts.
class Args {
public:
    Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

    template <class T> Result<T> required(std::string_view key) const {
        const Json* v = find(key);
        if (!v) return fail(error(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
        return convert<T>(key, *v);
    }

    // Absent and null both mean none.
    template <class T> Result<std::optional<T>> optional(std::string_view key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) return std::optional<T>{};
        auto r = convert<T>(key, *v);
        if (!r) return fail(r.error());
        return std::optional<T>(std::move(*r));
    }

    // The raw value of a key (for records decoded by their own readers).
    const Json* find(std::string_view key) const;
    std::string error(std::string_view key, std::string_view detail) const;

private:
    template <class T> Result<T> convert(std::string_view key, const Json& v) const {
        auto r = decode(v, static_cast<T*>(nullptr));
        if (!r) return fail(error(key, r.error()));
        return r;
    }
    static Result<std::string> decode(const Json& v, std::string*);
    static Result<bool> decode(const Json& v, bool*);
    static Result<std::uint32_t> decode(const Json& v, std::uint32_t*);
    static Result<std::int32_t> decode(const Json& v, std::int32_t*);
    static Result<Json> decode(const Json& v, Json*);
    template <class E> static Result<std::vector<E>> decode(const Json& v, std::vector<E>*) {
        if (!v.is_array()) return fail(json_invalid_type(v, "a sequence"));
        std::vector<E> out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(TRY(decode(item, static_cast<E*>(nullptr))));
        return out;
    }
    static std::string json_invalid_type(const Json& v, std::string_view expected);

    std::string_view command_;
    const Json& object_;
};

using CommandHandler = std::function<Result<Json>(CommandContext&, const Args&)>;
using Responder = std::function<void(Result<Json>)>;

enum class CommandKind { Sync, Async };

struct CommandRow {
    std::string name;
    CommandKind kind;
    // Reads the shared state: held back until the first `init` has finished.
    bool waits_for_init;
    CommandHandler handler;
    // A synchronous command whose work can take long (unpacking, hashing, copying
    // large files): it runs and answers on a worker, so the window keeps running.
    bool on_worker = false;
};

class CommandTable {
public:
    void add(CommandRow row);
    void add_sync(std::string name, CommandHandler handler, bool waits_for_init = false) {
        add({std::move(name), CommandKind::Sync, waits_for_init, std::move(handler)});
    }
    void add_async(std::string name, CommandHandler handler, bool waits_for_init = false) {
        add({std::move(name), CommandKind::Async, waits_for_init, std::move(handler)});
    }
    void add_sync_on_worker(std::string name, CommandHandler handler, bool waits_for_init = false) {
        add({std::move(name), CommandKind::Sync, waits_for_init, std::move(handler), /*on_worker=*/true});
    }

    // Main thread. Answers through `respond` exactly once: inline for synchronous
    // commands, from a task for asynchronous ones and for synchronous ones that run
    // on a worker. `finished`, when given, is told once the call is wholly over, what
    // it left for after its answer (after_answer) included.
    void dispatch(const std::string& name, const Json& args, CommandContext ctx, Responder respond,
                  std::function<void()> finished = {}) const;

    const CommandRow* find(std::string_view name) const;
    std::size_t size() const { return rows_.size(); }

    // The runtime that runs tasks: the process-wide one unless a test hands in its own.
    void use_runtime(TaskRuntime& runtime) { runtime_ = &runtime; }

private:
    // Runs the call as a task, or answers it with an error when no thread can run it.
    void spawn_call(const std::string& name, std::function<void()> task, const Responder& respond,
                    const std::function<void()>& finished) const;

    std::unordered_map<std::string, CommandRow> rows_;
    TaskRuntime* runtime_ = nullptr;
};

// Runs one row with every failure turned into an answer.
Result<Json> run_command(const CommandRow& row, CommandContext& ctx, const Json& args);

// Work a command leaves for right after its answer was handed to the responder: run
// on the thread that ran the command, before that thread takes anything else, and
// only when the command succeeded (else it is dropped unrun). What the player must
// hear of counts as told only then. Outside a command that a CommandTable dispatched
// (`answering()` false) the work is dropped at once.
void after_answer(std::function<void()> work);
bool answering();

} // namespace vh::app
