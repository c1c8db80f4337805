/*
 * Pins the look that apply_style and load_fonts give Dear ImGui, the fontconfig lookup behind the
 * fonts, and the text of the pairing URL. Each test that touches ImGui creates a context first and
 * destroys it at its end, so no ImGui state carries from one test to the next.
 */
#include "ui/style.h"

#include <gtest/gtest.h>

#include "ui/pairing_url.h"

namespace lf::ui {
namespace {

// Turns an opaque colour into 0xRRGGBB so it can be compared with the table below. Each channel is
// scaled to 0–255 and rounded by adding 0.5 before truncation, so 0.5 becomes 128; a colour whose
// alpha is not 1 fails the test.
uint32_t hex(const ImVec4& c) {
  EXPECT_FLOAT_EQ(c.w, 1.0f);
  auto ch = [](float v) { return static_cast<uint32_t>(v * 255.0f + 0.5f); };
  return ch(c.x) << 16 | ch(c.y) << 8 | ch(c.z);
}

TEST(Style, ColoursStrokesAndSpacing) {
  ImGui::CreateContext();
  ImGuiStyle style;
  apply_style(style);
  const struct {
    ImGuiCol col;
    uint32_t want;
  } colours[] = {
      {ImGuiCol_Text, 0xE9EBEE},           {ImGuiCol_WindowBg, 0x20242B},
      {ImGuiCol_PopupBg, 0x20242B},        {ImGuiCol_ScrollbarBg, 0x0E1013},
      {ImGuiCol_Border, 0x2A2F37},         {ImGuiCol_Separator, 0x2A2F37},
      {ImGuiCol_Button, 0x20242B},         {ImGuiCol_ButtonHovered, 0x2A2F37},
      {ImGuiCol_ButtonActive, 0x373737},   {ImGuiCol_FrameBg, 0x3C3C3C},
      {ImGuiCol_FrameBgHovered, 0x464646}, {ImGuiCol_TextSelectedBg, 0x3DD6B8},
      {ImGuiCol_Header, 0x3DD6B8},
  };
  // The style colour name goes with each failure, so a mismatch names the colour slot rather than
  // a bare index.
  for (const auto& c : colours)
    EXPECT_EQ(hex(style.Colors[c.col]), c.want) << ImGui::GetStyleColorName(c.col);
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_EQ(style.ItemSpacing.y, 4.0f);
  EXPECT_EQ(style.FramePadding.x, 12.0f);
  EXPECT_EQ(style.FramePadding.y, 6.0f);
  EXPECT_EQ(style.WindowBorderSize, 1.0f);
  EXPECT_EQ(style.WindowRounding, 6.0f);
  EXPECT_EQ(style.FrameRounding, 2.0f);
  EXPECT_EQ(style.FrameBorderSize, 0.0f);
  ImGui::DestroyContext();
}

TEST(Style, FontsFoundThroughFontconfig) {
  auto sans = find_font_file("DejaVu Sans");
  ASSERT_TRUE(sans) << sans.error().text;
  EXPECT_NE(sans->find("DejaVuSans"), std::string::npos);
  auto mono = find_font_file("DejaVu Sans Mono");
  ASSERT_TRUE(mono) << mono.error().text;
  EXPECT_NE(mono->find("Mono"), std::string::npos);
  // An unknown family must fail rather than yield some other installed font.
  EXPECT_FALSE(find_font_file("No Such Family Anywhere"));
}

TEST(Style, FontsCarryTheGlyphsOfTheTexts) {
  ImGui::CreateContext();
  auto fonts = load_fonts(*ImGui::GetIO().Fonts);
  ASSERT_TRUE(fonts) << fonts.error().text;
  EXPECT_EQ(fonts->body->FontSize, 14.0f);
  EXPECT_EQ(fonts->title->FontSize, 20.0f);
  EXPECT_EQ(fonts->heading->FontSize, 16.0f);
  EXPECT_EQ(fonts->small->FontSize, 12.0f);
  EXPECT_EQ(fonts->mono->FontSize, 12.0f);
  EXPECT_EQ(fonts->log->FontSize, 11.0f);
  EXPECT_EQ(fonts->pin->FontSize, 40.0f);
  for (ImWchar c :
       {u'á', u'é', u'í', u'ó', u'ú', u'ñ', u'¿', u'¡', u'«', u'»', u'·', u'“', u'”', u'’', u'…'}) {
    for (ImFont* f : {fonts->body, fonts->small, fonts->heading, fonts->title, fonts->mono, fonts->log}) {
      // FindGlyphNoFallback is used so that a missing glyph cannot pass as the font's fallback
      // character.
      EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << static_cast<int>(c) << " size " << f->FontSize;
    }
  }
  // The PIN font only has to carry the ten digits.
  for (ImWchar c = '0'; c <= '9'; ++c) EXPECT_NE(fonts->pin->FindGlyphNoFallback(c), nullptr);
  ImGui::DestroyContext();
}

TEST(PairingUrl, PiecesInOrderWithoutEscaping) {
  std::array<uint8_t, 16> secret{};
  // Byte i is i * 17, so the bytes run 0x00, 0x11, … 0xff and print as the doubled hex pairs in
  // the expected s= value.
  for (int i = 0; i < 16; ++i) secret[i] = static_cast<uint8_t>(i * 17);
  // The host "?" reaches the URL unchanged, which is what shows that no piece is percent-escaped.
  EXPECT_EQ(pairing_url_text("?", 47800, "0f8fad5b-d9cb-469f-a165-70867728950e", "ab12", secret),
            "lanternfig://pair?h=?&p=47800&id=0f8fad5b-d9cb-469f-a165-70867728950e&fp=ab12"
            "&s=00112233445566778899aabbccddeeff");
}

}  // namespace
}  // namespace lf::ui
