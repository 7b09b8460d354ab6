// The one rounding rule of every amount the screens show, the same as the core's: each line's HT
// and tax in cents, half away from zero on the decimal as it is written (1.005 gives 1.01), its
// TTC their sum, and every total the sum of its lines' cents. What a form, the till or a print
// shows is then what the core stores and posts.

// Cents of an amount. The decimal looked at is the shortest text that reads back to the same
// number, so 1.005 and 2.675, whose binary values lie a hair below their half, go up.
export function round_cents(value: number): number {
  // Beyond 1e15 a number keeps no cents: there is nothing to round.
  if (!Number.isFinite(value) || Math.abs(value) >= 1e15) return value;
  const scaled = value * 100;
  const fraction = Math.abs(scaled - Math.trunc(scaled));
  // Away from a half the binary and the decimal rounding agree.
  if (Math.abs(fraction - 0.5) > 1e-6 + Math.abs(scaled) * 1e-15) {
    return (Math.sign(scaled) * Math.round(Math.abs(scaled))) / 100;
  }
  const text = String(Math.abs(value));
  const dot = text.indexOf(".");
  const whole = dot < 0 ? text : text.slice(0, dot);
  const decimals = dot < 0 ? "" : text.slice(dot + 1);
  let cents = Number(whole + decimals.slice(0, 2).padEnd(2, "0"));
  if (decimals.length > 2 && decimals[2] >= "5") cents += 1;
  const magnitude = cents / 100;
  return value < 0 ? -magnitude : magnitude;
}

export interface CentLine {
  ht: number;
  tax: number;
  ttc: number;
}

// One line: HT in cents, its tax in cents worked out from that HT, TTC their sum.
export function cent_line(quantity: number, unit_price: number, tax_rate: number): CentLine {
  const ht = round_cents(quantity * unit_price);
  const tax = round_cents((ht * tax_rate) / 100);
  return { ht, tax, ttc: round_cents(ht + tax) };
}

// The sums of the lines' cents: HT and tax add up to TTC to the cent.
export function cent_totals(lines: readonly CentLine[]): CentLine {
  let ht = 0;
  let tax = 0;
  for (const line of lines) {
    ht = round_cents(ht + line.ht);
    tax = round_cents(tax + line.tax);
  }
  return { ht, tax, ttc: round_cents(ht + tax) };
}
