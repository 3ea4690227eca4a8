/*
 * Exercises the word table of an enum with a small sample one: conversion in both directions, at
 * run time and at compile time, and the refusal of unknown words and values.
 */
#include "support/vocabulary.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace pemble {

enum class Colour { red, green, light_blue };
inline constexpr auto COLOURS = make_vocabulary<Colour>(
    "colour", {{Colour::red, "red"}, {Colour::green, "green"}, {Colour::light_blue, "light_blue"}});
// Ties the enum to its table, which lets the calls below name only Colour.
template <>
struct VocabularyTable<Colour> {
  static constexpr const auto& table = COLOURS;
};

namespace {

TEST(Vocabulary, EveryWordSpellsItsValueAndBack) {
  for (const auto& entry : COLOURS.entries) {
    EXPECT_EQ(to_string(entry.value), entry.text);
    EXPECT_EQ(parse_word<Colour>(entry.text), entry.value);
  }
  static_assert(word_of(Colour::light_blue) == "light_blue");
  static_assert(find_word<Colour>("green") == Colour::green);
}

TEST(Vocabulary, RefusesEveryOtherWordByName) {
  // Matching is exact in case, spaces and separators, and "0" shows that an enumerator's number is
  // not accepted either.
  for (const char* text : {"", "Red", "red ", " red", "light blue", "light-blue", "blue", "0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(find_word<Colour>(text), std::nullopt);
    try {
      parse_word<Colour>(text);
      ADD_FAILURE() << "parsed";
    } catch (const UnknownWordError& error) {
      EXPECT_EQ(std::string(error.what()), "unknown colour: \"" + std::string(text) + "\"");
    }
  }
}

TEST(Vocabulary, AValueOutsideTheTableHasNoWord) {
  // The enumerators run from 0 to 2, so 3 is the first value without an entry.
  EXPECT_THROW(to_string(static_cast<Colour>(3)), std::out_of_range);
}

}  // namespace
}  // namespace pemble
