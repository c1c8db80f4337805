/*
 * Runs a private dbus-daemon for one test, serves a fake StatusNotifierWatcher on it from a
 * background thread, and reads and clicks status items the way a panel does. PrivateSessionBus
 * must come first: it writes a bus configuration, starts the daemon and reads back the address the
 * daemon prints. FakeWatcher and PanelClient each open their own connection to that address
 * through open_bus. The watcher's thread answers RegisterStatusNotifierItem through the vtable
 * callbacks, which append to a mutex-guarded list that the test thread polls. PanelClient makes
 * blocking calls and decodes replies with the read_* helpers, which must enter and leave each
 * nested container in signature order.
 */
#include "support/status_notifier.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

// Passed to posix_spawnp so that the daemon inherits the test's own environment.
extern char** environ;

namespace lf::test {

namespace {

using Clock = std::chrono::steady_clock;

// Frees the error's strings at scope end, after bus_fail has copied the name and message into its
// result.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

// Holds one reference to a call or reply message and drops it at scope end, so every early return
// releases it.
struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

// Uses the named D-Bus error when the peer sent one. Otherwise it negates r, because sd-bus
// returns -errno. For example, r = -ETIMEDOUT gives strerror(ETIMEDOUT).
std::unexpected<IoError> bus_fail(int r, const sd_bus_error& e) {
  if (sd_bus_error_is_set(&e))
    return fail(ErrorKind::Other, std::string(e.name) + ": " + (e.message ? e.message : ""));
  return fail(ErrorKind::Other, std::strerror(-r));
}

// Each step runs only while r is non-negative, so the first failure skips the rest and is the one
// reported. Being a bus client makes sd_bus_start send Hello, which name requests and routed calls
// need. The caller owns the returned connection.
Result<sd_bus*> open_bus(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    sd_bus_unref(bus);
    return fail(ErrorKind::Other, std::string("cannot connect to the test bus: ") + std::strerror(-r));
  }
  return bus;
}

// Runs on the watcher's thread inside sd_bus_process, with userdata set to the FakeWatcher given
// to sd_bus_add_object_vtable. A negative return makes sd-bus send an error reply instead of the
// empty method return.
int watcher_register(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* service = nullptr;
  const int r = sd_bus_message_read(m, "s", &service);
  if (r < 0) return r;
  static_cast<FakeWatcher*>(userdata)->record(service);
  return sd_bus_reply_method_return(m, "");
}

// Serves all three properties. The host is always reported as registered and the version as 0.
// RegisteredStatusNotifierItems is always an empty array (count 0), whatever has been recorded.
int watcher_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                     sd_bus_error*) {
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
    return sd_bus_message_append(reply, "b", 1);
  if (std::strcmp(property, "ProtocolVersion") == 0) return sd_bus_message_append(reply, "i", 0);
  return sd_bus_message_append(reply, "as", 0);
}

// Exported at /StatusNotifierWatcher by FakeWatcher::start; the properties use flags 0.
const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", watcher_register, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", watcher_property, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", watcher_property, 0, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", watcher_property, 0, 0),
    SD_BUS_VTABLE_END};

