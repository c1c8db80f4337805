#pragma once
// The window's palette, its Dear ImGui style and its fonts.

#include <imgui.h>

#include <cstdint>
#include <string>

#include "base/result.h"

namespace lf::ui {

// Opaque colour from 0xRRGGBB.
inline ImVec4 rgb(uint32_t hex) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
                static_cast<float>((hex >> 8) & 0xFF) / 255.0f, static_cast<float>(hex & 0xFF) / 255.0f,
                1.0f);
}

namespace color {
inline constexpr uint32_t kText = 0xE9EBEE;
inline constexpr uint32_t kPanel = 0x0E1013;
inline constexpr uint32_t kFloating = 0x20242B;
inline constexpr uint32_t kStroke = 0x2A2F37;
inline constexpr uint32_t kSelection = 0x3DD6B8;
inline constexpr uint32_t kSelectionStroke = 0x0B0D10;
inline constexpr uint32_t kCard = 0x171A1F;
inline constexpr uint32_t kSecondary = 0x9AA3AE;
inline constexpr uint32_t kConnected = 0xA6D85E;
inline constexpr uint32_t kDanger = 0xF2777A;
inline constexpr uint32_t kDangerText = 0x0B0D10;
// Kept from the stock dark look.
inline constexpr uint32_t kWidgetRest = 0x3C3C3C;
inline constexpr uint32_t kWidgetHover = 0x464646;
inline constexpr uint32_t kWidgetPressed = 0x373737;
inline constexpr uint32_t kWidgetOpen = 0x1B1B1B;
inline constexpr uint32_t kTickRest = 0xB4B4B4;
}  // namespace color

// Sets the window's look on `style`, starting from the stock dark style.
void apply_style(ImGuiStyle& style);

// The fonts at every size the page uses.
struct Fonts {
  ImFont* body = nullptr;          // 14, proportional: body and buttons
  ImFont* small = nullptr;         // 12, proportional
  ImFont* heading = nullptr;       // 16, proportional: card headings
  ImFont* dialog_title = nullptr;  // 18, proportional: floating window titles
  ImFont* title = nullptr;         // 20, proportional
  ImFont* mono = nullptr;          // 12, monospace
  ImFont* log = nullptr;           // 11, monospace
  ImFont* pin = nullptr;           // 40, monospace
};

// The file of a font family found through fontconfig, or an error naming the family.
Result<std::string> find_font_file(const std::string& family);

// Loads DejaVu Sans and DejaVu Sans Mono into the atlas at every size; body becomes the default.
Result<Fonts> load_fonts(ImFontAtlas& atlas);

}  // namespace lf::ui
