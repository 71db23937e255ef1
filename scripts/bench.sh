#!/usr/bin/env bash
# Benchmark: the fetch phase of a View of 1,000 messages from a private local Dovecot, Quillbox against
# Python's poplib doing the same commands in the same run, in plain POP3 and over TLS (POP3S on port 995,
# STLS on port 110) against the same server; the whole View; the peak memory. The server's certificate
# and its CA are made for this run and trusted by every client through that CA alone.
# Not a test and not part of scripts/test.sh. Needs root (the server listens on ports 110 and 995).
#
#   scripts/bench.sh [MESSAGES] [ROUNDS]      (defaults: 1000 messages, 5 rounds)
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
messages=${1:-1000}
rounds=${2:-5}

[ "$(id -u)" -eq 0 ] || { echo "bench.sh: run me as root (the POP3 server listens on ports 110 and 995)" >&2; exit 1; }
for p in dovecot-core dovecot-pop3d libssl-dev openssl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    echo "bench.sh: $p is missing; scripts/test.sh or scripts/demo.sh installs it" >&2; exit 1; }
done

echo "bench.sh: building (Release) in build-bench/"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-bench" --target quillbox_fetch_bench -j "$(nproc)" >/dev/null

. "$root/scripts/lib/private_dovecot.sh"
server_dir=$(mktemp -d /tmp/quillbox-bench-server-XXXXXX)
mail_dir=$(mktemp -d /tmp/quillbox-bench-mail-XXXXXX)
cert_dir=$(mktemp -d /tmp/quillbox-bench-tls-XXXXXX)
cleanup() {
  set +e
  dovecot_stop
  rm -rf "$server_dir" "$mail_dir" "$cert_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

user=bench
pass=bench-pass
dovecot_prepare "$server_dir" "$user" "$pass"

# The sample messages over and over, each with its own subject and message id.
python3 - "$root/scripts/sample-mail" "$mail_dir" "$messages" <<'EOF'
import os, sys
src, dst, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
samples = [open(os.path.join(src, f), "rb").read() for f in sorted(os.listdir(src)) if f.endswith(".eml")]
for i in range(count):
    text = samples[i % len(samples)]
    text = text.replace(b"\nSubject: ", b"\nSubject: [%d] " % (i + 1), 1)
    text = text.replace(b"\nMessage-ID: <", b"\nMessage-ID: <bench%d." % (i + 1), 1)
    with open(os.path.join(dst, "%06d.eml" % (i + 1)), "wb") as f:
        f.write(text)
EOF
echo "bench.sh: delivering $messages messages"
for f in "$mail_dir"/*.eml; do
  dovecot_add_message "$server_dir" "$f"
done

host=""
for n in $(seq 200 220); do
  if dovecot_address_free "127.0.0.$n" 110 995; then host="127.0.0.$n"; break; fi
done
[ -n "$host" ] || { echo "bench.sh: no 127.0.0.x with ports 110 and 995 free" >&2; exit 1; }

# A throw-away CA and the server's certificate for the address it listens on.
bash "$root/tests/fixtures/test_certs.sh" ca "$cert_dir"
bash "$root/tests/fixtures/test_certs.sh" server "$cert_dir" server good "IP:$host"
DOVECOT_TLS_CERT="$cert_dir/server.pem" DOVECOT_TLS_KEY="$cert_dir/server.key" dovecot_start "$server_dir" "$host"
echo "bench.sh: Dovecot $(dovecot --version | cut -d' ' -f1) on $host:110 (plain and STLS) and :995 (POP3S)," \
     "$(dovecot_message_count "$server_dir") messages; $(python3 --version); $(openssl version | cut -d' ' -f1-2);" \
     "$(nproc) cores"
echo

"$root/build-bench/bench/quillbox_fetch_bench" "$host" "$user" "$pass" "$root/bench/poplib_fetch.py" "$rounds" \
  "$cert_dir/ca.pem"