// Reads one (iiay) struct. read_array returns a pointer into the message's own memory, so the
// bytes are copied into argb before the message can be released.
Result<Pixmap> read_pixmap(sd_bus_message* m) {
  Pixmap p;
  int r = sd_bus_message_enter_container(m, 'r', "iiay");
  if (r < 0) return fail(ErrorKind::InvalidData, std::strerror(-r));
  const void* data = nullptr;
  size_t size = 0;
  if ((r = sd_bus_message_read(m, "ii", &p.width, &p.height)) < 0 ||
      (r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
    return fail(ErrorKind::InvalidData, std::strerror(-r));
  p.argb.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return p;
}

// Reads until at_end reports the array is finished. An empty array gives an empty vector, and a
// negative at_end is reported as an error.
Result<std::vector<Pixmap>> read_pixmaps(sd_bus_message* m) {
  std::vector<Pixmap> out;
  int r = sd_bus_message_enter_container(m, 'a', "(iiay)");
  if (r < 0) return fail(ErrorKind::InvalidData, std::strerror(-r));
  while ((r = sd_bus_message_at_end(m, 0)) == 0) {
    auto p = read_pixmap(m);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
    return fail(ErrorKind::InvalidData, std::strerror(-r));
  return out;
}

// Decodes one dbusmenu node (id, properties, children). Only the "label" property is kept; other
// property values are skipped. Each child is a variant holding another node and is read
// recursively, so depth is bounded only by the reply.
Result<MenuNode> read_node(sd_bus_message* m) {
  MenuNode node;
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r < 0 || (r = sd_bus_message_read(m, "i", &node.id)) < 0 ||
      (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
    return fail(ErrorKind::InvalidData, std::strerror(-r));
  // enter_container returns a positive value for each entry, 0 at the end of the dictionary and a
  // negative value on error. The check after the loop catches the error case.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return fail(ErrorKind::InvalidData, std::strerror(-r));
    if (std::strcmp(key, "label") == 0) {
      const char* label = nullptr;
      // A label whose variant does not hold a string fails the whole layout.
      if ((r = sd_bus_message_read(m, "v", "s", &label)) < 0)
        return fail(ErrorKind::InvalidData, std::strerror(-r));
      node.label = label;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return fail(ErrorKind::InvalidData, std::strerror(-r));
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return fail(ErrorKind::InvalidData, std::strerror(-r));
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
      (r = sd_bus_message_enter_container(m, 'a', "v")) < 0)
    return fail(ErrorKind::InvalidData, std::strerror(-r));
  // Same convention as the property loop: 0 ends the children array, and a negative value is
  // caught below.
  while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    auto child = read_node(m);
    // Passes the child's failure up unchanged.
    if (!child) return child;
    node.children.push_back(std::move(*child));
    if ((r = sd_bus_message_exit_container(m)) < 0) return fail(ErrorKind::InvalidData, std::strerror(-r));
  }
  // The first exit leaves the children array; the second leaves the node's struct.
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
    return fail(ErrorKind::InvalidData, std::strerror(-r));
  return node;
}

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

}  // namespace

// The configuration listens on a socket in the temporary folder, uses EXTERNAL authentication and
// allows every send and name ownership, so any test process can own any name. stdin and stderr go
// to /dev/null and stdout goes to the "address" file. If the spawn fails or the daemon exits
// before printing, address_ stays empty and ok() is false.
PrivateSessionBus::PrivateSessionBus() {
  const std::string dir = dir_.path().string();
  {
    std::ofstream conf(dir_.path() / "bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
         << dir
         << "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
  }
  const std::string out = dir + "/address";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string config_arg = "--config-file=" + dir + "/bus.conf";
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
  if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ <= 0) return;
  // Polls every 20 ms for up to 10 s. After a time-out pid_ stays set, so the destructor still
  // stops the daemon, but ok() is false.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    const std::string text = read_file(out);
    // Waits for the line feed so that a partly written address is never used.
    if (const size_t end = text.find('\n'); end != std::string::npos) {
      address_ = text.substr(0, end);
      return;
    }
    // Reaps a daemon that died early and clears pid_, so the destructor does not signal or wait on
    // it.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Stops and reaps the daemon only when it was started and has not already been reaped.
PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Gives a socket path next to the real one where nothing listens, for runs that must fail to reach
// a bus.
std::string PrivateSessionBus::nowhere() const {
  return "unix:path=" + (dir_.path() / "no-bus").string();
}

// The watcher lives on the heap, so the pointer given as vtable userdata and captured by the
// thread stays valid when the unique_ptr is returned. Requesting the name with flags 0 fails if it
// is already owned. On any failure before the thread starts, the destructor only closes the
// connection.
Result<std::unique_ptr<FakeWatcher>> FakeWatcher::start(const std::string& address) {
  std::unique_ptr<FakeWatcher> w(new FakeWatcher());
  auto bus = open_bus(address);
  if (!bus) return std::unexpected(bus.error());
  w->bus_ = *bus;
  int r = sd_bus_add_object_vtable(w->bus_, nullptr, "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher", kWatcherVtable, w.get());
  if (r >= 0) r = sd_bus_request_name(w->bus_, "org.kde.StatusNotifierWatcher", 0);
  if (r < 0) return fail(ErrorKind::Other, std::string("watcher: ") + std::strerror(-r));
  // The eventfd is how the destructor wakes serve's poll; the thread starts only after it exists.
  w->stop_fd_ = eventfd(0, EFD_CLOEXEC);
  w->thread_ = std::thread([p = w.get()] { p->serve(); });
  return w;
}

// Keeps calling sd_bus_process while it reports work (r > 0), and polls only once the queue is
// empty. Polling waits on the bus fd's requested events and on the stop eventfd. The 100 ms limit
// keeps processing going even without traffic. The loop ends when the stop fd becomes readable or
// processing fails.
void FakeWatcher::serve() {
  for (;;) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return;
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                     {stop_fd_, POLLIN, 0}};
    poll(fds, 2, 100);
    if (fds[1].revents) return;
  }
}

// Writing 1 to the eventfd wakes serve. The join must come before closing the bus, because the
// thread uses bus_ until it returns. The flush sends any queued replies before the connection
// closes.
FakeWatcher::~FakeWatcher() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  if (bus_) sd_bus_flush_close_unref(bus_);
}

