/*
 * Tests the indicator list, the report in its HTML, CSV and JSON forms, and the conversation
 * export, all over HTTP. Targets are made through the API, while messages and indicator sightings
 * go straight into the repository, since they have to exist before a report is requested.
 * Sightings refer to stored incoming messages, so exchanges are recorded first and read back for
 * their ids. The checks look for exact fragments in the output: stored text must appear escaped
 * for its format, and forms that a browser or spreadsheet would act on must be absent.
 */
#include <gtest/gtest.h>


#include "api_harness.h"
#include "common/scoped_environment.h"
#include "support/text.h"

namespace pemble::test {
namespace {

// A target whose stored texts try to break out of the page: the report must show them as text.
struct ReportHarness {
  ApiHarness api;
  std::string id;

  // The steps depend on each other: the id comes from the POST, the PUT gives that target a name
  // full of markup, and the sightings need the ids and times of recorded messages. An exchange
  // stores two messages, so the incoming ones have the ids 1 and 3. The four sightings make three
  // indicators, because the same line_id is seen in both messages.
  ReportHarness() {
    id = api.send_json("POST", "/api/targets", target_body("Lee")).json["id"];
    api.send_json("PUT", "/api/targets/" + id, target_body("<script>alert(1)</script> 李\"'"));
    api.repository().record_exchange(id, "加我賴 <img src=x onerror=alert(2)> lee8888", "好");
    api.repository().record_exchange(id, "匯到 822 帳號", "等等");
    const auto incoming = api.repository().list_incoming_messages_after(id, 0);
    api.repository().record_indicator_sightings(
        id, incoming[0].id, incoming[0].created_at,
        {{"line_id", "lee8888", "加我賴 lee8888", IndicatorSource::message},
         {"phone", "+886912345678", "0912-345-678", IndicatorSource::screenshot}});
    // The raw text of the bank account is a spreadsheet formula holding quotes and a comma, so the
    // CSV test meets formula handling and CSV quoting in one cell.
    api.repository().record_indicator_sightings(
        id, incoming[1].id, incoming[1].created_at,
        {{"bank_account", "TW 822 123456789012", "=HYPERLINK(\"http://x\",\"a,b\")",
          IndicatorSource::message},
         {"line_id", "lee8888", "lee8888", IndicatorSource::message}});
  }
};

TEST(Reports, IndicatorsListWhatTheTargetRevealedInTheOrderFirstSeen) {
  ReportHarness h;
  const Reply reply = h.api.get("/api/targets/" + h.id + "/indicators");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json["targetId"], h.id);
  const Json& list = reply.json["indicators"];
  // Stops the test on a wrong size, since the entries are indexed below.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["kind"], "line_id");
  EXPECT_EQ(list[0]["count"], 2);
  EXPECT_EQ(list[0]["firstMessageId"], 1);
  // The repeated sighting moves lastMessageId to 3 and the count to 2, but the entry keeps its
  // first place in the list.
  EXPECT_EQ(list[0]["lastMessageId"], 3);
  EXPECT_EQ(list[1]["source"], "screenshot");
  EXPECT_EQ(list[2]["value"], "TW 822 123456789012");
  EXPECT_EQ(h.api.get("/api/targets/target-none/indicators").json, error_json("target_not_found"));
}

TEST(Reports, TheHtmlReportIsAPlainPageInEachLanguageWithEveryStoredTextEscaped) {
  ReportHarness h;
  // The language asked for and the page's lang attribute can differ: zh-TW yields zh-Hant-TW.
  const struct {
    const char* lang;
    const char* bank_heading;
    const char* html_lang;
  } cases[] = {
      {"zh-TW", "銀行帳戶", "zh-Hant-TW"}, {"en", "Bank account", "en"}, {"ja", "銀行口座", "ja"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const Reply reply = h.api.get("/api/targets/" + h.id + "/report?lang=" + c.lang);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.find("Content-Type")->second, "text/html; charset=utf-8");
    // The header ends with the unquoted filename* form, so the suffix is its very last text with
    // no closing quote.
    EXPECT_TRUE(reply.headers.find("Content-Disposition")->second.ends_with(
        std::string(".") + c.lang + ".html"));
    const std::string& page = reply.body;
    EXPECT_NE(page.find(std::string("<html lang=\"") + c.html_lang + "\">"), std::string::npos);
    EXPECT_NE(page.find(c.bank_heading), std::string::npos);
    // The name was stored with raw <, >, double and single quotes, and each must come out as its
    // entity.
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; 李&quot;&#39;"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    // The normalised value, while the sighting's raw text was 0912-345-678.
    EXPECT_NE(page.find("+886912345678"), std::string::npos);
    EXPECT_NE(page.find("匯到 822 帳號"), std::string::npos) << "the whole conversation";
    // Nothing that runs or loads: no script, no outside resource, no link, no style sheet.
    std::string lower = ascii_lower(page);
    // Searched in a lower-cased copy, so <SCRIPT would be found as well. The escaped conversation
    // holds &lt;img, which does not match <img.
    for (const char* banned :
         {"<script", "<img", "<link", "href=", "<iframe", "@import"}) {
      EXPECT_EQ(lower.find(banned), std::string::npos) << banned;
    }
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  }
  // Without a lang parameter the report falls back to Traditional Chinese.
  const Reply fallback = h.api.get("/api/targets/" + h.id + "/report");
  EXPECT_NE(fallback.body.find("<html lang=\"zh-Hant-TW\">"), std::string::npos);
}

TEST(Reports, CsvCellsCannotRunAsSpreadsheetFormulas) {
  ReportHarness h;
  const Reply reply = h.api.get("/api/targets/" + h.id + "/report?format=csv");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
  const std::string& csv = reply.body;
  // rfind with position 0 tests the start of the text: the UTF-8 byte order mark, then the column
  // names. A hex escape takes in all hex digits that follow it, and \xBF ends here just because k
  // is not one. A first column starting with a to f would need the literal split.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBFkind,value,raw,source,count,", 0), 0u);
  // A text constant the spreadsheet shows as the text alone: no apostrophe to be seen.
  EXPECT_NE(csv.find(",\"=\"\"+886912345678\"\"\","), std::string::npos);
  EXPECT_EQ(csv.find("'+886"), std::string::npos);
  // The formula's own quotes doubled inside the constant, and those again for the CSV.
  EXPECT_NE(
      csv.find(",\"=\"\"=HYPERLINK(\"\"\"\"http://x\"\"\"\",\"\"\"\"a,b\"\"\"\")\"\"\","),
      std::string::npos);
  EXPECT_EQ(csv.find(",=HYPERLINK"), std::string::npos);
  // Quoting a cell does not stop a spreadsheet from evaluating it, so the quoted form is ruled out
  // too. The accepted cell starts with ="" before the inner formula and matches neither search.
  EXPECT_EQ(csv.find(",\"=HYPERLINK"), std::string::npos);
}

TEST(Reports, ACellTooLongForATextConstantKeepsTheApostrophe) {
  ReportHarness h;
  const auto incoming = h.api.repository().list_incoming_messages_after(h.id, 0);
  // This makes 301 characters, more than the 255 that common spreadsheet programs take in one text
  // constant of a formula.
  const std::string long_raw = "=" + std::string(300, 'x');
  h.api.repository().record_indicator_sightings(
      h.id, incoming[1].id, incoming[1].created_at,
      {{"email", "a@b.example", long_raw, IndicatorSource::message},
       {"domain", "b.example", "@b\nexample", IndicatorSource::message}});
  const std::string csv = h.api.get("/api/targets/" + h.id + "/report?format=csv").body;
  // The long text has no comma, quote or line break, so its cell stands without CSV quotes.
  EXPECT_NE(csv.find(",'" + long_raw + ","), std::string::npos);
  // A short text can need the apostrophe as well: this one starts with @ and contains a line
  // break, and the break is what calls for the quotes around the cell.
  EXPECT_NE(csv.find(",\"'@b\nexample\","), std::string::npos);
}

// Times are the computer's local time, named by its zone and offset, with UTC in brackets; the
// file names carry the contact's name and the local dates of the period.
TEST(Reports, TimesAndFileNamesFollowTheComputersTimeZone) {
  ApiHarness api;
  const std::string id = api.send_json("POST", "/api/targets", target_body("王 小明")).json["id"];
  // The time is chosen near midnight: 15:30 UTC is 23:30 on 1 May at +08:00 but 00:30 on 2 May at
  // +09:00. The first date in the file name therefore changes with the zone, while the second
  // message falls on 3 May in both.
  api.repository().add_message(id, MessageRole::scammer, "你好",
                               std::string("2026-05-01T15:30:00+00:00"));
  api.repository().add_message(id, MessageRole::assistant, "哪位？",
                               std::string("2026-05-03T02:00:00+00:00"));
  const struct {
    const char* zone;
    const char* first_local;
    const char* zone_row;
    const char* stem;
  } cases[] = {
      {"Asia/Taipei", "2026-05-01 23:30:00 UTC+08:00", "Asia/Taipei (UTC+08:00)",
       "王 小明_2026-05-01_2026-05-03"},
      {"Asia/Tokyo", "2026-05-02 00:30:00 UTC+09:00", "Asia/Tokyo (UTC+09:00)",
       "王 小明_2026-05-02_2026-05-03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // Must be in place before the requests of this pass, because the report is rendered in the
    // zone that holds at that moment.
    ScopedVariable tz("TZ", c.zone);
    const Reply page = api.get("/api/targets/" + id + "/report?lang=en");
    EXPECT_NE(page.body.find(std::string("<span class=\"local\">") + c.first_local +
                             "</span> <span class=\"utc\">(2026-05-01 15:30:00 UTC)</span>"),
              std::string::npos);
    EXPECT_NE(page.body.find(c.zone_row), std::string::npos);
    EXPECT_NE(page.body.find(std::string("local times of this computer&#39;s time zone, ") + c.zone_row),
              std::string::npos);
    EXPECT_EQ(page.body.find("All times are UTC"), std::string::npos);
    const Json zone = api.get("/api/targets/" + id + "/report?format=json").json["timeZone"];
    // Joins the two JSON members into the form the HTML page prints, so one expected string serves
    // both formats.
    EXPECT_EQ(zone["name"].get<std::string>() + " (" + zone["utcOffset"].get<std::string>() + ")",
              c.zone_row);

    // The test's HTTP client decodes percent escapes in header values (a browser reads them):
    // "filename*" arrives as the name itself.
    const std::string fallback = std::string("_ __") + (c.stem + std::string("王 小明").size());
    // The four downloads share one stem and differ in the suffix alone.
    for (const auto& [path, suffix] : std::vector<std::pair<std::string, std::string>>{
             {"/report?lang=en", ".en.html"},
             {"/report?format=json", ".report.json"},
             {"/report?format=csv", ".indicators.csv"},
             {"/export", ".conversation.json"}}) {
      SCOPED_TRACE(path);
      const Reply reply = api.get("/api/targets/" + id + path);
      ASSERT_EQ(reply.status, 200);
      // The plain filename replaces each non-ASCII character with one underscore and keeps the
      // space. The name takes 10 bytes in UTF-8 (3 + 1 + 3 + 3), so the stem is cut there and "_
      // __" put in front, giving "_ ___2026-05-01_2026-05-03" for the first zone.
      EXPECT_EQ(reply.headers.find("Content-Disposition")->second,
                "attachment; filename=\"" + fallback + suffix + "\"; filename*=UTF-8''" + c.stem +
                    suffix);
    }
  }
}

// Each reply says who wrote it: the model on its own, the model's draft as the user approved it,
// or the user's edit of it.
TEST(Reports, EachReplyIsLabelledByWhoWroteIt) {
  ApiHarness api;
  const std::string id = api.send_json("POST", "/api/targets", target_body("Lee")).json["id"];
  // Passes no author, and the export below shows such a reply as written by "model".
  api.repository().record_exchange(id, "hello", "who is this?");
  api.repository().record_exchange(id, "your parcel", "which parcel?", ReplyAuthor::model_approved);
  api.repository().record_exchange(id, "pay now", "my daughter will call you", ReplyAuthor::user_edited);
  const struct {
    const char* lang;
    std::vector<std::string> labels;
  } cases[] = {
      {"en",
       {"This side (Pemble&#39;s automatic reply)", "This side (written by Pemble, approved by you)",
        "This side (edited by you)"}},
      {"zh-TW", {"本方（Pemble 自動回覆）", "本方（Pemble 擬稿，經你核准後送出）", "本方（你修改後送出）"}},
      {"ja", {"こちら（Pemble の自動返信）", "こちら（Pemble の下書きをあなたが承認）", "こちら（あなたが編集して送信）"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const std::string page = api.get("/api/targets/" + id + "/report?lang=" + c.lang).body;
    std::size_t at = 0;
    for (const std::string& label : c.labels) {
      // Each search starts where the previous label was found, so the labels must appear in the
      // order of the exchanges.
      at = page.find(label, at);
      ASSERT_NE(at, std::string::npos) << label;
    }
  }
  const Json messages = api.get("/api/targets/" + id + "/export").json["messages"];
  // Incoming messages sit at the even positions 0, 2 and 4 and have no author; the replies are at
  // 1, 3 and 5.
  EXPECT_EQ(messages[0]["written_by"], nullptr);
  EXPECT_EQ(messages[1]["written_by"], "model");
  EXPECT_EQ(messages[3]["written_by"], "model_approved");
  EXPECT_EQ(messages[5]["written_by"], "user_edited");
}

// Where to report, for the reader of each language: Taiwan's 165, Japan's #9110 and 188, and the
// local police elsewhere; each page uses the management page's own words (對象 for a target).
TEST(Reports, EachLanguageSaysWhereToReport) {
  ReportHarness h;
  const struct {
    const char* lang;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {"zh-TW", {"165", "警察局", "對象", "來回次數", "浪費詐騙者的時間"}, {"#9110", "目標"}},
      {"ja", {"#9110", "188", "警察署", "往復回数"}, {"165"}},
      {"en", {"local police", "165 in Taiwan", "#9110", "Round trips"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const std::string page = h.api.get("/api/targets/" + h.id + "/report?lang=" + c.lang).body;
    // Keeps the page from the reporting paragraph to its end, and the absent words are searched in
    // that part alone, while the present ones may stand anywhere. On a page without the paragraph,
    // substr throws and the test fails.
    const std::string where = page.substr(page.find("<p class=\"where\">"));
    for (const char* text : c.present) EXPECT_NE(page.find(text), std::string::npos) << text;
    for (const char* text : c.absent) EXPECT_EQ(where.find(text), std::string::npos) << text;
  }
  // The word is looked for again in the complete Chinese page, including the part before the
  // paragraph that the loop leaves out.
  const std::string zh = h.api.get("/api/targets/" + h.id + "/report?lang=zh-TW").body;
  EXPECT_EQ(zh.find("目標"), std::string::npos);
}

TEST(Reports, TheJsonReportSummarisesTheTargetAndItsIndicators) {
  ReportHarness h;
  const Reply reply = h.api.get("/api/targets/" + h.id + "/report?format=json&lang=en");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json["target"]["id"], h.id);
  EXPECT_EQ(reply.json["exchanges"], 2);
  // The values depend on when the test runs, so just their types are checked.
  EXPECT_TRUE(reply.json["timeWastedMs"].is_number_integer());
  EXPECT_TRUE(reply.json["period"]["from"].is_string());
  EXPECT_EQ(reply.json["indicators"].size(), 3u);
}

// What the other side wrote can hold characters that turn or hide text: the page and the display
// columns show them as marks, and the columns programs read keep the text as written.
TEST(Reports, InvisibleCharactersShowAsMarksWhileTheDataKeepsThem) {
  ApiHarness api;
  const std::string name = "Kevin\u202Egnp.exe";
  const std::string id = api.send_json("POST", "/api/targets", target_body(name)).json["id"];
  api.repository().record_exchange(id, "account \u202E4321-8765", "ok");
  const auto incoming = api.repository().list_incoming_messages_after(id, 0);
  const std::string raw = "evil\u200B[dot]\u200Dcom";
  api.repository().record_indicator_sightings(
      id, incoming[0].id, incoming[0].created_at,
      {{"domain", "evil.com", raw, IndicatorSource::message}});
  const std::string rlo = "\u202E", zwsp = "\u200B", zwj = "\u200D";
  const std::string shown_raw = "evil⟨U+200B⟩[dot]⟨U+200D⟩com";

  const std::string page = api.get("/api/targets/" + id + "/report?lang=en").body;
  EXPECT_NE(page.find("<strong>Kevin⟨U+202E⟩gnp.exe</strong>"), std::string::npos);
  EXPECT_NE(page.find("account ⟨U+202E⟩4321-8765"), std::string::npos);
  EXPECT_NE(page.find(shown_raw), std::string::npos);
  // Finding the marks is not enough: the characters themselves must be gone from the page.
  for (const std::string& hidden : {rlo, zwsp, zwj}) EXPECT_EQ(page.find(hidden), std::string::npos);

  const std::string csv = api.get("/api/targets/" + id + "/report?format=csv").body;
  const std::string header = csv.substr(0, csv.find("\r\n"));
  EXPECT_EQ(header,
            "\xEF\xBB\xBFkind,value,raw,source,count,first_seen_at,last_seen_at,first_message_id,"
            "last_message_id,value_shown,raw_shown");
  // Skips the header and the two bytes of its line ending, leaving the single data row.
  const std::string line = csv.substr(header.size() + 2);
  EXPECT_EQ(line.rfind("domain,evil.com," + raw + ",message,", 0), 0u) << line;
  // The display columns close the row. The value holds no hidden character, so its shown form
  // equals it, while the raw text gets marks.
  EXPECT_NE(line.find(",evil.com," + shown_raw + "\r\n"), std::string::npos) << line;

  // The JSON report carries both forms side by side, the stored text under the plain key and the
  // marked text under the key ending in Shown.
  const Json report = api.get("/api/targets/" + id + "/report?format=json").json;
  EXPECT_EQ(report["target"]["name"], name);
  EXPECT_EQ(report["target"]["nameShown"], "Kevin⟨U+202E⟩gnp.exe");
  EXPECT_EQ(report["indicators"][0]["raw"], raw);
  EXPECT_EQ(report["indicators"][0]["rawShown"], shown_raw);
  EXPECT_EQ(report["indicators"][0]["valueShown"], "evil.com");
  // The data the program keeps is unchanged.
  EXPECT_EQ(api.repository().list_messages(id)[0].content, "account \u202E4321-8765");
}

TEST(Reports, BadQueriesAndUnknownTargetsAnswerWithTheUsualBodies) {
  ReportHarness h;
  // A bad query parameter gives the same detail layout as a bad body, with "query" in place of
  // "body" as the first part of the location.
  const Reply lang = h.api.get("/api/targets/" + h.id + "/report?lang=fr");
  EXPECT_EQ(lang.status, 422);
  EXPECT_EQ(lang.json["detail"][0]["loc"], Json::array({"query", "lang"}));
  const Reply format = h.api.get("/api/targets/" + h.id + "/report?format=pdf");
  EXPECT_EQ(format.status, 422);
  EXPECT_EQ(format.json["detail"][0]["loc"], Json::array({"query", "format"}));
  const Reply missing = h.api.get("/api/targets/target-none/report?lang=en");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json, error_json("target_not_found"));
  // The target exists and the path is valid, so the foreign Host header alone accounts for the
  // 403.
  const Reply foreign =
      h.api.get("/api/targets/" + h.id + "/report", {{"Host", "evil.example:8891"}});
  EXPECT_EQ(foreign.status, 403);
}

}  // namespace
}  // namespace pemble::test
