#!/usr/bin/env bash
# The `call` front door on the generated shop at each scale (10,000, 100,000 and 300,000 products at
# 0.1, 1 and 3): `orvanta call health_check` (a whole start: open, schema work, the command, close)
# beside a bare `sqlite3 FILE 'select 1'` on the same file, their ratio, and how the call grows from
# one scale to the next (exponent of its median; 0 is flat). Goal: the call's cost flat with the shop.
# Not a timed test: `make bench` runs it (or tests/bench/call_growth.sh [path/to/orvanta]).
# SCALES (default "0.1 1 3"), RUNS (default 20). The shops come from the benchmarks' cache
# (build/shop-cache, made by build/orvanta_bench when missing) and are copied, never started in place.
# Needs hyperfine and sqlite3 (scripts/bootstrap installs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(realpath "${1:-$root/build/orvanta}")"
scales="${SCALES:-0.1 1 3}"
runs="${RUNS:-20}"
for tool in hyperfine sqlite3; do
  command -v "$tool" >/dev/null || { echo "call_growth: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TZ=Africa/Algiers

# median NAME: the median of a hyperfine export, in ms.
median() { sqlite3 :memory: "SELECT printf('%.2f', json_extract(readfile('$work/$1.json'), '\$.results[0].median') * 1000)"; }

declare -A call select1
echo "call growth: $runs runs each, medians in ms; load at the start: $(uptime | sed 's/.*load average: //')"
for scale in $scales; do
  source_dir="$(ls -d "$root"/build/shop-cache/*-"$scale"-* 2>/dev/null | head -1 || true)"
  if [ -z "$source_dir" ]; then
    ORVANTA_SHOP_SCALE="$scale" "$root/build/orvanta_bench" --benchmark_filter='^BM_Shop_Generate/' >/dev/null
    source_dir="$(ls -d "$root"/build/shop-cache/*-"$scale"-* | head -1)"
  fi
  shop="$work/shop-$scale"
  mkdir -p "$shop"
  cp "$source_dir/orvanta.db" "$shop/"
  # The first start of a copy does the file's one-time work (indexes made at start): not timed.
  "$bin" call --data-dir "$shop" health_check >/dev/null 2>&1
  for side in call select1; do
    if [ "$side" = call ]; then cmd=("$bin" call --data-dir "$shop" health_check); else cmd=(sqlite3 "$shop/orvanta.db" 'select 1'); fi
    hyperfine -N --style none --warmup 3 --runs "$runs" --output=null --export-json "$work/$side-$scale.json" \
      "$(printf '%q ' "${cmd[@]}")" >/dev/null 2>&1
  done
  call[$scale]="$(median "call-$scale")"
  select1[$scale]="$(median "select1-$scale")"
  printf 'scale %-4s health_check %8s   sqlite3 select 1 %8s   ratio %6s\n' "$scale" "${call[$scale]}" \
    "${select1[$scale]}" "$(sqlite3 :memory: "SELECT printf('%.2f', ${call[$scale]} / ${select1[$scale]})")"
done
previous=""
for scale in $scales; do
  if [ -n "$previous" ]; then
    printf 'exponent %s -> %s: health_check %s, select 1 %s\n' "$previous" "$scale" \
      "$(sqlite3 :memory: "SELECT printf('%.2f', ln(${call[$scale]} / ${call[$previous]}) / ln($scale.0 / $previous))")" \
      "$(sqlite3 :memory: "SELECT printf('%.2f', ln(${select1[$scale]} / ${select1[$previous]}) / ln($scale.0 / $previous))")"
  fi
  previous="$scale"
done
echo "load at the end: $(uptime | sed 's/.*load average: //')"
