/*
 * Fills a database with a generated catalogue by running one SQL script in which the product count
 * is the only input. Products come first from a recursive counter, and prices, stock, variants and
 * marketplace mappings are then selected from the rows just written, so the statement order
 * matters. Every value is arithmetic on the counter or the id, so two fills of equal size hold the
 * same data.
 */
#include "support/catalog_shop.h"

#include <fmt/format.h>

#include "db/connection.h"

namespace orv::test {

namespace {

// The script goes through fmt, so {0} is the product count and literal JSON braces are doubled.
// Product 42 becomes "Rotule direction K042 42" at 441.0 with 9 % tax. The first matching CASE
// wins: product 90 is a draft, though 45 divides it too. Second-warehouse quantities run from -2
// to 10, so negative stock is covered.
constexpr std::string_view kFill = R"sql(
UPDATE sync_runtime SET value = '1' WHERE key = 'suppress_outbox';
BEGIN;
INSERT OR IGNORE INTO warehouses (id, code, name) VALUES (2, 'W2', 'Dépôt 2'), (3, 'W3', 'Dépôt 3');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO items (reference, designation, unit_price_ht, unit, tax_rate, purchase_cost, category_name, category_id,
                   brand_name, part_brand_id, vehicle_make_id, vehicle_model, barcode, tags, published, updated_at,
                   marketplace_json)
  SELECT printf('REF-%06d', i),
         json_extract('["Filtre","plaquette","Disque","bougie","Courroie","amortisseur","Rotule","écrou","Joint","Pompe","Capteur","Écrou"]', '$[' || (i % 12) || ']')
           || ' ' || json_extract('["avant","arrière","gauche","droit","huile","air","habitacle","moteur","frein","direction","injection"]', '$[' || (i % 11) || ']')
           || printf(' K%03d', i % 100) || ' ' || i,
         (i % 997) * 10.5, CASE WHEN i % 50 = 0 THEN 'h' ELSE 'u' END, CASE WHEN i % 3 = 0 THEN 9 ELSE 19 END,
         (i % 613) * 7.25, 'Catégorie ' || (i % 40), i % 40, 'Marque ' || (i % 90), i % 25, i % 60,
         CASE WHEN i % 4 = 0 THEN 'Modèle ' || (i % 70) END, printf('613%010d', i),
         CASE WHEN i % 5 = 0 THEN 'promo,stock' END, i % 2, datetime('2025-01-01', '+' || (i % 5000) || ' minutes'),
         CASE WHEN i % 30 = 0 THEN '{{"publication":{{"draft":true}}}}'
              WHEN i % 45 = 0 THEN '{{"wholesaleProduct":true}}' ELSE '{{}}' END
  FROM n;
INSERT INTO item_prices (item_id, label, amount, currency_code, is_default)
  SELECT id, 'par défaut', unit_price_ht, 'DZD', 1 FROM items;
INSERT INTO item_prices (item_id, label, amount, currency_code, is_default)
  SELECT id, 'gros', unit_price_ht * 0.9, 'DZD', 0 FROM items WHERE id % 2 = 0;
INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost)
  SELECT 1, id, id % 50, purchase_cost FROM items;
INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost)
  SELECT 2, id, (id * 7) % 13 - 2, purchase_cost FROM items;
INSERT INTO item_variants (item_id, sku, attributes_json, designation, unit_price_ht, tax_rate)
  SELECT i.id, printf('SKU-%06d-%d', i.id, k.k), '{{"taille":"' || k.k || '"}}', i.designation || ' ' || k.k,
         i.unit_price_ht, i.tax_rate
  FROM items i JOIN (SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3) k WHERE i.id % 20 = 0;
INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity)
  SELECT w.id, v.id, (v.id + w.id) % 9 FROM item_variants v JOIN warehouses w;
INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'r-' || id FROM items WHERE id % 2 = 0;
COMMIT;
UPDATE sync_runtime SET value = '0' WHERE key = 'suppress_outbox';
)sql";

}  // namespace

// The later inserts read the whole items table, so products already present would get prices and
// stock too. The counter starts at 1 before its limit is tested, so a count of 0 still makes one
// product.
Result<void> fill_catalog_shop(db::Connection& conn, int products) { return conn.exec(fmt::format(kFill, products)); }

}  // namespace orv::test
