// A generated shop for the product benchmarks and the tests that compare the product commands'
// statements with their single-statement forms: `products` products with varied designations,
// references, barcodes, brands and categories; each with its "par défaut" price, every other one
// a second price; one in twenty with three variants; stock rows in three warehouses; every other
// product mapped to the marketplace (a few of them drafts or wholesale). Built in one transaction
// with the outbox switched off.
//
// Searchable marks: the designation of product i holds the token "K" and i % 100 on three digits
// ("K042": one product in a hundred); no product holds "introuvable".
#pragma once

#include "core/result.h"

namespace orv::db {
class Connection;
}

namespace orv::test {

Result<void> fill_catalog_shop(db::Connection& conn, int products);

}  // namespace orv::test
