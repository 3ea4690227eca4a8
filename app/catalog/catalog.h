#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_personas.h"

namespace pemble {

// The fixed content Pemble ships with. Everything here is read-only: the texts are
// constant-initialised and the collections are built once on first use, so other static
// initialisers and any thread may read them.

// The rules for the language of the reply and of the incoming summary. Its first line is its
// heading; a stored template that lacks the heading gets the whole contract appended.
inline constexpr std::string_view REPLY_LANGUAGE_CONTRACT_HEADING = "回覆語言：";
extern const std::string_view REPLY_LANGUAGE_CONTRACT;

// Placeholders of the reply prompt template, filled by plain text replacement.
inline constexpr std::string_view PERSONA_TEXT_PLACEHOLDER = "{persona_text}";
inline constexpr std::string_view TOTAL_MESSAGES_PLACEHOLDER = "{total_messages}";

// The reply prompt template seeded into the database. It contains REPLY_LANGUAGE_CONTRACT once and
// the two placeholders, which are its only braces.
extern const std::string_view DEFAULT_SYSTEM_PROMPT_TEMPLATE;

// An id-keyed text mapping that keeps the catalog's order.
class CatalogTexts {
 public:
  using Entry = std::pair<std::string, std::string>;

  CatalogTexts() = default;
  explicit CatalogTexts(std::vector<Entry> entries);

  // The text of an id, or nullptr when the id is not in the mapping.
  const std::string* find(std::string_view id) const;
  bool contains(std::string_view id) const { return find(id) != nullptr; }

  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// The built-in stalling tactics, id to text, in catalog order. Their ids are the valid weapon ids
// of the "base" source; "persona-only" (the default tactic) has the empty text.
inline constexpr std::string_view DEFAULT_WEAPON_ID = "persona-only";
const CatalogTexts& base_weapon_text();

// A built-in tactic as the management page shows it: its name and text in the three languages. The
// zh-TW texts are base_weapon_text()'s.
struct BuiltinWeapon {
  std::string id;
  LocalizedText name;
  LocalizedText text;
};
const std::vector<BuiltinWeapon>& base_weapons();

// Each built-in persona id to its zh-TW content, in persona order; derived from base_personas().
// The reply client's persona source when it works without a repository.
const CatalogTexts& base_persona_text();

}  // namespace pemble
