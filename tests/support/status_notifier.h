#pragma once
// A private D-Bus session bus for one test, the panel's side of a status icon on it (the
// StatusNotifierWatcher) and a client connection that reads and clicks the icon as a panel does.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "support/temp_dir.h"

struct sd_bus;

namespace lf::test {

// `dbus-daemon --nofork --print-address` with its own configuration and socket in a temporary folder.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // An address in the same folder where no bus listens.
  std::string nowhere() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// Owns org.kde.StatusNotifierWatcher and records every RegisterStatusNotifierItem, served on its own thread.
class FakeWatcher {
 public:
  static Result<std::unique_ptr<FakeWatcher>> start(const std::string& address);
  ~FakeWatcher();

  // The service string of the first registration, once one has come in.
  std::optional<std::string> wait_registration(std::chrono::milliseconds limit);
  std::vector<std::string> registrations();
  void record(std::string service);

 private:
  FakeWatcher() = default;
  void serve();

  sd_bus* bus_ = nullptr;
  int stop_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> registrations_;
};

struct Pixmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> argb;
};

struct ToolTip {
  std::string icon_name;
  std::vector<Pixmap> pixmaps;
  std::string title;
  std::string description;
};

struct MenuNode {
  int32_t id = 0;
  std::string label;  // empty when the node has none
  std::vector<MenuNode> children;
};

struct MenuLayout {
  uint32_t revision = 0;
  MenuNode root;
};

// A plain client connection, used from the test's thread.
class PanelClient {
 public:
  static Result<PanelClient> connect(const std::string& address);
  PanelClient(PanelClient&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}
  PanelClient& operator=(PanelClient&&) = delete;
  ~PanelClient();

  bool name_has_owner(const std::string& name);
  // Waits until `name` has no owner on the bus.
  bool wait_name_gone(const std::string& name, std::chrono::milliseconds limit);

  // Properties through org.freedesktop.DBus.Properties.Get; `type` is the D-Bus type letter.
  Result<std::string> text_property(const std::string& service, const std::string& path,
                                    const std::string& interface, const std::string& name, char type = 's');
  Result<bool> bool_property(const std::string& service, const std::string& path,
                             const std::string& interface, const std::string& name);
  Result<uint32_t> uint_property(const std::string& service, const std::string& path,
                                 const std::string& interface, const std::string& name);
  Result<std::vector<Pixmap>> icon_pixmap(const std::string& service);
  Result<ToolTip> tool_tip(const std::string& service);

  // org.kde.StatusNotifierItem's methods that take x and y (Activate, SecondaryActivate, ContextMenu).
  Result<void> item_call(const std::string& service, const std::string& method, int32_t x, int32_t y);
  Result<void> scroll(const std::string& service, int32_t delta, const std::string& orientation);

  // com.canonical.dbusmenu at `path`.
  Result<MenuLayout> layout(const std::string& service, const std::string& path, int32_t parent = 0,
                            int32_t depth = -1);
  Result<void> menu_event(const std::string& service, const std::string& path, int32_t id,
                          const std::string& event_id);
  // EventGroup with "clicked" for each id: the ids the item did not know.
  Result<std::vector<int32_t>> click_group(const std::string& service, const std::string& path,
                                           const std::vector<int32_t>& ids);
  Result<bool> about_to_show(const std::string& service, const std::string& path, int32_t id);
  // GetGroupProperties for the ids: each id with its "label".
  Result<std::vector<std::pair<int32_t, std::string>>> group_labels(const std::string& service,
                                                                    const std::string& path,
                                                                    const std::vector<int32_t>& ids);

 private:
  explicit PanelClient(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_ = nullptr;
};

// The RGBA pixels as the item's pixmaps carry them: ARGB32 in network byte order.
std::vector<uint8_t> rgba_to_argb(const std::vector<uint8_t>& rgba);

}  // namespace lf::test
