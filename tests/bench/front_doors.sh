#!/usr/bin/env bash
# The `call` front door as a whole process, beside the bare sqlite3 process doing the same work:
#   (a) `orvanta call health_check` on a fresh data folder, against `sqlite3` running the open's
#       pragmas and the schema script (what every start runs) then `select 1`;
#   (b) `orvanta call list_clients` on 20,000 clients, against `sqlite3 -json` of the same columns,
#       rows and order.
# Run by hand (not a timed test): tests/bench/front_doors.sh [path/to/orvanta]
# ROUNDS (default 5) rounds of RUNS (default 10) runs each; the commands take turns at going
# first from one round to the next, so that a change in the machine's load falls on both sides.
# Needs hyperfine and sqlite3 (scripts/bootstrap installs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(realpath "${1:-$root/build/orvanta}")"
rounds="${ROUNDS:-5}"
runs="${RUNS:-10}"
clients="${CLIENTS:-20000}"
for tool in hyperfine sqlite3; do
  command -v "$tool" >/dev/null || { echo "front_doors: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "front_doors: no program at $bin" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TZ=Africa/Algiers

# The start-up steps as SQL text: the pragmas the open sets, then the schema script.
startup="$work/startup.sql"
{
  echo "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536;"
  cat "$root/src/db/schema.sql"
  echo "SELECT 1;"
} >"$startup"

fresh="$work/fresh"
"$bin" call --data-dir "$fresh" health_check >/dev/null 2>&1

shop="$work/shop"
"$bin" call --data-dir "$shop" health_check >/dev/null 2>&1
sqlite3 "$shop/orvanta.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $clients)
INSERT INTO clients (company_name, contact_name, address, phone, email, nif, nis, ai, rc, notes,
                     external_key, remote_source, client_scope)
SELECT CASE WHEN i % 3 = 0 THEN 'Pièces Auto Élite ' || i ELSE NULL END,
       CASE i % 4 WHEN 0 THEN 'Benali Karim ' WHEN 1 THEN 'Hadj Saïd ' WHEN 2 THEN 'Zoubida Mérabet '
                  ELSE 'Amine Bouzid ' END || (i * 7919 % $clients),
       i || ' rue Didouche Mourad, Alger', '0550' || printf('%06d', i), 'client' || i || '@exemple.dz',
       printf('%015d', i), printf('%015d', i + 1), printf('%011d', i), '16/00-' || i || ' B 20',
       CASE WHEN i % 5 = 0 THEN 'Paie à 30 jours' ELSE NULL END,
       'desktop-client-' || lower(hex(randomblob(16))), 'desktop', 'local'
FROM n;
SQL
listed="$(sqlite3 "$shop/orvanta.db" "SELECT COUNT(*) FROM clients WHERE is_system=0")"

columns="id, company_name, contact_name, address, phone, email, nif, nis, ai, rc, notes, created_at, \
external_key, remote_id, remote_source, client_scope, sync_locked, merged_into_id, archived_at"
list_sql="SELECT $columns FROM clients WHERE is_system=0 AND archived_at IS NULL AND merged_into_id IS NULL \
AND NOT (COALESCE(company_name, '') = '' AND contact_name = 'Client Miravex' \
AND COALESCE(TRIM(email), '') = '' AND COALESCE(TRIM(phone), '') = '') ORDER BY contact_name COLLATE NOCASE"

# Every run's time goes into one table; medians come out of it.
times="$work/times.db"
sqlite3 "$times" "CREATE TABLE t (name TEXT, ms REAL)"

# measure NAME COMMAND... : one hyperfine run of one command (no shell in between), times kept.
measure() {
  local name="$1"
  shift
  hyperfine -N --style none --warmup 2 --runs "$runs" --output=null --export-json "$work/one.json" "$@" >/dev/null
  sqlite3 "$times" "INSERT INTO t SELECT '$name', value * 1000.0
                    FROM json_each(readfile('$work/one.json'), '\$.results[0].times')"
}

pair() {  # pair ROUND NAME_A CMD_A NAME_B CMD_B
  if (($1 % 2 == 0)); then
    measure "$2" "$3"
    measure "$4" "$5"
  else
    measure "$4" "$5"
    measure "$2" "$3"
  fi
}

q() { printf '%q' "$1"; }
for ((r = 0; r < rounds; r++)); do
  pair "$r" call_health "$(q "$bin") call --data-dir $(q "$fresh") health_check" \
    sqlite_startup "sqlite3 -init $(q "$startup") -batch $(q "$fresh/orvanta.db") .quit"
  pair "$r" sqlite_select1 "sqlite3 $(q "$fresh/orvanta.db") 'select 1'" \
    call_health_again "$(q "$bin") call --data-dir $(q "$fresh") health_check"
  pair "$r" call_list_clients "$(q "$bin") call --data-dir $(q "$shop") list_clients" \
    sqlite_json_clients "sqlite3 -json $(q "$shop/orvanta.db") $(q "$list_sql")"
done

median() {
  sqlite3 "$times" "SELECT printf('%.2f', AVG(ms)) FROM (SELECT ms FROM t WHERE name='$1' ORDER BY ms
                    LIMIT 2 - (SELECT COUNT(*) FROM t WHERE name='$1') % 2
                    OFFSET (SELECT (COUNT(*) - 1) / 2 FROM t WHERE name='$1'))"
}
ratio() { sqlite3 :memory: "SELECT printf('%.2f', $1 / $2)"; }

health="$(median call_health)"
health_again="$(median call_health_again)"
base_startup="$(median sqlite_startup)"
select1="$(median sqlite_select1)"
list="$(median call_list_clients)"
base_list="$(median sqlite_json_clients)"
answer_bytes="$("$bin" call --data-dir "$shop" list_clients 2>/dev/null | wc -c)"

echo "front doors: $rounds rounds x $runs runs, medians in ms; load: $(uptime | sed 's/.*load average: //')"
printf '%-52s %10s\n' "orvanta call health_check (fresh folder)" "$health" \
  "orvanta call health_check (again, interleaved)" "$health_again" \
  "sqlite3 'select 1'" "$select1" \
  "sqlite3 start-up pragmas + schema script + select 1" "$base_startup"
echo "(a) health_check / sqlite3 start-up: $(ratio "$health" "$base_startup")x (goal 2x)"
printf '%-52s %10s\n' "orvanta call list_clients ($listed clients, $answer_bytes bytes)" "$list" \
  "sqlite3 -json, same columns, rows and order" "$base_list"
echo "(b) list_clients / sqlite3 -json: $(ratio "$list" "$base_list")x (goal 2x)"
