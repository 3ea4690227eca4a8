/*
 * Exercises the life of a reply draft through the repository: it is stored as pending, then
 * replaced, approved, discarded, expired, or finished as sent or failed. The tests go through the
 * fixture's repository_ and turn to raw SQL to backdate a draft or count rows. What a repository
 * call returns is a snapshot, so later states are read again by id. Storing a draft replaces the
 * pending one of the same target, which is why tests that need two live drafts create two targets.
 */
#include <chrono>

#include "storage_fixture.h"
#include "support/time.h"

namespace pemble::test {
namespace {

class DraftsTest : public StorageTest {
 protected:
  // Reads the row afresh, since a ReplyDraft held by a test keeps the status it had when it was
  // returned. An unknown id throws NotFoundError.
  DraftStatus status_of(std::int64_t id) { return repository_->get_draft(id).status; }
};

TEST_F(DraftsTest, ANewerDraftReplacesThePendingOneOfTheSameTargetOnly) {
  const Target lee = repository_->create_target(target_values("Lee"));
  const Target wang = repository_->create_target(target_values("Wang"));
  const ReplyDraft first = repository_->store_draft(lee.id, "hi", "hello", "/cache/a.png");
  // Stored between Lee's two drafts, so a rule that replaced the latest pending draft of whatever
  // target would show up here.
  const ReplyDraft other = repository_->store_draft(wang.id, "yo", "hey", std::nullopt);
  const ReplyDraft second = repository_->store_draft(lee.id, "again", "hello again", std::nullopt);

  // The snapshot still says pending after the second store; only the row has moved on to replaced.
  EXPECT_EQ(first.status, DraftStatus::pending);
  EXPECT_EQ(first.screenshot_path, "/cache/a.png");
  EXPECT_EQ(status_of(first.id), DraftStatus::replaced);
  EXPECT_EQ(status_of(other.id), DraftStatus::pending);
  EXPECT_EQ(status_of(second.id), DraftStatus::pending);
  EXPECT_EQ(repository_->count_pending_drafts(), 2);

  // Pending first, oldest first; then the others.
  const auto listed = repository_->list_drafts();
  ASSERT_EQ(listed.size(), 3u);
  // Creation order was first, other, second. The two pending ones keep that order and the replaced
  // one drops to the end, although it is the oldest.
  EXPECT_EQ(listed[0].id, other.id);
  EXPECT_EQ(listed[1].id, second.id);
  EXPECT_EQ(listed[2].id, first.id);

  // The replaced draft's screenshot is due for removal, once.
  const auto dead = repository_->list_dead_draft_screenshots();
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].id, first.id);
  // Takes the draft off the list by its id; the draft itself was never deleted in this test.
  repository_->forget_draft_screenshot(first.id);
  EXPECT_TRUE(repository_->list_dead_draft_screenshots().empty());
}

TEST_F(DraftsTest, StatusChangesFollowTheirRules) {
  const Target lee = repository_->create_target(target_values("Lee"));
  const ReplyDraft draft = repository_->store_draft(lee.id, "hi", "hello", std::nullopt);

  // The edited text lands in approved_reply and the draft leaves pending, so the second approval
  // is a conflict and cannot overwrite the edit.
  const ReplyDraft approved = repository_->approve_draft(draft.id, "edited hello");
  EXPECT_EQ(approved.status, DraftStatus::approved);
  EXPECT_EQ(approved.approved_reply, "edited hello");
  EXPECT_THROW(repository_->approve_draft(draft.id, "again"), ConflictError);
  EXPECT_EQ(repository_->list_drafts_with_status(DraftStatus::approved).size(), 1u);

  // The monitor finishes only a draft still in the state it read.
  EXPECT_FALSE(repository_->finish_draft(draft.id, DraftStatus::pending, DraftStatus::sent));
  EXPECT_TRUE(repository_->finish_draft(draft.id, DraftStatus::approved, DraftStatus::failed,
                                        "open_chat_failed"));
  EXPECT_EQ(repository_->get_draft(draft.id).failure, "open_chat_failed");
  EXPECT_THROW(repository_->discard_draft(draft.id), ConflictError);

  // The first draft has ended as failed and can't be discarded, so the discard path needs a new
  // one. Discarded is final too: approving it is a conflict.
  const ReplyDraft next = repository_->store_draft(lee.id, "hi", "hello", std::nullopt);
  EXPECT_EQ(repository_->discard_draft(next.id).status, DraftStatus::discarded);
  EXPECT_THROW(repository_->approve_draft(next.id, "x"), ConflictError);
  // An id that was never given out is NotFoundError, in contrast to ConflictError for a draft in
  // the wrong state.
  EXPECT_THROW(repository_->get_draft(next.id + 100), NotFoundError);
  EXPECT_THROW(repository_->store_draft("nobody", "a", "b", std::nullopt), NotFoundError);
}

