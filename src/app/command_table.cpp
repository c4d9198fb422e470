#include "app/command_table.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "core/json_strict.hpp"
#include "core/task_runtime.hpp"

namespace vh::app {

const Json* Args::find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

std::string Args::error(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " +
           std::string(detail);
}

std::string Args::json_invalid_type(const Json& v, std::string_view expected) {
    return json::invalid_type(v, expected);
}

Result<std::string> Args::decode(const Json& v, std::string*) {
    if (!v.is_string()) return fail(json_invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<bool> Args::decode(const Json& v, bool*) {
    if (!v.is_boolean()) return fail(json::invalid_type(v, "a boolean"));
    return v.get<bool>();
}

Result<std::uint32_t> Args::decode(const Json& v, std::uint32_t*) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    }
    if (v.is_number_integer()) {
        return fail("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected u32");
    }
    return fail(json::invalid_type(v, "u32"));
}

Result<std::int32_t> Args::decode(const Json& v, std::int32_t*) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return static_cast<std::int32_t>(n);
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected i32");
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(n);
        }
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected i32");
    }
    return fail(json::invalid_type(v, "i32"));
}

Result<Json> Args::decode(const Json& v, Json*) { return v; }

void CommandTable::add(CommandRow row) {
    auto name = row.name;
    rows_.insert_or_assign(std::move(name), std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
    auto it = rows_.find(std::string(name));
    return it == rows_.end() ? nullptr : &it->second;
}

Result<Json> run_command(const CommandRow& row, CommandContext& ctx, const Json& args) {
    try {
        Args reader(row.name, args);
        return row.handler(ctx, reader);
    } catch (const std::exception& e) {
        return fail("internal error in command `" + row.name + "`: " + e.what());
    } catch (...) {
        return fail("internal error in command `" + row.name + "`");
    }
}

namespace {
// The work the command running on this thread leaves for after its answer.
thread_local std::vector<std::function<void()>>* after_slot = nullptr;

// Runs the row and answers; then, when it succeeded, what it left for after the
// answer; then tells `finished`, when given, that the call is over.
void run_and_answer(const CommandRow& row, CommandContext& ctx, const Json& args, const Responder& respond,
                    const std::function<void()>& finished) {
    std::vector<std::function<void()>> after;
    auto* outer = std::exchange(after_slot, &after);
    auto result = run_command(row, ctx, args);
    after_slot = outer;
    const bool succeeded = result.has_value();
    respond(std::move(result));
    if (succeeded) {
        for (auto& work : after) {
            try {
                work();
            } catch (...) {
            }
        }
    }
    after.clear(); // what the work held (a folder's ledger) is let go of first
    if (finished) finished();
}
} // namespace

void after_answer(std::function<void()> work) {
    if (after_slot && work) after_slot->push_back(std::move(work));
}

bool answering() {
    return after_slot != nullptr;
}

void CommandTable::spawn_call(const std::string& name, std::function<void()> task, const Responder& respond,
                              const std::function<void()>& finished) const {
    TaskRuntime& runtime = runtime_ ? *runtime_ : TaskRuntime::global();
    auto started = runtime.spawn(std::move(task));
    // The task (and the responder it holds) was dropped unrun: the call is answered here.
    if (!started) {
        respond(fail("internal error in command `" + name + "`: " + started.error()));
        if (finished) finished();
    }
}

void CommandTable::dispatch(const std::string& name, const Json& args, CommandContext ctx, Responder respond,
                            std::function<void()> finished) const {
    const CommandRow* row = find(name);
    if (!row) {
        respond(fail("command " + name + " not found"));
        if (finished) finished();
        return;
    }
    // The responder is shared between the task and the failure to start it; only one of them answers.
    auto shared = std::make_shared<Responder>(std::move(respond));
    if (row->kind == CommandKind::Async || row->on_worker) {
        spawn_call(
            name,
            [row, ctx, args, shared, finished]() mutable {
                if (row->waits_for_init) ctx.state.wait_for_init_gate();
                run_and_answer(*row, ctx, args, *shared, finished);
            },
            *shared, finished);
        return;
    }
    if (row->waits_for_init && !ctx.state.init_gate_open()) {
        // Waiting here would block the main thread, which still has to deliver `init`
        // itself: wait on a worker and come back to the main thread afterwards.
        spawn_call(
            name,
            [row, ctx, args, shared, finished]() mutable {
                ctx.state.wait_for_init_gate();
                Host& host = ctx.host;
                host.run_on_main([row, ctx, args, shared, finished]() mutable {
                    run_and_answer(*row, ctx, args, *shared, finished);
                });
            },
            *shared, finished);
        return;
    }
    run_and_answer(*row, ctx, args, *shared, finished);
}

} // namespace vh::app
