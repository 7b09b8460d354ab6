#include "hr/irg.h"

#include <cmath>

#include "core/json.h"
#include "core/money.h"

namespace orv {

Result<std::vector<IrgBracket>> parse_irg_brackets(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed) return fail_fmt("Barème IRG invalide : {}", parsed.error());
  auto brackets = decode<std::vector<IrgBracket>>(*parsed);
  if (!brackets) return fail_fmt("Barème IRG invalide : {}", brackets.error());
  return std::move(*brackets);
}

Result<double> compute_irg(double gross, double cnas, const PayrollSettings& s) {
  // fmax/fmin rather than std::max/min: a NaN operand gives the other one, never a NaN tax.
  const double taxable = round2(std::fmax(gross - cnas, 0.0));
  // The scale and both thresholds see the taxable pay brought down to the ten dinars.
  const double tens = std::floor(taxable / 10.0) * 10.0;
  if (tens <= s.irg_exemption_threshold) return 0.0;
  const std::vector<IrgBracket> brackets = TRY(parse_irg_brackets(s.irg_brackets_json));

  const double yearly = tens * 12.0;
  double lower = 0.0;
  double sum = 0.0;
  for (const IrgBracket& b : brackets) {
    const double upper = b.up_to.value_or(yearly);
    const double slice = std::fmax(std::fmin(yearly, upper) - lower, 0.0);
    sum += slice * b.rate / 100.0;
    lower = upper;
    if (upper >= yearly) break;
  }
  const double tax = sum / 12.0;
  const double abatement =
      std::fmin(std::fmax(tax * s.irg_abatement_rate / 100.0, s.irg_abatement_floor), s.irg_abatement_cap);
  double irg = std::fmax(tax - abatement, 0.0);
  // The smoothing is for pay below the special threshold; at the threshold the plain tax applies.
  if (tens < s.irg_special_threshold) irg = irg * 137.0 / 51.0 - 27925.0 / 8.0;
  return round2(std::fmax(irg, 0.0));
}

}  // namespace orv
