#!/usr/bin/env bash
# zib against `cat` and the peer analyser, in one run:
#   1. a cold full read (oneshot_bench: a fresh process, empty parse cache,
#      build_days once, the today payload written, exit) on 100 MB / 200 files
#      and 1 GB / 2,000 files, on 2 cores and on 1, against `cat` of the same
#      files to /dev/null and, when it is there, the peer's `daily --json
#      --offline` on the same transcripts;
#   2. peak RSS of each of those processes;
#   3. warm GET /data (data_bench, one client) against the number of files.
# Prints figures, never passes or fails on them. The page cache is warmed
# before every timed command (a `cat` of its files).
#
#   bench/ratios.sh                      # everything
#   bench/ratios.sh --no-curve           # the cold reads and their memory only
#   bench/ratios.sh --curve-only         # the /data curve only
#
# Environment (all optional):
#   ZIB_BUILD_DIR   the build folder with bench/ built (build)
#   ZIB_CORES2      the two cores of the 2-core runs (4,5)
#   ZIB_CORES1      the core of the 1-core runs (4)
#   ZIB_RUNS        timed runs per figure; the best time is shown, and the
#                   largest peak RSS of those runs (5)
#   ZIB_PEER        the peer analyser's executable (its native binary); when
#                   unset, it is looked for under ZIB_PEER_DIR
#   ZIB_PEER_DIR    a folder where the peer's package was installed with npm
#                   (/work/scratch/peer)
#   ZIB_CURVE       file counts of the /data curve (1000 5000 10000 20000 50000)
#   ZIB_CURVE_KB    bytes per file of the curve corpora it generates, in KB (100)
#   ZIB_TMP         where corpora are generated (/tmp)
#
# Corpora are generated once (pinned to ZIB_CORES2) and reused; a folder with a
# .complete file is taken as it is. The curve reuses /tmp/zib-data5k and
# /tmp/zib-data20k (data_bench's) for 5,000 and 20,000 files when they exist.
# This script installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${ZIB_BUILD_DIR:-build}"
CORES2="${ZIB_CORES2:-4,5}"
CORES1="${ZIB_CORES1:-4}"
RUNS="${ZIB_RUNS:-5}"
TMPD="${ZIB_TMP:-/tmp}"
CURVE="${ZIB_CURVE:-1000 5000 10000 20000 50000}"
CURVE_KB="${ZIB_CURVE_KB:-100}"
PEER_DIR="${ZIB_PEER_DIR:-/work/scratch/peer}"

do_ratios=1
do_curve=1
for a in "$@"; do
  case "$a" in
    --no-curve) do_curve=0 ;;
    --curve-only) do_ratios=0 ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d'
      exit 0
      ;;
    *)
      echo "ratios.sh: unknown option $a" >&2
      exit 2
      ;;
  esac
done

for b in corpus_gen oneshot_bench data_bench; do
  if [[ ! -x "$BUILD/bench/$b" ]]; then
    echo "ratios.sh: $BUILD/bench/$b is missing; build with -DZIB_BENCH=ON first" >&2
    exit 1
  fi
done
[[ -x /usr/bin/time ]] || { echo "ratios.sh: needs /usr/bin/time (GNU time)" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# --- the peer -----------------------------------------------------------------
PEER="${ZIB_PEER:-}"
PEER_NOTE=""
if [[ -z "$PEER" ]]; then
  case "$(uname -m)" in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) arch="$(uname -m)" ;;
  esac
  cand="$PEER_DIR/node_modules/@ccusage/ccusage-linux-$arch/bin/ccusage"
  if [[ -x "$cand" ]]; then
    PEER="$cand"
  elif [[ -f "$cand" ]]; then
    PEER_NOTE="the peer's binary $cand is there but not executable (chmod +x it): peer columns skipped"
  else
    PEER_NOTE="no peer analyser (set ZIB_PEER, or install its package under $PEER_DIR): peer columns skipped"
  fi
elif [[ ! -x "$PEER" ]]; then
  PEER_NOTE="ZIB_PEER=$PEER is not executable: peer columns skipped"
  PEER=""
fi
if [[ -n "$PEER" ]]; then
  PEER_VERSION="$("$PEER" --version 2>/dev/null | head -n1 || true)"
  echo "peer: $PEER ($PEER_VERSION)"
else
  echo "note: $PEER_NOTE"
fi
echo "cores: 2-core runs on $CORES2, 1-core runs on $CORES1; best of $RUNS runs"
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores"
echo

