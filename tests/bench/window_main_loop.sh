#!/usr/bin/env bash
# The real window under Xvfb, on a copy of the generated shop (the benchmarks' cached scale-1 shop,
# or SHOP_DIR): the page runs a backup and a health check through the bridge while it asks the core
# something every 20 ms; printed: the GTK main loop's longest stretch without an iteration, beside
# its goal, and the page's longest wait for its quick calls. Not a test: `make bench` runs it.
#   tests/bench/window_main_loop.sh [path/to/orvanta]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(realpath "${1:-$root/build/orvanta}")"
shop="${SHOP_DIR:-$(ls -d "$root"/build/shop-cache/*-1-* 2>/dev/null | head -1)}"
[ -n "$shop" ] && [ -d "$shop" ] || { echo "window_main_loop: no scale-1 shop (run the shop benchmarks first)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/shop"
cp "$shop"/* "$work/shop/"
rm -f "$work/shop/orvanta.lock"
export TZ=Africa/Algiers
HOME="$work" ORVANTA_DATA_DIR="$work/shop" ORVANTA_SMOKE_REPORT="$work/report.json" ORVANTA_SMOKE_PAGE=long \
  xvfb-run -a "$bin" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
jq -r '"window under Xvfb, backup then health check (\(.page.longWorkMs | floor) ms; backup \(.page.backup), health \(.page.health)): main loop longest gap \(.mainLoopLongestGapMs) ms (goal <= 50 ms); the page quick calls: \(.page.quickCalls), longest \(.page.quickLongestMs | floor) ms"' "$work/report.json"
echo "  (load $(cut -d' ' -f1-3 /proc/loadavg))"
