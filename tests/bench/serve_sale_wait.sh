#!/usr/bin/env bash
# How long a counter sale waits in serve while one caller has N long reads (`list_items`, each on
# a connection of its own) queued or running: N = 1, 4 and 12, on a copy of a generated shop.
#   tests/bench/serve_sale_wait.sh SHOP_DIR [path/to/orvanta]
# With BEFORE=path/to/another/orvanta, that program is measured too, on a copy of its own.
# Not a timed test: `make bench` does not run it (it needs a generated shop: `make shop`).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
shop="$(realpath "${1:?usage: serve_sale_wait.sh SHOP_DIR [orvanta]}")"
bin="$(realpath "${2:-$root/build/orvanta}")"
before="${BEFORE:+$(realpath "$BEFORE")}"
export TZ=Africa/Algiers

measure() {
  local program="$1" label="$2"
  local work
  work="$(mktemp -d)"
  cp -r "$shop" "$work/shop"
  rm -f "$work/shop/orvanta.lock"
  "$program" serve --data-dir "$work/shop" >"$work/address" 2>"$work/stderr" &
  local pid=$!
  for _ in $(seq 1 600); do [ -s "$work/address" ] && break; sleep 0.1; done
  local address token port
  address="$(head -1 "$work/address")"
  token="${address##*token=}"
  port="$(echo "$address" | sed -E 's#http://127.0.0.1:([0-9]+)/.*#\1#')"
  call() {
    curl -s -X POST "http://127.0.0.1:$port/ipc/$1" -H "X-Orvanta-Token: $token" \
      -H 'Content-Type: application/json' --data "$2"
  }
  local cashier session item sale
  cashier="$(call get_pos_cashier_user '{}' | jq '.ok')"
  session="$(call open_cashier_session "{\"input\":{\"cashierUserId\":$cashier,\"warehouseId\":1,\"openingCash\":0}}" | jq '.ok.id // empty')"
  [ -n "$session" ] || session="$(call get_open_cashier_session "{\"cashierUserId\":$cashier}" | jq '.ok.id')"
  item="$(sqlite3 "file:$work/shop/orvanta.db?mode=ro" 'SELECT id FROM items WHERE is_active=1 ORDER BY id LIMIT 1' 2>/dev/null ||
    sqlite3 "file:$work/shop/orvanta.db?mode=ro" 'SELECT id FROM items ORDER BY id LIMIT 1')"
  sale="{\"input\":{\"sessionId\":$session,\"cashierUserId\":$cashier,\"clientId\":null,\"lines\":[{\"itemId\":$item,\"variantId\":null,\"sku\":null,\"quantity\":1,\"unitPriceHt\":100,\"taxRate\":0}],\"payment\":{\"paymentMethod\":\"cash\",\"amountReceived\":1000,\"reference\":null,\"notes\":null}}}"
  call complete_pos_sale "$sale" | jq -c 'if .ok then "sale ok" else . end' >&2
  for n in 1 4 12; do
    local readers=()
    for _ in $(seq 1 "$n"); do
      call list_items '{}' >/dev/null &
      readers+=($!)
    done
    sleep 0.3
    local took
    took="$(curl -s -o /dev/null -w '%{time_total}' -X POST "http://127.0.0.1:$port/ipc/complete_pos_sale" \
      -H "X-Orvanta-Token: $token" -H 'Content-Type: application/json' --data "$sale")"
    echo "$label: sale behind $n list_items: ${took} s"
    wait "${readers[@]}"
  done
  kill "$pid"
  wait "$pid" || true
  rm -rf "$work"
}

[ -n "$before" ] && measure "$before" "before"
measure "$bin" "after"
