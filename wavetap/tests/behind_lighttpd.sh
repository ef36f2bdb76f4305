#!/usr/bin/env bash
# wavetap behind lighttpd (mod_cgi), fetched with curl, inside the simulated
# instrument. Usage: behind_lighttpd.sh WAVETAP [REQUEST...], where a request
# is "METHOD" or "METHOD RANGE". For each it prints the response head as the
# client gets it (without the server's framing lines) and the body, then "--".
set -u
wavetap=$1
shift
mkdir -p /tmp/www/cgi-bin
cp "$wavetap" /tmp/www/cgi-bin/wavetap
cat > /tmp/lighttpd.conf <<CONF
server.document-root = "/tmp/www"
server.bind = "127.0.0.1"
server.port = 8080
server.modules = ("mod_cgi")
server.errorlog = "/tmp/lighttpd.err"
# Without it the whole answer is spooled before the client sees a byte.
server.stream-response-body = 2
# As on the instrument: wavetap alone answers a Range.
server.range-requests = "disable"
cgi.assign = ("/cgi-bin/wavetap" => "")
CONF
lighttpd -D -f /tmp/lighttpd.conf &
pid=$!
for ((i = 0; i < 100; i++)); do
  curl -s -o /dev/null http://127.0.0.1:8080/ && break
  sleep 0.05
done
for req in "$@"; do
  read -r method range <<<"$req"
  args=(-s --max-time 20 -D /tmp/head -o /tmp/body -X "$method")
  [[ $method == POST ]] && args+=(--data-binary "")
  [[ $method == HEAD ]] && args=(-s --max-time 20 -D /tmp/head -o /dev/null -I)
  [[ -n $range ]] && args+=(-H "Range: $range")
  curl "${args[@]}" http://127.0.0.1:8080/cgi-bin/wavetap
  # The server's own lines, whose choice depends on when the program ends.
  sed -e '/^Date: /d' -e '/^Server: /d' -e '/^Accept-Ranges: /d' -e '/^Transfer-Encoding: /d' \
    -e '/^Content-Length: 0\r$/d' /tmp/head
  cat /tmp/body 2>/dev/null
  echo --
  rm -f /tmp/head /tmp/body
done
kill "$pid"
wait "$pid" 2>/dev/null
exit 0
