#include "report/scam_report.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <map>

#include "report/indicators.h"
#include "support/text.h"
#include "support/time.h"

namespace pemble {
namespace {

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
  const char* from_screenshot;
  const char* conversation;
  const char* time;
  const char* who;
  const char* text;
  const char* them;
  const char* us;
  const char* no_messages;
  const char* note;
  const char* hours;
  const char* minutes;
  std::array<const char*, 9> kinds;  // in INDICATOR_KINDS order
};

const Labels ZH_TW{
    "zh-Hant-TW",
    "詐騙對話檢舉報告",
    "LINE 顯示名稱",
    "Pemble 目標編號",
    "期間",
    "往返次數",
    "拖住對方的時間",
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
    "沒有記錄的對話。",
    "以上資訊由 Pemble 從對方傳來的訊息自動擷取；標示由截圖辨識者可能有辨識錯誤，請對照對話原文。"
    "時間皆為世界協調時間（UTC）。",
    "小時",
    "分鐘",
    {"網址", "網域", "電子郵件", "LINE ID", "其他通訊軟體帳號", "電話號碼", "銀行帳戶",
     "加密貨幣錢包", "要求的金額"}};

const Labels EN{
    "en",
    "Scam conversation report",
    "Name shown in LINE",
    "Pemble target ID",
    "Period",
    "Exchanges",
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
    "No messages were recorded.",
    "Pemble extracted these items automatically from the other side's messages; items marked as "
    "recognised on a screenshot may contain recognition errors, so check them against the "
    "conversation. All times are UTC.",
    "h",
    "min",
    {"Web address", "Domain", "E-mail address", "LINE ID", "Messenger handle", "Phone number",
     "Bank account", "Crypto wallet", "Amount asked for"}};

const Labels JA{
    "ja",
    "詐欺の会話の報告書",
    "LINEの表示名",
    "Pemble のターゲットID",
    "期間",
    "やり取りの回数",
    "引き止めた時間",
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
    "記録された会話はありません。",
    "これらの情報は Pemble が相手のメッセージから自動で取り出したものです。スクリーンショットから"
    "認識したものには認識の誤りがあり得るため、会話の原文と照らし合わせてください。日時はすべて協定"
    "世界時（UTC）です。",
    "時間",
    "分",
    {"URL", "ドメイン", "メールアドレス", "LINE ID", "その他のメッセンジャーID", "電話番号",
     "銀行口座", "暗号資産ウォレット", "要求された金額"}};

const Labels& labels_for(std::string_view lang) {
  if (lang == "en") return EN;
  if (lang == "ja") return JA;
  return ZH_TW;
}

// "2026-05-01T08:30:15.123456+00:00" as "2026-05-01 08:30:15 UTC".
std::string display_time(const std::string& stamp) {
  if (stamp.size() < 19) return stamp;
  return stamp.substr(0, 10) + " " + stamp.substr(11, 8) + " UTC";
}

std::string duration_text(std::int64_t ms, const Labels& l) {
  const std::int64_t minutes = ms / 60000;
  return std::to_string(minutes / 60) + " " + l.hours + " " + std::to_string(minutes % 60) + " " +
         l.minutes;
}

constexpr const char* CELL = "border:1px solid #999;padding:4px 6px;vertical-align:top;";
constexpr const char* HEAD_CELL =
    "border:1px solid #999;padding:4px 6px;background:#eee;text-align:left;vertical-align:top;";

std::string row(std::initializer_list<std::string> cells, bool head = false) {
  std::string out = "<tr>";
  for (const std::string& c : cells) {
    out += std::string(head ? "<th style=\"" : "<td style=\"") + (head ? HEAD_CELL : CELL) + "\">" +
           c + (head ? "</th>" : "</td>");
  }
  return out + "</tr>\n";
}

std::string csv_cell(std::string text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool is_report_language(std::string_view lang) {
  return lang == "zh-TW" || lang == "en" || lang == "ja";
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::int64_t time_wasted_ms(const Target& target) {
  if (!target.first_reply_at || !target.last_reply_at) return 0;
  const auto first = parse_iso8601(*target.first_reply_at);
  const auto last = parse_iso8601(*target.last_reply_at);
  if (!first || !last || *last < *first) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*last - *first).count();
}

std::string scam_report_html(const ScamReportData& data, std::string_view lang) {
  const Labels& l = labels_for(lang);
  const auto e = [](std::string_view t) { return html_escape(t); };
  // What the other side wrote, with the characters that would act unseen shown as marks.
  const auto shown = [](std::string_view t) { return html_escape(mark_invisible_characters(t)); };
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"" + std::string(l.html_lang) + "\">\n<head>\n";
  html += "<meta charset=\"utf-8\">\n";
  // Nothing on the page may load or run anything, whatever a stored text holds.
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src 'none'; form-action 'none'\">\n";
  html += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  html += "<title>" + e(l.title) + " — " + shown(data.target.name) + "</title>\n</head>\n";
  html +=
      "<body style=\"font-family:sans-serif;font-size:11pt;color:#000;background:#fff;"
      "margin:16px;line-height:1.4;\">\n";
  html += "<h1 style=\"font-size:16pt;margin:0 0 12px;\">" + e(l.title) + "</h1>\n";

  const std::string from =
      data.messages.empty() ? "—" : display_time(data.messages.front().created_at);
  const std::string to =
      data.messages.empty() ? "—" : display_time(data.messages.back().created_at);
  html += "<table style=\"border-collapse:collapse;margin-bottom:16px;\">\n";
  html += row({e(l.contact), "<strong>" + shown(data.target.name) + "</strong>"});
  html += row({e(l.target_id), e(data.target.id)});
  html += row({e(l.period), e(from) + " – " + e(to)});
  html += row({e(l.exchanges), std::to_string(data.target.round_trips)});
  html += row({e(l.time_wasted), e(duration_text(time_wasted_ms(data.target), l))});
  html += row({e(l.generated), e(display_time(data.generated_at))});
  html += "</table>\n";

  html += "<h2 style=\"font-size:13pt;margin:16px 0 8px;\">" + e(l.indicators) + "</h2>\n";
  if (data.indicators.empty()) html += "<p>" + e(l.no_indicators) + "</p>\n";
  for (std::size_t k = 0; k < INDICATOR_KINDS.size(); ++k) {
    std::vector<const TargetIndicator*> of_kind;
    for (const TargetIndicator& i : data.indicators) {
      if (i.kind == INDICATOR_KINDS[k]) of_kind.push_back(&i);
    }
    if (of_kind.empty()) continue;
    html += "<h3 style=\"font-size:11pt;margin:12px 0 4px;\">" + e(l.kinds[k]) + "</h3>\n";
    html += "<table style=\"border-collapse:collapse;width:100%;\">\n";
    html +=
        row({e(l.value), e(l.as_written), e(l.first_seen), e(l.last_seen), e(l.times_seen)}, true);
    for (const TargetIndicator* i : of_kind) {
      std::string value =
          "<span style=\"font-family:monospace;word-break:break-all;\">" + shown(i->value) + "</span>";
      if (i->source == "screenshot") value += e(l.from_screenshot);
      html += row({value, shown(i->raw), e(display_time(i->first_seen_at)),
                   e(display_time(i->last_seen_at)), std::to_string(i->seen_count)});
    }
    html += "</table>\n";
  }

  html += "<h2 style=\"font-size:13pt;margin:20px 0 8px;\">" + e(l.conversation) + "</h2>\n";
  if (data.messages.empty()) {
    html += "<p>" + e(l.no_messages) + "</p>\n";
  } else {
    html += "<table style=\"border-collapse:collapse;width:100%;\">\n";
    html += row({e(l.time), e(l.who), e(l.text)}, true);
    for (const Message& m : data.messages) {
      const bool theirs = m.role == "scammer";
      html +=
          row({"<span style=\"white-space:nowrap;\">" + e(display_time(m.created_at)) + "</span>",
               e(theirs ? l.them : l.us),
               "<span style=\"white-space:pre-wrap;\">" + shown(m.content) + "</span>"});
    }
    html += "</table>\n";
  }
  html += "<p style=\"font-size:9pt;color:#333;margin-top:16px;\">" + e(l.note) + "</p>\n";
  html += "</body>\n</html>\n";
  return html;
}

std::string indicators_csv(const std::vector<TargetIndicator>& indicators) {
  std::string out = "\xEF\xBB\xBF";
  out +=
      "kind,value,raw,source,count,first_seen_at,last_seen_at,first_message_id,last_message_id,"
      "value_shown,raw_shown\r\n";
  const auto id = [](const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : std::string();
  };
  for (const TargetIndicator& i : indicators) {
    out += csv_cell(i.kind) + "," + csv_cell(i.value) + "," + csv_cell(i.raw) + "," +
           csv_cell(i.source) + "," + std::to_string(i.seen_count) + "," +
           csv_cell(i.first_seen_at) + "," + csv_cell(i.last_seen_at) + "," +
           id(i.first_message_id) + "," + id(i.last_message_id) + "," +
           csv_cell(mark_invisible_characters(i.value)) + "," +
           csv_cell(mark_invisible_characters(i.raw)) + "\r\n";
  }
  return out;
}

}  // namespace pemble
