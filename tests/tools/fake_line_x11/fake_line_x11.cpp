// A fake LINE desktop client on X11, as LINE looks under Wine: every window has the WM_CLASS
// "line.exe".
//
//   fake_line_x11 --report FILE [--size WxH] [--scale S] [--title TITLE] [--class NAME]
//                 [--row NAME[=OPENS][:unread[:COUNT]]]... [--chat NAME]... [--untitled]
//                 [--move-to-top] [--no-close-protocol] [--font FAMILY|PATTERN] [--inline-chats]
//                 [--previews] [--lift-before-click NAME]
//
// Every length below is logical: with --scale S (1.25, 1.5, 2, as a display at 125 %, 150 %, 200 %
// shows LINE under Wine) the windows, rows, avatars, badges, fonts and click targets are S times as
// many pixels, and --size gives the main window's logical size. --font names the font family
// (default Noto Sans CJK TC, drawn at 17 logical pixels; a fontconfig pattern with ":" is taken as it
// stands, unscaled); characters the font lacks, such as emoji, are drawn with Noto Color Emoji.
// A name too long for its row is cut with "…", as LINE cuts it. COUNT is the badge's number (1
// unless given; above 99 it shows "99+"). --previews adds a grey message preview and time label to
// every row.
//
// The main window (titled "LINE" unless --title says otherwise) draws a chat list: rows of 72
// pixels from y = 112, each with its avatar disc, its name and, for unread rows, LINE's green badge
// (an 18-pixel pill with a white count, 12 pixels left of the list's right edge, in the row's lower
// half); a magenta 6x6 marker sits in its top-left corner. Names are drawn through
// Xft in a CJK-capable font (default "Noto Sans CJK TC:pixelsize=17", grey-scale anti-aliased as
// LINE draws them), so that real text recognition can read them off a screenshot. A double-click on
// a row opens the chat window of OPENS (default: the row's name; "-" opens nothing, as when LINE
// shows the chat inside the main window); opening a chat marks its row read, as LINE does. Chat
// windows take Ctrl+A, Backspace, typed keys and Ctrl+V (the CLIPBOARD's UTF-8 text) into a message
// input, and Enter sends it. With --move-to-top a chat's row moves to the top when a message is
// sent or received in it, as LINE orders its list by latest activity. With --inline-chats a chat
// opens inside the main window instead, as LINE can show it: the chat list keeps 400 pixels right
// of the 62-pixel side bar (badges at its edge) and the chat pane right of it shows the chat's name in
// its header (above the first row) and takes the keys. --lift-before-click NAME makes a message
// arrive in NAME's row (unread, moved to the top) once, on the first pointer motion over the main
// window after a Home key there: between a scan of the list and the click on a row it read.
//
// Commands on standard input, one a line: "open NAME", "iconify NAME", "receive NAME" (a message
// arrives in the row named NAME: it turns unread and, with --move-to-top, moves to the top), "quit"
// (end of input also ends). Events appended to the report file, one a line: "ready", "opened NAME",
// "closed NAME", "sent NAME<TAB>TEXT", "received NAME", "scroll NAME up|down".

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../photo_avatar.h"

