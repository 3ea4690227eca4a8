#pragma once

#include <string>

namespace pemble {

class ReplyDecision;
class Repository;
struct Target;

// Review mode: the reply is kept as a draft with a private copy of the chat's screenshot (beside
// the adapter's capture, in its "drafts" folder); a copy that cannot be made leaves the draft
// without one.
void store_review_draft(Repository& repository, const Target& target,
                        const ReplyDecision& decision, const std::string& capture_path);

// Expires drafts left too long and deletes the screenshots of drafts done with (only files these
// functions named). Its failures are logged, never thrown.
void tidy_drafts(Repository& repository);

}  // namespace pemble
