/*
 * Drives the window's per-frame work. create_app sets the style, the default font, the repaint
 * notifier and the tray once. Each update call then handles start-up hiding and close requests,
 * copies the shared state into a FrameSnapshot and draws the page plus, while one is pending, the
 * Forget confirmation. take_snapshot takes its three locks one after another, never nested, and
 * releases each before any drawing starts. pairing_qr_texture keeps one texture on the DesktopApp,
 * keyed by the pairing URL it encodes.
 */
#include "ui/app.h"

#include <imgui.h>

#include <cstdio>

#include "store/log.h"
#include "store/secrets.h"
#include "ui/pairing_url.h"
#include "ui/tray.h"

namespace lf::ui {

std::chrono::nanoseconds pin_time_left(MonoInstant created, MonoInstant now) {
  // A clock that reads earlier than the PIN's creation gives a negative difference; clamping it to
  // zero reports the full lifetime instead.
  const auto elapsed = std::max<std::chrono::nanoseconds>(now - created, std::chrono::nanoseconds(0));
  // Once elapsed exceeds the lifetime the result stays at zero rather than going negative, so the
  // countdown shows an expired PIN.
  return std::max<std::chrono::nanoseconds>(kSecretLifetime - elapsed, std::chrono::nanoseconds(0));
}

FrameSnapshot take_snapshot(SharedState& shared) {
  FrameSnapshot snap;
  {
    // Everything taken from the pairing state and the configuration is copied under this one lock,
    // so the PIN, its age and the permission flags agree with each other.
    std::lock_guard lock(shared.state_lock);
    PairingState& st = shared.state;
    snap.pin = current_pin(st).pin;
    snap.pin_time_left = pin_time_left(st.pin_created, MonoClock::now());
    snap.device_name = st.config.device_name;
    snap.paired_devices = st.config.paired_devices;
    snap.allow_power = st.config.allow_power;
    snap.allow_screen = st.config.allow_screen;
    snap.allow_files = st.config.allow_files;
    snap.files_whole_disk = st.config.files_whole_disk;
  }
  {
    // Taken only after the state lock is released, so this function never holds two of the locks
    // at once.
    std::lock_guard lock(shared.sessions_lock);
    snap.active_sessions = shared.active_sessions;
  }
  {
    std::lock_guard lock(shared.log_lock);
    snap.log_lines.assign(shared.log_lines.begin(), shared.log_lines.end());
  }
  return snap;
}

DesktopApp create_app(SharedStatePtr shared, bool start_hidden, Toolkit& toolkit,
                      std::optional<SDL_Window*> window_handle) {
  apply_style(ImGui::GetStyle());
  ImGui::GetIO().FontDefault = toolkit.fonts().body;
  // Gives the shared state a callback that other threads can use to wake the event loop when they
  // change something the page shows.
  shared->repaint_notifier.set(toolkit.repaint_notifier());
  set_up_tray(toolkit, window_handle);
  DesktopApp app;
  app.shared = std::move(shared);
  app.window_handle = window_handle;
  app.start_hidden = start_hidden;
  return app;
}

Texture* pairing_qr_texture(DesktopApp& app, Toolkit& toolkit) {
  std::string url = pairing_url(*app.shared);
  // Both the URL and a live texture must match. After a failed encode the texture is empty, so the
  // same URL is tried again on every frame.
  if (url == app.qr_url && app.qr_texture) return app.qr_texture.get();
  auto image = qr_image(url);
  // The URL is recorded even when encoding fails, so the cache key always names the last URL
  // tried.
  app.qr_url = std::move(url);
  if (!image) {
    app.qr_texture.reset();
    return nullptr;
  }
  app.qr_texture = toolkit.upload_texture("qr", *image);
  return app.qr_texture.get();
}

namespace {

void hide_window(DesktopApp&, Toolkit& toolkit) {
  toolkit.set_visible(false);
}

// Fills the viewport's work area with one undecorated window that the page scrolls inside.
void central_panel(const FrameSnapshot& snap, DesktopApp& app, Toolkit& toolkit) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(color::kPanel));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 16.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;
  ImGui::Begin("##central", nullptr, kPanel);
  // The padding, rounding, border and colour pushed above only needed to reach Begin; popping them
  // here keeps them off the page's own widgets, and the counts must match the pushes.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  // The scroll area: full size, vertical only, its bar shown only when the page is taller.
  ImGui::BeginChild("##page", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_None);
  main_layout(snap, app, toolkit);
  ImGui::EndChild();
  ImGui::End();
}

void forget_window(DesktopApp& app, Toolkit& toolkit) {
  // Taken by value because the reference inside app.pending_forget is reset at the end of this
  // function, after the dialog has used the name and id.
  const PendingForget pending = *app.pending_forget;
  bool close = false;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Width is 380 at most, the work width minus 32 otherwise, but never under 200: a 360-wide area
  // gives 328, a 150-wide one gives 200.
  ImGui::SetNextWindowSize(ImVec2(std::min(380.0f, std::max(200.0f, vp->WorkSize.x - 32.0f)), 0.0f),
                           ImGuiCond_Always);
  // The part after "###" is the window's id, so switching language keeps the same window and its
  // state.
  const std::string title = pick_text("¿Olvidar este móvil?", "Forget this phone?") + "###forget";
  // The title font is pushed before Begin so the title bar uses it; the body font goes on top for
  // the contents, and the two pops run in reverse order.
  ImGui::PushFont(toolkit.fonts().dialog_title);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 12.0f));
  constexpr ImGuiWindowFlags kDialog = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  const bool shown = ImGui::Begin(title.c_str(), nullptr, kDialog);
  ImGui::PopStyleVar();
  // Focuses the dialog on the frame it first appears.
  if (ImGui::IsWindowAppearing()) ImGui::SetWindowFocus();
  ImGui::PushFont(toolkit.fonts().body);
  if (shown) forget_dialog(pending.name, *app.shared, pending.device_id, close);
  ImGui::PopFont();
  ImGui::End();
  ImGui::PopFont();
  // forget_dialog sets close on either button; clearing the pending entry stops the dialog being
  // drawn on the next frame.
  if (close) app.pending_forget.reset();
}

}  // namespace

void update(DesktopApp& app, Toolkit& toolkit) {
  if (app.start_hidden) {
    // On the first frame nothing has completed yet, so another frame is requested; the window is
    // hidden only once at least one frame has finished.
    if (toolkit.frames_completed() == 0) {
      toolkit.request_repaint();
    } else {
      app.start_hidden = false;
      hide_window(app, toolkit);
    }
  }
  // A close request is cancelled and the window is only hidden, so closing it does not end the
  // program.
  if (toolkit.close_requested()) {
    toolkit.cancel_close();
    hide_window(app, toolkit);
  }
  // Keeps frames coming at least once a second without input, so the PIN countdown and the elapsed
  // times keep moving.
  toolkit.request_repaint_after(std::chrono::seconds(1));

  const FrameSnapshot snap = take_snapshot(*app.shared);
  central_panel(snap, app, toolkit);
  // Drawn after the page so the confirmation window sits on top of it; a Forget click during this
  // same frame already shows it.
  if (app.pending_forget) forget_window(app, toolkit);
}

}  // namespace lf::ui
