// The notification-area icon as a StatusNotifierItem on the D-Bus session bus, with its menu as a
// com.canonical.dbusmenu object. The connection is served on a thread of its own.

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/tray_icon.h"

namespace lf {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr uint64_t kCallTimeoutUsec = 5'000'000;  // a hung panel must not hold the window up
constexpr uint32_t kLayoutRevision = 1;           // the menu never changes

std::string bus_error_text(int r, const sd_bus_error& e) {
  if (sd_bus_error_is_set(&e)) return e.message && *e.message ? e.message : e.name;
  return std::strerror(-r);
}

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

struct MessageRef {
  sd_bus_message* m = nullptr;
  ~MessageRef() { sd_bus_message_unref(m); }
};

// The icon in ARGB32, network byte order, as the item's pixmaps carry it.
std::vector<uint8_t> to_argb(const TrayImage& image) {
  std::vector<uint8_t> out(image.rgba.size());
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

class SniIcon final : public TrayIcon {
 public:
  SniIcon(TrayIconOptions options, TrayEventSink sink)
      : options_(std::move(options)), sink_(std::move(sink)) {
    argb_ = to_argb(options_.icon);
  }
  ~SniIcon() override;

  // Connects, exports both objects, owns the item's name and offers it to the watcher.
  TrayIconStart start(const std::string& address, unsigned serial, std::unique_ptr<SniIcon> self);

 private:
  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];

  static SniIcon& of(void* userdata) { return *static_cast<SniIcon*>(userdata); }
  bool known_node(int32_t id) const { return id >= 0 && static_cast<size_t>(id) <= options_.menu.size(); }
  void deliver(TrayEvent event) {
    if (sink_) sink_(std::move(event));
  }

  MessageRef registration_call();
  void serve();

  // org.kde.StatusNotifierItem
  static int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*);
  static int on_activate(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int ignore_call(sd_bus_message* m, void*, sd_bus_error*);
  // com.canonical.dbusmenu
  static int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*);
  static int get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int get_property(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_event(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int about_to_show(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error* error);
  // The watcher
  static int on_watcher_owner(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int on_registered(sd_bus_message* m, void* userdata, sd_bus_error*);

  // One menu node's properties, those in `names` or all when it is empty.
  int append_properties(sd_bus_message* reply, int32_t id, const std::vector<std::string>& names) const;
  int append_node(sd_bus_message* reply, int32_t id, int32_t depth,
                  const std::vector<std::string>& names) const;
  // Whether the node exists; the "clicked" of an item is delivered.
  bool handle_event(int32_t id, const char* event_id);

  TrayIconOptions options_;
  TrayEventSink sink_;
  std::vector<uint8_t> argb_;
  std::string name_;
  sd_bus* bus_ = nullptr;
  int stop_fd_ = -1;
  std::thread thread_;
};

// clang-format off
const sd_bus_vtable SniIcon::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable SniIcon::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};
// clang-format on

int append_pixmaps(sd_bus_message* reply, const TrayImage* image, const std::vector<uint8_t>& argb) {
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  if (image) {
    if ((r = sd_bus_message_open_container(reply, 'r', "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ii", static_cast<int32_t>(image->width),
                                   static_cast<int32_t>(image->height))) < 0)
      return r;
    if ((r = sd_bus_message_append_array(reply, 'y', argb.data(), argb.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

int SniIcon::item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
  const SniIcon& self = of(userdata);
  const std::string_view p = property;
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", self.options_.app_id.c_str());
  // The icon has no title of its own; hosts that list items by name fall back to Id.
  if (p == "Title") return sd_bus_message_append(reply, "s", "");
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (p == "IconPixmap") return append_pixmaps(reply, &self.options_.icon, self.argb_);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return append_pixmaps(reply, nullptr, {});
  if (p == "ToolTip") {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
    if ((r = append_pixmaps(reply, nullptr, {})) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ss", self.options_.tooltip.c_str(), "")) < 0) return r;
    return sd_bus_message_close_container(reply);
  }
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  return sd_bus_message_append(reply, "s", "");  // the icon, overlay and attention names: none
}

int SniIcon::on_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  int32_t x = 0, y = 0;
  const int r = sd_bus_message_read(m, "ii", &x, &y);
  if (r < 0) return r;
  // A primary activation is what a left click released is on other systems.
  of(userdata).deliver(
      TrayIconEvent{TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Released, x, y});
  return sd_bus_reply_method_return(m, "");
}

int SniIcon::ignore_call(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

int SniIcon::menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void*, sd_bus_error*) {
  const std::string_view p = property;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);  // IconThemePath: none
}

std::vector<std::string> read_strings(sd_bus_message* m, int& r) {
  char** list = nullptr;
  r = sd_bus_message_read_strv(m, &list);
  std::vector<std::string> out;
  for (char** s = list; s && *s; ++s) {
    out.emplace_back(*s);
    std::free(*s);
  }
  std::free(list);
  return out;
}

std::vector<int32_t> read_ids(sd_bus_message* m, int& r) {
  const void* data = nullptr;
  size_t size = 0;
  r = sd_bus_message_read_array(m, 'i', &data, &size);
  std::vector<int32_t> out(size / sizeof(int32_t));
  if (r >= 0 && size) std::memcpy(out.data(), data, out.size() * sizeof(int32_t));
  return out;
}

int unknown_id(sd_bus_error* error, int32_t id) {
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

int SniIcon::append_properties(sd_bus_message* reply, int32_t id,
                               const std::vector<std::string>& names) const {
  auto wanted = [&](std::string_view name) {
    if (names.empty()) return true;
    for (const auto& n : names)
      if (n == name) return true;
    return false;
  };
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r < 0) return r;
  if (id == 0) {
    if (wanted("children-display") &&
        (r = sd_bus_message_append(reply, "{sv}", "children-display", "s", "submenu")) < 0)
      return r;
  } else {
    const TrayMenuItem& item = options_.menu[static_cast<size_t>(id) - 1];
    if (wanted("label") && (r = sd_bus_message_append(reply, "{sv}", "label", "s", item.label.c_str())) < 0)
      return r;
    if (wanted("enabled") && (r = sd_bus_message_append(reply, "{sv}", "enabled", "b", 1)) < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

int SniIcon::append_node(sd_bus_message* reply, int32_t id, int32_t depth,
                         const std::vector<std::string>& names) const {
  int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(reply, "i", id)) < 0) return r;
  if ((r = append_properties(reply, id, names)) < 0) return r;
  if ((r = sd_bus_message_open_container(reply, 'a', "v")) < 0) return r;
  if (id == 0 && depth != 0) {
    for (size_t k = 1; k <= options_.menu.size(); ++k) {
      if ((r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)")) < 0) return r;
      if ((r = append_node(reply, static_cast<int32_t>(k), depth > 0 ? depth - 1 : depth, names)) < 0)
        return r;
      if ((r = sd_bus_message_close_container(reply)) < 0) return r;
    }
  }
  if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  return sd_bus_message_close_container(reply);
}

int SniIcon::get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  const SniIcon& self = of(userdata);
  int32_t parent = 0, depth = -1;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  const auto names = read_strings(m, r);
  if (r < 0) return r;
  if (!self.known_node(parent)) return unknown_id(error, parent);
  MessageRef reply;
  if ((r = sd_bus_message_new_method_return(m, &reply.m)) < 0) return r;
  if ((r = sd_bus_message_append(reply.m, "u", kLayoutRevision)) < 0) return r;
  if ((r = self.append_node(reply.m, parent, depth, names)) < 0) return r;
  return sd_bus_send(nullptr, reply.m, nullptr);
}

int SniIcon::get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const SniIcon& self = of(userdata);
  int r = 0;
  std::vector<int32_t> ids = read_ids(m, r);
  if (r < 0) return r;
  const auto names = read_strings(m, r);
  if (r < 0) return r;
  if (ids.empty()) {
    for (size_t k = 0; k <= self.options_.menu.size(); ++k) ids.push_back(static_cast<int32_t>(k));
  }
  MessageRef reply;
  if ((r = sd_bus_message_new_method_return(m, &reply.m)) < 0) return r;
  if ((r = sd_bus_message_open_container(reply.m, 'a', "(ia{sv})")) < 0) return r;
  for (int32_t id : ids) {
    if (!self.known_node(id)) continue;
    if ((r = sd_bus_message_open_container(reply.m, 'r', "ia{sv}")) < 0) return r;
    if ((r = sd_bus_message_append(reply.m, "i", id)) < 0) return r;
    if ((r = self.append_properties(reply.m, id, names)) < 0) return r;
    if ((r = sd_bus_message_close_container(reply.m)) < 0) return r;
  }
  if ((r = sd_bus_message_close_container(reply.m)) < 0) return r;
  return sd_bus_send(nullptr, reply.m, nullptr);
}

int SniIcon::get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  const SniIcon& self = of(userdata);
  int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  if (!self.known_node(id)) return unknown_id(error, id);
  const std::string_view n = name;
  if (id == 0 && n == "children-display") return sd_bus_reply_method_return(m, "v", "s", "submenu");
  if (id > 0 && n == "label")
    return sd_bus_reply_method_return(m, "v", "s",
                                      self.options_.menu[static_cast<size_t>(id) - 1].label.c_str());
  if (id > 0 && n == "enabled") return sd_bus_reply_method_return(m, "v", "b", 1);
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id, name);
}

bool SniIcon::handle_event(int32_t id, const char* event_id) {
  if (!known_node(id)) return false;
  // Hosts also report "opened", "closed" and "hovered"; only a choice is passed on.
  if (id > 0 && std::strcmp(event_id, "clicked") == 0)
    deliver(TrayMenuEvent{options_.menu[static_cast<size_t>(id) - 1].id});
  return true;
}

int SniIcon::on_event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  int32_t id = 0;
  const char* event_id = nullptr;
  uint32_t timestamp = 0;
  int r = sd_bus_message_read(m, "is", &id, &event_id);
  if (r < 0) return r;
  if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
  if ((r = sd_bus_message_read(m, "u", &timestamp)) < 0) return r;
  if (!of(userdata).handle_event(id, event_id)) return unknown_id(error, id);
  return sd_bus_reply_method_return(m, "");
}

int SniIcon::on_event_group(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  SniIcon& self = of(userdata);
  std::vector<int32_t> missing;
  size_t events = 0;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id = 0;
    const char* event_id = nullptr;
    uint32_t timestamp = 0;
    if ((r = sd_bus_message_read(m, "is", &id, &event_id)) < 0) return r;
    const std::string event_name = event_id;
    if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
    if ((r = sd_bus_message_read(m, "u", &timestamp)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    ++events;
    if (!self.handle_event(id, event_name.c_str())) missing.push_back(id);
  }
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  if (events > 0 && missing.size() == events) return unknown_id(error, missing.front());
  MessageRef reply;
  if ((r = sd_bus_message_new_method_return(m, &reply.m)) < 0) return r;
  if ((r = sd_bus_message_append_array(reply.m, 'i', missing.data(), missing.size() * sizeof(int32_t))) < 0)
    return r;
  return sd_bus_send(nullptr, reply.m, nullptr);
}

int SniIcon::about_to_show(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  int32_t id = 0;
  const int r = sd_bus_message_read(m, "i", &id);
  if (r < 0) return r;
  if (!of(userdata).known_node(id)) return unknown_id(error, id);
  return sd_bus_reply_method_return(m, "b", 0);  // nothing to update: the menu is fixed
}

int SniIcon::about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const SniIcon& self = of(userdata);
  int r = 0;
  const std::vector<int32_t> ids = read_ids(m, r);
  if (r < 0) return r;
  std::vector<int32_t> missing;
  for (int32_t id : ids)
    if (!self.known_node(id)) missing.push_back(id);
  MessageRef reply;
  if ((r = sd_bus_message_new_method_return(m, &reply.m)) < 0) return r;
  if ((r = sd_bus_message_append_array(reply.m, 'i', nullptr, 0)) < 0) return r;
  if ((r = sd_bus_message_append_array(reply.m, 'i', missing.data(), missing.size() * sizeof(int32_t))) < 0)
    return r;
  return sd_bus_send(nullptr, reply.m, nullptr);
}

MessageRef SniIcon::registration_call() {
  MessageRef call;
  if (sd_bus_message_new_method_call(bus_, &call.m, kWatcherName, kWatcherPath, kWatcherName,
                                     "RegisterStatusNotifierItem") < 0 ||
      sd_bus_message_set_auto_start(call.m, 0) < 0 || sd_bus_message_append(call.m, "s", name_.c_str()) < 0) {
    sd_bus_message_unref(call.m);
    call.m = nullptr;
  }
  return call;
}

std::string refusal_text(int r, const sd_bus_error& e) {
  if (sd_bus_error_has_names(&e, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_SERVICE_UNKNOWN))
    return "no StatusNotifierWatcher on the session bus (no panel shows status icons)";
  return "the StatusNotifierWatcher refused the icon: " + bus_error_text(r, e);
}

int SniIcon::on_watcher_owner(sd_bus_message* m, void* userdata, sd_bus_error*) {
  SniIcon& self = of(userdata);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (!new_owner || !*new_owner) return 0;  // the panel went away; its successor announces itself here
  MessageRef call = self.registration_call();
  int r = call.m ? sd_bus_call_async(self.bus_, nullptr, call.m, on_registered, &self, kCallTimeoutUsec)
                 : -ENOMEM;
  if (r < 0)
    self.deliver(TrayIconNotShown{
        IoError{ErrorKind::Other, "cannot offer the icon to the panel: " + std::string(std::strerror(-r))}});
  return 0;
}

int SniIcon::on_registered(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const sd_bus_error* e = sd_bus_message_get_error(m);
  if (e && sd_bus_error_is_set(e))
    of(userdata).deliver(TrayIconNotShown{IoError{ErrorKind::Other, refusal_text(-EIO, *e)}});
  return 0;
}

TrayIconStart SniIcon::start(const std::string& address, unsigned serial, std::unique_ptr<SniIcon> self) {
  auto failed = [](std::string text) {
    return TrayIconStart{nullptr, IoError{ErrorKind::Other, std::move(text)}};
  };
  if (address.empty()) return failed("no session bus: DBUS_SESSION_BUS_ADDRESS is not set");
  int r = sd_bus_new(&bus_);
  if (r < 0) return failed("cannot reach the session bus: " + std::string(std::strerror(-r)));
  if ((r = sd_bus_set_address(bus_, address.c_str())) < 0 || (r = sd_bus_set_bus_client(bus_, 1)) < 0 ||
      (r = sd_bus_set_method_call_timeout(bus_, kCallTimeoutUsec)) < 0 || (r = sd_bus_start(bus_)) < 0)
    return failed("cannot reach the session bus: " + std::string(std::strerror(-r)));

  if ((r = sd_bus_add_object_vtable(bus_, nullptr, kItemPath, kItemInterface, kItemVtable, this)) < 0 ||
      (r = sd_bus_add_object_vtable(bus_, nullptr, kMenuPath, kMenuInterface, kMenuVtable, this)) < 0)
    return failed("cannot export the status icon: " + std::string(std::strerror(-r)));
  name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial);
  if ((r = sd_bus_request_name(bus_, name_.c_str(), 0)) < 0)
    return failed("cannot own " + name_ + " on the session bus: " + std::string(std::strerror(-r)));
  // Watch for a panel first, so one that starts while we offer ourselves is not missed.
  const std::string rule = std::string(
                               "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                               "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                           kWatcherName + "'";
  if ((r = sd_bus_add_match(bus_, nullptr, rule.c_str(), on_watcher_owner, this)) < 0)
    return failed("cannot watch the session bus: " + std::string(std::strerror(-r)));

  std::optional<IoError> refusal;
  {
    MessageRef call = registration_call();
    BusError e;
    r = call.m ? sd_bus_call(bus_, call.m, kCallTimeoutUsec, &e.e, nullptr) : -ENOMEM;
    if (r < 0) refusal = IoError{ErrorKind::Other, refusal_text(r, e.e)};
  }

  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return failed("cannot serve the status icon: " + std::string(std::strerror(errno)));
  thread_ = std::thread([this] { serve(); });
  return TrayIconStart{std::move(self), std::move(refusal)};
}

void SniIcon::serve() {
  for (;;) {
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      deliver(TrayIconNotShown{
          IoError{ErrorKind::Other, "lost the session bus: " + std::string(std::strerror(-r))}});
      return;
    }
    if (r > 0) continue;
    uint64_t until = 0;
    int timeout_ms = -1;
    if (sd_bus_get_timeout(bus_, &until) >= 0 && until != std::numeric_limits<uint64_t>::max()) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
      timeout_ms =
          until > now_us ? static_cast<int>(std::min<uint64_t>((until - now_us + 999) / 1000, 60'000)) : 0;
    }
    const int events = sd_bus_get_events(bus_);
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? POLLIN : events), 0},
                     {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      deliver(TrayIconNotShown{IoError::from_errno(errno)});
      return;
    }
    if (fds[1].revents) return;
  }
}

SniIcon::~SniIcon() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  // Closing the connection gives up the item's name, which takes the icon out of every panel.
  if (bus_) sd_bus_flush_close_unref(bus_);
}

class SniTray final : public TrayFacility {
 public:
  explicit SniTray(std::optional<std::string> address) : address_(std::move(address)) {}

  TrayIconStart create(TrayIconOptions options, TrayEventSink sink) override {
    std::string address;
    if (address_) {
      address = *address_;
    } else if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      address = env;
    }
    auto icon = std::make_unique<SniIcon>(std::move(options), std::move(sink));
    SniIcon& raw = *icon;
    return raw.start(address, ++serial, std::move(icon));
  }

 private:
  std::optional<std::string> address_;            // none: read from the environment at each create
  static inline std::atomic<unsigned> serial{0};  // numbers the item names of this process
};

}  // namespace

std::unique_ptr<TrayFacility> status_notifier_tray(std::string bus_address) {
  return std::make_unique<SniTray>(std::move(bus_address));
}

TrayFacility& session_tray() {
  static SniTray tray(std::nullopt);
  return tray;
}

}  // namespace lf
