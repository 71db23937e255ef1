#!/usr/bin/env bash
# A first look at Quillbox: builds it, starts a throw-away local Dovecot POP3 server holding a dozen
# sample messages, and runs the program against it in this terminal. The server stops when the program
# ends. The program, its configuration and its log are left in .demo/ for a second look.
#
# Needs root (the server listens on port 110); on a fresh Debian 12 machine it installs Dovecot itself.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
export DEBIAN_FRONTEND=noninteractive

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then exec sudo --preserve-env=TERM "$0" "$@"; fi
  echo "demo.sh: run me as root (the POP3 server listens on port 110)" >&2
  exit 1
fi

# --- packages: the build tools and the server -----------------------------------------------------------
missing=()
for p in g++ cmake python3 libssl-dev ca-certificates dovecot-core dovecot-pop3d; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "demo.sh: installing ${missing[*]}"
  # Keep the system's Dovecot from starting during the install; the demo runs a private one.
  made_policy=no
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d
    made_policy=yes
  fi
  apt-get update -q || true
  rc=0
  apt-get install -y -q "${missing[@]}" || rc=$?
  [ "$made_policy" = yes ] && rm -f /usr/sbin/policy-rc.d
  [ $rc -eq 0 ] || { echo "demo.sh: package install failed" >&2; exit 1; }
fi

# --- build ----------------------------------------------------------------------------------------------
echo "demo.sh: building (Release) in build-demo/"
cmake -S "$root" -B "$root/build-demo" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-demo" --target quillbox -j "$(nproc)" >/dev/null

# --- server ---------------------------------------------------------------------------------------------
. "$root/scripts/lib/private_dovecot.sh"
# The server's files live under /tmp: the mailbox belongs to an unprivileged user, who may not be able to
# enter the folder this repository sits in.
server_dir=$(mktemp -d /tmp/quillbox-demo-server-XXXXXX)
cleanup() {
  set +e
  dovecot_stop
  rm -rf "$server_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

user=sysop
pass=demo-pass
dovecot_prepare "$server_dir" "$user" "$pass"
for f in "$root"/scripts/sample-mail/*.eml; do
  dovecot_add_message "$server_dir" "$f"
done
host=""
for n in 1 2 3 4 5 6 7 8 9; do
  if dovecot_address_free "127.0.0.$n"; then host="127.0.0.$n"; break; fi
done
[ -n "$host" ] || { echo "demo.sh: 127.0.0.1 to 127.0.0.9 port 110 are all taken" >&2; exit 1; }
dovecot_start "$server_dir" "$host"

# --- the program in its own folder, as an operator lays out a door ----------------------------------------
demo="$root/.demo"
mkdir -p "$demo"
cp "$root/build-demo/quillbox" "$demo/quillbox"
rm -f "$demo/quillbox.cfg"
(
  umask 077
  # The same twenty lines the program's own setup writes.
  printf '%s\r\n' \
    ";        Config file for Kesh's Quillbox v1.0" ";" "; Define your POP3 server here." ";" \
    "popserver      $host" ";" "; Your POP3 logon name." ";" \
    "popname        $user" ";" "; Your POP3 password." ";" \
    "poppass        $pass" ";" \
    "; How long until you want Kesh's Quillbox to timeout without a responce" "; from the server." ";" \
    "timeout        120" ";" "End of Config File." > "$demo/quillbox.cfg"
)

echo "demo.sh: a POP3 server with $(dovecot_message_count "$server_dir") messages is listening on $host:110"
echo "demo.sh: starting .demo/quillbox (View shows them; marked ones are deleted when you Quit)"
sleep 1
cd "$demo"
status=0
./quillbox || status=$?
echo "demo.sh: the program ended (exit code $status); $(dovecot_message_count "$server_dir") messages were left on the server"
exit $status
