#pragma once
// Asking the desktop to show a folder: the file manager over the session bus, or the
// default application.
#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace vh::desktop {

// A desktop service that does not answer within this long counts as failed.
inline constexpr int call_timeout_ms = 5000;

std::string uri_of(const std::filesystem::path& path);

// A session-bus connection of its own (the shared one would end the process when the
// bus goes away); closed with the object. Empty when there is no session bus.
class SessionBus {
  public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    GDBusConnection* get() const { return bus_; }
    explicit operator bool() const { return bus_ != nullptr; }

  private:
    GDBusConnection* bus_ = nullptr;
};

// The file manager's ShowItems for one path, bounded by call_timeout_ms.
bool show_items(const SessionBus& bus, const std::filesystem::path& target);

// Opens the path with the desktop's default application; fails with "Failed to open
// folder." and the request's error.
Result<> open_with_default_app(const std::filesystem::path& path);

} // namespace vh::desktop