namespace {

constexpr int ROW_HEIGHT = 72;
constexpr int LIST_TOP = 112;
constexpr int NAME_LEFT = 140;
// The name ends this far left of the list's edge (the time label's place).
constexpr int NAME_ROOM_RIGHT = 70;
constexpr int NAME_SIZE = 17;
constexpr int BADGE_SIZE = 18;
constexpr int BADGE_LABEL_SIZE = 12;
constexpr int SMALL_SIZE = 13;
constexpr int CHAT_WIDTH = 400;
constexpr int CHAT_HEIGHT = 600;
constexpr int HEADER_AVATAR = 36;
constexpr unsigned long WHITE = 0xFFFFFF;
constexpr unsigned long MAGENTA = 0xFF00FF;
constexpr unsigned long GREEN = 0x06C755;
constexpr unsigned long YELLOW = 0xFAE628;
constexpr unsigned long PANE_LINE = 0xDDDDDD;
// The chat list's width when chats open inside the main window.
constexpr int INLINE_LIST_WIDTH = 462;
constexpr unsigned long AVATAR_COLOURS[] = {0x81D4FA, 0xF48FB1, 0xFFCC80, 0xA5D6A7, 0xB39DDB, 0x80CBC4};

struct Row {
  std::string name;
  std::string opens;
  bool unread = false;
  int count = 1;
};

struct Chat {
  Window window = 0;
  std::string name;
  std::string input;
  bool all_selected = false;
  int pending_pastes = 0;
  bool enter_waiting = false;
};

struct State {
  Display* display = nullptr;
  std::string report_path;
  std::string window_class = "line.exe";
  std::string main_title = "LINE";
  int width = 520;  // logical
  int height = 820;
  double scale = 1.0;
  bool previews = false;
  bool move_to_top = false;
  bool close_protocol = true;
  bool inline_chats = false;
  std::string lift_name;
  bool lift_armed = false;
  bool lifted = false;
  std::vector<Row> rows;
  Window main = 0;
  std::vector<Window> extra;
  std::map<Window, Chat> chats;
  Time last_press = 0;
  int last_x = -100;
  int last_y = -100;
  GC gc = nullptr;
  std::string font_family = "Noto Sans CJK TC";
  std::string font_pattern;  // a whole pattern given by --font, unscaled
  XftFont* font = nullptr;
  XftFont* small_font = nullptr;
  XftFont* badge_font = nullptr;
  XftFont* emoji_font = nullptr;
  XftColor text_color{};
  XftColor grey_color{};
  XftColor white_color{};
  std::map<Window, XftDraw*> drawables;
  Atom wm_protocols = 0;
  Atom wm_delete = 0;
  Atom net_wm_name = 0;
  Atom utf8 = 0;
  Atom clipboard = 0;
  Atom paste_property = 0;
};

State state;

void report(const std::string& line) {
  std::ofstream file(state.report_path, std::ios::app);
  file << line << '\n';
}

Window make_window(const std::string& title, int x, int y, int width, int height) {
  Display* d = state.display;
  const Window window =
      XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, WHITE);
  XSelectInput(d, window, ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask);
  XClassHint hint{const_cast<char*>(state.window_class.c_str()),
                  const_cast<char*>(state.window_class.c_str())};
  XSetClassHint(d, window, &hint);
  if (!title.empty()) {
    XChangeProperty(d, window, state.net_wm_name, state.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XStoreName(d, window, title.c_str());
  }
  XWMHints wm_hints{};
  wm_hints.flags = InputHint | StateHint;
  wm_hints.input = True;
  wm_hints.initial_state = NormalState;
  XSetWMHints(d, window, &wm_hints);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = x;
  size.y = y;
  size.width = width;
  size.height = height;
  XSetWMNormalHints(d, window, &size);
  if (state.close_protocol) XSetWMProtocols(d, window, &state.wm_delete, 1);
  XMapWindow(d, window);
  return window;
}

// A logical length in pixels at the scale.
int S(double logical) { return static_cast<int>(logical * state.scale + 0.5); }

XftDraw* drawable(Window window) {
  XftDraw*& draw = state.drawables[window];
  if (draw == nullptr) {
    Display* d = state.display;
    const int screen = DefaultScreen(d);
    draw = XftDrawCreate(d, window, DefaultVisual(d, screen), DefaultColormap(d, screen));
  }
  return draw;
}

std::vector<std::pair<XftFont*, std::string>> font_runs(XftFont* font, const std::string& text) {
  // Each character in the font that has it: emoji come from the emoji font.
  std::vector<std::pair<XftFont*, std::string>> runs;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int used = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + static_cast<std::size_t>(used) > text.size()) break;
    FcChar32 cp = used == 1 ? lead : lead & (0x7F >> used);
    for (int i = 1; i < used; ++i) cp = cp << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    XftFont* chosen = font;
    if (!XftCharExists(state.display, font, cp) && state.emoji_font != nullptr &&
        XftCharExists(state.display, state.emoji_font, cp)) {
      chosen = state.emoji_font;
    }
    // Joiners and selectors stay with the emoji they belong to.
    if ((cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F)) && !runs.empty()) chosen = runs.back().first;
    if (runs.empty() || runs.back().first != chosen) runs.emplace_back(chosen, "");
    runs.back().second.append(text, at, static_cast<std::size_t>(used));
    at += static_cast<std::size_t>(used);
  }
  return runs;
}

