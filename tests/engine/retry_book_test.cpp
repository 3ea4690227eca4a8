/*
 * Pins down how RetryBook counts failed tries, by target id for owed replies and by draft number
 * for drafts. Each test builds its own book and drives it through a sequence of calls, so an
 * expectation depends on the calls before it and the lines cannot be reordered. The helpers turn
 * bare ids into targets and returned targets back into ids.
 */
#include "engine/retry_book.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pemble {
namespace {

Target target(const std::string& id) {
  Target t;
  t.id = id;
  t.name = id;
  return t;
}

std::vector<std::string> ids(const std::vector<Target>& targets) {
  std::vector<std::string> out;
  for (const Target& t : targets) out.push_back(t.id);
  return out;
}

TEST(RetryBookTest, AReplyIsOwedUntilAnsweredOrItsThirdTryFailed) {
  RetryBook owed;
  EXPECT_FALSE(owed.owed("alice"));
  EXPECT_TRUE(owed.record_failure("alice"));
  EXPECT_TRUE(owed.record_failure("alice"));
  EXPECT_EQ(owed.failures("alice"), 2);
  // The result says whether another try is left: true, true, then false. That third failure also
  // drops the entry, so the count reads 0 afterwards, not 3.
  EXPECT_FALSE(owed.record_failure("alice")) << "the third failed try is the last";
  EXPECT_FALSE(owed.owed("alice"));
  EXPECT_EQ(owed.failures("alice"), 0);

  // A later message starts a new count; an answer settles it.
  EXPECT_TRUE(owed.record_failure("alice"));
  owed.settle("alice");
  EXPECT_FALSE(owed.owed("alice"));
}

TEST(RetryBookTest, OnlyTargetsStillListedAreDueAndTheOthersAreForgotten) {
  RetryBook owed;
  owed.record_failure("alice");
  owed.record_failure("bob");
  owed.record_failure("carol");
  // Bob was ended (or switched off, or deleted): he is no longer listed.
  EXPECT_EQ(ids(owed.due({target("carol"), target("dave"), target("alice")})),
            (std::vector<std::string>{"carol", "alice"}));
  // The due() call above changed the book: its list lacked bob, which dropped his entry. Its
  // result follows the list's order, and dave, who never failed, is left out.
  EXPECT_FALSE(owed.owed("bob"));
  EXPECT_TRUE(owed.record_failure("bob")) << "a forgotten target starts from its first failure";
  owed.clear();
  EXPECT_TRUE(owed.due({target("alice"), target("bob")}).empty());
}

TEST(RetryBookTest, ADraftIsTriedUntilItsThirdTryOrAFinalFailureAndTargetsDoNotShareItsCount) {
  RetryBook book;
  EXPECT_EQ(book.record_draft_failure(7), 1);
  EXPECT_EQ(book.record_draft_failure(7), 2);
  // The argument is a failure count as returned by record_draft_failure, not a draft number.
  EXPECT_FALSE(book.draft_given_up(2));
  EXPECT_EQ(book.record_draft_failure(7), 3);
  EXPECT_TRUE(book.draft_given_up(3));
  EXPECT_EQ(book.record_draft_failure(7), 1) << "the given-up draft's count was forgotten";
  EXPECT_EQ(book.record_draft_failure(7, /*final=*/true), 2);
  EXPECT_EQ(book.record_draft_failure(7), 1) << "a final failure forgets the count too";
  EXPECT_FALSE(book.owed("7"));

  // Stop forgets owed targets, not a draft whose message went out unrecorded.
  book.record_failure("alice");
  book.draft_sent_unrecorded(8);
  book.clear();
  EXPECT_FALSE(book.owed("alice"));
  EXPECT_TRUE(book.draft_awaits_record(8));
  book.draft_recorded(8);
  EXPECT_FALSE(book.draft_awaits_record(8));
}

}  // namespace
}  // namespace pemble
