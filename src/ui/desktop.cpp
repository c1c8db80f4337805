/*
 * Runs window mode on SDL with an OpenGL 3.2 core context and Dear ImGui. run_desktop brings the
 * toolkit up step by step and records each step in a Session, whose destructor undoes them in
 * reverse whenever the function returns early. It then runs the event loop. SdlToolkit is the
 * Toolkit the UI code sees: repaint requests lower its next_frame_ deadline, and the loop clears
 * it as each frame starts. Two user events that SDL registers let other threads wake the loop, one
 * for a repaint and one for tray work.
 */
#include "ui/desktop.h"

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>

#include "platform/tray_icon.h"
#include "platform/x11_display.h"
#include "ui/app.h"
#include "ui/display_loss.h"
#include "ui/tray.h"

namespace lf {

namespace {

using Clock = std::chrono::steady_clock;

class GlTexture final : public ui::Texture {
 public:
  explicit GlTexture(GLuint id) : id_(id) {}
  // The texture is deleted when its wrapper is destroyed, so the owner of the unique_ptr decides
  // how long it lives.
  ~GlTexture() override { glDeleteTextures(1, &id_); }
  // The GL name is passed through uintptr_t so it can be widened into the pointer-sized id that
  // Dear ImGui expects.
  void* id() const override { return reinterpret_cast<void*>(static_cast<uintptr_t>(id_)); }

 private:
  GLuint id_;
};

class SdlToolkit final : public ui::Toolkit {
 public:
  SdlToolkit(SDL_Window* window, uint32_t wake_event, uint32_t tray_event, ui::Fonts fonts)
      : window_(window), wake_event_(wake_event), tray_event_(tray_event), fonts_(fonts) {}

  uint64_t frames_completed() const override { return frames_; }
  bool close_requested() const override { return close_requested_; }
  void cancel_close() override { close_requested_ = false; }
  void set_visible(bool visible) override {
    if (visible) {
      SDL_ShowWindow(window_);
      SDL_RaiseWindow(window_);
    } else {
      SDL_HideWindow(window_);
    }
  }
  // std::min keeps the earliest pending deadline, so a later request can never delay a frame
  // already due.
  void request_repaint() override { next_frame_ = std::min(next_frame_, Clock::now()); }
  // With a 1 s delay and a frame already due now, the deadline stays at now.
  void request_repaint_after(std::chrono::nanoseconds delay) override {
    next_frame_ = std::min(next_frame_, Clock::now() + delay);
  }
  std::unique_ptr<ui::Texture> upload_texture(const char*, const ui::QrImage& image) override {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are packed without padding, so any side works whatever its byte width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.side, image.side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    return std::make_unique<GlTexture>(id);
  }
  std::function<void()> repaint_notifier() override {
    // One wake-up event in the queue at a time: a burst of log lines asks for one frame.
    return [type = wake_event_, pending = wake_pending_] {
      // exchange returns the previous flag, so every call after the first returns here until the
      // loop has seen the event and cleared the flag.
      if (pending->exchange(true)) return;
      SDL_Event ev{};
      ev.type = type;
      if (SDL_PushEvent(&ev) != 1) pending->store(false);  // thread-safe; wakes SDL_WaitEventTimeout
    };
  }
  const ui::Fonts& fonts() const override { return fonts_; }
  TrayFacility* tray() override { return &session_tray(); }
  std::function<void()> tray_waker() override {
    // Not merged like repaints: the loop runs every tray event that has come in when this one arrives.
    return [type = tray_event_] {
      SDL_Event ev{};
      ev.type = type;
      SDL_PushEvent(&ev);
    };
  }

  // Event loop side.
  void note_close_request() { close_requested_ = true; }
  // Called when the loop takes the wake event off the queue; the next notifier call can then push
  // a new one.
  void note_wake_event() { wake_pending_->store(false); }
  void frame_done() { ++frames_; }
  // Returns the deadline being served and resets it to max, meaning no frame is pending until
  // something asks again.
  Clock::time_point take_deadline() {
    const auto d = next_frame_;
    next_frame_ = Clock::time_point::max();
    return d;
  }
  Clock::time_point deadline() const { return next_frame_; }

