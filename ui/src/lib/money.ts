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

// A number as it is written: its digits and the power of ten they stand at (String gives the
// shortest text that reads back to the same number, exponent form included).
function written(value: number): { digits: bigint; exponent: number } {
  const text = String(Math.abs(value));
  const e = text.indexOf("e");
  const mantissa = e < 0 ? text : text.slice(0, e);
  const dot = mantissa.indexOf(".");
  const decimals = dot < 0 ? "" : mantissa.slice(dot + 1);
  const exponent = (e < 0 ? 0 : Number(text.slice(e + 1))) - decimals.length;
  return { digits: BigInt(dot < 0 ? mantissa : mantissa.slice(0, dot) + decimals), exponent };
}

// The cents of a × b ÷ 10^shift worked out exactly on the two decimals as written, half away
// from zero: 3 × 1.115 is 3.345 and gives 3.35, where the binary product lies a hair below. A
// product of 1e15 or more, or one that is not finite, goes through round_cents as it is.
export function round_cents_product(a: number, b: number, shift = 0): number {
  const binary = a * b;
  if (!Number.isFinite(binary) || Math.abs(binary) >= 1e15) return round_cents(binary);
  const x = written(a);
  const y = written(b);
  const product = x.digits * y.digits;
  if (product === 0n) return 0 * binary;
  const scale = x.exponent + y.exponent - shift + 2;
  let cents: bigint;
  if (scale >= 0) {
    cents = product * 10n ** BigInt(scale);
  } else {
    const divisor = 10n ** BigInt(-scale);
    cents = product / divisor;
    if ((product % divisor) * 2n >= divisor) cents += 1n;
  }
  const magnitude = Number(cents) / 100;
  return binary < 0 ? -magnitude : magnitude;
}

// One line: HT in cents from the exact product of quantity and price, its tax in cents worked out
// from that HT, TTC their sum.
export function cent_line(quantity: number, unit_price: number, tax_rate: number): CentLine {
  const ht = round_cents_product(quantity, unit_price);
  const tax = round_cents_product(ht, tax_rate, 2);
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