// Called from the watcher's thread; the lock pairs with registrations() on the test thread.
void FakeWatcher::record(std::string service) {
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(service));
}

// Returns a copy taken under the lock, so the caller gets a consistent snapshot.
std::vector<std::string> FakeWatcher::registrations() {
  std::lock_guard lock(mutex_);
  return registrations_;
}

// The do-while checks at least once, even with a zero limit. It returns the earliest registration,
// not the newest.
std::optional<std::string> FakeWatcher::wait_registration(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  do {
    if (auto all = registrations(); !all.empty()) return all.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < until);
  return std::nullopt;
}

Result<PanelClient> PanelClient::connect(const std::string& address) {
  auto bus = open_bus(address);
  if (!bus) return std::unexpected(bus.error());
  return PanelClient(*bus);
}

PanelClient::~PanelClient() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

// A failed call also counts as no owner.
bool PanelClient::name_has_owner(const std::string& name) {
  BusError e;
  Message reply;
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &e.e, &reply.m, "s", name.c_str()) < 0)
    return false;
  int owned = 0;
  return sd_bus_message_read(reply.m, "b", &owned) >= 0 && owned;
}

// Returns true at once when the name is already unowned. Because failed calls count as unowned, an
// unreachable bus also returns true.
bool PanelClient::wait_name_gone(const std::string& name, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (name_has_owner(name)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// t is the one-letter signature with its terminating zero. The value is read as a C string, so
// only string-like letters such as 's', 'o' or 'g' fit.
Result<std::string> PanelClient::text_property(const std::string& service, const std::string& path,
                                               const std::string& interface, const std::string& name,
                                               char type) {
  BusError e;
  Message reply;
  const char t[2] = {type, 0};
  const int r = sd_bus_get_property(bus_, service.c_str(), path.c_str(), interface.c_str(), name.c_str(),
                                    &e.e, &reply.m, t);
  if (r < 0) return bus_fail(r, e.e);
  const char* value = nullptr;
  if (sd_bus_message_read(reply.m, t, &value) < 0)
    return fail(ErrorKind::InvalidData, "not a " + std::string(t));
  // Copied now, because value points into reply, which is released on return.
  return std::string(value);
}

Result<bool> PanelClient::bool_property(const std::string& service, const std::string& path,
                                        const std::string& interface, const std::string& name) {
  BusError e;
  Message reply;
  const int r = sd_bus_get_property(bus_, service.c_str(), path.c_str(), interface.c_str(), name.c_str(),
                                    &e.e, &reply.m, "b");
  if (r < 0) return bus_fail(r, e.e);
  int value = 0;
  if (sd_bus_message_read(reply.m, "b", &value) < 0) return fail(ErrorKind::InvalidData, "not a b");
  return value != 0;
}

Result<uint32_t> PanelClient::uint_property(const std::string& service, const std::string& path,
                                            const std::string& interface, const std::string& name) {
  BusError e;
  Message reply;
  const int r = sd_bus_get_property(bus_, service.c_str(), path.c_str(), interface.c_str(), name.c_str(),
                                    &e.e, &reply.m, "u");
  if (r < 0) return bus_fail(r, e.e);
  uint32_t value = 0;
  if (sd_bus_message_read(reply.m, "u", &value) < 0) return fail(ErrorKind::InvalidData, "not a u");
  return value;
}

// The item is always looked up at /StatusNotifierItem.
Result<std::vector<Pixmap>> PanelClient::icon_pixmap(const std::string& service) {
  BusError e;
  Message reply;
  const int r = sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", kItem, "IconPixmap", &e.e,
                                    &reply.m, "a(iiay)");
  if (r < 0) return bus_fail(r, e.e);
  return read_pixmaps(reply.m);
}

// Fields are read in the order of the signature: icon name, pixmaps, then title and description
// together.
Result<ToolTip> PanelClient::tool_tip(const std::string& service) {
  BusError e;
  Message reply;
  int r = sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", kItem, "ToolTip", &e.e, &reply.m,
                              "(sa(iiay)ss)");
  if (r < 0) return bus_fail(r, e.e);
  ToolTip tip;
  const char* text = nullptr;
  // sd_bus_get_property leaves the reply inside the variant.
  if (sd_bus_message_enter_container(reply.m, 'r', "sa(iiay)ss") < 0 ||
      sd_bus_message_read(reply.m, "s", &text) < 0)
    return fail(ErrorKind::InvalidData, "not (sa(iiay)ss)");
  tip.icon_name = text;
  auto pixmaps = read_pixmaps(reply.m);
  if (!pixmaps) return std::unexpected(pixmaps.error());
  tip.pixmaps = std::move(*pixmaps);
  const char* description = nullptr;
  if (sd_bus_message_read(reply.m, "ss", &text, &description) < 0)
    return fail(ErrorKind::InvalidData, "no title");
  tip.title = text;
  tip.description = description;
  return tip;
}

