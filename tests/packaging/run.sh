#!/usr/bin/env bash
# The Debian package, checked and then installed for real:
#   tests/packaging/run.sh PACKAGE.deb
# 1. lintian, the package's fields and contents, systemd-analyze verify on
#    its user unit;
# 2. a fresh minimal Debian root (debootstrap --variant=minbase, cached in
#    ~/.cache/orvik-debian-root and copied for each run), in a chroot with
#    mount, PID and network namespaces of its own: apt-get installs the
#    package with its dependencies from the Debian archive (downloaded into
#    the cache beforehand, the only step with the machine's network), the
#    unit is enabled, --version answers, the agent started from the unit's
#    ExecStart line as an ordinary user answers GET /api/status, and
#    apt-get remove leaves none of the package's files.
# Needs root (chroot, namespaces).
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
package=orvik-print-agent
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
step() {
    echo "== $* ($((SECONDS - started)) s)" >&2
}
started=$SECONDS

if [ "$(id -u)" -ne 0 ]; then
    echo "FAIL: the package test needs root (chroot and namespaces)" >&2
    exit 1
fi

version=$(dpkg-deb -f "$deb" Version)
scratch=$(mktemp -d /tmp/orvik-deb-test.XXXXXX)
cleanup() {
    # Mounts live in the test's own mount namespace and go with it.
    rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT

step "lintian"
if ! lintian --fail-on warning,error "$deb" >"$scratch/lintian.txt" 2>&1; then
    fail "lintian: $(cat "$scratch/lintian.txt")"
fi
grep -v '^running with root privileges' "$scratch/lintian.txt" >&2 || true

step "fields and contents"
[ "$(basename "$deb")" = "${package}_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "Package field"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsqlite3-0 libcups2 libssl3 libglib2.0-0; do
    case ", $depends" in *", $library "* | *", $library,"*) ;; *) fail "Depends lacks $library: $depends" ;; esac
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for recommended in cups zenity libreoffice-writer; do
    case "$recommends" in *"$recommended"*) ;; *) fail "Recommends lacks $recommended: $recommends" ;; esac
done
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/contents"
for file in /usr/bin/orvik-print-agent /usr/bin/orvik-impose \
    /usr/lib/systemd/user/orvik-print-agent.service \
    /usr/share/man/man1/orvik-print-agent.1.gz /usr/share/man/man1/orvik-impose.1.gz \
    /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz; do
    grep -qx "$file" "$scratch/contents" || fail "the package lacks $file"
done
dpkg-deb -x "$deb" "$scratch/extracted"
unit=$scratch/extracted/usr/lib/systemd/user/orvik-print-agent.service
grep -qx 'Restart=on-failure' "$unit" || fail "the unit does not restart on failure"
grep -qx 'After=graphical-session.target' "$unit" || fail "the unit is not ordered after the graphical session"
if grep -q ORVIK_PRINT_AUTO_APPROVE "$unit"; then fail "the unit approves pairing by itself"; fi
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = /usr/bin/orvik-print-agent ] || fail "ExecStart is $exec_start"

step "systemd-analyze verify"
# The unit's program and man page must exist for verify: the package's
# files are laid over the machine's in a mount namespace of its own.
mkdir -p "$scratch/runtime"
x=$scratch/extracted
if ! unshare --mount env X="$x" XDG_RUNTIME_DIR="$scratch/runtime" sh -c '
    mount -t overlay overlay -o "lowerdir=$X/usr/bin:/usr/bin" /usr/bin &&
    mount -t overlay overlay -o "lowerdir=$X/usr/share/man:/usr/share/man" /usr/share/man &&
    exec systemd-analyze --user verify "$X/usr/lib/systemd/user/orvik-print-agent.service"' \
    >"$scratch/verify.txt" 2>&1; then
    fail "systemd-analyze verify: $(cat "$scratch/verify.txt")"
fi

# The cached root, made once; apt's lists and the downloaded packages are
# kept in it for the next run.
cache=${ORVIK_DEBIAN_ROOT_CACHE:-$HOME/.cache/orvik-debian-root}
image=$cache/bookworm-minbase
# The machine's own Debian mirror, unless ORVIK_DEBIAN_MIRROR names another.
# (deb822 .sources files, or the one-line sources.list that a plain Debian 12 install writes).
machine_mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's/^URIs: *\([^ ]*\/debian\)\/*$/\1/p' | head -n 1 || true)
[ -n "$machine_mirror" ] || machine_mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }' \
    /etc/apt/sources.list 2>/dev/null || true)