# --- helpers ------------------------------------------------------------------
# Lists a corpus's .jsonl files into $WORK/files.<name>, sorted.
list_files() {
  find "$1" -type f -name '*.jsonl' | LC_ALL=C sort >"$WORK/files.$2"
}

warm() { xargs -a "$WORK/files.$1" -d '\n' cat >/dev/null; }

# timed CORES OUTFILE CMD...: runs CMD pinned, RUNS times, stdout to OUTFILE;
# echoes "best_seconds max_peak_kb". Run it in a subshell: a failing CMD ends
# it with its error, and the script when the figures are read.
timed() {
  local cores="$1" out="$2"
  shift 2
  local best="" peak=0 i t0 t1 s kb
  for ((i = 0; i < RUNS; ++i)); do
    t0=$(date +%s%N)
    if ! /usr/bin/time -f %M -o "$WORK/rss" taskset -c "$cores" "$@" >"$out" 2>"$WORK/run.err"; then
      echo "ratios.sh: failed on cores $cores: ${*:1:3}" >&2
      tail -n5 "$WORK/run.err" >&2
      exit 1  # from the subshell that reads the figures, and with it the script
    fi
    cat "$WORK/run.err" >>"$WORK/stderr"
    t1=$(date +%s%N)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    kb=$(tail -n1 "$WORK/rss")
    if [[ -z "$best" ]] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    ((kb > peak)) && peak=$kb
  done
  echo "$best $peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "—" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }

# gen_corpus DIR ARGS...: the deterministic generator into DIR/.claude/projects
# and DIR/.codex/sessions, unless DIR/.complete exists.
gen_corpus() {
  local dir="$1"
  shift
  [[ -f "$dir/.complete" ]] && return 0
  echo "generating $dir ($*)" >&2
  rm -rf "$dir"
  taskset -c "$CORES2" "$BUILD/bench/corpus_gen" --claude "$dir/.claude/projects" \
    --codex "$dir/.codex/sessions" --threads 2 "$@" | awk '/^files/ { print $2 }' >"$WORK/gen"
  mv "$WORK/gen" "$dir/.complete"
}

# --- the cold reads and their memory ------------------------------------------
if ((do_ratios)); then
  # Claude Code transcripts only (no Codex rollouts), so that the three
  # commands read the same files.
  gen_corpus "$TMPD/zib-ratio-100m" --bytes 100M --sessions 200 --big 0 --codex-rollouts 0
  gen_corpus "$TMPD/zib-ratio-1g" --bytes 1G --sessions 2000 --big 1 --big-bytes 200M \
    --codex-rollouts 0

  rows=()
  mem_rows=()
  for name in 100m 1g; do
    dir="$TMPD/zib-ratio-$name"
    list_files "$dir" "$name"
    nfiles=$(wc -l <"$WORK/files.$name")
    bytes=$(xargs -a "$WORK/files.$name" -d '\n' stat -c %s | awk '{ s += $1 } END { print s }')
    label="$(awk -v b="$bytes" 'BEGIN { printf "%.0f MB", b / 1e6 }') / $nfiles files"
    for cores in "$CORES2" "$CORES1"; do
      ncores=$(awk -F, '{ print NF }' <<<"$cores")
      warm "$name"
      : >"$WORK/stderr"
      read -r z_s z_kb < <(timed "$cores" "$WORK/oneshot.out" "$BUILD/bench/oneshot_bench" \
        --claude "$dir/.claude/projects" --codex "$dir/.codex/sessions")
      cp "$WORK/stderr" "$WORK/phases.$name.$ncores"
      warm "$name"
      # One cat for all the files, as `cat FILES > /dev/null` would be.
      mapfile -t files <"$WORK/files.$name"
      read -r c_s _ < <(timed "$cores" /dev/null cat "${files[@]}")
      row="| $label | $ncores | $(ms "$z_s") | $(ms "$c_s") | $(ratio "$z_s" "$c_s")"
      if [[ -n "$PEER" ]]; then
        warm "$name"
        # HOME too, so that no other history on the machine is read.
        read -r p_s p_kb < <(HOME="$dir" CLAUDE_CONFIG_DIR="$dir/.claude" timed "$cores" \
          "$WORK/peer.json" "$PEER" daily --json --offline)
        pdays=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["daily"]))' \
          "$WORK/peer.json" 2>/dev/null || echo "?")
        row+=" | $(ms "$p_s") | $(ratio "$z_s" "$p_s") |"
      else
        p_kb=""
        pdays=""
        row+=" | — | — |"
      fi
      rows+=("$row")
      p_mb="—"
      [[ -n "$p_kb" ]] && p_mb=$(mb "$p_kb")
      mem_rows+=("| $label | $ncores | $(mb "$z_kb") | $p_mb |")
      zdays=$(grep -o ', days [0-9]*' "$WORK/phases.$name.$ncores" | tail -n1 | grep -o '[0-9]*')
      echo "done: $label on $cores: zib ${z_s}s (${zdays:-?} days), cat ${c_s}s${PEER:+, peer ${p_s}s ($pdays days)}" >&2
    done
  done

  echo "### Cold full read, page cache warm (best of $RUNS)"
  echo
  echo "| corpus | cores | zib (ms) | cat (ms) | zib ÷ cat | peer (ms) | zib ÷ peer |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  [[ -z "$PEER" ]] && echo && echo "($PEER_NOTE)"
  echo
  echo "### Peak RSS (largest of $RUNS runs)"
  echo
  echo "| corpus | cores | zib (MB) | peer (MB) |"
  echo "|---|---|---|---|"
  printf '%s\n' "${mem_rows[@]}"
  echo
  echo "zib's phases, last 1 GB run on 2 cores (oneshot_bench's stderr):"
  tail -n4 "$WORK/phases.1g.2" | sed 's/^/    /'
  echo