 private:
  SDL_Window* window_;
  uint32_t wake_event_;
  uint32_t tray_event_;
  // Shared with every notifier lambda, so the flag lives as long as any copy of one.
  std::shared_ptr<std::atomic<bool>> wake_pending_ = std::make_shared<std::atomic<bool>>(false);
  ui::Fonts fonts_;
  uint64_t frames_ = 0;
  bool close_requested_ = false;
  // Starts at min so the first pass of the loop finds a frame already due.
  Clock::time_point next_frame_ = Clock::time_point::min();
};

std::unexpected<IoError> toolkit_error() {
  return fail(ErrorKind::Other, SDL_GetError());
}

// Owns everything the toolkit brought up, in reverse order of creation.
struct Session {
  // Held while the toolkit opens its display connection and sets GL up on it, and while it closes
  // them: the extension libraries' records are shared with the program's own connections.
  std::optional<x11::LifecycleLock> lifecycle;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool imgui = false, sdl_backend = false, gl_backend = false;
  // The ImGui backends go first and the context after them, before the GL context and the window
  // they use.
  ~Session() {
    if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
    if (sdl_backend) ImGui_ImplSDL2_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (!lifecycle) lifecycle.emplace();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

// Events that count as input give Dear ImGui two more frames; other events only ask for one.
bool is_input(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_WINDOWEVENT: return true;
    default: return false;
  }
}

}  // namespace

Result<void> run_desktop(SharedStatePtr shared, bool start_hidden, std::vector<uint8_t> icon_rgba) {
  // Ctrl+C and SIGTERM keep their default action: the program installs no handler of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_APP_NAME, "Lanternfig");
  setenv("SDL_VIDEO_X11_WMCLASS", "Lanternfig", 0);  // the window's class; a value set by the user wins
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // A window needs a real display: without one the toolkit must fail rather than fall back to
  // its off-screen driver. SDL_VIDEODRIVER set by the user still wins.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // The default priority lets an SDL_VIDEODRIVER environment variable override the list; Wayland
  // is added only when WAYLAND_DISPLAY is set and not empty.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, wayland && *wayland ? "x11,wayland" : "x11",
                          SDL_HINT_DEFAULT);
  Session session;
  // Taken before SDL_Init and held until GL is set up, per the Session field's rule.
  session.lifecycle.emplace();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return toolkit_error();
  // Must follow SDL_Init, once the driver is known and its display connection is open.
  ui::end_on_lost_display(SDL_GetCurrentVideoDriver());

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  session.window = SDL_CreateWindow("Lanternfig", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 440, 720,
                                    SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!session.window) return toolkit_error();
  SDL_SetWindowMinimumSize(session.window, 360, 480);
  // Any other size is ignored and the window keeps the default icon; render_app_icon(64) gives
  // exactly 16384 bytes.
  if (icon_rgba.size() == 64u * 64u * 4u) {
    // The surface borrows icon_rgba's bytes with a pitch of 256 bytes per row and is freed right
    // after the icon is set.
    if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(icon_rgba.data(), 64, 64, 32, 64 * 4,
                                                               SDL_PIXELFORMAT_RGBA32)) {
      SDL_SetWindowIcon(session.window, icon);
      SDL_FreeSurface(icon);
    }
  }
  session.gl = SDL_GL_CreateContext(session.window);
  if (!session.gl) return toolkit_error();
  SDL_GL_MakeCurrent(session.window, session.gl);
  SDL_GL_SetSwapInterval(0);  // frames are drawn on demand; nothing to pace
  // GL set-up is done, so the lock is released here; the destructor takes it again later.
  session.lifecycle.reset();

