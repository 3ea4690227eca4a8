/*
 * Checks how contact details found in a target's messages are recorded, listed and cleaned up. A
 * sighting carries a kind, a normalised value, the wording as read and its source; sightings of
 * the same kind and value for one target merge into one row with a count and a first and last
 * place. Beside them, each target may have a scan mark, a message id from which a later scan can
 * go on. The last test takes the indicator tables out of a file and opens it again to see them
 * return.
 */
#include "storage_fixture.h"

namespace pemble::test {
namespace {

class IndicatorsTest : public StorageTest {};

TEST_F(IndicatorsTest, SightingsCountPerMessageAndKeepTheFirstAndLastPlaceSeen) {
  const Target target = repository_->create_target(target_values("Lee"));
  repository_->record_indicator_sightings(
      target.id, 3, "2026-05-01T08:00:00+00:00",
      {{"phone", "+886912345678", "0912-345-678", IndicatorSource::screenshot},
       {"line_id", "lee8888", "LINE ID: lee8888", IndicatorSource::message}});
  // The wording differs from the first sighting but the normalised value is the same, so this
  // counts on the existing phone row. The two calls bring three sightings and leave two rows. No
  // messages with ids 3 and 7 exist here; the ids are stored as given.
  repository_->record_indicator_sightings(
      target.id, 7, "2026-05-02T09:00:00+00:00",
      {{"phone", "+886912345678", "0912 345 678", IndicatorSource::message}});

  const auto indicators = repository_->list_indicators(target.id);
  ASSERT_EQ(indicators.size(), 2u);
  const TargetIndicator& phone = indicators[0];
  EXPECT_EQ(phone.kind, "phone");
  EXPECT_EQ(phone.seen_count, 2);
  // The first place stays at message 3 while the last one moves to message 7.
  EXPECT_EQ(phone.first_message_id, 3);
  EXPECT_EQ(phone.first_seen_at, "2026-05-01T08:00:00+00:00");
  EXPECT_EQ(phone.last_message_id, 7);
  EXPECT_EQ(phone.last_seen_at, "2026-05-02T09:00:00+00:00");
  // Read in a message's text at last: the message's wording replaces the recognised one.
  EXPECT_EQ(phone.source, IndicatorSource::message);
  EXPECT_EQ(phone.raw, "0912 345 678");
  EXPECT_EQ(indicators[1].value, "lee8888");
  EXPECT_EQ(indicators[1].seen_count, 1);
}

TEST_F(IndicatorsTest, AScreenshotSightingNeverOverridesAMessagesWording) {
  const Target target = repository_->create_target(target_values("Lee"));
  repository_->record_indicator_sightings(
      target.id, 1, "2026-05-01T08:00:00+00:00",
      {{"domain", "evil.example", "evil.example", IndicatorSource::message}});
  // The value matches the earlier row, but the wording has a digit 1 where the letter l belongs,
  // as a misread screenshot might. Although this sighting is later, the message's source and
  // wording must stay: the source outranks the time.
  repository_->record_indicator_sightings(
      target.id, 2, "2026-05-01T09:00:00+00:00",
      {{"domain", "evil.example", "evi1.example", IndicatorSource::screenshot}});
  const auto indicators = repository_->list_indicators(target.id);
  ASSERT_EQ(indicators.size(), 1u);
  EXPECT_EQ(indicators[0].source, IndicatorSource::message);
  EXPECT_EQ(indicators[0].raw, "evil.example");
}

TEST_F(IndicatorsTest, ScanMarksAndIncomingMessagesAfterThem) {
  const Target target = repository_->create_target(target_values("Lee"));
  // A target that was never scanned has mark 0, which as a starting point lists its messages from
  // the first one.
  EXPECT_EQ(repository_->indicator_scan_mark(target.id), 0);
  repository_->record_exchange(target.id, "first", "reply one");
  repository_->record_exchange(target.id, "second", "reply two");
  const auto all = repository_->list_incoming_messages_after(target.id, 0);
  // Two exchanges also stored two replies; these are left out because only the incoming side is
  // listed.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].content, "first");
  EXPECT_EQ(all[1].content, "second");

  repository_->set_indicator_scan_mark(target.id, all[0].id);
  EXPECT_EQ(repository_->indicator_scan_mark(target.id), all[0].id);
  // The bound is exclusive: the message whose id equals the mark is not listed again. The id is
  // passed in by the caller, as the listing takes no account of the stored mark in the first call
  // above.
  const auto rest = repository_->list_incoming_messages_after(target.id, all[0].id);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].content, "second");
}

TEST_F(IndicatorsTest, DeletingATargetDeletesItsIndicatorsAndScanMark) {
  const Target target = repository_->create_target(target_values("Lee"));
  const Target other = repository_->create_target(target_values("Chen"));
  repository_->record_indicator_sightings(
      target.id, 1, "2026-05-01T08:00:00+00:00",
      {{"email", "a@b.example", "a@b.example", IndicatorSource::message}});
  // The same address under another target gets its own row, so deleting one target must leave the
  // other's sighting alone.
  repository_->record_indicator_sightings(
      other.id, 2, "2026-05-01T08:00:00+00:00",
      {{"email", "a@b.example", "a@b.example", IndicatorSource::message}});
  repository_->set_indicator_scan_mark(target.id, 1);
  repository_->delete_target(target.id);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM indicators WHERE target_id = '" + target.id + "'"), 0);
  // Only the deleted target had a scan mark, so the whole table has to be empty.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM indicator_scans"), 0);
  EXPECT_EQ(repository_->list_indicators(other.id).size(), 1u);
}

TEST_F(IndicatorsTest, AVersionSixFileGainsTheTablesAndKeepsItsHistory) {
  // A file as version 6 left it: the same tables, without the indicator ones.
  exec("DROP TABLE indicators; DROP TABLE indicator_scans; UPDATE schema_version SET version = 6");
  // The history is written while the indicator tables are gone, which these two calls do not need.
  const Target target = repository_->create_target(target_values("Lee"));
  repository_->record_exchange(target.id, "加我賴 lee8888", "reply");
  open();
  EXPECT_EQ(integer("SELECT version FROM schema_version"), CURRENT_SCHEMA_VERSION);
  // The table comes back empty although the old message names an account: opening does not scan
  // the history. The message is still there for a later scan to read.
  EXPECT_EQ(repository_->list_indicators(target.id).size(), 0u);
  EXPECT_EQ(repository_->list_incoming_messages_after(target.id, 0).size(), 1u);
  // Recording into the new table shows that it is usable and not merely present.
  repository_->record_indicator_sightings(
      target.id, 1, "2026-05-01T08:00:00+00:00",
      {{"line_id", "lee8888", "lee8888", IndicatorSource::message}});
  EXPECT_EQ(repository_->list_indicators(target.id).size(), 1u);
}

}  // namespace
}  // namespace pemble::test