mirror=${ORVIK_DEBIAN_MIRROR:-${machine_mirror:-http://deb.debian.org/debian}}
if [ ! -x "$image/usr/bin/apt-get" ]; then
    step "debootstrap --variant=minbase bookworm (once, into $image)"
    mkdir -p "$cache"
    rm -rf "$image.partial"
    debootstrap --variant=minbase bookworm "$image.partial" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
        { cat "$scratch/debootstrap.log" >&2; exit 1; }
    mv "$image.partial" "$image"
fi

# Runs a command in `root` in a chroot with /proc and /dev of its own mount
# namespace; with --isolated also in network and PID namespaces of its own.
in_root() {
    local root=$1
    shift
    local network=()
    if [ "$1" = --isolated ]; then
        network=(--net)
        shift
    fi
    unshare --mount --pid --fork "${network[@]}" --mount-proc env ROOT="$root" sh -c '
        ip link set lo up 2>/dev/null || true
        mount -t proc proc "$ROOT/proc"
        mount --rbind /dev "$ROOT/dev"
        exec "$@"' sh "$@"
}

step "dependencies from the archive, into the cache"
cp "$deb" "$image/tmp/$package.deb"
cp /etc/resolv.conf "$image/etc/resolv.conf"
in_root "$image" chroot "$image" sh -c "apt-get update -qq &&
    apt-get install -y -qq --no-install-recommends --download-only /tmp/$package.deb" \
    >"$scratch/download.log" 2>&1 || { cat "$scratch/download.log" >&2; exit 1; }
rm -f "$image/tmp/$package.deb"

step "a fresh copy of the root"
root=$scratch/root
cp -a "$image" "$root"

step "apt-get install in the root, without the network"
cp "$deb" "$root/tmp/$package.deb"
in_root "$root" --isolated chroot "$root" \
    apt-get install -y -qq --no-install-recommends "/tmp/$package.deb" \
    >"$scratch/install.log" 2>&1 || fail "apt-get install: $(cat "$scratch/install.log")"
[ -L "$root/etc/systemd/user/graphical-session.target.wants/orvik-print-agent.service" ] ||
    fail "the user unit is not enabled for every user"

step "--version and the agent from ExecStart"
reported=$(chroot "$root" /usr/bin/orvik-print-agent --version 2>&1) || fail "--version: $reported"
[ "$reported" = "orvik-print-agent $version" ] || fail "--version says: $reported"
chroot "$root" useradd --create-home --shell /bin/sh printer-user
in_root "$root" --isolated sh -c '
    chroot --userspec=printer-user:printer-user "$ROOT" env -i HOME=/home/printer-user \
        PATH=/usr/bin:/bin '"$exec_start"' >"$ROOT/home/printer-user/agent.out" 2>&1 &
    for attempt in $(seq 1 100); do
        if reply=$(curl -s -m 2 -H "Origin: http://localhost:8000" http://127.0.0.1:8008/api/status); then
            echo "$reply"
            exit 0
        fi
        sleep 0.1
    done
    cat "$ROOT/home/printer-user/agent.out" >&2
    exit 1' >"$scratch/status.json" 2>"$scratch/status.err" ||
    fail "the agent did not answer: $(cat "$scratch/status.err")"
grep -q "\"version\":\"$version\"" "$scratch/status.json" ||
    fail "GET /api/status answered: $(cat "$scratch/status.json")"
[ -f "$root/home/printer-user/OrvikPrintAgent/jobs.db" ] || fail "no jobs.db in the user's data directory"

# A print scheduler without printers for the upgrade that goes ahead, on a
# socket under the root's /tmp (cupsd runs outside the chroot).
scheduler=$root/tmp/orvik-cups
mkdir -p "$scheduler/spool" "$scheduler/cache" "$scheduler/state" "$scheduler/log"
chmod 0755 "$scheduler"
cat >"$scheduler/cupsd.conf" <<CONF
Listen $scheduler/cups.sock
Browsing Off
WebInterface No
DefaultAuthType None
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$scheduler/cups-files.conf" <<CONF
ServerRoot $scheduler
RequestRoot $scheduler/spool
CacheDir $scheduler/cache
StateDir $scheduler/state
ErrorLog $scheduler/log/error_log
AccessLog $scheduler/log/access_log
PageLog $scheduler/log/page_log
CONF

# Starts the user's agent as the unit would (with ARGUMENTS as extra
# environment), then runs the upgrade; $agent is the agent's pid.
upgrade_script='
    start_agent() {
        chroot --userspec=printer-user:printer-user "$ROOT" env -i HOME=/home/printer-user \
            PATH=/usr/bin:/bin "$@" '"$exec_start"' >>"$ROOT/home/printer-user/agent.out" 2>&1 &
        agent=$!
        for attempt in $(seq 1 100); do status && return 0; sleep 0.1; done
        echo "the agent did not start" >&2
        exit 1
    }
    status() { curl -s -m 2 -H "Origin: http://localhost:8000" http://127.0.0.1:8008/api/status >/dev/null; }
    ended() {
        for attempt in $(seq 1 50); do
            kill -0 "$agent" 2>/dev/null || return 0
            sleep 0.1
        done
        return 1
    }
    reinstall() {
        chroot "$ROOT" env "$@" apt-get install -y -qq --reinstall --no-install-recommends /tmp/'"$package"'.deb
    }
'

# Without a scheduler the update mode cannot check the print queues (20): the
# upgrade is refused and the agent left running; forced, it is stopped.
step "upgrade while the user's agent runs: refused, then forced"
in_root "$root" --isolated sh -c "$upgrade_script"'
    start_agent
    before=$(md5sum <"$ROOT/usr/bin/orvik-print-agent")
    if reinstall; then
        echo "the upgrade went ahead although the agent could not be checked" >&2
        exit 1
    fi
    status || { echo "the refused upgrade stopped the agent" >&2; exit 1; }
    [ "$(md5sum <"$ROOT/usr/bin/orvik-print-agent")" = "$before" ] || exit 1
    reinstall ORVIK_PRINT_FORCE_UPGRADE=1 || exit 1
    ended || { echo "the agent still runs after the forced upgrade" >&2; exit 1; }' \
    >"$scratch/upgrade.log" 2>&1 || fail "upgrade: $(cat "$scratch/upgrade.log")"
grep -q "could not be stopped for the upgrade (code 20:" "$scratch/upgrade.log" ||
    fail "preinst did not give the update mode's refusal: $(cat "$scratch/upgrade.log")"
grep -q "stopped for the upgrade and not started again for printer-user" "$scratch/upgrade.log" ||
    fail "postinst did not say that the agent stays stopped: $(cat "$scratch/upgrade.log")"

# With the user's scheduler in the agent's environment, which the update
# mode inherits, the idle agent is stopped and the package replaced.
step "upgrade while the user's idle agent runs: stopped through the update mode"
in_root "$root" --isolated sh -c "$upgrade_script"'
    cupsd -f -c "$ROOT/tmp/orvik-cups/cupsd.conf" -s "$ROOT/tmp/orvik-cups/cups-files.conf" &
    for attempt in $(seq 1 100); do [ -S "$ROOT/tmp/orvik-cups/cups.sock" ] && break; sleep 0.1; done
    chmod 0777 "$ROOT/tmp/orvik-cups/cups.sock"
    start_agent CUPS_SERVER=/tmp/orvik-cups/cups.sock
    reinstall || exit 1
    ended || { echo "the agent still runs after the upgrade" >&2; exit 1; }' \
    >"$scratch/upgrade-idle.log" 2>&1 || fail "idle upgrade: $(cat "$scratch/upgrade-idle.log")"
grep -q "stopped for the upgrade and not started again for printer-user" "$scratch/upgrade-idle.log" ||
    fail "postinst did not report the stopped agent: $(cat "$scratch/upgrade-idle.log")"

step "apt-get remove"
in_root "$root" --isolated chroot "$root" apt-get remove -y -qq "$package" >"$scratch/remove.log" 2>&1 ||
    fail "apt-get remove: $(cat "$scratch/remove.log")"
while read -r path; do
    if [ -f "$root$path" ] || [ -L "$root$path" ]; then
        fail "apt-get remove left $path"
    fi
done <"$scratch/contents"
if [ -e "$root/etc/systemd/user/graphical-session.target.wants/orvik-print-agent.service" ]; then
    fail "the user unit is still enabled after removal"
fi

step "done"
if [ "$failures" -gt 0 ]; then
    echo "$failures package check(s) failed" >&2
    exit 1
fi
echo "package checks passed ($((SECONDS - started)) s)" >&2
