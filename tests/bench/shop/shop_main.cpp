// orvanta_shop --data-dir D [--scale S] [--seed N]: writes a generated shop into D, which
// `orvanta serve --data-dir D` then opens as a shop owner would find it.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench/shop/shop_generator.h"

namespace {

// Turns option and value pairs into a folder and generator options, calls generate_shop once, then
// prints the counts it returns. Every argument is checked before that call, so a refused command
// line generates nothing. The exit status is 0 for success or help, 1 when generation throws and 2
// for a usage error.
constexpr std::string_view kUsage = "usage : orvanta_shop --data-dir DOSSIER [--scale ÉCHELLE] [--seed GRAINE]\n";

int usage_error(std::string_view why) {
  fmt::print(stderr, "{}\n{}", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  orv::shop::ShopOptions options;
  // Set before the loop so that --scale, when given, replaces the environment's value.
  options.scale = orv::shop::scale_from_env();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    }
    // Every option but help takes a value, so an unknown option in last place is reported here as
    // lacking one.
    if (i + 1 >= argc) return usage_error(fmt::format("Valeur manquante après {}.", arg));
    const std::string value = argv[++i];
    if (arg == "--data-dir") {
      data_dir = value;
    } else if (arg == "--scale") {
      try {
        size_t used = 0;
        options.scale = std::stod(value, &used);
        // std::stod stops at the first character it cannot use: "0.5x" gives used = 3 against a
        // size of 4 and is refused. It also accepts "inf" and "nan", hence isfinite. The throw
        // joins stod's own exceptions in the catch below.
        if (used != value.size() || !std::isfinite(options.scale) || options.scale <= 0) throw std::exception();
      } catch (const std::exception&) {
        return usage_error(fmt::format("Échelle invalide : {}", value));
      }
    } else if (arg == "--seed") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.seed);
      // Overflow shows in ec, while trailing text such as "12a" shows only in end stopping early.
      if (ec != std::errc() || end != value.data() + value.size()) {
        return usage_error(fmt::format("Graine invalide : {}", value));
      }
    } else {
      return usage_error(fmt::format("Option inconnue : {}", arg));
    }
  }
  // Also refuses an explicitly empty --data-dir value.
  if (data_dir.empty()) return usage_error("Le dossier de données est obligatoire.");
  try {
    const orv::shop::ShopCounts c = orv::shop::generate_shop(data_dir, options);
    fmt::print(
        "Boutique écrite dans {} en {:.0f} ms : {} produits, {} variantes, {} clients, {} fournisseurs, "
        "{} entrepôts, {} niveaux de stock, {} documents, {} lignes de documents, {} lignes d'écritures, "
        "{} ventes au comptoir.\n",
        data_dir, c.generate_ms, c.items, c.variants, c.clients, c.suppliers, c.warehouses, c.stock_rows, c.documents,
        c.document_lines, c.journal_lines, c.pos_sales);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
  return 0;
}
