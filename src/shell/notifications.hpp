#pragma once
#include <string>

namespace vh::shell {

// Asks the freedesktop notification service for a notification; never waits and
// ignores the outcome.
void show_desktop_notification(const std::string& app_name, const std::string& icon, const std::string& title,
                               const std::string& body);

} // namespace vh::shell
