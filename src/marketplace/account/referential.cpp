/*
 * Downloads the catalogue lists in one authenticated request and writes them to the link store.
 * The run lock is taken first and held until return, and the reply's status and JSON are checked
 * before the first write. Writes then go list by list, without rollback.
 */
#include "marketplace/account/referential.h"

#include "marketplace/account/http_client.h"
#include "marketplace/account/link_store.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync_run_lock.h"

namespace orv {

std::string_view catalog_lang_code(const std::optional<std::string>& lang) {
  if (lang && *lang == "en") return "en";
  if (lang && (*lang == "ar" || *lang == "sa")) return "sa";
  return "fr";
}

Result<ReferentialSyncResult> sync_catalog_referential(DbState& db, std::optional<std::string> lang) {
  auto held = TRY(sync_run_lock().acquire());
  std::string device = TRY(get_or_create_device_id(db));
  const std::string_view code = catalog_lang_code(lang);
  HttpRequest r = TRY(build_authed_request(db, "GET", "/seller/desktop/catalog/referential"));
  add_query(r, {{"device_id", device}, {"lang", code}});
  auto sent = send(r);
  if (!sent) return fail_fmt("Impossible de contacter le serveur : {}", http_error_text(sent.error()));
  const Json reply = TRY(check_server_result(*sent, "Synchronisation du référentiel"));

  // A reply without vehicle_makes fails on the fourth pass, with categories, brands and
  // part_brands already replaced.
  for (const CatalogList& list : kCatalogLists) {
    // Stays null both for a missing field and for one that is not an array.
    const Json* value = nullptr;
    if (reply.is_object()) {
      auto it = reply.find(list.reply_field);
      if (it != reply.end() && it->is_array()) value = &*it;
    }
    if (value != nullptr) {
      TRY(set_sync_state(db, list.key, dump_json(*value)));
    } else if (list.reply_field == "seller_vehicle_engine_suggestions") {
      TRY(set_sync_state(db, list.key, "[]"));
    } else {
      return fail_fmt("Réponse référentiel incomplète : {}", list.reply_field);
    }
  }

  ReferentialSyncResult result;
  // Both fields are optional: without them counts stays an empty object and updated_at null.
  if (reply.is_object()) {
    if (auto it = reply.find("counts"); it != reply.end()) result.counts = *it;
    if (auto it = reply.find("updated_at"); it != reply.end()) result.updated_at = *it;
  }
  return result;
}

}  // namespace orv
