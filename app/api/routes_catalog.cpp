// The user's own personas and tactics in the catalog.

#include "api/payloads.h"
#include "api/routing.h"
#include "api/wire.h"
#include "engine/persona_validator.h"
#include "storage/repositories.h"

namespace pemble {

namespace {

// Turns the {kind} word of the path into an ItemKind. An unknown word throws NotFoundError, and
// since each handler here calls this first, nothing is validated, saved or deleted under a kind
// that does not exist.
ItemKind catalog_kind(const RouteCall& call) {
  const auto kind = find_word<ItemKind>(call.param("kind"));
  if (!kind) throw NotFoundError("catalog_kind_not_found");
  return *kind;
}

// Only a persona is checked, and only when the context has a validator; otherwise the item goes on
// unchecked. Nothing the validator returns is used, so only an exception from it keeps the item
// from being saved.
void review(const RouteContext& context, ItemKind kind, const CustomItemPayload& payload) {
  if (kind == ItemKind::persona && context.persona_validator) {
    context.persona_validator->validate_persona(payload.text, context.repository->get_settings());
  }
}

ApiResponse post_custom_item(const RouteContext& context, const RouteCall& call) {
  const ItemKind kind = catalog_kind(call);
  review(context, kind, *call.custom_item);
  return json_response(
      201, custom_for_api(context.repository->save_custom_item(kind, call.custom_item->values())));
}

ApiResponse put_custom_item(const RouteContext& context, const RouteCall& call) {
  const ItemKind kind = catalog_kind(call);
  review(context, kind, *call.custom_item);
  // The id from the path goes along as a third argument, which the POST handler leaves out.
  return json_response(200, custom_for_api(context.repository->save_custom_item(
                                kind, call.custom_item->values(), call.param("item_id"))));
}

ApiResponse delete_custom_item(const RouteContext& context, const RouteCall& call) {
  const ItemKind kind = catalog_kind(call);
  context.repository->delete_custom_item(kind, call.param("item_id"));
  return empty_response(204);
}

}  // namespace

// Body::custom_item makes dispatch fill call.custom_item, which the POST and PUT handlers
// dereference without a check.
std::vector<Route> catalog_routes() {
  return {
      {"POST", "/api/catalog/custom/{kind}", Body::custom_item, &post_custom_item},
      {"PUT", "/api/catalog/custom/{kind}/{item_id}", Body::custom_item, &put_custom_item},
      {"DELETE", "/api/catalog/custom/{kind}/{item_id}", Body::none, &delete_custom_item},
  };
}

}  // namespace pemble
