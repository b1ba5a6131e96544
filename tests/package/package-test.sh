#!/usr/bin/env bash
# The Debian package on this machine, for real: built from the build folder with CPack, checked
# with lintian, installed with apt-get, the installed kiosk started as its own user (offscreen,
# then the whole session: cage nested in Xvfb), then purged. The machine is left as it was: the
# package purged, and the user orivance-kiosk removed again if this test made it.
#   package-test.sh BUILD_FOLDER
# Exit status 77: cannot run here (not root, or a real installation of the package present).
set -euo pipefail

build=$(realpath "$1")
user=orivance-kiosk
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (CI runs the tests as root)"
for tool in cpack lintian apt-get cage Xvfb grim xdotool setpriv; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh)"
done

# One package test at a time on this machine, whichever checkout runs it.
exec 9>/run/lock/orivance-kiosk-package-test.lock
flock -w 900 9 || fail "another package test holds the lock"
if dpkg-query -W -f='${Status}' orivance-kiosk 2>/dev/null | grep -q installed; then
    skip "orivance-kiosk is installed on this machine already; not touching it"
fi

work=$(mktemp -d /tmp/kiosk-package-XXXXXX)
chmod 755 "$work"
user_existed=no
getent passwd "$user" >/dev/null && user_existed=yes
installed=no
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    # The web engine's helpers end a moment after the kiosk.
    for _ in $(seq 50); do pgrep -u "$user" >/dev/null 2>&1 || break; sleep 0.1; done
    pkill -KILL -u "$user" 2>/dev/null || true
    if [ "$installed" = yes ]; then
        apt-get -o DPkg::Lock::Timeout=600 purge -y -q orivance-kiosk orivance-fleet-tools \
            >/dev/null 2>&1 || true
    fi
    if [ "$user_existed" = no ] && getent passwd "$user" >/dev/null; then
        userdel "$user" || true
        getent group "$user" >/dev/null && groupdel "$user" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# (an array, not a function: a function in the background would be a shell of its own, and $!
# its pid rather than the program's)
as_user=(setpriv --reuid "$user" --regid "$user" --init-groups)

# Waits up to $2 seconds until file $1 matches the extended regular expression $3.
wait_for() {
    local file=$1 seconds=$2 pattern=$3
    for _ in $(seq $((seconds * 10))); do
        grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "--- $file:" >&2
    tail -20 "$file" >&2 || true
    return 1
}

# The port space of the simulated sensor: $2 at 0x8048 in file $1.
set_port() { printf "\\x$(printf %02x "$2")" | dd of="$1" bs=1 seek=32840 conv=notrunc status=none; }

step "package"
(cd "$build" && cpack -B "$work/package" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/orivance-kiosk_*_*.deb)
tools_deb=$(ls "$work"/package/orivance-fleet-tools_*_*.deb)
echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
echo "$(basename "$tools_deb"): $(du -k "$tools_deb" | cut -f1) KiB"
if dpkg-deb -c "$deb" | grep -Eq '_tests|bench_|receipt_bench|orivance-snapshot|orivance-devsim|orivance-fleet'; then
    fail "test, benchmark, development or operators' binaries in the kiosk's package"
fi
if dpkg-deb -c "$tools_deb" | grep -Eq '_tests|bench_|orivance-kiosk/|\./etc/'; then
    fail "tests, benchmarks or the kiosk's own files in the operators' package"
fi

step "lintian"
lintian --fail-on error "$deb" "$tools_deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.log" || true
if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi

step "install"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "$deb" "$tools_deb" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
installed=yes
[ "$(readlink -f /usr/bin/orivance-kiosk)" = /usr/lib/orivance-kiosk/orivance-kiosk ] ||
    fail "/usr/bin/orivance-kiosk does not lead to the program folder"
