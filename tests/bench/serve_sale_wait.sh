#!/usr/bin/env bash
# How long a counter sale waits in serve while one caller has N long reads (`list_items`, each on
# a connection of its own) queued or running: N = 1, 4 and 12, on a copy of a generated shop; at
# the first start, then after a restore switched in by a restart in place (and for a sale sent
# during that restart), then after a local user has signed in.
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
  sale_took() {
    curl -s -o "$work/sale" -w '%{time_total}' -X POST "http://127.0.0.1:$port/ipc/complete_pos_sale" \
      -H "X-Orvanta-Token: $token" -H 'Content-Type: application/json' --data "$sale"
    jq -e .ok "$work/sale" >/dev/null || { echo "$label: the sale failed: $(head -c 300 "$work/sale")" >&2; exit 1; }
  }
  sale_waits() {
    for n in 1 4 12; do
      local readers=()
      for _ in $(seq 1 "$n"); do
        call list_items '{}' >/dev/null &
        readers+=($!)
      done
      sleep 0.3
      echo "$label, $1: sale behind $n list_items: $(sale_took) s (load $(cut -d' ' -f1-3 /proc/loadavg))"
      wait "${readers[@]}"
    done
  }
  sale_waits "first start"
  # A restore switched in by a restart in place, with twelve reads in flight: a sale sent at once
  # waits for the new start.
  local backup
  mkdir -p "$work/backups"
  backup="$(call backup_database "{\"directory\":\"$work/backups\"}" | jq -r '.ok')"
  call restore_database "{\"backupPath\":\"$backup\"}" | jq -e '.ok' >/dev/null
  local readers=()
  for _ in $(seq 1 12); do
    call list_items '{}' >/dev/null &
    readers+=($!)
  done
  sleep 0.3
  call 'plugin:process|restart' '{}' >/dev/null
  # Turned away (503) by the process being replaced, or waiting for the new start: asked again
  # until recorded, timed from the first ask.
  local began
  began="$(date +%s.%N)"
  until curl -s -o "$work/sale" -X POST "http://127.0.0.1:$port/ipc/complete_pos_sale" -H "X-Orvanta-Token: $token" \
    -H 'Content-Type: application/json' --data "$sale" && jq -e .ok "$work/sale" >/dev/null 2>&1; do sleep 0.05; done
  echo "$label: sale sent during the restart in place: recorded after $(echo "$(date +%s.%N) - $began" | bc) s"
  wait "${readers[@]}" || true
  sale_waits "after the restore"
  # A sign-in of a local user.
  call create_user '{"input":{"username":"caisse2","displayName":"Caisse 2","password":"motdepasse-caisse","roleCodes":[]}}' >/dev/null
  call login '{"username":"caisse2","password":"motdepasse-caisse"}' | jq -e '.ok.token' >/dev/null
  sale_waits "after a sign-in"
  kill "$pid"
  wait "$pid" || true
  rm -rf "$work"
}

[ -n "$before" ] && measure "$before" "before"
measure "$bin" "after"