// The method result is not requested (nullptr reply); only the call's success matters.
Result<void> PanelClient::item_call(const std::string& service, const std::string& method, int32_t x,
                                    int32_t y) {
  BusError e;
  const int r = sd_bus_call_method(bus_, service.c_str(), "/StatusNotifierItem", kItem, method.c_str(), &e.e,
                                   nullptr, "ii", x, y);
  if (r < 0) return bus_fail(r, e.e);
  return {};
}

Result<void> PanelClient::scroll(const std::string& service, int32_t delta, const std::string& orientation) {
  BusError e;
  const int r = sd_bus_call_method(bus_, service.c_str(), "/StatusNotifierItem", kItem, "Scroll", &e.e,
                                   nullptr, "is", delta, orientation.c_str());
  if (r < 0) return bus_fail(r, e.e);
  return {};
}

// The reply is a revision followed by the root node. The empty name list (the count 0 passed for
// "as") asks for every property.
Result<MenuLayout> PanelClient::layout(const std::string& service, const std::string& path, int32_t parent,
                                       int32_t depth) {
  BusError e;
  Message reply;
  const int r = sd_bus_call_method(bus_, service.c_str(), path.c_str(), kMenu, "GetLayout", &e.e, &reply.m,
                                   "iias", parent, depth, 0);
  if (r < 0) return bus_fail(r, e.e);
  MenuLayout out;
  if (sd_bus_message_read(reply.m, "u", &out.revision) < 0)
    return fail(ErrorKind::InvalidData, "no revision");
  auto root = read_node(reply.m);
  if (!root) return std::unexpected(root.error());
  out.root = std::move(*root);
  return out;
}

Result<void> PanelClient::menu_event(const std::string& service, const std::string& path, int32_t id,
                                     const std::string& event_id) {
  BusError e;
  // The event's data is a variant holding an empty string, and its timestamp is 0.
  const int r = sd_bus_call_method(bus_, service.c_str(), path.c_str(), kMenu, "Event", &e.e, nullptr, "isvu",
                                   id, event_id.c_str(), "s", "", 0u);
  if (r < 0) return bus_fail(r, e.e);
  return {};
}

