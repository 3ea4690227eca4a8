#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pemble {

// One text in each of the catalog's three languages ("zh-TW", "en", "ja").
struct LocalizedText {
  std::string zh_tw;
  std::string en;
  std::string ja;
};

// A persona that ships with Pemble. The database seeds its base_personas rows from these, in list
// order (the position becomes sort_order).
struct BuiltinPersona {
  std::string id;         // lower-case words joined by hyphens, unique
  std::string age_group;  // "20-35", "35-50", "50-65" or "65+"
  std::string gender;     // "female" or "male"
  LocalizedText name;     // short display title
  LocalizedText content;  // the persona description the model reads as reference material
  std::string image;      // "/images/personas/<id>.jpg", a file of the web front end
};

// The web path of a built-in persona's picture.
inline constexpr std::string_view PERSONA_IMAGE_PREFIX = "/images/personas/";
inline constexpr std::string_view PERSONA_IMAGE_SUFFIX = ".jpg";

// The 24 built-in personas: three for each pair of age group and gender, youngest group first,
// females before males. Built once on first use; read-only and safe to share between threads.
const std::vector<BuiltinPersona>& base_personas();

}  // namespace pemble
