#pragma once

// Storage-internal: turning result rows into records, shared by the repository's source files.

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "storage/connection.h"
#include "storage/database.h"
#include "storage/records.h"

namespace pemble {

// Column lists in the tables' order, matching the readers below.
inline constexpr const char* TARGET_COLUMNS =
    "id, name, name_key, age_group, gender, persona_id, persona_source, weapon_id, weapon_source,"
    " reply_enabled, status, round_trips, first_reply_at, last_reply_at, ended_at, created_at, "
    "updated_at";
inline constexpr const char* MESSAGE_COLUMNS = "id, target_id, role, content, created_at, written_by";
inline constexpr const char* CUSTOM_ITEM_COLUMNS =
    "id, kind, name, name_key, text, image_data_url, source_base_id, created_at, updated_at";
inline constexpr const char* BASE_PERSONA_COLUMNS =
    "id, age_group, gender, name_zh_tw, name_en, name_ja, content_zh_tw, content_en, content_ja, "
    "image,"
    " sort_order, updated_at";

// A vocabulary's value in a text column: its word bound, its word read back (a stored word outside
// the vocabulary throws UnknownWordError).
template <VocabularyEnum E>
void bind_word(SQLite::Statement& statement, int index, E value) {
  statement.bind(index, std::string(word_of(value)));
}
template <VocabularyEnum E>
E read_word(const SQLite::Column& column) {
  return parse_word<E>(column.getString());
}
// A value's word as an SQL string literal, for the statements that name a stored value (the words
// hold no quote).
template <VocabularyEnum E>
std::string sql_word(E value) {
  return "'" + std::string(word_of(value)) + "'";
}

Target read_target(SQLite::Statement& row);
Message read_message(SQLite::Statement& row);
CustomItem read_custom_item(SQLite::Statement& row);
BasePersona read_base_persona(SQLite::Statement& row);

// Runs fn with the calling thread's connection in one connect scope, committing when fn returns.
template <typename Fn>
decltype(auto) with_connection(const Database& database, Fn&& fn) {
  auto scope = database.connect();
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&, Connection&>>) {
    fn(scope.connection());
    scope.commit();
  } else {
    decltype(auto) result = fn(scope.connection());
    scope.commit();
    return result;
  }
}

// Rounds to the nearest integer, halves to the even neighbour.
std::int64_t round_half_to_even(double value);

// A decimal integer with optional surrounding white space and sign; nullopt for anything else.
std::optional<std::int64_t> parse_decimal_integer(std::string_view text);

}  // namespace pemble
