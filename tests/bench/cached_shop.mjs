// The generated scale-1 shop the shop benchmarks cache under build/shop-cache, or the folder
// ORVANTA_SHOP_DIR names: what the serve scripts of `make bench` copy and measure.
import { existsSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";

const ROOT = resolve(import.meta.dirname, "../..");

export function shop_dir() {
  if (process.env.ORVANTA_SHOP_DIR) return process.env.ORVANTA_SHOP_DIR;
  const cache = join(ROOT, "build/shop-cache");
  const scale1 = existsSync(cache) ? readdirSync(cache).find((name) => /^\d+-1-\d+$/.test(name)) : undefined;
  if (!scale1) throw new Error("no scale-1 shop in build/shop-cache: run the shop benchmarks first");
  return join(cache, scale1);
}