int text_width(XftFont* font, const std::string& text) {
  int width = 0;
  for (const auto& [run_font, run] : font_runs(font, text)) {
    XGlyphInfo info{};
    XftTextExtentsUtf8(state.display, run_font, reinterpret_cast<const FcChar8*>(run.data()),
                       static_cast<int>(run.size()), &info);
    width += info.xOff;
  }
  return width;
}

// Draws UTF-8 text with its baseline at (x, y) in the font (the name font unless given).
void draw_text(Window window, int x, int y, const std::string& text, XftFont* font = nullptr,
               XftColor* colour = nullptr) {
  if (font == nullptr) font = state.font;
  if (colour == nullptr) colour = &state.text_color;
  if (font == nullptr || text.empty()) return;
  XftDraw* draw = drawable(window);
  if (draw == nullptr) return;
  for (const auto& [run_font, run] : font_runs(font, text)) {
    XftDrawStringUtf8(draw, colour, run_font, x, y, reinterpret_cast<const FcChar8*>(run.data()),
                      static_cast<int>(run.size()));
    XGlyphInfo info{};
    XftTextExtentsUtf8(state.display, run_font, reinterpret_cast<const FcChar8*>(run.data()),
                       static_cast<int>(run.size()), &info);
    x += info.xOff;
  }
}

// The name as LINE shows it in `room` pixels: cut with "…" when it is too long.
std::string fitted(const std::string& name, int room) {
  if (text_width(state.font, name) <= room) return name;
  std::string cut = name;
  while (!cut.empty()) {
    do {
      cut.pop_back();
    } while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    if (text_width(state.font, cut + "…") <= room) return cut + "…";
  }
  return "…";
}

void fill_disc(Window window, unsigned long colour, int x, int y, int size) {
  XSetForeground(state.display, state.gc, colour);
  XFillArc(state.display, window, state.gc, x, y, static_cast<unsigned>(size),
           static_cast<unsigned>(size), 0, 360 * 64);
}

// A photo-like avatar: a round picture of a face against a background of shaded, noisy colour.
void draw_photo(Window window, int x, int y, int size, unsigned seed) {
  Display* d = state.display;
  pemble::test::photo_avatar(size, seed, [&](int px, int py, int red, int green, int blue) {
    XSetForeground(d, state.gc, static_cast<unsigned long>(red << 16 | green << 8 | blue));
    XDrawPoint(d, window, state.gc, x + px, y + py);
  });
}

void forget_drawable(Window window) {
  const auto found = state.drawables.find(window);
  if (found == state.drawables.end()) return;
  if (found->second != nullptr) XftDrawDestroy(found->second);
  state.drawables.erase(found);
}

// The chat list's right edge, logical.
int list_width() { return state.inline_chats ? INLINE_LIST_WIDTH : state.width; }

// LINE's unread badge: a green pill BADGE_SIZE high, 12 pixels left of the list's edge, in the
// row's lower half, with its white count.
void draw_badge(int top, int count) {
  const std::string label = count > 99 ? "99+" : std::to_string(std::max(count, 1));
  const int label_width = text_width(state.badge_font, label);
  const int height = S(BADGE_SIZE);
  const int width = std::max(height, label_width + S(10));
  const int right = S(list_width() - 12);
  const int y = top + S(38);
  Display* d = state.display;
  XSetForeground(d, state.gc, GREEN);
  XFillArc(d, state.main, state.gc, right - width, y, static_cast<unsigned>(height),
           static_cast<unsigned>(height), 0, 360 * 64);
  XFillArc(d, state.main, state.gc, right - height, y, static_cast<unsigned>(height),
           static_cast<unsigned>(height), 0, 360 * 64);
  XFillRectangle(d, state.main, state.gc, right - width + height / 2, y,
                 static_cast<unsigned>(std::max(0, width - height)), static_cast<unsigned>(height));
  draw_text(state.main, right - width + (width - label_width) / 2, y + height - S(4), label,
            state.badge_font, &state.white_color);
}