  // Reserves two consecutive event types and returns the first one.
  const uint32_t wake_event = SDL_RegisterEvents(2);
  // SDL reports failure as (Uint32)-1.
  if (wake_event == static_cast<uint32_t>(-1)) return toolkit_error();
  const uint32_t tray_event = wake_event + 1;

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  session.imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  // Clearing both names stops Dear ImGui from writing a settings file or a log file.
  io.IniFilename = nullptr;  // nothing is kept between runs
  io.LogFilename = nullptr;
  auto fonts = ui::load_fonts(*io.Fonts);
  if (!fonts) return std::unexpected(fonts.error());
  if (!ImGui_ImplSDL2_InitForOpenGL(session.window, session.gl)) return toolkit_error();
  session.sdl_backend = true;
  if (!ImGui_ImplOpenGL3_Init("#version 150"))
    return fail(ErrorKind::Other, "OpenGL 3 renderer set-up failed");
  session.gl_backend = true;

  // Must be created after Dear ImGui and both backends are ready, because create_app reads the
  // style, the IO and the fonts.
  SdlToolkit toolkit(session.window, wake_event, tray_event, *fonts);
  ui::DesktopApp app = ui::create_app(std::move(shared), start_hidden, toolkit, session.window);

  // While this is above zero the loop polls instead of waiting, so frames keep coming after an
  // input even when no event arrives.
  int extra_frames = 0;  // Dear ImGui settles clicks and hovers over the frames after an input
  for (;;) {
    const auto deadline = toolkit.deadline();
    const auto now = Clock::now();
    SDL_Event ev;
    bool got = false;
    // The loop blocks only when no frame is due yet and no extra frames are owed.
    if (deadline > now && extra_frames == 0) {
      // Rounding up avoids waking just before the deadline: 2.3 ms becomes a 3 ms wait. The wait
      // is also capped at one second.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      got = SDL_WaitEventTimeout(&ev, static_cast<int>(std::min<int64_t>(wait, 1000))) != 0;
      // A timeout that comes from the one-second cap, with the deadline still ahead, only starts
      // another wait.
      if (!got && Clock::now() < deadline) continue;
    } else {
      // A frame is due, so the queue is only checked without blocking.
      got = SDL_PollEvent(&ev) != 0;
    }
    // Drains every queued event before drawing, so a burst of events costs one frame.
    while (got) {
      // Dear ImGui sees every event, including the user events and close requests handled below.
      ImGui_ImplSDL2_ProcessEvent(&ev);
      if (ev.type == SDL_QUIT || (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
                                  ev.window.windowID == SDL_GetWindowID(session.window))) {
        toolkit.note_close_request();
      }
      if (ev.type == wake_event) toolkit.note_wake_event();
      // Tray work runs on the loop's thread between frames, never while a frame is being built.
      if (ev.type == tray_event) ui::dispatch_tray_events();  // between frames, on this thread
      if (is_input(ev)) extra_frames = 2;
      // Every event, whatever its type, makes a frame due now.
      toolkit.request_repaint();
      got = SDL_PollEvent(&ev) != 0;
    }
    // Reached with nothing new and the deadline still ahead, for example after an event was taken
    // that did not request a repaint. No frame is drawn then.
    if (toolkit.deadline() > Clock::now() && extra_frames == 0) continue;
    if (extra_frames > 0) --extra_frames;

    // Cleared before update, so any repaint requested during the frame sets a fresh deadline for
    // the next one.
    toolkit.take_deadline();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ui::update(app, toolkit);
    ImGui::Render();
    // A hidden window still runs update and counts as a completed frame, which the start-hidden
    // logic in update depends on; only drawing and the swap are skipped.
    if ((SDL_GetWindowFlags(session.window) & SDL_WINDOW_HIDDEN) == 0) {
      int w = 0, h = 0;
      SDL_GL_GetDrawableSize(session.window, &w, &h);
      glViewport(0, 0, w, h);
      const ImVec4 clear = ui::rgb(ui::color::kPanel);
      glClearColor(clear.x, clear.y, clear.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      SDL_GL_SwapWindow(session.window);
    }
    toolkit.frame_done();
  }
}

}  // namespace lf
