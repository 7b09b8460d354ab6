// The monthly income tax (IRG) of one salary: pure arithmetic on the payroll settings, no database.
//
// The figures must agree to the last bit with the shop's payroll references, so the order of every
// operation is fixed: the taxable amount is rounded to cents first, the abated base is rounded, the
// yearly amount is not, the brackets are walked in the order they are listed (never sorted), and
// the monthly tax is rounded once. At or below the special threshold the reduced formula applies;
// just above it the tax jumps to the full monthly amount, as the rule is written.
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
Result<double> compute_irg(double gross, double cnas, const PayrollSettings& settings);

}  // namespace orv
