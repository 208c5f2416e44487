#!/usr/bin/env bash
# Runs every example command of the README, as a newcomer would, in a fresh
# copy of the checkout (servers on ports of their own), and checks that each
# succeeds and that the copy's git status stays clean; and that the README's
# synopsis of the host names the options its usage names.
# Usage: readme_test.sh SOURCE_DIR BUILD_DIR
set -u
src="$1"
build="$2"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

copy="$work/copy"
mkdir -p "$copy/build"
git -C "$src" ls-files -z | tar -C "$src" --null -T - -cf - 2>/dev/null | tar -C "$copy" -xf -
ln -s "$build/bin" "$copy/build/bin"

# The commands of the README's sh blocks that run an example, copy a file or serve one.
mapfile -t commands < <(sed 's/^ *//' "$src/README.md" | awk '/^```sh/ {in_sh = 1; next} /^```/ {in_sh = 0} in_sh' |
  grep -E '^((KESTRUM_[A-Z_]+=[^ ]+ )*build/bin/kestrum run examples/|cp |python3 -m http.server )')
# The typed-text example is written as prose.
grep -q 'run examples/locale.json' <(printf '%s\n' "${commands[@]}") ||
  commands+=('build/bin/kestrum run examples/locale.json --type "Bonjour" --frames 10 --dump')
[ "${#commands[@]}" -ge 10 ] || fail "only ${#commands[@]} example commands found in the README"

# Each server the README starts is started here on a free port, before the
# copy is committed; the commands and projects after it name that port.
declare -A port_of
i=0
for c in "${commands[@]}"; do
  if [[ "$c" =~ ^python3\ -m\ http.server\ ([0-9]+)\ .*(-d|--directory)\ ([^ \&]+) ]]; then
    readme_port="${BASH_REMATCH[1]}"
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$copy/${BASH_REMATCH[3]}" > "$work/server-$i.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q "port [0-9]" "$work/server-$i.log" && break; sleep 0.1; done
    port=$(grep -oE "port [0-9]+" "$work/server-$i.log" | head -1 | cut -d' ' -f2)
    [ -n "$port" ] || fail "the server of \"$c\" did not start: $(cat "$work/server-$i.log")"
  elif [ -n "${port:-}" ] && [[ "$c" == *"127.0.0.1:$readme_port"* || "$c" == *"run examples/"* ]]; then
    port_of[$i]="$readme_port:$port"
    project=$(grep -oE 'examples/[^ ]+\.json' <<< "$c")
    grep -q "127.0.0.1:$readme_port" "$copy/$project" && sed -i "s/127\.0\.0\.1:$readme_port/127.0.0.1:$port/g" "$copy/$project"
  fi
  i=$((i + 1))
done

git -C "$copy" init -q
git -C "$copy" add -A
git -C "$copy" -c user.name=readme -c user.email=readme@localhost commit -q -m copy

i=0
for c in "${commands[@]}"; do
  if [[ "$c" == python3* ]]; then
    i=$((i + 1))
    continue
  fi
  if [ -n "${port_of[$i]:-}" ]; then
    c="${c//127.0.0.1:${port_of[$i]%%:*}/127.0.0.1:${port_of[$i]#*:}}"
  fi
  (cd "$copy" && XKB_DEFAULT_LAYOUT=us timeout 240 bash -c "$c") > "$work/out" 2> "$work/err" ||
    fail "\"$c\" failed: $(tail -c 600 "$work/err")"
  status=$(git -C "$copy" status --porcelain)
  [ -z "$status" ] || fail "\"$c\" changed the checkout: $status"
  i=$((i + 1))
done

# The synopsis and the usage name the same options.
usage_options=$("$build/bin/kestrum" --help | grep -oE -- '--[a-z-]+' | sort -u)
readme_options=$(awk '/^## The host/ {on = 1} on && /^```sh/ {in_sh = 1; next} in_sh && /^```/ {exit} in_sh' \
  "$src/README.md" | grep -oE -- '--[a-z-]+' | sort -u)
[ "$usage_options" = "$readme_options" ] ||
  fail "the README's synopsis and the usage differ: $(diff <(echo "$readme_options") <(echo "$usage_options") | tr '\n' ' ')"

[ "$failed" = 0 ] && echo "every README example runs and leaves the checkout clean"