for file in /usr/lib/orivance-kiosk/ORtown.swf /usr/lib/orivance-kiosk/intro.swf \
    /usr/lib/orivance-kiosk/barcodeimage.bmp /usr/bin/orivance-receipt \
    /usr/sbin/orivance-portd /etc/orivance-kiosk/kiosk.conf /lib/udev/rules.d/70-orivance-kiosk.rules \
    /etc/systemd/system/sockets.target.wants/orivance-portd.socket \
    /etc/systemd/system/graphical.target.wants/orivance-kiosk.service; do
    [ -e "$file" ] || fail "$file is missing after installation"
done
# The operators' package: its commands, their man pages, the dashboard with its MQTT client.
for file in /usr/bin/orivance-fleet /usr/bin/orivance-snapshot /usr/bin/orivance-devsim \
    /usr/lib/orivance-fleet-tools/ruffle/ruffle.js /usr/share/man/man1/orivance-fleet.1.gz \
    /usr/share/man/man1/orivance-snapshot.1.gz /usr/share/man/man1/orivance-devsim.1.gz \
    /usr/share/orivance-fleet-tools/dashboard/index.html \
    /usr/share/orivance-fleet-tools/dashboard/mqtt.min.js; do
    [ -e "$file" ] || fail "$file is missing after installation"
done
for group in dialout input lp; do
    id -nG "$user" | grep -qw "$group" || fail "$user is not in $group"
done
[ "$(stat -c %U /var/lib/orivance-kiosk)" = "$user" ] || fail "/var/lib/orivance-kiosk is not $user's"
dpkg-query -W -f='${Conffiles}\n' orivance-kiosk | grep -q /etc/orivance-kiosk/kiosk.conf ||
    fail "kiosk.conf is no conffile"

step "debconf answers become the site's drop-in, or nothing"
# An IPv6 broker in brackets is taken and read back by the kiosk; anything that is no broker
# address the kiosk reads (no scheme, a zone, text after the brackets) is refused and nothing written.
site_conf=/etc/orivance-kiosk/kiosk.conf.d/40-debconf.conf
answer() {
    printf 'orivance-kiosk orivance-kiosk/broker string %s\norivance-kiosk orivance-kiosk/id string %s\n' \
        "$1" "$2" | debconf-set-selections
    rm -f "$site_conf"
    DEBIAN_FRONTEND=noninteractive dpkg-reconfigure orivance-kiosk >"$work/reconfigure.log" 2>&1 ||
        { cat "$work/reconfigure.log"; fail "dpkg-reconfigure with broker '$1'"; }
}
while read -r broker written; do
    answer "$broker" kiosk-7
    if [ "$written" = yes ]; then
        grep -qxF "broker=$broker" "$site_conf" || fail "broker '$broker' was not written"
        /usr/bin/orivance-kiosk --check-config >"$work/check.log" 2>&1 ||
            { cat "$work/check.log"; fail "the kiosk does not read broker '$broker'"; }
        grep -qF "$broker as kiosk-7" "$work/check.log" || { cat "$work/check.log"; fail "broker '$broker' not read"; }
    else
        [ ! -e "$site_conf" ] || { cat "$site_conf"; fail "broker '$broker' was written"; }
        grep -q "is no broker address" "$work/reconfigure.log" || fail "broker '$broker' refused in silence"
    fi
done <<'ANSWERS'
mqtts://[2001:db8::1]:8883 yes
mqtt://[::1]:1883 yes
mqtts://broker.example:8883 yes
[::1]:8883 no
mqtt://[fe80::1%eth0]:1883 no
mqtt://[::1]]:1883 no
mqtt://[::1]:1883;x no
mqtt://[kiosk]:1883 no
ANSWERS
answer "" ""
[ ! -e "$site_conf" ] || fail "empty answers left $site_conf"

# The port reader's service is hardened: an exposure of 2.0 or less ("OK" starts at 2.0).
if command -v systemd-analyze >/dev/null; then
    systemd-analyze security --offline=yes --threshold=20 /lib/systemd/system/orivance-portd.service \
        >"$work/security.log" 2>&1 || { cat "$work/security.log"; fail "orivance-portd.service is exposed"; }
    tail -1 "$work/security.log"
fi

