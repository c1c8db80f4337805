// The paired-phones card, its Forget buttons and the content of the Forget confirmation.

#include <imgui.h>

#include "base/clock.h"
#include "store/config.h"
#include "store/log.h"
#include "store/printable.h"
#include "ui/app.h"
#include "ui/texts.h"
#include "ui/widgets.h"

namespace lf::ui {

namespace {

// Whole seconds since then, rounded toward zero; a time that lies in the future counts as 0.
uint64_t seconds_since(MonoInstant then) {
  const auto elapsed = MonoClock::now() - then;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

void connected_badge(const ActiveSession& session, const Fonts& fonts) {
  ImGui::PushFont(fonts.small);
  status_dot(color::kConnected);
  ImGui::PopFont();
  ImGui::SameLine();
  line_text(
      fonts.small, color::kConnected,
      pick_text("Conectado", "Connected") + " · " + relative_time_text(seconds_since(session.connected_at)));
}

// Shows one of three status lines. A live session shows the connected badge, even when a last-seen
// time also exists. Otherwise a stored last-seen time shows its age, and a phone with neither
// shows "Never connected".
void paired_phone_status(const PairedDevice& device, const ActiveSession* session, const Fonts& fonts) {
  wrapped_text(fonts.body, color::kText, printable_text(device.name));
  if (session) {
    connected_badge(*session, fonts);
  } else if (device.last_seen_at) {
    const uint64_t now = unix_seconds_now();
    // A last-seen time ahead of the wall clock, for example after the clock was set back, shows as
    // an age of 0 rather than wrapping around in unsigned arithmetic.
    const uint64_t age = *device.last_seen_at > now ? 0 : now - *device.last_seen_at;
    wrapped_text(fonts.small, color::kSecondary, pick_text("Visto", "Seen") + " " + relative_time_text(age));
  } else {
    wrapped_text(fonts.small, color::kSecondary, pick_text("Sin conectar", "Never connected"));
  }
}

std::string forget_label() {
  return pick_text("Olvidar", "Forget");
}

// Matches the width Dear ImGui gives a button, the label plus frame padding on both sides, so the
// button can be placed before it is drawn.
float button_width(const std::string& label) {
  return ImGui::CalcTextSize(label.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

void paired_phone_row(const PairedDevice& device, const ActiveSession* session,
                      std::optional<PendingForget>& pending_forget, const Fonts& fonts, size_t index) {
  // Every row's button has the same label; the row index in the ID stack tells them apart.
  ImGui::PushID(static_cast<int>(index));
  const float width = column_width();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const std::string label = forget_label();
  const float bw = button_width(label);
  const float bh = ImGui::GetFrameHeight();

  // Left: name and status, wrapping before the button's place.
  ImGui::BeginGroup();
  // A wrap position of 0 or below means something else to Dear ImGui, so the width is kept at
  // least 1 even in a very narrow column.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                         std::max(1.0f, width - bw - ImGui::GetStyle().ItemSpacing.x));
  paired_phone_status(device, session, fonts);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float left_bottom = ImGui::GetItemRectMax().y;
  // The row is as tall as its text or as one button, whichever is more, so a one-line name still
  // fits the button.
  const float row_height = std::max(left_bottom - top.y, bh);

  // Right: the Forget button at the row's end, centred vertically.
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - bw, top.y + (row_height - bh) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(color::kDanger));
  ImGui::PushStyleColor(ImGuiCol_Button, rgb(color::kCard));
  ImGui::PushStyleColor(ImGuiCol_Border, rgb(color::kStroke));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  // The raw name is stored; the dialog makes it printable for display.
  if (ImGui::Button(label.c_str())) pending_forget = PendingForget{device.device_id, device.name};
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);

  // The button moved the cursor, so it goes back to the row's top-left corner, and a full-width
  // dummy of row height ends the row below both parts.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, row_height));
  ImGui::PopID();
}

}  // namespace

void paired_phones_section(const std::vector<PairedDevice>& paired,
                           const std::vector<ActiveSession>& sessions,
                           std::optional<PendingForget>& pending_forget, const Fonts& fonts) {
  // The count in the heading is the number of paired entries, including zero.
  wrapped_text(
      fonts.heading, color::kText,
      pick_text("Móviles emparejados", "Paired phones") + " (" + std::to_string(paired.size()) + ")");
  vspace(8.0f);
  if (paired.empty()) {
    wrapped_text(
        fonts.body, color::kSecondary,
        pick_text("Ninguno todavía. Escanea el código de arriba.", "None yet. Scan the code above."));
    return;
  }
  // A separator goes between rows only, never before the first one.
  for (size_t i = 0; i < paired.size(); ++i) {
    if (i > 0) card_separator();
    const ActiveSession* match = nullptr;
    // Linear search; the first session whose device id matches wins. A phone with no session gets
    // null, and paired_phone_status shows its last-seen state.
    for (const auto& s : sessions) {
      if (s.device_id == paired[i].device_id) {
        match = &s;
        break;
      }
    }
    paired_phone_row(paired[i], match, pending_forget, fonts, i);
  }
}

// Changes the configuration under the state lock, then logs with no lock held, then ends
// connections under the sessions lock. The two locks are never held together.
void forget_phone(SharedState& shared, const std::string& device_id, const std::string& name) {
  Result<void> saved;
  {
    std::lock_guard lock(shared.state_lock);
    auto& list = shared.state.config.paired_devices;
    // Removes every entry with this id, so duplicates go as well; an unknown id removes nothing
    // and the save still runs.
    std::erase_if(list, [&](const PairedDevice& d) { return d.device_id == device_id; });
    saved = save_config(shared.state);  // a failed save leaves the removal in memory
  }
  // Called after the state lock is released.
  log_save_failure(shared, saved);
  log_line(shared, pick_text("Olvidado «" + name + "»", "Forgot “" + name + "”"));
  // Its connections end now (their closing lines follow); one that registers from here on finds
  // the device gone and is refused.
  std::lock_guard lock(shared.sessions_lock);
  // Only sessions that carry an end_connection callback can be ended here.
  for (const ActiveSession& session : shared.active_sessions)
    if (session.device_id == device_id && session.end_connection) session.end_connection();
}

void forget_dialog(const std::string& name, SharedState& shared, const std::string& device_id, bool& close) {
  // Only the displayed text uses the printable form; forget_phone receives the stored name.
  const std::string shown = printable_text(name);
  const std::string text =
      pick_text("«" + shown + "» se desconectará y tendrá que volver a emparejarse para usar este PC.",
                "“" + shown + "” will be disconnected and will have to pair again to use this PC.");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  vspace(16.0f);

  const std::string forget = forget_label();
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(color::kDangerText));
  ImGui::PushStyleColor(ImGuiCol_Button, rgb(color::kDanger));
  // Hovered and active use the base colour, so the button does not change colour under the mouse.
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(color::kDanger));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(color::kDanger));
  const bool forget_clicked = ImGui::Button((forget + "###confirm").c_str());
  ImGui::PopStyleColor(4);
  ImGui::SameLine();
  const bool cancel_clicked = ImGui::Button((pick_text("Cancelar", "Cancel") + "###cancel").c_str());
  // The removal runs before close is set, so the dialog shuts only after the phone has been
  // forgotten.
  if (forget_clicked) {
    forget_phone(shared, device_id, name);
    close = true;
  }
  // Cancel only closes the dialog and leaves the phone paired.
  if (cancel_clicked) close = true;
}

}  // namespace lf::ui
