// The permissions card: four check boxes, each change saved at once.

#include <imgui.h>

#include "store/config.h"
#include "store/log.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace lf::ui {

namespace {

// A check box whose label wraps at the card's edge; a click on the label toggles it too.
bool wrapping_checkbox(const char* id, const std::string& label, bool& v) {
  const std::string hidden = std::string("##") + id;
  bool changed = ImGui::Checkbox(hidden.c_str(), &v);
  ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::TextUnformatted(label.data(), label.data() + label.size());  // wraps at the card's edge
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    v = !v;
    changed = true;
  }
  return changed;
}

void permission_checkbox(const char* id, const std::string& label, bool snapshot_value, bool Config::*flag,
                         SharedState& shared) {
  bool v = snapshot_value;
  if (wrapping_checkbox(id, label, v)) store_permission(shared, flag, v);
}

void all_drives_checkbox(bool files_whole_disk, SharedState& shared) {
  permission_checkbox("disk",
                      pick_text("También todos los discos, no solo la carpeta personal",
                                "Also every drive, not just the home folder"),
                      files_whole_disk, &Config::files_whole_disk, shared);
}

}  // namespace

// Saved with the state lock held; a failed save is logged and keeps the value in memory.
void store_permission(SharedState& shared, bool Config::*flag, bool value) {
  Result<void> saved;
  {
    std::lock_guard lock(shared.state_lock);
    shared.state.config.*flag = value;
    saved = save_config(shared.state);
  }
  log_save_failure(shared, saved);
}

void permissions_section(bool allow_power, bool allow_screen, bool allow_files, bool files_whole_disk,
                         SharedState& shared) {
  // Check boxes keep the stock widget's size; the style's padding is for buttons.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3.0f, 3.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(color::kText));
  permission_checkbox("power",
                      pick_text("Permitir apagar, reiniciar y suspender este PC desde el móvil",
                                "Let phones shut down, restart and sleep this PC"),
                      allow_power, &Config::allow_power, shared);
  permission_checkbox("screen",
                      pick_text("Permitir ver esta pantalla desde el móvil (escritorio remoto)",
                                "Let phones see this screen (remote desktop)"),
                      allow_screen, &Config::allow_screen, shared);
  permission_checkbox("files",
                      pick_text("Permitir ver y pasar archivos desde el móvil (carpeta personal)",
                                "Let phones browse and transfer files (home folder)"),
                      allow_files, &Config::allow_files, shared);
  ImGui::BeginDisabled(!allow_files);
  ImGui::Indent();
  all_drives_checkbox(files_whole_disk, shared);
  ImGui::Unindent();
  ImGui::EndDisabled();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace lf::ui