# A run folder the kiosk user owns: the simulated sensor, receipts, trace, the session's runtime.
run=$work/run
mkdir -p "$run/receipts" "$run/xdg"
chmod 700 "$run/xdg"
head -c 65536 /dev/zero >"$run/ports"
set_port "$run/ports" 143
cat >"$run/kiosk.conf" <<CONF
[window]
mode=fullscreen
[serial]
COM1=$run/no-com1
[ports]
device=unix:$run/ports.sock
[printer]
output=pdf:$run/receipts
[diagnostics]
trace=$run/trace.jsonl
[staff]
code=2468
CONF
chown -R "$user:$user" "$run"

step "orivance-portd answers through its socket"
/usr/sbin/orivance-portd --socket "$run/ports.sock" --ports "$run/ports" 2>"$work/portd.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$run/ports.sock" ] && break; sleep 0.1; done
# As the socket unit has it: the kiosk's group may connect, nobody else.
chgrp "$user" "$run/ports.sock"
ask_port() {
    "${as_user[@]}" /usr/bin/python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(5)
s.connect(sys.argv[1])
s.send(bytes([0x80, 0x48]))
print(s.recv(1)[0])' "$1"
}
[ "$(ask_port "$run/ports.sock")" = 143 ] || fail "portd did not answer 143"
set_port "$run/ports" 175
[ "$(ask_port "$run/ports.sock")" = 175 ] || fail "portd did not answer the new value 175"
if setpriv --reuid nobody --regid nogroup --clear-groups /usr/bin/python3 -c 'import socket, sys
socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET).connect(sys.argv[1])' "$run/ports.sock" 2>/dev/null; then
    fail "a user outside the kiosk's group reached the port reader"
fi
set_port "$run/ports" 143

step "orivance-kiosk --self-test as $user: no display, a row per device"
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME=/var/lib/orivance-kiosk ORIVANCE_KIOSK_CONFIG="$run/kiosk.conf" \
    /usr/bin/orivance-kiosk --self-test >"$work/self-test.log" 2>&1 && status=0 || status=$?
cat "$work/self-test.log"
# COM1 is missing here: that row fails, and so the whole check.
[ "$status" = 1 ] || fail "--self-test ended with $status, not 1"
grep -Eq '^sensor +ok +value 143 \(visitor present\) via the port reader' "$work/self-test.log" ||
    fail "--self-test did not read the sensor through the port reader"
grep -Eq '^serial port +failed +cannot open '"$run"'/no-com1' "$work/self-test.log" ||
    fail "--self-test did not fail the missing COM1"
grep -Eq '^printer +ok +pdf:' "$work/self-test.log" || fail "--self-test did not find the receipt folder"

step "the installed kiosk, offscreen, as $user"
# Asking the web engine to run without its sandbox, or with its developer tools open on a port,
# changes nothing for an ordinary user.
debug_port=$((30000 + RANDOM % 20000))
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME=/var/lib/orivance-kiosk QT_QPA_PLATFORM=offscreen \
    QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_REMOTE_DEBUGGING=$debug_port \
    QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox -disable-gpu-sandbox -remote-debugging-port=$debug_port" \
    ORIVANCE_KIOSK_CONFIG="$run/kiosk.conf" /usr/bin/orivance-kiosk >"$work/offscreen.log" 2>&1 &
kiosk=$!
pids+=($kiosk)
wait_for "$run/trace.jsonl" 60 '"command":"returnmusic"' || fail "the town movie did not come up"
wait_for "$run/trace.jsonl" 10 '"src":"sensor","op":"read","value":143' ||
    fail "no sensor reading through the port reader"
grep -qF '"path":"/usr/lib/orivance-kiosk\\ORtown.swf"' "$run/trace.jsonl" ||
    fail "the movie is not the installed one"
web_pids=$(pgrep -u "$user" -f QtWebEngineProcess || true)
[ -n "$web_pids" ] || fail "no web engine process of the kiosk user"
for pid in $web_pids; do
    if tr '\0' '\n' <"/proc/$pid/cmdline" | grep -Eqx -- '--?(no-sandbox|disable-[a-z-]*sandbox)'; then
        fail "web engine process $pid runs without its sandbox"
    fi
