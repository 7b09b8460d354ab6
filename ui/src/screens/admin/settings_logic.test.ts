import { describe, expect, it } from "vitest";
import type { PayrollSettings } from "../../commands/payroll";
import {
  DEFAULT_BRACKETS,
  brackets_json,
  can_purge,
  can_remove_bracket,
  can_repair,
  ceiling_of,
  company_form_of,
  company_input_of,
  insert_bracket,
  interval_hours_of,
  payroll_form_from,
  payroll_input_of,
  purge_confirmed,
  remove_bracket,
  shown_health,
} from "./settings_logic";
import type { DataHealthReport } from "../../commands/maintenance";

const JULY = new Date("2026-07-15T10:00:00Z");

function stored(overrides: Partial<PayrollSettings>): PayrollSettings {
  return {
    id: 1, effectiveFrom: "2025-01", cnasEmployeeRate: 8.5, cnasEmployerRate: 25, irgExemptionThreshold: 31000,
    irgSpecialThreshold: 36000, irgAbatementRate: 38, irgBracketsJson: '[{"upTo":100000,"rate":0},{"upTo":null,"rate":20}]',
    irgAbatementFloor: 900, irgAbatementCap: 1800,
    ...overrides,
  };
}

describe("bracket editor", () => {
  it("inserts before the open-ended bracket, one step above the bracket before it", () => {
    const next = insert_bracket([...DEFAULT_BRACKETS]);
    expect(next).toHaveLength(7);
    expect(next[5]).toEqual({ upTo: 3940000, rate: 33 });
    expect(next[6]).toEqual({ upTo: null, rate: 35 });
    expect(next.slice(0, 5)).toEqual(DEFAULT_BRACKETS.slice(0, 5));
  });

  it("starts from 100000 at 35 % when there is no bracket before the last", () => {
    expect(insert_bracket([{ upTo: null, rate: 12 }])).toEqual([{ upTo: 100000, rate: 35 }, { upTo: null, rate: 12 }]);
    expect(insert_bracket([])).toEqual([{ upTo: 100000, rate: 35 }]);
  });

  it("adds the step to an open-ended bracket before the last as if its ceiling were 0", () => {
    expect(insert_bracket([{ upTo: null, rate: 5 }, { upTo: null, rate: 9 }])[1]).toEqual({ upTo: 100000, rate: 5 });
  });

  it("deletes down to two brackets and no further", () => {
    let brackets = [...DEFAULT_BRACKETS];
    while (can_remove_bracket(brackets)) brackets = remove_bracket(brackets, 0);
    expect(brackets).toEqual(DEFAULT_BRACKETS.slice(4));
    expect(remove_bracket(brackets, 0)).toBe(brackets);
  });

  it("reads an emptied ceiling as open-ended", () => {
    expect([ceiling_of(""), ceiling_of("  "), ceiling_of("250000"), ceiling_of("abc")]).toEqual([null, null, 250000, null]);
  });

  it("sends the brackets as a JSON list of upTo and rate, in order", () => {
    expect(brackets_json([{ upTo: 10, rate: 1 }, { upTo: null, rate: 2 }])).toBe('[{"upTo":10,"rate":1},{"upTo":null,"rate":2}]');
    const input = payroll_input_of({ ...payroll_form_from(undefined, JULY), irgAbatementRate: "" });
    expect(input).toEqual({
      effectiveFrom: "2026-07", cnasEmployeeRate: 9, cnasEmployerRate: 26, irgExemptionThreshold: 30000,
      irgSpecialThreshold: 35000, irgAbatementRate: 0, irgBracketsJson: brackets_json([...DEFAULT_BRACKETS]),
      irgAbatementFloor: 1000, irgAbatementCap: 1500,
    });
  });
});

