/*
 * Gives part names their comparable form and, at a product save, records the designation as a
 * seller name and ties the product to it. The catalogue part is checked first, since its result
 * sets the name's status and both links.
 */
#include "catalog/part_names.h"

#include <algorithm>

#include "catalog/item_input.h"
#include "core/text.h"
#include "db/connection.h"

namespace orv {

std::string normalize_part_name(std::string_view name) {
  std::string out = text::to_lower(text::trim(name));
  // Runs after the trim, so "-Frein_AV" becomes " frein av" with its leading space. Accents stay.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
  return out;
}

Result<void> link_item_part_name(db::Connection& conn, int64_t item_id, const ItemInput& input) {
  const std::string custom_name(text::trim(input.designation));
  const std::string key = normalize_part_name(custom_name);

  // A catalogue that cannot be read leaves the name waiting for approval; the save goes on.
  std::optional<int64_t> catalog_id;
  if (input.part_catalog_item_id) {
    auto count = conn.query_value<int64_t>("SELECT COUNT(*) FROM part_catalog_items WHERE remote_id=?1 AND active=1",
                                           *input.part_catalog_item_id);
    if (count && *count > 0) catalog_id = input.part_catalog_item_id;
  }
  const char* status = catalog_id ? "approved" : "pending";

  // A first save stores a count of 1 and later ones add 1. A save without an active part keeps the
  // name's earlier status and link, so an approved name does not fall back to pending.
  TRY_PREFIX("Enregistrement du nom de pièce vendeur",
             conn.run("INSERT INTO seller_part_names(custom_name,normalized_name,status,remote_catalog_item_id,"
                      "usage_count,last_synced_at) VALUES(?1,?2,?3,?4,1,datetime('now')) "
                      "ON CONFLICT(normalized_name) DO UPDATE SET custom_name=excluded.custom_name,"
                      "status=CASE WHEN excluded.remote_catalog_item_id IS NOT NULL THEN 'approved' "
                      "ELSE seller_part_names.status END,"
                      "remote_catalog_item_id=COALESCE(excluded.remote_catalog_item_id,"
                      "seller_part_names.remote_catalog_item_id),"
                      "usage_count=seller_part_names.usage_count+1,last_synced_at=datetime('now')",
                      custom_name, key, status, catalog_id));
  // Read back by key, because the last inserted row id does not identify the row when the upsert
  // took its update path.
  const int64_t name_id =
      TRY(conn.query_value<int64_t>("SELECT id FROM seller_part_names WHERE normalized_name=?1", key));
  // Writes this save's part, not the one the name may have kept: saving without a part clears the
  // product's link.
  TRY_PREFIX("Rattachement du catalogue au produit",
             conn.run("UPDATE items SET part_catalog_item_id=?1,seller_part_name_id=?2 WHERE id=?3", catalog_id,
                      name_id, item_id));
  return {};
}

}  // namespace orv