done
echo "web engine processes, all sandboxed: $(echo $web_pids | wc -w)"
if (exec 3<>"/dev/tcp/127.0.0.1/$debug_port") 2>/dev/null; then
    fail "the web engine's developer tools answer on port $debug_port"
fi
kill "$kiosk"
wait "$kiosk" && status=0 || status=$?
[ "$status" = 0 ] || { tail "$work/offscreen.log"; fail "the kiosk ended with $status on SIGTERM"; }

step "orivance-receipt from the installed program folder"
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME=/var/lib/orivance-kiosk ORIVANCE_KIOSK_CONFIG="$run/kiosk.conf" \
    /usr/bin/orivance-receipt 2 --pdf "$run/coupon.pdf" || fail "orivance-receipt"
[ "$(head -c 5 "$run/coupon.pdf")" = "%PDF-" ] || fail "the coupon is no PDF"

step "the operators' tools from their package"
# Usage on a wrong command line; a snapshot of the installed town through the tools' own player.
{ /usr/bin/orivance-fleet 2>&1 || true; } | grep -q '^usage: orivance-fleet' ||
    fail "orivance-fleet gives no usage"
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME=/var/lib/orivance-kiosk QT_QPA_PLATFORM=offscreen \
    QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu-sandbox" \
    /usr/bin/orivance-snapshot /usr/lib/orivance-kiosk/ORtown.swf "$run/town.png" \
    >"$work/snapshot.log" 2>&1 || { cat "$work/snapshot.log"; fail "orivance-snapshot"; }
[ "$(head -c 4 "$run/town.png" | tail -c 3)" = PNG ] || fail "orivance-snapshot wrote no PNG"
echo "orivance-snapshot of the installed town: $(du -k "$run/town.png" | cut -f1) KiB"

step "the session: cage nested in Xvfb, the kiosk inside, as $user"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(cat "$work/display")
rm -f "$run/trace.jsonl"
session_env=(env -i PATH=/usr/bin:/bin HOME=/var/lib/orivance-kiosk XDG_RUNTIME_DIR="$run/xdg"
    DISPLAY="$display" WLR_BACKENDS=x11 QT_QPA_PLATFORM=wayland
    ORIVANCE_KIOSK_CONFIG="$run/kiosk.conf")
"${as_user[@]}" "${session_env[@]}" /usr/lib/orivance-kiosk/orivance-kiosk-session >"$work/session.log" 2>&1 &
session=$!
pids+=($session)
wait_for "$run/trace.jsonl" 60 '"command":"returnmusic"' || {
    cat "$work/session.log"
    fail "the town movie did not come up in the session"
}
sleep 3 # the town's first steps
socket=$(cd "$run/xdg" && ls wayland-* | grep -v lock | head -1)
"${as_user[@]}" env XDG_RUNTIME_DIR="$run/xdg" WAYLAND_DISPLAY="$socket" grim -t ppm "$run/session.ppm"
# Kept for a look: the build folder's package-test/session.png.
mkdir -p "$build/package-test"
"${as_user[@]}" env XDG_RUNTIME_DIR="$run/xdg" WAYLAND_DISPLAY="$socket" grim - >"$build/package-test/session.png"
/usr/bin/python3 - "$run/session.ppm" <<'PY' || fail "the screenshot does not show the town full screen"
import sys
data = open(sys.argv[1], 'rb').read()
header = data.split(b'\n', 3)
width, height = map(int, header[1].split())
pixels = header[3]
def at(x, y):
    i = (y * width + x) * 3
    return tuple(pixels[i:i + 3])
