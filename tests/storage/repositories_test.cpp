/*
 * Exercises target, message, dashboard and settings storage through repository_, which the shared
 * StorageTest fixture supplies. The suite names are aliases of that fixture, so the groups differ
 * only in subject. Most tests save through the repository, read the row back and compare whole
 * values, so a field that changes by mistake shows up too. States the public calls cannot produce,
 * such as chosen creation times or reply spans, are written with SQL through exec or raw. Two
 * tests save from two threads at once, and the last ones check plain functions for rounding and
 * name validation.
 */
#include <gtest/gtest.h>

#include <thread>

#include "storage/rows.h"
#include "storage_fixture.h"
#include "support/regex.h"

namespace pemble::test {
namespace {

using TargetsTest = StorageTest;

// Accepts the whole text only: the fraction is either absent or exactly six digits, and the offset
// must be written +00:00. So 2026-01-01T00:00:05+00:00 matches, while 05.123+00:00 or 05Z at the
// end does not. Only the shape is checked, not whether the month or hour exists. Tests below
// compare stamps as text, which works because a plus sign sorts before a full stop, putting a
// whole second before its own fractions.
bool is_utc_time_stamp(const std::string& text) {
  static const Regex pattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
  return pattern.full_match(text);
}

// The shown name loses only its outer white space and keeps its three inner spaces. The key is
// lower case and has each run of white space reduced to one space.
TEST_F(TargetsTest, CreateStoresTheTrimmedNameItsKeyAndTheStartingState) {
  Target target = repository_->create_target(target_values("  Alice   Smith \t"));
  EXPECT_EQ(target.name, "Alice   Smith");
  EXPECT_EQ(target.name_key, "alice smith");
  EXPECT_TRUE(Regex("target-[0-9a-f]{32}").full_match(target.id)) << target.id;
  EXPECT_EQ(target.status, TargetStatus::active);
  EXPECT_TRUE(target.reply_enabled);
  EXPECT_EQ(target.round_trips, 0);
  // All three times start empty; a value in any one of them would make the expression true.
  EXPECT_FALSE(target.first_reply_at || target.last_reply_at || target.ended_at);
  EXPECT_TRUE(is_utc_time_stamp(target.created_at)) << target.created_at;
  EXPECT_EQ(target.created_at, target.updated_at);
  // Compares the entire target with a fresh read, so the object returned by create must match what
  // was stored in every compared field.
  EXPECT_EQ(repository_->get_target(target.id), target);

  TargetValues without_flag = target_values("Bob");
  // An absent flag must come out as false, unlike the first target, whose flag was supplied as
  // true.
  without_flag.reply_enabled.reset();
  // An id given by the caller is stored unchanged and need not have the generated target- form.
  without_flag.id = "chosen-id";
  Target bob = repository_->create_target(without_flag);
  EXPECT_EQ(bob.id, "chosen-id");
  EXPECT_FALSE(bob.reply_enabled);
}

// Each case stores the first name, ends that target and then tries the second name. A clash
// therefore proves that an ended target still holds its name.
TEST_F(TargetsTest, NameKeysFoldCaseAndWhiteSpaceAcrossAllStatuses) {
  struct Case {
    const char* first;
    const char* second;
    bool clash;
  };
  // White space is reduced but not removed, so "Alice Smith" and "AliceSmith" have different keys.
  // Both "Straße" and "STRASSE" fold to "strasse", which plain lower-casing would not achieve.
  const Case cases[] = {
      {"Alice Smith", "ALICE   SMITH", true},
      {"Alice\tSmith", " alice smith ", true},
      {"Straße", "STRASSE", true},                      // full case folding
      {"Émile\u3000Zola", "émile zola", true},          // ideographic space is white space
      {"\u00a0Ωmega\u2003Point", "ωMEGA point", true},  // no-break and em spaces
      {"Alice Smith", "AliceSmith", false},
      {"Anna", "Anne", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    // Clears what the previous case left. Without this the second case would already fail on its
    // first name, whose key is the same as that of the row from the first case.
    for (const Target& stored : repository_->list_targets()) repository_->delete_target(stored.id);
    Target first = repository_->create_target(target_values(c.first));
    repository_->end_target(first.id);
    if (c.clash) {
      EXPECT_EQ(
          error_code<ConflictError>([&] { repository_->create_target(target_values(c.second)); }),
          "duplicate_target_name");
      // The refused create must leave only the ended target behind.
      EXPECT_EQ(repository_->list_targets().size(), 1u);
    } else {
      EXPECT_NO_THROW(repository_->create_target(target_values(c.second)));
    }
  }
}

// The second create changes the name, so the id is the only thing that collides. The failure has
// to arrive as some std::exception outside the RepositoryError family, because callers read those
// as codes with a meaning of their own.
TEST_F(TargetsTest, AnExistingIdIsAStorageErrorNotANameConflict) {
  TargetValues values = target_values("Alice");
  values.id = "same";
  repository_->create_target(values);
  values.name = "Bob";
  // Handler order matters here: the RepositoryError handler stands first so that the general one
  // below cannot accept such an error as a pass.
  try {
    repository_->create_target(values);
    FAIL() << "no error";
  } catch (const RepositoryError&) {
    FAIL() << "an id clash is not one of the repository's codes";
  } catch (const std::exception&) {
  }
}

// An id counts only within its own source and kind: a custom id is unknown under base, a base id
// is unknown under custom, and a custom tactic is no persona. When both halves are wrong, the
// persona's code is reported.
TEST_F(TargetsTest, AssignmentsMustNameAnExistingPersonaAndTactic) {
  // The two custom items get fixed ids so that the table can refer to them, both correctly and
  // under the wrong source or kind.
  repository_->save_custom_item(ItemKind::persona, {.name = "Mom", .text = "a mother"},
                                "custom-persona-mom");
  repository_->save_custom_item(ItemKind::weapon, {.name = "Slow", .text = "slow"},
                                "custom-weapon-slow");
  struct Case {
    const char* persona_source;
    const char* persona_id;
    const char* weapon_source;
    const char* weapon_id;
    const char* code;  // nullptr: accepted
  };
  const Case cases[] = {
      {"base", "busy-bakery-owner", "base", "ask-someone-first", nullptr},
      {"custom", "custom-persona-mom", "custom", "custom-weapon-slow", nullptr},
      {"base", "no-such-persona", "base", "persona-only", "persona_not_found"},
      {"base", "custom-persona-mom", "base", "persona-only", "persona_not_found"},
      {"custom", "busy-bakery-owner", "base", "persona-only", "persona_not_found"},
      {"custom", "custom-weapon-slow", "base", "persona-only", "persona_not_found"},
      {"base", "busy-bakery-owner", "base", "no-such-tactic", "weapon_not_found"},
      {"base", "busy-bakery-owner", "custom", "custom-persona-mom", "weapon_not_found"},
      {"base", "busy-bakery-owner", "base", "custom-weapon-slow", "weapon_not_found"},
      {"base", "no-such-persona", "base", "no-such-tactic", "persona_not_found"},  // persona first
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.persona_source) + ":" + c.persona_id + " " + c.weapon_source + ":" +
                 c.weapon_id);
    // A new name for each case keeps a duplicate-name conflict from hiding the code under test,
    // since accepted targets stay stored.
    TargetValues values = target_values("Target" + std::to_string(n++));
    values.persona_source = parse_word<CatalogSource>(c.persona_source);
    values.persona_id = c.persona_id;
    values.weapon_source = parse_word<CatalogSource>(c.weapon_source);
    values.weapon_id = c.weapon_id;
    // Accepted cases leave rows behind, so a refusal is compared with the count just before it:
    // the first two cases bring it to 2, and it stays there for the rest.
    auto before = repository_->list_targets().size();
    if (c.code) {
      EXPECT_EQ(error_code<NotFoundError>([&] { repository_->create_target(values); }), c.code);
      EXPECT_EQ(repository_->list_targets().size(), before);
    } else {
      EXPECT_NO_THROW(repository_->create_target(values));
    }
  }
}

// An update changes the fields that are set and keeps the stored value of those left unset. The
// id, counters, reply times and creation time are outside its reach.
TEST_F(TargetsTest, UpdateOverlaysOnlyTheEditableFields) {
  Target original = repository_->create_target(target_values("Alice"));
  // Gives the target a round trip and a first reply time, so the checks below can notice an update
  // that resets them.
  repository_->record_exchange(original.id, "hi", "hello");
  Target before = repository_->get_target(original.id);
  // Separates the two writes in time; otherwise they could carry equal stamps and the strict
  // comparison of updated_at could fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));

  TargetValues values;
  // The row is chosen by the first argument, so an id inside the values has no effect.
  values.id = "ignored";
  // The new name has the same key as the stored one. The clash check must leave out the target
  // being updated, or changing only the case of a name would be refused.
  values.name = " ALICE ";
  values.gender = "male";
  values.weapon_id = "constantly-interrupted";
  values.reply_enabled = false;
  Target updated = repository_->update_target(original.id, values);
  EXPECT_EQ(updated.id, original.id);
  EXPECT_EQ(updated.name, "ALICE") << "renaming to its own name in another case is no clash";
  EXPECT_EQ(updated.name_key, "alice");
  EXPECT_EQ(updated.gender, "male");
  EXPECT_EQ(updated.weapon_id, "constantly-interrupted");
  EXPECT_FALSE(updated.reply_enabled);
  EXPECT_EQ(updated.age_group, before.age_group);
  EXPECT_EQ(updated.persona_id, before.persona_id);
  EXPECT_EQ(updated.round_trips, 1);
  EXPECT_EQ(updated.first_reply_at, before.first_reply_at);
  EXPECT_EQ(updated.created_at, before.created_at);
  EXPECT_GT(updated.updated_at, before.updated_at);

  repository_->create_target(target_values("Bob"));
  EXPECT_EQ(
      error_code<ConflictError>([&] { repository_->update_target(original.id, {.name = "bob"}); }),
      "duplicate_target_name");
  EXPECT_EQ(error_code<NotFoundError>(
                [&] { repository_->update_target(original.id, {.persona_id = "gone"}); }),
            "persona_not_found");
  // Equality with the last good result shows that neither refused update wrote anything, not even
  // a new updated_at.
  EXPECT_EQ(repository_->get_target(original.id), updated);
}

// Ending stamps ended_at and switches replies off. Reviving clears ended_at but leaves round
// trips, reply times and messages as they were.
TEST_F(TargetsTest, EndAndReviveKeepCountersAndHistory) {
  Target target = repository_->create_target(target_values("Alice"));
  repository_->record_exchange(target.id, "hi", "hello");
  Target replied = repository_->get_target(target.id);

  Target ended = repository_->end_target(target.id);
  EXPECT_EQ(ended.status, TargetStatus::ended);
  EXPECT_FALSE(ended.reply_enabled);
  ASSERT_TRUE(ended.ended_at);
  EXPECT_EQ(*ended.ended_at, ended.updated_at);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Ending a target that has ended already is accepted and moves ended_at forward; the pause above
  // makes the difference visible.
  Target ended_again = repository_->end_target(target.id);
  EXPECT_GT(*ended_again.ended_at, *ended.ended_at);

  // Turns replies back on while the target is ended. Without this step the flag would still be off
  // from ending, and the check after reviving would not show that reviving itself switches it off.
  repository_->update_target(target.id, {.reply_enabled = true});
  Target revived = repository_->revive_target(target.id);
  EXPECT_EQ(revived.status, TargetStatus::active);
  EXPECT_FALSE(revived.reply_enabled) << "replying stays off until the user turns it on";
  EXPECT_FALSE(revived.ended_at);
  EXPECT_EQ(revived.round_trips, replied.round_trips);
  EXPECT_EQ(revived.first_reply_at, replied.first_reply_at);
  EXPECT_EQ(revived.last_reply_at, replied.last_reply_at);
  // The single exchange stored two messages, one from each side.
  EXPECT_EQ(repository_->list_messages(target.id).size(), 2u);
}

// Sorting is by creation time first and id second, and the filters must keep that order.
TEST_F(TargetsTest, ListsAreOrderedByCreationThenIdAndFiltered) {
  // Creating a target stamps it with the current time, so the wanted created_at is written over it
  // by SQL before the target is optionally ended.
  auto make = [&](const std::string& id, const std::string& created, bool enabled, bool ended) {
    TargetValues values = target_values("T" + id);
    values.id = id;
    values.reply_enabled = enabled;
    repository_->create_target(values);
    exec("UPDATE targets SET created_at = '" + created + "' WHERE id = '" + id + "'");
    if (ended) repository_->end_target(id);
  };
  // Rows go in as c, b, a, d, which differs from the expected result. The times put b and d first,
  // then a and c, and the id settles each tie, giving b, d, a, c.
  make("c", "2026-01-02T00:00:00+00:00", true, false);
  make("b", "2026-01-01T00:00:00+00:00", true, false);
  make("a", "2026-01-02T00:00:00+00:00", false, false);
  make("d", "2026-01-01T00:00:00+00:00", true, true);
  auto ids = [](const std::vector<Target>& targets) {
    std::vector<std::string> out;
    for (const Target& t : targets) out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(ids(repository_->list_targets()), (std::vector<std::string>{"b", "d", "a", "c"}));
  EXPECT_EQ(ids(repository_->list_targets(TargetStatus::ended)), (std::vector<std::string>{"d"}));
  EXPECT_EQ(ids(repository_->list_targets(TargetStatus::active)),
            (std::vector<std::string>{"b", "a", "c"}));
  // Only active targets with replies on are monitored: a has replies off and d has ended, which
  // leaves b and c.
  EXPECT_EQ(ids(repository_->list_monitor_targets()), (std::vector<std::string>{"b", "c"}));
}

// Each call gets an id that does not exist and must fail with the same code. The calls are kept as
// functions so that one loop can run them and the trace can name the one that failed.
TEST_F(TargetsTest, EveryTargetOperationNamesAMissingTarget) {
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"get_target", [&] { repository_->get_target("missing"); }},
      {"update_target", [&] { repository_->update_target("missing", target_values("X")); }},
      {"end_target", [&] { repository_->end_target("missing"); }},
      {"revive_target", [&] { repository_->revive_target("missing"); }},
      {"delete_target", [&] { repository_->delete_target("missing"); }},
      {"record_exchange", [&] { repository_->record_exchange("missing", "hi", "hello"); }},
      {"add_message",
       [&] { repository_->add_message("missing", MessageRole::assistant, "hello"); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_code<NotFoundError>(operation), "target_not_found");
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messages"), 0)
      << "nothing is stored for a missing target";
  // Listing messages is the exception: a missing target gives an empty list and no error.
  EXPECT_TRUE(repository_->list_messages("missing").empty());
}

using MessagesTest = StorageTest;

// One exchange writes the scammer's message and then the reply, both with the same stamp, so the
// rising id is what keeps them in order. The target's last_reply_at and updated_at take that stamp
// too, while first_reply_at stays with the first exchange.
TEST_F(MessagesTest, AnExchangeSharesOneTimeStampAndCountsARoundTrip) {
  Target target = repository_->create_target(target_values("Alice"));
  repository_->record_exchange(target.id, "first question", "first answer");
  Target after_first = repository_->get_target(target.id);
  // Gives the second exchange a later stamp. With equal stamps, a first_reply_at that was wrongly
  // overwritten would go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  repository_->record_exchange(target.id, "second question", "second answer");
  Target after_second = repository_->get_target(target.id);

  auto messages = repository_->list_messages(target.id);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2].role, MessageRole::scammer);
  EXPECT_EQ(messages[2].content, "second question");
  EXPECT_EQ(messages[3].role, MessageRole::assistant);
  EXPECT_EQ(messages[3].content, "second answer");
  EXPECT_EQ(messages[2].created_at, messages[3].created_at);
  EXPECT_LT(messages[2].id, messages[3].id);
  EXPECT_TRUE(is_utc_time_stamp(messages[3].created_at));

