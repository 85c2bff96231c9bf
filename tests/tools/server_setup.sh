#!/usr/bin/env bash
# The README's server set-up, step by step, on a server of its own: the
# database and its owner's init, a workstation login with its password in
# ~/.pgpass and a scram-sha-256 line for +ondrel_users, the check as that
# login, auth_delay, then staff as logins of the server: the workstation's
# login loses its reads, a person checks as themselves, a wrong password is
# refused by the server.
#   server_setup.sh BUILD_DIR
set -euo pipefail
build="$1"
bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || exit 77
db_tool="$build/tools/ondrel-db"
as=()
[ "$(id -u)" -eq 0 ] && as=(runuser -u postgres --)
dir="$(mktemp -d /tmp/ondrel-setup.XXXXXX)"
chmod 755 "$dir"
[ "$(id -u)" -eq 0 ] && chown postgres "$dir"
cleanup() {
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "server_setup: $*" >&2; exit 1; }
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"${as[@]}" "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
printf "port = %s\nunix_socket_directories = '%s'\nlisten_addresses = ''\n" "$port" "$dir" |
  "${as[@]}" tee -a "$dir/data/postgresql.conf" >/dev/null
# auth_delay, as the README puts it into postgresql.conf.
printf "shared_preload_libraries = 'auth_delay'\nauth_delay.milliseconds = 500\n" |
  "${as[@]}" tee -a "$dir/data/postgresql.conf" >/dev/null
# The owner as the server's own account; the workstations (and the people,
# members of ondrel_users) with a password. Over the socket here, as the
# README's hostssl line is over the network.
printf "local all postgres trust\nlocal ondrel +ondrel_users scram-sha-256\n" |
  "${as[@]}" tee "$dir/data/pg_hba.conf" >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w start >/dev/null
psql_owner() { "${as[@]}" "$bin/psql" -qAt -h "$dir" -p "$port" -U postgres "$@"; }
owner="postgresql://postgres@/ondrel?host=$dir&port=$port"
uri() { echo "postgresql://$1@/ondrel?host=$dir&port=$port&passfile=$dir/pgpass"; }

# sudo -u postgres createdb ondrel; ondrel-db init (tables, group role).
"${as[@]}" "$bin/createdb" -h "$dir" -p "$port" -U postgres ondrel
"$db_tool" init "$owner" >/dev/null
# One login per workstation joins the role; its password in ~/.pgpass.
psql_owner -d ondrel -c "CREATE ROLE reception LOGIN IN ROLE ondrel_users" \
  -c "ALTER ROLE reception PASSWORD 'reception-pw-1'"
(umask 077 && printf '*:*:ondrel:reception:reception-pw-1\n*:*:ondrel:nurse01:nurse01-pw-1\n' >"$dir/pgpass")
[ "$(psql_owner -d ondrel -c 'SHOW auth_delay.milliseconds')" = 500ms ] || fail "auth_delay not loaded"
# The check from the workstation, as its login.
out="$("$db_tool" verify "$(uri reception)")" || fail "verify as the workstation: $out"
case "$out" in 異常はありません*) ;; *) fail "verify said: $out" ;; esac

# Staff as logins of the server, registered by the owner.
printf 'nurse01-pw-1\n' | "$db_tool" staff add "$owner" nurse01 山田花子 nurse >/dev/null
[ "$(psql_owner -d ondrel -c "SELECT rolpassword LIKE 'SCRAM-SHA-256\$%' FROM pg_authid WHERE rolname = 'nurse01'")" = t ] ||
  fail "nurse01 has no SCRAM password"
# The check as the workstation's login is refused now; as the person it passes.
if out="$("$db_tool" verify "$(uri reception)" 2>&1)"; then fail "the workstation still reads: $out"; fi
out="$("$db_tool" verify "$(uri nurse01)")" || fail "verify as the person: $out"
case "$out" in 異常はありません*) ;; *) fail "verify as the person said: $out" ;; esac
# A wrong password is the server's to refuse; the server's log never holds
# a password, only the login that failed.
if PGPASSWORD=wrong-pw "${as[@]}" "$bin/psql" -w -h "$dir" -p "$port" -U nurse01 -d ondrel -c 'SELECT 1' >/dev/null 2>&1; then
  fail "a wrong password was taken"