describe("payroll form filled from stored settings", () => {
  it("takes the shop's local month: half past midnight on the 1st of August is August in Algiers", () => {
    const zone = process.env.TZ;
    process.env.TZ = "Africa/Algiers";
    try {
      expect(payroll_form_from([], new Date("2026-07-31T23:30:00Z")).effectiveFrom).toBe("2026-08");
      expect(payroll_form_from([], new Date("2026-07-31T22:59:00Z")).effectiveFrom).toBe("2026-07");
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  it("uses the defaults and the current month when nothing is stored", () => {
    const form = payroll_form_from([], JULY);
    expect(form.effectiveFrom).toBe("2026-07");
    expect([form.cnasEmployeeRate, form.cnasEmployerRate, form.irgExemptionThreshold, form.irgSpecialThreshold, form.irgAbatementRate])
      .toEqual(["9", "26", "30000", "35000", "40"]);
    expect(form.brackets).toEqual(DEFAULT_BRACKETS);
  });

  it("takes the newest entry's numbers and brackets but keeps the current month", () => {
    const form = payroll_form_from([stored({}), stored({ id: 0, cnasEmployeeRate: 1 })], JULY);
    expect(form.effectiveFrom).toBe("2026-07");
    expect([form.cnasEmployeeRate, form.cnasEmployerRate, form.irgExemptionThreshold, form.irgSpecialThreshold, form.irgAbatementRate])
      .toEqual(["8.5", "25", "31000", "36000", "38"]);
    expect(form.brackets).toEqual([{ upTo: 100000, rate: 0 }, { upTo: null, rate: 20 }]);
    expect([form.irgAbatementFloor, form.irgAbatementCap]).toEqual(["900", "1800"]);
    const sent = payroll_input_of({ ...form, irgAbatementCap: "" });
    expect([sent.irgAbatementFloor, sent.irgAbatementCap]).toEqual([900, 0]);
  });

  it.each([["not json"], ["[]"], ['{"upTo":1}'], ["null"]])("keeps every starting value when the brackets are %s", (json) => {
    expect(payroll_form_from([stored({ irgBracketsJson: json })], JULY)).toEqual(payroll_form_from(undefined, JULY));
  });
});

describe("company form", () => {
  it("sends emptied texts as null and the logo as read", () => {
    const company = {
      id: 1, name: "Garage Atlas", contactName: "Karim", address: null, phone: "0550", email: null, nin: null, nif: "NIF1",
      nis: null, ai: null, rc: null, fiscalRegime: "real", logoPath: "C:/logo.png", bankName: null, bankRib: null,
      bankIban: null, cnasNumber: null, currencyCode: "EUR",
    };
    const form = { ...company_form_of(company), contactName: "", rc: "RC 9" };
    expect(company_input_of(form)).toEqual({
      ...company, id: undefined, contactName: null, rc: "RC 9",
    } as unknown as ReturnType<typeof company_input_of>);
  });
});

describe("backup interval", () => {
  it.each([["", 1], ["0", 1], ["abc", 1], ["-4", 1], ["6", 6], ["12.7", 12]])("%j hours becomes %d", (typed, hours) => {
    expect(interval_hours_of(typed)).toBe(hours);
  });
});

describe("health card rules", () => {
  const report = (overrides: Partial<DataHealthReport>) => ({ quickCheck: "ok", foreignKeyViolations: 0, repairRecommended: true, ...overrides }) as DataHealthReport;
  it.each([
    [{}, true, true],
    [{ repairRecommended: false }, false, true],
    [{ quickCheck: "row 3 missing" }, false, false],
    [{ foreignKeyViolations: 2 }, false, false],
  ])("%j: repair %s, purge %s", (overrides, repair, purge) => {
    expect(can_repair(report(overrides))).toBe(repair);
    expect(can_purge(report(overrides))).toBe(purge);
  });

  // The kept diagnosis is shown until one run in this session is newer; the core's copy of that
  // run, stamped to the second when the check ends, takes its place with its time once read, so
  // that a reload shows the same time.
  const kept_at = Date.parse("2026-03-15T11:00:00Z");
  it.each([
    ["nothing yet", undefined, 0, 0, null, null, 0],
    ["only the kept one", undefined, 0, 0, "kept", "kept", kept_at],
    ["only a run", "run", kept_at + 100, kept_at + 500, null, "run", kept_at + 500],
    ["a run after the kept one", "run", kept_at + 86_399_000, kept_at + 86_400_000, "kept", "run", kept_at + 86_400_000],
    ["the kept copy of that run", "run", kept_at + 400, kept_at + 900, "kept", "kept", kept_at],
    ["the kept copy of a run across a minute", "run", kept_at - 300, kept_at + 100, "kept", "kept", kept_at],
    ["a run asked the second after the kept one", "run", kept_at + 1_000, kept_at + 1_200, "kept", "run", kept_at + 1_200],
    ["a run older than the kept one", "run", kept_at - 3_600_000, kept_at - 3_599_000, "kept", "kept", kept_at],
  ] as const)("%s", (_, run, asked_at, run_at, kept, expected, at) => {
    const reports = { run: report({ quickCheck: "run" }), kept: report({ quickCheck: "kept" }) };
    const shown = shown_health(run ? reports[run] : undefined, asked_at, run_at, kept ? { checkedAt: "2026-03-15T11:00:00Z", report: reports[kept] } : null);
    expect(shown).toEqual(expected === null ? null : { report: reports[expected], at });
  });

  it("goes on with the purge only for the exact word", () => {
    expect(["SUPPRIMER", "supprimer", " SUPPRIMER", "SUPPRIMER ", "", null].map((typed) => purge_confirmed(typed)))
      .toEqual([true, false, false, false, false, false]);
  });
});
