#pragma once
// Small drawing helpers that Dear ImGui lacks: framed cards, coloured wrapped texts, centred
// columns and the status dot.

#include <imgui.h>

#include <string>

namespace lf::ui {

// A filled, outlined, rounded frame with an inner margin that spans the available width.
class Card {
 public:
  Card();
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

 private:
  ImVec2 start_;
  float width_ = 0;
};

// Text in a vertical column: wraps at the available width.
void wrapped_text(ImFont* font, uint32_t colour, const std::string& text);
// Text in a horizontal row: one line.
void line_text(ImFont* font, uint32_t colour, const std::string& text);
// Wrapped text with every line centred in the available width.
void centred_text(ImFont* font, uint32_t colour, const std::string& text);
// An 8 x 8 area holding a filled circle of radius 4, centred on the current text line.
void status_dot(uint32_t colour);
void vspace(float points);
// Width from the cursor to the right edge of the current column (a card's inner edge).
float column_width();
// The standard separator line across the column, with 6 points between the rows it parts.
void card_separator();

}  // namespace lf::ui