// The call message is built by hand because the array holds one (isvu) struct per id. Every append
// is skipped once r goes negative. An empty ids list sends an empty array.
Result<std::vector<int32_t>> PanelClient::click_group(const std::string& service, const std::string& path,
                                                      const std::vector<int32_t>& ids) {
  BusError e;
  Message call, reply;
  int r = sd_bus_message_new_method_call(bus_, &call.m, service.c_str(), path.c_str(), kMenu, "EventGroup");
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'a', "(isvu)");
  for (int32_t id : ids) {
    if (r >= 0) r = sd_bus_message_append(call.m, "(isvu)", id, "clicked", "s", "", 0u);
  }
  if (r >= 0) r = sd_bus_message_close_container(call.m);
  if (r >= 0) r = sd_bus_call(bus_, call.m, 0, &e.e, &reply.m);
  if (r < 0) return bus_fail(r, e.e);
  const void* data = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(reply.m, 'i', &data, &size) < 0)
    return fail(ErrorKind::InvalidData, "not ai");
  // The reply's raw int32 bytes become size / 4 entries.
  std::vector<int32_t> missing(size / sizeof(int32_t));
  if (size) std::memcpy(missing.data(), data, size);
  return missing;
}

// Returns the item's needUpdate answer.
Result<bool> PanelClient::about_to_show(const std::string& service, const std::string& path, int32_t id) {
  BusError e;
  Message reply;
  const int r =
      sd_bus_call_method(bus_, service.c_str(), path.c_str(), kMenu, "AboutToShow", &e.e, &reply.m, "i", id);
  if (r < 0) return bus_fail(r, e.e);
  int update = 0;
  if (sd_bus_message_read(reply.m, "b", &update) < 0) return fail(ErrorKind::InvalidData, "not b");
  return update != 0;
}

// The ids go out as a raw int32 array, and the property filter asks only for "label". An id
// returned without a label gets an empty string.
Result<std::vector<std::pair<int32_t, std::string>>> PanelClient::group_labels(
    const std::string& service, const std::string& path, const std::vector<int32_t>& ids) {
  BusError e;
  Message call, reply;
  int r = sd_bus_message_new_method_call(bus_, &call.m, service.c_str(), path.c_str(), kMenu,
                                         "GetGroupProperties");
  if (r >= 0) r = sd_bus_message_append_array(call.m, 'i', ids.data(), ids.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_message_append(call.m, "as", 1, "label");
  if (r >= 0) r = sd_bus_call(bus_, call.m, 0, &e.e, &reply.m);
  if (r < 0) return bus_fail(r, e.e);
  std::vector<std::pair<int32_t, std::string>> out;
  if (sd_bus_message_enter_container(reply.m, 'a', "(ia{sv})") < 0)
    return fail(ErrorKind::InvalidData, "bad reply");
  while (sd_bus_message_enter_container(reply.m, 'r', "ia{sv}") > 0) {
    int32_t id = 0;
    std::string label;
    if (sd_bus_message_read(reply.m, "i", &id) < 0 ||
        sd_bus_message_enter_container(reply.m, 'a', "{sv}") < 0)
      return fail(ErrorKind::InvalidData, "bad entry");
    while (sd_bus_message_enter_container(reply.m, 'e', "sv") > 0) {
      const char *key = nullptr, *value = nullptr;
      if (sd_bus_message_read(reply.m, "s", &key) < 0) return fail(ErrorKind::InvalidData, "bad key");
      if (std::strcmp(key, "label") == 0) {
        if (sd_bus_message_read(reply.m, "v", "s", &value) < 0)
          return fail(ErrorKind::InvalidData, "bad label");
        label = value;
      } else if (sd_bus_message_skip(reply.m, "v") < 0) {
        return fail(ErrorKind::InvalidData, "bad value");
      }
      // Leaves the dictionary entry; the two exits after the loop leave the dictionary, then the
      // struct.
      sd_bus_message_exit_container(reply.m);
    }
    sd_bus_message_exit_container(reply.m);
    sd_bus_message_exit_container(reply.m);
    out.emplace_back(id, std::move(label));
  }
  return out;
}

// Moves each pixel's alpha byte to the front: {10, 20, 30, 255} becomes {255, 10, 20, 30}.
// Trailing bytes that do not make a whole pixel (1 to 3) are dropped.
std::vector<uint8_t> rgba_to_argb(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  out.reserve(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out.insert(out.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
  }
  return out;
}

}  // namespace lf::test
