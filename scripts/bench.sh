#!/usr/bin/env bash
# Benchmark: the fetch phase of a View of 1,000 messages from a private local Dovecot, Quillbox against
# Python's poplib doing the same commands in the same run, in plain POP3 and over TLS (POP3S on port 995,
# STLS on port 110) against the same server; the whole View; the peak memory. The server's certificate
# and its CA are made for this run and trusted by every client through that CA alone.
#
# With a round-trip option it measures links with a delay instead, through a proxy of its own that holds
# each direction for half the round trip (bench/delay_proxy.cpp), against a plain Dovecot (its CAPA lists
# PIPELINING): for each round trip, and straight over loopback, the program itself in a pseudo-terminal
# from 'v' to the first message screen (popsecurity auto, pipelined, and none, one command at a time),
# poplib with the same commands and files, and a client sending every command at once (the floor); the
# program's writes to the terminal per message screen (strace); and the message screens' decoding. Then
# the same over TLS (POP3S, or STLS too), against the same mailbox served with a throw-away CA.
# Not a test and not part of scripts/test.sh. Needs root (the server listens on ports 110 and 995).
#
#   scripts/bench.sh [MESSAGES] [ROUNDS]                    (defaults: 1000 messages, 5 rounds)
#   scripts/bench.sh --rtt MS[,MS...] [MESSAGES] [ROUNDS]   e.g. --rtt 0,20,100
#   QUILLBOX_BENCH_RTT=0,20,100 scripts/bench.sh            the same as --rtt 0,20,100
#   QUILLBOX_BENCH_SLOW=no                                   without the one-at-a-time clients above 0 ms
#   QUILLBOX_BENCH_TLS=pop3s,starttls                        the TLS sets after the plain one (default
#                                                            pop3s; "no" for none)
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
rtt=${QUILLBOX_BENCH_RTT:-}
positional=()
while [ $# -gt 0 ]; do
  case $1 in
    --rtt) [ $# -ge 2 ] || { echo "bench.sh: --rtt needs round trips in ms, e.g. --rtt 0,20,100" >&2; exit 2; }
           rtt=$2; shift 2 ;;
    --rtt=*) rtt=${1#--rtt=}; shift ;;
    *) positional+=("$1"); shift ;;
  esac
done
messages=${positional[0]:-1000}
rounds=${positional[1]:-5}
tls_sets=${QUILLBOX_BENCH_TLS:-pop3s}
[ "$tls_sets" != no ] || tls_sets=""
if ! [[ $tls_sets =~ ^((pop3s|starttls)(,(pop3s|starttls))*)?$ ]]; then
  echo "bench.sh: QUILLBOX_BENCH_TLS takes pop3s, starttls, both separated by a comma, or no" >&2
  exit 2
fi
if [ -n "$rtt" ] && ! [[ $rtt =~ ^[0-9]+(\.[0-9]+)?(,[0-9]+(\.[0-9]+)?)*$ ]]; then
  echo "bench.sh: --rtt takes round trips in milliseconds separated by commas, e.g. 0,20,100" >&2
  exit 2
fi

