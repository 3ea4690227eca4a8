#pragma once

// Where the text-recognition models are found, and whether a set of them is installed.

#include <filesystem>
#include <string>

namespace pemble {

// The directory with the recognition models: PEMBLE_TESSDATA_DIR when set, else "tessdata" in the
// packaged resource directory when that holds models, else the system's models.
std::filesystem::path tessdata_dir();

// Whether the directory holds the model of every language of a "+"-joined set ("chi_tra+jpn").
bool holds_languages(const std::filesystem::path& dir, const std::string& languages);

}  // namespace pemble