  EXPECT_EQ(after_second.round_trips, 2);
  EXPECT_EQ(after_second.first_reply_at, after_first.first_reply_at);
  EXPECT_EQ(after_second.last_reply_at, messages[3].created_at);
  EXPECT_EQ(after_second.updated_at, messages[3].created_at);
}

// Only assistant messages raise round_trips and set the reply times. A stamp passed in is stored
// as given, and leaving it out uses the current UTC time.
TEST_F(MessagesTest, AddMessageCountsOnlyReplies) {
  Target target = repository_->create_target(target_values("Alice"));
  Message incoming = repository_->add_message(target.id, MessageRole::scammer, "hello?",
                                              "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(incoming.created_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(incoming.target_id, target.id);
  EXPECT_EQ(repository_->get_target(target.id).round_trips, 0);

  Message reply = repository_->add_message(target.id, MessageRole::assistant, "hi",
                                           "2026-01-01T00:00:05+00:00");
  // Two replies in a row count as two round trips, although only one incoming message was stored.
  Message later = repository_->add_message(target.id, MessageRole::assistant, "still here");
  EXPECT_GT(reply.id, incoming.id);
  EXPECT_TRUE(is_utc_time_stamp(later.created_at));
  Target counted = repository_->get_target(target.id);
  EXPECT_EQ(counted.round_trips, 2);
  EXPECT_EQ(counted.first_reply_at, "2026-01-01T00:00:05+00:00");
  EXPECT_EQ(counted.last_reply_at, later.created_at);
}

// The limit picks from the newest end, but the result still reads from oldest to newest.
TEST_F(MessagesTest, ALimitGivesTheLatestMessagesOldestFirst) {
  Target target = repository_->create_target(target_values("Alice"));
  // Equal time stamps fall back to insertion order.
  for (int i = 1; i <= 25; ++i) {
    // The first ten messages share one stamp; from 11 on, i supplies two-digit seconds, so each
    // later stamp is distinct and rising.
    std::string at =
        i <= 10 ? "2026-01-01T00:00:00+00:00" : "2026-01-01T00:00:" + std::to_string(i) + "+00:00";
    repository_->add_message(target.id, MessageRole::scammer, "m" + std::to_string(i), at);
  }
  auto contents = [&](std::optional<std::int64_t> limit) {
    std::vector<std::string> out;
    for (const Message& m : repository_->list_messages(target.id, limit)) out.push_back(m.content);
    return out;
  };
  // Taking 20 of 25 drops m1 to m5. That cut falls inside the ten equal stamps, so insertion order
  // alone decides which of them remain.
  std::vector<std::string> latest;
  for (int i = 6; i <= 25; ++i) latest.push_back("m" + std::to_string(i));
  EXPECT_EQ(contents(20), latest);
  // A limit of 0 means no messages, whereas no limit means all of them. A limit above the count
  // simply returns what there is.
  EXPECT_TRUE(contents(0).empty());
  EXPECT_EQ(contents(std::nullopt).size(), 25u);
  EXPECT_EQ(contents(std::nullopt).front(), "m1");
  EXPECT_EQ(contents(100).size(), 25u);
}

using DashboardTest = StorageTest;

// The duration total adds up last reply minus first reply for each target, ended ones included. An
// empty database gives zeros.
TEST_F(DashboardTest, TotalsCoverEveryTargetAndItsReplySpan) {
  EXPECT_EQ(repository_->dashboard_metrics(), DashboardMetrics{});
  EXPECT_EQ(repository_->whole_duration_hours(), 0);

  // Writes reply times and round trips straight into the row, so spans can be exact to the
  // millisecond. A null pointer is stored as SQL NULL, which is what binding an index without a
  // value does.
  auto with_span = [&](const std::string& name, const char* first, const char* last, int trips) {
    Target t = repository_->create_target(target_values(name));
    auto db = raw();
    SQLite::Statement update(
        db,
        "UPDATE targets SET first_reply_at = ?, last_reply_at = ?, round_trips = ? WHERE id = ?");
    if (first)
      update.bind(1, first);
    else
      update.bind(1);
    if (last)
      update.bind(2, last);
    else
      update.bind(2);
    update.bind(3, trips);
    update.bind(4, t.id);
    update.exec();
    return t;
  };
  // A spans 3,599,999 ms, B starts and ends at one instant, and C has no first reply and so adds
  // no time. Their round trips all count: 3 + 1 + 2 = 6.
  with_span("A", "2026-01-01T00:00:00+00:00", "2026-01-01T00:59:59.999+00:00", 3);
  Target b = with_span("B", "2026-01-01T10:00:00.5+00:00", "2026-01-01T10:00:00.5+00:00", 1);
  with_span("C", nullptr, "2026-01-02T00:00:00+00:00", 2);
  repository_->end_target(b.id);

  DashboardMetrics metrics = repository_->dashboard_metrics();
  EXPECT_EQ(metrics.target_count, 3);
  EXPECT_EQ(metrics.total_round_trips, 6);
  EXPECT_EQ(metrics.total_duration_ms, 3'599'999);
  EXPECT_EQ(metrics.ended_count, 1);
  // One millisecond short of an hour is still 0, so hours are cut down and not rounded to the
  // nearest.
  EXPECT_EQ(repository_->whole_duration_hours(), 0);

  // D adds 7,200,001 ms, which brings the sum to 10,800,000 ms, exactly 3 hours. Cutting each
  // target to whole hours before adding would give only 0 + 2, so the division has to come after
  // the sum.
  with_span("D", "2026-01-01T00:00:00+00:00", "2026-01-01T02:00:00.001+00:00", 1);
  EXPECT_EQ(repository_->dashboard_metrics().total_duration_ms, 3'599'999 + 7'200'001);
  EXPECT_EQ(repository_->whole_duration_hours(), 3);
}

// The last reply lies five hours before the first, making the total -18,000,000 ms. The metrics
// report it as it is, while the hour count stops at 0 instead of giving -5.
TEST_F(DashboardTest, ANegativeTotalCountsAsNoHours) {
  Target t = repository_->create_target(target_values("A"));
  exec(
      "UPDATE targets SET first_reply_at = '2026-01-01T05:00:00+00:00', last_reply_at = "
      "'2026-01-01T00:00:00+00:00'"
      " WHERE id = '" +
      t.id + "'");
  EXPECT_LT(repository_->dashboard_metrics().total_duration_ms, 0);
  EXPECT_EQ(repository_->whole_duration_hours(), 0);
}

// An exact half goes to the even side, for negative values as well: 2.5 gives 2 and 3.5 gives 4.
// The values 2.4999 and 2.5001 are no ties and go to the nearest whole number.
TEST(DurationRounding, HalvesGoToTheEvenNeighbour) {
  const std::pair<double, std::int64_t> cases[] = {
      {2.5, 2},   {3.5, 4},    {0.5, 0},
      {1.5, 2},   {2.4999, 2}, {2.5001, 3},
      {-2.5, -2}, {-3.5, -4},  {7'200'000.0, 7'200'000},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(round_half_to_even(value), expected);
  }
}

using SettingsTest = StorageTest;

TEST_F(SettingsTest, AnUpdateChangesOnlyTheGivenFields) {
  Settings defaults = repository_->get_settings();
  // The positions are provider, OpenAI key, model, check interval, then minimum and maximum reply
  // delay. Fields not listed keep their defaults in the comparison.
  EXPECT_EQ(defaults, (Settings{"pemble", "", "gpt-5.5", 10, 15, 45}));
  Settings changed = repository_->update_settings({.check_interval_seconds = 30});
  Settings expected = defaults;
  expected.check_interval_seconds = 30;
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(repository_->get_settings(), expected);

  Settings all = repository_->update_settings({.ai_provider = "openai",
                                               .openai_model = "gpt-x",
                                               .reply_delay_min_seconds = 1,
                                               .reply_delay_max_seconds = 2});
  // The interval of 30 comes from the earlier update, which this one did not mention.
  EXPECT_EQ(all, (Settings{"openai", "", "gpt-x", 30, 1, 2}));
}

// Two saves at once, each of a different field: neither may write back the other's field as it was
// before the other's save.
TEST_F(SettingsTest, ConcurrentSavesOfDifferentFieldsKeepEachSavedValue) {
  // Each thread saves rising values of its own field, so the results must be 150 and 1150 however
  // the saves interleave. Only the final values are checked; a stale value written back earlier is
  // covered by that field's next save.
  constexpr int SAVES = 150;
  std::thread intervals([&] {
    for (int i = 1; i <= SAVES; ++i) repository_->update_settings({.check_interval_seconds = i});
  });
  std::thread delays([&] {
    for (int i = 1; i <= SAVES; ++i)
      repository_->update_settings({.reply_delay_max_seconds = 1000 + i});
  });
  intervals.join();
  delays.join();
  const Settings settings = repository_->get_settings();
  EXPECT_EQ(settings.check_interval_seconds, SAVES);
  EXPECT_EQ(settings.reply_delay_max_seconds, 1000 + SAVES);
}

// The same rule for targets: a rename and a reply switch running side by side must not carry each
// other's older value back into the row.
TEST_F(TargetsTest, ConcurrentUpdatesOfDifferentFieldsKeepEachSavedValue) {
  const Target target = repository_->create_target(target_values("Alice"));
  constexpr int SAVES = 150;
  std::thread names([&] {
    for (int i = 1; i <= SAVES; ++i) {
      TargetValues values;
      values.name = "Alice" + std::to_string(i);
      repository_->update_target(target.id, values);
    }
  });
  std::thread replies([&] {
    for (int i = 1; i <= SAVES; ++i) {
      TargetValues values;
      values.reply_enabled = i % 2 == 1;
      repository_->update_target(target.id, values);
    }
  });
  names.join();
  replies.join();
  const Target stored = repository_->get_target(target.id);
  EXPECT_EQ(stored.name, "Alice" + std::to_string(SAVES));
  // The flag is on for odd rounds and off for even ones; the last round is 150, so it must end as
  // false.
  EXPECT_EQ(stored.reply_enabled, SAVES % 2 == 1);
}

// The limit is 200 characters, not bytes: the last accepted name has four bytes followed by 199
// letters, 203 bytes in all, yet 201 plain letters are refused. Outer spaces are allowed as long
// as something else remains.
TEST(NewTargetName, TakesNamesAsLineShowsThemButNoBlankOrControlCharacters) {
  // LINE's display names are in any script and hold spaces and punctuation.
  for (const std::string& name :
       {std::string("Alice"), std::string("\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E"),
        std::string("Amy Chen"), std::string("a-b_c.d"), std::string(" Alice "),
        std::string("\xE6\x8A\x95\xE8\xB3\x87\xE9\xA1\xA7\xE5\x95\x8F Kevin"),
        std::string(200, 'x'), std::string("\xF0\x9F\x98\x80") + std::string(199, 'y')}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(validate_new_target_name(name));
  }
  // Control characters are refused even at the end, where trimming would have removed them, so
  // "Alice\n" fails although " Alice " passes.
  for (const std::string& name :
       {std::string(""), std::string("   "), std::string("\t\n"), std::string("\xE3\x80\x80"),
        std::string("Alice\n"), std::string("a\tb"), std::string("a\x7F"), std::string("a\xC2\x85"),
        std::string(201, 'x')}) {
    SCOPED_TRACE(name);
    try {
      validate_new_target_name(name);
      // Records the failure without leaving the test, so the remaining names are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const RepositoryError& error) {
      EXPECT_STREQ(error.what(), "invalid_target_name");
      // The error is neither a conflict nor a missing item, so code that catches only those two
      // types will not receive it.
      EXPECT_EQ(dynamic_cast<const ConflictError*>(&error), nullptr);
      EXPECT_EQ(dynamic_cast<const NotFoundError*>(&error), nullptr);
    }
  }
}

}  // namespace
}  // namespace pemble::test
