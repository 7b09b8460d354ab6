// The product form's commands. Each save writes the row, the seller part name, the
// variants of the input's marketplace object and the price list as one whole: a failing step
// leaves the database as it was and answers that step's text.
#pragma once

#include <cstdint>

#include "catalog/item_input.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// Answers the new product's id.
Result<int64_t> create_item(DbState& db, ItemInput input);
// Replaces the whole product: a key the input omits takes its default. A missing id changes no
// row; the steps after it then fail on the missing product (and the save is undone).
Result<void> update_item(DbState& db, int64_t id, ItemInput input);
// The database's foreign keys decide: prices and compatibilities go with the product, document
// lines lose their link, variants, stock and sales refuse the deletion.
Result<void> delete_item(DbState& db, int64_t id);
// The deletion alone, on a connection the caller holds ("Suppression produit : {}" when refused).
Result<void> delete_item_row(db::Connection& conn, int64_t id);

}  // namespace orv
