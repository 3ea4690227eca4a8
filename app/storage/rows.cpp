/*
 * Turns the current row of a stepped statement into a record, and holds the number helpers for
 * stored values. The readers fetch columns by name, so a query may order them freely but must
 * select each one its reader uses. Vocabulary columns are parsed into enums and throw on an
 * unknown word, while columns that may be NULL become optionals.
 */
#include "storage/rows.h"

#include <charconv>
#include <cmath>

#include "storage/connection.h"
#include "support/text.h"

namespace pemble {

Target read_target(SQLite::Statement& row) {
  Target target;
  target.id = row.getColumn("id").getString();
  target.name = row.getColumn("name").getString();
  target.name_key = row.getColumn("name_key").getString();
  target.age_group = row.getColumn("age_group").getString();
  target.gender = row.getColumn("gender").getString();
  target.persona_id = row.getColumn("persona_id").getString();
  target.persona_source = read_word<CatalogSource>(row.getColumn("persona_source"));
  target.weapon_id = row.getColumn("weapon_id").getString();
  target.weapon_source = read_word<CatalogSource>(row.getColumn("weapon_source"));
  // SQLite has no boolean type; any non-zero integer counts as enabled.
  target.reply_enabled = row.getColumn("reply_enabled").getInt64() != 0;
  target.status = read_word<TargetStatus>(row.getColumn("status"));
  target.round_trips = row.getColumn("round_trips").getInt64();
  // getString would turn NULL into an empty string, so the times that may not have happened yet go
  // through optional_text.
  target.first_reply_at = optional_text(row.getColumn("first_reply_at"));
  target.last_reply_at = optional_text(row.getColumn("last_reply_at"));
  target.ended_at = optional_text(row.getColumn("ended_at"));
  target.created_at = row.getColumn("created_at").getString();
  target.updated_at = row.getColumn("updated_at").getString();
  return target;
}

Message read_message(SQLite::Statement& row) {
  Message message;
  message.id = row.getColumn("id").getInt64();
  message.target_id = row.getColumn("target_id").getString();
  message.role = read_word<MessageRole>(row.getColumn("role"));
  message.content = row.getColumn("content").getString();
  message.created_at = row.getColumn("created_at").getString();
  // Parsed only when present: read_word would hand a NULL to parse_word as an empty word instead
  // of leaving the field unset.
  if (const auto written_by = optional_text(row.getColumn("written_by")))
    message.written_by = parse_word<ReplyAuthor>(*written_by);
  return message;
}

CustomItem read_custom_item(SQLite::Statement& row) {
  CustomItem item;
  item.id = row.getColumn("id").getString();
  item.kind = read_word<ItemKind>(row.getColumn("kind"));
  item.name = row.getColumn("name").getString();
  item.name_key = row.getColumn("name_key").getString();
  item.text = row.getColumn("text").getString();
  item.image_data_url = optional_text(row.getColumn("image_data_url"));
  item.source_base_id = optional_text(row.getColumn("source_base_id"));
  item.created_at = row.getColumn("created_at").getString();
  item.updated_at = row.getColumn("updated_at").getString();
  return item;
}

BasePersona read_base_persona(SQLite::Statement& row) {
  BasePersona persona;
  persona.id = row.getColumn("id").getString();
  persona.age_group = row.getColumn("age_group").getString();
  persona.gender = row.getColumn("gender").getString();
  persona.name_zh_tw = row.getColumn("name_zh_tw").getString();
  persona.name_en = row.getColumn("name_en").getString();
  persona.name_ja = row.getColumn("name_ja").getString();
  persona.content_zh_tw = row.getColumn("content_zh_tw").getString();
  persona.content_en = row.getColumn("content_en").getString();
  persona.content_ja = row.getColumn("content_ja").getString();
  persona.image = row.getColumn("image").getString();
  persona.sort_order = row.getColumn("sort_order").getInt64();
  persona.updated_at = row.getColumn("updated_at").getString();
  return persona;
}

// floor goes towards minus infinity, so the fraction is at least 0 and below 1 for negative values
// too. 2.5 has the even floor 2 and stays 2; 3.5 has the odd floor 3 and becomes 4; -2.5 has the
// floor -3 and becomes -2.
std::int64_t round_half_to_even(double value) {
  double floor = std::floor(value);
  double fraction = value - floor;
  double rounded = floor;
  // fmod keeps the sign of its first argument and gives -1 for -3, hence the comparison with 0 and
  // not with 1.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0)) rounded = floor + 1.0;
  // The cast is defined only for results that fit in 64 bits, so callers must pass a finite value
  // in that range.
  return static_cast<std::int64_t>(rounded);
}

std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
  // digits is a view into this string, which therefore has to stay alive until the parse is done.
  std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Catches blank text as well as a sign with nothing after it.
  if (digits.empty()) return std::nullopt;
  // After the one sign removed above only digits may remain, which turns down "1.5", "+-5" and "1
  // 000".
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // from_chars accepts a minus but no plus, so only the minus is put back. Parsing it together
  // with the digits lets -9223372036854775808 through, whose digits alone would overflow.
  std::string signed_digits = (negative ? "-" : "") + std::string(digits);
  auto [end, error] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  // A number beyond 64 bits, such as 9223372036854775808, ends here as nullopt and is not clamped.
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size())
    return std::nullopt;
  return value;
}

}  // namespace pemble
