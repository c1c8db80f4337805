// The window's one page: title, status line, the three cards, the log and the footer.

#include <imgui.h>

#include "platform/local_ip.h"
#include "store/log.h"
#include "store/tls_identity.h"
#include "ui/app.h"
#include "ui/pairing_url.h"
#include "ui/texts.h"
#include "ui/widgets.h"

namespace lf::ui {

namespace {

// The QR image's side in pixels, both in the layout and on screen.
constexpr float kQrSide = 232.0f;

void status_line(SharedState& shared, const Fonts& fonts) {
  ImGui::PushFont(fonts.mono);
  status_dot(color::kConnected);
  ImGui::PopFont();
  ImGui::SameLine();
  // Builds the address list from the adapters' addresses and the local IP text, then shows it with
  // the listening port.
  const std::string addresses = status_addresses(adapter_addresses(), local_ip_text());
  line_text(fonts.mono, color::kSecondary, status_line_text(addresses, shared.port));
}

void pairing_panel(DesktopApp& app, Toolkit& toolkit, const std::string& pin,
                   std::chrono::nanoseconds time_left) {
  const Fonts& fonts = toolkit.fonts();
  // With no texture, because the URL could not be encoded, the QR block is skipped and the texts
  // move up.
  if (Texture* texture = pairing_qr_texture(app, toolkit)) {
    const float avail = column_width();
    // Centres the square in the column: with 400 available the offset is (400 − 232) / 2 = 84. A
    // column narrower than 232 gets offset 0 and the image spills to the right.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - kQrSide) * 0.5f));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The Dummy reserves the square in the layout, and the draw list paints the image into that
    // same rectangle with corners of radius 8.
    ImGui::Dummy(ImVec2(kQrSide, kQrSide));
    ImGui::GetWindowDrawList()->AddImageRounded(texture->id(), p, ImVec2(p.x + kQrSide, p.y + kQrSide),
                                                ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 8.0f);
  }
  vspace(8.0f);
  centred_text(fonts.body, color::kSecondary,
               pick_text("Abre Lanternfig en el móvil y escanea el código.",
                         "Open Lanternfig on your phone and scan the code."));
  vspace(16.0f);
  centred_text(fonts.body, color::kSecondary,
               pick_text("¿Sin cámara? Escribe este PIN:", "No camera? Type this PIN:"));
  centred_text(fonts.pin, color::kText, pin_groups_text(pin));
  centred_text(fonts.small, color::kSecondary, countdown_text(time_left));
  vspace(8.0f);
  // Reads the fingerprint from the shared state directly, not from the frame snapshot.
  const std::string short_fp = short_fingerprint(app.shared->fingerprint);
  centred_text(fonts.small, color::kSecondary,
               pick_text("Huella del PC: …" + short_fp + "  (el móvil muestra la misma)",
                         "PC fingerprint: …" + short_fp + "  (your phone shows the same)"));
}

void pairing_section(DesktopApp& app, Toolkit& toolkit, const std::string& pin,
                     std::chrono::nanoseconds time_left) {
  wrapped_text(toolkit.fonts().heading, color::kText, pick_text("Emparejar un móvil", "Pair a phone"));
  vspace(8.0f);
  pairing_panel(app, toolkit, pin, time_left);
}

void log_view(const std::vector<std::string>& lines, const Fonts& fonts) {
  // Walks the lines from the last one to the first, so the last line in the snapshot is drawn at
  // the top.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) wrapped_text(fonts.log, color::kSecondary, *it);
}

}  // namespace

// Most of the page draws from the frame's snapshot. The status line, the QR URL, the fingerprint
// and the permission toggles read or write the shared state directly.
void main_layout(const FrameSnapshot& snap, DesktopApp& app, Toolkit& toolkit) {
  const Fonts& fonts = toolkit.fonts();
  SharedState& shared = *app.shared;

  wrapped_text(fonts.title, color::kText, snap.device_name);
  status_line(shared, fonts);
  vspace(16.0f);
  {
    // Each Card lives only inside its braces, so it is destroyed before the spacing that follows.
    Card card;
    pairing_section(app, toolkit, snap.pin, snap.pin_time_left);
  }
  vspace(16.0f);
  {
    Card card;
    // A Forget click writes into app.pending_forget, which update checks after this page to open
    // the confirmation.
    paired_phones_section(snap.paired_devices, snap.active_sessions, app.pending_forget, fonts);
  }
  vspace(16.0f);
  {
    Card card;
    // The snapshot supplies the flags shown on screen, and shared is where a toggle writes its
    // change.
    permissions_section(snap.allow_power, snap.allow_screen, snap.allow_files, snap.files_whole_disk, shared);
  }
  vspace(16.0f);

  // The heading's open state is the toolkit's, keyed by an id that does not change with the language.
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(color::kSecondary));
  // The colour and padding are pushed only around the tree node and popped before the log text, so
  // the lines keep their own style.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 3.0f));
  const std::string heading = pick_text("Registro", "Log") + "###log";
  // SpanAvailWidth makes the whole row clickable, not just the label.
  const bool open = ImGui::TreeNodeEx(heading.c_str(), ImGuiTreeNodeFlags_SpanAvailWidth);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  // TreePop is called only when the node reported open, as Dear ImGui requires.
  if (open) {
    log_view(snap.log_lines, fonts);
    ImGui::TreePop();
  }

  // The footer comes after the log, so it is the last thing in the scroll area.
  vspace(24.0f);
  wrapped_text(
      fonts.small, color::kSecondary,
      pick_text("Cerrar esta ventana no apaga el servidor: sigue en la bandeja del sistema.",
                "Closing this window doesn’t stop the server: it keeps running in the system tray."));
}

}  // namespace lf::ui
