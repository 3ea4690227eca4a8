#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/line_adapter.h"

namespace pemble {

// How the LINE adapters read the stored chat-list image: the text-recognition engine and the
// reading of unread rows from its output. One injectable piece, so that the adapters run without a
// real engine in tests and the engine stays a platform facility.
struct ChatListReader {
  // One text line found by recognition: its box as corner points (x, y) in image pixels, and its
  // text.
  struct Line {
    std::vector<std::pair<double, double>> bbox;
    std::string text;
    // The text is an expected name that the engine took the line's reading for.
    bool inferred = false;
  };
  // A recognition engine run on an image file; lines in the engine's order. It may throw; an
  // std::invalid_argument whose message contains "Coordinate" is the case that the Windows adapter
  // recovers from once.
  using Engine = std::function<std::vector<Line>(const std::filesystem::path& image)>;
  using HasBadge = std::function<bool(int row)>;

  // Makes a new engine; called on the first recognition run and again after a recovery.
  std::function<Engine()> create_engine;
  // The unread rows of the chat-list image from its recognition lines (lowest row first).
  std::function<std::vector<UnreadContact>(const std::vector<Line>& lines, int image_height,
                                           const HasBadge& has_badge)>
      contacts_from_ocr;
  // The green unread-badge test of one row (counting from 0) of the image file.
  std::function<bool(const std::filesystem::path& image, int row)> has_green_badge;
  // The display name in an image file of one chat-list row, read just before the row is clicked;
  // empty when none is read. Absent: rows are clicked as the scan read them.
  std::function<std::string(const std::filesystem::path& row_image)> read_row_name;
  // Every row of the chat-list image file that shows a name, badge or not (the lowest first).
  std::function<std::vector<UnreadContact>(const std::filesystem::path& image)> read_all_rows;
  // The texts of the header band of a main-window screenshot, where a chat shown inside the main
  // window has its name. Absent: such a chat cannot be confirmed and is left alone.
  std::function<std::vector<std::string>(const std::filesystem::path& capture)> read_header_texts;
};

// The names that unread rows are likely to show (the targets' names), asked for before every
// recognition run.
using ExpectedNames = std::function<std::vector<std::string>()>;

// The program's own chat-list reading over its default recognition engine; with `expected_names`,
// rows read one character off such a name are answered as that name (marked inferred).
ChatListReader default_chat_list_reader(ExpectedNames expected_names = nullptr);

}  // namespace pemble