void draw_main() {
  Display* d = state.display;
  XSetForeground(d, state.gc, WHITE);
  XFillRectangle(d, state.main, state.gc, 0, 0, static_cast<unsigned>(S(state.width)),
                 static_cast<unsigned>(S(state.height)));
  XSetForeground(d, state.gc, MAGENTA);
  XFillRectangle(d, state.main, state.gc, 0, 0, 6, 6);
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    const Row& row = state.rows[i];
    const int top = S(LIST_TOP + static_cast<int>(i) * ROW_HEIGHT);
    const unsigned long colour =
        AVATAR_COLOURS[std::hash<std::string>{}(row.name) % std::size(AVATAR_COLOURS)];
    fill_disc(state.main, colour, S(72), top + S(12), S(47));
    // The name ends a gap left of the time label, which stands at the list's edge.
    int name_right = S(list_width() - NAME_ROOM_RIGHT);
    if (state.previews) {
      const std::string time = "12:30";
      const int time_left = S(list_width() - 12) - text_width(state.small_font, time);
      draw_text(state.main, S(NAME_LEFT), top + S(54), "好的，明天見", state.small_font,
                &state.grey_color);
      draw_text(state.main, time_left, top + S(26), time, state.small_font, &state.grey_color);
      name_right = std::min(name_right, time_left - S(16));
    }
    draw_text(state.main, S(NAME_LEFT), top + S(30), fitted(row.name, name_right - S(NAME_LEFT)));
    if (row.unread) draw_badge(top, row.count);
  }
  if (!state.inline_chats) return;
  XSetForeground(d, state.gc, PANE_LINE);
  XFillRectangle(d, state.main, state.gc, S(INLINE_LIST_WIDTH), 0, 1,
                 static_cast<unsigned>(S(state.height)));
  const auto shown = state.chats.find(state.main);
  if (shown == state.chats.end()) return;
  // The chat's header: its photo beside the name, LINE's icons at the right.
  const int pane = S(INLINE_LIST_WIDTH);
  draw_photo(state.main, pane + S(20), S(38), S(HEADER_AVATAR),
             static_cast<unsigned>(std::hash<std::string>{}(shown->second.name)));
  const int name_left = pane + S(20 + HEADER_AVATAR + 12);
  draw_text(state.main, name_left, S(62), shown->second.name);
  const int name_right = name_left + text_width(state.font, shown->second.name);
  XSetForeground(d, state.gc, 0x787878);
  for (int icon = 1; icon <= 3; ++icon) {
    const int x = S(state.width) - S(40) * icon;
    if (x < name_right + S(30)) break;
    XDrawArc(d, state.main, state.gc, x, S(46), static_cast<unsigned>(S(18)),
             static_cast<unsigned>(S(18)), 0, 360 * 64);
  }
  draw_text(state.main, pane + S(40), S(state.height - 80), shown->second.input);
}

void draw_chat(const Chat& chat) {
  if (chat.window == state.main) {
    draw_main();
    return;
  }
  Display* d = state.display;
  XSetForeground(d, state.gc, YELLOW);
  XFillRectangle(d, chat.window, state.gc, 0, 0, 4000, 4000);
  draw_photo(chat.window, S(12), S(8), S(HEADER_AVATAR),
             static_cast<unsigned>(std::hash<std::string>{}(chat.name)));
  draw_text(chat.window, S(20 + HEADER_AVATAR), S(30), chat.name);
  draw_text(chat.window, S(20), S(520), chat.input);
}

// The row whose chat is NAME.
std::vector<Row>::iterator row_of(const std::string& name) {
  return std::find_if(state.rows.begin(), state.rows.end(),
                      [&](const Row& r) { return r.opens == name || r.name == name; });
}

