#!/usr/bin/env bash
# Installs every Debian package needed to build and test Korvex.
#
# Idempotent: when all packages are already installed it returns without
# touching apt at all, so it is cheap to call from CI and from other scripts.
# Works as root, or through sudo for a normal user.
#
#   scripts/install-deps.sh            install whatever is missing
#   scripts/install-deps.sh --check    exit 1 (and list them) if anything is missing
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
    # JUCE (Debian's repack; pulls in the X11/freetype/alsa/png/jpeg dev packages)
    juce-modules-source
    # libraries
    libspdlog-dev libfmt-dev nlohmann-json3-dev zlib1g-dev libcurl4-openssl-dev
    libmpg123-dev libvorbis-dev libsecret-1-dev
    # FFTW: the time-stretch FFT's peer in the stretch benchmark (never linked into the product)
    libfftw3-dev
    # tests and benchmarks: encoders for the audio fixtures, ffmpeg as the decoding benchmark's peer
    libgtest-dev libgmock-dev libbenchmark-dev sox lame vorbis-tools ffmpeg
    # the time-stretch benchmark's peer (never linked into the product)
    librubberband-dev
    # headless GUI / browser / keyring for integration tests; XTest presses real keys in a browser window
    xvfb xauth chromium gnome-keyring dbus-x11 libxtst-dev
    # the pointer's cursor as the X server shows it, for the plug-in window's cursor tests
    libxfixes-dev
    # another X client on the desktop's clipboard, for the copy and paste tests
    xclip
    # a window manager on Xvfb for the plug-in window's tests and benchmark
    openbox
    # X damage reports: the page surface benchmark counts the frames each window presents
    libxdamage-dev
    # an input method daemon with its X11 bridge, for the plug-in window's text composition test
    ibus
    # the LV2 build's tests: lilv's lv2ls and lv2info, and jalv on a JACK server (the dummy driver) with
    # a JACK client of the test's own
    lilv-utils jalv jackd2 libjack-jackd2-dev
    # LV2's own vocabulary bundles (/usr/lib/lv2): lilv learns an instrument's class from them
    lv2-dev
    # the release package's checks: a Debian 13 root to load the module in
    debootstrap curl
)

# Test scripts and the web tooling run on Node.js; machines that already have a node (the CI image
# brings Node 20) keep theirs, others take Debian's.
if ! command -v node >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

# One dpkg-query call for the whole list; packages dpkg has never heard of
# simply don't appear in its output and so count as missing.
missing_packages() {
    local -A installed=()
    local name status pkg
    while read -r name status; do
        [[ "$status" == "installed" ]] && installed["${name%%:*}"]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
    for pkg in "${packages[@]}"; do
        [[ -n "${installed[$pkg]:-}" ]] || echo "$pkg"
    done
}

mapfile -t missing < <(missing_packages)

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "install-deps: all ${#packages[@]} packages already installed"
    exit 0
fi

echo "install-deps: missing: ${missing[*]}"

if [[ "${1:-}" == "--check" ]]; then
    exit 1
fi

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install-deps: need root or sudo to install packages" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install "${apt_opts[@]}" --no-install-recommends "${missing[@]}"

mapfile -t still_missing < <(missing_packages)
if [[ ${#still_missing[@]} -ne 0 ]]; then
    echo "install-deps: still missing after install: ${still_missing[*]}" >&2
    exit 1
fi
echo "install-deps: done"
