// The reports of a synchronisation run: what `sync_now` answers, and the parts its appliers fill.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/json.h"

namespace orv {

// Counts of the related data a catalogue product import wrote.
struct CatalogRelationReport {
  uint64_t primary_categories_applied = 0;
  uint64_t related_categories_applied = 0;
  uint64_t part_brands_applied = 0;
  uint64_t compatibilities_applied = 0;
  uint64_t fuel_types_applied = 0;
  uint64_t engines_applied = 0;
  uint64_t prices_applied = 0;
  static constexpr std::string_view record_name = "CatalogRelationReport";
  static constexpr auto fields() {
    return std::tuple{field("primaryCategoriesApplied", &CatalogRelationReport::primary_categories_applied),
                      field("relatedCategoriesApplied", &CatalogRelationReport::related_categories_applied),
                      field("partBrandsApplied", &CatalogRelationReport::part_brands_applied),
                      field("compatibilitiesApplied", &CatalogRelationReport::compatibilities_applied),
                      field("fuelTypesApplied", &CatalogRelationReport::fuel_types_applied),
                      field("enginesApplied", &CatalogRelationReport::engines_applied),
                      field("pricesApplied", &CatalogRelationReport::prices_applied)};
  }
};

// The outcome of applying a list of pulled products. The empty import report (no product list in
// the page) has neither `relations` nor `warnings`; an import that ran writes both.
struct SyncReport {
  uint64_t received = 0;
  uint64_t inserted = 0;
  uint64_t updated = 0;
  uint64_t skipped = 0;
  uint64_t conflicts = 0;
  std::vector<std::string> errors;
  std::optional<CatalogRelationReport> relations;
  std::optional<std::vector<std::string>> warnings;
};

template <>
struct Codec<SyncReport> {
  static Json encode(const SyncReport& r) {
    Json o{{"received", r.received}, {"inserted", r.inserted},   {"updated", r.updated},
           {"skipped", r.skipped},   {"conflicts", r.conflicts}, {"errors", orv::encode(r.errors)}};
    if (r.relations) o["relations"] = orv::encode(*r.relations);
    if (r.warnings) o["warnings"] = orv::encode(*r.warnings);
    return o;
  }
  static void write(std::string& out, const SyncReport& r) { out += dump_json(encode(r)); }
};

// What the pulled operations did; `server_ids` is what the run acknowledges.
struct PullOperationsReport {
  uint64_t received = 0;
  uint64_t processed = 0;
  uint64_t skipped = 0;
  std::vector<int64_t> server_ids;
  std::vector<std::string> errors;
  static constexpr std::string_view record_name = "PullOperationsReport";
  static constexpr auto fields() {
    return std::tuple{
        field("received", &PullOperationsReport::received), field("processed", &PullOperationsReport::processed),
        field("skipped", &PullOperationsReport::skipped), field("server_ids", &PullOperationsReport::server_ids),
        field("errors", &PullOperationsReport::errors)};
  }
};

struct RecordsReport {
  uint64_t received = 0;
  uint64_t processed = 0;
  std::vector<std::string> errors;
  static constexpr std::string_view record_name = "RecordsReport";
  static constexpr auto fields() {
    return std::tuple{field("received", &RecordsReport::received), field("processed", &RecordsReport::processed),
                      field("errors", &RecordsReport::errors)};
  }
};

// The answer of a run that completes. `push` and `pull` are the replies as parsed, keys sorted;
// `partCatalogReport` is null or {version, items}.
struct SyncRunReport {
  Json push;
  Json pull;
  SyncReport import_report;
  Json part_catalog_report;
  RecordsReport records_report;
  PullOperationsReport operations_report;
  uint64_t purged_sent_operations = 0;
  static constexpr std::string_view record_name = "SyncRunReport";
  static constexpr auto fields() {
    return std::tuple{field("push", &SyncRunReport::push),
                      field("pull", &SyncRunReport::pull),
                      field("importReport", &SyncRunReport::import_report),
                      field("partCatalogReport", &SyncRunReport::part_catalog_report),
                      field("recordsReport", &SyncRunReport::records_report),
                      field("operationsReport", &SyncRunReport::operations_report),
                      field("purgedSentOperations", &SyncRunReport::purged_sent_operations)};
  }
};

}  // namespace orv
