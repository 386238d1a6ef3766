#!/usr/bin/env bash
# Builds the Debian package, installs it with apt, checks and starts what was
# installed, then purges it and checks that nothing of it is left. Needs root
# (or sudo) and a machine where the package is not installed yet.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-package}
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
caption=Domvela1.0.20130330
sizes="16 32 48 64 128 256"
fail() { echo "install test: $*" >&2; exit 1; }
# The program's run-time and cache folders stay out of the user's.
scratch=$(mktemp -d)
export XDG_RUNTIME_DIR=$scratch XDG_CACHE_HOME=$scratch/cache

if dpkg -s domvela >/dev/null 2>&1; then fail "domvela is already installed; purge it first"; fi
bash scripts/package.sh
cmake --build "$dir" --target domvela_window_probe >/dev/null
deb=$(ls "$dir"/domvela_*.deb)
metainfo=$(ls "$dir"/*.metainfo.xml)
metainfo=/usr/share/metainfo/${metainfo##*/}

purged=
cleanup() {
  [ -n "$purged" ] || $SUDO apt-get purge -y -qq domvela >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# Without recommends: what Depends names must be enough.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
dpkg-query -W -f='${Status}\n' domvela | grep -qx 'install ok installed' || fail "not installed"
files=$(dpkg -L domvela)

echo "== installed files"
[ "$(command -v domvela)" = /usr/bin/domvela ] || fail "domvela is not /usr/bin/domvela on PATH"
for f in /usr/bin/domvela /usr/share/applications/domvela.desktop "$metainfo" \
  /usr/share/icons/hicolor/scalable/apps/domvela.svg /usr/share/man/man1/domvela.1.gz \
  /usr/bin/domvela-cli /usr/share/man/man1/domvela-cli.1.gz \
  /usr/share/bash-completion/completions/domvela-cli \
  /usr/share/doc/domvela/copyright /usr/share/doc/domvela/examples/domvela-check.service \
  /usr/share/doc/domvela/examples/domvela-check.timer \
  /usr/share/doc/domvela/examples/domvela-check.crontab; do
  grep -qx "$f" <<<"$files" || fail "$f is not in the package"
  [ -s "$f" ] || fail "$f is missing or empty"
done
for s in $sizes; do
  png=/usr/share/icons/hicolor/${s}x${s}/apps/domvela.png
  file -b "$png" | grep -q "^PNG image data, $s x $s," || fail "$png is not a $s px PNG: $(file -b "$png")"
done

echo "== libraries and data"
# Installed without recommends: the workbook's and the main domains' libraries
# come with Depends, and so does the list of public suffixes libpsl reads.
depends=$(dpkg-query -W -f='${Depends}' domvela)
for d in libxlsxwriter libpsl publicsuffix; do
  grep -q "$d" <<<"$depends" || fail "Depends does not name $d: $depends"
done
[ -s /usr/share/publicsuffix/public_suffix_list.dafsa ] || fail "the public suffix list is not installed"

echo "== domvela-cli"
[ "$(command -v domvela-cli)" = /usr/bin/domvela-cli ] || fail "domvela-cli is not /usr/bin/domvela-cli on PATH"
[ "$(domvela-cli --version)" = "domvela-cli 1.0.20130330" ] || fail "domvela-cli --version: $(domvela-cli --version)"
# Whole outputs first: grep -q stops at the first match, and under pipefail
# the writer's broken pipe would fail the check.
help=$(domvela-cli --help)
grep -q -- '--resume' <<<"$help" || fail "domvela-cli --help does not list --resume"
status=0; domvela-cli --jobs 0 </dev/null >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "domvela-cli --jobs 0 exited $status, not 2"
bash -c '. /usr/share/bash-completion/completions/domvela-cli' || fail "the completion does not load"
manual="$(man -l /usr/share/man/man1/domvela-cli.1.gz 2>/dev/null || true)$(zcat /usr/share/man/man1/domvela-cli.1.gz)"
grep -q -i 'resume' <<<"$manual" || fail "the manual page is empty"

echo "== desktop-file-validate"
desktop-file-validate /usr/share/applications/domvela.desktop
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$metainfo"
grep -q '<launchable type="desktop-id">domvela.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch the installed desktop entry"

echo "== start offscreen"
# The probe prints the shown window's caption, the desktop entry the program
# names for itself, whether its icon renders and the face its "宋体" resolves
# to, then ends the program.
out=$(QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$PWD/$dir/probe-plugins" \
  QT_QPA_GENERIC_PLUGINS=domvelaprobe timeout 60 domvela) || fail "domvela did not start: $?"
echo "$out"
grep -qx "title=$caption" <<<"$out" || fail "window caption is not $caption"
grep -qx "desktop=domvela" <<<"$out" || fail "the program does not name domvela.desktop"
grep -qx "icon=yes" <<<"$out" || fail "the window icon does not render"
grep -qx "face=Noto Serif CJK SC" <<<"$out" || fail "the window's Song face is not Noto Serif CJK SC"

echo "== start under X"
# The caption and window class a window manager sees; the class must match
# the desktop entry's StartupWMClass for menus and task bars to group it.
wmclass=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/domvela.desktop)
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  domvela & pid=$!
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"$1\":.*/\1/p" | head -n 1)
    [ -n "$id" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.3
  done
  [ -n "$id" ] && xprop -id "$id" WM_NAME WM_CLASS
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  [ -n "$id" ]' _ "$caption" >"$dir/x-window.txt" || fail "no window captioned $caption under X"
cat "$dir/x-window.txt"
grep -q "^WM_CLASS(STRING) = .*\"$wmclass\"" "$dir/x-window.txt" ||
  fail "window class is not the desktop entry's StartupWMClass ($wmclass)"

echo "== purge"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq domvela >/dev/null
purged=1
dpkg -s domvela >/dev/null 2>&1 && fail "domvela is still known to dpkg"
left=
while IFS= read -r f; do
  [ "$f" = /. ] && continue
  # Shared folders stay while another package owns them.
  if [ -d "$f" ] && [ ! -L "$f" ] && dpkg -S "$f" >/dev/null 2>&1; then continue; fi
  if [ -e "$f" ] || [ -L "$f" ]; then left="$left $f"; fi
done <<<"$files"
[ -z "$left" ] || fail "left after purge:$left"
echo "install test: passed ($deb)"
