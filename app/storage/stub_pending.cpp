/*
 * Gives the storage classes bodies that do no storage work: apart from construction, destruction
 * and a few small functions, each call throws std::logic_error through pending(). Constructors
 * just take over their arguments, so objects can be built and passed around before the first
 * operation throws. The prefix test gives a real answer, and the two noexcept clean-up calls of
 * the memory store return without doing anything.
 */
#include <stdexcept>

#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"

namespace pemble {
namespace {
// Being noreturn, it lets functions with a return type end in this call without a return
// statement. A handler for std::runtime_error does not catch what it throws, since
// std::logic_error is a separate branch of the standard exceptions.
[[noreturn]] void pending() { throw std::logic_error("storage: not implemented yet"); }
}  // namespace

// Opens and checks nothing, so a wrong path does not show up here.
Database::Database(std::filesystem::path path, std::shared_ptr<SecretStore> secret_store)
    : path_(std::move(path)), secret_store_(std::move(secret_store)) {}
Database::~Database() = default;
// Keeps the address of the database, not a copy, so the database must outlive any use the scope
// makes of it.
Database::Scope::Scope(const Database& database, Connection* connection, bool outermost) noexcept
    : database_(&database), connection_(connection), outermost_(outermost) {}
Database::Scope::~Scope() = default;
void Database::Scope::commit() { pending(); }
// Throws before a Scope exists, so a caller never gets as far as commit() by this route.
Database::Scope Database::connect() const { pending(); }
void Database::migrate() const { pending(); }

// Takes over the shared pointer without testing it for null.
Repository::Repository(std::shared_ptr<Database> database) : database_(std::move(database)) {}
Repository::~Repository() = default;
Settings Repository::get_settings() { pending(); }
// Parameters stay unnamed here and below where the body does not read them, which avoids
// unused-parameter warnings.
Settings Repository::update_settings(const SettingsValues&) { pending(); }
Target Repository::create_target(const TargetValues&) { pending(); }
Target Repository::get_target(const std::string&) { pending(); }
std::vector<Target> Repository::list_targets(const std::optional<std::string>&) { pending(); }
std::vector<Target> Repository::list_monitor_targets() { pending(); }
Target Repository::update_target(const std::string&, const TargetValues&) { pending(); }
Target Repository::end_target(const std::string&) { pending(); }
Target Repository::revive_target(const std::string&) { pending(); }
void Repository::delete_target(const std::string&) { pending(); }
void Repository::record_exchange(const std::string&, const std::string&, const std::string&) { pending(); }
Message Repository::add_message(const std::string&, const std::string&, const std::string&,
                                const std::optional<std::string>&) {
  pending();
}
std::vector<Message> Repository::list_messages(const std::string&, const std::optional<std::int64_t>&) {
  pending();
}
DashboardMetrics Repository::dashboard_metrics() { pending(); }
std::string Repository::get_system_prompt_template() { pending(); }
std::vector<BasePersona> Repository::list_base_personas() { pending(); }
std::string Repository::get_base_persona_text(const std::string&) { pending(); }
void Repository::replace_remote_catalog(const std::string&, const std::vector<BasePersonaValues>&) { pending(); }
CustomItem Repository::save_custom_item(const std::string&, const CustomItemValues&,
                                        const std::optional<std::string>&) {
  pending();
}
CustomItem Repository::get_custom_item(const std::string&, const std::string&) { pending(); }
std::vector<CustomItem> Repository::list_custom_items(const std::string&) { pending(); }
void Repository::delete_custom_item(const std::string&, const std::string&) { pending(); }
std::string Repository::get_or_create_installation_id() { pending(); }
std::int64_t Repository::whole_duration_hours() { pending(); }
std::optional<MetricsReportState> Repository::get_metrics_report_state() { pending(); }
void Repository::save_metrics_report_acceptance(std::int64_t, std::int64_t) { pending(); }
void Repository::_validate_assignments(const TargetValues&) { pending(); }
Json base_persona_object(const BasePersona&) { pending(); }

// Looks at the prefix alone; a true result does not say that the secret can still be revealed.
bool is_protected_secret(std::string_view stored) { return stored.starts_with(PROTECTED_SECRET_PREFIX); }
// Throws instead of returning a null store. The libsecret file defines the same function with the
// same signature, so one program can link just one of the two.
std::shared_ptr<SecretStore> make_platform_secret_store(const std::filesystem::path&) { pending(); }
bool MemorySecretStore::available() { pending(); }
std::string MemorySecretStore::protect(const std::string&) { pending(); }
std::string MemorySecretStore::reveal(const std::string&) { pending(); }
// Calling pending() from a noexcept function would end the program through std::terminate, so this
// and prune() have empty bodies.
void MemorySecretStore::discard(const std::string&) noexcept {}
void MemorySecretStore::prune(const std::string&) noexcept {}
void MemorySecretStore::set_available(bool) { pending(); }
std::size_t MemorySecretStore::size() const { pending(); }

}  // namespace pemble
