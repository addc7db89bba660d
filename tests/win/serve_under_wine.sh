#!/usr/bin/env bash
# zib.exe under wine serves the dashboard: /data answers on 127.0.0.1 from
# the Linux side, with the day document.
set -uo pipefail
ZIB_EXE=$1
PORT=$(( 20000 + RANDOM % 20000 ))
OUT=$(mktemp)
wine "$ZIB_EXE" --port "$PORT" >"$OUT" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; rm -f "$OUT"' EXIT
for _ in $(seq 1 60); do
  grep -q "dashboard:   http://127.0.0.1:" "$OUT" && break
  sleep 0.5
done
BOUND=$(sed -n 's/.*dashboard:   http:\/\/127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$OUT")
[ -n "$BOUND" ] || { echo "no banner:"; cat "$OUT"; exit 1; }
exec 3<>"/dev/tcp/127.0.0.1/$BOUND"
printf 'GET /data HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$BOUND" >&3
ANSWER=$(timeout 20 cat <&3)
echo "$ANSWER" | head -1 | grep -q "200 OK" || { echo "answer: $ANSWER"; exit 1; }
echo "$ANSWER" | grep -q '"has_data": false' || { echo "no day document: $ANSWER"; exit 1; }
echo "ok: /data answered on port $BOUND"
