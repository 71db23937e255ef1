# A private Dovecot POP3 server for the demo and the benchmark (sourced, not run). Never the system's
# service: its own configuration, Maildir, log and runtime folders under one folder, listening on one
# loopback address at port 110, one user with a plain password, running in the foreground as our child.
# Optionally with TLS as well: STLS on port 110 and POP3S on port 995, plain logins still taken.
#
#   . scripts/lib/private_dovecot.sh
#   dovecot_prepare /path/to/folder demo secret      # folders, user, empty Maildir
#   dovecot_add_message /path/to/folder file.eml     # as often as needed
#   dovecot_start /path/to/folder 127.0.0.1          # returns when the port answers; sets DOVECOT_PID
#   DOVECOT_TLS_CERT=cert.pem DOVECOT_TLS_KEY=key.pem dovecot_start ...   # the same, with TLS (see there)
#   dovecot_stop                                     # ends it (also from a trap)
#
# Needs root (port 110; the mailbox belongs to the unprivileged user "nobody", since Dovecot refuses
# root as a mail user) and Debian's dovecot-core and dovecot-pop3d.

DOVECOT_PID=""

_dovecot_mail_uid() { id -u nobody; }
_dovecot_mail_gid() { getent group nogroup >/dev/null && getent group nogroup | cut -d: -f3 || id -g nobody; }

# dovecot_prepare DIR USER PASSWORD: an empty server folder (DIR is emptied of an earlier server's files).
dovecot_prepare() {
  local dir=$1 user=$2 pass=$3
  rm -rf "$dir/Maildir" "$dir/run" "$dir/state" "$dir/dovecot.log"
  mkdir -p "$dir/Maildir/new" "$dir/Maildir/cur" "$dir/Maildir/tmp" "$dir/run" "$dir/state" || return 1
  chmod 755 "$dir"
  chown -R "$(_dovecot_mail_uid):$(_dovecot_mail_gid)" "$dir/Maildir" || return 1
  printf '%s:{PLAIN}%s:%s:%s::%s::\n' "$user" "$pass" "$(_dovecot_mail_uid)" "$(_dovecot_mail_gid)" "$dir" \
    > "$dir/passwd"
  chmod 644 "$dir/passwd"
  DOVECOT_SEQ=0
}

# dovecot_add_message DIR FILE: delivers FILE as the next message (numbered in the order of delivery).
dovecot_add_message() {
  local dir=$1 file=$2 name
  DOVECOT_SEQ=$((DOVECOT_SEQ + 1))
  # Maildir names sort by their leading time stamp, so counting up keeps the order of delivery.
  name="$((1000000000 + DOVECOT_SEQ)).M${DOVECOT_SEQ}P$$.quillbox"
  cp "$file" "$dir/Maildir/tmp/$name" && chmod 644 "$dir/Maildir/tmp/$name" &&
    chown "$(_dovecot_mail_uid):$(_dovecot_mail_gid)" "$dir/Maildir/tmp/$name" &&
    mv "$dir/Maildir/tmp/$name" "$dir/Maildir/new/$name"
}

# dovecot_message_count DIR: how many messages the mailbox holds now.
dovecot_message_count() {
  find "$1/Maildir/new" "$1/Maildir/cur" -type f | wc -l
}

# _dovecot_tls_settings: the ssl lines of the configuration. Without DOVECOT_TLS_CERT and DOVECOT_TLS_KEY,
# no TLS. With them: ssl = yes, not required, so that the same server takes plain POP3 on port 110 and
# offers STLS there, and POP3S on port 995.
_dovecot_tls_settings() {
  if [ -z "${DOVECOT_TLS_CERT:-}" ] || [ -z "${DOVECOT_TLS_KEY:-}" ]; then
    echo "ssl = no"
    return
  fi
  cat <<EOF
ssl = yes
ssl_cert = <$DOVECOT_TLS_CERT
ssl_key = <$DOVECOT_TLS_KEY
ssl_min_protocol = TLSv1.2
service pop3-login {
  inet_listener pop3 {
    port = 110
  }
  inet_listener pop3s {
    port = 995
    ssl = yes
  }
}
EOF
}