// LINE orders its chat list by latest activity: a row with a new message moves to the top.
void move_to_top(std::vector<Row>::iterator row) {
  if (!state.move_to_top || row == state.rows.end()) return;
  std::rotate(state.rows.begin(), row, row + 1);
}

void open_chat(const std::string& name) {
  // Showing a chat reads it: its row loses the unread badge.
  if (const auto row = row_of(name); row != state.rows.end() && row->unread) {
    row->unread = false;
    draw_main();
  }
  if (state.inline_chats) {
    const auto shown = state.chats.find(state.main);
    if (shown != state.chats.end() && shown->second.name == name) return;
    Chat chat;
    chat.window = state.main;
    chat.name = name;
    state.chats[state.main] = chat;
    draw_main();
    report("opened " + name);
    return;
  }
  for (const auto& [window, chat] : state.chats) {
    if (chat.name == name) {
      XRaiseWindow(state.display, window);
      return;
    }
  }
  const int offset = 40 * static_cast<int>(state.chats.size());
  const Window window =
      make_window(name, S(640 + offset), S(60 + offset), S(CHAT_WIDTH), S(CHAT_HEIGHT));
  Chat chat;
  chat.window = window;
  chat.name = name;
  state.chats[window] = chat;
  report("opened " + name);
}

void close_chat(Window window) {
  const auto found = state.chats.find(window);
  if (found == state.chats.end()) return;
  report("closed " + found->second.name);
  forget_drawable(window);
  XDestroyWindow(state.display, window);
  state.chats.erase(found);
}

void send_input(Chat& chat) {
  report("sent " + chat.name + "\t" + chat.input);
  chat.input.clear();
  chat.all_selected = false;
  move_to_top(row_of(chat.name));
  draw_main();
  draw_chat(chat);
}

// A message arrives in the row named NAME: it turns unread and, with --move-to-top (or when lifted
// on purpose), moves to the top.
void receive(const std::string& name, bool to_top) {
  const auto row = std::find_if(state.rows.begin(), state.rows.end(),
                                [&](const Row& r) { return r.name == name; });
  if (row == state.rows.end()) return;
  row->unread = true;
  if (to_top) {
    std::rotate(state.rows.begin(), row, row + 1);
  } else {
    move_to_top(row);
  }
  draw_main();
  report("received " + name);
}

void on_key(const XKeyEvent& event) {
  if (event.window == state.main && !state.lift_name.empty() && !state.lifted) {
    XKeyEvent copy = event;
    if (XLookupKeysym(&copy, 0) == XK_Home) state.lift_armed = true;
  }
  const auto found = state.chats.find(event.window);
  if (found == state.chats.end()) return;
  Chat& chat = found->second;
  XKeyEvent copy = event;
  char text[32] = {};
  KeySym sym = 0;
  const int length = XLookupString(&copy, text, sizeof text, &sym, nullptr);
  const bool control = (event.state & ControlMask) != 0;
  if (control && (sym == XK_a || sym == XK_A)) {
    chat.all_selected = true;
  } else if (control && (sym == XK_v || sym == XK_V)) {
    XConvertSelection(state.display, state.clipboard, state.utf8, state.paste_property, chat.window,
                      event.time);
    ++chat.pending_pastes;
  } else if (sym == XK_BackSpace) {
    if (chat.all_selected) {
      chat.input.clear();
    } else {
      while (!chat.input.empty() && (static_cast<unsigned char>(chat.input.back()) & 0xC0) == 0x80)
        chat.input.pop_back();
      if (!chat.input.empty()) chat.input.pop_back();
    }
    chat.all_selected = false;
  } else if (sym == XK_Return || sym == XK_KP_Enter) {
    if (chat.pending_pastes > 0) {
      chat.enter_waiting = true;  // the paste is still on its way
    } else {
      send_input(chat);
    }
  } else if (!control && length > 0 && static_cast<unsigned char>(text[0]) >= 0x20) {
    if (chat.all_selected) chat.input.clear();
    chat.all_selected = false;
    chat.input.append(text, static_cast<std::size_t>(length));
  }
  draw_chat(chat);
}

