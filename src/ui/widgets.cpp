/*
 * Drawing helpers for the card layout. A Card object brackets a section. Its constructor starts a
 * group whose wrap position and item width match the card's inner width, and sends drawing to a
 * foreground channel. Its destructor knows the content height by then, so it paints the rounded
 * background behind the content and reserves the card's full size. The text helpers either follow
 * the current wrap position or override it, and column_width reads that same position to size
 * separators and centred lines.
 */
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>

#include "ui/style.h"

namespace lf::ui {

namespace {
constexpr float kCardMargin = 16.0f;
constexpr float kCardRounding = 12.0f;

ImU32 u32(uint32_t hex) {
  return ImGui::ColorConvertFloat4ToU32(rgb(hex));
}

// Window-local x of a screen x, as PushTextWrapPos wants it.
float local_x(float screen_x) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Adds Scroll.x back because PushTextWrapPos takes a position relative to the window's
  // unscrolled origin; column_width does the reverse conversion.
  return screen_x - w->Pos.x + w->Scroll.x;
}
}  // namespace

Card::Card() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  start_ = ImGui::GetCursorScreenPos();
  width_ = ImGui::GetContentRegionAvail().x;
  // Content goes to channel 1 and the background later to channel 0, so the background draws
  // underneath although it is added last. A draw list cannot split channels twice at once, so
  // cards do not nest within one window.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start_.x + kCardMargin, start_.y + kCardMargin));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(local_x(start_.x + width_ - kCardMargin));
  // The section's minimum width: the whole inner width of the card.
  ImGui::Dummy(ImVec2(width_ - 2 * kCardMargin, 0));
  // Moves back up by the item spacing the Dummy added, so the content starts exactly at the
  // margin.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
  ImGui::PushItemWidth(width_ - 2 * kCardMargin);
}

Card::~Card() {
  ImGui::PopItemWidth();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // After EndGroup the whole group is the last item, so its bottom edge is the bottom of the
  // content.
  const float bottom = ImGui::GetItemRectMax().y + kCardMargin;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSetCurrent(0);
  const ImVec2 end(start_.x + width_, bottom);
  dl->AddRectFilled(start_, end, u32(color::kCard), kCardRounding);
  dl->AddRect(start_, end, u32(color::kStroke), kCardRounding, 0, 1.0f);
  dl->ChannelsMerge();
  // Rewinds to the card's top and reserves its full size as one item, so layout continues below
  // the card.
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(width_, bottom - start_.y));
}

void wrapped_text(ImFont* font, uint32_t colour, const std::string& text) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour));
  // A wrap position below zero means none is active. In that case 0 wraps at the window's content
  // edge; inside a card, the card's wrap is kept.
  const bool own_wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos < 0.0f;
  if (own_wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (own_wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void line_text(ImFont* font, uint32_t colour, const std::string& text) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour));
  // -1 turns wrapping off even inside a card, so the text stays on one line.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

float column_width() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float x = ImGui::GetCursorScreenPos().x;
  // Converts the window-local wrap position back to screen space; with no wrap set, the available
  // width is used instead.
  const float right = w->DC.TextWrapPos > 0.0f ? w->DC.TextWrapPos + w->Pos.x - w->Scroll.x
                                               : x + ImGui::GetContentRegionAvail().x;
  return std::max(0.0f, right - x);
}

void card_separator() {
  const float width = column_width();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // 6 points between the rows, the line in their middle; the item spacing counts towards them.
  const float y = p.y - spacing + 3.0f;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, y), ImVec2(p.x + width, y), u32(color::kStroke), 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y - spacing));
  ImGui::Dummy(ImVec2(width, 6.0f - spacing));
}

void centred_text(ImFont* font, uint32_t colour, const std::string& text) {
  const float avail = column_width();
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour));
  ImGui::PushTextWrapPos(-1.0f);
  const float left = ImGui::GetCursorPosX();
  const float size = ImGui::GetFontSize();
  const char* begin = text.data();
  const char* const end = text.data() + text.size();
  ImGui::BeginGroup();
  // Empty text still runs the loop once and draws one empty line.
  do {
    // Each line is cut at the column width and measured on its own, so it can be centred
    // separately.
    const char* line_end = font->CalcWordWrapPositionA(1.0f, begin, end, avail);
    if (line_end == begin && line_end < end) ++line_end;  // always make progress
    const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, line_end).x;
    ImGui::SetCursorPosX(left + std::max(0.0f, (avail - w) * 0.5f));
    ImGui::TextUnformatted(begin, line_end);
    begin = line_end;
    while (begin < end && (*begin == ' ' || *begin == '\n')) ++begin;
  } while (begin < end);
  ImGui::EndGroup();
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void status_dot(uint32_t colour) {
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(8.0f, line));
  // Radius 4 centred in the 8-wide dummy, at half the line height.
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 4.0f, p.y + line * 0.5f), 4.0f, u32(colour), 16);
}

void vspace(float points) {
  ImGui::Dummy(ImVec2(0.0f, points));
}

}  // namespace lf::ui