# _dovecot_answers HOST PORT TLS: true when a POP3 greeting comes on HOST:PORT (over TLS when TLS is yes;
# the certificate is not judged here, only that the handshake works).
_dovecot_answers() {
  python3 - "$@" <<'EOF' 2>/dev/null
import socket, ssl, sys
host, port, tls = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "yes"
s = socket.create_connection((host, port), timeout=1)
if tls:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    s = ctx.wrap_socket(s)
ok = s.recv(64).startswith(b"+OK")
s.sendall(b"QUIT\r\n")
s.close()
sys.exit(0 if ok else 1)
EOF
}

# dovecot_start DIR HOST: writes DIR/dovecot.conf and starts Dovecot on HOST:110 (and, with TLS, on
# HOST:995); waits (at most 10 s) until it sends its greeting on each port. Non-zero, with the log
# shown, when it does not come up.
dovecot_start() {
  local dir=$1 host=$2 tls=no
  [ -n "${DOVECOT_TLS_CERT:-}" ] && [ -n "${DOVECOT_TLS_KEY:-}" ] && tls=yes
  cat > "$dir/dovecot.conf" <<EOF
# Throw-away configuration; nothing of the system's is included.
instance_name = quillbox-$$-$host
base_dir = $dir/run
state_dir = $dir/state
listen = $host
protocols = pop3
$(_dovecot_tls_settings)
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
log_path = $dir/dovecot.log
mail_location = maildir:$dir/Maildir
first_valid_uid = $(_dovecot_mail_uid)
first_valid_gid = $(_dovecot_mail_gid)
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd
}
userdb {
  driver = passwd-file
  args = $dir/passwd
}
EOF
  # setsid: its own process group, so dovecot_stop ends the master and all its children together.
  setsid /usr/sbin/dovecot -F -c "$dir/dovecot.conf" </dev/null >"$dir/dovecot.out" 2>&1 &
  DOVECOT_PID=$!
  local i
  for i in $(seq 1 200); do
    if ! kill -0 "$DOVECOT_PID" 2>/dev/null; then
      echo "Dovecot ended at start:" >&2; cat "$dir/dovecot.out" "$dir/dovecot.log" >&2 2>/dev/null
      DOVECOT_PID=""
      return 1
    fi
    if _dovecot_answers "$host" 110 no && { [ $tls = no ] || _dovecot_answers "$host" 995 yes; }; then
      return 0
    fi
    sleep 0.05
  done
  echo "Dovecot did not answer on $host:110$([ $tls = no ] || echo ' and :995')" >&2
  cat "$dir/dovecot.log" >&2 2>/dev/null
  dovecot_stop
  return 1
}

# _dovecot_group_alive PGID: true while a process of the group still runs (zombies do not count).
_dovecot_group_alive() {
  local want=$1 f line fields
  for f in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null < "$f" || continue
    read -r -a fields <<<"${line##*) }"   # after the command name, which may hold spaces: state ppid pgrp
    [ "${fields[2]}" = "$want" ] && [ "${fields[0]}" != Z ] && return 0
  done
  return 1
}

# dovecot_stop: ends the server started by dovecot_start, if any, and waits (at most 5 s) until none of
# its processes runs, so its folder can be removed.
dovecot_stop() {
  if [ -n "$DOVECOT_PID" ]; then
    kill -KILL -- "-$DOVECOT_PID" 2>/dev/null
    wait "$DOVECOT_PID" 2>/dev/null || true   # 137: killed, as meant; callers may run under set -e
    local i
    for i in $(seq 1 250); do
      _dovecot_group_alive "$DOVECOT_PID" || break
      sleep 0.02
    done
    DOVECOT_PID=""
  fi
}

# dovecot_address_free HOST [PORT...]: true when nothing listens on HOST at any of the ports (110 when
# none is named).
dovecot_address_free() {
  local host=$1
  shift
  python3 - "$host" "${@:-110}" <<'EOF' 2>/dev/null
import socket, sys
for port in sys.argv[2:]:
    s = socket.socket()
    try:
        s.bind((sys.argv[1], int(port)))
    except OSError:
        sys.exit(1)
    finally:
        s.close()
EOF
}
