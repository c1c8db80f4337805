// The window's costs: one frame of the page (snapshot, layout, draw lists) with 50 log lines
// and 10 paired phones, and the CPU the real server's idle window uses over 60 s on Xvfb.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/config.h"
#include "ui/app.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Its id() is its own address, so each texture the app uploads gets a distinct non-null handle and
// nothing is stored on a GPU.
class Texture : public lf::ui::Texture {
 public:
  void* id() const override { return const_cast<Texture*>(this); }
};

// The event loop's side without SDL: frames are driven by the benchmark.
class BenchToolkit : public lf::ui::Toolkit {
 public:
  // Filled from load_fonts in BM_WindowFrame before the app is created.
  lf::ui::Fonts f;
  // Advanced by the benchmark's frame lambda after each Render, so frames_completed counts the
  // frames actually drawn.
  uint64_t frames = 0;
  uint64_t frames_completed() const override { return frames; }
  bool close_requested() const override { return false; }
  void cancel_close() override {}
  void set_visible(bool) override {}
  void request_repaint() override {}
  void request_repaint_after(std::chrono::nanoseconds) override {}
  std::unique_ptr<lf::ui::Texture> upload_texture(const char*, const lf::ui::QrImage&) override {
    return std::make_unique<Texture>();
  }
  std::function<void()> repaint_notifier() override {
    return [] {};
  }
  const lf::ui::Fonts& fonts() const override { return f; }
};

// mkdtemp replaces the X's in place and returns the buffer, which the path constructor copies
// before tmpl goes out of scope.
std::filesystem::path temp_dir() {
  char tmpl[] = "/tmp/lanternfig-bench-XXXXXX";
  return mkdtemp(tmpl);
}

void BM_WindowFrame(benchmark::State& state) {
  setenv("LANTERNFIG_LANG", "en", 1);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  BenchToolkit kit;
  kit.f = *lf::ui::load_fonts(*io.Fonts);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  // The font atlas has to be built before the first NewFrame; the pixels themselves are not used.
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  // Width 440; the benchmark argument gives the height.
  io.DisplaySize = ImVec2(440, static_cast<float>(state.range(0)));  // 720: the window as it opens
  io.DeltaTime = 1.0f / 60.0f;

  // The configuration folder is a fresh temporary folder, so anything the app saves lands there
  // and is removed at the end.
  const auto dir = temp_dir();
  auto shared = std::make_shared<lf::SharedState>();
  shared->fingerprint = std::string(64, 'a');
  shared->port = 47800;
  shared->state.config_dir = dir;
  shared->state.config.server_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  shared->state.config.device_name = "Bench PC";
  shared->state.pin = "123456";
  shared->state.pin_created = lf::MonoClock::now();
  shared->state.qr_created = lf::MonoClock::now();
  for (int i = 0; i < 10; ++i) {
    shared->state.config.paired_devices.push_back({"id-" + std::to_string(i), "Phone " + std::to_string(i),
                                                   std::string(64, '0'), 1700000000, 1765000000});
  }
  for (int i = 0; i < 3; ++i)
    shared->active_sessions.push_back({"id-" + std::to_string(i), lf::MonoClock::now(), 1, {}});
  for (int i = 0; i < 50; ++i)
    shared->log_lines.push_back("Hello from “Phone " + std::to_string(i % 10) + "”; fingerprint …ABCD");

  lf::ui::DesktopApp app = lf::ui::create_app(shared, false, kit, std::nullopt);
  auto frame = [&] {
    ImGui::NewFrame();
    lf::ui::update(app, kit);
    ImGui::Render();
    ++kit.frames;
  };
  // The first frame creates the windows; their names and state storage exist only after it.
  frame();
  // Open the log so that its 50 lines are laid out too.
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    // Setting 1 under the "###log" id in the page window's storage opens that header as if
    // clicked; the next frame is untimed, so the timed loop starts with the log already laid out.
    if (std::string(window->Name).starts_with("##central/##page"))
      window->StateStorage.SetInt(window->GetID("###log"), 1);
  }
  frame();
  for (auto _ : state) frame();
  // Read after the loop, from the last timed frame.
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
  // The app's texture is released before the ImGui context is destroyed.
  app.qr_texture.reset();
  ImGui::DestroyContext();
  std::filesystem::remove_all(dir);
}
// 720 is the window as it opens; 2400 shows the whole page with the log open, nothing clipped.
BENCHMARK(BM_WindowFrame)->Arg(720)->Arg(2400)->Unit(benchmark::kMicrosecond);

// The given variables come first and the inherited environment is appended after them; standard
// output and error go to /dev/null, and posix_spawnp looks the program up in PATH. Returns -1 when
// the spawn fails.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env) {
  for (char** e = environ; *e; ++e) env.push_back(*e);
  // These pointers point into argv and env, which must outlive the spawn call.
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The name field in parentheses may itself hold ')' or spaces, so parsing starts two characters
  // past the last ')', at the state field (field 3).
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  // Skips fields 3 to 13, leaving utime and stime, fields 14 and 15, both in clock ticks.
  for (int i = 0; i < 11; ++i) fields >> skip;
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  // Example: 150 ticks at 100 ticks per second gives 1.5 s.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back; the socket
// is closed so that the server can bind it.
uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

void BM_IdleWindowCpu(benchmark::State& state) {
  // A display number from 5000 to 6999 derived from the pid, so parallel runs are unlikely to
  // share one.
  const std::string display = ":" + std::to_string(5000 + getpid() % 2000);
  const pid_t xvfb = spawn({"Xvfb", display, "-noreset", "-nolisten", "tcp"}, {});
  // Gives Xvfb time to accept clients before the server connects.
  std::this_thread::sleep_for(2s);
  const auto home = temp_dir();
  lf::Config config;
  config.server_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  config.device_name = "Bench PC";
  config.port = free_port();
  std::filesystem::create_directories(home / "config/lanternfig");
  std::filesystem::create_directories(home / "data");
  // The server reads this file through the XDG_CONFIG_HOME set below, so it listens on the chosen
  // port.
  std::ofstream(home / "config/lanternfig/config.toml") << lf::config_to_toml(config);
  const pid_t server =
      spawn({LANTERNFIG_BINARY},
            {"DISPLAY=" + display, "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
             "XDG_DATA_HOME=" + (home / "data").string(), "LANTERNFIG_LANG=en",
             // No listener: without an address SDL's libdbus would start a session bus that stays.
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string()});
  std::this_thread::sleep_for(5s);  // start-up and first frames
  const double seconds = static_cast<double>(state.range(0));
  // With Iterations(1) the loop runs once, and the measured wall time is reported as the iteration
  // time. Example: 0.6 s of CPU over 60 s reads as 1 percent.
  for (auto _ : state) {
    const double before = cpu_seconds(server);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double used = cpu_seconds(server) - before;
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_one_core"] = 100.0 * used / wall;
  }
  // Each child is reaped with waitpid before the folder it used is removed.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleWindowCpu)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
