// The monthly income tax (IRG) of one salary: pure arithmetic on the payroll settings, no database.
//
// The legal monthly rule: taxable pay (gross less the employee CNAS) at or below the exemption
// threshold owes nothing. Above it, the yearly brackets are applied to twelve times the taxable pay
// rounded down to the ten dinars, and the twelfth of that is the tax; the abatement is the
// abatement rate of that tax, held between its monthly floor and cap, and is taken off the tax.
// Up to the special threshold the result is smoothed (× 137/51 − 27,925/8) so that the tax climbs
// from nothing at the exemption threshold. The IRG is never below 0 and is brought to cents once,
// at the end. The brackets are walked in the order they are listed (never sorted).
#pragma once

#include <string_view>
#include <vector>

#include "core/result.h"
#include "hr/payroll_settings.h"

namespace orv {

// A brackets list as stored: a JSON array of IrgBracket and nothing after it but white space.
// "Barème IRG invalide : {}" with the reader's reason otherwise.
Result<std::vector<IrgBracket>> parse_irg_brackets(std::string_view json_text);

// Monthly IRG of a gross salary and its employee CNAS. At or below the exemption threshold the
// answer is 0 and the brackets are not read, so an unreadable list fails only taxed salaries.
// Example with the seed's settings: 40,000 gross, 3,600 CNAS, taxable 36,400: the scale gives
// 16,400 × 23 % = 3,772, the abatement (40 % = 1,508.80) is capped at 1,500: IRG 2,272.
Result<double> compute_irg(double gross, double cnas, const PayrollSettings& settings);

}  // namespace orv
