/*
 * Turns what is stored about one target into a printable HTML page and a CSV of its indicators,
 * and builds the name for the files. Time stamps arrive as ISO-8601 text, become Unix seconds and
 * are then split into date and clock at an offset asked for that very moment, so two rows of one
 * report may carry different offsets. Wording comes from one label table per language, while
 * stored text goes through HTML escaping or CSV quoting just before it is appended. The period and
 * the file name are read from the two ends of the message list, so the caller must pass it oldest
 * first. No state is kept between calls.
 */
#include "report/scam_report.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

#include "platform/system.h"
#include "report/indicators.h"
#include "support/html.h"
#include "support/text.h"
#include "support/time.h"

namespace pemble {
namespace {

// The tables below fill this struct by position. Nearly all members have the same type, so two
// swapped strings still compile and only show as wrong wording on the page; a new member needs its
// string at the same place in all three tables.
struct Labels {
  const char* html_lang;
  const char* title;
  const char* contact;
  const char* target_id;
  const char* period;
  const char* exchanges;
  const char* time_wasted;
  const char* generated;
  const char* indicators;
  const char* no_indicators;
  const char* value;
  const char* as_written;
  const char* first_seen;
  const char* last_seen;
  const char* times_seen;
  // Appended directly after a value, so each table's string brings its own separation: a leading
  // space in English, a full-width bracket in Chinese and Japanese.
  const char* from_screenshot;
  const char* conversation;
  const char* time;
  const char* who;
  const char* text;
  const char* them;
  const char* us;
  const char* us_approved;
  const char* us_edited;
  const char* no_messages;
  const char* note;
  const char* time_zone;
  const char* times_note;  // {zone}: the zone's name and offset
  const char* where_heading;
  const char* where_text;
  const char* hours;
  const char* minutes;
  std::array<const char*, 9> kinds;  // in INDICATOR_KINDS order
};

const Labels ZH_TW{
    "zh-Hant-TW",
    "詐騙對話檢舉報告",
    "LINE 顯示名稱",
    "Pemble 對象編號",
    "期間",
    "來回次數",
    "浪費詐騙者的時間",
    "報告產生時間",
    "對方透露的資訊",
    "對話中沒有找到可供追查的資訊。",
    "內容",
    "原文",
    "首次出現",
    "最後出現",
    "出現次數",
    "（由截圖文字辨識）",
    "完整對話",
    "時間",
    "發話者",
    "內容",
    "對方",
    "本方（Pemble 自動回覆）",
    "本方（Pemble 擬稿，經你核准後送出）",
    "本方（你修改後送出）",
    "沒有記錄的對話。",
    "以上資訊由 Pemble 從對方傳來的訊息自動擷取；標示由截圖辨識者可能有辨識錯誤，請對照對話原文。",
    "時區",
    "時間為這台電腦所在時區 {zone} 的當地時間，括號內為世界協調時間（UTC）。",
    "到哪裡檢舉",
    "請撥打 165 反詐騙諮詢專線，或帶著這份報告到任何警察局報案。",
    "小時",
    "分鐘",
    {"網址", "網域", "電子郵件", "LINE ID", "其他通訊軟體帳號", "電話號碼", "銀行帳戶",
     "加密貨幣錢包", "要求的金額"}};

// Neighbouring literals with no comma between them are one entry, as in the note and the advice on
// where to report. A comma put between them would push the later strings into the wrong members.
const Labels EN{
    "en",
    "Scam conversation report",
    "Name shown in LINE",
    "Pemble target ID",
    "Period",
    "Round trips",
    "Time wasted",
    "Report made",
    "What the other side revealed",
    "No indicators were found in the conversation.",
    "Value",
    "As written",
    "First seen",
    "Last seen",
    "Times seen",
    " (recognised on a screenshot)",
    "Whole conversation",
    "Time",
    "From",
    "Text",
    "Other side",
    "This side (Pemble's automatic reply)",
    "This side (written by Pemble, approved by you)",
    "This side (edited by you)",
    "No messages were recorded.",
    "Pemble extracted these items automatically from the other side's messages; items marked as "
    "recognised on a screenshot may contain recognition errors, so check them against the "
    "conversation.",
    "Time zone",
    "Times are local times of this computer's time zone, {zone}, with UTC in brackets.",
    "Where to report",
    "Take this report to your local police. Many countries also have a fraud hotline or an "
    "online reporting service, for example 165 in Taiwan or #9110 (police consultation) in "
    "Japan.",
    "h",
    "min",
    {"Web address", "Domain", "E-mail address", "LINE ID", "Messenger handle", "Phone number",
     "Bank account", "Crypto wallet", "Amount asked for"}};

const Labels JA{
    "ja",
    "詐欺の会話の報告書",
    "LINEの表示名",
    "Pemble の相手 ID",
    "期間",
    "往復回数",
    "詐欺師に使わせた時間",
    "報告書の作成日時",
    "相手が明かした情報",
    "会話から追跡に使える情報は見つかりませんでした。",
    "値",
    "原文",
    "最初に現れた日時",
    "最後に現れた日時",
    "回数",
    "（スクリーンショットから認識）",
    "会話の全文",
    "日時",
    "送信者",
    "内容",
    "相手",
    "こちら（Pemble の自動返信）",
    "こちら（Pemble の下書きをあなたが承認）",
    "こちら（あなたが編集して送信）",
    "記録された会話はありません。",
    "これらの情報は Pemble が相手のメッセージから自動で取り出したものです。スクリーンショットから"
    "認識したものには認識の誤りがあり得るため、会話の原文と照らし合わせてください。",
    "タイムゾーン",
    "日時はこのコンピューターのタイムゾーン {zone} の現地時刻で、括弧内は協定世界時（UTC）です。",
    "相談・通報先",
    "警察相談専用電話 #9110 または消費者ホットライン 188 に相談してください。被害に遭ったときは、"
    "この報告書を持って最寄りの警察署に届け出てください。",
    "時間",
    "分",
    {"URL", "ドメイン", "メールアドレス", "LINE ID", "その他のメッセンジャーID", "電話番号",
     "銀行口座", "暗号資産ウォレット", "要求された金額"}};

// Matches the whole tag, so "en" gives English but "en-US" does not. Whatever is not "en" or "ja",
// an empty or unknown tag included, gets the Traditional Chinese table. The reference stays valid
// because the tables live as long as the program.
const Labels& labels_for(std::string_view lang) {
  if (lang == "en") return EN;
  if (lang == "ja") return JA;
  return ZH_TW;
}

// Days since 1970-01-01 as a civil date (Howard Hinnant's algorithm).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
// Counts in years that start on 1 March, which puts the leap day at the end of the year and keeps
// it out of the month arithmetic. For 2026-05-01, days is 20574: shifted 740042, era 5, day of era
// 9557, year of era 26, day of year 61, month index 2, which gives day 1, month 5 and year 26 + 5
// * 400 = 2026.
CivilDate civil_from_days(std::int64_t days) {
  // Moves day 0 from 1970-01-01 to 0000-03-01, the start of a 400-year cycle.
  days += 719468;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative days are
  // lowered first to round down: -1 gives era -1, not 0. This keeps doe within 0 to 146096, as its
  // unsigned type needs.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days passed so far, one per 1460 days, except at the turn of a century and
  // again at the last day of the era, so that dividing by 365 gives the right year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, month lengths repeat in groups of five that add up to 153 days, so this linear
  // formula finds the month without a table: 0 is March, 11 is February.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year but belong to the next civil one, hence the
  // added 1.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Unix seconds as "2026-05-01" and "08:30:15", read at the given offset from UTC.
std::pair<std::string, std::string> date_and_time(std::int64_t seconds, long offset) {
  const std::int64_t shifted = seconds + offset;
  std::int64_t days = shifted / 86400;
  std::int64_t rest = shifted % 86400;
  // The remainder of a negative number is negative, so a moment before 1970 borrows a day: -1
  // becomes day -1 with 86399 seconds left, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CivilDate d = civil_from_days(days);
  char date[48];
  char time[48];
  std::snprintf(date, sizeof date, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month,
                d.day);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return {date, time};
}

// Rounds down to whole seconds, so a fraction is dropped and moments before 1970 move to the
// earlier second. An unreadable stamp gives nullopt, and each caller picks its own fallback:
// local_date returns an empty string, display_time_html shows the stamp as stored.
std::optional<std::int64_t> unix_seconds(const std::string& stamp) {
  const auto parsed = parse_iso8601(stamp);
  if (!parsed) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(parsed->time_since_epoch()).count();
}

}  // namespace

std::string utc_offset_text(long offset_seconds) {
  // The sign is taken off first and printed on its own, otherwise both the hours and the minutes
  // of a negative offset would carry it. -12600 seconds become 210 minutes and print as
  // "UTC-03:30". Odd seconds are dropped.
  const long minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", offset_seconds < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return text;
}

// The name is read once, here, but the offset is looked up anew for each moment asked about, so
// stamps on either side of a clock change each get the offset that applied then.
ReportTimeZone computer_time_zone() {
  return {local_time_zone_name(),
          [](std::int64_t seconds) { return local_time_at(static_cast<std::time_t>(seconds)).offset_seconds; }};
}

// The offset is captured by value because the returned function outlives this call.
ReportTimeZone fixed_time_zone(std::string name, long offset_seconds) {
  return {std::move(name), [offset_seconds](std::int64_t) { return offset_seconds; }};
}

// The day depends on the zone: 2026-05-01 20:00 UTC is already 2026-05-02 at UTC+08:00.
std::string local_date(const std::string& stamp, const ReportTimeZone& zone) {
  const auto seconds = unix_seconds(stamp);
  if (!seconds) return {};
  return date_and_time(*seconds, zone.offset_at(*seconds)).first;
}

namespace {

// "2026-05-01T08:30:15.123456+00:00" in Taipei as "2026-05-01 16:30:15 UTC+08:00" and, in
// brackets, "(2026-05-01 08:30:15 UTC)"; each on a line of its own in HTML.
std::string display_time_html(const std::string& stamp, const ReportTimeZone& zone) {
  const auto seconds = unix_seconds(stamp);
  // A stamp that cannot be read is shown as stored rather than left out. Escaped here because the
  // result is markup, which callers insert without escaping it again.
  if (!seconds) return html_escape(stamp);
  const long offset = zone.offset_at(*seconds);
  const auto [local_day, local_clock] = date_and_time(*seconds, offset);
  const auto [utc_day, utc_clock] = date_and_time(*seconds, 0);
  return "<span class=\"local\">" + local_day + " " + local_clock + " " + utc_offset_text(offset) +
         "</span> <span class=\"utc\">(" + utc_day + " " + utc_clock + " UTC)</span>";
}

// Counts whole minutes and drops the rest, and hours are not folded into days: 5459999 ms are 90
// minutes, shown as "1 h 30 min" in English.
std::string duration_text(std::int64_t ms, const Labels& l) {
  const std::int64_t minutes = ms / 60000;
  return std::to_string(minutes / 60) + " " + l.hours + " " + std::to_string(minutes % 60) + " " +
         l.minutes;
}

// Each cell carries its column's name, which a phone's one-column layout shows before it.
std::string row(std::initializer_list<std::pair<std::string, std::string>> cells) {
  std::string out = "<tr>";
  for (const auto& [label, content] : cells) {
    // Both parts go in as they are, the label inside a quoted attribute, so callers must pass them
    // already escaped.
    out += "<td data-label=\"" + label + "\">" + content + "</td>";
  }
  return out + "</tr>\n";
}

// The thead element matters on paper: the style sheet makes it a table-header-group, which is
// repeated on each page the table runs over. Names must already be escaped.
std::string head_row(std::initializer_list<std::string> names) {
  std::string out = "<thead><tr>";
  for (const std::string& name : names) out += "<th scope=\"col\">" + name + "</th>";
  return out + "</tr></thead>\n";
}

// Takes finished HTML for both parts, which lets a caller pass markup such as the strong element
// around the contact's name.
std::string summary_row(const std::string& name, const std::string& value) {
  return "<tr><th scope=\"row\">" + name + "</th><td>" + value + "</td></tr>\n";
}

// On paper: A4 with margins, tables kept whole where they fit. On a screen under 600 px: one
// column, each cell under its column's name. Long values (links, wallets) break anywhere.
constexpr const char* STYLE = R"css(
@page { size: A4; margin: 15mm; }
* { box-sizing: border-box; }
body { font-family: sans-serif; font-size: 11pt; color: #000; background: #fff; margin: 16px auto;
  padding: 0 8px; max-width: 180mm; line-height: 1.4; overflow-wrap: anywhere; }
h1 { font-size: 16pt; margin: 0 0 12px; }
h2 { font-size: 13pt; margin: 20px 0 8px; }
h3 { font-size: 11pt; margin: 12px 0 4px; }
table { border-collapse: collapse; width: 100%; margin-bottom: 12px; }
th, td { border: 1px solid #999; padding: 4px 6px; vertical-align: top; text-align: left; }
th { background: #eee; }
table.summary th { width: 30%; }
/* Columns of set widths: left to the browser, the unbreakable times took the page's width and a
   domain or a label shrank to a few letters a line. */
table.grid { table-layout: fixed; }
table.found th:nth-child(1), table.found th:nth-child(2) { width: 29%; }
table.found th:nth-child(3), table.found th:nth-child(4) { width: 17%; }
table.found th:nth-child(5) { width: 8%; }
table.talk th:nth-child(1) { width: 22%; }
table.talk th:nth-child(2) { width: 18%; }
table.grid th { overflow-wrap: normal; }
.value { font-family: monospace; word-break: break-all; }
.utc { color: #333; font-size: 9pt; }
.local, .utc { overflow-wrap: normal; }
.text { white-space: pre-wrap; }
.note { font-size: 9pt; color: #333; }
.where { border: 2px solid #000; padding: 8px 10px; }
@media print {
  body { margin: 0; padding: 0; max-width: none; font-size: 10pt; }
  tr, .where { break-inside: avoid; }
  /* A heading stays on the page of the table it names. */
  h2, h3 { break-after: avoid; page-break-after: avoid; }
  thead { display: table-header-group; }
}
@media screen and (max-width: 600px) {
  body { margin: 8px auto; font-size: 10.5pt; }
  table.grid, table.grid tbody, table.grid tr, table.grid td { display: block; width: 100%; }
  table.grid thead { display: none; }
  table.grid tr { border: 1px solid #999; margin-bottom: 8px; }
  table.grid td { border: none; border-bottom: 1px solid #ddd; }
  table.grid td::before { content: attr(data-label); display: block; font-weight: bold;
    font-size: 9pt; color: #333; }
  table.summary th { width: 40%; }
}
)css";

// A cell a spreadsheet would take for a formula (and so could run).
bool formula_like(const std::string& text) {
  return !text.empty() &&
         std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// Counted in characters of the text itself, before its quotes are doubled and the ="…" wrapping is
// added.
constexpr std::size_t SPREADSHEET_TEXT_CONSTANT_MAX = 255;

// Works in two layers whose order matters: first the text is made harmless as a formula, then the
// result is quoted for CSV. +886912345678 becomes ="+886912345678", and since that now holds
// quotes, the file gets "=""+886912345678""". Quoting first would put a quote in front and hide
// the leading sign from the formula test.
std::string csv_cell(std::string text) {
  if (formula_like(text)) {
    if (text.find_first_of("\r\n") == std::string::npos &&
        utf8_length(text) <= SPREADSHEET_TEXT_CONSTANT_MAX) {
      // ="…" with its quotes doubled: a text constant, shown as the text itself.
      std::string constant = "=\"";
      for (const char c : text) {
        if (c == '"') constant += '"';
        constant += c;
      }
      text = constant + "\"";
    } else {
      // Reached by text that is too long or spans lines. The apostrophe becomes the first
      // character, so the cell no longer starts with one a spreadsheet reads as a formula.
      text.insert(text.begin(), '\'');
    }
  }
  // Only a comma, a quote or a line break forces quoting; other cells are written bare.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The search goes on after the inserted text, so a replacement that itself contains the searched
// text is not replaced again and cannot loop. The searched text must not be empty, since an empty
// one matches at every position.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// For a message not from the scammer, a missing author counts as the model, so it is labelled as
// an automatic reply. The switch has no default; an enumerator added later would also end at that
// label until it gets a case.
const char* author_label(const Message& m, const Labels& l) {
  if (m.role == MessageRole::scammer) return l.them;
  switch (m.written_by.value_or(ReplyAuthor::model)) {
    case ReplyAuthor::user_edited:
      return l.us_edited;
    case ReplyAuthor::model_approved:
      return l.us_approved;
    case ReplyAuthor::model:
      break;
  }
  return l.us;
}

}  // namespace

// Keep in step with labels_for: a language accepted here but without a table there would come out
// in Chinese.
bool is_report_language(std::string_view lang) {
  return lang == "zh-TW" || lang == "en" || lang == "ja";
}

// Measures the whole span from first to last reply, pauses included, not the time spent typing.
// Missing or unreadable stamps, and a last reply earlier than the first, all give 0, so the result
// is never negative.
std::int64_t time_wasted_ms(const Target& target) {
  if (!target.first_reply_at || !target.last_reply_at) return 0;
  const auto first = parse_iso8601(*target.first_reply_at);
  const auto last = parse_iso8601(*target.last_reply_at);
  if (!first || !last || *last < *first) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*last - *first).count();
}

std::string report_file_stem(const Target& target, const std::vector<Message>& messages,
                             const ReportTimeZone& zone) {
  std::string stem = portable_file_name(target.name);
  // Keeps the stem from being empty, or from starting with the underscore of a date, when nothing
  // of the name is left.
  if (stem.empty()) stem = "target";
  if (!messages.empty()) {
    const std::string first = local_date(messages.front().created_at, zone);
    const std::string last = local_date(messages.back().created_at, zone);
    if (!first.empty()) stem += "_" + first;
    // Skipped when both messages fall on the same local day. If the first stamp is unreadable,
    // first is empty and a readable last date still goes in alone.
    if (!last.empty() && last != first) stem += "_" + last;
  }
  return stem;
}

std::string scam_report_html(const ScamReportData& data, std::string_view lang) {
  const Labels& l = labels_for(lang);
  // For labels and for values such as the target's ID; what the other side could have written goes
  // through shown instead.
  const auto e = [](std::string_view t) { return html_escape(t); };
  // What the other side wrote, with the characters that would act unseen shown as marks.
  const auto shown = [](std::string_view t) { return html_escape(mark_invisible_characters(t)); };
  // Returns finished markup with span elements, so its result must not go through e, which would
  // show the tags as text.
  const auto when = [&](const std::string& stamp) { return display_time_html(stamp, data.zone); };
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"" + std::string(l.html_lang) + "\">\n<head>\n";
  html += "<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Nothing on the page may load or run anything, whatever a stored text holds.
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src 'none'; form-action 'none'\">\n";
  html += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  html += "<title>" + e(l.title) + " — " + shown(data.target.name) + "</title>\n";
  html += std::string("<style>") + STYLE + "</style>\n</head>\n<body>\n";
  html += "<h1>" + e(l.title) + "</h1>\n";

  const auto now_seconds = std::chrono::floor<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Uses the offset in force now, while each row shows the one of its own moment. In a zone with
  // summer time, the summary may therefore name another offset than an older message does.
  const std::string zone_text =
      data.zone.name + " (" + utc_offset_text(data.zone.offset_at(now_seconds)) + ")";
  // The empty case has to be tested first, because front and back may not be called on an empty
  // vector.
  const std::string period = data.messages.empty()
                                 ? std::string("—")
                                 : when(data.messages.front().created_at) + " – " +
                                       when(data.messages.back().created_at);
  html += "<table class=\"summary\">\n";
  html += summary_row(e(l.contact), "<strong>" + shown(data.target.name) + "</strong>");
  html += summary_row(e(l.target_id), e(data.target.id));
  html += summary_row(e(l.period), period);
  html += summary_row(e(l.exchanges), std::to_string(data.target.round_trips));
  html += summary_row(e(l.time_wasted), e(duration_text(time_wasted_ms(data.target), l)));
  html += summary_row(e(l.time_zone), e(zone_text));
  html += summary_row(e(l.generated), when(data.generated_at));
  html += "</table>\n";
  // The zone is filled in before escaping, so its name is escaped along with the sentence around
  // it.
  html += "<p class=\"note\">" + e(replace_all(l.times_note, "{zone}", zone_text)) + "</p>\n";

  html += "<h2>" + e(l.indicators) + "</h2>\n";
  if (data.indicators.empty()) html += "<p>" + e(l.no_indicators) + "</p>\n";
  // One index picks both the kind and its heading, so INDICATOR_KINDS and the kinds of each label
  // table must keep the same order and length. The outer loop sets the order of the sections;
  // within one, indicators stay in the order they were given.
  for (std::size_t k = 0; k < INDICATOR_KINDS.size(); ++k) {
    // Points into data.indicators instead of copying; the vector is const here and outlives the
    // loop.
    std::vector<const TargetIndicator*> of_kind;
    for (const TargetIndicator& i : data.indicators) {
      if (i.kind == INDICATOR_KINDS[k]) of_kind.push_back(&i);
    }
    if (of_kind.empty()) continue;
    html += "<h3>" + e(l.kinds[k]) + "</h3>\n";
    html += "<table class=\"grid found\">\n";
    html += head_row({e(l.value), e(l.as_written), e(l.first_seen), e(l.last_seen), e(l.times_seen)});
    html += "<tbody>\n";
    for (const TargetIndicator* i : of_kind) {
      std::string value = "<span class=\"value\">" + shown(i->value) + "</span>";
      // Added after the span closes, so the monospace font and break-anywhere rule of a value do
      // not apply to the remark.
      if (i->source == IndicatorSource::screenshot) value += e(l.from_screenshot);
      // The cells must follow the order of head_row above: the heading shows on wide screens and
      // paper, the repeated labels on narrow screens, where the head is hidden.
      html += row({{e(l.value), value},
                   {e(l.as_written), shown(i->raw)},
                   {e(l.first_seen), when(i->first_seen_at)},
                   {e(l.last_seen), when(i->last_seen_at)},
                   {e(l.times_seen), std::to_string(i->seen_count)}});
    }
    html += "</tbody></table>\n";
  }

  html += "<h2>" + e(l.conversation) + "</h2>\n";
  if (data.messages.empty()) {
    html += "<p>" + e(l.no_messages) + "</p>\n";
  } else {
    html += "<table class=\"grid talk\">\n";
    html += head_row({e(l.time), e(l.who), e(l.text)});
    html += "<tbody>\n";
    for (const Message& m : data.messages) {
      // The text class keeps the line breaks and runs of spaces of a message, which HTML would
      // otherwise collapse.
      html += row({{e(l.time), when(m.created_at)},
                   {e(l.who), e(author_label(m, l))},
                   {e(l.text), "<span class=\"text\">" + shown(m.content) + "</span>"}});
    }
    html += "</tbody></table>\n";
  }
  html += "<p class=\"note\">" + e(l.note) + "</p>\n";
  html += "<h2>" + e(l.where_heading) + "</h2>\n";
  html += "<p class=\"where\">" + e(l.where_text) + "</p>\n";
  html += "</body>\n</html>\n";
  return html;
}

std::string indicators_csv(const std::vector<TargetIndicator>& indicators) {
  // The UTF-8 byte-order mark, by which spreadsheets recognise the encoding; without it Chinese or
  // Japanese text may be read in a local code page.
  std::string out = "\xEF\xBB\xBF";
  // The names must match the order in which the loop below appends its cells. With no indicators,
  // this line is the whole table.
  out +=
      "kind,value,raw,source,count,first_seen_at,last_seen_at,first_message_id,last_message_id,"
      "value_shown,raw_shown\r\n";
  // A missing message ID leaves the cell empty, which keeps it apart from a real ID of 0.
  const auto id = [](const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : std::string();
  };
  for (const TargetIndicator& i : indicators) {
    // The count and the IDs skip csv_cell because a plain integer holds no comma, quote or line
    // break.
    out += csv_cell(i.kind) + "," + csv_cell(i.value) + "," + csv_cell(i.raw) + "," +
           csv_cell(to_string(i.source)) + "," + std::to_string(i.seen_count) + "," +
           csv_cell(i.first_seen_at) + "," + csv_cell(i.last_seen_at) + "," +
           id(i.first_message_id) + "," + id(i.last_message_id) + "," +
           csv_cell(mark_invisible_characters(i.value)) + "," +
           csv_cell(mark_invisible_characters(i.raw)) + "\r\n";
  }
  return out;
}

}  // namespace pemble