fi

# --- warm /data against the number of files ----------------------------------
if ((do_curve)); then
  curve_rows=()
  for n in $CURVE; do
    dir="$TMPD/zib-curve-$n"
    if [[ "$n" == 5000 && -f "$TMPD/zib-data5k/.complete" ]]; then dir="$TMPD/zib-data5k"; fi
    if [[ "$n" == 20000 && -f "$TMPD/zib-data20k/.complete" ]]; then dir="$TMPD/zib-data20k"; fi
    if [[ ! -f "$dir/.complete" ]]; then
      # data_bench's shape: 50 Codex rollouts, one 100 MB transcript, the rest
      # of the files at about CURVE_KB each.
      kb=$CURVE_KB
      avail_kb=$(df -Pk "$TMPD" | awk 'NR == 2 { print $4 }')
      need_kb=$((102400 + n * kb))
      # Keep a quarter of the free space free.
      while ((need_kb > avail_kb * 3 / 4 && kb > 10)); do
        kb=$((kb / 2))
        need_kb=$((102400 + n * kb))
      done
      if ((kb != CURVE_KB)); then
        echo "note: $TMPD has $((avail_kb / 1024)) MB free: $n files generated at $kb KB a file" \
          "instead of $CURVE_KB" >&2
      fi
      gen_corpus "$dir" --bytes $((need_kb * 1024)) --sessions $((n - 50 - n / 200)) --big 1 \
        --big-bytes 100M --codex-rollouts 50
    fi
    list_files "$dir" "curve"
    nfiles=$(wc -l <"$WORK/files.curve")
    bytes=$(xargs -a "$WORK/files.curve" -d '\n' stat -c %s | awk '{ s += $1 } END { print s }')
    requests=$((n <= 1000 ? 200 : n <= 5000 ? 100 : n <= 10000 ? 60 : n <= 20000 ? 40 : 20))
    warm curve
    taskset -c "$CORES2" "$BUILD/bench/data_bench" --dir "$dir" --requests "$requests" \
      --clients 0 >"$WORK/data.out"
    first=$(awk -F': ' '/^first/ { sub(/ ms/, "", $2); print $2 }' "$WORK/data.out")
    figure() { grep "^$1 " "$WORK/data.out" | sed -E "s/.*$2 +([0-9.]+) ms.*/\\1/"; }
    med=$(figure "1 client " median)
    p99=$(figure "1 client " p99)
    gmed=$(figure "1 client, file grown" median)
    gp99=$(figure "1 client, file grown" p99)
    curve_rows+=("| $nfiles | $(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1e9 }') GB | \
$(awk -v b="$bytes" -v n="$nfiles" 'BEGIN { printf "%.0f", b / n / 1e3 }') KB | $first | \
$requests | $med | $p99 | ${gmed:-—} | ${gp99:-—} |")
    echo "done: /data on $nfiles files ($dir)" >&2
  done
  echo "### Warm GET /data against the number of files (1 client, cores $CORES2)"
  echo
  echo "| files | bytes | per file | first /data, cold (ms) | requests | median (ms) | p99 (ms) |" \
    "a file grown before each: median (ms) | p99 (ms) |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${curve_rows[@]}"
fi
