#include <gtest/gtest.h>

#include "api_harness.h"
#include "support/text.h"

namespace pemble::test {
namespace {

// A target whose stored texts try to break out of the page: the report must show them as text.
struct ReportHarness {
  ApiHarness api;
  std::string id;

  ReportHarness() {
    id = api.send_json("POST", "/api/targets", target_body("Lee")).json["id"];
    api.send_json("PUT", "/api/targets/" + id, target_body("<script>alert(1)</script> 李\"'"));
    api.repository().record_exchange(id, "加我賴 <img src=x onerror=alert(2)> lee8888", "好");
    api.repository().record_exchange(id, "匯到 822 帳號", "等等");
    const auto incoming = api.repository().list_incoming_messages_after(id, 0);
    api.repository().record_indicator_sightings(
        id, incoming[0].id, incoming[0].created_at,
        {{"line_id", "lee8888", "加我賴 lee8888", "message"},
         {"phone", "+886912345678", "0912-345-678", "screenshot"}});
    api.repository().record_indicator_sightings(
        id, incoming[1].id, incoming[1].created_at,
        {{"bank_account", "TW 822 123456789012", "=HYPERLINK(\"http://x\",\"a,b\")", "message"},
         {"line_id", "lee8888", "lee8888", "message"}});
  }
};

TEST(Reports, IndicatorsListWhatTheTargetRevealedInTheOrderFirstSeen) {
  ReportHarness h;
  const Reply reply = h.api.get("/api/targets/" + h.id + "/indicators");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json["targetId"], h.id);
  const Json& list = reply.json["indicators"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["kind"], "line_id");
  EXPECT_EQ(list[0]["count"], 2);
  EXPECT_EQ(list[0]["firstMessageId"], 1);
  EXPECT_EQ(list[0]["lastMessageId"], 3);
  EXPECT_EQ(list[1]["source"], "screenshot");
  EXPECT_EQ(list[2]["value"], "TW 822 123456789012");
  EXPECT_EQ(h.api.get("/api/targets/target-none/indicators").json, error_json("target_not_found"));
}

TEST(Reports, TheHtmlReportIsAPlainPageInEachLanguageWithEveryStoredTextEscaped) {
  ReportHarness h;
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
    EXPECT_EQ(reply.headers.find("Content-Disposition")->second,
              "attachment; filename=\"pemble-report-" + h.id + "." + c.lang + ".html\"");
    const std::string& page = reply.body;
    EXPECT_NE(page.find(std::string("<html lang=\"") + c.html_lang + "\">"), std::string::npos);
    EXPECT_NE(page.find(c.bank_heading), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; 李&quot;&#39;"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    EXPECT_NE(page.find("+886912345678"), std::string::npos);
    EXPECT_NE(page.find("匯到 822 帳號"), std::string::npos) << "the whole conversation";
    // Nothing that runs or loads: no script, no outside resource, no link, no style sheet.
    std::string lower = ascii_lower(page);
    for (const char* banned :
         {"<script", "<img", "<link", "href=", "<iframe", "@import"}) {
      EXPECT_EQ(lower.find(banned), std::string::npos) << banned;
    }
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  }
  const Reply fallback = h.api.get("/api/targets/" + h.id + "/report");
  EXPECT_NE(fallback.body.find("<html lang=\"zh-Hant-TW\">"), std::string::npos);
}

TEST(Reports, CsvCellsCannotRunAsSpreadsheetFormulas) {
  ReportHarness h;
  const Reply reply = h.api.get("/api/targets/" + h.id + "/report?format=csv");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
  const std::string& csv = reply.body;
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBFkind,value,raw,source,count,", 0), 0u);
  EXPECT_NE(csv.find(",'+886912345678,"), std::string::npos);
  EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"http://x\"\",\"\"a,b\"\")\","), std::string::npos);
  EXPECT_EQ(csv.find(",=HYPERLINK"), std::string::npos);
  EXPECT_EQ(csv.find(",\"=HYPERLINK"), std::string::npos);
}

TEST(Reports, TheJsonReportSummarisesTheTargetAndItsIndicators) {
  ReportHarness h;
  const Reply reply = h.api.get("/api/targets/" + h.id + "/report?format=json&lang=en");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json["target"]["id"], h.id);
  EXPECT_EQ(reply.json["exchanges"], 2);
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
  api.repository().record_indicator_sightings(id, incoming[0].id, incoming[0].created_at,
                                              {{"domain", "evil.com", raw, "message"}});
  const std::string rlo = "\u202E", zwsp = "\u200B", zwj = "\u200D";
  const std::string shown_raw = "evil⟨U+200B⟩[dot]⟨U+200D⟩com";

  const std::string page = api.get("/api/targets/" + id + "/report?lang=en").body;
  EXPECT_NE(page.find("<strong>Kevin⟨U+202E⟩gnp.exe</strong>"), std::string::npos);
  EXPECT_NE(page.find("account ⟨U+202E⟩4321-8765"), std::string::npos);
  EXPECT_NE(page.find(shown_raw), std::string::npos);
  for (const std::string& hidden : {rlo, zwsp, zwj}) EXPECT_EQ(page.find(hidden), std::string::npos);

  const std::string csv = api.get("/api/targets/" + id + "/report?format=csv").body;
  const std::string header = csv.substr(0, csv.find("\r\n"));
  EXPECT_EQ(header,
            "\xEF\xBB\xBFkind,value,raw,source,count,first_seen_at,last_seen_at,first_message_id,"
            "last_message_id,value_shown,raw_shown");
  const std::string line = csv.substr(header.size() + 2);
  EXPECT_EQ(line.rfind("domain,evil.com," + raw + ",message,", 0), 0u) << line;
  EXPECT_NE(line.find(",evil.com," + shown_raw + "\r\n"), std::string::npos) << line;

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
  const Reply lang = h.api.get("/api/targets/" + h.id + "/report?lang=fr");
  EXPECT_EQ(lang.status, 422);
  EXPECT_EQ(lang.json["detail"][0]["loc"], Json::array({"query", "lang"}));
  const Reply format = h.api.get("/api/targets/" + h.id + "/report?format=pdf");
  EXPECT_EQ(format.status, 422);
  EXPECT_EQ(format.json["detail"][0]["loc"], Json::array({"query", "format"}));
  const Reply missing = h.api.get("/api/targets/target-none/report?lang=en");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json, error_json("target_not_found"));
  const Reply foreign =
      h.api.get("/api/targets/" + h.id + "/report", {{"Host", "evil.example:8891"}});
  EXPECT_EQ(foreign.status, 403);
}

}  // namespace
}  // namespace pemble::test