void on_selection(const XSelectionEvent& event) {
  const auto found = state.chats.find(event.requestor);
  if (found == state.chats.end()) return;
  Chat& chat = found->second;
  if (event.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(state.display, chat.window, event.property, 0, 1 << 20, True,
                           AnyPropertyType, &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
      if (chat.all_selected) chat.input.clear();
      chat.all_selected = false;
      chat.input.append(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
  }
  if (chat.pending_pastes > 0) --chat.pending_pastes;
  if (chat.pending_pastes == 0 && chat.enter_waiting) {
    chat.enter_waiting = false;
    send_input(chat);
  }
  draw_chat(chat);
}

void on_button(const XButtonEvent& event) {
  if (event.button == 4 || event.button == 5) {
    std::string name = state.main_title;
    if (const auto found = state.chats.find(event.window); found != state.chats.end())
      name = found->second.name;
    report("scroll " + name + (event.button == 4 ? " up" : " down"));
    return;
  }
  if (event.button != 1 || event.window != state.main) return;
  const bool double_click = event.time - state.last_press < 400 &&
                            std::abs(event.x - state.last_x) < 6 &&
                            std::abs(event.y - state.last_y) < 6;
  state.last_press = event.time;
  state.last_x = event.x;
  state.last_y = event.y;
  if (!double_click) return;
  state.last_press = 0;
  const double x = event.x / state.scale;
  const double y = event.y / state.scale;
  if (y < LIST_TOP || x >= list_width()) return;
  const auto row = static_cast<std::size_t>((y - LIST_TOP) / ROW_HEIGHT);
  if (row >= state.rows.size() || state.rows[row].opens == "-") return;
  open_chat(state.rows[row].opens);
}

void on_command(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  std::string name;
  std::getline(words >> std::ws, name);
  if (command == "quit") std::exit(0);
  if (command == "open") open_chat(name);
  if (command == "receive") receive(name, false);
  if (command == "iconify") {
    if (name == state.main_title)
      XIconifyWindow(state.display, state.main, DefaultScreen(state.display));
    for (const auto& [window, chat] : state.chats) {
      if (chat.name == name) XIconifyWindow(state.display, window, DefaultScreen(state.display));
    }
  }
  XFlush(state.display);
}

}  // namespace

int main(int argc, char** argv) {
  state.display = XOpenDisplay(nullptr);
  if (state.display == nullptr) {
    std::fprintf(stderr, "fake_line_x11: no X display\n");
    return 2;
  }
  Display* d = state.display;
  state.wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  state.wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  state.net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  state.utf8 = XInternAtom(d, "UTF8_STRING", False);
  state.clipboard = XInternAtom(d, "CLIPBOARD", False);
  state.paste_property = XInternAtom(d, "FAKE_LINE_PASTE", False);
  state.gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);

  std::vector<std::string> chats;
  bool untitled = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--report") {
      state.report_path = value;
    } else if (option == "--size") {
      std::sscanf(value.c_str(), "%dx%d", &state.width, &state.height);
    } else if (option == "--title") {
      state.main_title = value;
    } else if (option == "--font") {
      (value.find(':') == std::string::npos ? state.font_family : state.font_pattern) = value;
    } else if (option == "--scale") {
      state.scale = std::clamp(std::atof(value.c_str()), 0.5, 4.0);
    } else if (option == "--class") {
      state.window_class = value;
    } else if (option == "--row") {
      Row row;
      std::string option_text = value;
      const auto mark = option_text.rfind(":unread");
      if (mark != std::string::npos && mark > 0) {
        const std::string rest = option_text.substr(mark + 7);
        if (rest.empty() || (rest[0] == ':' && rest.size() > 1 &&
                             rest.find_first_not_of("0123456789", 1) == std::string::npos)) {
          row.unread = true;
          if (!rest.empty()) row.count = std::atoi(rest.c_str() + 1);
          option_text.resize(mark);
        }
      }
      const auto equals = option_text.find('=');
      row.name = option_text.substr(0, equals);
      row.opens = equals == std::string::npos ? row.name : option_text.substr(equals + 1);
      state.rows.push_back(row);
    } else if (option == "--chat") {
      chats.push_back(value);
    } else if (option == "--untitled") {
      untitled = true;
      continue;
    } else if (option == "--move-to-top") {
      state.move_to_top = true;
      continue;
    } else if (option == "--inline-chats") {
      state.inline_chats = true;
      continue;
    } else if (option == "--previews") {
      state.previews = true;
      continue;
    } else if (option == "--lift-before-click") {
      state.lift_name = value;
    } else if (option == "--no-close-protocol") {
      state.close_protocol = false;
      continue;
    } else {
      continue;
    }
    ++i;
  }

  const int screen = DefaultScreen(d);
  const auto pattern = [](const std::string& family, int size, const char* extra = "") {
    return family + ":pixelsize=" + std::to_string(S(size)) + extra +
           ":antialias=true:rgba=none:hinting=false";
  };
  state.font = XftFontOpenName(
      d, screen,
      (state.font_pattern.empty() ? pattern(state.font_family, NAME_SIZE) : state.font_pattern)
          .c_str());
  state.small_font = XftFontOpenName(d, screen, pattern(state.font_family, SMALL_SIZE).c_str());
  state.badge_font =
      XftFontOpenName(d, screen, pattern(state.font_family, BADGE_LABEL_SIZE, ":bold").c_str());
  state.emoji_font = XftFontOpenName(d, screen, pattern("Noto Color Emoji", NAME_SIZE).c_str());
  const auto colour = [&](unsigned short grey, XftColor* out) {
    XRenderColor value{grey, grey, grey, 0xFFFF};
    XftColorAllocValue(d, DefaultVisual(d, screen), DefaultColormap(d, screen), &value, out);
  };
  colour(0x2020, &state.text_color);
  colour(0x9494, &state.grey_color);
  colour(0xFFFF, &state.white_color);

  state.main = make_window(state.main_title, 60, 40, S(state.width), S(state.height));
  XSelectInput(
      d, state.main,
      ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask | PointerMotionMask);
  if (untitled) state.extra.push_back(make_window("", 1200, 100, 200, 200));
  for (const auto& name : chats) open_chat(name);
  XSync(d, False);

  bool ready = false;
  std::string pending_input;
  while (true) {
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (XPending(d) == 0) poll(fds, 2, 200);
    if (fds[1].revents != 0) {
      char buffer[512];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) return 0;
      pending_input.append(buffer, static_cast<std::size_t>(got));
      for (auto newline = pending_input.find('\n'); newline != std::string::npos;
           newline = pending_input.find('\n')) {
        on_command(pending_input.substr(0, newline));
        pending_input.erase(0, newline + 1);
      }
    }
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      switch (event.type) {
        case Expose:
          if (event.xexpose.count != 0) break;
          if (event.xexpose.window == state.main) draw_main();
          if (const auto found = state.chats.find(event.xexpose.window);
              found != state.chats.end()) {
            draw_chat(found->second);
          }
          break;
        case MapNotify:
          if (!ready && event.xmap.window == state.main) {
            ready = true;
            report("ready");
          }
          break;
        case ButtonPress:
          on_button(event.xbutton);
          break;
        case MotionNotify:
          if (event.xmotion.window == state.main && state.lift_armed && !state.lifted) {
            state.lifted = true;
            receive(state.lift_name, true);
          }
          break;
        case KeyPress:
          on_key(event.xkey);
          break;
        case SelectionNotify:
          on_selection(event.xselection);
          break;
        case ClientMessage:
          if (event.xclient.message_type == state.wm_protocols &&
              static_cast<Atom>(event.xclient.data.l[0]) == state.wm_delete) {
            if (event.xclient.window == state.main) {
              report("closed " + state.main_title);
            } else {
              close_chat(event.xclient.window);
            }
          }
          break;
        default:
          break;
      }
    }
    XFlush(d);
  }
}
