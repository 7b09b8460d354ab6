#!/usr/bin/env node
// Draws the application icons from the front end's logo (ui/src/assets/telqora-logo.svg) with
// the headless Chromium the browser tests use, and writes them under icons/:
//   32x32.png, 128x128.png, 128x128@2x.png (256 × 256 pixels), icon.ico and icon.icns.
// The .ico and .icns files hold the same PNG images in their containers. The files are kept in
// the repository; run this again (node scripts/make-icons.mjs) only when the logo changes.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo_root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { chromium } = createRequire(join(repo_root, "ui", "package.json"))("playwright-core");
const logo = readFileSync(join(repo_root, "ui", "src", "assets", "telqora-logo.svg"), "utf8");
const out = join(repo_root, "icons");

async function draw(page, size) {
  await page.setViewportSize({ width: size, height: size });
  const svg = Buffer.from(logo).toString("base64");
  await page.setContent(
    `<html><body style="margin:0;background:transparent">` +
      `<img src="data:image/svg+xml;base64,${svg}" width="${size}" height="${size}" style="display:block"></body></html>`,
  );
  await page.locator("img").evaluate((img) => img.decode());
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
}

// ICONDIR, then one 16-byte entry per image (a width or height of 256 is written as 0), then the
// PNG images themselves.
function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, png }, i) => {
    const at = 6 + 16 * i;
    head.writeUInt8(size >= 256 ? 0 : size, at);
    head.writeUInt8(size >= 256 ? 0 : size, at + 1);
    head.writeUInt16LE(1, at + 4);
    head.writeUInt16LE(32, at + 6);
    head.writeUInt32LE(png.length, at + 8);
    head.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([head, ...images.map(({ png }) => png)]);
}

// "icns" and the file's length, then one block per image: its type, its length with the header,
// the PNG.
function icns(blocks) {
  const parts = blocks.map(({ type, png }) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, "ascii");
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.write("icns", 0, "ascii");
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

const browser = await chromium.launch({
  executablePath: process.env.ORVANTA_CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  const png = {};
  for (const size of [32, 64, 128, 256, 512]) png[size] = await draw(page, size);
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, "32x32.png"), png[32]);
  writeFileSync(join(out, "128x128.png"), png[128]);
  writeFileSync(join(out, "128x128@2x.png"), png[256]);
  writeFileSync(join(out, "icon.ico"), ico([32, 128, 256].map((size) => ({ size, png: png[size] }))));
  writeFileSync(
    join(out, "icon.icns"),
    icns([
      { type: "icp5", png: png[32] },
      { type: "ic11", png: png[64] },
      { type: "ic07", png: png[128] },
      { type: "ic08", png: png[256] },
      { type: "ic13", png: png[256] },
      { type: "ic09", png: png[512] },
    ]),
  );
} finally {
  await browser.close();
}