[ "$(id -u)" -eq 0 ] || { echo "bench.sh: run me as root (the POP3 server listens on ports 110 and 995)" >&2; exit 1; }
packages=(dovecot-core dovecot-pop3d libssl-dev openssl)
# The round-trip bench: a terminal emulator for the program's screens, strace for its writes, and mpop
# (pipelining, whole messages) as a peer in the same run.
[ -z "$rtt" ] || packages+=(libvterm-dev strace mpop)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench.sh: installing ${missing[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

echo "bench.sh: building (Release) in build-bench/"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
if [ -z "$rtt" ]; then
  targets=(quillbox_fetch_bench)
else
  targets=(quillbox quillbox_rtt_bench quillbox_delay_proxy)
fi
cmake --build "$root/build-bench" --target "${targets[@]}" -j "$(nproc)" >/dev/null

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

# The sample messages over and over, each with its own subject and message id. For the round-trip bench
# messages 1 and 2 differ in one character of their Subject alone (the same size and message id), so
# that Enter from the first screen to the second changes one field.
twins=$([ -n "$rtt" ] && echo yes || echo no)
python3 - "$root/scripts/sample-mail" "$mail_dir" "$messages" "$twins" <<'EOF'
import os, sys
src, dst, count, twins = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "yes"
samples = [open(os.path.join(src, f), "rb").read() for f in sorted(os.listdir(src)) if f.endswith(".eml")]
for i in range(count):
    text = samples[0 if twins and i < 2 else i % len(samples)]
    text = text.replace(b"\nSubject: ", b"\nSubject: [%d] " % (i + 1), 1)
    if not (twins and i < 2):
        text = text.replace(b"\nMessage-ID: <", b"\nMessage-ID: <bench%d." % (i + 1), 1)
    with open(os.path.join(dst, "%06d.eml" % (i + 1)), "wb") as f:
        f.write(text)
EOF
echo "bench.sh: delivering $messages messages"
for f in "$mail_dir"/*.eml; do
  dovecot_add_message "$server_dir" "$f"
done

machine() {
  echo "$(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), load average" \
       "$(cut -d' ' -f1-3 /proc/loadavg)"
}

host=""
for n in $(seq 200 220); do
  if dovecot_address_free "127.0.0.$n" 110 995; then host="127.0.0.$n"; break; fi
done
[ -n "$host" ] || { echo "bench.sh: no 127.0.0.x with ports 110 and 995 free" >&2; exit 1; }

if [ -n "$rtt" ]; then
  # Plain POP3 only: popsecurity auto then asks CAPA, finds PIPELINING and no STLS, and pipelines.
  dovecot_start "$server_dir" "$host"
  echo "bench.sh: Dovecot $(dovecot --version | cut -d' ' -f1) on $host:110 (plain)," \
       "$(dovecot_message_count "$server_dir") messages; $(python3 --version); $(strace -V | head -n1);" \
       "$(mpop --version | head -n1);" \
       "round trips $rtt ms; $(machine)"
  echo
  status=0
  rtt_bench() {
    "$root/build-bench/bench/quillbox_rtt_bench" --user "$user" --password "$pass" \
      --program "$root/build-bench/quillbox" --proxy "$root/build-bench/bench/quillbox_delay_proxy" \
      --poplib "$root/bench/poplib_fetch.py" --rtt "$rtt" --rounds "$rounds" --slow "${QUILLBOX_BENCH_SLOW:-yes}" \
      --mpop "$(command -v mpop)" "$@" || status=$?
  }
  rtt_bench --server "$host:110" --strace "$(command -v strace)"
  echo "bench.sh: after the plain set, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ -n "$tls_sets" ]; then
    # The same mailbox served again with TLS: a throw-away CA and a certificate for the server's address,
    # trusted by every client through that CA alone.
    dovecot_stop
    bash "$root/tests/fixtures/test_certs.sh" ca "$cert_dir"
    bash "$root/tests/fixtures/test_certs.sh" server "$cert_dir" server good "IP:$host"
    DOVECOT_TLS_CERT="$cert_dir/server.pem" DOVECOT_TLS_KEY="$cert_dir/server.key" dovecot_start "$server_dir" "$host"
    for set in ${tls_sets//,/ }; do
      echo
      echo "bench.sh: $set through the proxy; $(openssl version | cut -d' ' -f1-2); $(machine)"
      echo
      if [ "$set" = pop3s ]; then port=995; else port=110; fi
      rtt_bench --server "$host:$port" --tls "$set" --cafile "$cert_dir/ca.pem"
      echo "bench.sh: after the $set set, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    done
  fi
  exit $status
fi

# A throw-away CA and the server's certificate for the address it listens on.
bash "$root/tests/fixtures/test_certs.sh" ca "$cert_dir"
bash "$root/tests/fixtures/test_certs.sh" server "$cert_dir" server good "IP:$host"
DOVECOT_TLS_CERT="$cert_dir/server.pem" DOVECOT_TLS_KEY="$cert_dir/server.key" dovecot_start "$server_dir" "$host"
echo "bench.sh: Dovecot $(dovecot --version | cut -d' ' -f1) on $host:110 (plain and STLS) and :995 (POP3S)," \
     "$(dovecot_message_count "$server_dir") messages; $(python3 --version); $(openssl version | cut -d' ' -f1-2);" \
     "$(machine)"
echo

"$root/build-bench/bench/quillbox_fetch_bench" "$host" "$user" "$pass" "$root/bench/poplib_fetch.py" "$rounds" \
  "$cert_dir/ca.pem"