fi
! grep -q -e nurse01-pw-1 -e reception-pw-1 "$dir/server.log" || fail "a password in the server's log"

# A standby (db2), the commits waiting for it, and the workstations naming both.
dir2="$(mktemp -d /tmp/ondrel-setup.XXXXXX)"
chmod 755 "$dir2"
[ "$(id -u)" -eq 0 ] && chown postgres "$dir2"
trap 'cleanup; "${as[@]}" "$bin/pg_ctl" -D "$dir2/data" -m immediate -w stop >/dev/null 2>&1 || true; rm -rf "$dir2"' EXIT
port2="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
psql_owner -d ondrel -c "CREATE ROLE replicator LOGIN REPLICATION PASSWORD 'replicator-pw-1'"
printf "local replication replicator scram-sha-256\n" | "${as[@]}" tee -a "$dir/data/pg_hba.conf" >/dev/null
psql_owner -d ondrel -c "SELECT pg_reload_conf()" >/dev/null
printf '*:*:*:replicator:replicator-pw-1\n' >>"$dir/pgpass"
chown postgres "$dir/pgpass" 2>/dev/null || true
# Step 2: copy the primary and mark the copy a standby (its own address here).
standby_of() { # FROM_DIR FROM_PORT TO_DIR TO_PORT
  "${as[@]}" env PGPASSFILE="$dir/pgpass" "$bin/pg_basebackup" -h "$1" -p "$2" -U replicator -D "$3/data" \
    -R -X stream -c fast -d "application_name=standby1" >"$3/basebackup.log" 2>&1
  printf "port = %s\nunix_socket_directories = '%s'\nsynchronous_standby_names = ''\n" "$4" "$3" |
    "${as[@]}" tee -a "$3/data/postgresql.conf" >/dev/null
  printf "primary_conninfo = 'host=%s port=%s user=replicator passfile=%s application_name=standby1'\n" "$1" "$2" "$dir/pgpass" |
    "${as[@]}" tee -a "$3/data/postgresql.auto.conf" >/dev/null
  "${as[@]}" "$bin/pg_ctl" -D "$3/data" -l "$3/server.log" -w start >/dev/null
}
standby_of "$dir" "$port" "$dir2" "$port2"
# Step 3: each commit waits for the standby.
psql_owner -d ondrel -c "ALTER SYSTEM SET synchronous_standby_names = 'standby1'" -c "SELECT pg_reload_conf()" >/dev/null
for _ in $(seq 100); do
  [ "$(psql_owner -d ondrel -c "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'standby1'")" = sync ] && break
  sleep 0.1
done
pair="postgresql://nurse01@/ondrel?host=$dir,$dir2&port=$port,$port2&target_session_attrs=read-write&passfile=$dir/pgpass"
out="$("$db_tool" verify "$pair")" || fail "verify on both servers: $out"
# Step 5: the primary's PC dies; the standby is promoted.
"${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$dir2/data" -w promote >/dev/null
out="$("$db_tool" verify "$pair")" || fail "verify after the promotion: $out"
# Step 6: the old primary comes back only as the new one's standby (a fresh
# copy), and the workstations' URI goes on as it was.
"${as[@]}" rm -rf "$dir/data"
standby_of "$dir2" "$port2" "$dir" "$port"
"${as[@]}" "$bin/psql" -qAt -h "$dir2" -p "$port2" -U postgres -d ondrel \
  -c "ALTER SYSTEM SET synchronous_standby_names = 'standby1'" -c "SELECT pg_reload_conf()" >/dev/null
[ "$(psql_owner -d ondrel -c 'SELECT pg_is_in_recovery()')" = t ] || fail "the old primary is not a standby"
out="$("$db_tool" verify "$pair")" || fail "verify with the old primary fenced: $out"
echo "server_setup: the README's steps hold"