print(f"screenshot {width}x{height}")
# The town's sky at the top, its road at the bottom, edge to edge: no frame, no black border.
for x in (2, width // 2, width - 3):
    r, g, b = at(x, 3)
    assert b > 180 and b > r, ("sky", x, (r, g, b))
    r, g, b = at(x, height - 20)
    assert 40 < r < 110 and abs(r - b) < 30, ("road", x, (r, g, b))
PY
# No cursor over the kiosk once the pointer is in: the region below it (the cinema's door) is the
# same with and without the cursor drawn in.
DISPLAY=$display xdotool mousemove 118 540
sleep 0.5
region="118,540 24x24"
"${as_user[@]}" env XDG_RUNTIME_DIR="$run/xdg" WAYLAND_DISPLAY="$socket" grim -g "$region" -t ppm "$run/plain.ppm"
"${as_user[@]}" env XDG_RUNTIME_DIR="$run/xdg" WAYLAND_DISPLAY="$socket" grim -c -g "$region" -t ppm "$run/cursor.ppm"
cmp -s "$run/plain.ppm" "$run/cursor.ppm" || fail "a cursor shows over the kiosk"
# A touch on the cinema prints its receipt; cage's window stands at the top left of the X screen.
DISPLAY=$display xdotool click 1
wait_for "$run/trace.jsonl" 20 '"op":"job_end","pages":1,"sink":"pdf"' ||
    fail "touching the cinema printed nothing"
ls "$run"/receipts/receipt-*.pdf >/dev/null || fail "no receipt in the pdf: folder"
for pid in $(pgrep -u "$user" -f QtWebEngineProcess || true); do
    if tr '\0' '\n' <"/proc/$pid/cmdline" | grep -Eqx -- '--?(no-sandbox|disable-[a-z-]*sandbox)'; then
        fail "web engine process $pid in the session runs without its sandbox"
    fi
done
# Holding the bottom-right corner for three seconds asks for the staff code, which is exitcode:
# the session ends with 0.
DISPLAY=$display xdotool mousemove 1020 764 mousedown 1 sleep 3.5 mouseup 1
# The keypad's dark blue-grey in the corner, once it shows.
keypad_shown() {
    "${as_user[@]}" env XDG_RUNTIME_DIR="$run/xdg" WAYLAND_DISPLAY="$socket" \
        grim -g "992,736 1x1" -t ppm "$run/keypad.ppm" &&
        /usr/bin/python3 -c 'import sys
r, g, b = open(sys.argv[1], "rb").read()[-3:]
sys.exit(0 if r < 45 and g < 55 and 35 < b < 70 else 1)' "$run/keypad.ppm"
}
for _ in $(seq 200); do keypad_shown && break; sleep 0.1; done
keypad_shown || fail "holding the corner brought no staff keypad"
DISPLAY=$display xdotool type --delay 100 2468
DISPLAY=$display xdotool key Return
for _ in $(seq 100); do kill -0 "$session" 2>/dev/null || break; sleep 0.1; done
wait "$session" && status=0 || status=$?
[ "$status" = 0 ] || { cat "$work/session.log"; fail "exitcode ended the session with $status"; }
grep -q '"command":"exitcode"' "$run/trace.jsonl" || fail "the session did not end by exitcode"

# A crash ends it with a failure, for Restart=on-failure.
rm -f "$run/trace.jsonl"
"${as_user[@]}" "${session_env[@]}" /usr/lib/orivance-kiosk/orivance-kiosk-session >"$work/session.log" 2>&1 &
session=$!
pids+=($session)
wait_for "$run/trace.jsonl" 60 '"command":"returnmusic"' || fail "the session did not come up again"
pkill -SEGV -u "$user" -x orivance-kiosk
wait "$session" && status=0 || status=$?
[ "$status" != 0 ] || fail "a crashed kiosk ended the session with 0"
echo "a crash ends the session with $status"

step "purge"
apt-get -o DPkg::Lock::Timeout=600 purge -y -q orivance-kiosk orivance-fleet-tools \
    >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; fail "apt-get purge"; }
installed=no
left=$(find /etc /lib/systemd /usr/lib/orivance-kiosk /usr/lib/orivance-fleet-tools \
    /usr/share/orivance-fleet-tools /usr/bin /usr/sbin /usr/share/man \
    /usr/share/doc /var/lib -name '*orivance*' 2>/dev/null || true)
[ -z "$left" ] || fail "purge left: $left"
getent passwd "$user" >/dev/null || fail "purge removed the user"
echo "purge removed everything the package made; the user $user stays"
