/*
 * Fills an empty database with a made-up parts shop and keeps finished shops in a cache.
 * cached_shop looks for a folder named after generator version, scale and seed, and otherwise has
 * generate_shop build one in a work folder that is then renamed into place. generate_shop opens
 * the database and runs a Filler, whose steps write their rows in a fixed order and keep ids in
 * memory for the steps after them. They all draw from one Rng, so an added or moved draw changes
 * everything after it. A changed generator needs a new kGeneratorVersion, or old cached shops are
 * still returned.
 */
#include "bench/shop/shop_generator.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/money.h"
#include "db/connection.h"
#include "db/db_state.h"
#include "schema/open.h"
#include "pos/counter_sale.h"
#include "sales/document_work.h"

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace orv::shop {
namespace {

// ---- failures: every step names itself, and the first failure ends the generation

[[noreturn]] void fail_with(std::string_view step, const std::string& error) {
  // Puts the step's name before the error, as in "Stock : ...". Since it throws, a failing body
  // leaves in_transaction before the commit.
  throw std::runtime_error(fmt::format("{} : {}", step, error));
}

// For results whose value is not needed: it throws on failure and otherwise does nothing.
template <class T>
void check(const Result<T>& r, std::string_view step) {
  if (!r) fail_with(step, r.error());
}

// Takes the result by value so that what it holds can be moved out to the caller instead of
// copied.
template <class T>
T take(Result<T> r, std::string_view step) {
  if (!r) fail_with(step, r.error());
  return std::move(*r);
}

// ---- randomness: xoshiro256** seeded through splitmix64, so a seed gives one sequence everywhere

class Rng {
 public:
  // The seed moves on by a constant before each word, and the mixing maps different inputs to
  // different outputs. The four words therefore differ, and the state cannot be all zero, which
  // xoshiro could not leave, even for seed 0. Unsigned overflow wraps by definition here.
  explicit Rng(std::uint64_t seed) {
    for (auto& word : s_) {
      seed += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }

  // The result and t are taken from s_[1] before the state changes, and each later line uses words
  // already changed above it. Reordering any of these lines gives another sequence, and with it
  // another shop for each seed.
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // 0 <= value < n (n > 0); the slight bias of the modulo does not matter here.
  std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: between(1, 5) is 1 + below(5), so 1 to 5. hi must not be less than lo;
  // with hi = lo - 1 the modulo would divide by zero.
  std::int64_t between(std::int64_t lo, std::int64_t hi) { return lo + below(hi - lo + 1); }
  // The top 53 bits, scaled by 2^-53, fit a double exactly. The result goes from 0 up to but not
  // including 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uses up one number whatever p is, so changing a probability does not by itself shift the draws
  // that follow. A p of 0 is never met and a p of 1 is always met.
  bool chance(double p) { return unit() < p; }

  // The table must not be empty, because below would divide by zero. The reference returned points
  // into the caller's table.
  template <class T>
  const T& pick(std::span<const T> values) {
    return values[static_cast<size_t>(below(static_cast<std::int64_t>(values.size())))];
  }

  // Low indexes far more often than high ones: a few products and clients make most of the trade.
  std::int64_t popular(std::int64_t n) {
    // Cubing u pulls it towards 0. An index falls in the lowest 1% when u is below the cube root
    // of 0.01, about 0.215, so roughly a fifth of the picks go to one product or client in a
    // hundred. The minimum guards the upper end against rounding.
    const double u = unit();
    return std::min<std::int64_t>(n - 1, static_cast<std::int64_t>(static_cast<double>(n) * u * u * u));
  }

  // Gives two digits per byte, lowest byte of each word first. One word serves eight bytes, so
  // hex(16) uses two draws and returns 32 characters.
  std::string hex(int bytes) {
    std::string out;
    out.reserve(static_cast<size_t>(bytes) * 2);
    while (bytes > 0) {
      std::uint64_t word = next();
      for (int i = 0; i < 8 && bytes > 0; ++i, --bytes) {
        out += fmt::format("{:02x}", static_cast<unsigned>(word & 0xFF));
        word >>= 8;
      }
    }
    return out;
  }

 private:
  // k must lie between 1 and 63, since a shift by 64 bits is undefined. The calls here use 7 and
  // 45.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> s_{};
};

// pick cannot deduce its element type from a std::array, so the tables are turned into spans
// first. The span owns nothing, and the array must outlive it.
template <class T, size_t N>
std::span<const T> all(const std::array<T, N>& a) {
  return std::span<const T>(a.data(), a.size());
}

// ---- calendar

using Day = chr::sys_days;

// Reads the fixed positions of "YYYY-MM-DD" without looking at the separators. std::stoi throws
// when a part does not start with a number.
Day parse_day(std::string_view text) {
  const int y = std::stoi(std::string(text.substr(0, 4)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
  const unsigned d = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
  return Day(chr::year(y) / chr::month(m) / chr::day(d));
}

// The zero padding makes the alphabetical order of these texts the order of the dates, which
// write_outbox relies on when it compares them.
std::string day_text(Day day) {
  const chr::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string compact_day(Day day) {
  const chr::year_month_day ymd(day);
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// A stored time stamp ("YYYY-MM-DD HH:MM:SS") `seconds` after midnight of `day`.
std::string stamp(Day day, std::int64_t seconds) {
  // 30600 seconds give 08:30:00. The hour does not roll over into the next day, so seconds must
  // stay below 86400.
  return fmt::format("{} {:02}:{:02}:{:02}", day_text(day), seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

bool is_friday(Day day) { return chr::weekday(day) == chr::Friday; }

// ---- what the catalogue is made of

enum class Tracking { none, lot, serial };
// Selects the table of choices in add_variants. A kind of part can name options and still get no
// variants, as the motor oils do, because only untracked products receive them.
enum class Options { none, sides, axles, colours, capacities };

// One kind of part, from which many products are made by varying maker, vehicle, engine and price.
// special_tax is turned into the id of a tax row in write_catalogue.
struct PartKind {
  std::string_view name;
  std::string_view category;
  double base_price;  // DZD before tax
  std::string_view unit;
  bool for_vehicle;  // named with a vehicle, or universal
  Options options;
  Tracking tracking;
  int special_tax;  // 0: none, 1: tyres, 2: lubricants
};

// Each row has the same chance of being drawn for a product. Adding, removing or moving rows
// changes which part a given draw selects, and so the whole shop of a seed.
constexpr std::array<PartKind, 48> kParts{{
    {"Plaquettes de frein", "Freinage", 3800, "jeu", true, Options::axles, Tracking::none, 0},
    {"Disque de frein ventilé", "Freinage", 6200, "u", true, Options::axles, Tracking::none, 0},
    {"Étrier de frein", "Freinage", 14500, "u", true, Options::sides, Tracking::none, 0},
    {"Flexible de frein", "Freinage", 1400, "u", true, Options::none, Tracking::none, 0},
    {"Maître-cylindre de frein", "Freinage", 11800, "u", true, Options::none, Tracking::none, 0},
    {"Mâchoires de frein arrière", "Freinage", 4300, "jeu", true, Options::none, Tracking::none, 0},
    {"Filtre à huile", "Filtration", 850, "u", true, Options::none, Tracking::none, 0},
    {"Filtre à air", "Filtration", 1300, "u", true, Options::none, Tracking::none, 0},
    {"Filtre à gasoil", "Filtration", 1900, "u", true, Options::none, Tracking::none, 0},
    {"Filtre d'habitacle", "Filtration", 1500, "u", true, Options::none, Tracking::none, 0},
    {"Bougie d'allumage", "Allumage", 650, "u", true, Options::none, Tracking::none, 0},
    {"Bobine d'allumage", "Allumage", 5200, "u", true, Options::none, Tracking::none, 0},
    {"Bougie de préchauffage", "Allumage", 1700, "u", true, Options::none, Tracking::none, 0},
    {"Kit de distribution", "Distribution", 16500, "kit", true, Options::none, Tracking::none, 0},
    {"Courroie accessoires", "Distribution", 2100, "u", true, Options::none, Tracking::none, 0},
    {"Galet tendeur", "Distribution", 3900, "u", true, Options::none, Tracking::none, 0},
    {"Pompe à eau", "Refroidissement", 7400, "u", true, Options::none, Tracking::none, 0},
    {"Radiateur de refroidissement", "Refroidissement", 18900, "u", true, Options::none, Tracking::none, 0},
    {"Thermostat", "Refroidissement", 2600, "u", true, Options::none, Tracking::none, 0},
    {"Liquide de refroidissement", "Lubrifiants", 1200, "L", false, Options::capacities, Tracking::none, 0},
    {"Huile moteur 5W-30", "Lubrifiants", 1650, "L", false, Options::capacities, Tracking::lot, 2},
    {"Huile moteur 10W-40", "Lubrifiants", 1350, "L", false, Options::capacities, Tracking::lot, 2},
    {"Huile de boîte 75W-80", "Lubrifiants", 1900, "L", false, Options::none, Tracking::lot, 2},
    {"Kit d'embrayage", "Embrayage", 24500, "kit", true, Options::none, Tracking::none, 0},
    {"Butée d'embrayage", "Embrayage", 4600, "u", true, Options::none, Tracking::none, 0},
    {"Volant moteur bimasse", "Embrayage", 48000, "u", true, Options::none, Tracking::serial, 0},
    {"Amortisseur", "Suspension", 8700, "u", true, Options::axles, Tracking::none, 0},
    {"Coupelle d'amortisseur", "Suspension", 2900, "u", true, Options::none, Tracking::none, 0},
    {"Silentbloc de triangle", "Suspension", 1600, "u", true, Options::none, Tracking::none, 0},
    {"Biellette de barre stabilisatrice", "Suspension", 1900, "u", true, Options::sides, Tracking::none, 0},
    {"Rotule de direction", "Direction", 2400, "u", true, Options::sides, Tracking::none, 0},
    {"Crémaillère de direction", "Direction", 52000, "u", true, Options::none, Tracking::serial, 0},
    {"Roulement de roue", "Transmission", 4800, "u", true, Options::axles, Tracking::none, 0},
    {"Cardan de transmission", "Transmission", 15800, "u", true, Options::sides, Tracking::none, 0},
    {"Soufflet de cardan", "Transmission", 1100, "u", true, Options::none, Tracking::none, 0},
    {"Alternateur", "Électricité", 32000, "u", true, Options::none, Tracking::serial, 0},
    {"Démarreur", "Électricité", 27500, "u", true, Options::none, Tracking::serial, 0},
    {"Batterie 12 V 70 Ah", "Électricité", 17800, "u", false, Options::none, Tracking::serial, 0},
    {"Capteur ABS", "Électricité", 3600, "u", true, Options::sides, Tracking::none, 0},
    {"Sonde lambda", "Injection", 9800, "u", true, Options::none, Tracking::none, 0},
    {"Injecteur", "Injection", 21000, "u", true, Options::none, Tracking::none, 0},
    {"Vanne EGR", "Injection", 19500, "u", true, Options::none, Tracking::none, 0},
    {"Débitmètre d'air", "Injection", 12500, "u", true, Options::none, Tracking::none, 0},
    {"Phare avant", "Éclairage", 16000, "u", true, Options::sides, Tracking::none, 0},
    {"Feu arrière", "Éclairage", 7200, "u", true, Options::sides, Tracking::none, 0},
    {"Ampoule H7 12 V", "Éclairage", 450, "u", false, Options::none, Tracking::none, 0},
    {"Rétroviseur extérieur", "Carrosserie", 8900, "u", true, Options::colours, Tracking::none, 0},
    {"Pneu 195/65 R15", "Pneumatiques", 9500, "u", false, Options::none, Tracking::none, 1},
}};

// The prefix starts the product's reference: the first product of a maker with prefix KRV could be
// KRV-000001A.
struct Maker {
  std::string_view name;
  std::string_view prefix;
};

// Zephyra is kept out of this list: it takes exactly one product in a hundred (kSearchTerm).
constexpr std::array<Maker, 16> kMakers{{
    {"Korvane", "KRV"},
    {"Miravex", "MRX"},
    {"Boltika", "BLT"},
    {"Sentrol", "SNT"},
    {"Durafil", "DRF"},
    {"Axeline", "AXL"},
    {"Nordam", "NDM"},
    {"Frenak", "FRK"},
    {"Tecmora", "TCM"},
    {"Valdor", "VLD"},
    {"Caspien", "CSP"},
    {"Rimova", "RMV"},
    {"Ostral", "OST"},
    {"Gedrik", "GDK"},
    {"Lumeta", "LMT"},
    {"Sahel Pièces", "SHP"},
}};
// Products with n % 100 == 37 get this maker, so a search for it finds a known share of the
// catalogue. Those have n % 20 == 17, so none of them is among the products kept off the
// marketplace.
constexpr Maker kSearchMaker{"Zephyra", "ZPH"};
constexpr std::int64_t kBestSellers = 1;      // percent of the products
constexpr std::int64_t kLocalOnlyEvery = 20;  // one product in 20 is not on the marketplace
// The remote id is this base plus the local id, written as text: product 42 is known there as
// 7000042. Local and remote ids thus stay easy to tell apart.
constexpr std::int64_t kRemoteItemBase = 7000000;
constexpr std::int64_t kSearchMakerEvery = 100;

struct Vehicle {
  std::string_view model;
  int year_from;
  int year_to;
};

constexpr std::array<Vehicle, 18> kVehicles{{
    {"Solano II", 2009, 2016},
    {"Solano III", 2016, 2024},
    {"Verdia", 2012, 2020},
    {"Astrel", 2005, 2013},
    {"Kapri", 2014, 2022},
    {"Moryn", 2010, 2019},
    {"Talvo", 2018, 2025},
    {"Brisca", 2008, 2015},
    {"Oréa", 2015, 2023},
    {"Nexor", 2019, 2025},
    {"Duvane", 2003, 2011},
    {"Célio", 2011, 2018},
    {"Ambra", 2016, 2024},
    {"Pescara", 2007, 2014},
    {"Rivala", 2013, 2021},
    {"Tasman", 2017, 2025},
    {"Hélia", 2006, 2012},
    {"Marsa", 2020, 2025},
}};

struct Engine {
  std::string_view name;
  std::string_view fuel;
};

constexpr std::array<Engine, 7> kEngines{{
    {"1.5 diesel", "Diesel"},
    {"1.6 diesel", "Diesel"},
    {"2.0 diesel", "Diesel"},
    {"1.2 essence", "Essence"},
    {"1.4 essence", "Essence"},
    {"1.6 essence", "Essence"},
    {"1.6 GPL", "GPL"},
}};

constexpr std::array<std::string_view, 6> kAisles{"A", "B", "C", "D", "E", "F"};

// ---- people

constexpr std::array<std::string_view, 36> kFirstNames{
    "Yacine", "Amina",    "Sofiane",  "Lina",    "Karim",   "Nadia",   "Walid",   "Meriem", "Mohamed",
    "Fatima", "Rachid",   "Samira",   "Lyès",    "Hanane",  "Réda",    "Yasmine", "Bilal",  "Souad",
    "Nassim", "Chahinez", "Anis",     "Sabrina", "Mourad",  "Imène",   "Hocine",  "Feriel", "Abdelkader",
    "Leïla",  "Farid",    "Khadidja", "Djamel",  "Nesrine", "Zakaria", "Aïcha",   "Mehdi",  "Ouarda"};

constexpr std::array<std::string_view, 36> kLastNames{
    "Benamar",  "Haddouche", "Meziani",  "Cherifi", "Boukhalfa", "Belaïd",    "Touati",   "Aït Saïd",   "Benali",
    "Ferhat",   "Khelifi",   "Mansouri", "Hamidi",  "Saïdi",     "Bouzid",    "Amrani",   "Zerrouki",   "Lounici",
    "Kaci",     "Brahimi",   "Djebbar",  "Rahmani", "Slimani",   "Guerroudj", "Bensalem", "Oukaci",     "Chabane",
    "Yahiaoui", "Mebarki",   "Belkacem", "Taleb",   "Hadj Ali",  "Nait Amar", "Boudiaf",  "Kherbouche", "Mokrani"};

// A few clients and suppliers write their name in Arabic script.
constexpr std::array<std::string_view, 12> kArabicNames{
    "محمد بن علي", "فاطمة الزهراء",  "عبد القادر بوزيد", "يوسف حمادي",   "خديجة منصوري", "أحمد بلقاسم",
    "سمير العربي", "نور الهدى سعدي", "إبراهيم قاسمي",    "مريم بن سالم", "رضا عمراني",   "كريم زروقي"};

constexpr std::array<std::string_view, 14> kTradeNames{
    "Garage El Amel", "Auto Service Nour", "Mécanique Générale",   "Pièces Auto",     "Atelier du Centre",
    "Transports",     "Taxi Rapide",       "Location de Voitures", "Dépannage 24/24", "Carrosserie Moderne",
    "Auto-École",     "Garage de la Gare", "Entretien Auto",       "Flotte Services"};

constexpr std::array<std::string_view, 4> kLegalForms{"SARL", "EURL", "SNC", "ETS"};

struct City {
  std::string_view name;
  std::string_view phone_prefix;
};

constexpr std::array<City, 12> kCities{{
    {"Alger", "021"},
    {"Oran", "041"},
    {"Constantine", "031"},
    {"Blida", "025"},
    {"Sétif", "036"},
    {"Tizi Ouzou", "026"},
    {"Béjaïa", "034"},
    {"Annaba", "038"},
    {"Batna", "033"},
    {"Tlemcen", "043"},
    {"Boumerdès", "024"},
    {"Médéa", "025"},
}};

constexpr std::array<std::string_view, 12> kStreets{
    "rue Didouche Mourad",      "boulevard de l'ALN", "rue Larbi Ben M'hidi", "cité des 500 Logements",
    "rue Hassiba Ben Bouali",   "route nationale 5",  "zone industrielle",    "rue de la Liberté",
    "boulevard Zighoud Youcef", "cité El Badr",       "rue Émir Abdelkader",  "avenue de l'Indépendance"};

constexpr std::array<std::string_view, 3> kMobilePrefixes{"0550", "0661", "0770"};

// ---- sizes

struct Sizes {
  // sizes_for fills these by position, so a change of order here must be repeated there.
  std::int64_t items, clients, suppliers, documents, pos_sales, journal_lines;
};

// Rounds to the nearest whole number but keeps at least 1. At scale 0.0001 the 500 suppliers would
// come to 0.05 and so to none, and a later draw from an empty list would divide by zero.
std::int64_t scaled(double full, double scale) { return std::max<std::int64_t>(1, std::llround(full * scale)); }

Sizes sizes_for(double scale) {
  return Sizes{scaled(100000, scale), scaled(20000, scale), scaled(500, scale),
               scaled(50000, scale),  scaled(20000, scale), scaled(100000, scale)};
}

// ---- one prepared INSERT, run again and again

class Insert {
 public:
  // Members are initialised in the order they are declared, and preparing the statement already
  // uses step_ for its error text, so step_ must stay declared before st_. The first 40 characters
  // of the SQL serve as the step's name.
  Insert(db::Connection& conn, std::string_view sql)
      : conn_(conn), step_(sql.substr(0, 40)), st_(take(conn.prepare(sql), step_)) {}

  // Binds the values to ?1, ?2 and so on in the order given, and runs the statement once. The
  // returned row id means something only after an INSERT; the UPDATE statements that also run
  // through this class ignore it.
  template <class... A>
  std::int64_t operator()(const A&... values) {
    check(st_.bind(values...), step_);
    auto more = st_.step();
    // Reset comes before the error test, so the statement is ready for its next run and the
    // outcome is already saved in more.
    st_.reset();
    if (!more) fail_with(step_, more.error());
    return conn_.last_insert_rowid();
  }

 private:
  db::Connection& conn_;
  std::string step_;
  db::Statement st_;
};

// ---- what the filling remembers of what it wrote

struct VariantRow {
  std::int64_t id;
  std::string sku;
  std::string designation;
  double price;
};

// What later steps need of a product, kept in memory so that stock, documents and counter sales
// need not read it back. Its place in items_ follows the order of creation.
struct ItemRow {
  std::int64_t id;
  std::string reference;
  std::string designation;
  double price;
  double tax_rate;
  double cost;
  Tracking tracking;
  std::vector<VariantRow> variants;
};

// One thing sold, either a variant or a plain product. sku holds the variant's own code, or the
// product's reference where there is no variant.
struct Sold {
  std::optional<std::int64_t> item_id;
  std::optional<std::int64_t> variant_id;
  std::optional<std::string> sku;
  std::string designation;
  double price;
  double tax_rate;
};

// A client or supplier with its creation time, which decides in write_outbox whether it counts as
// sent already.
struct Dated {
  std::int64_t id;
  std::string at;
};

// Filled by position in write_settings, where the account codes must stand in this same order.
struct Accounts {
  std::int64_t bank, cash, clients, suppliers, vat_out, vat_in, sales, purchases, capital;
};

struct Journals {
  std::int64_t sales, purchases, bank, general;
};

class Filler {
 public:
  // The trade covers 730 days, both ends included: the last business day and the 729 before it.
  Filler(db::Connection& conn, const ShopOptions& options)
      : conn_(conn),
        rng_(options.seed),
        size_(sizes_for(options.scale)),
        last_day_(parse_day(kLastBusinessDay)),
        first_day_(last_day_ - chr::days(729)),
        accounting_start_(parse_day(kAccountingStart)) {}

  // The order of the steps is fixed by what they hand on. Stock needs the products and warehouses;
  // documents and counter sales need products and clients; the purchases count the journal lines
  // written before them; the outbox needs the ids and times of nearly all of these.
  ShopCounts run() {
    // The fill writes each page once, straight into the file: no write-ahead copy to fold back,
    // no flush to disk before the end (a failed generation leaves a folder to throw away anyway).
    // The file goes back to write-ahead logging, as the program keeps it, before it is closed.
    exec("PRAGMA journal_mode = MEMORY");
    // Without flushes a crash of the machine can damage the file, which is acceptable only while
    // the shop can be generated again from nothing.
    exec("PRAGMA synchronous = OFF");
    // A negative cache_size is in KiB, so this allows 256 MiB of pages.
    exec("PRAGMA cache_size = -262144");
    // Keeps the rows written below from being queued as they go in; write_outbox writes the queue
    // itself at the end. The switch goes back to 0 after the last step.
    exec("UPDATE sync_runtime SET value = '1' WHERE key = 'suppress_outbox'");
    in_transaction("Paramètres de la boutique", [&] { write_settings(); });
    in_transaction("Catalogue", [&] { write_catalogue(); });
    in_transaction("Tiers", [&] {
      write_clients();
      write_suppliers();
    });
    in_transaction("Stock", [&] { write_stock(); });
    in_transaction("Documents", [&] { write_documents(); });
    in_transaction("Caisse", [&] { write_counter_sales(); });
    in_transaction("Achats", [&] { write_purchases(); });
    in_transaction("Outbox", [&] { write_outbox(); });
    exec("UPDATE sync_runtime SET value = '0' WHERE key = 'suppress_outbox'");
    // Stands outside the transactions because SQLite does not change to or from write-ahead
    // logging inside one.
    exec("PRAGMA journal_mode = WAL");
    return counts_;
  }

 private:
  // Immediate mode takes the write lock at the start rather than at the first write. When body
  // throws, the commit is not reached. One transaction per step also spares SQLite a commit for
  // each row.
  template <class F>
  void in_transaction(std::string_view step, F&& body) {
    auto tx = take(db::Transaction::begin(conn_, db::Transaction::Mode::immediate), step);
    body();
    check(tx.commit(), step);
  }

  // The statement itself serves as the step's name, so a failure shows the SQL that caused it.
  void exec(std::string_view sql) { check(conn_.exec(sql), sql); }

  template <class T, class... A>
  T value(std::string_view sql, const A&... values) {
    return take(conn_.query_value<T>(sql, values...), sql);
  }

  std::int64_t account(std::string_view code) {
    return value<std::int64_t>("SELECT id FROM accounts WHERE code = ?1", code);
  }
  std::int64_t journal(std::string_view code) {
    return value<std::int64_t>("SELECT id FROM accounting_journals WHERE code = ?1", code);
  }

  // Spreads count things evenly over the 730 days, in date order. Of 50000 documents, number 0
  // falls on the first day, 25000 on day 365 and 49999 on day 729, the last. The index must be
  // below count, or the day runs past the end.
  Day day_at(std::int64_t index, std::int64_t count) const {
    return first_day_ + chr::days(index * 730 / std::max<std::int64_t>(count, 1));
  }
  // 0 on the last business day, growing towards the past.
  std::int64_t days_before_end(Day day) const { return (last_day_ - day).count(); }
  // Entries are posted only from this day on, while documents and sales also exist for the time
  // before it.
  bool in_books(Day day) const { return day >= accounting_start_; }

  // ---- settings: the company, the taxes, the warehouses, the cashier

  void write_settings() {
    // The database already has its company row with id 1, so this is an update; on a missing row
    // it would change nothing and raise no error. The doubled quotes are how SQL writes an
    // apostrophe.
    exec(
        "UPDATE company SET name = 'Pièces Auto El Djazaïr', contact_name = 'Rachid Benamar', "
        "address = '14 rue Hassiba Ben Bouali, Alger', phone = '021 63 48 12', email = "
        "'contact@pieces-djazair.example', "
        "nif = '000216012345678', nis = '000216098765432', ai = '16012345678', rc = '16/00-0123456B12', "
        "fiscal_regime = 'real', bank_name = 'Banque de l''Agriculture', bank_rib = '00300123000123456789', "
        "created_at = '2022-03-01 09:00:00', updated_at = '2024-01-10 10:00:00' WHERE id = 1");
    Insert tax(conn_,
               "INSERT INTO tax_rates (rate, label, tax_type, brackets_json, is_default, created_at) "
               "VALUES (?1, ?2, ?3, ?4, 0, '2024-01-10 10:00:00')");
    // The brackets are stored as JSON: 1 to 4 pieces carry the value 10, and 5 or more, with no
    // upper limit, the value 15. The id is kept for the tyres of the catalogue.
    tyre_tax_ =
        tax(10.0, "Taxe sur les pneus neufs", "quantity",
            R"([{"minQuantity":1,"maxQuantity":4,"value":10},{"minQuantity":5,"maxQuantity":null,"value":15}])");
    oil_tax_ = tax(5.0, "Taxe sur les huiles et lubrifiants", "simple", "[]");

    // The seeded rows get the shop's own dates rather than the moment of the first start.
    exec("UPDATE tax_rates SET created_at = '2024-01-10 10:00:00'");
    exec("UPDATE accounts SET created_at = '2024-01-10 10:00:00', updated_at = '2024-01-10 10:00:00'");
    exec("UPDATE accounting_journals SET created_at = '2024-01-10 10:00:00'");
    exec("UPDATE stock_settings SET updated_at = '2024-01-10 10:00:00'");
    Insert warehouse(conn_,
                     "INSERT INTO warehouses (code, name, address, manager, phone, is_default, status, created_at, "
                     "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 'active', '2024-01-10 10:00:00', "
                     "'2024-01-10 10:00:00')");
    // MAIN must go in first: index 0 means the main warehouse in level, write_stock and
    // write_counter_sales. The two pushed after it are index 1 and 2, which decides the products
    // they hold.
    warehouses_.push_back(value<std::int64_t>("SELECT id FROM warehouses WHERE code = 'MAIN'"));
    exec(
        "UPDATE warehouses SET address = '14 rue Hassiba Ben Bouali, Alger', manager = 'Rachid Benamar', "
        "created_at = '2024-01-10 10:00:00', updated_at = '2024-01-10 10:00:00' WHERE code = 'MAIN'");
    warehouses_.push_back(
        warehouse("ORAN", "Dépôt d'Oran", "zone industrielle Es Sénia, Oran", "Nassim Ferhat", "041 51 22 30"));
    warehouses_.push_back(
        warehouse("BEZ", "Magasin Bab Ezzouar", "cité El Badr, Bab Ezzouar", "Imène Kaci", "023 92 14 77"));
    counts_.warehouses = static_cast<std::int64_t>(warehouses_.size());
    check(conn_.run("UPDATE stock_settings SET default_warehouse_id = ?1 WHERE id = 1", warehouses_[0]),
          "Réglages du stock");

    // The statement is needed once, so a temporary Insert prepares it, runs it and is gone at the
    // end of the line. The id goes on every session and sale at the counter.
    cashier_ = Insert(
        conn_,
        "INSERT INTO users (username, display_name, password_hash, status, created_at, updated_at) "
        "VALUES (?1, 'Caisse desktop', '', 'active', '2024-12-01 08:00:00', '2024-12-01 08:00:00')")(kCashierUsername);

    // Looked up by code once, since every entry posted later needs these ids. The codes follow the
    // order of the fields of Accounts and Journals.
    accounts_ = Accounts{account("512000"), account("530000"), account("411000"), account("401000"), account("445700"),
                         account("445600"), account("700000"), account("600000"), account("101000")};
    journals_ = Journals{journal("VE"), journal("AC"), journal("BQ"), journal("OD")};
  }

  // ---- the catalogue: products, their prices and variants

  double vat_rate() {
    const double u = rng_.unit();
    // 80% of the products are taxed 19, 13% are taxed 9 and the remaining 7% nothing. The untaxed
    // ones are why the posting code also has entries without a VAT line.
    return u < 0.8 ? 19.0 : (u < 0.93 ? 9.0 : 0.0);
  }

  // Each product goes in with its marketplace mapping, one or two prices and perhaps variants, and
  // is then kept in items_. The product comes first because the other rows need its id.
  void write_catalogue() {
    Insert item(
        conn_,
        "INSERT INTO items (reference, designation, description, unit_price_ht, unit, tax_rate, special_tax_id, "
        "tracking_mode, stock_minimum, default_location, purchase_cost, category_name, brand_name, "
        "vehicle_model, year_from, year_to, vehicle_fuel, vehicle_engine, barcode, tags, published, "
        "remote_version, remote_updated_at, last_synced_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?23, ?24, ?24)");
    Insert mapping(
        conn_,
        "INSERT INTO remote_mappings (entity_type, local_id, remote_id, updated_at) VALUES ('item', ?1, ?2, ?3)");
    Insert price(conn_,
                 "INSERT INTO item_prices (item_id, label, amount, currency_code, is_default, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, 'DZD', ?4, ?5, ?5)");
    Insert variant(conn_,
                   "INSERT INTO item_variants (item_id, sku, attributes_json, designation, unit_price_ht, tax_rate, "
                   "active, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7)");
    // The catalogue was built over the year before the first sale.
    const Day catalogue_start = first_day_ - chr::days(365);
    items_.reserve(static_cast<size_t>(size_.items));
    for (std::int64_t n = 0; n < size_.items; ++n) {
      const PartKind& part = rng_.pick(all(kParts));
      // The maker is drawn only when it is not the search maker, so these products use one number
      // fewer than the others.
      const Maker& maker = n % kSearchMakerEvery == 37 ? kSearchMaker : rng_.pick(all(kMakers));
      const Vehicle& vehicle = rng_.pick(all(kVehicles));
      const Engine& engine = rng_.pick(all(kEngines));
      // 22 letters, without I, O, Q and Z. The 22 in the draw below must stay equal to the length
      // of this text.
      constexpr std::string_view kLetters = "ABCDEFGHJKLMNPRSTUVWXY";
      ItemRow row;
      // The running number n + 1 is what makes a reference unique; the final letter is chance and
      // may repeat.
      row.reference = fmt::format("{}-{:06}{}", maker.prefix, n + 1, kLetters[static_cast<size_t>(rng_.below(22))]);
      row.designation = part.for_vehicle ? fmt::format("{} – {} {}", part.name, vehicle.model, engine.name)
                                         : fmt::format("{} {}", part.name, maker.name);
      // Between 0.6 and 1.5 times the base price, rounded to the nearest 10. A base of 3800 with a
      // draw of 0.5 gives a factor of 1.05 and a price of 3990.
      row.price = std::round(part.base_price * (0.6 + rng_.unit() * 0.9) / 10.0) * 10.0;
      row.tax_rate = vat_rate();
      // The cost is 62% to 78% of the price, so it stays below the selling price.
      row.cost = round2(row.price * (0.62 + rng_.unit() * 0.16));
      row.tracking = part.tracking;
      std::optional<std::int64_t> special;
      if (part.special_tax == 1) special = tyre_tax_;
      if (part.special_tax == 2) special = oil_tax_;
      const std::string_view tracking =
          part.tracking == Tracking::lot ? "lot" : (part.tracking == Tracking::serial ? "serial" : "none");
      // n * 364 / items runs from 0 to at most 363, so the last product is created before the
      // first day of trade. The hours lie between 08:00 and 18:00, and products with higher ids
      // are not created on an earlier day.
      const std::string created =
          stamp(catalogue_start + chr::days(n * 364 / size_.items), 8 * 3600 + rng_.below(10 * 3600));
      std::optional<std::string> barcode;
      if (rng_.chance(0.7)) barcode = fmt::format("613{:010}", rng_.below(10000000000LL));
      std::optional<std::string> description;
      if (rng_.chance(0.15)) description = "Pièce neuve, garantie 12 mois.";
      const bool vehicle_named = part.for_vehicle;
      // The marketplace knows the product under its own id, except the few the shop keeps to itself.
      const bool on_marketplace = n % kLocalOnlyEvery != kLocalOnlyEvery - 7;
      // A product the marketplace does not know gets no remote version and no synchronisation
      // time, and below neither a mapping nor the published mark.
      const std::optional<int> remote_version = on_marketplace ? std::optional<int>(1) : std::nullopt;
      const std::optional<std::string> synced = on_marketplace ? std::optional<std::string>(created) : std::nullopt;
      // The arguments follow the ?1 to ?24 of the statement, where ?23 fills both
      // remote_updated_at and last_synced_at and ?24 both creation and update time. The vehicle
      // columns stay NULL for universal parts, although a vehicle and an engine were drawn for
      // them too.
      row.id =
          item(row.reference, row.designation, description, row.price, part.unit, row.tax_rate, special, tracking,
               static_cast<double>(rng_.between(1, 5)),
               fmt::format("{}-{:02}-{}", rng_.pick(all(kAisles)), rng_.between(1, 40), rng_.between(1, 6)), row.cost,
               part.category, maker.name, vehicle_named ? std::optional<std::string_view>(vehicle.model) : std::nullopt,
               vehicle_named ? std::optional<int>(vehicle.year_from) : std::nullopt,
               vehicle_named ? std::optional<int>(vehicle.year_to) : std::nullopt,
               vehicle_named ? std::optional<std::string_view>(engine.fuel) : std::nullopt,
               vehicle_named ? std::optional<std::string_view>(engine.name) : std::nullopt, barcode,
               text_tag(part.category), on_marketplace && rng_.chance(0.8) ? 1 : 0, remote_version, synced, created);
      if (on_marketplace) mapping(row.id, std::to_string(kRemoteItemBase + row.id), created);
      price(row.id, "par défaut", row.price, 1, created);
      // A quarter of the products get a second price, 10% lower. It is not the default one, so
      // unit_price_ht and the default price still agree.
      if (rng_.chance(0.25)) price(row.id, "Prix garage", round2(row.price * 0.9), 0, created);
      // Lot and serial products are followed one by one; only plain ones come in variants.
      if (part.options != Options::none && part.tracking == Tracking::none && rng_.chance(0.37)) {
        add_variants(variant, row, part.options, created);
      }
      // Must come last: row is moved from here, and add_variants has to have put its variants into
      // it before that.
      items_.push_back(std::move(row));
    }
    counts_.items = size_.items;
  }

  // Works on UTF-8 bytes. An accented letter of the range used here is two bytes starting with C3;
  // É, é and è become e, and any other becomes a question mark. "Électricité" gives "electricite".
  // A category with another accent needs a case of its own.
  static std::string text_tag(std::string_view category) {
    // Lower case without accents, as shops type them.
    std::string out;
    for (size_t i = 0; i < category.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(category[i]);
      if (c == 0xC3 && i + 1 < category.size()) {
        const unsigned char next = static_cast<unsigned char>(category[++i]);
        out += (next == 0x89 || next == 0xA9 || next == 0xA8) ? 'e' : '?';
        continue;
      }
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return out;
  }

  // Writes up to four variants of one product and appends them to row.variants, from which stock
  // and sales are drawn later. Each gets its own code, the product's reference with the suffix of
  // the choice.
  void add_variants(Insert& variant, ItemRow& row, Options options, const std::string& created) {
    struct Choice {
      std::string_view suffix;
      std::string_view attributes;
      std::string_view label;
      double price_factor;
    };
    static constexpr std::array<Choice, 2> kSides{
        {{"G", R"({"côté":"gauche"})", "gauche", 1.0}, {"D", R"({"côté":"droit"})", "droit", 1.0}}};
    static constexpr std::array<Choice, 2> kAxles{
        {{"AV", R"({"position":"avant"})", "avant", 1.0}, {"AR", R"({"position":"arrière"})", "arrière", 0.85}}};
    static constexpr std::array<Choice, 4> kColours{{{"NR", R"({"couleur":"noir"})", "noir", 1.0},
                                                     {"GR", R"({"couleur":"gris"})", "gris", 1.05},
                                                     {"BL", R"({"couleur":"blanc"})", "blanc", 1.05},
                                                     {"CH", R"({"couleur":"chromé"})", "chromé", 1.2}}};
    static constexpr std::array<Choice, 4> kCapacities{{{"1L", R"({"contenance":"1 L"})", "1 L", 1.0},
                                                        {"2L", R"({"contenance":"2 L"})", "2 L", 1.9},
                                                        {"4L", R"({"contenance":"4 L"})", "4 L", 3.6},
                                                        {"5L", R"({"contenance":"5 L"})", "5 L", 4.4}}};
    std::span<const Choice> choices;
    switch (options) {
      case Options::sides:
        choices = all(kSides);
        break;
      case Options::axles:
        choices = all(kAxles);
        break;
      case Options::colours:
        choices = all(kColours);
        break;
      // Stands for capacities. Options::none would end up here as well, so the caller must not
      // pass it.
      default:
        choices = all(kCapacities);
        break;
    }
    // Sides and axles have two choices, so they get both whatever is drawn. Colours and capacities
    // get the first two, three or four of their table.
    const size_t count = std::min(choices.size(), static_cast<size_t>(rng_.between(2, 4)));
    for (size_t i = 0; i < count; ++i) {
      const Choice& c = choices[i];
      VariantRow v;
      v.sku = fmt::format("{}-{}", row.reference, c.suffix);
      v.designation = fmt::format("{} – {}", row.designation, c.label);
      // The factor applies to the product's price and the result is rounded to 10 again: a rear
      // part of a 3990 product comes to 3391.5 and so to 3390.
      v.price = std::round(row.price * c.price_factor / 10.0) * 10.0;
      v.id = variant(row.id, v.sku, c.attributes, v.designation, v.price, row.tax_rate, created);
      row.variants.push_back(std::move(v));
      ++counts_.variants;
    }
  }

  // ---- clients and suppliers

  std::string person_name() { return fmt::format("{} {}", rng_.pick(all(kFirstNames)), rng_.pick(all(kLastNames))); }

  std::string mobile() {
    return fmt::format("{} {:02} {:02} {:02}", rng_.pick(all(kMobilePrefixes)), rng_.below(100), rng_.below(100),
                       rng_.below(100));
  }

  std::string address(const City& city) {
    return fmt::format("{} {}, {}", rng_.between(1, 120), rng_.pick(all(kStreets)), city.name);
  }

  // Returned as text because leading zeros count and must be kept. Each digit is one draw.
  std::string digits(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += static_cast<char>('0' + rng_.below(10));
    return out;
  }

  // The key the program gives a client it creates: "desktop-client-" and a version-4 UUID's digits.
  std::string client_key() {
    // The digits have no dashes, so position 12 opens the third group of the UUID and holds the
    // version, while position 16 opens the fourth and holds the variant, one of 8, 9, a or b.
    std::string digits = rng_.hex(16);
    digits[12] = '4';
    digits[16] = "89ab"[rng_.below(4)];
    return "desktop-client-" + digits;
  }

  void write_clients() {
    Insert client(conn_,
                  "INSERT INTO clients (company_name, contact_name, address, phone, email, nif, nis, rc, notes, "
                  "external_key, remote_source, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'desktop', ?11, ?11)");
    const Day start = first_day_ - chr::days(60);
    clients_.reserve(static_cast<size_t>(size_.clients));
    for (std::int64_t n = 0; n < size_.clients; ++n) {
      // 789 days are the 60 before the first day of trade and the 729 up to the last. The division
      // stays below 789, so the newest client dates from the day before the last one at the
      // latest.
      const std::string created = stamp(start + chr::days(n * 789 / size_.clients), 9 * 3600 + rng_.below(9 * 3600));
      // The walk-in client must be the first one: write_counter_sales takes clients_[0] for most
      // of its sales. It has no address, phone or tax numbers.
      if (n == 0) {
        const std::string first = stamp(start, 8 * 3600);
        clients_.push_back(
            {client(std::nullopt, kWalkInClientName, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, "Ventes au comptoir sans client nommé", client_key(), first),
             first});
        continue;
      }
      const City& city = rng_.pick(all(kCities));
      // One client in fifty has an Arabic name. Of the others 35% are companies, and only these
      // get a company name and tax numbers; the rest leave those columns NULL.
      const bool arabic = rng_.chance(0.02);
      const bool company = !arabic && rng_.chance(0.35);
      std::string contact = arabic ? std::string(rng_.pick(all(kArabicNames))) : person_name();
      std::optional<std::string> company_name;
      std::optional<std::string> email;
      std::optional<std::string> nif;
      std::optional<std::string> nis;
      std::optional<std::string> rc;
      if (company) {
        company_name = fmt::format("{} {} {}", rng_.pick(all(kLegalForms)), rng_.pick(all(kTradeNames)), city.name);
        nif = "000" + digits(12);
        nis = "000" + digits(12);
        rc = fmt::format("{:02}/00-{}B{:02}", rng_.between(1, 48), digits(7), rng_.between(10, 24));
      }
      if (rng_.chance(0.3)) email = fmt::format("client{}@mail.example", n + 1);
      std::optional<std::string> notes;
      if (rng_.chance(0.05)) notes = "Paiement à 30 jours accordé";
      clients_.push_back(
          {client(company_name, contact, address(city), mobile(), email, nif, nis, rc, notes, client_key(), created),
           created});
    }
    counts_.clients = size_.clients;
  }

  // The company names in Latin script end in n + 1, so they stay distinct when the same legal
  // form, trade and city are drawn again. Suppliers are created on the first day of trade or up to
  // 399 days before it.
  void write_suppliers() {
    Insert supplier(conn_,
                    "INSERT INTO suppliers (company_name, contact_name, address, phone, email, nif, rc, bank_name, "
                    "bank_account, payment_terms, status, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)");
    constexpr std::array<std::string_view, 6> kKinds{"Importation Pièces", "Distribution Auto", "Lubrifiants",
                                                     "Pneumatiques",       "Accessoires Auto",  "Batteries"};
    constexpr std::array<std::string_view, 3> kTerms{"Comptant", "30 jours fin de mois", "60 jours"};
    for (std::int64_t n = 0; n < size_.suppliers; ++n) {
      const City& city = rng_.pick(all(kCities));
      const std::string name = rng_.chance(0.03) ? fmt::format("{} {}", "مؤسسة", rng_.pick(all(kArabicNames)))
                                                 : fmt::format("{} {} {} {}", rng_.pick(all(kLegalForms)),
                                                               rng_.pick(all(kKinds)), city.name, n + 1);
      const std::string created = stamp(first_day_ - chr::days(rng_.below(400)), 10 * 3600);
      suppliers_.push_back(
          {supplier(name, person_name(), address(city),
                    fmt::format("{} {:02} {:02} {:02}", city.phone_prefix, rng_.below(100), rng_.below(100),
                                rng_.below(100)),
                    fmt::format("commandes{}@fournisseur.example", n + 1), "000" + digits(12),
                    fmt::format("{:02}/00-{}B{:02}", rng_.between(1, 48), digits(7), rng_.between(10, 24)),
                    "Banque Extérieure", "00200" + digits(15), rng_.pick(all(kTerms)),
                    rng_.chance(0.9) ? "active" : "inactive", created),
           created});
    }
    counts_.suppliers = size_.suppliers;
  }

  // ---- stock: levels, lots and serial numbers

  // The main warehouse holds every product, the best sellers (the lowest ids, which the trade
  // picks most) by the hundred; a quarter of what the two others list is out of stock.
  double level(std::int64_t warehouse_index, size_t item_index) {
    // Index 0 is the main warehouse, whose levels are at least 1. The others return 0 a quarter of
    // the time.
    if (warehouse_index > 0) return rng_.chance(0.25) ? 0.0 : static_cast<double>(rng_.between(1, 15));
    // At full size this is the first 1000 of 100000 products, the same low indexes that popular
    // favours. The division is on whole numbers, so a shop of fewer than 100 products has no best
    // sellers.
    if (static_cast<std::int64_t>(item_index) < kBestSellers * size_.items / 100) {
      return static_cast<double>(rng_.between(kBestSellerStock, 1000));
    }
    return static_cast<double>(rng_.between(1, 60));
  }

  // Writes one stock_items row per product and warehouse that lists it, with the detail below it
  // where there is any. The quantity of that row has to equal the sum of its variants or lots, or
  // the count of its available serials.
  void write_stock() {
    Insert stock(
        conn_,
        "INSERT INTO stock_items (warehouse_id, item_id, quantity, minimum_quantity, average_cost, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Insert variant_stock(
        conn_,
        "INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity, average_cost, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    Insert lot(conn_,
               "INSERT INTO stock_lots (item_id, warehouse_id, lot_number, expiry_date, quantity, unit_cost) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Insert serial(conn_,
                  "INSERT INTO stock_serial_numbers (item_id, warehouse_id, serial_number, status) "
                  "VALUES (?1, ?2, ?3, ?4)");
    const std::string updated = stamp(last_day_, 19 * 3600);
    for (size_t i = 0; i < items_.size(); ++i) {
      const ItemRow& item = items_[i];
      // With i % 5 equal to 1 a product is also in the second warehouse, and with 3 in the third:
      // product index 6 is in the first two, 8 in the first and third, 5 in the main one alone.
      // 100000 products make 140000 rows.
      for (std::int64_t w = 0; w < static_cast<std::int64_t>(warehouses_.size()); ++w) {
        // Every product in the main warehouse, a fifth of them in each of the two others.
        if (w > 0 && static_cast<std::int64_t>(i % 5) != (w == 1 ? 1 : 3)) continue;
        const std::int64_t warehouse = warehouses_[static_cast<size_t>(w)];
        double quantity = 0;
        // The level is drawn for each variant and added up, so a product with variants can hold
        // more than the limits in level.
        if (!item.variants.empty()) {
          for (const VariantRow& v : item.variants) {
            const double q = level(w, i);
            variant_stock(warehouse, v.id, q, item.cost, updated);
            quantity += q;
          }
        } else if (item.tracking == Tracking::lot && w == 0) {
          // One to three lots of 2 to 30 units each, in the main warehouse only.
          const std::int64_t lots = rng_.between(1, 3);
          for (std::int64_t k = 0; k < lots; ++k) {
            const double q = static_cast<double>(rng_.between(2, 30));
            const Day received = last_day_ - chr::days(rng_.below(300));
            // The number k + 1 keeps two lots apart when they were received on the same day. The
            // expiry is 1095 days after that day.
            lot(item.id, warehouse, fmt::format("L{}-{:02}", compact_day(received), k + 1),
                day_text(received + chr::days(3 * 365)), q, item.cost);
            quantity += q;
          }
        } else if (item.tracking == Tracking::serial && w == 0) {
          // Two serials more than are available get written. With available = 3 there are five, of
          // which the first two are out and belong to no warehouse; only the three others count in
          // the quantity.
          const std::int64_t available = rng_.between(1, 4);
          for (std::int64_t k = 0; k < available + 2; ++k) {
            // The first two serials of each product have been sold already.
            const bool sold = k < 2;
            serial(item.id, sold ? std::nullopt : std::optional<std::int64_t>(warehouse),
                   fmt::format("SN-{}-{:03}", item.reference, k + 1), sold ? "out" : "available");
          }
          quantity = static_cast<double>(available);
        } else if (item.tracking == Tracking::none) {
          // Only untracked products reach this. A lot or serial product outside the main warehouse
          // matches none of the branches and keeps the quantity 0, but still gets its row.
          quantity = level(w, i);
        }
        // The minimum is 2 in the main warehouse and 0 elsewhere. stock_rows counts these rows
        // only, not those of variants, lots or serials.
        stock(warehouse, item.id, quantity, w == 0 ? 2.0 : 0.0, item.cost, updated);
        ++counts_.stock_rows;
      }
    }
  }

  // ---- quotes and invoices, their payments and entries

  Sold pick_sold() {
    // Favours the first products. Where a product has variants, one of them is sold with its own
    // code, name and price, while the tax rate is still the product's.
    const ItemRow& item = items_[static_cast<size_t>(rng_.popular(static_cast<std::int64_t>(items_.size())))];
    if (!item.variants.empty()) {
      const VariantRow& v =
          item.variants[static_cast<size_t>(rng_.below(static_cast<std::int64_t>(item.variants.size())))];
      return Sold{item.id, v.id, v.sku, v.designation, v.price, item.tax_rate};
    }
    return Sold{item.id, std::nullopt, item.reference, item.designation, item.price, item.tax_rate};
  }

  double quantity() {
    // 60% of the lines are for 1 unit, 25% for 2, 10% for 4, and the last 5% for anything from 3
    // to 10.
    const double u = rng_.unit();
    if (u < 0.6) return 1;
    if (u < 0.85) return 2;
    if (u < 0.95) return 4;
    return static_cast<double>(rng_.between(3, 10));
  }

  // Builds the lines in memory before anything is written, because the document row needs their
  // totals first. One line in twenty is a service with no product behind it, so its item, variant
  // and code stay NULL.
  std::vector<DocumentLine> document_lines(std::int64_t count) {
    static constexpr std::array<std::string_view, 4> kServices{"Main d'œuvre – montage", "Main d'œuvre – diagnostic",
                                                               "Frais de livraison", "Équilibrage et parallélisme"};
    std::vector<DocumentLine> lines;
    for (std::int64_t k = 0; k < count; ++k) {
      DocumentLine l;
      l.position = k;
      if (rng_.chance(0.05)) {
        l.designation = std::string(rng_.pick(all(kServices)));
        l.quantity = 1;
        // Between 1500 and 4000, in steps of 100.
        l.unit_price_ht = static_cast<double>(rng_.between(15, 40) * 100);
        l.tax_rate = 19;
      } else {
        Sold s = pick_sold();
        l.item_id = s.item_id;
        l.variant_id = s.variant_id;
        l.sku = std::move(s.sku);
        l.designation = std::move(s.designation);
        l.quantity = quantity();
        l.unit_price_ht = s.price;
        l.tax_rate = s.tax_rate;
      }
      l.line_total_ht = line_total_ht(l.quantity, l.unit_price_ht);
      l.line_total_ttc = line_total_ttc(l.quantity, l.unit_price_ht, l.tax_rate);
      lines.push_back(std::move(l));
    }
    return lines;
  }

  struct DocumentPlan {
    std::string_view type;
    std::string_view status;
    Day day;
    std::int64_t client;
    std::vector<DocumentLine> lines;
    std::optional<std::int64_t> converted_to;
  };

  std::string_view invoice_status(Day day) {
    // Older than 60 days: 85% paid, 10% overdue, 5% cancelled. Up to 60 days: 15% draft, 50% sent,
    // 30% paid, 5% cancelled. Old invoices are thus neither drafts nor merely sent.
    const double u = rng_.unit();
    if (days_before_end(day) > 60) return u < 0.85 ? "paid" : (u < 0.95 ? "overdue" : "cancelled");
    return u < 0.15 ? "draft" : (u < 0.65 ? "sent" : (u < 0.95 ? "paid" : "cancelled"));
  }

  std::string_view quote_status(Day day) {
    // Older than 30 days: 15% accepted, 40% refused, 45% sent. Up to 30 days: 20% draft, 60% sent,
    // 20% accepted. A quote converted later has this status replaced.
    const double u = rng_.unit();
    if (days_before_end(day) > 30) return u < 0.15 ? "accepted" : (u < 0.55 ? "refused" : "sent");
    return u < 0.2 ? "draft" : (u < 0.8 ? "sent" : "accepted");
  }

  std::int64_t line_count(std::int64_t number) {
    // Numbers 10, 60, 110… of each kind have exactly 10 lines.
    return number % 50 == 10 ? 10 : rng_.between(1, 7);
  }

  // Goes through the documents in date order. Each one is planned in memory, written with its
  // lines, then followed by its entry, payment or cancellation as its status asks. Invoices and
  // quotes are numbered apart, so FAC000001 and DEV000001 both exist.
  void write_documents() {
    Insert document(conn_,
                    "INSERT INTO documents (doc_type, number, client_id, issue_date, due_date, status, subtotal_ht, "
                    "tax_total, total_ttc, notes, stock_applied, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    Insert line(conn_,
                "INSERT INTO document_lines (document_id, item_id, variant_id, sku, position, designation, quantity, "
                "unit_price_ht, tax_rate, line_total_ht, line_total_ttc) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    Insert payment(conn_,
                   "INSERT INTO payments (document_type, document_id, payment_date, amount, treasury_account_id, "
                   "journal_entry_id, payment_method, reference, status, created_at) "
                   "VALUES ('invoice', ?1, ?2, ?3, ?4, ?5, ?6, ?7, 'posted', ?8)");
    Insert cancellation(conn_,
                        "INSERT INTO document_cancellations (document_id, document_number, previous_status, "
                        "new_status, reason, created_at) VALUES (?1, ?2, 'sent', 'cancelled', ?3, ?4)");
    Insert converted(conn_, "UPDATE documents SET converted_to = ?1, status = 'converted' WHERE id = ?2");
    constexpr std::array<std::string_view, 3> kReasons{"Erreur de saisie", "Commande annulée par le client",
                                                       "Facture refaite avec la bonne remise"};

    std::int64_t invoices = 0;
    std::int64_t quotes = 0;
    // Carries a quote over to the next turn of the loop, together with its lines and client. While
    // it is set, the next document is an invoice without a draw.
    std::optional<std::int64_t> pending_quote;  // a quote whose invoice comes next
    std::vector<DocumentLine> pending_lines;
    std::int64_t pending_client = 0;
    for (std::int64_t n = 0; n < size_.documents; ++n) {
      const Day day = day_at(n, size_.documents);
      const bool invoice = pending_quote.has_value() || rng_.chance(0.6);
      std::int64_t client_id = 0;
      std::vector<DocumentLine> lines;
      std::string_view status;
      if (pending_quote) {
        client_id = pending_client;
        // Leaves pending_lines empty, which is fine because the next conversion fills it again
        // before it is read.
        lines = std::move(pending_lines);
      } else {
        client_id = clients_[static_cast<size_t>(rng_.popular(static_cast<std::int64_t>(clients_.size())))].id;
      }
      // The number is needed before the lines are made, since line_count decides from it how many
      // there are.
      const std::int64_t number = invoice ? ++invoices : ++quotes;
      if (!pending_quote) lines = document_lines(line_count(number));
      status = invoice ? invoice_status(day) : quote_status(day);
      const DocumentTotals totals = compute_document_totals(lines);
      const std::string doc_number = fmt::format("{}{:06}", invoice ? "FAC" : "DEV", number);
      const std::string created = stamp(day, 8 * 3600 + rng_.below(10 * 3600));
      // A quote or a draft takes no stock and gets no entry. Every other invoice, the cancelled
      // ones included, is marked stock_applied.
      const bool issued = invoice && status != "draft";
      std::optional<std::string> due;
      if (invoice) due = day_text(day + chr::days(30));
      std::optional<std::string> notes;
      if (rng_.chance(0.1)) notes = fmt::format("Bon de commande client n° BC-{}", rng_.between(100, 9999));
      const std::int64_t id =
          document(invoice ? "invoice" : "quote", doc_number, client_id, day_text(day), due, status, totals.subtotal_ht,
                   totals.tax_total, totals.total_ttc, notes, issued ? 1 : 0, created, created);
      for (const DocumentLine& l : lines) {
        line(id, l.item_id, l.variant_id, l.sku, l.position, l.designation, l.quantity, l.unit_price_ht, l.tax_rate,
             l.line_total_ht, l.line_total_ttc);
      }
      counts_.document_lines += static_cast<std::int64_t>(lines.size());
      // The quote was written a turn earlier and can only now be linked, because converted_to
      // needs the id the invoice has just received.
      if (pending_quote) {
        converted(id, *pending_quote);
        pending_quote.reset();
      }
      // Invoices dated before the accounting start have no entry, nor do those whose total is no
      // more than the tolerance.
      if (issued && in_books(day) && totals.total_ttc > kMoneyTolerance) {
        post_invoice(id, doc_number, day, totals, created);
      }
      if (status == "paid") {
        // Paid 0 to 29 days after the invoice, but not after the last business day. Payment and
        // invoice are tested against the accounting start separately, so an invoice from just
        // before it can have its payment posted and not its own entry.
        const Day paid_on = std::min(last_day_, day + chr::days(rng_.below(30)));
        const double u = rng_.unit();
        const std::string_view method = u < 0.4 ? "cash" : (u < 0.75 ? "bank_transfer" : "cheque");
        const std::int64_t treasury = method == "cash" ? accounts_.cash : accounts_.bank;
        const std::string reference =
            method == "cheque" ? fmt::format("CHQ {}", digits(7)) : fmt::format("REG-{}-{}", compact_day(paid_on), id);
        const std::string paid_at = stamp(paid_on, 10 * 3600 + rng_.below(8 * 3600));
        std::optional<std::int64_t> entry;
        if (in_books(paid_on)) {
          // Debits the cash or bank account and credits the clients' account with the same total.
          // The entry comes before the payment row, which stores its id, or NULL for a payment
          // before the accounting start.
          entry = post_entry(journals_.bank, paid_on, reference, fmt::format("Paiement invoice #{}", id), "payment", id,
                             paid_at,
                             {{treasury, std::nullopt, totals.total_ttc, 0, std::nullopt},
                              {accounts_.clients, std::nullopt, 0, totals.total_ttc, std::nullopt}});
        }
        payment(id, day_text(paid_on), totals.total_ttc, treasury, entry, method, reference, paid_at);
      }
      if (status == "cancelled") {
        cancellation(id, doc_number, rng_.pick(all(kReasons)), stamp(day + chr::days(rng_.below(5)), 15 * 3600));
      }
      // Kept for write_outbox. The third value is false for drafts, which are left out of the
      // queue.
      issued_documents_.push_back({id, created, status != "draft", invoice});
      if (!invoice) {
        // An older quote the client accepted becomes the next document, an invoice, unless that
        // invoice's number is one of those kept at exactly 10 lines.
        const bool convert =
            days_before_end(day) > 30 && n + 1 < size_.documents && (invoices + 1) % 50 != 10 && rng_.chance(0.3);
        // The test n + 1 < documents makes sure an invoice really follows. With 9 invoices so far
        // the next would be number 10, which must have exactly 10 lines, so no quote is carried
        // over to it.
        if (convert) {
          pending_quote = id;
          pending_lines = lines;
          pending_client = client_id;
        }
      }
    }
    counts_.documents = size_.documents;
    // invoices holds the last number used, so the next one the program gives must be one higher.
    // The quotes below work the same way.
    check(conn_.run("UPDATE document_counters SET next_seq = ?1 WHERE doc_type = 'invoice'", invoices + 1),
          "Compteur des factures");
    check(conn_.run("UPDATE document_counters SET next_seq = ?1 WHERE doc_type = 'quote'", quotes + 1),
          "Compteur des devis");
  }

  // The callers fill these by position. A line carries its amount as debit or credit and 0 for the
  // other, and party_id may be left out, as only the purchases give one.
  struct EntryLine {
    std::int64_t account;
    std::optional<std::string_view> label;
    double debit;
    double credit;
    std::optional<std::string_view> party_type;
    std::optional<std::int64_t> party_id = std::nullopt;
  };

  // A source (type and id) is what the program finds an entry again by; entries typed in by hand have none.
  std::int64_t post_entry(std::int64_t journal_id, Day day, const std::string& reference,
                          const std::string& description, std::optional<std::string_view> source_type,
                          std::optional<std::int64_t> source_id, const std::string& at,
                          std::initializer_list<EntryLine> lines) {
    // The two statements are prepared at the first entry and then kept, because invoices,
    // payments, counter sales and purchases all post through here.
    if (!entry_) {
      entry_.emplace(conn_,
                     "INSERT INTO journal_entries (journal_id, entry_date, reference, description, source_type, "
                     "source_id, status, total_debit, total_credit, created_at, posted_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'posted', ?7, ?8, ?9, ?9)");
      entry_line_.emplace(
          conn_,
          "INSERT INTO journal_lines (entry_id, account_id, label, debit, credit, party_type, party_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    }
    // The totals are added up from the lines but not compared with each other: it is for the
    // caller to pass lines that balance.
    double debit = 0;
    double credit = 0;
    for (const EntryLine& l : lines) {
      debit += l.debit;
      credit += l.credit;
    }
    const std::int64_t id = (*entry_)(journal_id, day_text(day), reference, description, source_type, source_id,
                                      round2(debit), round2(credit), at);
    for (const EntryLine& l : lines) {
      (*entry_line_)(id, l.account, l.label, l.debit, l.credit, l.party_type, l.party_id);
      // write_purchases reads this count to know how many lines the journal still lacks.
      ++counts_.journal_lines;
    }
    return id;
  }

  void post_invoice(std::int64_t id, const std::string& number, Day day, const DocumentTotals& totals,
                    const std::string& at) {
    // As the program posts an issued invoice: the VAT line takes what the rounded totals leave.
    const double vat = round2(totals.total_ttc - totals.subtotal_ht);
    // For a total of 1190 and a subtotal of 1000, the clients are debited 1190 while sales get
    // 1000 and VAT 190. Taking VAT as the difference keeps both sides equal even when the rounded
    // tax would be off by a centime. An untaxed invoice gets two lines instead of a VAT line of
    // zero.
    if (vat > kMoneyTolerance) {
      post_entry(journals_.sales, day, number, "Facture client", "invoice", id, at,
                 {{accounts_.clients, "Créance client", totals.total_ttc, 0, "client"},
                  {accounts_.sales, "Vente", 0, totals.subtotal_ht, std::nullopt},
                  {accounts_.vat_out, "TVA collectée", 0, vat, std::nullopt}});
    } else {
      post_entry(journals_.sales, day, number, "Facture client", "invoice", id, at,
                 {{accounts_.clients, "Créance client", totals.total_ttc, 0, "client"},
                  {accounts_.sales, "Vente", 0, totals.subtotal_ht, std::nullopt}});
    }
  }

  // ---- the counter: closed sessions of the cashier, their sales, payments and stock exits

  void write_counter_sales() {
    Insert session(conn_,
                   "INSERT INTO cashier_sessions (cashier_user_id, warehouse_id, opened_at, closed_at, opening_cash, "
                   "expected_cash, counted_cash, cash_difference, status, closing_note, created_at, updated_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'closed', ?9, ?3, ?4)");
    // Corrects a session once its sales are known. The session row has to exist first, because
    // cash movements, sales and payments carry its id.
    Insert close(conn_,
                 "UPDATE cashier_sessions SET expected_cash = ?1, counted_cash = ?2, cash_difference = ?3, "
                 "closing_note = ?4 WHERE id = ?5");
    Insert cash(conn_,
                "INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, payment_method, amount, "
                "reference, reason, created_at) VALUES (?1, ?2, ?3, 'cash', ?4, ?5, ?6, ?7)");
    Insert sale(conn_,
                "INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id, status, "
                "subtotal_ht, tax_total, total_ttc, payment_status, stock_applied, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 'completed', ?6, ?7, ?8, 'paid', 1, ?9, ?9)");
    Insert sale_line(conn_,
                     "INSERT INTO pos_sale_lines (sale_id, item_id, variant_id, designation, sku, quantity, "
                     "unit_price_ht, tax_rate, line_total_ht, line_total_ttc) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    Insert movement(conn_,
                    "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, "
                    "source_type, source_id, notes, user_id, created_at, validated_at) "
                    "VALUES (?1, 'exit', ?2, ?3, 'validated', 'pos_sale', ?4, 'Sortie de stock par vente POS', ?5, ?3, "
                    "?3)");
    Insert movement_line(conn_,
                         "INSERT INTO stock_movement_lines (movement_id, item_id, variant_id, sku, quantity, "
                         "unit_cost) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Insert pay(conn_,
               "INSERT INTO pos_payments (sale_id, session_id, payment_method, amount, amount_received, "
               "change_amount, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'posted', ?7)");

    // One session a day, Fridays off, the day's sales spread over its opening hours.
    std::vector<Day> days;
    // The 730 days less the Fridays, in order. The sales are shared out over this list, not over
    // the calendar.
    for (Day d = first_day_; d <= last_day_; d += chr::days(1)) {
      if (!is_friday(d)) days.push_back(d);
    }
    const std::int64_t main_warehouse = warehouses_[0];
    const std::int64_t total = size_.pos_sales;
    const std::int64_t day_count = static_cast<std::int64_t>(days.size());
    std::int64_t sold = 0;
    constexpr double kOpeningCash = 10000;
    for (std::int64_t d = 0; d < day_count && sold < total; ++d) {
      const Day day = days[static_cast<size_t>(d)];
      // Works from the running target, so the remainders of the division are not lost and the last
      // day reaches the total exactly. With 20000 sales over 626 days the target is 31 after the
      // first day and 63 after the second, which gives 31 and then 32 sales.
      const std::int64_t today = (d + 1) * total / day_count - sold;
      // A small shop has days without a sale, and these get no session at all.
      if (today <= 0) continue;
      // Opened at 08:30 and closed at 18:30. The cash figures here are placeholders equal to the
      // opening amount; close puts in the real ones after the day's sales.
      const std::int64_t session_id =
          session(cashier_, main_warehouse, stamp(day, 8 * 3600 + 1800), stamp(day, 18 * 3600 + 1800), kOpeningCash,
                  kOpeningCash, kOpeningCash, 0.0, std::nullopt);
      cash(session_id, cashier_, "opening", kOpeningCash, std::nullopt, "Fond de caisse", stamp(day, 8 * 3600 + 1800));
      double cash_in = 0;
      for (std::int64_t k = 0; k < today; ++k) {
        // The id is foretold because the sale number contains it and must be known before the
        // insert. That holds only while pos_sales starts empty and its ids count up from 1.
        const std::int64_t sale_id = sold + k + 1;
        // The sales are spread over nine hours from 08:30, with up to 299 seconds added. With 31
        // sales the first comes at 08:46:52 or a little later, and the last still falls before the
        // closing at 18:30.
        const std::string at = stamp(day, 8 * 3600 + 1800 + (k + 1) * (9 * 3600) / (today + 1) + rng_.below(300));
        const std::string number = fmt::format("POS-{}-{:06}", compact_day(day), sale_id);
        std::vector<Sold> cart;
        std::vector<PricedPosLine> priced;
        // Half of the sales have one line, the others two to four.
        const std::int64_t line_total = rng_.chance(0.5) ? 1 : rng_.between(2, 4);
        for (std::int64_t j = 0; j < line_total; ++j) {
          cart.push_back(pick_sold());
          // cart and priced grow together, so index j means the same line in both, and in
          // figures.lines below.
          priced.push_back({rng_.chance(0.8) ? 1.0 : 2.0, cart.back().price, cart.back().tax_rate});
        }
        const PosSaleFigures figures = compute_pos_sale_figures(priced);
        // 85% of the sales go to the walk-in client at index 0. The rest are drawn with popular,
        // which can land on that client too.
        const std::int64_t client =
            rng_.chance(0.85)
                ? clients_[0].id
                : clients_[static_cast<size_t>(rng_.popular(static_cast<std::int64_t>(clients_.size())))].id;
        const std::int64_t written = sale(number, session_id, cashier_, main_warehouse, client, figures.subtotal_ht,
                                          figures.tax_total, figures.total_ttc, at);
        // Everything below refers to the sale by the foretold id. Should the database have given
        // another one, the generation stops here instead of tying movements and payments to the
        // wrong sale.
        if (written != sale_id) fail_with("Vente POS", "numérotation inattendue");
        const std::int64_t movement_id = movement("POS-" + number, main_warehouse, at, sale_id, cashier_);
        for (size_t j = 0; j < cart.size(); ++j) {
          const Sold& s = cart[j];
          const PosLineFigures& f = figures.lines[j];
          sale_line(sale_id, s.item_id, s.variant_id, s.designation, s.sku, priced[j].quantity, s.price, s.tax_rate,
                    f.total_ht, f.total_ttc);
          movement_line(movement_id, s.item_id, s.variant_id, s.sku, priced[j].quantity, s.price);
        }
        const double u = rng_.unit();
        // 75% cash, 15% card, 5% bank transfer and 5% cheque.
        const std::string_view method =
            u < 0.75 ? "cash" : (u < 0.9 ? "card" : (u < 0.95 ? "bank_transfer" : "cheque"));
        const bool in_cash = method == "cash";
        // A cash customer hands over the next full hundred: for 1190 that is 1200, with 10 in
        // change. A total that is already a multiple of 100 gives no change, and the other methods
        // pay the exact sum.
        const double received = in_cash ? std::ceil(figures.total_ttc / 100.0) * 100.0 : figures.total_ttc;
        pay(sale_id, session_id, method, figures.total_ttc, received,
            in_cash ? round2(received - figures.total_ttc) : 0.0, at);
        // Only cash changes what the drawer should hold at closing, so the other methods leave
        // cash_in alone.
        if (in_cash) {
          cash(session_id, cashier_, "sale", figures.total_ttc, number, "Vente POS", at);
          cash_in += figures.total_ttc;
        }
        if (in_books(day)) {
          const std::int64_t treasury = in_cash ? accounts_.cash : accounts_.bank;
          // The treasury account is debited with the total, and sales and VAT share the credit. A
          // sale without tax gets a two-line entry instead of a VAT line of zero.
          if (figures.tax_total > 0) {
            post_entry(journals_.sales, day, number, "Vente POS", "pos_sale", sale_id, at,
                       {{treasury, "Encaissement vente POS", figures.total_ttc, 0, std::nullopt},
                        {accounts_.sales, "Vente POS hors taxe", 0, figures.subtotal_ht, std::nullopt},
                        {accounts_.vat_out, "TVA collectée POS", 0, figures.tax_total, std::nullopt}});
          } else {
            post_entry(journals_.sales, day, number, "Vente POS", "pos_sale", sale_id, at,
                       {{treasury, "Encaissement vente POS", figures.total_ttc, 0, std::nullopt},
                        {accounts_.sales, "Vente POS hors taxe", 0, figures.subtotal_ht, std::nullopt}});
          }
        }
        // Keeps the ids of both the sale and its stock movement, since the outbox has a row for
        // each.
        pos_sales_.push_back({sale_id, movement_id, at});
      }
      sold += today;
      const double expected = round2(kOpeningCash + cash_in);
      // Now and then the count at closing is a little short, and the cashier says why.
      const bool short_count = rng_.chance(0.08);
      // Short by 50 to 500 in steps of 50. An expected 34200 may be counted as 34050, which stores
      // a difference of -150 together with the note; otherwise the difference is 0 and the note
      // NULL.
      const double counted = short_count ? expected - static_cast<double>(rng_.between(1, 10) * 50) : expected;
      close(expected, counted, round2(counted - expected),
            short_count ? std::optional<std::string_view>("Écart constaté au comptage") : std::nullopt, session_id);
    }
    counts_.pos_sales = sold;
  }

  // ---- the purchases that complete the journal of the accounting year

  void write_purchases() {
    // Has to run after the documents and counter sales, whose journal lines are already counted.
    // When they reach the target by themselves, no purchase is written.
    const std::int64_t missing = size_.journal_lines - counts_.journal_lines;
    if (missing <= 0) return;
    // Each purchase posts three lines, so the division rounds up: 100 missing lines need 34
    // entries and end 2 over the target.
    const std::int64_t entries = (missing + 2) / 3;
    const std::int64_t book_days = (last_day_ - accounting_start_).count() + 1;
    for (std::int64_t n = 0; n < entries; ++n) {
      // Spreads the entries over the days from the accounting start to the last day, in date
      // order.
      const Day day = accounting_start_ + chr::days(n * book_days / entries);
      const std::int64_t supplier =
          suppliers_[static_cast<size_t>(rng_.below(static_cast<std::int64_t>(suppliers_.size())))].id;
      // Amounts from 10000 to 400000 in steps of 500, taxed 19%. An amount of 10000 gives VAT of
      // 1900 and a supplier credit of 11900.
      const double ht = static_cast<double>(rng_.between(20, 800) * 500);
      const double vat = round2(ht * 0.19);
      const std::string reference = fmt::format("FF-{}-{}", compact_day(day), n + 1);
      post_entry(journals_.purchases, day, reference, "Facture fournisseur", std::nullopt, std::nullopt,
                 stamp(day, 11 * 3600),
                 {{accounts_.purchases, "Achats de marchandises", ht, 0, std::nullopt},
                  {accounts_.vat_in, "TVA déductible", vat, 0, std::nullopt},
                  {accounts_.suppliers, "Fournisseur", 0, round2(ht + vat), "supplier", supplier}});
    }
  }

  // ---- the outbox: what was sent to the marketplace, what waits, what failed

  struct Queued {
    // One quote or invoice as the outbox needs it. queued is false for drafts, and invoice selects
    // the entity name.
    std::int64_t id;
    std::string at;
    bool queued;
    bool invoice;
  };
  struct QueuedSale {
    std::int64_t id;
    std::int64_t movement_id;
    std::string at;
  };

  // Rewrites the whole queue from the ids kept in memory. Rows come out in the order documents,
  // counter sales with their movements, suppliers, clients, and not by date.
  void write_outbox() {
    Insert queue(conn_,
                 "INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, status, last_error, sync_id, "
                 "created_at, attempts, last_attempt_at) VALUES (?1, ?2, 'upsert', ?3, ?4, ?5, ?6, ?3, ?7, ?8)");
    // The stock-movement and supplier triggers queue whatever the switch says, each with a sync id
    // of SQLite's own randomness: their rows are written again here from the seeded generator.
    exec("DELETE FROM sync_queue");
    // A date alone sorts before any time stamp of the same day, so a row from exactly 21 days
    // before the end already counts as recent.
    const std::string recent = day_text(last_day_ - chr::days(21));
    // One failed row per 10000 documents, at least one: 5 at full size. They go to the first
    // recent rows that put meets, and the documents come first.
    std::int64_t failed_left = std::max<std::int64_t>(1, size_.documents / 10000);
    auto put = [&](std::string_view entity, std::int64_t id, const std::string& at) {
      // Rows older than the limit are sent, with one attempt. Recent ones are pending with no
      // attempt, apart from the few failed ones, which show three attempts and an error.
      const bool pending = at >= recent;
      if (pending && failed_left > 0) {
        --failed_left;
        queue(entity, id, at, "failed", "Délai d'attente dépassé", rng_.hex(16), 3, at);
      } else if (pending) {
        queue(entity, id, at, "pending", std::nullopt, rng_.hex(16), 0, std::nullopt);
      } else {
        queue(entity, id, at, "sent", std::nullopt, rng_.hex(16), 1, at);
      }
    };
    for (const Queued& d : issued_documents_) {
      if (d.queued) put(d.invoice ? "invoice" : "quote", d.id, d.at);
    }
    for (const QueuedSale& s : pos_sales_) {
      put("pos_sale", s.id, s.at);
      put("stock_movement", s.movement_id, s.at);
    }
    for (const Dated& s : suppliers_) put("supplier", s.id, s.at);
    for (const Dated& c : clients_) put("client", c.id, c.at);
  }

  db::Connection& conn_;
  Rng rng_;
  Sizes size_;
  // first_day_ is computed from last_day_, and members are initialised in the order they are
  // declared, so last_day_ must stay above it.
  Day last_day_;
  Day first_day_;
  Day accounting_start_;
  ShopCounts counts_;
  std::int64_t tyre_tax_ = 0;
  std::int64_t oil_tax_ = 0;
  std::int64_t cashier_ = 0;
  Accounts accounts_{};
  Journals journals_{};
  std::vector<std::int64_t> warehouses_;
  std::vector<ItemRow> items_;
  std::vector<Dated> clients_;
  std::vector<Dated> suppliers_;
  std::vector<Queued> issued_documents_;
  std::vector<QueuedSale> pos_sales_;
  // Optional because an Insert prepares its SQL when it is built; these two are built by the first
  // call of post_entry.
  std::optional<Insert> entry_;
  std::optional<Insert> entry_line_;
};

}  // namespace

// Falls back to full size when the variable is unset, empty, not wholly a number, not finite, or
// not above 0. "0.1" gives a tenth of the shop, while "0.1x" gives 1.0 without a message.
double scale_from_env() {
  const char* text = std::getenv("ORVANTA_SHOP_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0) return 1.0;
  return value;
}

ShopCounts generate_shop(const fs::path& data_dir, const ShopOptions& options) {
  if (!std::isfinite(options.scale) || options.scale <= 0) {
    throw std::runtime_error(fmt::format("Échelle de boutique invalide : {}", options.scale));
  }
  std::error_code ec;
  // Refuses a folder that already has a database: the filling expects only the seeded rows, and
  // for instance counter sales whose ids start at 1.
  if (fs::exists(data_dir / "orvanta.db", ec)) {
    throw std::runtime_error(fmt::format("Le dossier {} contient déjà une base.", data_dir.string()));
  }
  const auto started = chr::steady_clock::now();
  ShopCounts counts;
  {
    // The inner block ends the connection and then the database before the clock is read, so
    // closing the file is part of the measured time. It also leaves the folder unused by the time
    // cached_shop renames it.
    auto state = db::open_database(data_dir);
    if (!state) throw std::runtime_error(state.error());
    auto conn = (*state)->lock();
    if (!conn) throw std::runtime_error(conn.error());
    counts = Filler(**conn, options).run();
  }
  counts.generate_ms = chr::duration<double, std::milli>(chr::steady_clock::now() - started).count();
  return counts;
}

namespace {

// Lies in the shop's folder beside the database, written by write_generation_note and read back by
// cached_shop_counts.
constexpr std::string_view kGenerationNote = "generation.txt";

// The counts as "name value" lines, the time last.
std::vector<std::pair<std::string_view, double>> count_lines(const ShopCounts& c) {
  auto n = [](std::int64_t v) { return static_cast<double>(v); };
  // cached_shop_counts looks these names up one by one, so a name changed here must be changed
  // there. generate_ms has to stay last, since its presence shows that the note was written to the
  // end.
  return {{"items", n(c.items)},
          {"variants", n(c.variants)},
          {"clients", n(c.clients)},
          {"suppliers", n(c.suppliers)},
          {"warehouses", n(c.warehouses)},
          {"stock_rows", n(c.stock_rows)},
          {"documents", n(c.documents)},
          {"document_lines", n(c.document_lines)},
          {"journal_lines", n(c.journal_lines)},
          {"pos_sales", n(c.pos_sales)},
          {"generate_ms", c.generate_ms}};
}

void write_generation_note(const fs::path& folder, const ShopCounts& counts) {
  std::string text;
  for (const auto& [name, value] : count_lines(counts)) text += fmt::format("{} {}\n", name, value);
  std::FILE* f = std::fopen((folder / kGenerationNote).c_str(), "w");
  if (f == nullptr) return;  // the shop is still whole; only its figures are lost
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

}  // namespace

// Gives the figures of a shop generated in an earlier run. It returns nothing when the note is
// missing or was cut short, and the caller has to cope with that.
std::optional<ShopCounts> cached_shop_counts(const fs::path& folder) {
  std::FILE* f = std::fopen((folder / kGenerationNote).c_str(), "r");
  if (f == nullptr) return std::nullopt;
  // std::less<> lets the map be searched with a string_view without building a string for each
  // look-up.
  std::map<std::string, double, std::less<>> read;
  // Holds 63 characters and the closing zero, which is the limit given to fscanf below; change
  // both together.
  char name[64];
  double value = 0;
  while (std::fscanf(f, "%63s %lf", name, &value) == 2) read[name] = value;
  std::fclose(f);
  ShopCounts c;
  auto get = [&](std::string_view key) {
    auto it = read.find(key);
    return it == read.end() ? std::optional<double>() : std::optional<double>(it->second);
  };
  if (!get("generate_ms")) return std::nullopt;
  // A count missing from the note reads as 0; only a missing generate_ms rejects the whole note.
  auto whole = [&](std::string_view key) { return static_cast<std::int64_t>(get(key).value_or(0)); };
  c.items = whole("items");
  c.variants = whole("variants");
  c.clients = whole("clients");
  c.suppliers = whole("suppliers");
  c.warehouses = whole("warehouses");
  c.stock_rows = whole("stock_rows");
  c.documents = whole("documents");
  c.document_lines = whole("document_lines");
  c.journal_lines = whole("journal_lines");
  c.pos_sales = whole("pos_sales");
  c.generate_ms = *get("generate_ms");
  return c;
}

// Returns the folder of a finished shop, generating it first if need be. An existing one is
// returned as it is, so callers that change the data should work on a copy.
fs::path cached_shop(const ShopOptions& options) {
  const char* root_text = std::getenv("ORVANTA_SHOP_CACHE");
  // The variable chooses where shops are kept; unset or empty, it leaves the root fixed when the
  // program was built.
  const fs::path root =
      root_text != nullptr && *root_text != '\0' ? fs::path(root_text) : fs::path(ORVANTA_SHOP_CACHE_ROOT);
  const fs::path folder = root / fmt::format("{}-{}-{}", kGeneratorVersion, options.scale, options.seed);
  // A finished shop is a folder that was renamed into place whole: a run that stopped half-way
  // leaves only its work folder behind, which the next run replaces.
  if (fs::exists(folder / "orvanta.db")) return folder;
  // The process id keeps two runs building the same shop out of each other's folder. The work
  // folder lies under the same root as the final one, so the rename stays within one directory.
  const fs::path work = root / fmt::format(".work-{}-{}", folder.filename().string(), ::getpid());
  // Shops of earlier versions of the generator at the same scale and seed are never read again.
  const std::string same_options = fmt::format("-{}-{}", options.scale, options.seed);
  // With an error code instead of exceptions, a root that does not exist yet simply skips the
  // loop.
  std::error_code listing;
  for (fs::directory_iterator it(root, listing), end; !listing && it != end; it.increment(listing)) {
    const std::string name = it->path().filename().string();
    // Matches on the ending, which holds scale and seed, so shops of other sizes are left alone.
    // Names starting with a dot are work folders, perhaps of a process still running, and are left
    // as well.
    if (name.ends_with(same_options) && !name.starts_with('.') && it->path() != folder) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  // create_directories also makes the root on the first run.
  fs::remove_all(work);
  fs::create_directories(work);
  // The note is written only once the generation has succeeded, and before the rename, so a folder
  // under its final name already has its figures when they could be written.
  write_generation_note(work, generate_shop(work, options));
  std::error_code ec;
  // Renaming onto a folder that already has files in it fails, which is how a run notices that
  // another one was faster.
  fs::rename(work, folder, ec);
  if (ec) {
    // Another process finished the same shop first: keep its copy.
    fs::remove_all(work);
    // The rename can fail for other reasons too. Only a database under the final name shows that
    // another process delivered the shop; otherwise the error is passed on.
    if (!fs::exists(folder / "orvanta.db")) {
      throw std::runtime_error(
          fmt::format("Boutique en cache impossible à ranger dans {} : {}", folder.string(), ec.message()));
    }
  }
  return folder;
}

}  // namespace orv::shop
