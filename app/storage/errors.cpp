/*
 * Gives storage failures distinct exception types whose what() carries a short code; every
 * constructor passes through the two-argument one, where an empty code becomes that type's
 * default.
 */
#include "storage/repositories.h"

namespace pemble {

RepositoryError::RepositoryError(const std::string& code)
    : RepositoryError(code, "repository_error") {}

RepositoryError::RepositoryError(const std::string& code, const char* default_code)
    : std::runtime_error(code.empty() ? std::string(default_code) : code) {}

ConflictError::ConflictError(const std::string& code) : RepositoryError(code, "conflict") {}

NotFoundError::NotFoundError(const std::string& code) : RepositoryError(code, "not_found") {}

}  // namespace pemble
