#pragma once

#include <string>

namespace pemble {

// A random (version 4) UUID in its canonical lower-case 36-character form, from the system's secure random source.
std::string random_uuid();

// The same UUID's 32 hexadecimal digits without hyphens.
std::string random_uuid_hex();

}  // namespace pemble