TEST_F(DraftsTest, OnlyPendingDraftsOlderThanTheCutoffExpire) {
  const Target lee = repository_->create_target(target_values("Lee"));
  const Target wang = repository_->create_target(target_values("Wang"));
  const ReplyDraft old_one = repository_->store_draft(lee.id, "hi", "hello", std::nullopt);
  // Uses a second target because another draft for Lee would replace old_one before expiry was
  // tried.
  const ReplyDraft approved = repository_->store_draft(wang.id, "yo", "hey", std::nullopt);
  repository_->approve_draft(approved.id, "hey");
  // Has no WHERE, so the approved draft becomes just as old and only its status can spare it. It
  // must run before the fresh draft is stored, or that one would be backdated as well.
  exec("UPDATE drafts SET created_at = '2020-01-01T00:00:00+00:00'");
  const Target chen = repository_->create_target(target_values("Chen"));
  const ReplyDraft fresh = repository_->store_draft(chen.id, "yo", "hey", std::nullopt);

  const auto cutoff = std::chrono::system_clock::now() - std::chrono::minutes(30);
  EXPECT_EQ(repository_->expire_drafts(cutoff), 1);
  EXPECT_EQ(status_of(old_one.id), DraftStatus::expired);
  EXPECT_EQ(status_of(approved.id), DraftStatus::approved);
  EXPECT_EQ(status_of(fresh.id), DraftStatus::pending);
}

TEST_F(DraftsTest, TheDueExpiryFollowsTheStoredMinutesAndTheReplyModeReadsAlone) {
  EXPECT_EQ(repository_->get_reply_mode(), ReplyMode::automatic);
  const Target lee = repository_->create_target(target_values("Lee"));
  const ReplyDraft draft = repository_->store_draft(lee.id, "hi", "hello", std::nullopt);
  // Twenty minutes lies between the default limit of 30 and the 10 set below, so the same draft is
  // first kept and then expired. The text has the same form as the other stored times, with a T
  // and a +00:00 offset.
  exec("UPDATE drafts SET created_at = strftime('%Y-%m-%dT%H:%M:%f+00:00', 'now', '-20 minutes')");
  EXPECT_EQ(repository_->expire_due_drafts(), 0) << "30 minutes by default";
  SettingsValues values;
  values.reply_mode = ReplyMode::review;
  values.draft_expiry_minutes = 10;
  repository_->update_settings(values);
  EXPECT_EQ(repository_->get_reply_mode(), ReplyMode::review);
  EXPECT_EQ(repository_->expire_due_drafts(), 1);
  EXPECT_EQ(status_of(draft.id), DraftStatus::expired);
}

TEST_F(DraftsTest, DeletingTheTargetDeletesItsDraftsAndTheyOutliveAReopen) {
  const Target lee = repository_->create_target(target_values("Lee"));
  const ReplyDraft draft = repository_->store_draft(lee.id, "hi", "hello", std::nullopt);
  // Opens the storage again, so the draft read next comes from the file and not from the earlier
  // repository.
  open();
  EXPECT_EQ(repository_->get_draft(draft.id).status, DraftStatus::pending);
  repository_->delete_target(lee.id);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM drafts"), 0);
}

}  // namespace
}  // namespace pemble::test
