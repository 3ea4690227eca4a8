#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json.h"

namespace pemble {

// A closed set of words the program stores, sends and shows (statuses, modes, kinds, roles): an
// `enum class` whose enumerators run 0, 1, 2, ... and one table that spells each of them. The
// table is the only place a word is written; make_vocabulary refuses at compile time a table out
// of the enum's order, with a gap, an empty word, a quote or a word twice.

template <typename E>
struct VocabularyEntry {
  E value;
  std::string_view text;
};

template <typename E, std::size_t N>
struct Vocabulary {
  std::string_view what;  // what the words are, for errors: "target status"
  std::array<VocabularyEntry<E>, N> entries;
};

template <typename E, std::size_t N>
consteval Vocabulary<E, N> make_vocabulary(std::string_view what,
                                           const VocabularyEntry<E> (&entries)[N]) {
  Vocabulary<E, N> vocabulary{what, {}};
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(entries[i].value) != i)
      throw std::logic_error("vocabulary entries must follow the enum's order");
    if (entries[i].text.empty()) throw std::logic_error("vocabulary word is empty");
    // Statements name stored words as SQL literals: a quote would end one.
    if (entries[i].text.find('\'') != std::string_view::npos)
      throw std::logic_error("vocabulary word with a quote");
    for (std::size_t j = 0; j < i; ++j)
      if (entries[j].text == entries[i].text) throw std::logic_error("vocabulary word twice");
    vocabulary.entries[i] = entries[i];
  }
  return vocabulary;
}

// Each vocabulary's enum names its table by specialising this, next to both:
//   template <>
//   struct VocabularyTable<TargetStatus> {
//     static constexpr const auto& table = TARGET_STATUSES;
//   };
template <typename E>
struct VocabularyTable;
template <typename E>
concept VocabularyEnum = std::is_enum_v<E> && requires {
  VocabularyTable<E>::table;
};

// A word that is none of a vocabulary's: "unknown target status: \"Active\"".
class UnknownWordError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

template <VocabularyEnum E>
constexpr const auto& vocabulary_of() {
  return VocabularyTable<E>::table;
}

// A value's word. A value outside the table (an enumerator added without its word, or a cast
// number) throws std::out_of_range.
template <VocabularyEnum E>
constexpr std::string_view word_of(E value) {
  const auto& entries = vocabulary_of<E>().entries;
  const auto index = static_cast<std::size_t>(value);
  if (index >= entries.size())
    throw std::out_of_range("no word for a " + std::string(vocabulary_of<E>().what));
  return entries[index].text;
}

template <VocabularyEnum E>
std::string to_string(E value) {
  return std::string(word_of(value));
}

// The value a word spells, compared exactly (no case folding, no trimming); nullopt for any other.
template <VocabularyEnum E>
constexpr std::optional<E> find_word(std::string_view text) {
  for (const auto& entry : vocabulary_of<E>().entries)
    if (entry.text == text) return entry.value;
  return std::nullopt;
}

// As find_word, but a word outside the vocabulary throws UnknownWordError.
template <VocabularyEnum E>
E parse_word(std::string_view text) {
  if (const auto value = find_word<E>(text)) return *value;
  throw UnknownWordError("unknown " + std::string(vocabulary_of<E>().what) + ": \"" +
                         std::string(text) + "\"");
}

// A vocabulary's value is its word in JSON (nlohmann finds these by argument-dependent lookup), so
// that no value is ever written as its enumerator's number; reading an unknown word throws
// UnknownWordError.
template <VocabularyEnum E>
void to_json(Json& json, E value) {
  json = word_of(value);
}
template <VocabularyEnum E>
void from_json(const Json& json, E& value) {
  value = parse_word<E>(json.get<std::string>());
}

// In test failures and logs, the word.
template <VocabularyEnum E>
std::ostream& operator<<(std::ostream& out, E value) {
  return out << word_of(value);
}

}  // namespace pemble
