import { describe, expect, it } from "vitest";
import { amount_in_words, number_in_french_words } from "./words";

describe("amount_in_words in French", () => {
  it.each([
    [1234.56, "MILLE DEUX CENT TRENTE-QUATRE DINARS ALGÉRIENS ET CINQUANTE-SIX CENTIMES"],
    [80.8, "QUATRE-VINGTS DINARS ALGÉRIENS ET QUATRE-VINGTS CENTIMES"],
    [71.01, "SOIXANTE ET ONZE DINARS ALGÉRIENS ET UN CENTIMES"],
    [1, "UN DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [-5, "ZÉRO DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [0.005, "ZÉRO DINARS ALGÉRIENS ET UN CENTIMES"],
    [0, "ZÉRO DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [null, "ZÉRO DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [Number.NaN, "ZÉRO DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [1250.5, "MILLE DEUX CENT CINQUANTE DINARS ALGÉRIENS ET CINQUANTE CENTIMES"],
    [999999.99, "NEUF CENT QUATRE-VINGT-DIX-NEUF MILLE NEUF CENT QUATRE-VINGT-DIX-NEUF DINARS ALGÉRIENS ET QUATRE-VINGT-DIX-NEUF CENTIMES"],
  ])("%s", (amount, expected) => {
    expect(amount_in_words(amount as number)).toBe(expected);
  });

  it("writes another currency by its code", () => {
    expect(amount_in_words(12, "fr", "EUR")).toBe("DOUZE EUR ET ZÉRO CENTIMES");
    expect(amount_in_words(3000000, "fr", "EUR")).toBe("TROIS MILLIONS EUR ET ZÉRO CENTIMES");
  });

  // One million and more: scale words are nouns ("deux millions"), and a round amount takes "de".
  it.each([
    [1000000, "UN MILLION DE DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [2000000, "DEUX MILLIONS DE DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [1000001, "UN MILLION UN DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [1250000.75, "UN MILLION DEUX CENT CINQUANTE MILLE DINARS ALGÉRIENS ET SOIXANTE-QUINZE CENTIMES"],
    [80000000, "QUATRE-VINGTS MILLIONS DE DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [1000000000, "UN MILLIARD DE DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [2000300400.5, "DEUX MILLIARDS TROIS CENT MILLE QUATRE CENTS DINARS ALGÉRIENS ET CINQUANTE CENTIMES"],
    // "cent" and "vingt" lose their "s" before "mille" and keep it before "millions".
    [200000, "DEUX CENT MILLE DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [80000, "QUATRE-VINGT MILLE DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [1280000, "UN MILLION DEUX CENT QUATRE-VINGT MILLE DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [200200, "DEUX CENT MILLE DEUX CENTS DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [280080080, "DEUX CENT QUATRE-VINGTS MILLIONS QUATRE-VINGT MILLE QUATRE-VINGTS DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [300000000, "TROIS CENTS MILLIONS DE DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
  ])("%s", (amount, expected) => {
    expect(amount_in_words(amount)).toBe(expected);
  });
});

// The Arabic print writes the amount in words with the French sentence, not with digits.
describe("amount_in_words in the Arabic interface", () => {
  it.each([
    [1234.56, "DZD", "MILLE DEUX CENT TRENTE-QUATRE DINARS ALGÉRIENS ET CINQUANTE-SIX CENTIMES"],
    [25809.6, "DZD", "VINGT-CINQ MILLE HUIT CENT NEUF DINARS ALGÉRIENS ET SOIXANTE CENTIMES"],
    [-5, "DZD", "ZÉRO DINARS ALGÉRIENS ET ZÉRO CENTIMES"],
    [12, "EUR", "DOUZE EUR ET ZÉRO CENTIMES"],
  ])("%s %s", (amount, code, expected) => {
    expect(amount_in_words(amount, "ar", code)).toBe(expected);
  });
});

describe("number_in_french_words", () => {
  it.each([
    [0, "zéro"], [16, "seize"], [17, "dix-sept"], [19, "dix-neuf"], [20, "vingt"], [21, "vingt et un"],
    [22, "vingt-deux"], [31, "trente et un"], [60, "soixante"], [61, "soixante et un"], [69, "soixante-neuf"],
    [70, "soixante-dix"], [71, "soixante et onze"], [72, "soixante-douze"], [77, "soixante-dix-sept"],
    [80, "quatre-vingts"], [81, "quatre-vingt-un"], [90, "quatre-vingt-dix"], [91, "quatre-vingt-onze"],
    [99, "quatre-vingt-dix-neuf"], [100, "cent"], [101, "cent un"], [180, "cent quatre-vingts"],
    [200, "deux cents"], [250, "deux cent cinquante"], [999, "neuf cent quatre-vingt-dix-neuf"],
    [1000, "mille"], [1001, "mille un"], [2000, "deux mille"], [200000, "deux cent mille"],
    [80000, "quatre-vingt mille"], [21000, "vingt et un mille"], [100100, "cent mille cent"],
    [180000, "cent quatre-vingt mille"], [400300, "quatre cent mille trois cents"], [81000, "quatre-vingt-un mille"],
  ])("%s is %s", (n, words) => {
    expect(number_in_french_words(n)).toBe(words);
  });
});
