# Sourced by the desktop benchmarks: measuring a running program and all the
# processes below it (WebKit's web and network processes), and feeding the
# session's virtual microphone. Needs VOXTARI_TEST_MIC_PIPE (scripts/with-desktop).

now_ms() { date +%s%3N; }

# The program and every process below it.
tree() {
  local p=$1
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}

# One field of smaps_rollup (Pss, Pss_Anon, ...) summed over the tree, in kB.
smaps_kb() {
  local field=$1 sum=0 p v
  for p in $(tree "$2"); do
    v=$(awk -v f="$field:" '$1 == f {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}
pss_kb() { smaps_kb Pss "$1"; }

# User and system CPU ticks of the tree.
cpu_ticks() {
  local sum=0 p v
  for p in $(tree "$1"); do
    v=$(awk '{print $14 + $15}' /proc/"$p"/stat 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Silence into the virtual microphone at about real time, as a device would
# deliver it; runs until killed.
feed_silence() {
  local rate=${VOXTARI_TEST_MIC_RATE:-48000} channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
  local chunk=$((rate * channels * 2 / 50))
  exec 3>"$VOXTARI_TEST_MIC_PIPE"
  while :; do
    head -c "$chunk" /dev/zero >&3
    sleep 0.02
  done
}

# Minimises the main window of the Voxtari started as PID (standard output in
# OUT, with VOXTARI_REPORT_FIRST_PAINT set) and prints the milliseconds until
# its pill is both viewable and painted: the later of the two, a paint from
# before the minimise counting as at once. The viewable state is polled, so it
# may read up to one poll (a few ms) late.
pill_first_appearance() {
  local pid=$1 out=$2 main start mapped="" painted="" shown
  main=$(xdotool search --onlyvisible --pid "$pid" --name '^Voxtari$' | head -n1)
  [ -n "$main" ] || { echo "no main window to minimise" >&2; return 1; }
  start=$(now_ms)
  xdotool windowminimize "$main"
  while [ -z "$mapped" ] || [ -z "$painted" ]; do
    [ $(($(now_ms) - start)) -lt 20000 ] || { echo "the pill did not appear" >&2; return 1; }
    if [ -z "$mapped" ] &&
      xdotool search --onlyvisible --pid "$pid" --name '^Voxtari Overlay$' >/dev/null 2>&1; then
      mapped=$(now_ms)
    fi
    [ -n "$painted" ] || painted=$(sed -n 's/^first paint: overlay \([0-9]*\)$/\1/p' "$out" | tail -n1)
    [ -n "$mapped" ] && [ -n "$painted" ] || sleep 0.005
  done
  shown=$((mapped > painted ? mapped : painted))
  echo $((shown - start))
}
