#pragma once
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace vh::shell {

// The folder picker; answers the chosen folder, or nothing when cancelled.
void pick_folder(GtkWindow* parent, const std::string& title, const std::string& start_folder,
                 std::function<void(std::optional<std::string>)> done);

} // namespace vh::shell
