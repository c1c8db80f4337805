/*
 * Sets up the window's look and fonts. apply_style rebuilds the ImGui style from the stock dark
 * one, then overrides colours and sizes from the palette. find_font_file asks fontconfig for a
 * TrueType file of one exact family. load_fonts uses it for the two DejaVu families, adds every
 * size to the atlas with fixed glyph ranges and builds the atlas once at the end.
 */
#include "ui/style.h"

#include <fontconfig/fontconfig.h>

#include <filesystem>

namespace lf::ui {

void apply_style(ImGuiStyle& style) {
  // Resetting first means repeated calls give the same style instead of stacking changes.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;

  c[ImGuiCol_Text] = rgb(color::kText);
  c[ImGuiCol_WindowBg] = rgb(color::kFloating);  // floating windows; the central panel sets its own fill
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgb(color::kFloating);
  c[ImGuiCol_Border] = rgb(color::kStroke);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Separator] = rgb(color::kStroke);
  c[ImGuiCol_SeparatorHovered] = rgb(color::kStroke);
  c[ImGuiCol_SeparatorActive] = rgb(color::kStroke);
  c[ImGuiCol_ScrollbarBg] = rgb(color::kPanel);

  // Plain widget backgrounds (check boxes) stay as in the stock dark look.
  c[ImGuiCol_FrameBg] = rgb(color::kWidgetRest);
  c[ImGuiCol_FrameBgHovered] = rgb(color::kWidgetHover);
  c[ImGuiCol_FrameBgActive] = rgb(color::kWidgetPressed);
  c[ImGuiCol_CheckMark] = rgb(color::kTickRest);

  // Button-like widgets take the weaker background.
  c[ImGuiCol_Button] = rgb(color::kFloating);
  c[ImGuiCol_ButtonHovered] = rgb(color::kStroke);
  c[ImGuiCol_ButtonActive] = rgb(color::kWidgetPressed);
  c[ImGuiCol_Header] = rgb(color::kSelection);
  c[ImGuiCol_HeaderHovered] = rgb(color::kStroke);
  c[ImGuiCol_HeaderActive] = rgb(color::kWidgetPressed);
  c[ImGuiCol_TextSelectedBg] = rgb(color::kSelection);
  c[ImGuiCol_TitleBg] = rgb(color::kFloating);
  c[ImGuiCol_TitleBgActive] = rgb(color::kFloating);
  c[ImGuiCol_TitleBgCollapsed] = rgb(color::kFloating);
  c[ImGuiCol_NavHighlight] = rgb(color::kSelection);

  style.WindowBorderSize = 1.0f;
  style.ChildBorderSize = 0.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 0.0f;
  style.WindowRounding = 6.0f;
  style.PopupRounding = 6.0f;
  style.FrameRounding = 2.0f;
  style.GrabRounding = 2.0f;
  style.ScrollbarRounding = 2.0f;
  style.ItemSpacing = ImVec2(8.0f, 4.0f);
  // This padding suits buttons; the permission check boxes push their own 3-point padding over it.
  style.FramePadding = ImVec2(12.0f, 6.0f);
}

Result<std::string> find_font_file(const std::string& family) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return fail(ErrorKind::Other, "fontconfig: no configuration");
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  // Restricts the match to TrueType files.
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // fontconfig returns its closest match even for a family it lacks, which is why the family name
  // is compared below.
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string file;
  if (match) {
    FcChar8* path = nullptr;
    FcChar8* found_family = nullptr;
    // A substitute face with a different family name leaves file empty, so the call ends in
    // NotFound instead of loading the wrong font.
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &found_family) == FcResultMatch &&
        family == reinterpret_cast<const char*>(found_family)) {
      file = reinterpret_cast<const char*>(path);
    }
    FcPatternDestroy(match);
  }
  // file was copied out of match before these frees, because path points into match's storage.
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  if (file.empty()) return fail(ErrorKind::NotFound, "font not found: " + family);
  return file;
}

namespace {

// Latin with its accents, the typographic punctuation of the texts, and the scripts phone
// names most often use; anything else draws as the font's fallback glyph.
const ImWchar kTextRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 (accents, ¿ ¡ ñ « » ·)
    0x0100, 0x024F,  // Latin Extended-A and -B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2010, 0x2027,  // dashes, quotes “ ” ’, ellipsis …
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
// Both range lists are static and zero-terminated because the atlas keeps pointers to them after
// AddFontFromFileTTF. The PIN font covers only 0x20 to 0x7F, so any other character shows its
// fallback glyph.
const ImWchar kPinRanges[] = {0x0020, 0x007F, 0};

}  // namespace

Result<Fonts> load_fonts(ImFontAtlas& atlas) {
  auto sans = find_font_file("DejaVu Sans");
  // Both files are looked up before anything is added, so a missing family leaves the atlas
  // untouched.
  if (!sans) return std::unexpected(sans.error());
  auto mono = find_font_file("DejaVu Sans Mono");
  if (!mono) return std::unexpected(mono.error());

  Fonts fonts;
  bool ok = true;
  // A failed add only clears ok and returns null, so every size is still tried and one error
  // covers them all.
  auto add = [&](const std::string& file, float size, const ImWchar* ranges) {
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    ImFont* font = atlas.AddFontFromFileTTF(file.c_str(), size, &cfg, ranges);
    if (!font) ok = false;
    return font;
  };
  // Added first, body is the font ImGui uses when no default font is set.
  fonts.body = add(*sans, 14.0f, kTextRanges);
  fonts.small = add(*sans, 12.0f, kTextRanges);
  fonts.heading = add(*sans, 16.0f, kTextRanges);
  fonts.dialog_title = add(*sans, 18.0f, kTextRanges);
  fonts.title = add(*sans, 20.0f, kTextRanges);
  fonts.mono = add(*mono, 12.0f, kTextRanges);
  fonts.log = add(*mono, 11.0f, kTextRanges);
  fonts.pin = add(*mono, 40.0f, kPinRanges);
  // A null font from any add, or a false from Build, fails the whole load.
  if (!ok || !atlas.Build()) return fail(ErrorKind::Other, "the fonts could not be loaded");
  return fonts;
}

}  // namespace lf::ui
