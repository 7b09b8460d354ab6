// The front end reads in layers, each importing only from itself and the layers below it:
// app → screens → components → state → commands → lib (with i18n and assets beside lib).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = resolve(__dirname);
const LAYERS = ["app", "screens", "components", "state", "commands", "lib"];
const BESIDE_LIB = new Set(["i18n", "assets"]);

function layer_of(path: string): number | null {
  const top = relative(SRC, path).split(/[\\/]/)[0];
  if (BESIDE_LIB.has(top)) return LAYERS.indexOf("lib");
  const at = LAYERS.indexOf(top);
  return at >= 0 ? at : null;
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

// Every relative module a file names, static, re-exported or dynamic.
export function imported(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["'](\.[^"']*)["']/g)) found.push(match[1]);
  return found;
}

describe("layers of the front end", () => {
  it("finds the modules a file names", () => {
    expect(imported(`import { a } from "../app/x";\nexport * from "./y";\nconst z = await import("../../lib/z");\nimport "./look.css";\nimport x from "react";`)).toEqual([
      "../app/x",
      "./y",
      "../../lib/z",
      "./look.css",
    ]);
  });

  // Older reaches below the screens, still to be untangled; nothing may join them, and nothing
  // reaches the app.
  const KNOWN = [
    "components/DocumentPreview.tsx → ../screens/documents/line_math",
    "lib/save_pdf.ts → ../commands/print",
    "lib/session.ts → ../commands/marketplace",
    "lib/shell.ts → ../components/PathDialog",
  ];

  it("no file imports from a layer above its own", () => {
    const upward: string[] = [];
    for (const file of sources(SRC)) {
      const own = layer_of(file);
      if (own === null) continue;
      for (const name of imported(readFileSync(file, "utf8"))) {
        const target = layer_of(resolve(dirname(file), name));
        if (target !== null && target < own) upward.push(`${relative(SRC, file)} → ${name}`);
      }
    }
    expect(upward.filter((entry) => !KNOWN.includes(entry))).toEqual([]);
    expect(upward.filter((entry) => entry.includes("/app/") || / → (\.\.\/)+app\//.test(entry))).toEqual([]);
  });
});
