#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pemble {

// What the front end sees of the stored OpenAI key: "" when none is stored, else "••••" and the
// key's last four characters (only "••••" for a key of four characters or fewer, so a short key is
// never shown whole).
std::string api_key_mask(std::string_view key);
// The key to store when a client sent `sent` for it: the stored key when it sent nothing or sent
// back the stored key's mask, else what it sent (the empty text clears the key).
std::string key_to_store(const std::optional<std::string>& sent, const std::string& stored);

}  // namespace pemble
