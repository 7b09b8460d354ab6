#!/usr/bin/env bash
# The `call` front door as a whole process, beside the bare sqlite3 process doing the same work:
#   (a) `orvanta call health_check` on a fresh data folder, against a `sqlite3 'select 1'` process
#       plus the start-up steps (their time as the program reports it, "SQLite prête en N ms"),
#       and against `sqlite3` running the open's pragmas and the schema script then `select 1`;
#       The very first start on an empty folder is timed too, beside sqlite3 making a new file.
#   (b) `orvanta call list_clients` on 20,000 clients, against `sqlite3 -json` of the same columns,
#       rows and order.
# Not a timed test: `make bench` runs it (or tests/bench/front_doors.sh [path/to/orvanta]).
# With BEFORE=path/to/another/orvanta, that program is timed too, in the same rounds.
# ROUNDS (default 5) rounds of RUNS (default 10) runs each; the commands take turns at going
# first from one round to the next, so that a change in the machine's load falls on both sides.
# Needs hyperfine and sqlite3 (scripts/bootstrap installs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(realpath "${1:-$root/build/orvanta}")"
rounds="${ROUNDS:-5}"
runs="${RUNS:-10}"
clients="${CLIENTS:-20000}"
before="${BEFORE:+$(realpath "$BEFORE")}"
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
  cat "$root/src/schema/schema.sql"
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
  if ! hyperfine -N --style none --warmup 2 --runs "$runs" --output=null --export-json "$work/one.json" "$@" \
    >/dev/null 2>"$work/hyperfine.err"; then
    cat "$work/hyperfine.err" >&2
    exit 1
  fi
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
measure_first() {
  local a=(call_first --prepare "rm -rf $(q "$work/first")" "$(q "$bin") call --data-dir $(q "$work/first") health_check")
  local b=(sqlite_first --prepare "rm -f $(q "$work/first.db")" \
    "sqlite3 -init $(q "$startup") -batch $(q "$work/first.db") .quit")
  if (($1 % 2 == 0)); then measure "${a[@]}"; measure "${b[@]}"; else measure "${b[@]}"; measure "${a[@]}"; fi
}
for ((r = 0; r < rounds; r++)); do
  pair "$r" call_health "$(q "$bin") call --data-dir $(q "$fresh") health_check" \
    sqlite_startup "sqlite3 -init $(q "$startup") -batch $(q "$fresh/orvanta.db") .quit"
  # The very first start, on an empty folder: the database and its schema are made.
  measure_first "$r"
  pair "$r" sqlite_select1 "sqlite3 $(q "$fresh/orvanta.db") 'select 1'" \
    call_health_again "$(q "$bin") call --data-dir $(q "$fresh") health_check"
  pair "$r" call_list_clients "$(q "$bin") call --data-dir $(q "$shop") list_clients" \
    sqlite_json_clients "sqlite3 -json $(q "$shop/orvanta.db") $(q "$list_sql")"
  if [ -n "$before" ]; then
    pair "$r" before_health "$(q "$before") call --data-dir $(q "$fresh") health_check" \
      before_list_clients "$(q "$before") call --data-dir $(q "$shop") list_clients"
  fi
  # The start-up steps as the program times them itself.
  for ((i = 0; i < runs; i++)); do
    ms="$("$bin" call --data-dir "$fresh" health_check 2>&1 >/dev/null | sed -n 's/.*SQLite prête en \([0-9]*\) ms.*/\1/p')"
    sqlite3 "$times" "INSERT INTO t VALUES ('startup_steps', ${ms:-NULL})"
  done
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
steps="$(median startup_steps)"
list="$(median call_list_clients)"
base_list="$(median sqlite_json_clients)"
answer_bytes="$("$bin" call --data-dir "$shop" list_clients 2>/dev/null | wc -c)"
literal="$(sqlite3 :memory: "SELECT printf('%.2f', $select1 + $steps)")"

echo "front doors: $rounds rounds x $runs runs, medians in ms; load: $(uptime | sed 's/.*load average: //')"
row() { printf '%-60s %10s\n' "$1" "$2"; }
row "orvanta call health_check (fresh folder)" "$health"
row "orvanta call health_check (again, beside select 1)" "$health_again"
row "sqlite3 'select 1'" "$select1"
row "start-up steps, in the program (SQLite prête en N ms)" "$steps"
row "sqlite3 'select 1' + start-up steps" "$literal"
row "sqlite3: start-up pragmas + schema script + select 1" "$base_startup"
echo "(a) health_check / (select 1 + start-up steps): $(ratio "$health" "$literal")x (goal 2x)"
echo "    health_check / sqlite3 schema script: $(ratio "$health" "$base_startup")x"
row "orvanta call health_check, first start on an empty folder" "$(median call_first)"
row "sqlite3: the same script on a new file" "$(median sqlite_first)"
echo "    first start / sqlite3 on a new file: $(ratio "$(median call_first)" "$(median sqlite_first)")x"
row "orvanta call list_clients ($listed clients, $answer_bytes bytes)" "$list"
row "sqlite3 -json, same columns, rows and order" "$base_list"
echo "(b) list_clients / sqlite3 -json: $(ratio "$list" "$base_list")x (goal 2x)"
if [ -n "$before" ]; then
  row "before: orvanta call health_check ($before)" "$(median before_health)"
  row "before: orvanta call list_clients" "$(median before_list_clients)"
  echo "    before: (a) $(ratio "$(median before_health)" "$literal")x, (b) $(ratio "$(median before_list_clients)" "$base_list")x"
fi
